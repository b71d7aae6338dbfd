// The opt-in settings on the real kernel: complete generic exits with the
// arguments and results of known calls, entry events and the duration of
// a sleep, and a consumer that does not ask getting, beside one that asks
// for everything, the very records it gets alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/stat.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_catalogue.h"
#include "tables/event_codes.h"
#include "tables/ioctl_abi.h"
#include "tables/syscall_table.h"

namespace {

constexpr uint64_t kRingBytes = 8388608;

long tid()
{
	return syscall(SYS_gettid);
}

uint64_t param_u64(const vm::event &e, size_t i)
{
	return i < e.params.size() ? vm::le(e.params[i]) : ~0ull;
}

class Complete : public vm::loaded_module {
protected:
	// Opens a consumer of the calling thread with these calls, both
	// system-call tracepoints and the settings.
	void start(vm::consumer_rings &rings, std::initializer_list<unsigned> nrs, unsigned extras)
	{
		ASSERT_EQ(vm::possible_cpus(), rings.open_all());
		ASSERT_EQ(0, rings.map_all());
		for (unsigned nr : nrs)
			ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, nr)) << nr;
		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_SET_CAPTURE_EXTRAS, extras));
		ASSERT_EQ((long)extras, rings.ctl(PPM_IOCTL_QUERY_CAPTURE_EXTRAS));
		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_ENTER));
		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
		// sys_enter is registered for entry events and for the calls
		// with an entry event of their own: a fresh registration is
		// checked to fire.
		bool entering = (extras & PPM_EXTRA_ENTRY_EVENTS) && nrs.size() > 0;
		for (unsigned nr : nrs)
			entering = entering || nr == SYS_openat || nr == SYS_connect || nr == SYS_openat2;
		if (entering && !vm::sys_enter_fires(rings.fd())) {
			vm::request_retry("sys_enter registered but never fired");
			FAIL() << "sys_enter registered but never fired";
		}
	}

	// The records of the calling thread, in time order, once capture is off.
	std::vector<vm::event> stop(vm::consumer_rings &rings, uint64_t thread)
	{
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_ENTER));
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
		auto all = rings.drain_all();
		EXPECT_EQ(0, rings.malformed());
		EXPECT_EQ("", rings.counters_consistent());
		auto mine = vm::of_thread(all, thread);
		std::stable_sort(mine.begin(), mine.end(),
				 [](const vm::event &a, const vm::event &b) { return a.ts < b.ts; });
		return mine;
	}
};

} // namespace

