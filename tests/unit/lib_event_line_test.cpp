/*
 * Event lines as a person reads them: a table of records to the expected
 * text and JSON.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib_record_builder.h"
#include "format/event_line.h"

namespace {

using namespace orvik;

/* 1700000000.123456789 is 22:13:20 UTC. */
const std::string T = "22:13:20.123456789";

// Shared by the text test, which runs every row, and the JSON test, which picks rows by index.
struct line_case {
	const char *what;
	std::vector<uint8_t> rec;
	bool known;  /* the process is known: cat, pid 40 */
	std::string text;
};

// The order of the rows matters: the JSON test takes row 1 for a failed openat and row 3 for a
// getuid with no known process. Add new rows at the end, or change those indexes too.
std::vector<line_case> cases()
{
	std::vector<line_case> cs;
	{
		test_record r(307); /* openat exit: fd dirfd name flags mode dev ino */
		r.tid = 41;
		// The values follow the order of the event's parameters. The first, 3, is the result, so
		// it moves behind the closing parenthesis instead of being listed as fd. The device 0x803
		// splits at bit 8 into major 8 and minor 3, hence dev=8:3.
		r.s64(3).s64(-100).str("/etc/hostname").u32(1).u32(0).u32(0x803).u64(77);
		cs.push_back({ "result last", r.build(), true,
			       T + " 2 cat 40/41 openat(dirfd=AT_FDCWD, name=\"/etc/hostname\", flags=O_RDONLY, "
				   "mode=0, dev=8:3, ino=77) = 3" });
	}
	{
		test_record r(307);
		r.tid = 41;
		// A negative first value is a negated errno: -2 is shown as -1 with the name and text of
		// error 2, not as -2.
		r.s64(-2).s64(-100).str("/nonexistent").u32(1).u32(0).u32(0).u64(0);
		cs.push_back({ "error result", r.build(), true,
			       T + " 2 cat 40/41 openat(dirfd=AT_FDCWD, name=\"/nonexistent\", flags=O_RDONLY, "
				   "mode=0, dev=0:0, ino=0) = -1 ENOENT (No such file or directory)" });
	}
	{
		test_record r(306); /* openat enter: kept for the calls whose arguments may change */
		r.tid = 41;
		// An enter event has no result yet, so the line ends in the marker where the others have
		// an equals sign and a value.
		r.s64(-100).str("/tmp/x").u32(1).u32(0);
		cs.push_back({ "enter event marked", r.build(), true,
			       T + " 2 cat 40/41 openat(dirfd=AT_FDCWD, name=\"/tmp/x\", flags=O_RDONLY, mode=0) <enter>" });
	}
	{
		test_record r(203); /* getuid exit: its one value is the result */
		// No process is passed for this row. The thread id still comes from the record's header,
		// which gives ?/99 with only the name and pid unknown.
		r.tid = 99;
		r.u32(1000);
		cs.push_back({ "unknown process", r.build(), false, T + " 2 ? ?/99 getuid() = 1000" });
	}
	{
		test_record r(9); /* write exit: res data fd size */
		r.tid = 41;
		// The newline is one byte of the data but two characters of the text, so the count in the
		// line stays 6.
		r.s64(6).bytes("hello\n").s64(1).u32(6);
		cs.push_back({ "data escaped", r.build(), true,
			       T + " 2 cat 40/41 write(data=\"hello\\n\" (6 bytes), fd=1, size=6) = 6" });
	}
	{
		test_record r(186); /* procexit: no result */
		r.tid = 41;
		// The first value here is an ordinary parameter, so status stays inside the parentheses
		// and nothing follows them. Signal 9 is printed by name.
		r.s64(0).s64(0).u8(9).u8(0).s64(1);
		cs.push_back({ "tracepoint event", r.build(), true,
			       T + " 2 cat 40/41 procexit(status=0, ret=0, sig=SIGKILL, core=0, reaper_tid=1)" });
	}
	return cs;
}

