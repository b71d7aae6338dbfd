// The records' timestamps on the real kernel: the probes stamp every record
// with the event clock (the CPU's counter, calibrated against the kernel's
// real-time clock once a millisecond), which must read as the wall clock a
// program reads around its own calls, stay in order on each CPU, and
// follow a step of the wall clock within one window.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_abi.h"
#include "tables/ioctl_abi.h"

namespace {

constexpr uint64_t kRingBytes = 8388608;
constexpr uint64_t kNsPerSec = 1000000000ULL;
// How long one calibration serves (the module's window).
constexpr uint64_t kWindowNs = 1000000;

uint64_t clock_ns(clockid_t id)
{
	timespec t{};
	clock_gettime(id, &t);
	return static_cast<uint64_t>(t.tv_sec) * kNsPerSec + static_cast<uint64_t>(t.tv_nsec);
}

long tid()
{
	return syscall(SYS_gettid);
}

// One call, with the wall clock (and the monotonic clock) read just before
// and just after it.
struct timed_call {
	uint64_t before, after, mono_before;
};

timed_call timed_getppid()
{
	timed_call c{};
	c.mono_before = clock_ns(CLOCK_MONOTONIC);
	c.before = clock_ns(CLOCK_REALTIME);
	syscall(SYS_getppid);
	c.after = clock_ns(CLOCK_REALTIME);
	return c;
}

class Clock : public vm::loaded_module {
protected:
	void SetUp() override
	{
		vm::loaded_module::SetUp();
		rings_ = std::make_unique<vm::consumer_rings>(kRingBytes);
		ASSERT_EQ(vm::possible_cpus(), rings_->open_all());
		ASSERT_EQ(0, rings_->map_all());
		ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_ENABLE_SYSCALL, SYS_getppid));
	}

	void TearDown() override
	{
		vm::unpin();
		rings_.reset();
		vm::loaded_module::TearDown();
	}

	void attach() { ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT)); }

	// Detaches and takes every record; false (with a retried boot
	// requested) when the probe never fired.
	bool detach_and_drain(std::vector<vm::event> *all)
	{
		const auto hits = vm::tracepoint_hits(rings_->fd());
		EXPECT_EQ(0, rings_->ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
		if (hits.empty() || vm::sum(hits) == 0) {
			vm::request_retry("sys_exit attached but never fired");
			return false;
		}
		*all = rings_->drain_all();
		EXPECT_EQ(0, rings_->malformed());
		EXPECT_EQ("", rings_->counters_consistent());
		return true;
	}

	// The records of one thread's calls (getppid is the only call
	// selected), one per call, in order.
	std::vector<vm::event> records_of(const std::vector<vm::event> &all, uint64_t thread,
					  size_t calls)
	{
		const std::vector<vm::event> mine = vm::of_thread(all, thread);
		EXPECT_EQ(calls, mine.size()) << "records of thread " << thread;
		return mine;
	}

	std::unique_ptr<vm::consumer_rings> rings_;
};

// Every CPU at once, each a thread pinned to it: runs of calls back to back
// (read within one calibration) and calls after a pause longer than the
// window (each one a new calibration). Each record's timestamp lies between
// the wall clock read just before and just after its call, with no slack:
// without a slewing clock (no NTP here) the event clock gives the kernel's
// own time to the nanosecond, and the program reads that clock too (through
// the vDSO, from the same counter). Each ring's records, of any thread, are
// in timestamp order.
TEST_F(Clock, RecordsLieBetweenTheWallClockReadsAroundTheirCalls)
{
	const int cpus = vm::possible_cpus();
	constexpr int kRuns = 20, kPerRun = 100;
	std::vector<std::vector<timed_call>> calls(static_cast<size_t>(cpus));
	std::vector<long> tids(static_cast<size_t>(cpus), 0);
	std::vector<int> pinned(static_cast<size_t>(cpus), 0);
	std::atomic<int> ready{0};
	attach();
	std::vector<std::thread> threads;
	for (int cpu = 0; cpu < cpus; cpu++) {
		threads.emplace_back([&, cpu] {
			const size_t i = static_cast<size_t>(cpu);
			pinned[i] = vm::pin_to_cpu(cpu) ? 1 : 0;
			tids[i] = tid();
			ready++;
			while (ready.load() < cpus)
				;
			for (int run = 0; run < kRuns; run++) {
				usleep(2 * kWindowNs / 1000);
				for (int k = 0; k < kPerRun; k++)
					calls[i].push_back(timed_getppid());
			}
		});
	}
	for (auto &t : threads)
		t.join();
	std::vector<vm::event> all;
	if (!detach_and_drain(&all))
		FAIL() << "sys_exit attached but never fired";

	for (int cpu = 0; cpu < cpus; cpu++) {
		const size_t i = static_cast<size_t>(cpu);
		ASSERT_TRUE(pinned[i]) << "cpu " << cpu;
		const auto mine = records_of(all, static_cast<uint64_t>(tids[i]), calls[i].size());
		int outside = 0;
		for (size_t k = 0; k < mine.size() && k < calls[i].size(); k++) {
			EXPECT_EQ(cpu, mine[k].cpu);
			const timed_call &c = calls[i][k];
			if (mine[k].ts < c.before || mine[k].ts > c.after) {
				if (outside++ < 5)
					ADD_FAILURE() << "cpu " << cpu << " call " << k << ": ts " << mine[k].ts
						      << " not in [" << c.before << ", " << c.after << "], "
						      << static_cast<int64_t>(mine[k].ts - c.before)
						      << " ns after the read before";
			}
		}
		EXPECT_EQ(0, outside) << "cpu " << cpu;
	}
	// Ring order is time order on every CPU.
	int out_of_order = 0;
	for (size_t k = 1; k < all.size(); k++) {
		if (all[k].cpu == all[k - 1].cpu && all[k].ts < all[k - 1].ts && out_of_order++ < 5)
			ADD_FAILURE() << "cpu " << all[k].cpu << ": " << all[k].ts << " after "
				      << all[k - 1].ts;
	}
	EXPECT_EQ(0, out_of_order);
}