// wait4, getrandom, statx, clock_nanosleep and madvise have no events of
// their own: with complete exits each shows its six registers as passed
// and its result; with entry events each has its generic entry first.
TEST_F(Complete, KnownGenericCallsWithArgumentsAndResults)
{
	vm::consumer_rings rings(kRingBytes);
	start(rings, {SYS_wait4, SYS_getrandom, SYS_statx, SYS_clock_nanosleep, SYS_madvise},
	      PPM_EXTRA_COMPLETE_EXITS | PPM_EXTRA_ENTRY_EVENTS);
	if (HasFatalFailure())
		return;

	const pid_t child = fork();
	if (child == 0)
		_exit(7);
	int status = 0;
	unsigned char random[16];
	struct statx stx;
	const struct timespec pause = {0, 2000000};
	void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(MAP_FAILED, page);

	const long waited = syscall(SYS_wait4, child, &status, 0, nullptr);
	// The fourth register of the three-argument calls is passed as 0: the
	// records show it as it was, and the test expects 0 there.
	const long got = syscall(SYS_getrandom, random, sizeof random, 0L, 0L);
	const long st = syscall(SYS_statx, AT_FDCWD, "/", 0, STATX_BASIC_STATS, &stx);
	const long missing = syscall(SYS_statx, AT_FDCWD, "/nonexistent", AT_SYMLINK_NOFOLLOW, STATX_INO, &stx);
	const long slept = syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &pause, nullptr);
	const long advised = syscall(SYS_madvise, page, 4096, (long)MADV_DONTNEED, 0L);
	const auto evs = stop(rings, (uint64_t)tid());
	munmap(page, 4096);

	EXPECT_EQ(child, waited);
	EXPECT_EQ(16, got);
	EXPECT_EQ(0, st);
	EXPECT_EQ(-1, missing);
	EXPECT_EQ(0, slept);
	EXPECT_EQ(0, advised);
	const struct {
		unsigned nr;
		long result;
		uint64_t args[4];
	} expected[] = {
		{SYS_wait4, child, {(uint64_t)child, (uint64_t)&status, 0, 0}},
		{SYS_getrandom, 16, {(uint64_t)random, 16, 0, 0}},
		{SYS_statx, 0, {(uint64_t)(int64_t)AT_FDCWD, 0, 0, STATX_BASIC_STATS}},
		{SYS_statx, -ENOENT, {(uint64_t)(int64_t)AT_FDCWD, 0, AT_SYMLINK_NOFOLLOW, STATX_INO}},
		{SYS_clock_nanosleep, 0, {CLOCK_MONOTONIC, 0, (uint64_t)&pause, 0}},
		{SYS_madvise, 0, {(uint64_t)page, 4096, MADV_DONTNEED, 0}},
	};

	std::vector<vm::event> entries, exits;
	for (const auto &e : evs) {
		if (e.type == PPME_GENERIC_E)
			entries.push_back(e);
		else if (e.type == PPME_GENERIC_COMPLETE_X)
			exits.push_back(e);
		else
			ADD_FAILURE() << "event " << e.type;
	}
	ASSERT_EQ(6u, exits.size());
	ASSERT_EQ(6u, entries.size());
	for (size_t i = 0; i < 6; i++) {
		SCOPED_TRACE(i);
		const vm::event &x = exits[i], &n = entries[i];
		ASSERT_EQ(9u, x.params.size());
		EXPECT_EQ(g_syscall_table[expected[i].nr].syscall_code, param_u64(x, 0));
		EXPECT_EQ(expected[i].nr, param_u64(x, 1));
		EXPECT_EQ(expected[i].result, (int64_t)param_u64(x, 2));
		for (int a = 0; a < 4; a++) {
			// statx's path is a pointer into this program: any value will do.
			if (expected[i].nr == SYS_statx && a == 1)
				continue;
			if (expected[i].nr == SYS_statx && a == 0)
				EXPECT_EQ(expected[i].args[0], (uint64_t)(int64_t)(int32_t)param_u64(x, 3));
			else
				EXPECT_EQ(expected[i].args[a], param_u64(x, 3 + a)) << "arg" << a;
		}
		EXPECT_EQ(expected[i].nr, param_u64(n, 1)) << "the entry's call";
		EXPECT_LE(n.ts, x.ts);
	}
	EXPECT_EQ((uint64_t)&stx, param_u64(exits[2], 7)) << "statx's fifth argument";
	EXPECT_GE(exits[4].ts - entries[4].ts, 2000000u) << "the 2 ms clock_nanosleep";
}

