/*
 * The event forms on several threads at once, as the tool's formatter
 * threads call them: each thread its own time column and output buffer,
 * the same records, and every line equal to the one a single thread
 * writes. ThreadSanitizer reports any state the formatters share.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../unit/lib_record_builder.h"
#include "format/event_line.h"
#include "orvik/format.h"

namespace {

using namespace orvik;

std::string zs(const std::string &s) { return s + std::string(1, '\0'); }

std::vector<std::vector<uint8_t>> records()
{
	std::vector<std::vector<uint8_t>> out;
	test_record rd(7); /* read exit: a payload */
	rd.s64(5).bytes("a\tb\n\"c\"\\\xff").s64(3).u32(4096);
	out.push_back(rd.build());
	test_record op(307); /* openat exit: flags, mode and device */
	op.s64(-2).s64(-100).str("/caf\xc3\xa9").u32(0x80241).u32(0644).u32(0x803).u64(9);
	out.push_back(op.build());
	test_record snd(31); /* sendto exit: a tuple */
	snd.s64(3).bytes("GET").s64(4).u32(3).raw(tuple_in_block(ipv4(10, 0, 0, 1), 1, ipv4(10, 0, 0, 2), 80));
	out.push_back(snd.build());
	test_record ex(293); /* execve exit: arguments, cgroups, capabilities */
	ex.s64(0).str("ls").bytes(zs("-l") + zs("/tmp")).s64(45).s64(45).s64(1).empty();
	ex.u64(1024).u64(0).u64(10).u32(400).u32(100).u32(0).str("ls");
	ex.bytes(zs("cpuset=/") + zs("memory=/a") + zs("cpuset=/b"));
	ex.bytes(zs("HOME=/root"));
	ex.u32(0x8803).s64(45).u32(1000).u32(0x5);
	ex.u64(0).u64(0x21).u64(0x1ffffffffffull);
	ex.u64(77).u64(1).u64(2).u32(1000).str("/usr/bin/ls").s64(45).u32(1000).str("/bin/ls");
	out.push_back(ex.build());
	test_record gen(1); /* generic exit */
	gen.u16(159).u16(0);
	out.push_back(gen.build());
	return out;
}

std::string fd_name(void *, int64_t fd) { return fd == 3 ? "/etc/hostname" : ""; }

/* Every line of the records, n rounds, into one buffer. */
std::string lines(const std::vector<std::vector<uint8_t>> &recs, time_style style, int rounds)
{
	process_info proc;
	proc.pid = 40;
	proc.comm = "t\xc3\xa9st";
	proc.cwd = "/srv";
	format_options opt;
	opt.fd_text = fd_name;
	time_column clock;
	clock.style = style;
	std::string out;
	for (int r = 0; r < rounds; r++)
		for (const auto &b : recs) {
			record_view v;
			if (parse_record(b.data(), b.size(), &v) != REC_OK)
				return "unparsed";
			append_event_line(&out, &clock, v, 1, &proc, opt, 1234);
			out += '\n';
			append_event_json_line(&out, v, 1, &proc, opt);
			out += '\n';
			out += event_text(v, 1, opt);
			out += event_json(v, 1, opt);
			out += '\n';
		}
	return out;
}

TEST(FormatThreads, LinesOnFourThreadsEqualOneThreads)
{
	const auto recs = records();
	const time_style styles[] = { TS_UTC, TS_LOCAL, TS_REL, TS_EPOCH };
	std::string want[4];
	for (int t = 0; t < 4; t++)
		want[t] = lines(recs, styles[t], 200);
	ASSERT_NE(want[0], "unparsed");
	std::string got[4];
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&, t] { got[t] = lines(recs, styles[t], 200); });
	for (auto &th : threads)
		th.join();
	for (int t = 0; t < 4; t++)
		EXPECT_EQ(got[t], want[t]) << "thread " << t;
	EXPECT_NE(want[0].find("fd=3</etc/hostname>"), std::string::npos);
}

} // namespace
