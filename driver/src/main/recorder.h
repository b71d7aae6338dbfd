/*
 * The event recorder: writes one event into one consumer's ring of the
 * current CPU.
 */
#ifndef ORVIK_RECORDER_H
#define ORVIK_RECORDER_H

#include "consumer.h"
#include "../platform/plat_atomic.h"
#include "../ppm_events/filler_context.h"
#include "../tables/event_codes.h"

/* Returns 1 when the record was published, 0 otherwise. Called by the probes
 * with preemption disabled, and by itself for the sampling and hotplug
 * markers. probe_data may be written back (the multi-message count). */
int record_event_consumer(ppm_consumer *consumer, plat_u32 event_type, plat_u32 flags,
			  plat_u64 timestamp, probe_data *pd, plat_u32 tp_code);

/* Who made an event and where: read once per probe hit and handed to every
 * recorder call the hit makes. */
struct event_origin {
	plat_s32 pid; /* the current task's kernel pid */
	plat_u32 cpu; /* the CPU the probe runs on */
};

/* The consumer's tracepoints, system calls and failed-call filter: whether
 * it wants the event at all. Inline, and first of all checks, so that a
 * consumer that does not want a hit costs its probe the least. */
static inline bool consumer_selects(const ppm_consumer *c, plat_u32 tp_code, const probe_data *pd)
{
	if (tp_code != TP_INTERNAL && !(c->tp_set & (1U << tp_code)))
		return false;
	if (pd->category != PC_SYSCALL)
		return true;
	if (pd->syscall_nr >= SYSCALL_TABLE_SIZE)
		return false;
	/* The number comes from user space: no speculation past the check. */
	const plat_u32 nr = plat_array_index_nospec(pd->syscall_nr, SYSCALL_TABLE_SIZE);
	if (!plat_test_bit(c->syscall_mask, nr))
		return false;
	if (tp_code == TP_SYS_EXIT && c->drop_failed && pd->regs->ret < 0)
		return false;
	return true;
}

/* record_event_consumer for a probe: the consumer selects the event
 * (consumer_selects was true) and origin is the hit's. */
int record_selected_event(ppm_consumer *consumer, plat_u32 event_type, plat_u32 flags,
			  plat_u64 timestamp, probe_data *pd, plat_u32 tp_code,
			  const event_origin *origin);

constexpr plat_u64 NS_PER_SEC = 1000000000ULL;

#endif
