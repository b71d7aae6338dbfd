/*
 * The seven tracepoint probes.
 *
 * Each hit is filtered, routed to an event code and handed to the recorder,
 * which records it for every consumer on the list that selects it, all with
 * the same timestamp; the pid and the CPU are read once per hit (for the
 * system calls, by the glue). Probes run with preemption disabled on the
 * CPU of the task that caused the hit; they keep no state besides the hit
 * counters.
 */
#include "probes.h"
#include "module_load.h"
#include "capture_extras.h"
#include "consumer.h"
#include "../platform/log.h"
#include "recorder.h"
#include "../platform/plat_atomic.h"
#include "../tables/syscall_table.h"

/* The probes' entries take no function-tracer entry: they run inside the
 * tracepoints, where a tracer hook would trace the tracer, and the hook's
 * patchable entry costs every hit its instructions. */
#define PROBE_NOTRACE __attribute__((__patchable_function_entry__(0, 0)))
/* The two system-call entries, which run on every call, also take no
 * stack canary: their frames hold the probe data and the hit's facts,
 * words and pointers, no byte buffer a copy could overrun (every filler's
 * buffer lives in a frame of its own, which keeps its canary). The canary
 * costs each call about ten instructions. */
#if defined(__has_attribute) && __has_attribute(__no_stack_protector__)
#define PROBE_HOT PROBE_NOTRACE __attribute__((__no_stack_protector__))
#else
#define PROBE_HOT PROBE_NOTRACE
#endif

tracepoint_hit_counter g_n_tracepoint_hit[PPM_MAX_CPUS];

plat_u64 tracepoint_hits_of_cpu(plat_u32 cpu)
{
	if (cpu >= PPM_MAX_CPUS)
		return 0;
	return __atomic_load_n(&g_n_tracepoint_hit[cpu].hits, __ATOMIC_RELAXED);
}

plat_u64 compat_syscalls_not_captured(void)
{
	plat_u64 n = 0;
	for (plat_u32 cpu = 0; cpu < PPM_MAX_CPUS; cpu++)
		n += __atomic_load_n(&g_n_tracepoint_hit[cpu].compat_calls, __ATOMIC_RELAXED);
	return n;
}

void tracepoint_hits_reset()
{
	for (plat_u32 cpu = 0; cpu < PPM_MAX_CPUS; cpu++)
		__atomic_store_n(&g_n_tracepoint_hit[cpu].hits, 0, __ATOMIC_RELAXED);
}

