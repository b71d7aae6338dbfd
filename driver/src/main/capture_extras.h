/*
 * The opt-in settings of a consumer (PPM_IOCTL_SET_CAPTURE_EXTRAS) and the
 * entry events they may ask for.
 */
#ifndef ORVIK_CAPTURE_EXTRAS_H
#define ORVIK_CAPTURE_EXTRAS_H

#include "consumer.h"

/* Consumers whose settings ask for entry events; while there is one, the
 * glue's sys_enter probe hands the core every call's entry
 * (core_syscalls_entering). Under the consumer mutex. */
extern plat_u32 g_entry_event_consumers;

/* The command: the whole set of settings wanted. -EINVAL for an unknown
 * bit; the settings are unchanged then. Under the consumer mutex. */
long set_capture_extras(ppm_consumer *c, plat_u64 wanted);

/* Load step: nobody asks yet. */
int capture_extras_clear(void);

/* A consumer going away gives up its share of the entry events. */
void release_capture_extras(ppm_consumer *c);

/* The entry of a call without a default entry event (nr, not compat,
 * checked by the sys_enter probe), for the consumers that ask for entry
 * events (entry_probe.cpp). */
void record_entry_events(const plat_hit *h, plat_s32 pid, plat_u32 cpu);

#endif
