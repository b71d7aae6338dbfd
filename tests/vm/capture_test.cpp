// Capture through the real devices: a consumer selects system calls and
// tracepoints, runs system calls with known arguments, and reads back
// exactly the records they caused, decoded by the module's own catalogue.
// Also the rings' accounting, a small ring that wraps, a second consumer,
// the reset of an open, and the hit counters of the seven probes.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/mman.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_catalogue.h"
#include "tables/ioctl_abi.h"
#include "tables/syscall_table.h"

namespace {

constexpr uint64_t kDefaultBytes = 8388608;

// Native arm64 numbers of the calls of the workloads.
constexpr unsigned NR_chdir = 49, NR_openat = 56, NR_sched_yield = 124, NR_setregid = 143,
		   NR_setreuid = 145, NR_getpid = 172, NR_getuid = 174, NR_geteuid = 175,
		   NR_getgid = 176, NR_getegid = 177, NR_gettid = 178, NR_getsockname = 204,
		   NR_getpeername = 205, NR_close_range = 436, NR_unallocated = 300;

long tid()
{
	return syscall(SYS_gettid);
}

uint64_t now_ns()
{
	timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

std::string le_bytes(uint64_t v, int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
	return s;
}
std::string u16(uint64_t v) { return le_bytes(v, 2); }
std::string u32(uint64_t v) { return le_bytes(v, 4); }
std::string u64(uint64_t v) { return le_bytes(v, 8); }
std::string cstr(const char *s) { return std::string(s, strlen(s) + 1); }

struct want {
	uint16_t type;
	std::vector<std::string> params;
};

std::string show(uint16_t type, const std::vector<std::string> &params)
{
	std::ostringstream o;
	o << type << " " << g_event_info[type].name << "(";
	for (size_t i = 0; i < params.size(); i++) {
		o << (i ? ", " : "") << g_event_info[type].params[i].name << "=";
		for (unsigned char c : params[i]) {
			char h[4];
			snprintf(h, sizeof(h), "%02x", c);
			o << h;
		}
	}
	return o.str() + ")";
}

// The generic exit event of a call without an event of its own.
want generic(unsigned nr)
{
	return {1, {u16(g_syscall_table[nr].syscall_code), u16(nr)}};
}

void expect_stream(const std::vector<want> &expected, const std::vector<vm::event> &got)
{
	const size_t n = std::max(expected.size(), got.size());
	for (size_t i = 0; i < n; i++) {
		std::string w = i < expected.size() ? show(expected[i].type, expected[i].params) : "(none)";
		std::string g = i < got.size() ? show(got[i].type, got[i].params) : "(none)";
		EXPECT_EQ(w, g) << "event " << i;
	}
}

// Checks that an attached tracepoint fired; under the emulator a probe very
// rarely never fires, and the runner repeats the boot once for that.
bool fired(const std::vector<uint64_t> &hits, const char *tracepoint)
{
	if (!hits.empty() && vm::sum(hits) > 0)
		return true;
	vm::request_retry(std::string(tracepoint) + " attached but never fired");
	ADD_FAILURE() << tracepoint << " attached but never fired";
	return false;
}

bool all_zero(const std::vector<uint64_t> &hits)
{
	return !hits.empty() && vm::sum(hits) == 0;
}

class Capture : public vm::loaded_module {
protected:
	void enable(vm::consumer_rings &r, std::initializer_list<unsigned> nrs)
	{
		for (unsigned nr : nrs)
			ASSERT_EQ(0, r.ctl(PPM_IOCTL_ENABLE_SYSCALL, nr)) << nr;
	}
	// The CPU the workloads run on: not 0, which the hotplug rule treats
	// apart, when there is another.
	int work_cpu() const { return vm::possible_cpus() > 2 ? 2 : vm::possible_cpus() - 1; }
	void TearDown() override
	{
		vm::unpin();
		vm::loaded_module::TearDown();
	}
};

// ---- one consumer, one workload ------------------------------------------------

struct results {
	long r[20];
	int e[20];
};

// The system calls of the workload, with nothing else in between: no
// allocation, no output.
__attribute__((noinline)) void run_workload(results *out)
{
	int i = 0;
	auto rec = [&](long r) {
		out->r[i] = r;
		out->e[i] = r < 0 ? errno : 0;
		i++;
	};
	rec(syscall(SYS_getuid));
	rec(syscall(SYS_getuid));
	rec(syscall(SYS_geteuid));
	rec(syscall(SYS_getgid));
	rec(syscall(SYS_getegid));
	rec(syscall(SYS_getpid));
	rec(syscall(SYS_sched_yield));
	rec(syscall(SYS_gettid));
	rec(syscall(SYS_chdir, "/orvik-no-such-dir"));
	rec(syscall(SYS_chdir, "/tmp"));
	rec(syscall(SYS_setreuid, -1, -1));
	rec(syscall(SYS_setregid, -1, -1));
	rec(syscall(SYS_close_range, 1000, 1010, 4 /* CLOSE_RANGE_CLOEXEC */));
	rec(syscall(SYS_close_range, 1000, 1010, 7));
	rec(syscall(SYS_getsockname, -1, nullptr, nullptr));
	rec(syscall(SYS_getpeername, -1, nullptr, nullptr));
	rec(syscall(NR_unallocated));
}
constexpr int kWorkloadCalls = 17;

TEST_F(Capture, ReadsExactlyTheEventsItsSystemCallsCaused)
{
	vm::consumer_rings rings(kDefaultBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	const int cpu = work_cpu();
	ASSERT_TRUE(vm::pin_to_cpu(cpu));

	enable(rings, {NR_getuid, NR_geteuid, NR_getgid, NR_getegid, NR_getpid, NR_sched_yield,
		       NR_gettid, NR_chdir, NR_setreuid, NR_setregid, NR_close_range, NR_getsockname,
		       NR_getpeername, NR_unallocated});
	ASSERT_TRUE(all_zero(vm::tracepoint_hits(rings.fd())));

	results res = {};
	const uint64_t t0 = now_ns();
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	run_workload(&res);
	const std::vector<uint64_t> hits = vm::tracepoint_hits(rings.fd());
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	const uint64_t t1 = now_ns();

	if (!fired(hits, "sys_exit"))
		return;
	EXPECT_GE(hits[static_cast<size_t>(cpu)], static_cast<uint64_t>(kWorkloadCalls));
	// Detaching the last tracepoint set every counter back to 0.
	EXPECT_TRUE(all_zero(vm::tracepoint_hits(rings.fd())));

	// The calls did what the expected records say.
	EXPECT_EQ(0, res.r[0]);
	EXPECT_EQ(ENOENT, res.e[8]);
	EXPECT_EQ(0, res.r[9]);
	EXPECT_EQ(0, res.r[10]);
	EXPECT_EQ(0, res.r[12]);
	EXPECT_EQ(EINVAL, res.e[13]);
	EXPECT_EQ(EBADF, res.e[14]);
	EXPECT_EQ(ENOSYS, res.e[16]);

	const uint64_t none = 0xffffffffu;
	const std::vector<want> expected = {
		{203, {u32(0)}},
		{203, {u32(0)}},
		{205, {u32(0)}},
		{207, {u32(0)}},
		{209, {u32(0)}},
		generic(NR_getpid),
		generic(NR_sched_yield),
		generic(NR_gettid),
		{95, {u64(static_cast<uint64_t>(-ENOENT)), cstr("/orvik-no-such-dir")}},
		{95, {u64(0), cstr("/tmp")}},
		{427, {u64(0), u32(none), u32(none)}},
		{429, {u64(0), u32(none), u32(none)}},
		{451, {u64(0), u32(1000), u32(1010), u32(4)}},
		{451, {u64(static_cast<uint64_t>(-EINVAL)), u32(1000), u32(1010), u32(6)}},
		{39, {}},
		{41, {}},
		generic(NR_unallocated),
	};
	// The routing of the generic calls, as the records carry it.
	EXPECT_EQ(16u, g_syscall_table[NR_getpid].syscall_code);
	EXPECT_EQ(0u, g_syscall_table[NR_unallocated].syscall_code);

	const auto all = rings.drain_all();
	EXPECT_EQ(0, rings.malformed());
	const auto mine = vm::of_thread(all, static_cast<uint64_t>(tid()));
	expect_stream(expected, mine);

	uint64_t last = t0;
	for (const auto &e : mine) {
		EXPECT_EQ(cpu, e.cpu) << "a record of this thread on another CPU's ring";
		EXPECT_GE(e.ts, last) << "timestamps go back";
		EXPECT_LE(e.ts, t1);
		last = e.ts;
	}
	// Records of other threads can only be of the selected calls.
	for (const auto &e : all) {
		bool selected = e.type == 1;
		for (const auto &w : expected)
			selected = selected || w.type == e.type;
		EXPECT_TRUE(selected) << show(e.type, e.params);
	}

	EXPECT_EQ("", rings.counters_consistent());
	const ppm_ring_info &info = *rings.ring(cpu).info;
	EXPECT_EQ(0u, info.drop_buf);
	EXPECT_EQ(0u, info.drop_pf);
	EXPECT_EQ(0u, info.busy_count);
	EXPECT_EQ(0u, info.switch_count);
	EXPECT_GE(info.evt_count, expected.size());
}

TEST_F(Capture, FailedCallsAreLeftOutOnRequest)
{
	vm::consumer_rings rings(kDefaultBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	const int cpu = work_cpu();
	ASSERT_TRUE(vm::pin_to_cpu(cpu));
	enable(rings, {NR_chdir});
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DROP_FAILED_CALLS));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	syscall(SYS_chdir, "/orvik-no-such-dir");
	syscall(SYS_chdir, "/tmp");
	syscall(SYS_chdir, "/orvik-no-such-dir");
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_KEEP_FAILED_CALLS));
	syscall(SYS_chdir, "/orvik-no-such-dir");
	const auto hits = vm::tracepoint_hits(rings.fd());
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	if (!fired(hits, "sys_exit"))
		return;

