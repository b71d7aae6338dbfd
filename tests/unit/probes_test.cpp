/*
 * The tracepoint probes on the simulated machine: which events each hit
 * becomes, with which routing flags and tracepoint code, what the probes
 * hand over in the probe data, the hit counter, one timestamp per hit, and
 * the loop over the messages of sendmmsg and recvmmsg.
 *
 * Every filler is replaced by an observer that notes what the recorder gave
 * it. The tracepoint code is seen through two consumers: one that selects
 * only the code a case expects, and one that selects every other code.
 */
#include "consumer_fixture.h"

#include <utility>

#include "main/probes.h"
#include "main/module_load.h"
#include "platform/plat_atomic.h"
#include "ppm_events/param_writer.h"
#include "ppm_fillers/fillers.h"
#include "tables/syscall_table.h"

namespace {

struct observed {
	ppm_consumer *consumer;
	plat_u32 event_type;
	plat_u32 flags;
	plat_s32 syscall_nr;
	plat_u64 ret;
	plat_u64 arg0;
	plat_u64 message_index;
	plat_u64 sched_prev;
	plat_u64 sched_next;
	plat_s32 signo;
	plat_s32 spid;
	plat_task *fork_child;
	plat_binprm *exec_binprm;
};

std::vector<observed> g_seen;
/* What the observer answers as the message count of a multi-message event:
 * the call's result (as the send/receive fillers do), or this when >= 0. */
plat_s64 g_message_count_answer = -1;
/* Time that passes while a filler runs. */
constexpr plat_u64 FILLER_NS = 1000;

int observe(filler_context *ctx)
{
	observed o = {};
	o.consumer = ctx->consumer;
	o.event_type = ctx->event_type;
	o.flags = ctx->route_flags;
	o.syscall_nr = ctx->syscall_nr;
	o.ret = ctx->user_regs ? (plat_u64)ctx->user_regs->ret : 0;
	o.arg0 = ctx->args[0];
	o.message_index = ctx->message_index;
	o.sched_prev = ctx->sched_prev;
	o.sched_next = ctx->sched_next;
	o.signo = ctx->signo;
	o.spid = ctx->spid;
	o.fork_child = ctx->fork_child;
	o.exec_binprm = ctx->exec_binprm;
	g_seen.push_back(o);

	if (ctx->event_type == 51 || ctx->event_type == 55)
		ctx->message_count = g_message_count_answer >= 0 ? (plat_u64)g_message_count_answer
								 : o.ret;
	sim::advance_time(FILLER_NS);

	/* The generic event keeps its own filler, so its code can be checked. */
	if (g_ppm_events[ctx->event_type].filler == f_sys_generic)
		return f_sys_generic(ctx);
	while (ctx->params_written < ctx->params_expected) {
		int res = push_empty_param(ctx);
		if (res != STATUS_OK)
			return res;
	}
	return STATUS_OK;
}

const tracepoint_fillers g_observing_tp_fillers = {observe, observe};

class ProbeTest : public SimTest {
protected:
	void SetUp() override
	{
		SimTest::SetUp();
		sim::set_time(7 * NS_PER_SEC);
		for (filler_entry &e : table)
			e = {observe, 0, {}};
		g_filler_table = table;
		g_tracepoint_fillers = &g_observing_tp_fillers;
		g_seen.clear();
		g_message_count_answer = -1;
		tracepoint_hits_reset();

		task.pid = 500;
		sim::set_current_task(&task);
		right = add_consumer(~0U);
		others = add_consumer(0);
	}
	void TearDown() override
	{
		for (ppm_consumer *c : consumers) {
			consumer_list_del(c);
			free_test_consumer(c);
		}
		consumers.clear();
		SimTest::TearDown();
	}

	ppm_consumer *add_consumer(plat_u32 tp_set, plat_u64 size = 65536)
	{
		ppm_consumer *c = make_test_consumer(size);
		c->tp_set = tp_set;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			plat_set_bit(c->syscall_mask, nr);
		consumer_list_add_front(c);
		consumers.push_back(c);
		return c;
	}

	/* The right consumer takes only this tracepoint; the other one all the rest. */
	void select_code(plat_u32 tp_code)
	{
		right->tp_set = 1U << tp_code;
		others->tp_set = ~right->tp_set;
	}

	plat_hit syscall_hit(plat_s64 nr, plat_s64 ret = 0)
	{
		plat_hit h = {};
		h.sc_nr = nr;
		h.regs.ret = ret;
		for (int i = 0; i < 6; i++)
			h.regs.args[i] = 0x1000 + i;
		return h;
	}

	plat_task task, other_task, child;
	filler_entry table[PPM_EVENT_COUNT];
	ppm_consumer *right = nullptr, *others = nullptr;
	std::vector<ppm_consumer *> consumers;
};

using event_list = std::vector<std::pair<plat_u32, plat_u32>>;  /* event, flags */

} // namespace