TEST(LibEventLine, TextLines)
{
	process_info cat;
	cat.pid = 40;
	cat.comm = "cat";
	format_options opt;
	// The vector returned by cases() lives until the loop ends, so the record bytes behind each
	// view stay valid through the turn.
	for (const line_case &c : cases()) {
		record_view v;
		ASSERT_EQ(parse_record(c.rec.data(), c.rec.size(), &v), REC_OK) << c.what;
		// A new column for each row keeps the time of one row from depending on the rows before
		// it.
		time_column tc;
		tc.style = TS_UTC;
		std::string time = next_time_text(&tc, v.hdr.timestamp_ns);
		EXPECT_EQ(event_line(v, 2, time, c.known ? &cat : nullptr, opt), c.text) << c.what;
	}
}

/* A thread's name and what a descriptor is come from the capture: a
 * control character in them must not reach the terminal as it is, and a
 * name without one is shown unchanged (UTF-8 included). */
TEST(LibEventLine, NamesFromTheCaptureCannotDriveTheTerminal)
{
	struct name_case {
		const char *what;
		std::string comm;
		std::string fd_what;
		std::string text; /* the line after the time column */
	};
	// The row with a NUL gives its length, 4, to the string constructor; without it the name would
	// stop at the NUL and that escape would go untested. Quotes and backslashes in a name stay as
	// they are, unlike in the data parameter, where they are escaped.
	const std::vector<name_case> cs = {
		{ "plain", "cat", "/etc/hostname", " 2 cat 40/41 write(data=\"hi\" (2 bytes), fd=1</etc/hostname>, size=2) = 2" },
		{ "UTF-8 and quotes kept", "caf\xc3\xa9 \"q\" \\", "/tmp/\xc3\xa9",
		  " 2 caf\xc3\xa9 \"q\" \\ 40/41 write(data=\"hi\" (2 bytes), fd=1</tmp/\xc3\xa9>, size=2) = 2" },
		{ "escape sequence", "a\x1b[2Jb", "/tmp/x\ny",
		  " 2 a\\x1b[2Jb 40/41 write(data=\"hi\" (2 bytes), fd=1</tmp/x\\ny>, size=2) = 2" },
		{ "DEL and a NUL", std::string("d\x7f\0e", 4), "/tmp/\x7f",
		  " 2 d\\x7f\\0e 40/41 write(data=\"hi\" (2 bytes), fd=1</tmp/\\x7f>, size=2) = 2" },
	};
	test_record r(9); /* write exit: res data fd size */
	r.tid = 41;
	r.s64(2).bytes("hi").s64(1).u32(2);
	// One record serves all rows, since only the process name and the descriptor text vary. The
	// bytes are held in a local that outlives the view.
	const std::vector<uint8_t> rec = r.build();
	record_view v;
	ASSERT_EQ(parse_record(rec.data(), rec.size(), &v), REC_OK);
	for (const name_case &c : cs) {
		process_info proc;
		proc.pid = 40;
		proc.comm = c.comm;
		format_options opt;
		// The context is an untyped, non-const pointer, so the const has to be cast away; the
		// callback below only reads the string.
		opt.fd_ctx = const_cast<std::string *>(&c.fd_what);
		// The callback ignores the descriptor number and returns the row's text, which the line
		// puts in angle brackets after fd=1.
		opt.fd_text = [](void *ctx, int64_t) { return *static_cast<std::string *>(ctx); };
		time_column tc;
		tc.style = TS_UTC;
		const std::string time = next_time_text(&tc, v.hdr.timestamp_ns);
		EXPECT_EQ(event_line(v, 2, time, &proc, opt), time + c.text) << c.what;
		// Cuts the expected name out of the expected line, to check that name_text alone escapes
		// as the whole line does. The name starts at index 3, after " 2 ", and ends before the
		// pid: in the plain row " 40/" is found at 6, so 6 - 3 = 3 characters, "cat", are taken.
		EXPECT_EQ(name_text(c.comm), c.text.substr(3, c.text.find(" 40/") - 3)) << c.what;
	}
}

