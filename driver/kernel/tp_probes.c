// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * One C probe per tracepoint, with the tracepoint's exact prototype after
 * the registration's data pointer (the same on 6.1 and 6.12). Each fills a
 * plat_hit from the kernel's own state and hands it to the core; the core
 * decides everything else.
 *
 * Probes run in the context of the task that hit the tracepoint
 * (sched_switch: inside the scheduler), and hand the hit to the core with
 * preemption disabled. Nothing here sleeps, allocates or takes a lock.
 */
#include <linux/binfmts.h>
#include <linux/compat.h>
#include <linux/preempt.h>
#include <linux/ptrace.h>
#include <linux/sched.h>
#include <linux/signal.h>
#include <linux/version.h>
#include <asm/syscall.h>
#include <trace/events/sched.h>
#include <trace/events/signal.h>
#include <trace/events/syscalls.h>

#include "platform/platform.h"
#include "tables/tracepoint_table.h"
#include "tp_probes.h"

/* Every hit is handed to the core with preemption disabled, explicitly:
 * the system-call tracepoints may run preemptible on some kernels, and the
 * core's per-CPU state needs the hit to stay on one CPU until it returns.
 * On kernels without a preemption count this is a compiler barrier. */
static __always_inline void orvik_hand_to_core(plat_u32 tp_code, const struct plat_hit *h)
{
	preempt_disable_notrace();
	core_tp_hit(tp_code, h);
	preempt_enable_notrace();
}

/* Every hit is one initialisation that names every field: a field a probe
 * does not set reads as zero, never as the stack's old contents. */
#define ORVIK_HIT(h)                                   \
	const plat_u64 h##_zero = plat_opaque_zero(); \
	struct plat_hit h = PLAT_EMPTY_HIT(h##_zero)

/* A system call hit: the six arguments as the kernel saved them at entry
 * (what syscall_get_arguments() reads on arm64, one load each: its
 * fortified memcpy() is compiled out of line, a call per hit; the first one
 * apart, since the first register is overwritten by the return value) and
 * the first register, which holds the return value at exit. */
#define ORVIK_SYSCALL_HIT(h, regs, nr)                                                      \
	const plat_u64 h##_zero = plat_opaque_zero();                                      \
	const struct plat_hit h = PLAT_SYSCALL_HIT(h##_zero, is_compat_task() ? 1 : 0, (nr), \
		syscall_get_return_value(current, (regs)), (regs)->orig_x0, (regs)->regs[1],   \
		(regs)->regs[2], (regs)->regs[3], (regs)->regs[4], (regs)->regs[5])

/* No stack canary on the system-call probes: their frames hold the hit,
 * words only, one initialisation of named fields that nothing indexes
 * (the core's entries are built the same way). The canary's set-up would
 * also run before the first test, on every call no consumer selects;
 * without it the compiler can leave the frame to the path that builds the
 * hit. */
#if __has_attribute(__no_stack_protector__)
#define ORVIK_NO_CANARY __attribute__((__no_stack_protector__))
#else
#define ORVIK_NO_CANARY
#endif

/* The system-call hits go to their own entries with the pid and the CPU,
 * which are a load each here. These two probes run on every system call:
 * notrace, like the core's entries, spares them the function tracer's
 * patchable entry (and a tracer hooked there would trace the tracer). */
static __always_inline void orvik_hand_sys_enter(struct pt_regs *regs, long id)
{
	ORVIK_SYSCALL_HIT(h, regs, id);

	preempt_disable_notrace();
	core_sys_enter_hit(&h, current->pid, raw_smp_processor_id());
	preempt_enable_notrace();
}

/* An opt-in entry: no hit, the arguments where the kernel saved them (the
 * first as orig_x0, which the result overwrites in regs[0] at exit; the
 * next five in regs[1..5], consecutive), straight to the core's writer
 * that the gate's word names. A 32-bit task's entries are never
 * recorded. */
static __always_inline void orvik_hand_opt_in_entry(struct pt_regs *regs, long id, plat_u32 gate)
{
	if (is_compat_task())
		return;
	preempt_disable_notrace();
	core_entry_writer(gate)(gate, id, regs->orig_x0, (const plat_u64 *)&regs->regs[1], current->pid,
				raw_smp_processor_id());
	preempt_enable_notrace();
}

static notrace ORVIK_NO_CANARY void orvik_sys_enter(void *data, struct pt_regs *regs, long id)
{
	/* Only a few calls have an enter event (every call while a consumer
	 * asks for entry events): every other entry returns here, before
	 * anything is read. */
	const plat_u32 gate = core_syscall_entry_gate(id);

	if (likely(!gate))
		return;
	if (gate == PLAT_ENTRY_DEFAULT)
		orvik_hand_sys_enter(regs, id);
	else
		orvik_hand_opt_in_entry(regs, id, gate);
}

/* A local whose every field the code sets next: the kernel's stack
 * initialisation would store zeros first that those stores replace. */
#if __has_attribute(__uninitialized__)
#define ORVIK_SET_BELOW __attribute__((__uninitialized__))
#else
#define ORVIK_SET_BELOW
#endif

/* The path of a native task's call some consumer selects, the one that
 * needs a frame (where the kernel's flags let the compiler leave it to
 * this path). The core gets the registers it reads, and the number, pid
 * and CPU in registers: no hit. The result is the first register as it
 * is (syscall_get_return_value() only sign-extends a 32-bit task's). */
static __always_inline void orvik_sys_exit_selected(struct pt_regs *regs, long nr)
{
	struct plat_syscall_regs r ORVIK_SET_BELOW;

	/* Every field set here, the five consecutive registers by one copy of
	 * constant size: paired loads and stores, where one initialiser of
	 * the fields was compiled as a load and a store per word. */
	r.ret = (plat_s64)regs->regs[0];
	r.args[0] = regs->orig_x0;
	__builtin_memcpy(&r.args[1], &regs->regs[1], 5 * sizeof(r.args[1]));

	preempt_disable_notrace();
	core_sys_exit_hit(&r, nr, current->pid, raw_smp_processor_id());
	preempt_enable_notrace();
}

static notrace ORVIK_NO_CANARY void orvik_sys_exit(void *data, struct pt_regs *regs, long ret)
{
	/* The number the registers hold (a signed 32-bit field), widened. */
	const long nr = syscall_get_nr(current, regs);

	if (likely(core_syscall_selected(nr))) {
		/* A 32-bit task's call is only counted: its number is not
		 * the native one the records name. */
		if (unlikely(is_compat_task())) {
			preempt_disable_notrace();
			core_count_compat_exit(raw_smp_processor_id());
			preempt_enable_notrace();
			return;
		}
		orvik_sys_exit_selected(regs, nr);
		return;
	}
	/* A call no consumer selects is only counted, here, with no call:
	 * nothing else is read. */
	if (nr >= 0 && !is_compat_task()) {
		preempt_disable_notrace();
		core_count_unselected_exit(raw_smp_processor_id());
		preempt_enable_notrace();
	}
}

/* 6.16 gave sched_process_exit a group_dead argument (unused here). */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 16, 0)
static void orvik_sched_process_exit(void *data, struct task_struct *p, bool group_dead)
#else
static void orvik_sched_process_exit(void *data, struct task_struct *p)
#endif
{
	ORVIK_HIT(h);

	h.is_kthread = (current->flags & PF_KTHREAD) ? 1 : 0;
	h.exiting = (struct plat_task *)p;
	orvik_hand_to_core(TP_SCHED_PROCESS_EXIT, &h);
}

