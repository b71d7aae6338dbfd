// The storm: four consumers in four processes, each with its own selection,
// capture a system-call storm on every CPU while one of them is killed,
// another closes and reopens its devices over and over, CPU 2 goes offline
// and online, and a reader follows the kernel log. Every record is checked
// as it is taken; at the end every ring's evt_count equals the records read
// plus the counted drops, exactly, and the kernel log stayed quiet.
//
// ORVIK_STRESS_SECONDS (default 20) and ORVIK_STRESS_SMALL_SECONDS (default
// 5) set the storms' durations; `make soak` makes them long.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "module_fixture.h"
#include "ring_access.h"
#include "stress_rings.h"
#include "tables/event_codes.h"
#include "tables/ioctl_abi.h"

namespace {

using stress::selection;

constexpr int kWorkers = 4;
constexpr int kMaxConsumers = 4;

enum phase : int {
	PH_SETUP = 0,
	PH_STORM = 1,     // workers run
	PH_WORKERS_STOP = 2,
	PH_CONSUMERS_STOP = 3,
};

struct consumer_report {
	int finished;
	int setup_error;
	uint64_t records, evt, drops, busy, getppid, bad, reopens, full_reopens;
	char problems[2048];
	char accounting[1024];
};

struct follower_report {
	int finished;
	uint64_t lines, orvik_errors, warnings;
	char first[1024];
};

struct storm_shared {
	std::atomic<int> phase;
	std::atomic<int> ready;
	uint64_t getppid_calls[kWorkers];
	uint64_t iterations[kWorkers];
	consumer_report consumers[kMaxConsumers];
	follower_report follower;
};

enum role { PLAIN, REOPENER, KILLED };

struct consumer_spec {
	const char *name;
	role what;
	selection sel;
};

// Each consumer its own selection; together they cover the storm's calls
// and the process and scheduler tracepoints.
const consumer_spec kConsumers[kMaxConsumers] = {
	{"logreader", PLAIN,
	 {{stress::NR_read, stress::NR_write, stress::NR_ppoll, stress::NR_getppid}, {TP_SYS_EXIT}}},
	{"reopener", REOPENER,
	 {{stress::NR_openat, stress::NR_close, stress::NR_read, stress::NR_getppid}, {TP_SYS_ENTER, TP_SYS_EXIT}}},
	{"procs", PLAIN,
	 {{stress::NR_clone, stress::NR_nanosleep, stress::NR_getppid},
	  {TP_SYS_EXIT, TP_SCHED_PROCESS_EXIT, TP_SCHED_PROC_FORK, TP_SCHED_SWITCH}}},
	{"killed", KILLED,
	 {{stress::NR_getppid, stress::NR_openat, stress::NR_nanosleep, stress::NR_clone},
	  {TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_SWITCH}}},
};

// The tracepoints of every consumer: the test process holds them for the
// whole storm, so no consumer's coming and going registers a probe anew.
const selection kAnchor = {{stress::NR_openat, stress::NR_getppid}, // enabled only to see probes fire
			   {TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_PROCESS_EXIT, TP_SCHED_PROC_FORK,
			    TP_SCHED_SWITCH}};

void copy_text(char *dst, size_t n, const std::string &s)
{
	snprintf(dst, n, "%s", s.c_str());
}

// ---- the storm's workload ---------------------------------------------------

[[noreturn]] void worker(storm_shared *sh, int i)
{
	int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
	char buf[64];
	timespec nap{0, 20000};
	uint64_t getppids = 0, n = 0;
	while (sh->phase.load(std::memory_order_relaxed) == PH_SETUP) {
	}
	while (sh->phase.load(std::memory_order_relaxed) == PH_STORM) {
		for (int k = 0; k < 4; k++) {
			syscall(SYS_getppid);
			getppids++;
		}
		(void)!read(zero, buf, sizeof(buf));
		int fd = openat(AT_FDCWD, "/tmp/orvik-stress-file", O_RDONLY | O_CLOEXEC);
		if (fd >= 0)
			close(fd);
		if ((n & 7) == 0)
			nanosleep(&nap, nullptr);
		if ((n & 63) == 0) {
			pid_t p = fork();
			if (p == 0)
				_exit(0);
			if (p > 0)
				waitpid(p, nullptr, 0);
		}
		n++;
	}
	sh->getppid_calls[i] = getppids;
	sh->iterations[i] = n;
	_exit(0);
}

// Follows the kernel log the way a log shipper does (ppoll, read, write),
// so its own calls are captured too: the loop a data path that logs per
// event would feed.
[[noreturn]] void log_follower(storm_shared *sh)
{
	follower_report &rep = sh->follower;
	int kmsg = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (kmsg < 0 || out < 0)
		_exit(2);
	lseek(kmsg, 0, SEEK_END);
	std::string first;
	char buf[8192];
	for (;;) {
		const bool last = sh->phase.load() >= PH_CONSUMERS_STOP;
		pollfd p{kmsg, POLLIN, 0};
		timespec t{0, 50000000};
		ppoll(&p, 1, &t, nullptr);
		for (;;) {
			ssize_t n = read(kmsg, buf, sizeof(buf) - 1);
			if (n < 0 && errno == EPIPE)
				continue;
			if (n <= 0)
				break;
			buf[n] = 0;
			(void)!write(out, buf, static_cast<size_t>(n));
			rep.lines++;
			const char *semi = strchr(buf, ';');
			if (!semi)
				continue;
			const int level = atoi(buf) & 7;
			const char *text = semi + 1;
			if (strstr(text, "WARNING:") || strstr(text, "BUG:") || strstr(text, "Call trace:")) {
				rep.warnings++;
				if (first.size() < 800)
					first += std::string(text, strcspn(text, "\n")) + "\n";
			}
			if (strncmp(text, "orvik: ", 7) == 0 && level <= 3) {
				rep.orvik_errors++;
				if (rep.orvik_errors <= 5)
					first += std::string(text, strcspn(text, "\n")) + "\n";
			}
		}
		if (last)
			break;
	}
	copy_text(rep.first, sizeof(rep.first), first);
	rep.finished = 1;
	_exit(0);
}

// ---- the consumers ------------------------------------------------------------

// Drains for about ms milliseconds, sleeping `pause` ms after each pass
// (1 ms keeps up with the storm; half a second lets a small ring run full).
void drain_for(stress::consumer &c, unsigned ms, unsigned pause)
{
	const uint64_t end = stress::now_ns() + ms * 1000000ull;
	do {
		if (c.drain_all() == 0 || pause > 1)
			stress::sleep_ms(pause);
	} while (stress::now_ns() < end);
}

// Stops capture, waits for every writer, takes the rest, and checks.
void finish(stress::consumer &c, consumer_report &rep)
{
	stress::detach(c.fd(), c.sel());
	stress::wait_for_writers();
	// Whatever was published before the writers left.
	for (int quiet = 0; quiet < 3;) {
		quiet = c.drain_all() == 0 ? quiet + 1 : 0;
		stress::sleep_ms(20);
	}
	copy_text(rep.accounting, sizeof(rep.accounting), c.check_exact());
	rep.records = c.records();
	rep.evt = c.evt_count();
	rep.drops = c.drops();
	rep.busy = c.busy();
	rep.getppid = c.getppid_records();
}

// Closes and reopens its devices in a loop: one ring at a time while the
// others stay open (the consumer lives on), and every eighth round all of
// them (the consumer is destroyed and made again). A record found in a
// reopened ring must be newer than the close and counted by the fresh
// ring's evt_count.
void reopen_loop(storm_shared *sh, stress::consumer &c, consumer_report &rep)
{
	const int n = c.cpus();
	uint64_t round = 0;
	while (sh->phase.load() < PH_CONSUMERS_STOP) {
		const uint64_t closed_at = stress::now_ns();
		if (round % 8 == 7) {
			c.drain_all();
			c.close_all();
			// A CPU that is offline now has no ring in the new consumer.
			if (c.open_all(closed_at) == 0) {
				rep.setup_error = ENODEV;
				return;
			}
			rep.full_reopens++;
		} else {
			const int cpu = static_cast<int>(round % static_cast<uint64_t>(n));
			if (c.at(cpu).fd >= 0) {
				c.drain(cpu);
				c.close_ring(cpu);
				const int err = c.open_ring(cpu, closed_at);
				if (err != 0 && err != ENODEV) {
					char line[96];
					snprintf(line, sizeof(line), "reopening CPU %d: %s", cpu, strerror(err));
					copy_text(rep.problems, sizeof(rep.problems), line);
					rep.bad++;
				}
				rep.reopens++;
			}
		}
		// The settings again: an open must not need them, but this
		// consumer is about the rings.
		stress::apply(c.fd(), c.sel());
		for (int k = 0; k < 3; k++) {
			for (int cpu = 0; cpu < n; cpu++) {
				c.drain(cpu);
				c.check_running(cpu);
			}
			stress::sleep_ms(1);
		}
		round++;
	}
}

[[noreturn]] void consumer_process(storm_shared *sh, int i, uint32_t bytes)
{
	const consumer_spec &spec = kConsumers[i];
	consumer_report &rep = sh->consumers[i];
	stress::consumer c(bytes, spec.sel);
	if (c.open_all() != c.cpus()) {
		rep.setup_error = c.at(0).open_errno ? c.at(0).open_errno : ENODEV;
		_exit(1);
	}
	const long r = stress::apply(c.fd(), spec.sel);
	if (r != 0) {
		rep.setup_error = static_cast<int>(-r);
		_exit(1);
	}
	sh->ready.fetch_add(1);
	while (sh->phase.load() == PH_SETUP)
		stress::sleep_ms(1);
	if (spec.what == REOPENER)
		reopen_loop(sh, c, rep);
	else
		while (sh->phase.load() < PH_CONSUMERS_STOP)
			drain_for(c, 500, bytes < (1u << 20) ? 500 : 1);
	finish(c, rep);
	rep.bad += c.bad();
	copy_text(rep.problems + strlen(rep.problems), sizeof(rep.problems) - strlen(rep.problems), c.problems());
	rep.finished = 1;
	_exit(0);
}

// ---- the test -------------------------------------------------------------------

int set_online(int cpu, bool on)
{
	return vm::write_file("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online", on ? "1" : "0");
}

class StormBase : public vm::loaded_module {
protected:
	virtual uint32_t ring_bytes() const = 0;
	virtual long storm_seconds() const = 0;
	std::string params() const override
	{
		return "max_consumers=8 g_buffer_bytes_dim=" + std::to_string(ring_bytes());
	}
	void TearDown() override
	{
		set_online(2, true);
		vm::loaded_module::TearDown();
	}

