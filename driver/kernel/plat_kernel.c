// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The platform functions of the core on a real kernel: clock, CPUs, tasks,
 * log, memory and user memory.
 */
#include <linux/cpumask.h>
#include <linux/gfp.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <linux/timekeeping.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

#include "platform/platform.h"

/* ---- time and CPUs ---- */

/* The wall clock through the timekeeper's lock-free fast path: the same
 * clock as ktime_get_real_ns(), fewer instructions per event. */
plat_u64 plat_time_real_ns(void)
{
	return ktime_get_real_fast_ns();
}

plat_u32 plat_current_cpu(void)
{
	/* Data-path callers run with preemption off; control-path callers only
	 * use it as a hint. */
	return raw_smp_processor_id();
}

plat_u32 plat_nr_cpu_ids(void)
{
	return nr_cpu_ids;
}

plat_u32 plat_num_possible_cpus(void)
{
	return num_possible_cpus();
}

int plat_cpu_possible(plat_u32 cpu)
{
	return cpu < nr_cpu_ids && cpu_possible(cpu);
}

int plat_cpu_online(plat_u32 cpu)
{
	return cpu < nr_cpu_ids && cpu_online(cpu);
}

/* ---- tasks ---- */

struct plat_task *plat_current(void)
{
	return (struct plat_task *)current;
}

plat_s32 plat_current_pid(void)
{
	return current->pid;
}

plat_s32 plat_task_pid(const struct plat_task *t)
{
	return ((const struct task_struct *)t)->pid;
}

plat_s32 plat_task_tgid(const struct plat_task *t)
{
	return ((const struct task_struct *)t)->tgid;
}

/* ---- log ---- */

void plat_log(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (level == PLAT_LOG_ERR)
		printk(KERN_ERR "%pV\n", &vaf);
	else
		printk(KERN_INFO "%pV\n", &vaf);
	va_end(args);
}

/* ---- memory ---- */

void *plat_vmalloc(plat_size n)
{
	return vmalloc(n);
}

void *plat_vzalloc(plat_size n)
{
	return vzalloc(n);
}

void plat_vfree(void *p)
{
	vfree(p);
}

void *plat_page_alloc(void)
{
	return (void *)__get_free_page(GFP_KERNEL);
}

void plat_page_free(void *p)
{
	if (p)
		free_page((unsigned long)p);
}

/* ---- user memory ---- */

plat_size plat_copy_from_user_nofault(void *dst, plat_uptr src, plat_size n)
{
	const void __user *usrc = (const void __user *)src;
	unsigned long left;

	if (!access_ok(usrc, n))
		return n;
	pagefault_disable();
	left = __copy_from_user_inatomic(dst, usrc, n);
	pagefault_enable();
	return left;
}
