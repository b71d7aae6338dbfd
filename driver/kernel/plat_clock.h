/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * The event clock's set-up at load (plat_clock.c).
 */
#ifndef ORVIK_PLAT_CLOCK_H
#define ORVIK_PLAT_CLOCK_H

/* Chooses how the event clock reads the counter, and confirms its rate,
 * before any probe is attached. It cannot fail: without a counter the
 * kernel's clock is read on every event. May sleep a few milliseconds. */
void orvik_event_clock_setup(void);

#endif
