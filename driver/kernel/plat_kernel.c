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
#include <linux/slab.h>
#include <linux/mm.h>
#include <linux/version.h>
#include <linux/string.h>

#include "platform/platform.h"
#include "plat_user_read.h"

/* ---- time and CPUs ---- */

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

/* The pages of one vmalloc area mapped again with the first pages repeated
 * behind them: the writer writes a record that wraps in one piece, and
 * mmap finds each page of the first copy by vmalloc_to_pfn as before. */
plat_u8 *plat_ring_data_map(plat_size size, plat_size alias, void **backing)
{
	const unsigned long n = size >> PAGE_SHIFT;
	const unsigned long total = n + DIV_ROUND_UP(alias, PAGE_SIZE);
	struct page **pages;
	void *mem, *data = NULL;
	unsigned long i;

	if (!n || size % PAGE_SIZE)
		return NULL;
	mem = __vmalloc(size, ORVIK_GFP_QUIET);
	if (!mem)
		return NULL;
	pages = kvmalloc_array(total, sizeof(*pages), GFP_KERNEL | __GFP_NOWARN);
	if (pages) {
		for (i = 0; i < total; i++)
			pages[i] = vmalloc_to_page((char *)mem + (i % n) * PAGE_SIZE);
		data = vmap(pages, total, VM_MAP, PAGE_KERNEL);
		kvfree(pages);
	}
	if (!data) {
		vfree(mem);
		return NULL;
	}
	*backing = mem;
	return data;
}

void plat_ring_data_unmap(plat_u8 *data, void *backing)
{
	if (data)
		vunmap(data);
	vfree(backing);
}

plat_size plat_page_size(void)
{
	return PAGE_SIZE;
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

/* The copies of the data path no longer than this are made inline: the
 * kernel's copy routine costs a call, its own set-up and a frame here,
 * more than the words of a short buffer. */
#define ORVIK_INLINE_COPY_MAX 128

/* One user word at p + off (p masked, inside a range access_ok passed)
 * into w: ldtr, as the kernel's own user reads, with an exception table
 * entry that on a fault sets err and w to 0 and goes on. The words of a
 * string are read so with user access open, which newer kernels' range
 * begin opens and older ones open per read (ORVIK_USER_READ): for those it
 * is opened around them (ORVIK_USER_WORDS_BEGIN). */
#define ORVIK_USER_WORD_AT(w, p, off, err)                                             \
	asm volatile("1:	ldtr	%x1, [%2, %3]\n"                                 \
		     "2:\n" _ASM_EXTABLE_UACCESS_ERR_ZERO(1b, 2b, %w0, %w1)            \
		     : "+r"(err), "=r"(w)                                              \
		     : "r"(p), "i"(off))
#define ORVIK_USER_WORD(w, p, err) ORVIK_USER_WORD_AT(w, p, 0, err)

/* The same word stored at dst + off. */
#define ORVIK_COPY_USER_WORD(dst, base, off, err)                                      \
	do {                                                                           \
		unsigned long w_;                                                      \
		ORVIK_USER_WORD_AT(w_, base, off, err);                                \
		memcpy((dst) + (off), &w_, sizeof(w_));                                \
	} while (0)

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 10, 0)
#define ORVIK_USER_WORDS_BEGIN() do { } while (0)
#define ORVIK_USER_WORDS_END() do { } while (0)
#else
#define ORVIK_USER_WORDS_BEGIN() uaccess_ttbr0_enable()
#define ORVIK_USER_WORDS_END() uaccess_ttbr0_disable()
#endif

/* Two, four and eight words from off on. */
#define ORVIK_COPY_USER_2W(dst, base, off, err)                                        \
	do {                                                                           \
		ORVIK_COPY_USER_WORD(dst, base, off, err);                             \
		ORVIK_COPY_USER_WORD(dst, base, (off) + 8, err);                       \
	} while (0)
#define ORVIK_COPY_USER_4W(dst, base, off, err)                                        \
	do {                                                                           \
		ORVIK_COPY_USER_2W(dst, base, off, err);                               \
		ORVIK_COPY_USER_2W(dst, base, (off) + 16, err);                        \
	} while (0)
#define ORVIK_COPY_USER_8W(dst, base, off, err)                                        \
	do {                                                                           \
		ORVIK_COPY_USER_4W(dst, base, off, err);                               \
		ORVIK_COPY_USER_4W(dst, base, (off) + 32, err);                        \
	} while (0)

/* n bytes, 8 to ORVIK_INLINE_COPY_MAX, from base, a user pointer that
 * access_ok passed and uaccess_mask_ptr masked, as raw_copy_from_user
 * hands its routine: blocks of 64, 32, 16 and 8 bytes by the bits of n
 * (one test each), and for a length that is not a multiple of 8 its last
 * 8 bytes once more (inside the range, over the last block's end). 0, or
 * -EFAULT when a read faulted. */
