/*
 * The event clock's arithmetic: wall-clock nanoseconds from the CPU's
 * counter, calibrated against the kernel's real-time clock.
 *
 * Each CPU keeps one calibration: the counter and the real-time clock read
 * together, and the nanoseconds per counter cycle. A read within the
 * calibration's window (1 ms of counter cycles) is the calibration's time
 * plus the cycles since, converted; a read past it, or before it, takes a
 * new calibration from the kernel's clock. So the event clock follows the
 * kernel's: a step of the real-time clock is seen within one window, and
 * its slew is caught up at every window.
 *
 * Bound, in steady state: a calibration is the kernel's own snapshot of
 * the counter and the time it made from it, so an extrapolated time is the
 * kernel's to the rounding of a nanosecond while the kernel's clock runs at
 * the counter's nominal rate (as it does without NTP). A kernel slewing its
 * clock (NTP, at most 500 ppm) is followed at each window: the
 * extrapolation is then off by at most the slew over one window (500 ns).
 * Where it ran ahead, the next calibration starts from the time already
 * given out and runs slower by the lead for one window, so that the clock
 * of one CPU never goes backwards while the kernel's does not. A lead
 * greater than EVENT_CLOCK_MAX_CATCH_UP_NS is the kernel's clock stepped
 * back, and is followed at once, as the kernel's own readers see it.
 *
 * Pure functions of plain records, shared by the kernel glue (C) and the
 * unit tests; no call, no division on the per-event path.
 */
#ifndef ORVIK_EVENT_CLOCK_H
#define ORVIK_EVENT_CLOCK_H

#include "platform.h"

/* Fixed point of the conversion: ns per cycle in units of 2^-32 ns. */
#define EVENT_CLOCK_SHIFT 32
#define EVENT_CLOCK_NS_PER_SEC 1000000000ULL
/* How long one calibration serves, and so how late a step is seen. */
#define EVENT_CLOCK_WINDOW_NS 1000000ULL
/* A lead of the extrapolation up to this is caught up over one window;
 * more is a step of the kernel's clock. Four times the largest slew
 * (500 ppm of NTP) over one window. */
#define EVENT_CLOCK_MAX_CATCH_UP_NS 2000ULL
/* A counter rate the arithmetic serves: from 1 MHz to 10 GHz. */
#define EVENT_CLOCK_MIN_HZ 1000000ULL
#define EVENT_CLOCK_MAX_HZ 10000000000ULL
/* How far the rate the kernel's unslewed clock shows may be from the
 * register's (parts per million). */
#define EVENT_CLOCK_RATE_TOLERANCE_PPM 100ULL

/* The counter's rate, set once at load. */
struct event_clock_rate {
	plat_u64 mult;          /* ns per cycle << EVENT_CLOCK_SHIFT */
	plat_u64 window_cycles; /* EVENT_CLOCK_WINDOW_NS in cycles */
};

/* One CPU's calibration, read and written on that CPU only. window_cycles 0:
 * none yet (every read calibrates). */
struct event_clock_calibration {
	plat_u64 base_cycles;   /* the counter the kernel's time was made from */
	plat_u64 window_cycles; /* how many cycles past base_cycles it serves */
	plat_u64 base_ns;       /* the time at base_cycles */
	plat_u64 mult;          /* ns per cycle << EVENT_CLOCK_SHIFT, for this window */
};

/* The rate of a counter of hz cycles per second; 0, or -1 for a rate the
 * arithmetic does not serve (the caller then reads the kernel's clock on
 * every event). */
static inline int event_clock_rate_init(struct event_clock_rate *r, plat_u64 hz)
{
	if (hz < EVENT_CLOCK_MIN_HZ || hz > EVENT_CLOCK_MAX_HZ)
		return -1;
	/* Rounded to nearest: (1e9 << 32) fits 64 bits. */
	r->mult = ((EVENT_CLOCK_NS_PER_SEC << EVENT_CLOCK_SHIFT) + hz / 2) / hz;
	r->window_cycles = hz / (EVENT_CLOCK_NS_PER_SEC / EVENT_CLOCK_WINDOW_NS);
	return 0;
}