// Puts the wall clock back by the step it made, whatever the test's outcome.
struct clock_step {
	int64_t step_ns;
	bool made = false;

	bool make(uint64_t now)
	{
		const uint64_t to = now + static_cast<uint64_t>(step_ns);
		const timespec t{static_cast<time_t>(to / kNsPerSec), static_cast<long>(to % kNsPerSec)};
		made = clock_settime(CLOCK_REALTIME, &t) == 0;
		return made;
	}
	~clock_step()
	{
		if (!made)
			return;
		const uint64_t to = clock_ns(CLOCK_REALTIME) - static_cast<uint64_t>(step_ns);
		const timespec t{static_cast<time_t>(to / kNsPerSec), static_cast<long>(to % kNsPerSec)};
		clock_settime(CLOCK_REALTIME, &t);
	}
};

// The wall clock stepped forward by a second, from another CPU, while CPU 0
// makes calls back to back, the step made just after CPU 0 calibrated (its
// first call after a pause longer than the window): the calls in the
// window after the step may still be stamped on the old clock (1 s
// earlier), none that start a window after the step. Every record is
// stamped on one clock or the other, and in order. Whether any call falls
// in that window depends on the emulator's timing (the two CPUs are host
// threads, the step itself takes most of a millisecond): up to six steps
// are made, until one shows calls on the old clock.
TEST_F(Clock, AStepOfTheWallClockIsSeenWithinTheWindow)
{
	constexpr int64_t kStep = static_cast<int64_t>(kNsPerSec);
	if (vm::possible_cpus() < 2)
		GTEST_SKIP() << "needs a second CPU to step the clock from";
	int stale = 0, trials = 0;
	for (; trials < 6 && stale == 0; trials++) {
		attach();
		std::vector<timed_call> calls;
		std::atomic<bool> calibrated{false}, done{false};
		long caller = 0;
		bool caller_pinned = false;
		std::thread calling([&] {
			caller_pinned = vm::pin_to_cpu(0);
			caller = tid();
			usleep(2 * kWindowNs / 1000);
			calls.push_back(timed_getppid());
			calibrated = true;
			while (!done.load())
				calls.push_back(timed_getppid());
		});
		const bool stepper_pinned = vm::pin_to_cpu(1);
		while (!calibrated.load())
			;

		uint64_t mono_step_start = 0, mono_stepped = 0;
		{
			clock_step step{kStep};
			mono_step_start = clock_ns(CLOCK_MONOTONIC);
			const bool made = step.make(clock_ns(CLOCK_REALTIME));
			const int err = errno;
			mono_stepped = clock_ns(CLOCK_MONOTONIC);
			if (made) {
				while (clock_ns(CLOCK_MONOTONIC) < mono_stepped + 4 * kWindowNs)
					usleep(500);
			}
			done = true;
			calling.join();
			ASSERT_TRUE(made) << "clock_settime: " << err;
			ASSERT_TRUE(caller_pinned);
			ASSERT_TRUE(stepper_pinned);
		} // the step is undone here, after the calls
		// The old clock is the new one less the step, plus at most the
		// time the step took (from the read it was made from).
		const uint64_t skew = mono_stepped - mono_step_start;

		std::vector<vm::event> all;
		if (!detach_and_drain(&all))
			FAIL() << "sys_exit attached but never fired";
		const auto mine = records_of(all, static_cast<uint64_t>(caller), calls.size());
		ASSERT_EQ(calls.size(), mine.size());

		int bad = 0;
		uint64_t last_stale_start = 0;
		for (size_t k = 0; k < mine.size(); k++) {
			const timed_call &c = calls[k];
			const uint64_t ts = mine[k].ts;
			const bool on_new = ts >= c.before && ts <= c.after;
			const bool on_old = ts + kStep >= c.before && ts + kStep <= c.after + skew;
			EXPECT_EQ(0, mine[k].cpu) << "call " << k;
			if (k > 0) {
				EXPECT_GE(ts, mine[k - 1].ts) << "call " << k;
			}
			if (on_old && !on_new) {
				stale++;
				last_stale_start = c.mono_before;
			} else if (!on_new && bad++ < 5) {
				ADD_FAILURE() << "call " << k << ": ts " << ts << " on neither clock: ["
					      << c.before << ", " << c.after << "]";
			}
		}
		EXPECT_EQ(0, bad);
		// The calibration in force when the clock stepped was made before
		// the step returned, so it serves less than a window after that.
		if (stale > 0) {
			EXPECT_LT(last_stale_start, mono_stepped + kWindowNs)
				<< stale << " calls on the old clock, the last "
				<< static_cast<int64_t>(last_stale_start - mono_stepped)
				<< " ns after the step";
		}
		std::printf("clock step %d: %d of %zu calls stamped on the old clock after the step, "
			    "which took %llu ns (CPU 0 calibrated %llu ns before it)\n",
			    trials, stale, calls.size(), static_cast<unsigned long long>(skew),
			    static_cast<unsigned long long>(mono_step_start - calls[0].mono_before));
	}
}

} // namespace