	const std::vector<want> expected = {
		{95, {u64(0), cstr("/tmp")}},
		{95, {u64(static_cast<uint64_t>(-ENOENT)), cstr("/orvik-no-such-dir")}},
	};
	expect_stream(expected, vm::of_thread(rings.drain_all(), static_cast<uint64_t>(tid())));
	// A left-out call is not even counted.
	EXPECT_EQ(2u, rings.ring(cpu).info->evt_count);
	EXPECT_EQ("", rings.counters_consistent());
}

TEST_F(Capture, ReopeningADeviceResetsItsRingButNotTheSettings)
{
	vm::consumer_rings rings(kDefaultBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	const int cpu = work_cpu();
	ASSERT_TRUE(vm::pin_to_cpu(cpu));
	enable(rings, {NR_getpid});
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	for (int i = 0; i < 5; i++)
		syscall(SYS_getpid);
	ASSERT_EQ(5u, rings.ring(cpu).info->evt_count);
	ASSERT_NE(0u, rings.ring(cpu).info->head);

	// Close and reopen the device of that CPU: its ring starts over; the
	// consumer's settings (the system call selection, the tracepoints) are
	// the consumer's and stay.
	vm::ring_view &r = rings.ring(cpu);
	munmap(const_cast<uint8_t *>(r.data), 2 * kDefaultBytes);
	munmap(r.info, PPM_RING_INFO_MAP_BYTES);
	close(r.fd);
	r = vm::ring_view{};
	r.cpu = cpu;
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	EXPECT_EQ(0u, r.info->head);
	EXPECT_EQ(0u, r.info->tail);
	EXPECT_EQ(0u, r.info->evt_count);

	for (int i = 0; i < 3; i++)
		syscall(SYS_getpid);
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));

	const auto mine = vm::of_thread(rings.drain(cpu), static_cast<uint64_t>(tid()));
	expect_stream({generic(NR_getpid), generic(NR_getpid), generic(NR_getpid)}, mine);
	EXPECT_GE(r.info->evt_count, 3u);
	EXPECT_EQ("", rings.counters_consistent());
}

