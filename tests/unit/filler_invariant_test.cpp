/*
 * No event the module can produce is left without its filler: every event
 * that the routing table and the probes can reach names a filler, and that
 * filler, run once through the recorder with plausible arguments, writes
 * exactly the parameters the catalogue declares, for a call that succeeded
 * and for one that failed.
 */
#include "consumer_fixture.h"

#include <map>
#include <set>
#include <string>

#include "platform/plat_atomic.h"
#include "ppm_fillers/filler_table.h"
#include "sim/sim_task.h"
#include "tables/event_codes.h"
#include "tables/syscall_table.h"

namespace {

/* How the probes reach an event. */
enum class reach { sys_enter, sys_exit, generic_exit, task_exit, sched_switch, signal, fork, exec, internal };

struct reachable_event {
	plat_u32 event;
	reach how;
	plat_u32 nr; /* a native number that routes to it, for system call events */
};

/* Every event of the routing table and of the probes, once each. */
std::vector<reachable_event> reachable_events()
{
	std::vector<reachable_event> out;
	std::set<plat_u32> seen;
	auto add = [&](plat_u32 e, reach how, plat_u32 nr) {
		if (seen.insert(e).second)
			out.push_back({e, how, nr});
	};
	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const syscall_route &r = g_syscall_table[nr];
		if (!(r.flags & UF_USED)) {
			add(PPME_GENERIC_X, reach::generic_exit, nr);
			continue;
		}
		add(r.exit_event, reach::sys_exit, nr);
		if (core_syscall_has_enter_event(nr))
			add(r.enter_event, reach::sys_enter, nr);
	}
	add(PPME_PROCEXIT_E, reach::task_exit, 0);
	add(PPME_SCHEDSWITCH_E, reach::sched_switch, 0);
	add(PPME_SIGNALDELIVER_E, reach::signal, 0);
	/* The fork and exec tracepoints write these two codes with their own
	 * fillers; the codes' rows serve the system call exits. */
	out.push_back({PPME_CLONE_X, reach::fork, 0});
	out.push_back({PPME_EXECVE_X, reach::exec, 0});
	add(PPME_DROP_E, reach::internal, 0);
	add(PPME_DROP_X, reach::internal, 0);
	add(PPME_CPU_HOTPLUG_E, reach::internal, 0);
	return out;
}

filler_fn filler_of(const reachable_event &r)
{
	if (r.how == reach::fork)
		return g_sched_prog_fillers.fork;
	if (r.how == reach::exec)
		return g_sched_prog_fillers.exec;
	return g_ppm_events[r.event].filler;
}

std::string describe(const reachable_event &r)
{
	static const std::map<reach, const char *> names = {
		{reach::sys_enter, "sys_enter"}, {reach::sys_exit, "sys_exit"},
		{reach::generic_exit, "generic exit"}, {reach::task_exit, "sched_process_exit"},
		{reach::sched_switch, "sched_switch"}, {reach::signal, "signal_deliver"},
		{reach::fork, "sched_process_fork"}, {reach::exec, "sched_process_exec"},
		{reach::internal, "recorder"},
	};
	return std::to_string(r.event) + " " + g_event_info[r.event].name + " (" + names.at(r.how) +
	       (r.how == reach::sys_exit || r.how == reach::sys_enter ? ", native " + std::to_string(r.nr) : "") + ")";
}

TEST(FillerInvariant, EveryReachableEventHasAFiller)
{
	std::string missing;
	for (const reachable_event &r : reachable_events()) {
		if (!filler_of(r))
			missing += "\n  " + describe(r);
	}
	EXPECT_EQ("", missing) << "events the module can produce without a filler";
}

class FillerInvariantRun : public SimTest {
protected:
	static constexpr plat_u32 USER_PAGES = 16;

	void SetUp() override
	{
		SimTest::SetUp();
		/* A task with a memory map whose argument and environment areas
		 * lie in the mapped pages. */
		state.mem.has_mm = 1;
		state.mem.total_vm = 100;
		state.mem.rss_anon = 10;
		state.mem.arg_start = 0x1000;
		state.mem.arg_end = 0x1010;
		state.mem.env_start = 0x2000;
		state.mem.env_end = 0x2010;
		task.state = &state;
		sim::set_current_task(&task);
		c = make_test_consumer(1 << 20);
		c->tp_set = ~0U;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			plat_set_bit(c->syscall_mask, nr);
		consumer_list_refresh_selection();
		/* The arguments are small numbers (8 to 48): fine as counts,
		 * sizes and descriptors, and, with the lowest pages mapped, as
		 * pointers to readable zeros with room for the largest record a
		 * filler copies. Strings read from them are empty. */
		sim::user_map(0, USER_PAGES * 4096);
		sim::clear_log();
	}
	void TearDown() override
	{
		free_test_consumer(c);
		sim::set_current_task(nullptr);
		SimTest::TearDown();
	}

