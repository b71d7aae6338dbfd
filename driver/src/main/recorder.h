/*
 * The event recorder: writes one event into one consumer's ring of the
 * current CPU. Its steps are inline (recorder_steps.h); the rare and the
 * general parts are in recorder.cpp.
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

/* What the steps test of the hit, read from the probe data once, before
 * any call: kept in registers (the probe data itself goes to the general
 * fill, so the compiler would read it anew after every call), and known at
 * compile time where the probe has just set them. */
struct hit_facts {
	plat_u32 category;
	plat_u32 syscall_nr;
};

static inline hit_facts facts_of(const probe_data *pd)
{
	return {pd->category, pd->syscall_nr};
}

/* The consumer's tracepoints, system calls and failed-call filter: whether
 * it wants the event at all. Inline, and first of all checks, so that a
 * consumer that does not want a hit costs its probe the least. facts are
 * those of pd. */
static inline bool consumer_selects(const ppm_consumer *c, plat_u32 tp_code, const hit_facts facts,
				    const probe_data *pd)
{
	if (tp_code != TP_INTERNAL && !(plat_read_once_u32(&c->tp_set) & (1U << tp_code)))
		return false;
	if (facts.category != PC_SYSCALL)
		return true;
	if (facts.syscall_nr >= SYSCALL_TABLE_SIZE)
		return false;
	/* The number comes from user space: no speculation past the check. */
	const plat_u32 nr = plat_array_index_nospec(facts.syscall_nr, SYSCALL_TABLE_SIZE);
	if (!plat_test_bit(c->syscall_mask, nr))
		return false;
	if (tp_code == TP_SYS_EXIT && plat_read_once_bool(&c->drop_failed) && pd->regs->ret < 0)
		return false;
	return true;
}

constexpr plat_u64 NS_PER_SEC = 1000000000ULL;

/* record_hit, the probes' way in, and the steps of one record. */
#include "recorder_steps.h"

#endif
