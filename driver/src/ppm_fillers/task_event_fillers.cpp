/*
 * The events of the exit, context-switch and signal-delivery tracepoints.
 *
 * The switch filler runs inside the scheduler: it reads two counters and
 * the memory figures of the outgoing task and nothing else, and never
 * logs.
 */
#include "process_fillers.h"
#include "process_snapshot.h"
#include "../ppm_events/param_writer.h"
#include "../tables/event_codes.h"

namespace {

/* Ancestors the reaper search reads at most. The kernel's own search is
 * bound only by the tree's depth; this one runs in the exit tracepoint
 * with preemption disabled, so it stops here and the namespace's init is
 * reported, as for a tree without a subreaper. Far deeper than any real
 * process tree. */
constexpr plat_u32 MAX_REAPER_ANCESTORS = 4096;

/* The first live thread of a subreaper ancestor, or 0. Runs on an exit
 * only when the exiting task has children, no live thread of its own and
 * a subreaper above it: each step reads one ancestor, its threads up to
 * the first live one (plat_task_read_family), MAX_REAPER_ANCESTORS steps
 * at most. */
plat_s32 subreaper_among_ancestors(const plat_task_family &self)
{
	plat_task_family a;
	plat_u32 steps = 0;

	for (const plat_task *t = self.real_parent; t && steps < MAX_REAPER_ANCESTORS;
	     t = a.real_parent, steps++) {
		plat_task_read_family(t, &a);
		if (a.pid_level != self.pid_level || a.is_init_task)
			return 0;
		if (a.is_child_subreaper && a.live_thread_found && a.live_thread_pid != 0)
			return a.live_thread_pid;
	}
	return 0;
}

/* Who adopts the children of the exiting task t: a live thread of its
 * own group, else (unless t is its namespace's init) the nearest
 * subreaper among its ancestors in the same namespace, else the
 * namespace's init. 0 when there is nothing to adopt. */
plat_s32 exit_reaper(const plat_task *t)
{
	plat_task_family f;

	plat_task_read_family(t, &f);
	if (f.children_empty)
		return 0;
	if (f.live_thread_found && f.live_thread_pid != 0)
		return f.live_thread_pid;
	if (f.is_pidns_reaper)
		return 0;
	if (f.has_child_subreaper) {
		plat_s32 r = subreaper_among_ancestors(f);
		if (r)
			return r;
	}
	return f.pidns_reaper_pid;
}

/* Killed by a signal: the low 7 bits name a signal, 1 to 126 (0 is a
 * normal exit, 0x7f a stop). */
bool killed_by_signal(plat_s32 exit_code)
{
	return (((plat_s8)((exit_code & 0x7f) + 1)) >> 1) > 0;
}

} // namespace

int f_sys_procexit_e(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_PROCEXIT_E;
	const plat_task *t = reinterpret_cast<const plat_task *>(ctx->sched_prev);
	plat_task_family f;

	/* No task to report: the filler's fault, not a full ring. */
	if (!t)
		return STATUS_BROKEN;
	plat_task_read_family(t, &f);
	const plat_s32 code = f.exit_code;

	ORVIK_TRY((write_number<E, 0>(ctx, (plat_u64)(plat_s64)code)));
	ORVIK_TRY((write_number<E, 1>(ctx, (plat_u64)((code >> 8) & 0xff))));
	ORVIK_TRY((write_number<E, 2>(ctx, (plat_u64)(killed_by_signal(code) ? (code & 0x7f) : 0))));
	ORVIK_TRY((write_number<E, 3>(ctx, (code & 0x80) ? 1 : 0)));
	/* The exit tracepoint runs in the exiting task itself. */
	ORVIK_TRY((write_number<E, 4>(ctx, (plat_u64)(plat_s64)exit_reaper(plat_current()))));
	return STATUS_OK;
}

int f_sched_switch_e(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SCHEDSWITCH_E;
	const plat_task *prev = reinterpret_cast<const plat_task *>(ctx->sched_prev);
	const plat_task *next = reinterpret_cast<const plat_task *>(ctx->sched_next);
	plat_task_mem mem;

	if (!prev || !next)
		return STATUS_BROKEN;
	plat_task_read_mem(prev, &mem);
	ORVIK_TRY((write_number<E, 0>(ctx, (plat_u64)(plat_s64)plat_task_pid(next))));
	ORVIK_TRY((write_number<E, 1>(ctx, mem.maj_flt)));
	ORVIK_TRY((write_number<E, 2>(ctx, mem.min_flt)));
	static_assert(numbers_at<E, 3, 3>(), "write_memory_sizes writes vm_size, vm_rss and vm_swap");
	return write_memory_sizes(ctx, &mem);
}

int f_sys_signaldeliver_e(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SIGNALDELIVER_E;
	ORVIK_TRY((write_number<E, 0>(ctx, (plat_u64)(plat_s64)ctx->spid)));
	ORVIK_TRY((write_number<E, 1>(ctx, (plat_u64)(plat_s64)ctx->dpid)));
	ORVIK_TRY((write_number<E, 2>(ctx, (plat_u64)ctx->signo)));
	return STATUS_OK;
}

