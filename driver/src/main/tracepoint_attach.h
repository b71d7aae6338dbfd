/*
 * Attaching the probes to the kernel's tracepoints while some consumer
 * wants them.
 */
#ifndef ORVIK_TRACEPOINT_ATTACH_H
#define ORVIK_TRACEPOINT_ATTACH_H

#include "consumer.h"

/* Codes whose probe is attached (the KEPT codes of the tracepoint table
 * only book-kept: they have no probe on this platform). */
extern plat_u32 g_tracepoints_attached;
/* Per code, the reference bits (1 << consumer_index) of its users. */
extern plat_u32 g_tracepoints_refs[TP_COUNT];

/* Makes the consumer's set of attached codes `requested`: registers a probe
 * for its first user and unregisters it after its last one. Under the
 * consumer mutex. Returns 0, or the kernel's error of the first
 * registration that failed: that code's bit stays clear in tp_set and the
 * codes after it are left as they were. */
int set_consumer_tracepoints(ppm_consumer *consumer, plat_u32 requested);

/* sys_enter is in use while a consumer has it in its set, but registered
 * with the kernel only while one of those consumers also selects a call
 * with an entry event (openat, connect, openat2): every other call's entry
 * would only pass through the probe. Follows a change of a selection or of
 * a set (under the consumer mutex); 0, or the kernel's refusal of the
 * registration, which leaves the probe unregistered. */
int sys_enter_follow_demand(void);
bool sys_enter_registered(void);

/* Load step: nothing attached, no references. */
int tracepoint_sets_clear(void);

#endif
