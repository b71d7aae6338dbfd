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
constexpr plat_u32 PPM_MAX_CPUS = PLAT_MAX_HIT_CPUS;

/* One counter per CPU, each on cache lines of its own (the rings' line
 * size): every system call exit increments its CPU's counter, and
 * neighbours must not share a line. Hits that passed each probe's first
 * filters, by CPU (g_n_tracepoint_hit, platform.h). Only the owning CPU
 * writes its counter; the control path reads them and clears them when the
 * last tracepoint is detached. */
using tracepoint_hit_counter = plat_hit_counter;
static_assert(sizeof(tracepoint_hit_counter) == PPM_CACHE_LINE_BYTES, "");
static_assert(alignof(tracepoint_hit_counter) == PPM_CACHE_LINE_BYTES, "");

plat_u64 tracepoint_hits_of_cpu(plat_u32 cpu);
void tracepoint_hits_reset();

/* The sendmmsg/recvmmsg loop never reports more messages than this: one
 * probe hit writes at most this many records into each consumer, with
 * preemption disabled. The kernel caps a call's vector at UIO_MAXIOV
 * (1024) messages, so no real call is cut. */
constexpr plat_s64 MAX_MESSAGES_PER_CALL = 1024;

#endif
