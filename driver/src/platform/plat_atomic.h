/*
 * Atomics and barriers as compiler builtins, shared by both hosts, so that
 * the data path makes no call for them. The kernel build compiles with
 * -mno-outline-atomics, so these become inline LSE/LL-SC instructions.
 */
#ifndef ORVIK_PLAT_ATOMIC_H
#define ORVIK_PLAT_ATOMIC_H

#include "platform.h"

/* Fully ordered increment that returns the new value. */
static inline plat_s32 plat_atomic_inc_return(plat_s32 *v)
{
	return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST);
}

static inline void plat_atomic_dec(plat_s32 *v)
{
	__atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST);
}

static inline void plat_atomic_set(plat_s32 *v, plat_s32 x)
{
	__atomic_store_n(v, x, __ATOMIC_RELAXED);
}

/* Orders every earlier store before every later store (smp_wmb). */
static inline void plat_smp_wmb(void)
{
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

/* Read once, write once: a field another CPU changes without a lock (a
 * setting the control commands change while probes read it, a flag two
 * probes share) is read and written by these, never plainly, so that the
 * compiler neither tears, repeats nor merges the access. As the kernel's
 * READ_ONCE and WRITE_ONCE, a volatile access: an atomic builtin would
 * also make the compiler reload every other field around it, on every
 * event. Under ThreadSanitizer, relaxed atomics, which it understands. */
#if defined(__SANITIZE_THREAD__)
#define PLAT_READ_ONCE(p) __atomic_load_n((p), __ATOMIC_RELAXED)
#define PLAT_WRITE_ONCE(p, v) __atomic_store_n((p), (v), __ATOMIC_RELAXED)
#else
#define PLAT_READ_ONCE(p) (*(const volatile __typeof__(*(p)) *)(p))
#define PLAT_WRITE_ONCE(p, v) (*(volatile __typeof__(*(p)) *)(p) = (v))
#endif

static inline bool plat_read_once_bool(const bool *p)
{
	return PLAT_READ_ONCE(p);
}

static inline void plat_write_once_bool(bool *p, bool v)
{
	PLAT_WRITE_ONCE(p, v);
}

static inline plat_u16 plat_read_once_u16(const plat_u16 *p)
{
	return PLAT_READ_ONCE(p);
}

static inline void plat_write_once_u16(plat_u16 *p, plat_u16 v)
{
	PLAT_WRITE_ONCE(p, v);
}

/* Sets *p to v and answers what it held, in one step. */
static inline plat_u32 plat_xchg_u32(plat_u32 *p, plat_u32 v)
{
	return __atomic_exchange_n(p, v, __ATOMIC_RELAXED);
}

static inline plat_u32 plat_read_once_u32(const plat_u32 *p)
{
	return PLAT_READ_ONCE(p);
}

static inline void plat_write_once_u32(plat_u32 *p, plat_u32 v)
{
	PLAT_WRITE_ONCE(p, v);
}

/* The ring's offsets between the module and its consumer: head is
 * published with a store-release, tail read with a load-acquire. */
static inline void plat_store_release_u32(plat_u32 *p, plat_u32 v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

static inline plat_u32 plat_load_acquire_u32(const plat_u32 *p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

static inline bool plat_load_acquire_bool(const bool *p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

static inline void plat_store_release_bool(bool *p, bool v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

/* index when index < size, else 0, also under speculation: a bounds check
 * on a number from user space must not let a mispredicted branch read past
 * the table (the kernel's array_index_nospec). Use after the check. */
static inline plat_u32 plat_array_index_nospec(plat_u32 index, plat_u32 size)
{
	plat_u64 mask;
#if defined(__aarch64__)
	/* mask = index < size ? ~0 : 0, without a branch; csdb keeps later
	 * speculative loads from using a mispredicted mask. */
	__asm__ volatile("cmp %1, %2\n"
			 "sbc %0, xzr, xzr\n"
			 "hint #20\n" /* csdb */
			 : "=r"(mask)
			 : "r"((plat_u64)index), "r"((plat_u64)size)
			 : "cc");
#else
	const plat_u64 i = index;
	const plat_u64 s = size;
	/* All ones when i < s: the sign bit of ~(i | (s - 1 - i)). */
	mask = (plat_u64)(~(plat_s64)(i | (s - 1 - i)) >> 63);
	__asm__ volatile("" : "+r"(mask));
#endif
	return (plat_u32)(index & mask);
}

/* Publication of list links read by the probes without a lock. */
static inline void plat_store_release_ptr(void **p, void *v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

static inline void *plat_load_acquire_ptr(void *const *p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

/* Per-CPU counters: only their own CPU writes them. */
static inline void plat_percpu_add_u64(plat_u64 *slot, plat_u64 v)
{
	__atomic_store_n(slot, __atomic_load_n(slot, __ATOMIC_RELAXED) + v, __ATOMIC_RELAXED);
}

/* The consumer's hotplug report: set by any CPU, claimed by one. */
static inline plat_s16 plat_xchg_s16(plat_s16 *p, plat_s16 v)
{
	return __atomic_exchange_n(p, v, __ATOMIC_RELAXED);
}

/* Stores v when *p still holds expected; true when it did. */
static inline bool plat_cmpxchg_s16(plat_s16 *p, plat_s16 expected, plat_s16 v)
{
	return __atomic_compare_exchange_n(p, &expected, v, false, __ATOMIC_RELAXED,
					   __ATOMIC_RELAXED);
}

static inline plat_s16 plat_read_once_s16(const plat_s16 *p)
{
	return PLAT_READ_ONCE(p);
}

static inline void plat_write_once_s16(plat_s16 *p, plat_s16 v)
{
	PLAT_WRITE_ONCE(p, v);
}

/* Flag words that several CPUs raise and lower (a consumer's rare
 * conditions). Raised with a release, so that whoever sees the bit also
 * sees the state it stands for; lowered with acquire and release, so that
 * the state read again after the lowering is read after it. */
static inline void plat_raise_bits_u32(plat_u32 *p, plat_u32 bits)
{
	__atomic_fetch_or(p, bits, __ATOMIC_RELEASE);
}

static inline void plat_lower_bits_u32(plat_u32 *p, plat_u32 bits)
{
	__atomic_fetch_and(p, ~bits, __ATOMIC_ACQ_REL);
}

/* Bit operations on 64-bit words (the system-call mask). */
static inline void plat_set_bit(plat_u64 *words, plat_u32 nr)
{
	__atomic_fetch_or(&words[nr / 64], 1ULL << (nr % 64), __ATOMIC_RELAXED);
}

static inline void plat_clear_bit(plat_u64 *words, plat_u32 nr)
{
	__atomic_fetch_and(&words[nr / 64], ~(1ULL << (nr % 64)), __ATOMIC_RELAXED);
}

static inline int plat_test_bit(const plat_u64 *words, plat_u32 nr)
{
	return (__atomic_load_n(&words[nr / 64], __ATOMIC_RELAXED) >> (nr % 64)) & 1;
}

/* ---- the recorder's nesting guard ----------------------------------------
 * A plain flag of one CPU's ring: only that CPU's writer touches it, the
 * writer never migrates (preemption is off), and a nested writer on the
 * same CPU (an interrupt, a probe inside a probe) runs to completion before
 * the outer one resumes. So no atomic instruction is needed, only compiler
 * barriers that keep the ring's stores between taking and leaving it. */
static inline void plat_compiler_barrier(void)
{
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
}

static inline plat_s32 plat_read_once_s32(const plat_s32 *p)
{
	return PLAT_READ_ONCE(p);
}

static inline void plat_write_once_s32(plat_s32 *p, plat_s32 v)
{
	PLAT_WRITE_ONCE(p, v);
}

#endif