TEST_F(ProbeTest, EachHitBecomesItsEvents)
{
	plat_binprm *bprm = reinterpret_cast<plat_binprm *>(0x1234);
	struct probe_case {
		const char *name;
		plat_u32 tp;
		plat_s64 nr, ret;
		bool compat, kthread;
		event_list events;
		plat_u64 hits;
	} cases[] = {
		{"openat enter", 0, 56, 0, false, false, {{306, UF_USED | UF_KEEP}}, 1},
		{"openat exit", 1, 56, 3, false, false, {{307, UF_USED | UF_KEEP}}, 1},
		{"connect enter", 0, 203, 0, false, false, {{22, UF_USED}}, 1},
		{"openat2 enter", 0, 437, 0, false, false, {{326, UF_USED}}, 1},
		{"read enter", 0, 63, 0, false, false, {}, 0},
		{"read exit", 1, 63, 10, false, false, {{7, UF_USED}}, 1},
		{"getpid exit", 1, 172, 500, false, false, {{1, UF_SKIP}}, 1},
		{"no call at 300", 1, 300, -38, false, false, {{1, UF_SKIP}}, 1},
		{"number 511", 1, 511, -38, false, false, {{1, UF_SKIP}}, 1},
		{"number 512", 1, 512, -38, false, false, {}, 1},
		{"negative number at exit", 1, -1, 0, false, false, {}, 0},
		{"negative number at entry", 0, -1, 0, false, false, {}, 0},
		{"32-bit openat enter", 0, 56, 0, true, false, {}, 0},
		{"32-bit openat exit", 1, 56, 3, true, false, {}, 0},
		{"32-bit read exit", 1, 63, 3, true, false, {}, 0},
		{"clone parent", 1, 220, 1234, false, false, {{223, UF_USED | UF_KEEP}}, 1},
		{"clone child", 1, 220, 0, false, false, {}, 1},
		{"clone3 child", 1, 435, 0, false, false, {}, 1},
		{"execve success", 1, 221, 0, false, false, {}, 1},
		{"execve failure", 1, 221, -2, false, false, {{293, UF_USED | UF_KEEP}}, 1},
		{"execveat success", 1, 281, 0, false, false, {}, 1},
		{"close returning 0", 1, 57, 0, false, false, {{5, UF_USED | UF_KEEP}}, 1},
		{"process exit", 2, 0, 0, false, false, {{186, UF_KEEP}}, 1},
		{"kernel thread exit", 2, 0, 0, false, true, {}, 1},
		{"switch", 3, 0, 0, false, false, {{152, UF_SKIP | UF_QUIET}}, 1},
		{"kernel thread switch", 3, 0, 0, false, true, {{152, UF_SKIP | UF_QUIET}}, 1},
		{"page fault code", 4, 0, 0, false, false, {}, 0},
		{"signal", 6, 0, 0, false, false, {{232, UF_USED | UF_SKIP}}, 1},
		{"kernel thread signal", 6, 0, 0, false, true, {{232, UF_USED | UF_SKIP}}, 1},
		{"fork", 7, 0, 0, false, false, {{223, UF_KEEP}}, 1},
		{"kernel thread fork", 7, 0, 0, false, true, {}, 1},
		{"exec", 8, 0, 0, false, false, {{293, UF_KEEP}}, 1},
		{"kernel thread exec", 8, 0, 0, false, true, {}, 1},
	};

	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		g_seen.clear();
		tracepoint_hits_reset();
		select_code(k.tp);

		plat_hit h = syscall_hit(k.nr, k.ret);
		h.is_compat = k.compat;
		h.is_kthread = k.kthread;
		h.exiting = &other_task;
		h.prev = &other_task;
		h.next = &child;
		h.child = &other_task;
		h.bprm = bprm;
		h.sig = 15;
		core_tp_hit(k.tp, &h);

		ASSERT_EQ(g_seen.size(), k.events.size());
		for (size_t i = 0; i < g_seen.size(); i++) {
			EXPECT_EQ(g_seen[i].consumer, right) << "written under another tracepoint code";
			EXPECT_EQ(g_seen[i].event_type, k.events[i].first);
			EXPECT_EQ(g_seen[i].flags, k.events[i].second);
		}
		EXPECT_EQ(tracepoint_hits_of_cpu(0), k.hits);
	}
}

/* 32-bit calls are never recorded, but each one is counted once, at its
 * exit, on the CPU it ran on; native calls and entries leave the count. */
