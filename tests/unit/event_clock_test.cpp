/*
 * The event clock's arithmetic (platform/event_clock.h): the rate's fixed
 * point, the window's edges, the conversion's range at the window's end, a
 * new calibration in each of its cases, an event alone, and a simulated
 * counter against a simulated kernel clock that slews and steps: the event
 * times stay within the stated bound of the kernel's, in order on one CPU,
 * and follow a step within one window.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "platform/event_clock.h"

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kNsPerSec = 1000000000ULL;

/* cycles of a counter of hz in exact nanoseconds, rounded down. */
uint64_t exact_ns(uint64_t cycles, uint64_t hz)
{
	return static_cast<uint64_t>(static_cast<u128>(cycles) * kNsPerSec / hz);
}

event_clock_rate rate_of(uint64_t hz)
{
	event_clock_rate r{};
	EXPECT_EQ(0, event_clock_rate_init(&r, hz)) << hz;
	return r;
}

event_clock_calibration calibrated(const event_clock_rate &r, uint64_t cycles, uint64_t ns)
{
	return {cycles, r.window_cycles, ns, r.mult};
}

TEST(EventClock, RatesOfCommonCountersAndTheirLimits)
{
	struct row {
		uint64_t hz;
		uint64_t window;
	} rows[] = {
		{62500000, 62500},     /* the emulator's counter: 16 ns a cycle */
		{1000000000, 1000000}, /* the architecture's 1 GHz */
		{24000000, 24000},
		{19200000, 19200},
		{1000000, 1000},       /* the slowest served */
		{10000000000ULL, 10000000},
	};
	for (const row &w : rows) {
		const event_clock_rate r = rate_of(w.hz);
		EXPECT_EQ(w.window, r.window_cycles) << w.hz;
		/* mult is 1e9 / hz in 32.32 fixed point, rounded to nearest. */
		const u128 exact = (static_cast<u128>(kNsPerSec) << 32);
		const u128 scaled = static_cast<u128>(r.mult) * w.hz;
		const u128 err = scaled > exact ? scaled - exact : exact - scaled;
		EXPECT_LE(err, w.hz / 2) << w.hz;
	}
	EXPECT_EQ(16ULL << 32, rate_of(62500000).mult);
	EXPECT_EQ(1ULL << 32, rate_of(1000000000).mult);

	event_clock_rate r{};
	for (uint64_t hz : {0ULL, 999999ULL, 10000000001ULL, ~0ULL})
		EXPECT_EQ(-1, event_clock_rate_init(&r, hz)) << hz;
}

TEST(EventClock, TheWindowsEdgesAndTheConversionAtItsEnd)
{
	for (uint64_t hz : {1000000ULL, 19200000ULL, 24000000ULL, 62500000ULL, 1000000000ULL,
			    10000000000ULL}) {
		const event_clock_rate r = rate_of(hz);
		const uint64_t base = 0xfffffffffff00000ULL; /* the counter about to wrap */
		const uint64_t base_ns = 1767225600ULL * kNsPerSec;
		const event_clock_calibration c = calibrated(r, base, base_ns);

		/* No overflow at the window's last cycle, for the slowest and the
		 * fastest counter. */
		EXPECT_LT(static_cast<u128>(r.window_cycles - 1) * r.mult, static_cast<u128>(1) << 64)
			<< hz;
		for (uint64_t delta : {0ULL, 1ULL, r.window_cycles / 2, r.window_cycles - 1}) {
			plat_u64 got = 0;
			ASSERT_TRUE(event_clock_in_window(&c, base + delta, &got)) << hz << " " << delta;
			EXPECT_EQ(delta, got);
			const uint64_t ts = event_clock_extrapolate(&c, got);
			const uint64_t want = base_ns + exact_ns(delta, hz);
			EXPECT_LE(ts > want ? ts - want : want - ts, 1u) << hz << " " << delta;
		}
		plat_u64 delta = 0;
		/* At the window's end, past it, and before the calibration. */
		EXPECT_FALSE(event_clock_in_window(&c, base + r.window_cycles, &delta)) << hz;
		EXPECT_FALSE(event_clock_in_window(&c, base + r.window_cycles + 1, &delta)) << hz;
		EXPECT_FALSE(event_clock_in_window(&c, base - 1, &delta)) << hz;
		/* The last time given is the last cycle's. */
		EXPECT_EQ(event_clock_extrapolate(&c, r.window_cycles - 1), event_clock_last_given(&c));
	}
	/* No calibration yet: every read calibrates, whatever the counter. */
	const event_clock_calibration none{};
	plat_u64 delta = 0;
	for (uint64_t cycles : {0ULL, 1ULL, 62499ULL, ~0ULL})
		EXPECT_FALSE(event_clock_in_window(&none, cycles, &delta)) << cycles;
	EXPECT_EQ(0u, event_clock_last_given(&none));
}

