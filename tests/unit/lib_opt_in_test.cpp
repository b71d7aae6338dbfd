/*
 * liborvik and the opt-in events: complete generic exits read as the call
 * (strace-like), entries paired with exits into durations, the selection's
 * settings, and capture files that keep them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "lib_record_builder.h"
#include "format/event_line.h"
#include "format/generic_calls.h"
#include "orvik/capture_file.h"
#include "orvik/selection.h"
#include "records/call_timing.h"
#include "tables/event_codes.h"
#include "tables/syscall_table.h"
#include <unistd.h>
#include <cstring>
#include "tables/ioctl_abi.h"

namespace {

using namespace orvik;

const std::string T = "22:13:20.123456789";

/* A complete generic exit of native number nr (our code code). */
std::vector<uint8_t> complete_exit(uint16_t code, uint16_t nr, int64_t res, std::vector<uint64_t> args,
				   uint64_t ts = 1700000000123456789ull, int64_t tid = 41)
{
	test_record r(PPME_GENERIC_COMPLETE_X);
	r.ts = ts;
	r.tid = tid;
	r.u16(code).u16(nr).s64(res);
	args.resize(6);
	for (uint64_t a : args)
		r.u64(a);
	return r.build();
}

std::vector<uint8_t> generic_entry(uint16_t code, uint16_t nr, uint64_t ts, int64_t tid = 41)
{
	test_record r(PPME_GENERIC_E);
	r.ts = ts;
	r.tid = tid;
	r.u16(code).u16(nr);
	return r.build();
}

std::string line_of(const std::vector<uint8_t> &rec, int64_t duration = -1)
{
	record_view v;
	EXPECT_EQ(parse_record(rec.data(), rec.size(), &v), REC_OK);
	process_info cat;
	cat.pid = 40;
	cat.comm = "cat";
	time_column tc;
	tc.style = TS_UTC;
	return event_line(v, 2, next_time_text(&tc, v.hdr.timestamp_ns), &cat, format_options{}, duration);
}

} // namespace