namespace {

/* Who and where, read once per hit: every recorder call of the hit gets
 * them from here. */
event_origin origin_of_hit()
{
	return {plat_current_pid(), plat_current_cpu()};
}

void count_hit(const event_origin origin)
{
	if (__builtin_expect(origin.cpu < PPM_MAX_CPUS, 1))
		plat_percpu_add_u64(&g_n_tracepoint_hit[origin.cpu].hits, 1);
}

/* The glue makes every hit from PLAT_EMPTY_HIT or PLAT_SYSCALL_HIT, which
 * are compiled here too, where -Werror=missing-field-initializers checks
 * that they name every field. Without holes, no byte of a hit is cleared
 * by the kernel's stack initialisation behind the glue's back. */
[[maybe_unused]] void glue_hit_initialisers(plat_u64 v)
{
	[[maybe_unused]] const plat_hit empty = PLAT_EMPTY_HIT(v);
	[[maybe_unused]] const plat_hit syscall = PLAT_SYSCALL_HIT(v, v, v, v, v, v, v, v, v, v);
}
static_assert(__has_unique_object_representations(plat_hit), "plat_hit has no padding");

/* The probe data of a system call hit. */
probe_data syscall_data(const plat_syscall_regs *regs, plat_u32 nr)
{
	probe_data pd SET_BY_INITIALISER = probe_data_of(PC_SYSCALL);

	pd.regs = regs;
	pd.syscall_nr = nr;
	return pd;
}

inline __attribute__((__always_inline__)) void
syscall_enter_probe(const plat_hit *h, const event_origin origin)
{
	const plat_s64 nr = h->sc_nr;

	if (nr < 0)
		return;
	if (h->is_compat)
		return;
	/* Only the calls whose arguments are also captured before the call
	 * (the routing table's rows recorded at entry); every other entry
	 * goes to the opt-in entries (core_sys_enter_opt_in). */
	if (!core_syscall_has_enter_event(nr))
		return;

	count_hit(origin);
	/* A call no consumer selects ends here, before anything is read. */
	if (!syscall_selected_by_any((plat_u32)nr))
		return;
	probe_data pd SET_BY_INITIALISER = syscall_data(&h->regs, (plat_u32)nr);

	const syscall_route *row = &g_syscall_table[nr];
	if (!(row->flags & UF_USED)) {
		ORVIK_ERR_ONCE_PER_CODE(REPORT_ENTER_ROUTE, (plat_u32)nr,
					"Event associated to syscall ID %ld doesn't have an UF_USED flag. This is a bug, "
					"as the syscall_enter probe is meant only for calling fillers for system calls "
					"supporting TOCTOU mitigation through enter event generation",
					(long)nr);
		return;
	}

	record_hit(row->enter_event, row->flags, &pd, TP_SYS_ENTER, origin);
}

/* The child's zero return of a clone and a successful exec are reported by
 * the fork and exec tracepoints instead. */
bool reported_by_sched_tracepoint(plat_u32 exit_event, plat_s64 ret)
{
	if (ret != 0)
		return false;
	switch (exit_event) {
	case PPME_CLONE_X:
	case PPME_FORK_X:
	case PPME_VFORK_X:
	case PPME_CLONE3_X:
	case PPME_EXECVE_X:
	case PPME_EXECVEAT_X:
		return true;
	default:
		return false;
	}
}

/* sendmmsg and recvmmsg: one event per message the call transferred, each
 * with its own timestamp. The call's own result bounds the loop (a failed
 * call or one that moved nothing still gives the event of index 0); the
 * recorder may only lower the count, from what a filler found. */
void multi_message_exit(const syscall_route *row, plat_u32 exit_event, probe_data *pd,
			plat_s64 ret, const event_origin origin)
{
	pd->message_count = (ret >= 1 && ret <= MAX_MESSAGES_PER_CALL) ? (plat_u64)ret : 1;

	for (plat_s64 i = 0;; i++) {
		pd->message_index = (plat_u64)i;
		record_hit(exit_event, row->flags, pd, TP_SYS_EXIT, origin);
		if (!(i + 1 < (plat_s64)pd->message_count))
			break;
	}
}

/* The exit of a native task's call some consumer selects (the glue, and
 * core_tp_hit, count the others). */
inline __attribute__((__always_inline__)) void
syscall_exit_probe(const plat_syscall_regs *regs, const plat_s64 nr, const event_origin origin)
{
	/* The glue widens the registers' signed 32-bit number field; a
	 * selected one is a number of the table (core_syscall_selected), so
	 * one unsigned test stands for both bounds. */
	if ((plat_u64)nr >= SYSCALL_TABLE_SIZE)
		return;
	count_hit(origin);

	/* The number is the caller's: no speculation past the bounds check.
	 * (A call no consumer selects ended before its hit was built: the
	 * glue's exit probe, and core_tp_hit, test the union first.) */
	const plat_u32 index = plat_array_index_nospec((plat_u32)nr, SYSCALL_TABLE_SIZE);
	probe_data pd SET_BY_INITIALISER = syscall_data(regs, index);

	const syscall_route *row = &g_syscall_table[index];
	const plat_u32 e = row->exit_event;
	const plat_s64 ret = regs->ret;

	if (reported_by_sched_tracepoint(e, ret))
		return;

	if (e == PPME_SENDMMSG_X || e == PPME_RECVMMSG_X) {
		multi_message_exit(row, e, &pd, ret, origin);
		return;
	}

	if (row->flags & UF_USED)
		record_hit(e, row->flags, &pd, TP_SYS_EXIT, origin);
	else
		record_hit(PPME_GENERIC_X, UF_SKIP, &pd, TP_SYS_EXIT, origin);
}

/* Exit, fork and exec of kernel threads are of no interest. */
void task_event_probe(const plat_hit *h, plat_u32 tp_code)
{
	probe_data pd SET_BY_INITIALISER = probe_data_of(PC_NONE);
	plat_u32 event_type;
	const event_origin origin = origin_of_hit();

	count_hit(origin);
	if (h->is_kthread)
		return;

	switch (tp_code) {
	case TP_SCHED_PROCESS_EXIT:
		event_type = PPME_PROCEXIT_E;
		pd.category = PC_CONTEXT;
		pd.first_task = (plat_u64)(plat_uptr)h->exiting;
		pd.second_task = (plat_u64)(plat_uptr)h->exiting;
		break;
	case TP_SCHED_PROC_FORK:
		event_type = PPME_CLONE_X;
		pd.category = PC_FORK;
		pd.child = h->child;
		break;
	default: /* TP_SCHED_PROC_EXEC */
		event_type = PPME_EXECVE_X;
		pd.category = PC_EXEC;
		pd.binprm = h->bprm;
		break;
	}

	record_hit(event_type, UF_KEEP, &pd, tp_code, origin);
}

/* Runs inside the scheduler: UF_QUIET keeps the recorder from logging. */
void sched_switch_probe(const plat_hit *h)
{
	probe_data pd SET_BY_INITIALISER = probe_data_of(PC_CONTEXT);
	const event_origin origin = origin_of_hit();

	count_hit(origin);
	pd.first_task = (plat_u64)(plat_uptr)h->prev;
	pd.second_task = (plat_u64)(plat_uptr)h->next;
	record_hit(PPME_SCHEDSWITCH_E, UF_SKIP | UF_QUIET, &pd, TP_SCHED_SWITCH, origin);
}

/* The glue hands a null info for the kernel's "no information" (0) and
 * "kernel-private" (1) markers. */
void signal_deliver_probe(const plat_hit *h)
{
	probe_data pd SET_BY_INITIALISER = probe_data_of(PC_SIGNAL);
	const event_origin origin = origin_of_hit();

	count_hit(origin);
	pd.signo = h->sig;
	pd.siginfo = h->info;
	record_hit(PPME_SIGNALDELIVER_E, UF_USED | UF_SKIP, &pd, TP_SIGNAL_DELIVER, origin);
}

} // namespace