TEST(LibEventLine, JsonCarriesTheSameFacts)
{
	process_info cat;
	cat.pid = 40;
	cat.comm = "cat";
	cat.container = "0123456789ab";
	format_options opt;
	std::vector<line_case> cs = cases();
	record_view v;
	ASSERT_EQ(parse_record(cs[1].rec.data(), cs[1].rec.size(), &v), REC_OK);
	auto j = nlohmann::json::parse(event_json_line(v, 2, &cat, opt));
	EXPECT_EQ(j["pid"], 40);
	EXPECT_EQ(j["tid"], 41);
	EXPECT_EQ(j["comm"], "cat");
	EXPECT_EQ(j["container"], "0123456789ab");
	EXPECT_EQ(j["event"], "openat");
	EXPECT_EQ(j["dir"], "exit");
	// The record holds -2. JSON splits it as the text line does: res is -1 and the positive error
	// number goes to errno, with its name beside it.
	EXPECT_EQ(j["res"], -1);
	EXPECT_EQ(j["errno"], 2);
	EXPECT_EQ(j["errno_name"], "ENOENT");
	EXPECT_EQ(j["params"]["name"], "/nonexistent");
	ASSERT_EQ(parse_record(cs[3].rec.data(), cs[3].rec.size(), &v), REC_OK);
	// The getuid row again without a process: the result 1000 is a number and, not being an error,
	// brings no errno key.
	j = nlohmann::json::parse(event_json_line(v, 2, nullptr, opt));
	EXPECT_TRUE(j["pid"].is_null());
	EXPECT_TRUE(j["comm"].is_null());
	EXPECT_EQ(j["res"], 1000);
	EXPECT_FALSE(j.contains("errno"));
}

TEST(LibEventLine, TimeStyles)
{
	struct time_case {
		time_style style;
		std::vector<std::string> want; /* for 1700000000.123456789, +1.5 s, +1.5 s */
	};
	setenv("TZ", "UTC-2", 1); /* two hours east of UTC, no rules to look up */
	tzset();
	std::vector<time_case> cs = {
		{ TS_UTC, { "22:13:20.123456789", "22:13:21.623456789", "22:13:23.123456789" } },
		{ TS_LOCAL, { "00:13:20.123456789", "00:13:21.623456789", "00:13:23.123456789" } },
		{ TS_REL, { "0.000000000", "1.500000000", "3.000000000" } },
		{ TS_DELTA, { "0.000000000", "1.500000000", "1.500000000" } },
		{ TS_EPOCH, { "1700000000.123456789", "1700000001.623456789", "1700000003.123456789" } },
	};
	for (const time_case &c : cs) {
		// One column serves all three stamps of a style, because the relative styles need what
		// came before. For the third stamp TS_REL counts from the first, 3.0 s, and TS_DELTA from
		// the one before it, 1.5 s.
		time_column tc;
		tc.style = c.style;
		uint64_t ts = 1700000000123456789ull;
		for (const std::string &w : c.want) {
			EXPECT_EQ(next_time_text(&tc, ts), w) << c.style;
			ts += 1500000000ull;
		}
	}
	// The zone is process-wide state, so it is dropped again before other tests run in the same
	// process.
	unsetenv("TZ");
	tzset();
	time_style st;
	EXPECT_TRUE(parse_time_style("delta", &st));
	EXPECT_EQ(st, TS_DELTA);
	EXPECT_FALSE(parse_time_style("later", &st));
}

TEST(LibEventLine, AnUndecodableRecordShowsItsHeader)
{
	ppm_event_header h{};
	h.thread_id = 77;
	h.event_type = 307;
	h.record_length = 40;
	h.param_count = 3;
	record_problem why{ REC_BAD_PARAM_COUNT, 0, 3, 7 };
	std::string line = bad_record_line("T", 1, &h, why);
	// rfind with position 0 matches only at the start, so this is a prefix test; the wording of
	// the reason after the colon is left open.
	EXPECT_EQ(line.rfind("T 1 ? ?/77 <undecodable event 307, 40 bytes, 3 parameters: ", 0), 0u) << line;
	// Without a header not even the thread id is known, so a single question mark replaces the
	// pid/tid pair.
	EXPECT_EQ(bad_record_line("T", 1, nullptr, why).rfind("T 1 ? ? <undecodable record: ", 0), 0u);
}

} // namespace