// ---- a small ring --------------------------------------------------------------

class CaptureSmallRing : public Capture {
protected:
	static constexpr uint64_t S = 16384;
	std::string params() const override { return "g_buffer_bytes_dim=16384"; }

	/* Every ring open and mapped, this thread pinned to its work CPU,
	 * getpid selected and sys_exit attached. */
	void start_getpid_capture(vm::consumer_rings &rings, int *cpu)
	{
		ASSERT_EQ(vm::possible_cpus(), rings.open_all());
		ASSERT_EQ(0, rings.map_all());
		*cpu = work_cpu();
		ASSERT_TRUE(vm::pin_to_cpu(*cpu));
		enable(rings, {NR_getpid});
		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	}
};

TEST_F(CaptureSmallRing, RecordsThatCrossTheEndReadAsOneBlock)
{
	vm::consumer_rings rings(S);
	int cpu = -1;
	ASSERT_NO_FATAL_FAILURE(start_getpid_capture(rings, &cpu));

	// 2000 records of 34 bytes through a ring of 16384: it wraps four
	// times, and 34 does not divide 16384, so records cross the end. The
	// ring is read after every 50 calls, which never fills it.
	std::vector<vm::event> got;
	got.reserve(4000);
	for (int batch = 0; batch < 40; batch++) {
		for (int i = 0; i < 50; i++)
			syscall(SYS_getpid);
		auto part = rings.drain(cpu);
		got.insert(got.end(), part.begin(), part.end());
	}
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	EXPECT_EQ(0, rings.malformed());

	const auto mine = vm::of_thread(got, static_cast<uint64_t>(tid()));
	ASSERT_EQ(2000u, mine.size());
	int crossing = 0;
	const want g = generic(NR_getpid);
	for (const auto &e : mine) {
		ASSERT_EQ(show(g.type, g.params), show(e.type, e.params));
		EXPECT_EQ(34u, e.length);
		crossing += e.offset + e.length > S;
	}
	EXPECT_GE(crossing, 3);
	const ppm_ring_info &info = *rings.ring(cpu).info;
	EXPECT_EQ(0u, info.drop_buf);
	EXPECT_EQ("", rings.counters_consistent());
	// Byte k of the mapping is byte k - S.
	const uint8_t *d = rings.ring(cpu).data;
	EXPECT_EQ(0, memcmp(d, d + S, S));
}

