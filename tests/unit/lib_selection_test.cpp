/*
 * Selection by name, the thread and process filters, and the counters
 * lines of liborvik.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "lib_record_builder.h"
#include "format/counters_text.h"
#include "orvik/selection.h"
#include "tables/syscall_table.h"

namespace {

using namespace orvik;

// Turns lists of names into a capture_selection, applies one to built records, and renders one
// CPU's counters. resolve_selection fills a sorted list of native call numbers and a mask with one
// bit per tracepoint code, built here by tp(), so a code has to stay below 32. events_of_selection
// converts that into an event_selection, which selection_matches compares with a parsed record.
// Native numbers and event codes are separate numberings: 203 is connect as a call, but getuid's
// exit as an event. The counters test needs no selection, only a ring-info block filled by hand.
constexpr uint32_t tp(uint32_t code) { return 1u << code; }

TEST(LibSelection, NamesBringTheCallsAndTheTracepointsThatReportThem)
{
	// Both results are compared for equality, so an extra call or tracepoint fails the case too.
	// names needs at least one entry, because names[0] labels the failures.
	struct sel_case {
		std::vector<std::string> names;
		std::vector<uint32_t> calls;
		uint32_t tracepoints;
	};
	// calls is written in ascending order whatever the order of the names: clone3 before clone
	// still gives 220, 435. Repeats and empty names add nothing, so read, read and "" give just
	// 63. A call can bring a second tracepoint, as execve does, while a bare tracepoint or event
	// name such as switch leaves calls empty.
	std::vector<sel_case> cs = {
		{ { "getuid" }, { 174 }, tp(TP_SYS_EXIT) },
		{ { "openat", "connect" }, { 56, 203 }, tp(TP_SYS_ENTER) | tp(TP_SYS_EXIT) },
		{ { "execve" }, { 221 }, tp(TP_SYS_EXIT) | tp(TP_SCHED_PROC_EXEC) },
		{ { "clone3", "clone" }, { 220, 435 }, tp(TP_SYS_EXIT) | tp(TP_SCHED_PROC_FORK) },
		{ { "exit_group" }, { 94 }, tp(TP_SYS_EXIT) | tp(TP_SCHED_PROCESS_EXIT) },
		{ { "sched_switch" }, {}, tp(TP_SCHED_SWITCH) },
		{ { "switch", "procexit", "signaldeliver" }, {},
		  tp(TP_SCHED_SWITCH) | tp(TP_SCHED_PROCESS_EXIT) | tp(TP_SIGNAL_DELIVER) },
		{ { "prlimit" }, { 261 }, tp(TP_SYS_EXIT) },  /* the event's name of prlimit64 */
		{ { "read", "read", "" }, { 63 }, tp(TP_SYS_EXIT) },
	};
	for (const sel_case &c : cs) {
		capture_selection s;
		std::string err;
		ASSERT_TRUE(resolve_selection(c.names, &s, &err)) << err;
		EXPECT_EQ(s.syscalls, c.calls) << c.names[0];
		EXPECT_EQ(s.tracepoints, c.tracepoints) << c.names[0];
	}
}

TEST(LibSelection, AnUnknownNameIsAnError)
{
	capture_selection s;
	std::string err;
	// One bad name fails the whole list, even after a valid one, and the message has to quote the
	// name at fault.
	EXPECT_FALSE(resolve_selection({ "read", "opne" }, &s, &err));
	EXPECT_NE(err.find("unknown system call name 'opne'"), std::string::npos) << err;
	/* x86 names the arm64 kernel does not have. */
	EXPECT_FALSE(resolve_selection({ "open" }, &s, &err));
	EXPECT_FALSE(resolve_selection({ "fork" }, &s, &err));
}

