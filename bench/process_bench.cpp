/*
 * What the process events cost the recorder, against a plain memcpy of the
 * same record bytes into a ring: the parent's clone exit, the exec and fork
 * tracepoint events (a 60-byte command line, 1 KiB of environment, 14
 * cgroups, an executable with its path), an exit with its reaper walk and a
 * context switch.
 *
 *   ns/event   recorder time per published record
 *   floor_ns   memcpy floor for the same bytes
 *   x_floor    ns/event / floor_ns
 *   bytes      record length
 *
 * Meaningful only in a build without sanitizers (Release).
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_consumer.h"
#include "main/consumer.h"
#include "main/recorder.h"
#include "platform/log.h"
#include "platform/plat_atomic.h"
#include "ppm_fillers/filler_table.h"
#include "sim/sim.h"
#include "sim/sim_task.h"
#include "tables/event_catalogue.h"
#include "tables/syscall_table.h"

namespace {

// Both ring mappings, the recorder's and the floor's, use this size, so their heads wrap at the
// same point.
constexpr plat_u64 RING_BYTES = 8u << 20;
constexpr plat_uptr ARGS = 0x500000, ENV = 0x510000;
constexpr plat_u32 NR_CLONE = 220;

// Holds pointers into itself (task.state, child.state, real_parent) and registers &task with the
// simulation, so it must not be copied or moved. The simulation is global: keep one machine alive
// at a time.
struct machine {
	ppm_consumer *c = nullptr;
	plat_task task, child;
	sim::task_state state, child_state;
	plat_binprm bprm;
	plat_syscall_regs regs = {};

	machine()
	{
		sim::reset();
		sim::cgroup_subsys_reset();
		g_verbose = false;
		c = new_bench_consumer(RING_BYTES);

		// The lengths are explicit because the literals contain NULs: 17 + 3 + 12 = 32, then 5 + 7
		// + 10 = 22. The second literal is split before 127, or \012 would be read as one octal
		// escape.
		const std::string args = std::string("/usr/bin/python3\0-m\0http.server\0", 32) +
					 std::string("8000\0--bind\0" "127.0.0.1\0", 22);
		std::string env;
		// Each name carries its own offset, so names are unique: VARIABLE_0 takes 27 bytes, the
		// next is VARIABLE_27. The last entry may run past 1024.
		while (env.size() < 1024)
			env += std::string("VARIABLE_") + std::to_string(env.size()) + "=some-value-here" + '\0';
		sim::user_map(ARGS, args.size());
		sim::user_write(ARGS, args.data(), args.size());
		sim::user_map(ENV, env.size());
		sim::user_write(ENV, env.data(), env.size());

		task.pid = task.tgid = 4000;
		task.state = &state;
		state.ids = {};
		state.ids.ptid = 1;
		state.ids.vtid = state.ids.vpid = state.ids.vpgid = state.ids.pgid = 4000;
		state.ids.pidns_is_init = state.ids.children_pidns_is_init = 1;
		state.ids.has_pidns_reaper = 1;
		state.ids.nofile_cur = 1024;
		state.ids.files_id = 1;
		strcpy(state.ids.comm, "python3");
		state.mem = {5, 900, 1, 20000, 3000, 2000, 10, 0, ARGS, ARGS + args.size(), ENV,
			     ENV + env.size()};
		state.creds = {1000, 1000, 1000, 1000, 0, 0, 0};
		for (plat_s32 id = 0; id < 14; id++)
			state.cgroups[id] = "/system.slice/http.service";
		state.exe.present = state.exe.has_inode = 1;
		state.exe.ino = 123456;
		state.exe_path = "/usr/bin/python3.11";
		state.family.exit_code = 0x100;
		state.family.pidns_reaper_pid = 1;
		state.family.real_parent = &task;
		// The copy still points at the parent's state until child.state is set below. The state is
		// copied only once filled, so the child's real_parent is the parent task.
		child = task;
		child.pid = child.tgid = 4001;
		child_state = state;
		child.state = &child_state;
		bprm.filename = "/usr/bin/python3";
		regs.ret = 4001;
		regs.args[0] = 0x1200011;
		sim::set_current_task(&task);
	}
	~machine()
	{
		free_bench_consumer(c);
		sim::set_current_task(nullptr);
	}

	// Frees the whole ring by moving the tail up to the head; only CPU 0's ring is used here.
	void consume() const
	{
		ppm_ring_info *i = c->ring_buffers[0].info;
		plat_write_once_u32(&i->tail, plat_read_once_u32(&i->head));
	}
};

enum kind { CLONE_PARENT, EXEC, FORK, EXIT, SWITCH };

// Publishes one event of kind k with the probe data its tracepoint supplies. Callers count a
// result of 1 as one published record.
int record(machine &m, kind k, plat_u64 ts)
{
	probe_data pd = {};
	switch (k) {
	case CLONE_PARENT:
		pd.category = PC_SYSCALL;
		pd.regs = &m.regs;
		pd.syscall_nr = NR_CLONE;
		return record_event_consumer(m.c, PPME_CLONE_X, UF_USED, ts, &pd, TP_SYS_EXIT);
	case EXEC:
		pd.category = PC_EXEC;
		pd.binprm = &m.bprm;
		return record_event_consumer(m.c, PPME_EXECVE_X, UF_KEEP, ts, &pd, TP_SCHED_PROC_EXEC);
	case FORK:
		pd.category = PC_FORK;
		pd.child = &m.child;
		return record_event_consumer(m.c, PPME_CLONE_X, UF_KEEP, ts, &pd, TP_SCHED_PROC_FORK);
	case EXIT:
		pd.category = PC_CONTEXT;
		pd.first_task = pd.second_task = (plat_u64)(plat_uptr)&m.task;
		return record_event_consumer(m.c, PPME_PROCEXIT_E, UF_KEEP, ts, &pd,
					     TP_SCHED_PROCESS_EXIT);
	case SWITCH:
		pd.category = PC_CONTEXT;
		pd.first_task = (plat_u64)(plat_uptr)&m.task;
		pd.second_task = (plat_u64)(plat_uptr)&m.child;
		return record_event_consumer(m.c, PPME_SCHEDSWITCH_E, UF_SKIP | UF_QUIET, ts, &pd,
					     TP_SCHED_SWITCH);
	}
	return 0;
}

// A new machine's ring starts empty, so the record lies at offset 0 and its header gives the
// length to copy.
std::vector<plat_u8> record_bytes(kind k)
{
	machine m;
	if (record(m, k, 1000) != 1)
		abort();
	const plat_u8 *d = m.c->ring_buffers[0].data;
	const auto *h = reinterpret_cast<const ppm_event_header *>(d);
	return std::vector<plat_u8>(d, d + h->record_length);
}

double floor_ns(const std::vector<plat_u8> &rec, benchmark::IterationCount n)
{
	/* The recorder's geometry: the data area mapped again behind itself. */
	void *backing = nullptr;
	plat_u8 *ring = plat_ring_data_map(RING_BYTES, ring_alias_bytes(RING_BYTES), &backing);
	if (!ring)
		abort();
	// Touches every page now, so that page faults stay out of the timed loop.
	memset(ring, 0, RING_BYTES);
	ppm_ring_info info = {};
	plat_u32 head = 0;
	size_t len = rec.size();
	// Hides the length from the optimizer, which could otherwise specialise the memcpy for a known
	// size.
	benchmark::DoNotOptimize(len);
	auto t0 = std::chrono::steady_clock::now();
	for (benchmark::IterationCount i = 0; i < n; i++) {
		memcpy(ring + head, rec.data(), len);
		plat_u32 next = head + (plat_u32)len;
		// A copy may cross the end, since the second mapping carries it to the start. With head
		// 8388600 and 100 bytes, next is 8388700 and wraps to 92.
		if (next >= RING_BYTES)
			next -= (plat_u32)RING_BYTES;
		// The bytes must be visible before the head that announces them.
		plat_smp_wmb();
		head = next;
		plat_write_once_u32(&info.head, next);
		benchmark::ClobberMemory();
	}
	auto t1 = std::chrono::steady_clock::now();
	plat_ring_data_unmap(ring, backing);
	return std::chrono::duration<double, std::nano>(t1 - t0).count() / (double)n;
}