TEST_F(CaptureSmallRing, AFullRingDropsAndCountsWhatDoesNotFit)
{
	vm::consumer_rings rings(S);
	int cpu = -1;
	ASSERT_NO_FATAL_FAILURE(start_getpid_capture(rings, &cpu));
	for (int i = 0; i < 600; i++)
		syscall(SYS_getpid);
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));

	// One byte always stays free: (S - 1) / 34 records fit, the rest is
	// counted as dropped for a full ring.
	const auto got = rings.drain(cpu);
	const auto mine = vm::of_thread(got, static_cast<uint64_t>(tid()));
	const ppm_ring_info &info = *rings.ring(cpu).info;
	EXPECT_EQ((S - 1) / 34, got.size());
	EXPECT_EQ(got.size(), mine.size());
	EXPECT_EQ(600u, info.evt_count);
	EXPECT_EQ(600u - got.size(), info.drop_buf);
	EXPECT_EQ("", rings.counters_consistent());
	// The generic event has no drop category of its own.
	EXPECT_EQ(0u, info.drop_buf_other_x);
}

// ---- two consumers ---------------------------------------------------------------

struct child_report {
	int status; // 0, or the step that failed
	int malformed;
	uint64_t getuid_of_parent, getuid_of_child, generic_events, other_events;
	uint64_t hits_while_parent_attached;
	char consistent[256];
};