	// Attaches the anchor's tracepoints one at a time and sees each fire
	// with a call of its own (counted in the anchor's evt_count, whatever
	// the filler makes of it). Under the emulator a fresh probe now and
	// then never fires: it is attached once more, and says so.
	bool attach_anchor(stress::consumer &anchor)
	{
		struct step {
			unsigned tp;
			unsigned nr; // enabled for the check, 0 for none
			void (*trigger)();
		};
		// In this order each step's trigger fires no tracepoint attached
		// before it (the fork's child waits until the count is taken).
		static const step steps[] = {
			{TP_SYS_ENTER, stress::NR_openat,
			 [] {
				 for (int i = 0; i < 3; i++) {
					 int fd = openat(AT_FDCWD, "/", O_RDONLY | O_CLOEXEC);
					 if (fd >= 0)
						 close(fd);
				 }
			 }},
			{TP_SYS_EXIT, stress::NR_getppid, [] { for (int i = 0; i < 3; i++) syscall(SYS_getppid); }},
			{TP_SCHED_PROCESS_EXIT, 0,
			 [] {
				 pid_t p = fork();
				 if (p == 0)
					 _exit(0);
				 waitpid(p, nullptr, 0);
			 }},
			{TP_SCHED_PROC_FORK, 0, nullptr},
			{TP_SCHED_SWITCH, 0, [] { stress::sleep_ms(2); }},
		};
		for (const step &s : steps) {
			bool fired = false;
			for (int attempt = 0; attempt < 2 && !fired; attempt++) {
				if (attempt) {
					printf("stress: tracepoint %u attached but never fired; attached again\n", s.tp);
					vm::ctl(anchor.fd(), PPM_IOCTL_DETACH_TRACEPOINT, s.tp);
				}
				if (s.nr)
					vm::ctl(anchor.fd(), PPM_IOCTL_ENABLE_SYSCALL, s.nr);
				if (vm::ctl(anchor.fd(), PPM_IOCTL_ATTACH_TRACEPOINT, s.tp) != 0)
					return false;
				const uint64_t before = anchor.evt_count();
				if (s.trigger) {
					s.trigger();
					fired = anchor.evt_count() > before;
				} else {
					// The fork: counted before the child may exit.
					int gate[2];
					if (pipe(gate) != 0)
						return false;
					pid_t p = fork();
					if (p == 0) {
						char ch;
						close(gate[1]);
						(void)!read(gate[0], &ch, 1);
						_exit(0);
					}
					fired = anchor.evt_count() > before;
					close(gate[1]);
					close(gate[0]);
					waitpid(p, nullptr, 0);
				}
				if (s.nr)
					vm::ctl(anchor.fd(), PPM_IOCTL_DISABLE_SYSCALL, s.nr);
				anchor.drain_all();
			}
			if (!fired) {
				vm::request_retry("tracepoint " + std::to_string(s.tp) + " attached but never fired");
				ADD_FAILURE() << "tracepoint " << s.tp << " attached twice and never fired";
				return false;
			}
		}
		return true;
	}