void bm_process_event(benchmark::State &state, kind k)
{
	// The sample's machine is gone before m is built; its destructor clears the current task,
	// which would undo m's set-up.
	const std::vector<plat_u8> rec = record_bytes(k);
	// Uses the iteration count of the loop below, so both averages cover equally many records.
	const double floor = floor_ns(rec, state.max_iterations);
	machine m;
	plat_u64 ts = 2 * NS_PER_SEC, published = 0;
	auto t0 = std::chrono::steady_clock::now();
	for (auto _ : state) {
		published += (plat_u64)record(m, k, ts);
		// Without this the ring would fill and later records would be dropped.
		m.consume();
		ts += 100;
	}
	auto t1 = std::chrono::steady_clock::now();
	// A dropped record costs less time than a written one, so a single miss voids the figures.
	if (published != (plat_u64)state.iterations()) {
		state.SkipWithError("records were dropped");
		return;
	}
	const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() /
			  (double)state.iterations();
	state.counters["bytes"] = (double)rec.size();
	state.counters["ns/event"] = ns;
	state.counters["floor_ns"] = floor;
	state.counters["x_floor"] = floor > 0 ? ns / floor : 0;
}

BENCHMARK_CAPTURE(bm_process_event, clone_exit_parent, CLONE_PARENT);
BENCHMARK_CAPTURE(bm_process_event, exec_tracepoint, EXEC);
BENCHMARK_CAPTURE(bm_process_event, fork_tracepoint, FORK);
BENCHMARK_CAPTURE(bm_process_event, procexit, EXIT);
// A keyword works as the case name because the macro only turns it into a string.
BENCHMARK_CAPTURE(bm_process_event, switch, SWITCH);

} // namespace

BENCHMARK_MAIN();