/* Whether cycles counted over ns nanoseconds of the kernel's unslewed
 * clock match hz within EVENT_CLOCK_RATE_TOLERANCE_PPM (the load's check
 * that the kernel runs its clock at the rate the register says: firmware
 * that sets the register wrong has the kernel take the rate from the device
 * tree). Wants at least a millisecond and at most a minute. */
static inline int event_clock_rate_matches(plat_u64 hz, plat_u64 cycles, plat_u64 ns)
{
	plat_u64 expected, diff;

	if (hz == 0 || ns < 1000000ULL || cycles / hz >= 60)
		return 0;
	/* cycles * 1e9 / hz in two parts, neither of which overflows. */
	expected = cycles / hz * EVENT_CLOCK_NS_PER_SEC +
		   cycles % hz * EVENT_CLOCK_NS_PER_SEC / hz;
	diff = expected > ns ? expected - ns : ns - expected;
	return diff <= ns / (1000000ULL / EVENT_CLOCK_RATE_TOLERANCE_PPM);
}

/* The counter cycles since the calibration when cycles is within its
 * window, in *delta; 0 when the caller must calibrate (past the window,
 * before the calibration, or none yet). */
static inline int event_clock_in_window(const struct event_clock_calibration *c,
					plat_u64 cycles, plat_u64 *delta)
{
	*delta = cycles - c->base_cycles;
	return *delta < c->window_cycles;
}

/* The time delta cycles (within the window) after the calibration. The
 * product stays below 2^64: at most a window of cycles times the rate's
 * mult is about 1e6 << 32. */
static inline plat_u64 event_clock_extrapolate(const struct event_clock_calibration *c,
					       plat_u64 delta)
{
	return c->base_ns + ((delta * c->mult) >> EVENT_CLOCK_SHIFT);
}

/* The latest time the calibration can have given out: at the last cycle of
 * its window. 0 when there is none. */
static inline plat_u64 event_clock_last_given(const struct event_clock_calibration *c)
{
	if (c->window_cycles == 0)
		return 0;
	return event_clock_extrapolate(c, c->window_cycles - 1);
}

/* Whether an event past the window comes alone: more than two windows
 * after the calibration (or after the last event alone), where a snapshot
 * (about twice one read of the kernel's clock) would most likely serve
 * nothing else. Such an event takes one read of the kernel's clock, and
 * marks its counter value so that an event soon after it calibrates. The
 * kernel's time is the event's, so the order holds without the catch-up
 * below: the last time the old calibration gave out was at least a window
 * of the kernel's clock earlier. */
static inline int event_clock_alone(struct event_clock_calibration *c,
				    const struct event_clock_rate *r, plat_u64 cycles)
{
	if (cycles - c->base_cycles < 2 * r->window_cycles)
		return 0;
	c->base_cycles = cycles;
	c->window_cycles = 0;
	return 1;
}

/* A new calibration from the kernel's snapshot: real_ns, the time it made
 * from the counter value cycles. Returns the event's time.
 *
 * The calibration is (cycles, real_ns) at the nominal rate, unless the old
 * one has already given out a later time by at most
 * EVENT_CLOCK_MAX_CATCH_UP_NS: then it starts from that time and runs
 * slower by the lead, so that it meets the kernel's clock at the window's
 * end and never goes backwards. A lead above that is the kernel's clock
 * stepped back: followed at once. */
static inline plat_u64 event_clock_recalibrate(struct event_clock_calibration *c,
					       const struct event_clock_rate *r,
					       plat_u64 cycles, plat_u64 real_ns)
{
	const plat_u64 given = event_clock_last_given(c);
	const plat_u64 lead = given > real_ns ? given - real_ns : 0;
	const int catch_up = lead != 0 && lead <= EVENT_CLOCK_MAX_CATCH_UP_NS;

	c->base_cycles = cycles;
	c->window_cycles = r->window_cycles;
	c->base_ns = catch_up ? given : real_ns;
	/* lead << 32 fits (lead <= 2000), and the slowed rate stays above
	 * zero: the lead is far below a window's nanoseconds. */
	c->mult = catch_up ? r->mult - (lead << EVENT_CLOCK_SHIFT) / r->window_cycles : r->mult;
	return c->base_ns;
}

#endif