TEST(LibOptIn, CompleteGenericExitsReadLikeTheCall)
{
	const std::string who = T + " 2 cat 40/41 ";
	const struct {
		std::vector<uint8_t> rec;
		std::string text;
	} cases[] = {
		{complete_exit(69, 260, 412, {0xffffffffffffffffull, 0xffffc0de, 0, 0, 0x55, 0x66}),
		 who + "wait4(-1, 0xffffc0de, 0, NULL) = 412"},
		/* A null pointer reads NULL: pselect6 without a timeout (it
		 * waits for ever) and without the sets it does not watch. */
		{complete_exit(209, 72, 1, {4, 0xffffd000, 0, 0, 0, 0}), who + "pselect6(4, 0xffffd000, NULL, NULL, NULL, NULL) = 1"},
		{complete_exit(209, 72, 0, {0, 0, 0, 0, 0xffffd100, 0}), who + "pselect6(0, NULL, NULL, NULL, 0xffffd100, NULL) = 0"},
		{complete_exit(318, 278, 16, {0xffff0000, 16, 0}), who + "getrandom(0xffff0000, 16, 0) = 16"},
		{complete_exit(41, 173, 40, {1, 2, 3, 4, 5, 6}), who + "getppid() = 40"},
		{complete_exit(178, 115, -4, {1, 0, 0xaaaa0000, 0xaaaa0010}),
		 who + "clock_nanosleep(1, 0, 0xaaaa0000, 0xaaaa0010) = -1 EINTR (Interrupted system call)"},
		{complete_exit(367, 291, -2, {0xffffff9c, 0x4000, 0x100, 0x7ff, 0x1234}),
		 who + "statx(-100, 0x4000, 0x100, 0x7ff, 0x1234) = -1 ENOENT (No such file or directory)"},
		/* A number no table knows: all six in hex. */
		{complete_exit(0, 300, -38, {1, 0, 3, 4, 5, 6}),
		 T + " 2 cat 40/41 syscall_complete(0x1, 0, 0x3, 0x4, 0x5, 0x6) = -1 ENOSYS (Function not implemented)"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(line_of(c.rec), c.text);

	EXPECT_EQ(line_of(cases[0].rec, 123000), who + "wait4(-1, 0xffffc0de, 0, NULL) = 412 <0.000123>");
	EXPECT_EQ(line_of(cases[0].rec, 1500000000), who + "wait4(-1, 0xffffc0de, 0, NULL) = 412 <1.500000>");

	/* JSON: the call's name, every parameter, the result, the duration. */
	record_view v;
	ASSERT_EQ(parse_record(cases[0].rec.data(), cases[0].rec.size(), &v), REC_OK);
	auto j = nlohmann::json::parse(event_json_line(v, 2, nullptr, format_options{}, 123000));
	EXPECT_EQ(j["event"], "wait4");
	EXPECT_EQ(j["code"], 455);
	EXPECT_EQ(j["res"], 412);
	EXPECT_EQ(j["duration_ns"], 123000);
	EXPECT_EQ(j["params"]["arg1"], 0xffffc0de);
	auto plain = nlohmann::json::parse(event_json_line(v, 2, nullptr, format_options{}));
	EXPECT_FALSE(plain.contains("duration_ns"));
}

TEST(LibOptIn, EveryGenericCallHasASignatureOfAtMostSixArguments)
{
	unsigned known = 0;
	for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const syscall_route &r = g_syscall_table[nr];
		if ((r.flags & UF_USED) || r.syscall_code == 0)
			continue;
		const char *kinds = generic_call_signature(nr);
		EXPECT_NE(kinds, nullptr) << nr;
		if (!kinds)
			continue;
		known++;
		EXPECT_LE(strlen(kinds), 6u) << nr;
		EXPECT_EQ(strspn(kinds, "dluopx"), strlen(kinds)) << nr;
	}
	EXPECT_GE(known, 180u);
}

/* Entries and exits pair by thread and call; an exit without its entry,
 * or after another call's entry, has no duration. */
TEST(LibOptIn, DurationsPairEntriesWithExits)
{
	auto view = [](const std::vector<uint8_t> &rec) {
		record_view v;
		EXPECT_EQ(parse_record(rec.data(), rec.size(), &v), REC_OK);
		return v;
	};
	call_timing t;
	const auto e1 = generic_entry(69, 260, 1000, 41);
	const auto e2 = generic_entry(41, 173, 1500, 42);
	const auto x2 = complete_exit(41, 173, 5, {}, 1700, 42);
	const auto x1 = complete_exit(69, 260, 412, {}, 51000, 41);
	EXPECT_EQ(call_duration(&t, view(e1)), -1);
	EXPECT_TRUE(is_opt_in_entry(view(e1)));
	EXPECT_EQ(call_duration(&t, view(e2)), -1);
	EXPECT_EQ(call_duration(&t, view(x2)), 200);
	EXPECT_EQ(call_duration(&t, view(x1)), 50000);
	EXPECT_EQ(call_duration(&t, view(x1)), -1) << "its entry was used";

	/* Another call's entry on the thread. */
	EXPECT_EQ(call_duration(&t, view(generic_entry(41, 173, 2000, 41))), -1);
	EXPECT_EQ(call_duration(&t, view(complete_exit(69, 260, 1, {}, 3000, 41))), -1);

	/* A call's own events: read enter (6) and exit (7). */
	test_record re(6);
	re.ts = 100;
	re.s64(3).u32(64);
	test_record rx(7);
	rx.ts = 164;
	rx.s64(64).bytes(std::string(64, 'a')).s64(3).u32(64);
	const auto rev = re.build(), rxv = rx.build();
	EXPECT_EQ(call_duration(&t, view(rev)), -1);
	EXPECT_EQ(call_duration(&t, view(rxv)), 64);

	/* openat's entry is the module's default: not an opt-in entry. */
	test_record oe(306);
	oe.s64(-100).str("/x").u32(1).u32(0);
	const auto oev = oe.build();
	EXPECT_FALSE(is_opt_in_entry(view(oev)));
	EXPECT_FALSE(is_opt_in_entry(view(rxv)));
	EXPECT_TRUE(is_opt_in_entry(view(rev)));
}

/* The selection asks for the settings, and a saved capture's replay
 * filter takes the new events of the selected calls. */
TEST(LibOptIn, SelectionCarriesTheSettingsAndMatchesTheNewEvents)
{
	capture_selection sel;
	std::string error;
	ASSERT_TRUE(resolve_selection({"wait4", "read"}, &sel, &error)) << error;
	EXPECT_EQ(extras_of_selection(sel), 0u);
	sel.complete_exits = true;
	EXPECT_EQ(extras_of_selection(sel), PPM_EXTRA_COMPLETE_EXITS);
	sel.entry_events = true;
	EXPECT_EQ(extras_of_selection(sel), PPM_EXTRAS_KNOWN);

	const event_selection es = events_of_selection(sel);
	auto matches = [&](const std::vector<uint8_t> &rec) {
		record_view v;
		EXPECT_EQ(parse_record(rec.data(), rec.size(), &v), REC_OK);
		return selection_matches(es, v);
	};
	EXPECT_TRUE(matches(complete_exit(69, 260, 1, {})));
	EXPECT_FALSE(matches(complete_exit(41, 173, 1, {})));
	EXPECT_TRUE(matches(generic_entry(69, 260, 1)));
	test_record re(6);
	re.s64(3).u32(64);
	EXPECT_TRUE(matches(re.build()));

	sel.entry_events = false;
	const event_selection without = events_of_selection(sel);
	record_view v;
	const auto rec = re.build();
	ASSERT_EQ(parse_record(rec.data(), rec.size(), &v), REC_OK);
	EXPECT_FALSE(selection_matches(without, v)) << "read's entry only with entry events or sys_enter";
}

TEST(LibOptIn, CaptureFilesKeepTheSettings)
{
	char path[] = "/tmp/orvik-opt-in-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	close(fd);
	capture_header h = capture_header_for(4);
	h.flags = PPM_EXTRAS_KNOWN;
	capture_writer w;
	ASSERT_TRUE(capture_create(&w, path, h)) << w.error;
	const auto rec = complete_exit(69, 260, 412, {1, 2});
	ASSERT_TRUE(capture_add_record(&w, 0, rec.data(), (uint32_t)rec.size()));
	ASSERT_TRUE(capture_close(&w)) << w.error;

	capture_reader r;
	ASSERT_TRUE(capture_open(&r, path)) << r.error;
	EXPECT_EQ(r.hdr.flags, PPM_EXTRAS_KNOWN);
	capture_item item;
	ASSERT_EQ(capture_next(&r, &item), CAP_RECORD);
	EXPECT_EQ(item.view.hdr.event_type, PPME_GENERIC_COMPLETE_X);
	capture_end(&r);
	remove(path);
}
