// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The event clock: the time every record is stamped with, from the CPU's
 * counter calibrated against the kernel's real-time clock once per window
 * (the arithmetic, its window and its bound are in platform/event_clock.h).
 *
 * The counter is read the way the kernel's own clock source reads it:
 * - the kernel reads the virtual counter with the plain ISB-ordered read
 *   (its reader is arch_counter_get_cntvct): the same inline read here,
 *   with the kernel's own alternatives (a self-synchronising read on
 *   hardware that has one);
 * - any other reader (a workaround for a counter erratum, the physical
 *   counter of a kernel running at EL2, a memory-mapped timer): through the
 *   kernel's arch_timer_read_counter, which applies it;
 * - a counter whose rate the load cannot confirm against the kernel's
 *   clock: no counter at all, the kernel's clock read on every event.
 * Which one is decided once at load and patched into the code (static
 * keys): the per-event path has no test for it.
 *
 * A calibration is the kernel's own snapshot of its clock source's counter
 * and the real time it made from it: an exact pair, where a counter read
 * next to the clock's would be off by the length of the clock's own read.
 * A snapshot whose clock source is not the arch counter (the clock source
 * was changed) gives the event the kernel's time and no calibration.
 */
#include <linux/compiler.h>
#include <linux/delay.h>
#include <linux/jump_label.h>
#include <linux/kallsyms.h>
#include <linux/percpu.h>
#include <linux/string.h>
#include <linux/clocksource_ids.h>
#include <linux/time.h>
#include <linux/timekeeping.h>
#include <asm/arch_timer.h>
#include <clocksource/arm_arch_timer.h>

#include "platform/platform.h"
#include "platform/event_clock.h"
#include "plat_clock.h"

static DEFINE_STATIC_KEY_FALSE(orvik_clock_inline_cntvct);
static DEFINE_STATIC_KEY_FALSE(orvik_clock_kernel_reader);
static struct event_clock_rate orvik_clock_rate __read_mostly;
static DEFINE_PER_CPU_ALIGNED(struct event_clock_calibration, orvik_clock_calibration);

/* The kernel's snapshot of its real-time clock and the counter value it
 * made it from (and its unslewed clock, for the rate); false when the
 * kernel's clock does not run on the arch counter. Not from an NMI (the
 * timekeeper's sequence count): no probe runs in one. */
static __always_inline bool orvik_clock_snapshot(plat_u64 *cycles, plat_u64 *real_ns,
						 plat_u64 *raw_ns)
{
	struct system_time_snapshot snap;

#ifdef ORVIK_KTIME_SNAPSHOT_ID
	/* Kernels with auxiliary clocks name the clock of the snapshot. */
	ktime_get_snapshot_id(CLOCK_REALTIME, &snap);
	*real_ns = ktime_to_ns(snap.systime);
	*raw_ns = ktime_to_ns(snap.monoraw);
	*cycles = snap.cycles;
	return snap.valid && snap.cs_id == CSID_ARM_ARCH_COUNTER;
#else
	ktime_get_snapshot(&snap);
	*real_ns = ktime_to_ns(snap.real);
	*raw_ns = ktime_to_ns(snap.raw);
	*cycles = snap.cycles;
	return snap.cs_id == CSID_ARM_ARCH_COUNTER;
#endif
}

/* Past the window: the kernel's clock for an event alone, else a new
 * calibration of this CPU, which only this CPU reads and writes
 * (preemption is off, and no probe runs in an interrupt). Out of line, so
 * that the per-event path stays a leaf. */
static noinline notrace plat_u64 orvik_clock_recalibrate(struct event_clock_calibration *cal,
							 plat_u64 now)
{
	plat_u64 cycles, real, raw;

	if (event_clock_alone(cal, &orvik_clock_rate, now))
		return ktime_get_real_fast_ns();
	if (!orvik_clock_snapshot(&cycles, &real, &raw))
		return real;
	return event_clock_recalibrate(cal, &orvik_clock_rate, cycles, real);
}

/* The virtual counter as the kernel's own reader reads it: the ISB-ordered
 * read, or the self-synchronising register where the hardware has one (the
 * kernel patches the choice into the module at load). The kernel's reader
 * adds a dependency that makes later memory reads wait for the counter,
 * which its sequence-counted readers of the timekeeper need; the event's
 * time is only stored, and the calibration it is converted with is this
 * CPU's own. */
static __always_inline plat_u64 orvik_read_cntvct(void)
{
	plat_u64 cnt;

	asm volatile(ALTERNATIVE("isb\n mrs %0, cntvct_el0",
				 "nop\n" __mrs_s("%0", SYS_CNTVCTSS_EL0),
				 ARM64_HAS_ECV)
		     : "=r" (cnt));
	return cnt;
}

static __always_inline plat_u64 orvik_clock_from(plat_u64 cycles)
{
	struct event_clock_calibration *cal = raw_cpu_ptr(&orvik_clock_calibration);
	plat_u64 delta;

	/* One address for the record's loads, so that its fields come in pairs. */
	OPTIMIZER_HIDE_VAR(cal);

	if (likely(event_clock_in_window(cal, cycles, &delta)))
		return event_clock_extrapolate(cal, delta);
	return orvik_clock_recalibrate(cal, cycles);
}

/* Through the kernel's reader (an indirect call): out of line, so that
 * the inline counter's path needs no frame. */
static noinline notrace plat_u64 orvik_clock_via_kernel_reader(void)
{
	return orvik_clock_from(arch_timer_read_counter());
}

/* The per-event path: a leaf within the window, a tail call otherwise. */
notrace plat_u64 plat_event_clock_ns(void)
{
	if (static_branch_likely(&orvik_clock_inline_cntvct))
		return orvik_clock_from(orvik_read_cntvct());
	if (static_branch_unlikely(&orvik_clock_kernel_reader))
		return orvik_clock_via_kernel_reader();
	return ktime_get_real_fast_ns();
}

/* The rate the counter register gives, confirmed against the kernel's
 * unslewed clock over a few milliseconds: a register the firmware set
 * wrong (the kernel then takes the rate from the device tree), or a clock
 * not run by the arch counter, fails and leaves the kernel's clock on every
 * event. */
static bool orvik_clock_confirm_rate(plat_u64 hz)
{
	plat_u64 c0, c1, real, raw0, raw1;

	if (!orvik_clock_snapshot(&c0, &real, &raw0))
		return false;
	usleep_range(4000, 5000);
	if (!orvik_clock_snapshot(&c1, &real, &raw1))
		return false;
	return raw1 > raw0 && event_clock_rate_matches(hz, c1 - c0, raw1 - raw0);
}

void orvik_event_clock_setup(void)
{
	char reader[KSYM_SYMBOL_LEN];
	const plat_u64 hz = arch_timer_get_cntfrq();

	if (!arch_timer_read_counter || event_clock_rate_init(&orvik_clock_rate, hz) ||
	    !orvik_clock_confirm_rate(hz))
		return;
	sprint_symbol_no_offset(reader, (unsigned long)arch_timer_read_counter);
	if (strcmp(reader, "arch_counter_get_cntvct") == 0)
		static_branch_enable(&orvik_clock_inline_cntvct);
	else
		static_branch_enable(&orvik_clock_kernel_reader);
}