	/* Runs the event once; "" when a record with the catalogue's count was
	 * published and nothing was logged, else what happened. */
	std::string run(const reachable_event &r, plat_s64 ret)
	{
		plat_syscall_regs regs = {};
		regs.ret = ret;
		for (plat_u32 i = 0; i < 6; i++)
			regs.args[i] = 8 * (i + 1);
		probe_data pd = {};
		plat_u32 tp = TP_INTERNAL;
		plat_u32 flags = UF_USED;
		switch (r.how) {
		case reach::sys_enter:
		case reach::sys_exit:
		case reach::generic_exit:
			pd.category = PC_SYSCALL;
			pd.regs = &regs;
			pd.syscall_nr = r.nr;
			pd.message_count = 1;
			tp = r.how == reach::sys_enter ? TP_SYS_ENTER : TP_SYS_EXIT;
			break;
		case reach::task_exit:
			pd.category = PC_CONTEXT;
			pd.first_task = pd.second_task = (plat_u64)(plat_uptr)plat_current();
			tp = TP_SCHED_PROCESS_EXIT;
			break;
		case reach::sched_switch:
			pd.category = PC_CONTEXT;
			pd.first_task = pd.second_task = (plat_u64)(plat_uptr)plat_current();
			tp = TP_SCHED_SWITCH;
			flags = UF_SKIP | UF_QUIET;
			break;
		case reach::signal:
			pd.category = PC_SIGNAL;
			pd.signo = 9;
			tp = TP_SIGNAL_DELIVER;
			break;
		case reach::fork:
			pd.category = PC_FORK;
			pd.child = plat_current();
			tp = TP_SCHED_PROC_FORK;
			break;
		case reach::exec:
			pd.category = PC_EXEC;
			pd.binprm = &binprm;
			tp = TP_SCHED_PROC_EXEC;
			break;
		case reach::internal:
			pd.category = r.event == PPME_CPU_HOTPLUG_E ? PC_CONTEXT : PC_NONE;
			flags = UF_KEEP;
			break;
		}
		const plat_u32 head = c->ring_buffers[0].info->head;
		const int published = record_event_consumer(c, r.event, flags, plat_time_real_ns(), &pd, tp);
		std::string what;
		for (const auto &l : sim::log())
			what += " log: " + l.text + ";";
		sim::clear_log();
		auto recs = read_ring(c, 0);
		c->ring_buffers[0].info->tail = c->ring_buffers[0].info->head;
		if (published != 1 || recs.size() != 1)
			return "no record published (" + std::to_string(c->ring_buffers[0].info->head - head) +
			       " bytes)" + what;
		if (recs[0].hdr.param_count != g_event_info[r.event].nparams ||
		    recs[0].lengths.size() != g_event_info[r.event].nparams)
			return "wrong parameter count" + what;
		return what;
	}

	ppm_consumer *c = nullptr;
	plat_task task;
	sim::task_state state;
	plat_binprm binprm = {"/bin/true"};
};

TEST_F(FillerInvariantRun, EveryFillerWritesTheDeclaredParameters)
{
	for (const reachable_event &r : reachable_events()) {
		if (!filler_of(r))
			continue; /* reported by EveryReachableEventHasAFiller */
		SCOPED_TRACE(describe(r));
		EXPECT_EQ("", run(r, -22)) << "failing call";
		/* A successful clone returns the child's pid to its caller; the
		 * child's 0 and a successful exec are written by the fork and
		 * exec tracepoints instead, never by the exit probe. */
		const bool clone_family = r.event == PPME_CLONE_X || r.event == PPME_FORK_X ||
					  r.event == PPME_VFORK_X || r.event == PPME_CLONE3_X;
		const bool exec_family = r.event == PPME_EXECVE_X || r.event == PPME_EXECVEAT_X;
		if (r.how == reach::sys_exit && clone_family) {
			EXPECT_EQ("", run(r, 1234)) << "succeeding call";
		} else if (!(r.how == reach::sys_exit && exec_family)) {
			EXPECT_EQ("", run(r, 0)) << "succeeding call";
		}
	}
}

} // namespace
