/*
 * The event recorder: writes one event into one consumer's ring of the
 * current CPU.
 */
#ifndef ORVIK_RECORDER_H
#define ORVIK_RECORDER_H

#include "consumer.h"
#include "../ppm_events/filler_context.h"
#include "../tables/event_codes.h"

/* Returns 1 when the record was published, 0 otherwise. Called by the probes
 * with preemption disabled, and by itself for the sampling and hotplug
 * markers. probe_data may be written back (the multi-message count). */
int record_event_consumer(ppm_consumer *consumer, plat_u32 event_type, plat_u32 flags,
			  plat_u64 timestamp, probe_data *pd, plat_u32 tp_code);

constexpr plat_u64 NS_PER_SEC = 1000000000ULL;

#endif
