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

static inline plat_u32 plat_read_once_u32(const plat_u32 *p)
{
	return __atomic_load_n(p, __ATOMIC_RELAXED);
}

static inline void plat_write_once_u32(plat_u32 *p, plat_u32 v)
{
	__atomic_store_n(p, v, __ATOMIC_RELAXED);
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

#endif
