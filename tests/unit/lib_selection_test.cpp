/*
 * Selection by name, the thread and process filters, and the counters
 * lines of liborvik.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "lib_record_builder.h"
#include "orvik/counters_text.h"
#include "orvik/process_filter.h"
#include "orvik/selection.h"
#include "tables/syscall_table.h"

namespace {

using namespace orvik;

constexpr uint32_t tp(uint32_t code) { return 1u << code; }

TEST(LibSelection, NamesBringTheCallsAndTheTracepointsThatReportThem)
{
	struct sel_case {
		std::vector<std::string> names;
		std::vector<uint32_t> calls;
		uint32_t tracepoints;
	};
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
	EXPECT_FALSE(resolve_selection({ "read", "opne" }, &s, &err));
	EXPECT_NE(err.find("unknown system call name 'opne'"), std::string::npos) << err;
	/* x86 names the arm64 kernel does not have. */
	EXPECT_FALSE(resolve_selection({ "open" }, &s, &err));
	EXPECT_FALSE(resolve_selection({ "fork" }, &s, &err));
}

TEST(LibSelection, TheDefaultIsEveryCallAndEveryTracepointButTheSwitch)
{
	capture_selection s;
	std::string err;
	ASSERT_TRUE(resolve_selection({}, &s, &err));
	EXPECT_EQ(s.syscalls.size(), 318u);
	EXPECT_EQ(s.tracepoints, tp(0) | tp(1) | tp(2) | tp(6) | tp(7) | tp(8));
	ASSERT_TRUE(resolve_selection({ "" }, &s, &err));
	EXPECT_EQ(s.syscalls.size(), 318u);
}

std::vector<uint8_t> getuid_of(int64_t tid)
{
	test_record r(203);
	r.tid = tid;
	return r.u32(0).build();
}

/* clone exit (223): res, exe, args, tid, pid, ... 21 parameters. */
std::vector<uint8_t> clone_of(int64_t tid, int64_t pid)
{
	test_record r(223);
	r.tid = tid;
	r.s64(0).empty().empty().s64(tid).s64(pid);
	for (int i = 5; i < 21; i++)
		r.empty();
	return r.build();
}

bool passes(process_filter &f, const std::vector<uint8_t> &b)
{
	record_view v;
	EXPECT_EQ(parse_record(b.data(), b.size(), &v), REC_OK);
	return filter_accepts(&f, v);
}

int64_t fake_lookup(void *ctx, int64_t tid)
{
	(*static_cast<int *>(ctx))++;
	return tid == 50 ? 40 : -1;
}

TEST(LibSelection, FiltersByThreadProcessAndSelf)
{
	process_filter self;
	self.self_tid = 7;
	EXPECT_FALSE(passes(self, getuid_of(7)));
	EXPECT_TRUE(passes(self, getuid_of(8)));

	process_filter tids;
	tids.tids = { 10, 11 };
	EXPECT_TRUE(passes(tids, getuid_of(10)));
	EXPECT_FALSE(passes(tids, getuid_of(12)));
	EXPECT_EQ(tids.dropped, 1u);

	/* A process's threads are learnt from the clone exits, and otherwise
	 * looked up once per thread. */
	int lookups = 0;
	process_filter pids;
	pids.pids = { 40 };
	pids.lookup = fake_lookup;
	pids.lookup_ctx = &lookups;
	EXPECT_TRUE(passes(pids, clone_of(41, 40)));
	EXPECT_TRUE(passes(pids, getuid_of(41)));
	EXPECT_TRUE(passes(pids, getuid_of(50)));
	EXPECT_TRUE(passes(pids, getuid_of(50)));
	EXPECT_FALSE(passes(pids, getuid_of(60)));
	EXPECT_FALSE(passes(pids, getuid_of(60)));
	EXPECT_EQ(lookups, 2); /* 50 and 60, each once */
}

TEST(LibSelection, CountersLines)
{
	ppm_ring_info c{};
	c.evt_count = 120;
	c.drop_buf = 3;
	c.drop_buf_open_x = 2;
	c.drop_pf = 1;
	c.busy_count = 4;
	c.switch_count = 7;
	EXPECT_EQ(counters_text(2, c),
		  "cpu 2: events 120, drops 4 (buffer 3: clone_fork_x 0 execve_x 0 connect_e 0 connect_x 0 "
		  "open_e 0 open_x 2 dir_file_x 0 other_x 0 close_exit 0 proc_exit 0, page faults 1), busy 4, switches 7");
	auto j = nlohmann::json::parse(counters_json(2, c));
	EXPECT_EQ(j["events"], 120);
	EXPECT_EQ(j["drop_buf_open_x"], 2);
	EXPECT_EQ(j["drop_pf"], 1);
	EXPECT_EQ(j["busy"], 4);
	EXPECT_EQ(j["switches"], 7);
}

} // namespace