PROBE_NOTRACE void core_tp_hit(plat_u32 tp_code, const plat_hit *h)
{
	switch (tp_code) {
	case TP_SYS_ENTER:
		/* As the glue's entry probe, whose gate sends the entry of a
		 * call without a default entry event straight to the opt-in
		 * entries. */
		if (!core_syscall_has_enter_event(h->sc_nr)) {
			if ((plat_u64)h->sc_nr < SYSCALL_TABLE_SIZE && !h->is_compat)
				core_sys_enter_opt_in(opt_in_entry_word((plat_u32)h->sc_nr), h->sc_nr,
						      h->regs.args[0], &h->regs.args[1],
						      plat_current_pid(), plat_current_cpu());
			return;
		}
		core_sys_enter_hit(h, plat_current_pid(), plat_current_cpu());
		return;
	case TP_SYS_EXIT:
		/* As the glue's exit probe: a call no consumer selects, or a
		 * 32-bit task's, is only counted. */
		if (!core_syscall_selected(h->sc_nr)) {
			if (h->sc_nr >= 0 && !h->is_compat)
				core_count_unselected_exit(plat_current_cpu());
			return;
		}
		if (h->is_compat) {
			core_count_compat_exit(plat_current_cpu());
			return;
		}
		core_sys_exit_hit(&h->regs, h->sc_nr, plat_current_pid(), plat_current_cpu());
		return;
	case TP_SCHED_PROCESS_EXIT:
	case TP_SCHED_PROC_FORK:
	case TP_SCHED_PROC_EXEC:
		task_event_probe(h, tp_code);
		return;
	case TP_SCHED_SWITCH:
		sched_switch_probe(h);
		return;
	case TP_SIGNAL_DELIVER:
		signal_deliver_probe(h);
		return;
	default:
		/* No probe serves the page-fault tracepoints. */
		return;
	}
}

PROBE_HOT void core_sys_enter_hit(const plat_hit *h, plat_s32 pid, plat_u32 cpu)
{
	/* Only the calls with a default entry event come this way: the glue's
	 * gate sends every other entry to core_sys_enter_opt_in. */
	syscall_enter_probe(h, {pid, cpu});
}

PROBE_HOT void core_sys_exit_hit(const plat_syscall_regs *regs, plat_s64 nr, plat_s32 pid,
			       plat_u32 cpu)
{
	syscall_exit_probe(regs, nr, {pid, cpu});
}