static void orvik_sched_switch(void *data, bool preempt, struct task_struct *prev,
			       struct task_struct *next, unsigned int prev_state)
{
	ORVIK_HIT(h);

	h.prev = (struct plat_task *)prev;
	h.next = (struct plat_task *)next;
	orvik_hand_to_core(TP_SCHED_SWITCH, &h);
}

static void orvik_signal_deliver(void *data, int sig, struct kernel_siginfo *info,
				 struct k_sigaction *ka)
{
	ORVIK_HIT(h);
	struct plat_siginfo si;

	h.sig = sig;
	h.info = NULL;
	/* 0 (SEND_SIG_NOINFO) and 1 (SEND_SIG_PRIV) mark a signal without an
	 * information record. */
	if ((unsigned long)info > 1) {
		si.sender_pid = info->si_pid;
		si.code = info->si_code;
		h.info = &si;
	}
	orvik_hand_to_core(TP_SIGNAL_DELIVER, &h);
}

static void orvik_sched_process_fork(void *data, struct task_struct *parent,
				     struct task_struct *child)
{
	ORVIK_HIT(h);

	h.is_kthread = (current->flags & PF_KTHREAD) ? 1 : 0;
	h.child = (struct plat_task *)child;
	orvik_hand_to_core(TP_SCHED_PROC_FORK, &h);
}

static void orvik_sched_process_exec(void *data, struct task_struct *p, pid_t old_pid,
				     struct linux_binprm *bprm)
{
	ORVIK_HIT(h);

	h.is_kthread = (current->flags & PF_KTHREAD) ? 1 : 0;
	h.bprm = (struct plat_binprm *)bprm;
	orvik_hand_to_core(TP_SCHED_PROC_EXEC, &h);
}

/* Compile-time proof that every probe has its tracepoint's prototype: the
 * kernel's own register_trace_<name>() takes exactly that function type, and
 * a mismatch is an incompatible-pointer error. Never called, never emitted. */
static inline void orvik_probe_prototypes_match(void)
{
	BUILD_BUG_ON(sizeof(((struct plat_hit *)0)->regs.args[0]) != sizeof(unsigned long));
	/* The exit's copy of five saved registers into args[1..5]. */
	BUILD_BUG_ON(sizeof(((struct plat_syscall_regs *)0)->args) !=
		     6 * sizeof(((struct pt_regs *)0)->regs[0]));
	BUILD_BUG_ON(sizeof(((struct pt_regs *)0)->regs[1]) != sizeof(plat_u64));
#define ORVIK_TP_PROTOTYPE(code, value, name, how, missing) \
	ORVIK_TP_IF(how, (void)sizeof(register_trace_##name(orvik_##name, NULL));)
	ORVIK_TRACEPOINTS(ORVIK_TP_PROTOTYPE)
#undef ORVIK_TP_PROTOTYPE
}

void *orvik_tp_probe(plat_u32 tp_code)
{
	switch (tp_code) {
#define ORVIK_TP_PROBE_CASE(code, value, name, how, missing) ORVIK_TP_IF(how, case code: return orvik_##name;)
	ORVIK_TRACEPOINTS(ORVIK_TP_PROBE_CASE)
#undef ORVIK_TP_PROBE_CASE
	default: return NULL;
	}
}