// Calls with events of their own get their own entry event before the
// exit, its parameters from the arguments as the probe found them saved:
// read, write, pread64 and pwrite64 (numbers only, written straight, each
// by its own writer), dup (its own entry filler), kill (the exit's filler
// run at entry) and mmap (all six arguments, the first from orig_x0, the
// fifth and sixth from the last saved registers).
TEST_F(Complete, EntriesOfCallsWithTheirOwnEvents)
{
	vm::consumer_rings rings(kRingBytes);
	start(rings, {SYS_read, SYS_write, SYS_pread64, SYS_pwrite64, SYS_dup, SYS_kill, SYS_mmap},
	      PPM_EXTRA_ENTRY_EVENTS);
	if (HasFatalFailure())
		return;

	const int fd = open("/dev/zero", O_RDWR);
	ASSERT_GE(fd, 0);
	char buf[32] = {};
	const long r = syscall(SYS_read, fd, buf, 16L);
	const long w = syscall(SYS_write, fd, buf, 8L);
	const long pr = syscall(SYS_pread64, fd, buf, 24L, 4096L);
	const long pw = syscall(SYS_pwrite64, fd, buf, 12L, 8192L);
	const long d = syscall(SYS_dup, fd);
	const long k = syscall(SYS_kill, (long)getpid(), 0L);
	// A page-aligned offset: the pages are 16 KiB on some kernels.
	const long page = sysconf(_SC_PAGESIZE);
	const long m = syscall(SYS_mmap, 0L, 2 * page, (long)PROT_READ, (long)MAP_PRIVATE, (long)fd, page);
	const auto evs = stop(rings, (uint64_t)tid());
	if (m > 0)
		munmap((void *)m, 2 * page);
	close((int)d);
	close(fd);
	EXPECT_EQ(16, r);
	EXPECT_EQ(8, w);
	EXPECT_EQ(24, pr);
	EXPECT_EQ(12, pw);
	EXPECT_GE(d, 0);
	EXPECT_EQ(0, k);
	EXPECT_GT(m, 0);

	// mmap's prot and flags are written in the record's own flag bits:
	// not compared here.
	constexpr uint64_t kAny = 0x5a5a5a5a5a5a5a5aull;
	const struct {
		unsigned nr;
		std::vector<uint64_t> entry; // the entry's parameters
	} expected[] = {
		{SYS_read, {(uint64_t)fd, 16}},
		{SYS_write, {(uint64_t)fd, 8}},
		{SYS_pread64, {(uint64_t)fd, 24, 4096}},
		{SYS_pwrite64, {(uint64_t)fd, 12, 8192}},
		{SYS_dup, {(uint64_t)fd}},
		{SYS_kill, {(uint64_t)getpid(), 0}},
		{SYS_mmap, {0, (uint64_t)(2 * page), kAny, kAny, (uint64_t)fd, (uint64_t)page}},
	};
	// The test thread's own records: open's and close's are not selected.
	ASSERT_EQ(2 * (sizeof expected / sizeof expected[0]), evs.size());
	for (size_t i = 0; i < sizeof expected / sizeof expected[0]; i++) {
		const auto &want = expected[i];
		SCOPED_TRACE(want.nr);
		const vm::event &n = evs[2 * i], &x = evs[2 * i + 1];
		EXPECT_EQ(g_syscall_table[want.nr].enter_event, n.type);
		EXPECT_EQ(g_syscall_table[want.nr].exit_event, x.type);
		ASSERT_EQ(want.entry.size(), n.params.size());
		for (size_t p = 0; p < want.entry.size(); p++) {
			if (want.entry[p] == kAny)
				continue;
			EXPECT_EQ(want.entry[p], param_u64(n, p)) << g_event_info[n.type].params[p].name;
		}
		EXPECT_LE(n.ts, x.ts);
	}
}

// A 50 ms nanosleep: its entry and exit are 50 ms apart, and not much more.
TEST_F(Complete, NanosleepDurationFromItsEntry)
{
	vm::consumer_rings rings(kRingBytes);
	start(rings, {SYS_nanosleep}, PPM_EXTRA_ENTRY_EVENTS);
	if (HasFatalFailure())
		return;
	const struct timespec t = {0, 50000000};
	ASSERT_EQ(0, syscall(SYS_nanosleep, &t, nullptr));
	const auto evs = stop(rings, (uint64_t)tid());

	ASSERT_EQ(2u, evs.size());
	EXPECT_EQ(134u, evs[0].type) << "nanosleep's own entry event";
	EXPECT_EQ(135u, evs[1].type);
	EXPECT_EQ(50000000u, param_u64(evs[0], 0)) << "the interval, as at entry";
	const uint64_t d = evs[1].ts - evs[0].ts;
	EXPECT_GE(d, 50000000u);
	EXPECT_LE(d, 50000000u + 40000000u) << "duration " << d;
}

