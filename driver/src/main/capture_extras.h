/*
 * The opt-in settings of a consumer (PPM_IOCTL_SET_CAPTURE_EXTRAS) and the
 * second sys_enter probe that the entry events need.
 */
#ifndef ORVIK_CAPTURE_EXTRAS_H
#define ORVIK_CAPTURE_EXTRAS_H

#include "consumer.h"

/* Consumers whose settings ask for entry events; the second sys_enter
 * probe is registered while there is one. Under the consumer mutex. */
extern plat_u32 g_entry_event_consumers;

/* The command: the whole set of settings wanted. -EINVAL for an unknown
 * bit, the registration's error when the entry probe could not be
 * registered; the settings are unchanged then. Under the consumer mutex. */
long set_capture_extras(ppm_consumer *c, plat_u64 wanted);

/* Load step: nobody asks yet. */
int capture_extras_clear(void);

/* A consumer going away gives up its share of the entry probe. */
void release_capture_extras(ppm_consumer *c);

#endif