TEST(LibSelection, NamesAreCaseInsensitiveAndAMissGetsASuggestion)
{
	capture_selection s;
	std::string err;
	ASSERT_TRUE(resolve_selection({ "OpenAt", "GETUID" }, &s, &err)) << err;
	EXPECT_EQ(s.syscalls, (std::vector<uint32_t>{ 56, 174 }));
	struct miss { const char *name, *suggestion; };
	// One miss each for a call, a class and a tracepoint: suggestions are drawn from all three
	// kinds of name.
	for (const miss &m : { miss{ "opnat", "openat" }, miss{ "%fiel", "%file" }, miss{ "sched_swich", "sched_switch" } }) {
		EXPECT_FALSE(resolve_selection({ m.name }, &s, &err));
		EXPECT_NE(err.find(std::string("did you mean '") + m.suggestion + "'"), std::string::npos) << err;
	}
	/* Nothing near: no suggestion rather than a silly one. */
	EXPECT_FALSE(resolve_selection({ "xyzzyplughfrob" }, &s, &err));
	// err still held a suggestion from the loop above, so this passes only if a failure replaces
	// the old message instead of appending to it.
	EXPECT_EQ(err.find("did you mean"), std::string::npos) << err;
}

TEST(LibSelection, ClassesFollowTheCatalogueCategories)
{
	// in and out are samples, not the full class: a call listed in neither is not checked.
	struct class_case {
		const char *name;
		std::vector<uint32_t> in, out; /* native numbers that must be, must not be there */
		uint32_t tracepoints;          /* that must be attached */
	};
	/* 56 openat, 63 read, 64 write, 206 sendto, 207 recvfrom, 198 socket,
	 * 203 connect, 220 clone, 221 execve, 222 mmap, 215 munmap, 129 kill,
	 * 131 tgkill, 59 pipe2, 174 getuid. */
	std::vector<class_case> cs = {
		{ "%file", { 56, 63, 64 }, { 206, 207, 198, 220 }, tp(TP_SYS_EXIT) },
		{ "%net", { 198, 203, 206, 207 }, { 56, 63 }, tp(TP_SYS_EXIT) },
		{ "%process", { 220, 221 }, { 56, 222 }, tp(TP_SCHED_PROC_FORK) | tp(TP_SCHED_PROC_EXEC) | tp(TP_SCHED_PROCESS_EXIT) },
		{ "%memory", { 222, 215 }, { 56, 220 }, tp(TP_SYS_EXIT) },
		{ "%signal", { 129, 131 }, { 56 }, tp(TP_SIGNAL_DELIVER) },
		{ "%ipc", { 59 }, { 56 }, tp(TP_SYS_EXIT) },
		{ "%user", { 174 }, { 56 }, tp(TP_SYS_EXIT) },
	};
	for (const class_case &c : cs) {
		capture_selection s;
		std::string err;
		ASSERT_TRUE(resolve_selection({ c.name }, &s, &err)) << err;
		for (uint32_t nr : c.in)
			EXPECT_TRUE(std::binary_search(s.syscalls.begin(), s.syscalls.end(), nr)) << c.name << " " << nr;
		for (uint32_t nr : c.out)
			EXPECT_FALSE(std::binary_search(s.syscalls.begin(), s.syscalls.end(), nr)) << c.name << " " << nr;
		// Masking first makes this a subset test: the class may attach further tracepoints, but
		// none of the listed ones may be absent.
		EXPECT_EQ(s.tracepoints & c.tracepoints, c.tracepoints) << c.name;
	}
}

TEST(LibSelection, AnExclamationMarkSelectsAllButTheNames)
{
	capture_selection all, s;
	std::string err;
	ASSERT_TRUE(resolve_selection({}, &all, &err));
	// The mark on the first name negates the whole list, so write is left out as well as read.
	// That is the 2 in the size check below; sched_process_exit removes a tracepoint bit and no
	// call.
	ASSERT_TRUE(resolve_selection({ "!read", "write", "sched_process_exit" }, &s, &err)) << err;
	EXPECT_EQ(s.syscalls.size(), all.syscalls.size() - 2);
	EXPECT_FALSE(std::binary_search(s.syscalls.begin(), s.syscalls.end(), 63u));
	EXPECT_FALSE(std::binary_search(s.syscalls.begin(), s.syscalls.end(), 64u));
	EXPECT_TRUE(std::binary_search(s.syscalls.begin(), s.syscalls.end(), 56u));
	EXPECT_EQ(s.tracepoints, all.tracepoints & ~tp(TP_SCHED_PROCESS_EXIT));
	// s is reused: 56 was in it after the previous call, so its absence now shows that the old
	// result does not linger.
	ASSERT_TRUE(resolve_selection({ "!%file" }, &s, &err)) << err;
	EXPECT_FALSE(std::binary_search(s.syscalls.begin(), s.syscalls.end(), 56u));
	EXPECT_TRUE(std::binary_search(s.syscalls.begin(), s.syscalls.end(), 198u));
}