TEST_F(ProbeTest, CompatCallsAreCountedNotRecorded)
{
	select_code(TP_SYS_EXIT);
	const plat_u64 before = compat_syscalls_not_captured();
	g_seen.clear();
	struct { plat_u32 tp; plat_s64 nr; bool compat; plat_u32 cpu; } hits[] = {
		{TP_SYS_ENTER, 56, true, 0}, {TP_SYS_EXIT, 56, true, 0}, {TP_SYS_EXIT, 63, true, 3},
		{TP_SYS_EXIT, 511, true, 1}, {TP_SYS_EXIT, -1, true, 1}, {TP_SYS_EXIT, 63, false, 0},
	};
	for (const auto &k : hits) {
		sim::set_current_cpu(k.cpu);
		plat_hit h = syscall_hit(k.nr, 3);
		h.is_compat = k.compat;
		core_tp_hit(k.tp, &h);
	}
	sim::set_current_cpu(0);
	EXPECT_EQ(compat_syscalls_not_captured() - before, 3u);
	ASSERT_EQ(g_seen.size(), 1u) << "only the native read is recorded";
	EXPECT_EQ(g_seen[0].event_type, 7u);
}

TEST_F(ProbeTest, GenericEventCarriesCodeAndNativeNumber)
{
	struct { plat_s64 nr; plat_u64 code; } cases[] = {{172, 16}, {300, 0}};
	for (const auto &k : cases) {
		plat_hit h = syscall_hit(k.nr, 1);
		core_tp_hit(TP_SYS_EXIT, &h);
	}
	auto recs = read_ring(right, 0);
	ASSERT_EQ(recs.size(), 2u);
	for (size_t i = 0; i < recs.size(); i++) {
		EXPECT_EQ(recs[i].hdr.event_type, 1u);
		ASSERT_EQ(recs[i].lengths, std::vector<plat_u16>({2, 2}));
		EXPECT_EQ(param_u64(recs[i], 0), cases[i].code);
		EXPECT_EQ(param_u64(recs[i], 1), (plat_u64)cases[i].nr);
	}
}

/* What each probe puts into the probe data reaches the filler. */
TEST_F(ProbeTest, ProbeDataOfEachTracepoint)
{
	child.pid = 777;
	other_task.pid = 600;
	plat_binprm *bprm = reinterpret_cast<plat_binprm *>(0x1234);

	plat_hit h = syscall_hit(56, 9);
	core_tp_hit(TP_SYS_EXIT, &h);
	h = {};
	h.prev = &other_task;
	h.next = &child;
	core_tp_hit(TP_SCHED_SWITCH, &h);
	h = {};
	h.exiting = &other_task;
	core_tp_hit(TP_SCHED_PROCESS_EXIT, &h);
	h = {};
	h.child = &child;
	core_tp_hit(TP_SCHED_PROC_FORK, &h);
	h = {};
	h.bprm = bprm;
	core_tp_hit(TP_SCHED_PROC_EXEC, &h);

	ASSERT_EQ(g_seen.size(), 5u);
	const observed &exit = g_seen[0];
	EXPECT_EQ(exit.syscall_nr, 56);
	EXPECT_EQ(exit.ret, 9u);
	EXPECT_EQ(exit.arg0, 0x1000u);
	const observed &sw = g_seen[1];
	EXPECT_EQ(sw.sched_prev, (plat_u64)(plat_uptr)&other_task);
	EXPECT_EQ(sw.sched_next, (plat_u64)(plat_uptr)&child);
	const observed &pexit = g_seen[2];
	EXPECT_EQ(pexit.sched_prev, (plat_u64)(plat_uptr)&other_task);
	EXPECT_EQ(pexit.sched_next, (plat_u64)(plat_uptr)&other_task);
	EXPECT_EQ(g_seen[3].fork_child, &child);
	EXPECT_EQ(g_seen[4].exec_binprm, bprm);

	auto recs = read_ring(right, 0);
	ASSERT_EQ(recs.size(), 5u);
	EXPECT_EQ(recs[3].hdr.thread_id, 777u) << "the fork event belongs to the child";
	EXPECT_EQ(recs[4].hdr.thread_id, 500u);
}

/* A signal without information (the glue passes none for the kernel's
 * markers 0 and 1) has no sender; one with information has its sender. */
TEST_F(ProbeTest, SignalInformation)
{
	plat_siginfo info = {321, 0};
	plat_hit h = {};
	h.sig = 9;
	h.info = nullptr;
	core_tp_hit(TP_SIGNAL_DELIVER, &h);
	h.info = &info;
	core_tp_hit(TP_SIGNAL_DELIVER, &h);

	ASSERT_EQ(g_seen.size(), 2u);
	EXPECT_EQ(g_seen[0].signo, 9);
	EXPECT_EQ(g_seen[0].spid, 0);
	EXPECT_EQ(g_seen[1].signo, 9);
	EXPECT_EQ(g_seen[1].spid, 321);
}

/* One timestamp per hit: every consumer gets the same one, though time
 * passes while the first consumer's event is written. */