TEST(EventClock, ANewCalibrationInEachOfItsCases)
{
	const uint64_t hz = 62500000;
	const event_clock_rate r = rate_of(hz);
	const uint64_t c0 = 5000000000ULL;          /* the old calibration's counter */
	const uint64_t t0 = 1767225600ULL * kNsPerSec;
	const event_clock_calibration old = calibrated(r, c0, t0);
	const uint64_t given = event_clock_last_given(&old); /* t0 + 1 ms - 16 ns */
	const uint64_t cycles = c0 + r.window_cycles + 100; /* the snapshot, past the window */
	const uint64_t at_nominal = t0 + exact_ns(cycles - c0, hz);
	ASSERT_EQ(t0 + 1000000 - 16, given);

	struct row {
		const char *name;
		bool has_old;
		uint64_t real;
		bool slowed;
	} rows[] = {
		{"first calibration", false, at_nominal, false},
		{"the kernel's clock at the nominal rate", true, at_nominal, false},
		{"the kernel's clock stepped forward 1 s", true, at_nominal + kNsPerSec, false},
		{"the kernel's clock equal to the last time given", true, given, false},
		{"the extrapolation 300 ns ahead", true, given - 300, true},
		{"the extrapolation ahead by the most caught up", true,
		 given - EVENT_CLOCK_MAX_CATCH_UP_NS, true},
		{"the kernel's clock stepped back 2001 ns", true, given - EVENT_CLOCK_MAX_CATCH_UP_NS - 1,
		 false},
		{"the kernel's clock stepped back 1 s", true, at_nominal - kNsPerSec, false},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		event_clock_calibration c = w.has_old ? old : event_clock_calibration{};
		const uint64_t ts = event_clock_recalibrate(&c, &r, cycles, w.real);

		EXPECT_EQ(w.slowed ? given : w.real, ts);
		EXPECT_EQ(cycles, c.base_cycles);
		EXPECT_EQ(r.window_cycles, c.window_cycles);
		EXPECT_EQ(ts, c.base_ns);
		if (!w.slowed) {
			EXPECT_EQ(r.mult, c.mult);
			continue;
		}
		/* Slowed by the lead: never below the time given, and at the
		 * window's end on the kernel's clock run at the nominal rate. */
		EXPECT_LT(c.mult, r.mult);
		const uint64_t end = event_clock_extrapolate(&c, r.window_cycles - 1);
		const uint64_t kernel_end = w.real + exact_ns(r.window_cycles - 1, hz);
		EXPECT_LE(end > kernel_end ? end - kernel_end : kernel_end - end, 1u);
		EXPECT_GE(event_clock_extrapolate(&c, 1), given);
	}
}

TEST(EventClock, AnEventAloneTakesTheKernelsClockAndMarksTheCounter)
{
	const event_clock_rate r = rate_of(62500000);
	const uint64_t c0 = 5000000000ULL, t0 = 1767225600ULL * kNsPerSec;
	struct row {
		const char *name;
		bool has_old;
		uint64_t cycles;
		bool alone;
	} rows[] = {
		{"no calibration yet", false, c0, true},
		{"just past the window", true, c0 + r.window_cycles, false},
		{"the last cycle short of two windows", true, c0 + 2 * r.window_cycles - 1, false},
		{"two windows on", true, c0 + 2 * r.window_cycles, true},
		{"a second on", true, c0 + 62500000, true},
		{"before the calibration", true, c0 - 1, true},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		event_clock_calibration c = w.has_old ? calibrated(r, c0, t0) : event_clock_calibration{};
		const event_clock_calibration was = c;
		ASSERT_EQ(w.alone, event_clock_alone(&c, &r, w.cycles) != 0);
		if (!w.alone) {
			EXPECT_EQ(0, memcmp(&was, &c, sizeof(c)));
			continue;
		}
		/* Marked: no read is within a window of it, and one soon after
		 * it is not alone (it calibrates). */
		EXPECT_EQ(w.cycles, c.base_cycles);
		plat_u64 delta = 0;
		EXPECT_FALSE(event_clock_in_window(&c, w.cycles + 1, &delta));
		EXPECT_FALSE(event_clock_alone(&c, &r, w.cycles + 10));
		EXPECT_TRUE(event_clock_alone(&c, &r, w.cycles + 2 * r.window_cycles));
	}
}

TEST(EventClock, RateCheckAgainstTheKernelsClock)
{
	const uint64_t hz = 62500000;
	const uint64_t four_ms = 250000; /* cycles */
	struct row {
		const char *name;
		uint64_t hz, cycles, ns;
		bool matches;
	} rows[] = {
		{"exact", hz, four_ms, 4000000, true},
		{"90 ppm fast", hz, four_ms, 4000360, true},
		{"90 ppm slow", hz, four_ms, 3999640, true},
		{"110 ppm fast", hz, four_ms, 4000440, false},
		{"110 ppm slow", hz, four_ms, 3999560, false},
		{"a register that says 24 MHz on a 19.2 MHz counter", 24000000, 76800, 4000000, false},
		{"less than a millisecond", hz, 62000, 992000, false},
		{"a minute", hz, 60 * hz, 60 * kNsPerSec, false},
		{"no rate", 0, four_ms, 4000000, false},
		{"the fastest counter over 59 s", 10000000000ULL, 590000000000ULL, 59 * kNsPerSec, true},
	};
	for (const row &w : rows)
		EXPECT_EQ(w.matches, event_clock_rate_matches(w.hz, w.cycles, w.ns) != 0) << w.name;
}