TEST(LibSelection, ASavedCaptureIsFilteredAsTheModuleWouldHave)
{
	capture_selection s;
	std::string err;
	ASSERT_TRUE(resolve_selection({ "getuid", "sched_process_exit" }, &s, &err)) << err;
	// From here on the test works with event codes: native 174 becomes event 203, and the
	// tracepoint becomes event 186.
	event_selection es = events_of_selection(s);
	struct ev_case {
		std::vector<uint8_t> rec;
		bool match;
	};
	test_record getuid_x(203), read_x(7), procexit(186);
	getuid_x.u32(0);
	// The five values follow the parameter layout of event 186; parse_record must accept the
	// record before it can be matched.
	procexit.s64(0).s64(0).u8(0).u8(0).s64(1);
	std::vector<ev_case> cs = {
		{ getuid_x.build(), true },
		{ procexit.build(), true },
	};
	for (const ev_case &c : cs) {
		record_view v;
		ASSERT_EQ(parse_record(c.rec.data(), c.rec.size(), &v), REC_OK);
		EXPECT_EQ(selection_matches(es, v), c.match) << v.event->name;
	}
	EXPECT_FALSE(es.codes[7]); /* read's exit */
}

TEST(LibSelection, TheDefaultIsEveryCallAndEveryTracepointButTheSwitch)
{
	capture_selection s;
	std::string err;
	ASSERT_TRUE(resolve_selection({}, &s, &err));
	// The expected size is counted from the table itself, so adding a routed call needs no change
	// here. Entries whose syscall_code is 0 do not count.
	size_t routed = 0;
	for (const syscall_route &r : g_syscall_table)
		routed += r.syscall_code != 0;
	EXPECT_EQ(s.syscalls.size(), routed);
	EXPECT_EQ(s.tracepoints, tp(0) | tp(1) | tp(2) | tp(6) | tp(7) | tp(8));
	// A list holding only an empty name has to act like an empty list, not select nothing.
	ASSERT_TRUE(resolve_selection({ "" }, &s, &err));
	EXPECT_EQ(s.syscalls.size(), routed);
}

TEST(LibSelection, CountersLines)
{
	// Value-initialised, so each counter not set below is expected to print as 0.
	ppm_ring_info c{};
	c.evt_count = 120;
	c.drop_buf = 3;
	c.drop_buf_open_x = 2;
	c.drop_pf = 1;
	c.busy_count = 4;
	c.switch_count = 7;
	// The drops total is buffer plus page faults, 3 + 1 = 4. The open_x 2 is a share of the
	// buffer's 3 and is not added again.
	EXPECT_EQ(counters_text(2, c),
		  "cpu 2: events 120, drops 4 (buffer 3: clone_fork_x 0 execve_x 0 connect_e 0 connect_x 0 "
		  "open_e 0 open_x 2 dir_file_x 0 other_x 0 close_exit 0 proc_exit 0, page faults 1), busy 4, switches 7");
	// Parsing shows the line is valid JSON; key order is lost in the parsed object, so the raw
	// string is compared as well.
	auto j = nlohmann::json::parse(counters_json(2, c));
	EXPECT_EQ(j["events"], 120);
	EXPECT_EQ(j["drop_buf_open_x"], 2);
	EXPECT_EQ(j["drop_pf"], 1);
	EXPECT_EQ(j["busy"], 4);
	EXPECT_EQ(j["switches"], 7);
	/* Every counter, in the record's order. */
	EXPECT_EQ(counters_json(2, c),
		  "{\"cpu\":2,\"events\":120,\"drop_buf\":3,\"drop_buf_clone_fork_x\":0,"
		  "\"drop_buf_execve_x\":0,\"drop_buf_connect_e\":0,\"drop_buf_connect_x\":0,"
		  "\"drop_buf_open_e\":0,\"drop_buf_open_x\":2,\"drop_buf_dir_file_x\":0,"
		  "\"drop_buf_other_x\":0,\"drop_buf_close_exit\":0,\"drop_buf_proc_exit\":0,"
		  "\"drop_pf\":1,\"busy\":4,\"switches\":7}");
}

} // namespace