TEST_F(ProbeTest, OneTimestampPerHitForAllConsumers)
{
	others->tp_set = ~0U;
	plat_hit h = syscall_hit(63, 5);
	core_tp_hit(TP_SYS_EXIT, &h);

	auto a = read_ring(right, 0), b = read_ring(others, 0);
	ASSERT_EQ(a.size(), 1u);
	ASSERT_EQ(b.size(), 1u);
	EXPECT_EQ(a[0].hdr.timestamp_ns, b[0].hdr.timestamp_ns);
	EXPECT_EQ(a[0].hdr.timestamp_ns, 7 * NS_PER_SEC);
}

/* A consumer that refuses the event does not keep the next one from
 * getting it. */
TEST_F(ProbeTest, EveryConsumerGetsItsOwnCall)
{
	others->tp_set = ~0U;
	ppm_consumer *third = add_consumer(~0U);
	plat_clear_bit(others->syscall_mask, 63);
	consumer_list_refresh_selection();
	plat_hit h = syscall_hit(63, 5);
	core_tp_hit(TP_SYS_EXIT, &h);

	ASSERT_EQ(g_seen.size(), 2u);
	EXPECT_EQ(g_seen[0].consumer, third) << "the list is walked from its first entry";
	EXPECT_EQ(g_seen[1].consumer, right);
}

TEST_F(ProbeTest, MultiMessageEventsOnePerMessage)
{
	struct {
		const char *name;
		plat_s64 nr, ret, answer;
		plat_u32 event;
		size_t events;
	} cases[] = {
		{"recvmmsg of 3", 243, 3, -1, 55, 3},
		{"recvmmsg failing", 243, -1, -1, 55, 1},
		{"recvmmsg of none", 243, 0, -1, 55, 1},
		{"sendmmsg of 2", 269, 2, -1, 51, 2},
		{"filler finds fewer", 243, 3, 2, 55, 2},
		{"filler claims more", 243, 3, 10, 55, 3},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		g_seen.clear();
		g_message_count_answer = k.answer;
		plat_u32 before = (plat_u32)read_ring(right, 0).size();
		plat_hit h = syscall_hit(k.nr, k.ret);
		core_tp_hit(TP_SYS_EXIT, &h);

		ASSERT_EQ(g_seen.size(), k.events);
		for (size_t i = 0; i < g_seen.size(); i++) {
			EXPECT_EQ(g_seen[i].event_type, k.event);
			EXPECT_EQ(g_seen[i].message_index, i);
			EXPECT_EQ(g_seen[i].flags, (plat_u32)UF_USED);
		}
		/* Each message has its own timestamp. */
		auto recs = read_ring(right, 0);
		ASSERT_EQ(recs.size(), before + k.events);
		for (size_t i = before + 1; i < recs.size(); i++)
			EXPECT_GT(recs[i].hdr.timestamp_ns, recs[i - 1].hdr.timestamp_ns);
	}
}

/* The call's result bounds the loop even when no filler runs: a busy ring
 * refuses every call (and counts it), so busy_count is the number of
 * passes. */
TEST_F(ProbeTest, MultiMessageLoopIsBoundedByTheCall)
{
	struct { plat_s64 ret; plat_u64 passes; } cases[] = {
		{-1, 1}, {0, 1}, {1, 1}, {3, 3}, {1024, 1024}, {1025, 1}, {-4096, 1},
	};
	others->tp_set = 0;
	for (const auto &k : cases) {
		SCOPED_TRACE(testing::Message() << "result " << k.ret);
		ppm_ring &r = right->ring_buffers[0];
		r.info->busy_count = 0;
		r.busy = 1;
		plat_hit h = syscall_hit(243, k.ret);
		core_tp_hit(TP_SYS_EXIT, &h);
		r.busy = 0;
		EXPECT_EQ(r.info->busy_count, k.passes);
		EXPECT_TRUE(g_seen.empty());
	}
}

/* The counter is the current CPU's. */
TEST_F(ProbeTest, HitsAreCountedPerCpu)
{
	plat_hit h = syscall_hit(63, 1);
	sim::set_current_cpu(2);
	core_tp_hit(TP_SYS_EXIT, &h);
	core_tp_hit(TP_SYS_EXIT, &h);
	sim::set_current_cpu(1);
	core_tp_hit(TP_SCHED_SWITCH, &h);
	EXPECT_EQ(tracepoint_hits_of_cpu(0), 0u);
	EXPECT_EQ(tracepoint_hits_of_cpu(1), 1u);
	EXPECT_EQ(tracepoint_hits_of_cpu(2), 2u);
	EXPECT_EQ(tracepoint_hits_of_cpu(PPM_MAX_CPUS), 0u);
	tracepoint_hits_reset();
	EXPECT_EQ(tracepoint_hits_of_cpu(2), 0u);
}