TEST_F(Capture, ASecondConsumerInAnotherProcessHasItsOwnStream)
{
	vm::consumer_rings rings(kDefaultBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	enable(rings, {NR_getpid});
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));

	int ready[2], go[2], report[2];
	ASSERT_EQ(0, pipe(ready));
	ASSERT_EQ(0, pipe(go));
	ASSERT_EQ(0, pipe(report));
	const long parent_tid = tid();

	pid_t child = fork();
	if (child == 0) {
		child_report rep = {};
		vm::consumer_rings own(kDefaultBytes);
		char c;
		if (own.open_all() != vm::possible_cpus() || own.map_all() != 0)
			rep.status = 1;
		else if (own.ctl(PPM_IOCTL_ENABLE_SYSCALL, NR_getuid) != 0 ||
			 own.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT) != 0)
			rep.status = 2;
		(void)!write(ready[1], "r", 1);
		if (read(go[0], &c, 1) != 1)
			rep.status = 3;
		for (int i = 0; i < 3; i++)
			syscall(SYS_getpid);
		for (int i = 0; i < 7; i++)
			syscall(SYS_getuid);
		if (own.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT) != 0)
			rep.status = 4;
		// The parent still holds sys_exit: the counters go on.
		rep.hits_while_parent_attached = vm::sum(vm::tracepoint_hits(own.fd()));
		const long me = syscall(SYS_gettid);
		for (const auto &e : own.drain_all()) {
			if (e.type == 203 && e.tid == static_cast<uint64_t>(parent_tid))
				rep.getuid_of_parent++;
			else if (e.type == 203 && e.tid == static_cast<uint64_t>(me))
				rep.getuid_of_child++;
			else if (e.type == 1)
				rep.generic_events++;
			else
				rep.other_events++;
		}
		rep.malformed = own.malformed();
		snprintf(rep.consistent, sizeof(rep.consistent), "%s", own.counters_consistent().c_str());
		(void)!write(report[1], &rep, sizeof(rep));
		_exit(0);
	}
	char c = 0;
	ASSERT_EQ(1, read(ready[0], &c, 1));
	for (int i = 0; i < 5; i++)
		syscall(SYS_getpid);
	for (int i = 0; i < 5; i++)
		syscall(SYS_getuid);
	(void)!write(go[1], "g", 1);
	child_report rep = {};
	ASSERT_EQ((ssize_t)sizeof(rep), read(report[0], &rep, sizeof(rep)));
	int status = 0;
	ASSERT_EQ(child, waitpid(child, &status, 0));
	EXPECT_EQ(0, status);

	const auto hits = vm::tracepoint_hits(rings.fd());
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	if (!fired(hits, "sys_exit"))
		return;
	EXPECT_TRUE(all_zero(vm::tracepoint_hits(rings.fd())));

	// The child's consumer took getuid from both processes and nothing else.
	EXPECT_EQ(0, rep.status);
	EXPECT_EQ(0, rep.malformed);
	EXPECT_EQ(5u, rep.getuid_of_parent);
	EXPECT_EQ(7u, rep.getuid_of_child);
	EXPECT_EQ(0u, rep.generic_events);
	EXPECT_EQ(0u, rep.other_events);
	EXPECT_GT(rep.hits_while_parent_attached, 0u);
	EXPECT_STREQ("", rep.consistent);
	EXPECT_EQ(2, count_prefix("orvik: adding new consumer "));
	EXPECT_EQ(1, count_prefix("orvik: deallocating consumer "));

	// This consumer took getpid from both, and no getuid.
	const auto all = rings.drain_all();
	EXPECT_EQ(0, rings.malformed());
	const std::vector<want> five(5, generic(NR_getpid)), three(3, generic(NR_getpid));
	expect_stream(five, vm::of_thread(all, static_cast<uint64_t>(parent_tid)));
	expect_stream(three, vm::of_thread(all, static_cast<uint64_t>(child)));
	for (const auto &e : all)
		EXPECT_EQ(1, e.type) << show(e.type, e.params);
	EXPECT_EQ("", rings.counters_consistent());
	for (int p : {ready[0], ready[1], go[0], go[1], report[0], report[1]})
		close(p);
}

// ---- the seven probes ---------------------------------------------------------------

void on_usr1(int) {}

void trigger(unsigned code, int n)
{
	switch (code) {
	case TP_SYS_ENTER:
		for (int i = 0; i < n; i++) {
			int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/", O_RDONLY | O_DIRECTORY));
			if (fd >= 0)
				close(fd);
		}
		break;
	case TP_SYS_EXIT:
	case TP_PAGE_FAULT_USER:
	case TP_PAGE_FAULT_KERNEL:
		for (int i = 0; i < n; i++)
			syscall(SYS_getpid);
		break;
	case TP_SCHED_SWITCH:
		for (int i = 0; i < n; i++)
			usleep(1000);
		break;
	case TP_SIGNAL_DELIVER:
		signal(SIGUSR1, on_usr1);
		for (int i = 0; i < n; i++)
			kill(getpid(), SIGUSR1);
		signal(SIGUSR1, SIG_DFL);
		break;
	case TP_SCHED_PROCESS_EXIT:
	case TP_SCHED_PROC_FORK:
	case TP_SCHED_PROC_EXEC:
		for (int i = 0; i < n; i++) {
			pid_t p = fork();
			if (p == 0) {
				if (code == TP_SCHED_PROC_EXEC)
					execl("/bin/true", "true", static_cast<char *>(nullptr));
				_exit(0);
			}
			waitpid(p, nullptr, 0);
		}
		break;
	}
}

struct probe_case {
	unsigned code;
	const char *name;
	bool registers; // a probe exists for the code
	bool context;   // its events are of the context category
	int null_event; // the event its hits write (0: none of its own)
};