// A consumer that does not ask, beside one (another thread) that asks for
// everything, gets the same records of the same workload as alone: every
// byte but the timestamps.
TEST_F(Complete, APlainConsumerBesideAnOptingOneGetsTheSameRecords)
{
	auto workload = [] {
		char buf[64];
		int z = open("/dev/zero", O_RDONLY);
		(void)read(z, buf, sizeof buf);
		close(z);
		syscall(SYS_getppid);
		syscall(SYS_madvise, nullptr, 0, MADV_NORMAL);
		int bad = open("/nonexistent", O_RDONLY);
		(void)bad;
	};
	const std::initializer_list<unsigned> calls = {SYS_openat, SYS_read, SYS_close, SYS_getppid, SYS_madvise};
	auto strip = [](std::vector<vm::event> evs) {
		for (auto &e : evs)
			e.ts = 0;
		return evs;
	};

	// The other consumer holds its devices in both runs, so that the
	// workload's descriptors are the same numbers; in the first run it
	// captures nothing (no call, no tracepoint, no setting).
	const uint64_t worker = (uint64_t)tid();
	auto run = [&](bool opting, size_t *opting_seen) {
		std::atomic<int> phase{0};
		std::thread other([&] {
			vm::consumer_rings rings(kRingBytes);
			if (opting) {
				start(rings, calls, PPM_EXTRAS_KNOWN);
			} else {
				EXPECT_EQ(vm::possible_cpus(), rings.open_all());
				EXPECT_EQ(0, rings.map_all());
			}
			phase = 1;
			while (phase != 2)
				usleep(1000);
			for (const auto &e : vm::of_thread(rings.drain_all(), worker))
				*opting_seen += e.type == PPME_GENERIC_COMPLETE_X;
			phase = 3;
			while (phase != 4)
				usleep(1000);
		});
		while (phase != 1)
			usleep(1000);
		std::vector<vm::event> mine;
		{
			vm::consumer_rings rings(kRingBytes);
			start(rings, calls, 0);
			workload();
			mine = strip(stop(rings, worker));
		}
		phase = 2;
		while (phase != 3)
			usleep(1000);
		phase = 4;
		other.join();
		return mine;
	};
	size_t seen_idle = 0, seen_opting = 0;
	const std::vector<vm::event> alone = run(false, &seen_idle);
	const std::vector<vm::event> beside = run(true, &seen_opting);
	EXPECT_EQ(0u, seen_idle);
	EXPECT_EQ(2u, seen_opting) << "getppid's and madvise's complete exits";

	auto types_of = [](const std::vector<vm::event> &evs) {
		std::string t;
		for (const auto &e : evs)
			t += std::to_string(e.type) + " ";
		return t;
	};
	ASSERT_EQ(alone.size(), beside.size()) << "alone: " << types_of(alone) << "beside: " << types_of(beside);
	for (size_t i = 0; i < alone.size(); i++) {
		EXPECT_EQ(alone[i].type, beside[i].type) << i;
		EXPECT_EQ(alone[i].length, beside[i].length) << i;
		EXPECT_EQ(alone[i].params, beside[i].params) << i << " event " << alone[i].type;
	}
	std::vector<uint16_t> types;
	for (const auto &e : alone)
		types.push_back(e.type);
	EXPECT_EQ((std::vector<uint16_t>{306, 307, 7, 5, 1, 1, 306, 307}), types);
}

