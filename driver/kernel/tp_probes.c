// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * One C probe per tracepoint, with the tracepoint's exact prototype after
 * the registration's data pointer (the same on 6.1 and 6.12). Each fills a
 * plat_hit from the kernel's own state and hands it to the core; the core
 * decides everything else.
 *
 * Probes run with preemption disabled, in the context of the task that hit
 * the tracepoint (sched_switch: inside the scheduler). Nothing here sleeps,
 * allocates or takes a lock.
 */
#include <linux/binfmts.h>
#include <linux/compat.h>
#include <linux/ptrace.h>
#include <linux/sched.h>
#include <linux/signal.h>
#include <asm/syscall.h>
#include <trace/events/sched.h>
#include <trace/events/signal.h>
#include <trace/events/syscalls.h>

#include "platform/platform.h"
#include "tp_probes.h"

/* The values the core wants of the current task. */
static void orvik_hit_current(struct plat_hit *h)
{
	h->is_compat = is_compat_task() ? 1 : 0;
	h->is_kthread = (current->flags & PF_KTHREAD) ? 1 : 0;
}

/* The six arguments as the kernel saved them at entry (the first one apart,
 * since the first register is overwritten by the return value) and the
 * first register, which holds the return value at exit. */
static void orvik_hit_regs(struct plat_hit *h, struct pt_regs *regs)
{
	unsigned long args[6];
	int i;

	syscall_get_arguments(current, regs, args);
	for (i = 0; i < 6; i++)
		h->regs.args[i] = args[i];
	h->regs.ret = syscall_get_return_value(current, regs);
}

static void orvik_sys_enter(void *data, struct pt_regs *regs, long id)
{
	struct plat_hit h = {};

	orvik_hit_current(&h);
	h.sc_nr = id;
	orvik_hit_regs(&h, regs);
	core_tp_hit(0, &h);
}

static void orvik_sys_exit(void *data, struct pt_regs *regs, long ret)
{
	struct plat_hit h = {};

	orvik_hit_current(&h);
	/* The number the registers hold (a signed 32-bit field), widened. */
	h.sc_nr = syscall_get_nr(current, regs);
	orvik_hit_regs(&h, regs);
	core_tp_hit(1, &h);
}

static void orvik_sched_process_exit(void *data, struct task_struct *p)
{
	struct plat_hit h = {};

	orvik_hit_current(&h);
	h.t1 = (struct plat_task *)p;
	core_tp_hit(2, &h);
}

static void orvik_sched_switch(void *data, bool preempt, struct task_struct *prev,
			       struct task_struct *next, unsigned int prev_state)
{
	struct plat_hit h = {};

	orvik_hit_current(&h);
	h.t1 = (struct plat_task *)prev;
	h.t2 = (struct plat_task *)next;
	core_tp_hit(3, &h);
}

static void orvik_signal_deliver(void *data, int sig, struct kernel_siginfo *info,
				 struct k_sigaction *ka)
{
	struct plat_hit h = {};
	struct plat_siginfo si;

	orvik_hit_current(&h);
	h.sig = sig;
	/* 0 (SEND_SIG_NOINFO) and 1 (SEND_SIG_PRIV) mark a signal without an
	 * information record. */
	if ((unsigned long)info > 1) {
		si.sender_pid = info->si_pid;
		si.code = info->si_code;
		h.info = &si;
	}
	core_tp_hit(6, &h);
}

static void orvik_sched_process_fork(void *data, struct task_struct *parent,
				     struct task_struct *child)
{
	struct plat_hit h = {};

	orvik_hit_current(&h);
	h.t1 = (struct plat_task *)child;
	core_tp_hit(7, &h);
}

static void orvik_sched_process_exec(void *data, struct task_struct *p, pid_t old_pid,
				     struct linux_binprm *bprm)
{
	struct plat_hit h = {};

	orvik_hit_current(&h);
	h.bprm = (struct plat_binprm *)bprm;
	core_tp_hit(8, &h);
}

/* Compile-time proof that every probe has its tracepoint's prototype: the
 * kernel's own register_trace_<name>() takes exactly that function type, and
 * a mismatch is an incompatible-pointer error. Never called, never emitted. */
static inline void orvik_probe_prototypes_match(void)
{
	(void)sizeof(register_trace_sys_enter(orvik_sys_enter, NULL));
	(void)sizeof(register_trace_sys_exit(orvik_sys_exit, NULL));
	(void)sizeof(register_trace_sched_process_exit(orvik_sched_process_exit, NULL));
	(void)sizeof(register_trace_sched_switch(orvik_sched_switch, NULL));
	(void)sizeof(register_trace_signal_deliver(orvik_signal_deliver, NULL));
	(void)sizeof(register_trace_sched_process_fork(orvik_sched_process_fork, NULL));
	(void)sizeof(register_trace_sched_process_exec(orvik_sched_process_exec, NULL));
}

void *orvik_tp_probe(plat_u32 tp_code)
{
	switch (tp_code) {
	case 0: return orvik_sys_enter;
	case 1: return orvik_sys_exit;
	case 2: return orvik_sched_process_exit;
	case 3: return orvik_sched_switch;
	case 6: return orvik_signal_deliver;
	case 7: return orvik_sched_process_fork;
	case 8: return orvik_sched_process_exec;
	default: return NULL;
	}
}