TEST_F(Capture, EachProbeCountsItsHitsUntilTheLastDetach)
{
	const probe_case cases[] = {
		{TP_SYS_ENTER, "sys_enter", true, false, 0},
		{TP_SYS_EXIT, "sys_exit", true, false, 0},
		{TP_SCHED_PROCESS_EXIT, "sched_process_exit", true, true, 186},
		{TP_SCHED_SWITCH, "sched_switch", true, true, 0},
		{TP_PAGE_FAULT_USER, "page_fault_user", false, false, 0},
		{TP_PAGE_FAULT_KERNEL, "page_fault_kernel", false, false, 0},
		{TP_SIGNAL_DELIVER, "signal_deliver", true, false, 232},
		{TP_SCHED_PROC_FORK, "sched_process_fork", true, false, 223},
		{TP_SCHED_PROC_EXEC, "sched_process_exec", true, false, 293},
	};
	constexpr int n = 20;
	const int cpu = work_cpu();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A fresh consumer per code, with no system call selected.
		vm::consumer_rings rings(kDefaultBytes);
		ASSERT_EQ(vm::possible_cpus(), rings.open_all());
		ASSERT_EQ(0, rings.map_all());
		ASSERT_TRUE(vm::pin_to_cpu(cpu));

		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, c.code));
		if (c.code == TP_SYS_ENTER) {
			// Attached with no entry call selected, sys_enter is not
			// even registered: the openats pass no probe.
			trigger(c.code, n);
			EXPECT_TRUE(all_zero(vm::tracepoint_hits(rings.fd())));
			// Selecting connect, which the trigger never calls,
			// registers it: every openat entry counts, none is recorded.
			ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, SYS_connect));
		}
		trigger(c.code, n);
		const auto hits = vm::tracepoint_hits(rings.fd());
		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, c.code));
		ASSERT_EQ(static_cast<size_t>(vm::possible_cpus()), hits.size());

		if (c.registers) {
			if (!fired(hits, c.name))
				return;
			EXPECT_GE(vm::sum(hits), static_cast<uint64_t>(n));
		} else {
			EXPECT_EQ(0u, vm::sum(hits)) << "nothing is attached for this code";
		}
		if (c.code == TP_SYS_ENTER) {
			// Only openat, connect and openat2 pass the enter probe: the
			// closes and the ioctls do not count.
			EXPECT_GE(hits[static_cast<size_t>(cpu)], static_cast<uint64_t>(n));
			EXPECT_LE(vm::sum(hits), static_cast<uint64_t>(n + 10));
		}
		EXPECT_TRUE(all_zero(vm::tracepoint_hits(rings.fd())));

		// System call events are selected by the (empty) system call set
		// before anything is counted; the other events reach the rings.
		rings.drain_all();
		EXPECT_EQ(0, rings.malformed());
		EXPECT_EQ("", rings.counters_consistent());
		uint64_t evt = 0, sw = 0, busy = 0;
		for (int i = 0; i < rings.cpus(); i++) {
			evt += rings.ring(i).info->evt_count;
			sw += rings.ring(i).info->switch_count;
			busy += rings.ring(i).info->busy_count;
		}
		if (c.code == TP_SYS_ENTER || c.code == TP_SYS_EXIT || !c.registers) {
			EXPECT_EQ(0u, evt);
		} else {
			EXPECT_GE(evt, c.code == TP_SCHED_SWITCH ? 1u : static_cast<uint64_t>(n));
		}
		// Context events are counted as switches, whatever became of them.
		EXPECT_EQ(c.context ? evt + busy : 0u, sw);
		vm::unpin();
	}
}

TEST_F(Capture, HitCountersStayWhileAnyTracepointIsAttached)
{
	vm::consumer_rings rings(kDefaultBytes);
	ASSERT_GE(rings.open_all(), 1);
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_ENTER));
	trigger(TP_SYS_ENTER, 5);
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_ENTER));
	const auto still = vm::tracepoint_hits(rings.fd());
	if (!fired(still, "sys_exit"))
		return;
	// Attaching twice changes nothing; one detach takes it away.
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	EXPECT_TRUE(all_zero(vm::tracepoint_hits(rings.fd())));
	// Closing the consumer detaches what it still holds.
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	trigger(TP_SYS_EXIT, 5);
	rings.close_all();
	vm::consumer_rings other(kDefaultBytes);
	ASSERT_GE(other.open_all(), 1);
	EXPECT_TRUE(all_zero(vm::tracepoint_hits(other.fd())));
}

} // namespace