// The entry gate changes under running probes: while one consumer turns
// its entry events on and off again and again, two threads on other CPUs
// make calls. A plain consumer beside it gets each call's exit, exactly
// once and nothing else (an entry handed in by a probe that read a gate
// word just before it closed is refused by every consumer that did not
// ask); the toggling one gets only the calls' own entries and exits, every
// record whole.
TEST_F(Complete, EntryEventsTurnedOnAndOffUnderRunningCallsReachOnlyTheirConsumer)
{
	constexpr int kWorkers = 2;
	constexpr int kToggles = 100;
	const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(null_fd, 0);
	vm::consumer_rings plain(kRingBytes);
	start(plain, {SYS_getppid, SYS_write}, 0);

	// Every record of a consumer, whole and counted, once capture is off.
	auto drained = [](vm::consumer_rings &rings) {
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_ENTER));
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
		auto all = rings.drain_all();
		EXPECT_EQ(0, rings.malformed());
		EXPECT_EQ("", rings.counters_consistent());
		return all;
	};
	std::atomic<int> ready{0};
	std::atomic<bool> go{false}, stop_calls{false};
	uint64_t workers[kWorkers];
	size_t pairs[kWorkers] = {};
	std::vector<std::thread> threads;
	for (int w = 0; w < kWorkers; w++) {
		threads.emplace_back([&, w] {
			workers[w] = (uint64_t)tid();
			char buf[64] = {};
			ready++;
			while (!go)
				;
			// Calls for as long as the gate changes, paced so that
			// the rings hold them however slow a change is.
			while (!stop_calls) {
				syscall(SYS_getppid);
				(void)!write(null_fd, buf, sizeof buf);
				pairs[w]++;
				usleep(100);
			}
		});
	}
	// A consumer is its task's: the toggling one is another thread's.
	size_t toggling_entries = 0, toggling_strangers = 0;
	threads.emplace_back([&] {
		// However this thread ends, the workers are let go and stopped.
		struct release_workers {
			std::atomic<bool> &go, &stop;
			~release_workers() { stop = go = true; }
		} release{go, stop_calls};
		vm::consumer_rings toggling(kRingBytes);
		start(toggling, {SYS_getppid, SYS_write}, 0);
		while (ready != kWorkers)
			usleep(100);
		go = true;
		for (int toggles = 0; toggles < kToggles; toggles++) {
			const unsigned extras = toggles % 2 ? 0 : PPM_EXTRA_ENTRY_EVENTS;
			const long set = toggling.ctl(PPM_IOCTL_SET_CAPTURE_EXTRAS, extras);
			EXPECT_EQ(0, set) << "toggle " << toggles;
			if (set != 0)
				break;
		}
		stop_calls = true;
		const auto all = drained(toggling);
		for (int w = 0; w < kWorkers; w++) {
			for (const auto &e : vm::of_thread(all, workers[w])) {
				const bool exit = e.type == PPME_GENERIC_X || e.type == PPME_WRITE_X;
				const bool entry = e.type == PPME_GENERIC_E || e.type == PPME_WRITE_X - 1;
				toggling_entries += entry;
				toggling_strangers += !exit && !entry;
			}
		}
	});
	for (auto &t : threads)
		t.join();
	close(null_fd);
	EXPECT_EQ(0u, toggling_strangers) << "records of events the workers did not cause";
	EXPECT_GT(toggling_entries, 0u) << "the gate never let an entry through while it was open";

	const auto plain_all = drained(plain);
	for (int w = 0; w < kWorkers; w++) {
		SCOPED_TRACE(testing::Message() << "worker " << w);
		size_t getppids = 0, writes = 0, others = 0;
		for (const auto &e : vm::of_thread(plain_all, workers[w])) {
			if (e.type == PPME_GENERIC_X)
				getppids++;
			else if (e.type == PPME_WRITE_X)
				writes++;
			else
				others++;
		}
		EXPECT_EQ(0u, others) << "the plain consumer got records it did not ask for";
		EXPECT_EQ(pairs[w], getppids);
		EXPECT_EQ(pairs[w], writes);
	}
}
