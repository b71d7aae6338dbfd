// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The platform functions of the core on a real kernel: clock, CPUs, tasks,
 * log, memory and user memory.
 */
#include <linux/cpumask.h>
#include <linux/gfp.h>
#include <linux/instrumented.h>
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

/* Every caller reports its own failure (a ring larger than the machine
 * fails the open with -ENOMEM and the module's own message), so the
 * allocator's warning and call trace are left out, and an allocation the
 * machine cannot satisfy fails rather than calling the OOM killer on the
 * machine's processes. */
#define ORVIK_GFP_QUIET (GFP_KERNEL | __GFP_NOWARN | __GFP_RETRY_MAYFAIL)

void *plat_vmalloc(plat_size n)
{
	return __vmalloc(n, ORVIK_GFP_QUIET);
}

void *plat_vzalloc(plat_size n)
{
	return __vmalloc(n, ORVIK_GFP_QUIET | __GFP_ZERO);
}

void plat_vfree(void *p)
{
	vfree(p);
}

void *plat_page_alloc(void)
{
	return (void *)__get_free_page(GFP_KERNEL | __GFP_NOWARN);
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

plat_size plat_copy_from_user_to_ring_nofault(void *dst, plat_uptr src, plat_size n)
{
	const void __user *usrc = (const void __user *)src;
	unsigned long left;

	if (!access_ok(usrc, n))
		return n;
	/* __copy_from_user_inatomic() without check_object_size(): the ring is
	 * one vmalloc mapping, no slab, stack or text object, and the writer
	 * keeps every copy inside the record's room. The sanitizers' hooks
	 * stay. */
	pagefault_disable();
	instrument_copy_from_user_before(dst, usrc, n);
	left = raw_copy_from_user(dst, usrc, n);
	instrument_copy_from_user_after(dst, usrc, n, left);
	pagefault_enable();
	return left;
}

plat_s64 plat_strncpy_from_user_nofault(char *dst, plat_uptr src, plat_size n)
{
	long r;

	if (n == 0)
		return 0;
	if (n > LONG_MAX)
		n = LONG_MAX;
	/* The kernel's own string copy checks the range, strips the tag and,
	 * when a word read faults, goes on byte by byte up to the fault, so
	 * a string that ends just before an unmapped page is found whole.
	 * With page faults disabled it never sleeps (its might_fault()
	 * returns early). Unlike strncpy_from_user_nofault() it leaves an
	 * unterminated string as it is. */
	pagefault_disable();
	r = strncpy_from_user(dst, (const char __user *)src, (long)n);
	pagefault_enable();
	if (r < 0)
		return -1;
	if ((plat_size)r >= n)
		return (plat_s64)n;
	return r + 1;
}