	void run_storm(bool check_getppid_loss)
	{
		allow_error("orvik: corrupted filler for event type ");
		const long seconds = storm_seconds();
		const int ncpu = vm::possible_cpus();
		ASSERT_GE(ncpu, 3) << "the storm takes CPU 2 offline";
		{
			int fd = open("/tmp/orvik-stress-file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
			ASSERT_GE(fd, 0);
			close(fd);
		}
		printf("stress: storm of %ld s, rings of %u bytes, %d CPUs\n", seconds, ring_bytes(), ncpu);
		fflush(stdout);
		// A hang ends the program with its output rather than the boot.
		alarm(static_cast<unsigned>(3 * seconds + 120));

		stress::consumer anchor(ring_bytes(), kAnchor);
		ASSERT_EQ(ncpu, anchor.open_all());
		if (!attach_anchor(anchor))
			return;

		storm_shared *sh = stress::shared_new<storm_shared>();
		std::vector<pid_t> consumers, workers;
		for (int i = 0; i < kMaxConsumers; i++) {
			pid_t p = fork();
			if (p == 0)
				consumer_process(sh, i, ring_bytes());
			ASSERT_GT(p, 0);
			consumers.push_back(p);
		}
		for (int spin = 0; sh->ready.load() < kMaxConsumers && spin < 10000; spin++) {
			stress::sleep_ms(2);
			for (int i = 0; i < kMaxConsumers; i++)
				ASSERT_EQ(0, sh->consumers[i].setup_error) << kConsumers[i].name;
		}
		ASSERT_EQ(kMaxConsumers, sh->ready.load());
		pid_t follower = fork();
		if (follower == 0)
			log_follower(sh);
		for (int i = 0; i < kWorkers; i++) {
			pid_t p = fork();
			if (p == 0)
				worker(sh, i);
			workers.push_back(p);
		}

		// The storm: the anchor drains; half-way the "killed" consumer is
		// killed; CPU 2 goes off and on every 2.5 s.
		sh->phase.store(PH_STORM);
		const uint64_t t0 = stress::now_ns();
		const uint64_t end = t0 + static_cast<uint64_t>(seconds) * 1000000000ull;
		bool killed = false, cpu2_off = false;
		uint64_t next_flip = t0 + 1500000000ull, hotplugs = 0, next_log = t0 + 1000000000ull;
		int hotplug_errors = 0;
		while (stress::now_ns() < end) {
			anchor.drain_all();
			const uint64_t t = stress::now_ns();
			// The module's lines are collected as they come: over a long
			// storm the kernel's log buffer overwrites its oldest lines.
			if (t >= next_log) {
				take_log();
				next_log = t + 1000000000ull;
			}
			if (!killed && t >= t0 + (end - t0) / 2) {
				kill(consumers[3], SIGKILL);
				killed = true;
			}
			if (t >= next_flip) {
				hotplug_errors += set_online(2, cpu2_off) != 0;
				cpu2_off = !cpu2_off;
				hotplugs++;
				next_flip = t + 2500000000ull;
			}
			stress::sleep_ms(20);
		}
		if (cpu2_off)
			hotplug_errors += set_online(2, true) != 0;
		sh->phase.store(PH_WORKERS_STOP);
		for (pid_t p : workers)
			waitpid(p, nullptr, 0);
		sh->phase.store(PH_CONSUMERS_STOP);
		int status = 0;
		ASSERT_EQ(consumers[3], waitpid(consumers[3], &status, 0));
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
		for (int i = 0; i < 3; i++) {
			ASSERT_EQ(consumers[static_cast<size_t>(i)], waitpid(consumers[static_cast<size_t>(i)], &status, 0));
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kConsumers[i].name;
		}
		waitpid(follower, &status, 0);

		consumer_report anchor_rep{};
		finish(anchor, anchor_rep);
		anchor.close_all();

		uint64_t calls = 0, iterations = 0;
		for (int i = 0; i < kWorkers; i++) {
			calls += sh->getppid_calls[i];
			iterations += sh->iterations[i];
		}
		printf("stress: %llu worker rounds, %llu getppid calls, CPU 2 switched %llu times\n",
		       (unsigned long long)iterations, (unsigned long long)calls, (unsigned long long)hotplugs);
		EXPECT_EQ(0, hotplug_errors);
		EXPECT_GT(calls, 0u);

		uint64_t all_drops = anchor_rep.drops;
		for (int i = 0; i < 3; i++) {
			const consumer_report &r = sh->consumers[i];
			printf("stress: %-9s %10llu records, evt %10llu, drops %8llu, busy %llu, getppid %llu, "
			       "reopens %llu (%llu of all devices)\n",
			       kConsumers[i].name, (unsigned long long)r.records, (unsigned long long)r.evt,
			       (unsigned long long)r.drops, (unsigned long long)r.busy, (unsigned long long)r.getppid,
			       (unsigned long long)r.reopens, (unsigned long long)r.full_reopens);
			EXPECT_EQ(1, r.finished) << kConsumers[i].name;
			EXPECT_EQ(0u, r.bad) << kConsumers[i].name << ":\n" << r.problems;
			EXPECT_STREQ("", r.accounting) << kConsumers[i].name;
			EXPECT_GT(r.records, 0u) << kConsumers[i].name;
			all_drops += r.drops;
		}
		printf("stress: anchor    %10llu records, evt %10llu, drops %8llu\n",
		       (unsigned long long)anchor_rep.records, (unsigned long long)anchor_rep.evt,
		       (unsigned long long)anchor_rep.drops);
		EXPECT_EQ(0u, anchor.bad()) << anchor.problems();
		EXPECT_STREQ("", anchor_rep.accounting);
		EXPECT_GT(sh->consumers[1].reopens, 0u);
		EXPECT_GT(sh->consumers[1].full_reopens, 0u);

		// Every getppid of the workers reached the consumers that select
		// it: read, or one of the drops they counted.
		for (int i : {0, 2}) {
			const consumer_report &r = sh->consumers[i];
			EXPECT_LE(r.getppid, calls) << kConsumers[i].name;
			EXPECT_GE(r.getppid + r.drops + r.busy, calls) << kConsumers[i].name;
		}
		if (check_getppid_loss) {
			// A ring of this size, drained all the time, loses next to
			// nothing, however busy the kernel log is.
			const consumer_report &r = sh->consumers[0];
			EXPECT_GE(r.getppid * 100, calls * 95)
				<< "the log reader's consumer lost " << calls - r.getppid << " of " << calls
				<< " getppid events";
		} else {
			EXPECT_GT(all_drops, 0u) << "the small rings never ran full";
		}

		// The kernel log stayed quiet: no warning, and error lines from the
		// data path only at a rate-limited trickle.
		const follower_report &f = sh->follower;
		printf("stress: the log follower read %llu lines, %llu orvik error lines\n",
		       (unsigned long long)f.lines, (unsigned long long)f.orvik_errors);
		EXPECT_EQ(1, f.finished);
		EXPECT_EQ(0u, f.warnings) << f.first;
		EXPECT_LE(f.orvik_errors, static_cast<uint64_t>(50 + 10 * seconds)) << f.first;
		// Every consumer made was destroyed, the killed one included.
		EXPECT_EQ(count_prefix("orvik: adding new consumer "), count_prefix("orvik: deallocating consumer "));
		alarm(0);
	}
};

class StressStorm : public StormBase {
protected:
	uint32_t ring_bytes() const override { return 8388608; }
	long storm_seconds() const override { return stress::env_number("ORVIK_STRESS_SECONDS", 20); }
};

class StressStormSmallRings : public StormBase {
protected:
	uint32_t ring_bytes() const override { return 16384; }
	long storm_seconds() const override { return stress::env_number("ORVIK_STRESS_SMALL_SECONDS", 5); }
};

TEST_F(StressStorm, FourConsumersAccountForEveryEventExactly)
{
	run_storm(true);
}

TEST_F(StressStormSmallRings, DropsOfFullRingsAddUpExactly)
{
	run_storm(false);
}

} // namespace