static __always_inline int orvik_copy_user_words(u8 *dst, const u8 __user *base, unsigned long n)
{
	int err = 0;

	BUILD_BUG_ON(ORVIK_INLINE_COPY_MAX != 128);
	if (n & 128) {
		/* n is 128. */
		ORVIK_COPY_USER_8W(dst, base, 0, err);
		ORVIK_COPY_USER_8W(dst, base, 64, err);
		return err;
	}
	if (n & 64) {
		ORVIK_COPY_USER_8W(dst, base, 0, err);
		base += 64;
		dst += 64;
	}
	if (n & 32) {
		ORVIK_COPY_USER_4W(dst, base, 0, err);
		base += 32;
		dst += 32;
	}
	if (n & 16) {
		ORVIK_COPY_USER_2W(dst, base, 0, err);
		base += 16;
		dst += 16;
	}
	if (n & 8) {
		ORVIK_COPY_USER_WORD(dst, base, 0, err);
		base += 8;
		dst += 8;
	}
	if (n & 7) {
		/* The last 8 bytes end where the n bytes end. */
		const unsigned long back = 8 - (n & 7);

		ORVIK_COPY_USER_WORD(dst - back, base - back, 0, err);
	}
	return err;
}

/* notrace: on the data path of every read and write event, and no place
 * for a function tracer's hook (about ten instructions per event on
 * 6.12). */
notrace plat_size plat_copy_from_user_to_ring_nofault(void *dst, plat_uptr src, plat_size n)
{
	const void __user *usrc = (const void __user *)src;
	unsigned long left;

	if (!access_ok(usrc, n))
		return n;
	/* __copy_from_user_inatomic() without check_object_size(): the ring is
	 * one vmalloc mapping, no slab, stack or text object, and the writer
	 * keeps every copy inside the record's room. The sanitizers' hooks
	 * stay. A short copy is raw_copy_from_user's own steps with the
	 * words read inline; a faulting one counts as not copied at all. */
	pagefault_disable();
	instrument_copy_from_user_before(dst, usrc, n);
	if (n >= 8 && n <= ORVIK_INLINE_COPY_MAX) {
		uaccess_ttbr0_enable();
		left = orvik_copy_user_words(dst, uaccess_mask_ptr((const u8 __user *)usrc), n) ? n : 0;
		uaccess_ttbr0_disable();
	} else {
		left = raw_copy_from_user(dst, usrc, n);
	}
	instrument_copy_from_user_after(dst, usrc, n, left);
	pagefault_enable();
	return left;
}

#define ORVIK_ONES 0x0101010101010101ul
#define ORVIK_HIGHS 0x8080808080808080ul

/* The string copy of the kernel's strncpy_from_user, for the data path:
 * the same range rules (the untagged start below TASK_SIZE_MAX, at most
 * TASK_SIZE_MAX - start bytes, the whole range passing access_ok), the
 * same reads (words while 8 bytes remain, bytes after a word that faults
 * and for the tail), so a string that ends just before an unmapped page is
 * found whole; the same results (bytes before the 0 byte, max when none,
 * -1 on a fault). It leaves out what the data path does not need: the
 * destination is ring memory the caller measured, which the hardened
 * user-copy check would walk to on every call. Runs with page faults
 * disabled, so it never sleeps. Writes no byte past dst + max. */
static long orvik_strncpy_words(char *dst, const char __user *src, unsigned long max)
{
	/* Masked once, as raw_copy_from_user masks: the words are read
	 * within the range the caller checked. */
	const char __user *const base = uaccess_mask_ptr(src);
	unsigned long res = 0;
	int err = 0;

	ORVIK_USER_WORDS_BEGIN();
	while (max - res >= sizeof(unsigned long)) {
		unsigned long w;
		unsigned long zero;

		/* A word that faults reads as 0, found below as a 0 byte. */
		ORVIK_USER_WORD(w, base + res, err);
		zero = (w - ORVIK_ONES) & ~w & ORVIK_HIGHS;
		if (zero) {
			const unsigned long bits = (unsigned long)__builtin_ctzl(zero);

			if (err)
				break;
			/* The lowest flagged byte is the first 0 byte (little
			 * endian); the bytes behind it are written as 0. */
			ORVIK_USER_WORDS_END();
			w &= (1ul << (bits - 7)) - 1;
			memcpy(dst + res, &w, sizeof(w));
			return (long)(res + (bits >> 3));
		}
		memcpy(dst + res, &w, sizeof(w));
		res += sizeof(unsigned long);
	}
	ORVIK_USER_WORDS_END();
	while (res < max) {
		unsigned char c;

		if (ORVIK_USER_READ(c, (const unsigned char __user *)(src + res)))
			return -1;
		dst[res] = (char)c;
		if (!c)
			return (long)res;
		res++;
	}
	return (long)res;
}

plat_s64 plat_strncpy_from_user_nofault(char *dst, plat_uptr src, plat_size n)
{
	const char __user *usrc = (const char __user *)src;
	unsigned long start, max;
	long r;

	if (n == 0)
		return 0;
	if (n > LONG_MAX)
		n = LONG_MAX;
	start = (unsigned long)untagged_addr(usrc);
	if (start >= TASK_SIZE_MAX)
		return -1;
	max = TASK_SIZE_MAX - start;
	if (max > n)
		max = n;
	pagefault_disable();
	/* An untagged start passed the range check above, which is all that
	 * access_ok would check again; a tagged one depends on the task's
	 * tagged address ABI, which access_ok knows. */
	if (start == (unsigned long)src ? ORVIK_USER_RANGE_OPEN()
					: ORVIK_USER_RANGE_BEGIN(usrc, max)) {
		r = orvik_strncpy_words(dst, usrc, max);
		ORVIK_USER_RANGE_END();
	} else {
		r = -1;
	}
	pagefault_enable();
	if (r < 0)
		return -1;
	if ((plat_size)r >= n)
		return (plat_s64)n;
	/* The range ended at the top of user memory before a 0 byte. */
	if ((unsigned long)r >= max)
		return -1;
	return r + 1;
}
