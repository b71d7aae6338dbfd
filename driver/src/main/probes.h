/*
 * The tracepoint probes of the core. The glue's C probe of each tracepoint
 * fills a plat_hit and calls core_tp_hit (platform.h); the probes here
 * filter the hit, route it and hand it to the recorder once per consumer.
 */
#ifndef ORVIK_PROBES_H
#define ORVIK_PROBES_H

#include "../platform/platform.h"
#include "ring.h"

/* CPUs the hit counters cover: the largest NR_CPUS of the arm64 kernels we
 * build for (256 on 6.1, 512 on 6.12), so every CPU id has a counter. */
constexpr plat_u32 PPM_MAX_CPUS = 512;

/* One counter per CPU, each on cache lines of its own (the rings' line
 * size): every system call exit increments its CPU's counter, and
 * neighbours must not share a line. */
struct alignas(PPM_CACHE_LINE_BYTES) tracepoint_hit_counter {
	plat_u64 hits;
	/* System calls of 32-bit tasks that reached the exit probe: never
	 * captured (the records have no 32-bit numbering), only counted, so
	 * that an agent knows what it cannot see. Never reset. */
	plat_u64 compat_calls;
};
static_assert(sizeof(tracepoint_hit_counter) == PPM_CACHE_LINE_BYTES, "");

/* Hits that passed each probe's first filters, by CPU. Only the owning CPU
 * writes its counter; the control path reads them and clears them when the
 * last tracepoint is detached. */
extern tracepoint_hit_counter g_n_tracepoint_hit[PPM_MAX_CPUS];

plat_u64 tracepoint_hits_of_cpu(plat_u32 cpu);
void tracepoint_hits_reset();

/* The sendmmsg/recvmmsg loop never reports more messages than this: one
 * probe hit writes at most this many records into each consumer, with
 * preemption disabled. The kernel caps a call's vector at UIO_MAXIOV
 * (1024) messages, so no real call is cut. */
constexpr plat_s64 MAX_MESSAGES_PER_CALL = 1024;

#endif