/* A kernel clock run by the counter: T0 at C0, ppm off the nominal rate
 * (its slew), stepped by step_ns from step_at on. */
struct kernel_clock {
	uint64_t hz, c0, t0;
	int64_t ppm;
	uint64_t step_at;
	int64_t step_ns;

	uint64_t at(uint64_t cycles) const
	{
		const u128 ns = static_cast<u128>(cycles - c0) * kNsPerSec * (1000000 + ppm) /
				(static_cast<u128>(hz) * 1000000);
		const int64_t step = cycles >= step_at ? step_ns : 0;
		return static_cast<uint64_t>(static_cast<int64_t>(t0 + static_cast<uint64_t>(ns)) + step);
	}
};

TEST(EventClock, ACounterAgainstASlewingAndSteppingKernelClock)
{
	const uint64_t hz = 62500000;
	const event_clock_rate r = rate_of(hz);
	struct row {
		const char *name;
		int64_t ppm, step_ns;
	} rows[] = {
		{"nominal", 0, 0},
		{"500 ppm slow", -500, 0},
		{"500 ppm fast", 500, 0},
		{"stepped forward 1 s", 0, 1000000000},
		{"stepped back 1 s, slow", -500, -1000000000},
		{"stepped back 1 us, caught up", 0, -1000},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		std::mt19937_64 rng(7);
		const uint64_t start = 1000000;
		const kernel_clock k{hz, start, 1767225600ULL * kNsPerSec, w.ppm,
				     start + 40 * r.window_cycles, w.step_ns};
		const bool big_step_back = w.step_ns < -static_cast<int64_t>(EVENT_CLOCK_MAX_CATCH_UP_NS);
		/* A window's slew, either way. */
		const uint64_t slew = EVENT_CLOCK_WINDOW_NS * static_cast<uint64_t>(w.ppm < 0 ? -w.ppm : w.ppm) /
				      1000000;
		event_clock_calibration c{};
		uint64_t cycles = start, last = 0, followed_at = 0;
		int fast_events = 0, calibrations = 0, alone = 0;
		for (int i = 0; i < 200000; i++) {
			/* Events from a few cycles to a few windows apart. */
			cycles += (rng() % 8 == 0) ? rng() % (3 * r.window_cycles) : rng() % 64;
			plat_u64 delta = 0;
			uint64_t ts = 0, kernel_read = cycles;
			const bool fast = event_clock_in_window(&c, cycles, &delta);
			if (fast) {
				ts = event_clock_extrapolate(&c, delta);
				fast_events++;
			} else if (event_clock_alone(&c, &r, cycles)) {
				/* One read of the kernel's clock, a little after the
				 * event's own read of the counter. */
				cycles += rng() % 8;
				kernel_read = cycles;
				ts = k.at(kernel_read);
				alone++;
				if (!followed_at && kernel_read >= k.step_at)
					followed_at = cycles;
			} else {
				/* The kernel's snapshot, a little after the event's
				 * own read of the counter. */
				cycles += rng() % 8;
				kernel_read = cycles;
				ts = event_clock_recalibrate(&c, &r, cycles, k.at(cycles));
				calibrations++;
				if (!followed_at && kernel_read >= k.step_at)
					followed_at = cycles;
			}
			/* A step is seen within one window: what serves past it was
			 * calibrated after it. */
			if (fast && cycles >= k.step_at + r.window_cycles) {
				ASSERT_GE(c.base_cycles, k.step_at) << "event " << i;
			}
			/* In order on the CPU, but where the kernel's own clock
			 * stepped back (beyond what is caught up). */
			const bool steps_back_here = !fast && big_step_back && kernel_read >= k.step_at &&
						     (followed_at == 0 || followed_at == cycles);
			if (!steps_back_here) {
				ASSERT_GE(ts, last) << "event " << i;
			}
			last = ts;
			if (w.step_ns != 0 && kernel_read >= k.step_at &&
			    (followed_at == 0 || cycles < followed_at + r.window_cycles))
				continue; /* the step's window, and the catch-up's */
			/* The bound: a window's slew either way (and a
			 * nanosecond's rounding): exact at the nominal rate. */
			const uint64_t kernel = k.at(kernel_read);
			ASSERT_LE(ts, kernel + slew + 1) << "event " << i;
			ASSERT_GE(ts + slew + 1, kernel) << "event " << i;
		}
		/* Every path ran, and the step was followed. */
		EXPECT_GT(fast_events, 100000);
		EXPECT_GT(calibrations, 1000);
		EXPECT_GT(alone, 1000);
		EXPECT_TRUE(w.step_ns == 0 || followed_at != 0);
	}
}

} // namespace
