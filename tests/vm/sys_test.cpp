// The process control, memory, IPC and administration events on the real
// kernel: a workload makes each call with known arguments (some in a child
// process), and the records it caused are checked parameter by parameter,
// by the catalogue's parameter names, against the values the calls used
// and the kernel's own answers.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <linux/futex.h>
#include <linux/io_uring.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/uio.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/epoll.h>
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

// Each capture drains its rings once, after the workload has ended, and requires zero drops. The
// rings must therefore hold everything the selected calls of the whole machine produce in that
// time.
constexpr uint64_t kRingBytes = 8388608;

// The thread id, which is what records carry in tid. capture() uses it to pick out the caller's
// own records.
long tid()
{
	return syscall(SYS_gettid);
}

// ---- reading a record by parameter name ----------------------------------

const std::string &raw(const vm::event &e, const char *name)
{
	// Static because the function returns a reference, which has to stay valid after a failed
	// lookup.
	static const std::string none = "(no such parameter)";
	const event_descriptor &d = g_event_info[e.type];
	// Stops at the shorter of the declared list and the values present, so a record with too few
	// parameters ends in the failure below instead of reading past its values.
	for (uint32_t i = 0; i < d.nparams && i < e.params.size(); i++) {
		if (!strcmp(d.params[i].name, name))
			return e.params[i];
	}
	// This failure does not stop the test. The caller goes on with the placeholder text, so the
	// comparisons that follow may fail as well.
	ADD_FAILURE() << d.name << " has no parameter " << name;
	return none;
}

// A number, sign-extended from its width.
int64_t sval(const vm::event &e, const char *name)
{
	const std::string &b = raw(e, name);
	uint64_t v = vm::le(b);
	// A 4-byte ffffffff has bit 31 set, so the upper 32 bits are filled and the result is -1. The
	// size limits keep the shifts defined: an empty value has no sign bit, and at 8 bytes the fill
	// would shift by 64.
	if (b.size() > 0 && b.size() < 8 && (v >> (8 * b.size() - 1)) & 1)
		v |= ~0ULL << (8 * b.size());
	return static_cast<int64_t>(v);
}

// No sign extension here: a 4-byte -1 reads as 4294967295. Results, descriptors and pids that may
// be negative belong in sval().
uint64_t uval(const vm::event &e, const char *name)
{
	return vm::le(raw(e, name));
}

// A string parameter without its 0 byte.
std::string text(const vm::event &e, const char *name)
{
	std::string s = raw(e, name);
	// Removes one 0 byte at most. An empty parameter and a lone 0 byte both come out as "", so a
	// check that must tell them apart uses raw().
	if (!s.empty() && s.back() == '\0')
		s.pop_back();
	return s;
}

// A dynamic parameter: its index byte and its value.
int dyn_index(const vm::event &e, const char *name)
{
	const std::string &b = raw(e, name);
	// An empty parameter gives -1. The cast keeps index bytes of 128 and above positive, so they
	// cannot be mistaken for it.
	return b.empty() ? -1 : static_cast<unsigned char>(b[0]);
}
uint64_t dyn_value(const vm::event &e, const char *name)
{
	const std::string &b = raw(e, name);
	// The guard is needed because substr(1) throws on an empty string. An absent value and a
	// stored 0 both read as 0 here; dyn_index() tells them apart.
	return b.empty() ? 0 : vm::le(b.substr(1));
}

// ---- capturing a workload -------------------------------------------------

// Every Sys test also runs under a second consumer: orvik-capture with its
// default selection (every system call and tracepoint but sched_switch),
// its output thrown away. The fixture fails a test whose kernel log then
// holds an error line, so every event of the machine during the test, not
// only the selected calls, must have a filler that writes what its event
// declares.
class Sys : public vm::loaded_module {
protected:
	// Starts the second consumer and returns once it holds as many of the module's devices as
	// there are possible CPUs, so that each test body begins with it in place.
	void SetUp() override
	{
		vm::loaded_module::SetUp();
		// A fatal failure in the base set-up returns from that function alone, so it has to be
		// looked for here. capture_tool then stays -1 and TearDown() leaves the tool alone.
		if (HasFatalFailure())
			return;
		capture_tool = fork();
		if (capture_tool == 0) {
			int null = open("/dev/null", O_WRONLY);
			dup2(null, 1);
			dup2(null, 2);
			execl("/bin/orvik-capture", "orvik-capture", static_cast<char *>(nullptr));
			// Reached when the exec fails. _exit ends the child without running the test program's
			// exit handlers a second time, and 127 shows up in the parent's check below.
			_exit(127);
		}
		ASSERT_GT(capture_tool, 0);
		// Started once it holds a device of every CPU.
		bool started = false;
		// Up to 200 rounds with a 20 ms pause, so about 4 seconds of sleep plus the time of the ls
		// commands.
		for (int i = 0; i < 200 && !started; i++) {
			int st = 0;
			// With WNOHANG, 0 means the tool is still running. A tool that has already ended
			// returns its pid, which fails the test at once instead of using up the whole wait.
			ASSERT_EQ(0, waitpid(capture_tool, &st, WNOHANG)) << "orvik-capture ended at once";
			std::string fds = vm::run_command("ls -l /proc/" + std::to_string(capture_tool) + "/fd");
			int n = 0;
			// ls -l prints the target of every descriptor link, so each occurrence of the device
			// prefix is one open device. Searching on from at + 1 finds the next one.
			for (size_t at = fds.find("/dev/orvik"); at != std::string::npos; at = fds.find("/dev/orvik", at + 1))
				n++;
			started = n == vm::possible_cpus();
			if (!started)
				usleep(20000);
		}
		ASSERT_TRUE(started) << "orvik-capture did not open its devices";
	}

	void TearDown() override
	{
		// The test for a positive pid matters: kill(-1, ...) would signal every process it is
		// allowed to reach.
		if (capture_tool > 0) {
			// The tool has to end by itself on SIGINT with status 0; death by the signal counts as
			// a failure. It is reaped before the base tear-down, so its device descriptors are
			// closed by then.
			kill(capture_tool, SIGINT);
			int st = 0;
			EXPECT_EQ(capture_tool, waitpid(capture_tool, &st, 0));
			EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "orvik-capture status " << st;
		}
		vm::loaded_module::TearDown();
	}

	// Pid of the running orvik-capture, or -1 while none was started.
	pid_t capture_tool = -1;

	// Runs the workload with sys_exit attached and the calls selected, and
	// returns the records of the calling thread and of the processes it
	// names in children.
	std::vector<vm::event> capture(const std::vector<unsigned> &nrs,
				       const std::function<void()> &workload)
	{
		// The rings belong to this one capture. The order below is open, map, select, attach, so
		// the workload's first call already meets a complete set-up.
		vm::consumer_rings rings(kRingBytes);
		EXPECT_EQ(vm::possible_cpus(), rings.open_all());
		EXPECT_EQ(0, rings.map_all());
		for (unsigned nr : nrs)
			EXPECT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, nr)) << nr;
		// Filled by the workload. Pids left from an earlier capture of the same test would let
		// foreign records through the filter below.
		children.clear();
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
		workload();
		// This query is itself an ioctl of the calling thread, made while sys_exit is still
		// attached. A test that selects SYS_ioctl finds it among its records and has to filter it
		// out.
		const std::vector<uint64_t> hits = vm::tracepoint_hits(rings.fd());
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
		// No hit at all means the tracepoint did not work, so a retry is requested besides the
		// failure. The rest still runs and returns whatever was found.
		if (hits.empty() || vm::sum(hits) == 0) {
			vm::request_retry("sys_exit attached but never fired");
			ADD_FAILURE() << "sys_exit attached but never fired";
		}
		// Drained after the detach, so that the rings are no longer being filled by this
		// consumer's tracepoint while they are read and their counters compared.
		const auto all = rings.drain_all();
		EXPECT_EQ(0, rings.malformed());
		EXPECT_EQ("", rings.counters_consistent());
		for (int cpu = 0; cpu < rings.cpus(); cpu++) {
			if (rings.ring(cpu).info) {
				// The tests count records exactly, so a single drop would make a missing record
				// impossible to interpret. Both drop counters must be 0 on every mapped ring.
				EXPECT_EQ(0u, rings.ring(cpu).info->drop_pf) << "cpu " << cpu;
				EXPECT_EQ(0u, rings.ring(cpu).info->drop_buf) << "cpu " << cpu;
			}
		}
		// The rings hold the selected calls of every process on the machine, orvik-capture
		// included. A single-threaded child's thread id equals its pid, so pids can go into the
		// same set.
		std::set<uint64_t> tids = {static_cast<uint64_t>(tid())};
		for (pid_t c : children)
			tids.insert(static_cast<uint64_t>(c));
		std::vector<vm::event> mine;
		for (const auto &e : all)
			if (tids.count(e.tid))
				mine.push_back(e);
		// Each CPU has its own ring, and a thread may move between CPUs during the workload.
		// Sorting by time restores the order of its calls, which the tests rely on when they index
		// records; equal stamps keep their drained order.
		std::stable_sort(mine.begin(), mine.end(),
				 [](const vm::event &a, const vm::event &b) { return a.ts < b.ts; });
		return mine;
	}

	// Forks a child that runs body and exits with its result; waits for it.
	int in_child(const std::function<int()> &body)
	{
		pid_t p = fork();
		// The raw exit_group skips exit handlers and stream flushing, which belong to the parent.
		// The exit status keeps just the low 8 bits of the body's result.
		if (p == 0)
			syscall(SYS_exit_group, body());
		// Added before the wait, so children.back() names this child as soon as the function
		// returns.
		children.push_back(p);
		int st = 0;
		waitpid(p, &st, 0);
		// Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
		return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	}

	// The processes whose records capture() keeps beside the caller's. in_child() adds to it; a
	// workload that forks by itself must add its child before it ends.
	std::vector<pid_t> children;
};

// The records of one event type, in time order.
std::vector<vm::event> of_type(const std::vector<vm::event> &evs, uint16_t type, uint64_t tid_only = 0)
{
	// The input order is kept, so the result is in time order for what capture() returned. A
	// tid_only of 0 takes the records of every thread in the list.
	std::vector<vm::event> out;
	for (const auto &e : evs)
		if (e.type == type && (!tid_only || e.tid == tid_only))
			out.push_back(e);
	return out;
}

// After a fork the child has this word at the same address with the same value, so the parent can
// ask for it by its own pointer. Volatile keeps the value in memory, where ptrace reads it.
volatile uint64_t g_peek_word = 0x0123456789abcdefULL;

// ---- process control and credentials --------------------------------------

TEST_F(Sys, PtraceOfAChild)
{
	pid_t child = -1;
	long peeked = 0, cont = -1;
	auto evs = capture({SYS_ptrace}, [&] {
		child = fork();
		if (child == 0) {
			ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
			// The stop lets the parent's first waitpid return while the child is alive and traced,
			// which the peek needs.
			raise(SIGSTOP);
			syscall(SYS_exit_group, 0);
		}
		// Added by hand: in_child() would wait for the child to end, but this test has to act on
		// it while it is stopped.
		children.push_back(child);
		int st = 0;
		waitpid(child, &st, 0);
		errno = 0;
		peeked = ptrace(PTRACE_PEEKDATA, child, (void *)&g_peek_word, nullptr);
		// A null data argument is signal 0, so the pending SIGSTOP is discarded and the child runs
		// on to its exit, which the next waitpid collects.
		cont = ptrace(PTRACE_CONT, child, nullptr, nullptr);
		waitpid(child, &st, 0);
	});
	ASSERT_EQ(static_cast<long>(g_peek_word), peeked);
	ASSERT_EQ(0, cont);

	auto traceme = of_type(evs, 169, static_cast<uint64_t>(child));
	ASSERT_EQ(1u, traceme.size());
	EXPECT_EQ(1u, uval(traceme[0], "request")); // PTRACE_TRACEME
	EXPECT_EQ(0, sval(traceme[0], "res"));

	auto mine = of_type(evs, 169, static_cast<uint64_t>(tid()));
	ASSERT_EQ(2u, mine.size());
	const vm::event &peek = mine[0];
	EXPECT_EQ(3u, uval(peek, "request")); // PTRACE_PEEKDATA
	EXPECT_EQ(child, sval(peek, "pid"));
	// The index byte says which form the value has: the peek's address and data carry 0, while the
	// data of PTRACE_CONT further down carries 1, for a signal.
	EXPECT_EQ(0, dyn_index(peek, "addr"));
	EXPECT_EQ(reinterpret_cast<uint64_t>(&g_peek_word), dyn_value(peek, "addr"));
	EXPECT_EQ(0, dyn_index(peek, "data"));
	// The raw system call stores the word through its data pointer, a detail glibc's wrapper hides
	// by returning it. The record is expected to hold the word, not that pointer.
	EXPECT_EQ(0x0123456789abcdefULL, dyn_value(peek, "data")) << "the word the call read";
	const vm::event &c = mine[1];
	EXPECT_EQ(8u, uval(c, "request")); // PTRACE_CONT
	EXPECT_EQ(1, dyn_index(c, "data")) << "a signal";
	EXPECT_EQ(0u, dyn_value(c, "data"));
}

TEST_F(Sys, PrctlNamesAndSubreaper)
{
	// A thread name takes at most 16 bytes with its 0 byte, so the 17th byte keeps each buffer
	// terminated.
	char old_name[17] = {}, got_name[17] = {};
	int subreaper = -1;
	long r[5] = {};
	auto evs = capture({SYS_prctl}, [&] {
		r[0] = prctl(PR_GET_NAME, old_name);
		r[1] = prctl(PR_SET_NAME, "orvik-sys");
		r[2] = prctl(PR_GET_NAME, got_name);
		r[3] = prctl(PR_SET_CHILD_SUBREAPER, 1);
		r[4] = prctl(PR_GET_CHILD_SUBREAPER, &subreaper);
		// These two calls restore the test process for the tests after this one. They are captured
		// too, which is why 7 records are expected although 5 results are kept.
		prctl(PR_SET_CHILD_SUBREAPER, 0);
		prctl(PR_SET_NAME, old_name);
	});
	ASSERT_STREQ("orvik-sys", got_name);
	ASSERT_EQ(1, subreaper);
	auto p = of_type(evs, 401);
	ASSERT_EQ(7u, p.size());
	EXPECT_EQ(16u, uval(p[0], "option"));
	EXPECT_EQ(old_name, text(p[0], "arg2_str"));
	EXPECT_EQ(15u, uval(p[1], "option"));
	EXPECT_EQ("orvik-sys", text(p[1], "arg2_str"));
	EXPECT_EQ(0, sval(p[1], "arg2_int"));
	EXPECT_EQ("orvik-sys", text(p[2], "arg2_str"));
	EXPECT_EQ(36u, uval(p[3], "option")); // PR_SET_CHILD_SUBREAPER
	EXPECT_EQ(1, sval(p[3], "arg2_int"));
	// raw() rather than text(), to show that the parameter is empty and does not hold a lone 0
	// byte.
	EXPECT_EQ("", raw(p[3], "arg2_str"));
	EXPECT_EQ(37u, uval(p[4], "option"));
	EXPECT_EQ(1, sval(p[4], "arg2_int")) << "the answer the call stored";
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(r[i], sval(p[i], "res"));
}

// The signal calls run in the test process, since signal 0 delivers nothing. The namespace and
// identity calls run in a child because they would change the test process for good.
TEST_F(Sys, SignalsNamespacesAndIdentities)
{
	long k0 = -1, k1 = 0, tg = -1;
	int child_rc = -1;
	auto evs = capture({SYS_kill, SYS_tgkill, SYS_unshare, SYS_setns, SYS_setresuid,
			    SYS_setresgid},
			   [&] {
		k0 = syscall(SYS_kill, getpid(), 0);
		// Linux pids stay far below 0x7ffffff0, so no process can receive this SIGTERM and the
		// call fails with ESRCH.
		k1 = syscall(SYS_kill, 0x7ffffff0, SIGTERM);
		tg = syscall(SYS_tgkill, getpid(), tid(), 0);
		child_rc = in_child([] {
			// Opened before the unshare, so it refers to the original namespace and setns has
			// somewhere to return to.
			int ns = open("/proc/self/ns/uts", O_RDONLY);
			if (ns < 0 || syscall(SYS_unshare, CLONE_NEWUTS) != 0)
				return 1;
			if (syscall(SYS_setns, ns, CLONE_NEWUTS) != 0)
				return 2;
			// The group ids have to come first: once setresuid has left root, the child no longer
			// has the capability to change them. The distinct return values 1 to 4 tell which step
			// failed.
			if (syscall(SYS_setresgid, 100, 101, 102) != 0)
				return 3;
			if (syscall(SYS_setresuid, 1000, 1001, 1002) != 0)
				return 4;
			return 0;
		});
	});
	ASSERT_EQ(0, k0);
	ASSERT_EQ(-1, k1);
	ASSERT_EQ(0, tg);
	ASSERT_EQ(0, child_rc);

	auto kills = of_type(evs, 129);
	ASSERT_EQ(2u, kills.size());
	EXPECT_EQ(getpid(), sval(kills[0], "pid"));
	EXPECT_EQ(0u, uval(kills[0], "sig"));
	EXPECT_EQ(0, sval(kills[0], "res"));
	EXPECT_EQ(0x7ffffff0, sval(kills[1], "pid"));
	EXPECT_EQ(static_cast<uint64_t>(SIGTERM), uval(kills[1], "sig"));
	// syscall() turned this failure into -1 and errno; the record keeps the kernel's own negative
	// number.
	EXPECT_EQ(-ESRCH, sval(kills[1], "res"));
	auto tgk = of_type(evs, 133);
	ASSERT_EQ(1u, tgk.size());
	EXPECT_EQ(getpid(), sval(tgk[0], "pid"));
	EXPECT_EQ(tid(), sval(tgk[0], "tid"));
	EXPECT_EQ(0u, uval(tgk[0], "sig"));

	auto un = of_type(evs, 285);
	ASSERT_EQ(1u, un.size());
	EXPECT_EQ(0, sval(un[0], "res"));
	// The record has its own flag encoding: natively CLONE_NEWUTS is 0x04000000.
	EXPECT_EQ(0x80u, uval(un[0], "flags")); // CLONE_NEWUTS
	auto sn = of_type(evs, 241);
	ASSERT_EQ(1u, sn.size());
	EXPECT_EQ(0, sval(sn[0], "res"));
	// The child's descriptor number is not passed back to the parent, so the check is just that it
	// lies above the three standard ones.
	EXPECT_GE(sval(sn[0], "fd"), 3);
	EXPECT_EQ(0x80u, uval(sn[0], "nstype"));
	auto rg = of_type(evs, 195);
	ASSERT_EQ(1u, rg.size());
	EXPECT_EQ(0, sval(rg[0], "res"));
	EXPECT_EQ(100u, uval(rg[0], "rgid"));
	EXPECT_EQ(101u, uval(rg[0], "egid"));
	EXPECT_EQ(102u, uval(rg[0], "sgid"));
	auto ru = of_type(evs, 193);
	ASSERT_EQ(1u, ru.size());
	EXPECT_EQ(1000u, uval(ru[0], "ruid"));
	EXPECT_EQ(1001u, uval(ru[0], "euid"));
	EXPECT_EQ(1002u, uval(ru[0], "suid"));
}

TEST_F(Sys, CapsetLimitsPidfdAndSeccomp)
{
	// Version 3 of the interface splits each capability set into 32-bit halves, hence the two data
	// elements. Pid 0 means the calling thread.
	__user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct caps[2] = {};
	long cs = -1, gl = -1, sl = -1, pl = -1, pfd = -1, pfd2 = -1, got = -1;
	struct rlimit nofile = {}, old = {};
	int pipefd[2] = {-1, -1}, child_rc = -1;
	// Read before the capture, so that capset can write back the same sets and the test process
	// keeps its capabilities.
	ASSERT_EQ(0, syscall(SYS_capget, &hdr, caps));
	auto evs = capture({SYS_capset, SYS_getrlimit, SYS_setrlimit, SYS_prlimit64,
			    SYS_pidfd_open, SYS_pidfd_getfd, SYS_seccomp},
			   [&] {
		cs = syscall(SYS_capset, &hdr, caps);
		gl = syscall(SYS_getrlimit, RLIMIT_NOFILE, &nofile);
		sl = syscall(SYS_setrlimit, RLIMIT_NOFILE, &nofile);
		// The null new limit makes this a pure read, and the record is expected to show newcur and
		// newmax as 0. The setrlimit before it writes back what getrlimit returned, so no limit
		// changes.
		pl = syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &old);
		pfd = syscall(SYS_pidfd_open, getpid(), 0);
		pfd2 = syscall(SYS_pidfd_open, getpid(), O_NONBLOCK);
		if (pipe(pipefd) == 0)
			got = syscall(SYS_pidfd_getfd, pfd, pipefd[0], 0);
		// Strict mode cannot be left again, so a child enters it. Returning from the body would
		// make in_child() call exit_group, which the kernel answers with SIGKILL; the direct exit
		// gives the expected status 0.
		child_rc = in_child([] {
			if (syscall(SYS_seccomp, 0 /* SECCOMP_SET_MODE_STRICT */, 0, nullptr) != 0)
				return 1;
			// Strict mode allows exit, not exit_group.
			syscall(SYS_exit, 0);
			return 2;
		});
	});
	ASSERT_EQ(0, cs);
	ASSERT_EQ(0, gl);
	ASSERT_EQ(0, sl);
	ASSERT_EQ(0, pl);
	ASSERT_GE(pfd, 0);
	ASSERT_GE(pfd2, 0);
	ASSERT_GE(got, 0);
	ASSERT_EQ(0, child_rc);

	auto cap = of_type(evs, 353);
	ASSERT_EQ(1u, cap.size());
	const uint64_t mask = 0x1ffffffffffULL;
	// Joins the two halves into one 64-bit set: lo 0x1 and hi 0x1 give 0x100000001. The mask then
	// cuts the expected value, so the record must not carry bits outside it.
	auto word = [](uint32_t lo, uint32_t hi) { return (static_cast<uint64_t>(hi) << 32) | lo; };
	EXPECT_EQ(word(caps[0].permitted, caps[1].permitted) & mask, uval(cap[0], "cap_permitted"));
	EXPECT_EQ(word(caps[0].effective, caps[1].effective) & mask, uval(cap[0], "cap_effective"));
	EXPECT_EQ(word(caps[0].inheritable, caps[1].inheritable) & mask, uval(cap[0], "cap_inheritable"));
	EXPECT_NE(0u, uval(cap[0], "cap_effective")) << "root has capabilities";

	auto g = of_type(evs, 141);
	ASSERT_EQ(1u, g.size());
	EXPECT_EQ(static_cast<int64_t>(nofile.rlim_cur), sval(g[0], "cur"));
	EXPECT_EQ(static_cast<int64_t>(nofile.rlim_max), sval(g[0], "max"));
	EXPECT_EQ(7u, uval(g[0], "resource"));
	auto s = of_type(evs, 143);
	ASSERT_EQ(1u, s.size());
	EXPECT_EQ(static_cast<int64_t>(nofile.rlim_cur), sval(s[0], "cur"));
	auto p = of_type(evs, 145);
	ASSERT_EQ(1u, p.size());
	EXPECT_EQ(0, sval(p[0], "newcur"));
	EXPECT_EQ(0, sval(p[0], "newmax"));
	EXPECT_EQ(static_cast<int64_t>(old.rlim_cur), sval(p[0], "oldcur"));
	EXPECT_EQ(static_cast<int64_t>(old.rlim_max), sval(p[0], "oldmax"));
	EXPECT_EQ(0, sval(p[0], "pid"));
	EXPECT_EQ(7u, uval(p[0], "resource"));

	auto po = of_type(evs, 409);
	ASSERT_EQ(2u, po.size());
	EXPECT_EQ(pfd, sval(po[0], "fd"));
	EXPECT_EQ(getpid(), sval(po[0], "pid"));
	EXPECT_EQ(0u, uval(po[0], "flags"));
	EXPECT_EQ(pfd2, sval(po[1], "fd"));
	EXPECT_EQ(1u, uval(po[1], "flags")); // PIDFD_NONBLOCK
	auto gf = of_type(evs, 407);
	ASSERT_EQ(1u, gf.size());
	EXPECT_EQ(got, sval(gf[0], "fd"));
	EXPECT_EQ(pfd, sval(gf[0], "pid_fd"));
	EXPECT_EQ(pipefd[0], sval(gf[0], "target_fd"));

	auto sc = of_type(evs, 299);
	ASSERT_EQ(1u, sc.size());
	EXPECT_EQ(0, sval(sc[0], "res"));
	EXPECT_EQ(0u, uval(sc[0], "op"));
	// The one seccomp record must come from the child, which in_child() added last.
	EXPECT_EQ(static_cast<uint64_t>(children.back()), sc[0].tid);
	close(static_cast<int>(pfd));
	close(static_cast<int>(pfd2));
	close(static_cast<int>(got));
	close(pipefd[0]);
	close(pipefd[1]);
}

// ---- memory -------------------------------------------------------------------

TEST_F(Sys, MemoryCallsAndTheirFigures)
{
	// In bytes, while the vm_size differences below are in KiB: 1 MiB shows there as 1024.
	const long MiB = 1 << 20;
	long b0 = 0, b1 = 0, b2 = 0, m = 0, u = -1, pr = -1, l1 = -1, l2 = -1, ul = -1, la = -1, ula = -1;
	auto evs = capture({SYS_brk, SYS_mmap, SYS_munmap, SYS_mprotect, SYS_mlock, SYS_mlock2,
			    SYS_munlock, SYS_mlockall, SYS_munlockall},
			   [&] {
		// Nothing but these calls until the capture ends: no allocation.
		b0 = syscall(SYS_brk, 0);
		// The raw brk returns the resulting break, so success shows as the requested address.
		// Malloc may use the same heap, which is one reason why nothing may allocate between
		// growing it and setting it back.
		b1 = syscall(SYS_brk, b0 + MiB);
		b2 = syscall(SYS_brk, b0);
		// MAP_POPULATE brings the pages in during the call, so memory is resident by the time the
		// call's record is made.
		m = syscall(SYS_mmap, 0, MiB, PROT_READ | PROT_WRITE,
			    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
		pr = syscall(SYS_mprotect, m, 4096, PROT_READ);
		l1 = syscall(SYS_mlock, m, 4096);
		l2 = syscall(SYS_mlock2, m + 4096, 4096, 1 /* MLOCK_ONFAULT */);
		ul = syscall(SYS_munlock, m, 8192);
		// MCL_FUTURE applies to every later mapping of the process, so it is taken back by the
		// very next call.
		la = syscall(SYS_mlockall, MCL_FUTURE);
		ula = syscall(SYS_munlockall);
		u = syscall(SYS_munmap, m, MiB);
	});
	ASSERT_EQ(b0 + MiB, b1);
	ASSERT_EQ(b0, b2);
	ASSERT_NE(-1, m);
	ASSERT_EQ(0, u);

	auto brk = of_type(evs, 159);
	ASSERT_EQ(3u, brk.size());
	EXPECT_EQ(static_cast<uint64_t>(b0), uval(brk[0], "res"));
	EXPECT_EQ(0u, uval(brk[0], "addr"));
	EXPECT_EQ(static_cast<uint64_t>(b0 + MiB), uval(brk[1], "addr"));
	EXPECT_EQ(1024, sval(brk[1], "vm_size") - sval(brk[0], "vm_size")) << "the heap grew by 1 MiB";
	EXPECT_EQ(-1024, sval(brk[2], "vm_size") - sval(brk[1], "vm_size"));
	auto mm = of_type(evs, 161);
	ASSERT_EQ(1u, mm.size());
	EXPECT_EQ(m, sval(mm[0], "res"));
	// Each vm_size is compared with the previous mapping call's record, brk to mmap to munmap. The
	// protection and locking calls in between leave the total size unchanged.
	EXPECT_EQ(1024, sval(mm[0], "vm_size") - sval(brk[2], "vm_size"));
	EXPECT_GT(uval(mm[0], "vm_rss"), 0u);
	EXPECT_EQ(static_cast<uint64_t>(MiB), uval(mm[0], "length"));
	EXPECT_EQ(0x3u, uval(mm[0], "prot"));
	EXPECT_EQ(0x8au, uval(mm[0], "flags")); // MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE
	EXPECT_EQ(-1, sval(mm[0], "fd"));
	auto un = of_type(evs, 165);
	ASSERT_EQ(1u, un.size());
	EXPECT_EQ(-1024, sval(un[0], "vm_size") - sval(mm[0], "vm_size"));
	EXPECT_EQ(static_cast<uint64_t>(m), uval(un[0], "addr"));

	// One event each, with the call's result and the figure it was given.
	const struct {
		uint16_t type;
		long res;
		const char *field;
		uint64_t value;
	} one_each[] = {
		{ 329, pr, "prot", 0x1 },  // mprotect(PROT_READ)
		{ 345, l1, "len", 4096 },  // mlock
		{ 371, l2, "flags", 1 },   // mlock2(MLOCK_ONFAULT)
		{ 347, ul, "len", 8192 },  // munlock
		{ 349, la, "flags", 2 },   // mlockall(MCL_FUTURE)
	};
	for (const auto &c : one_each) {
		auto e = of_type(evs, c.type);
		ASSERT_EQ(1u, e.size()) << "type " << c.type;
		// Holds for calls that succeeded. On failure syscall() returns -1, while the record holds
		// the negative errno.
		EXPECT_EQ(c.res, sval(e[0], "res")) << "type " << c.type;
		EXPECT_EQ(c.value, uval(e[0], c.field)) << "type " << c.type << "." << c.field;
	}
	auto mua = of_type(evs, 351);
	ASSERT_EQ(1u, mua.size());
	EXPECT_EQ(ula, sval(mua[0], "res"));
}

// ---- IPC and notification ------------------------------------------------------

TEST_F(Sys, PipesAndNotificationDescriptors)
{
	int fds[2] = {-1, -1};
	long p = -1, efd = -1, sfd = -1, tfd = -1, ifd = -1, ep = -1, ctl = -1, pw = -1;
	sigset_t mask;
	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR1);
	auto evs = capture({SYS_pipe2, SYS_eventfd2, SYS_signalfd4, SYS_timerfd_create,
			    SYS_inotify_init1, SYS_epoll_create1, SYS_epoll_ctl, SYS_epoll_pwait},
			   [&] {
		p = syscall(SYS_pipe2, fds, O_CLOEXEC | O_NONBLOCK);
		efd = syscall(SYS_eventfd2, 5, EFD_CLOEXEC);
		// The kernel's signal set is 8 bytes and the raw call insists on that size; glibc's
		// sigset_t is larger, so sizeof(mask) would be refused.
		sfd = syscall(SYS_signalfd4, -1, &mask, 8, SFD_NONBLOCK);
		tfd = syscall(SYS_timerfd_create, CLOCK_MONOTONIC, TFD_NONBLOCK);
		ifd = syscall(SYS_inotify_init1, IN_CLOEXEC);
		ep = syscall(SYS_epoll_create1, EPOLL_CLOEXEC);
		epoll_event ev = {};
		ev.events = EPOLLIN;
		ctl = syscall(SYS_epoll_ctl, ep, EPOLL_CTL_ADD, fds[0], &ev);
		epoll_event out[4];
		// The watched pipe is empty and the timeout is 0, so the call returns 0 events at once.
		pw = syscall(SYS_epoll_pwait, ep, out, 4, 0, nullptr, 8);
	});
	ASSERT_EQ(0, p);
	ASSERT_GE(efd, 0);
	ASSERT_GE(sfd, 0);
	ASSERT_GE(tfd, 0);
	ASSERT_GE(ifd, 0);
	ASSERT_GE(ep, 0);
	ASSERT_EQ(0, ctl);
	ASSERT_EQ(0, pw);
	struct stat st = {};
	// Taken after the capture, while the pipe is still open. Both ends of a pipe share one inode,
	// so either descriptor would give the expected number.
	ASSERT_EQ(0, fstat(fds[0], &st));

	auto pp = of_type(evs, 393);
	ASSERT_EQ(1u, pp.size());
	EXPECT_EQ(0, sval(pp[0], "res"));
	EXPECT_EQ(fds[0], sval(pp[0], "fd1"));
	EXPECT_EQ(fds[1], sval(pp[0], "fd2"));
	EXPECT_EQ(static_cast<uint64_t>(st.st_ino), uval(pp[0], "ino")) << "the read end's inode";
	// Two bits of the record's own encoding: 0x1000 for close-on-exec, as in the eventfd record
	// below, and 0x40 for non-blocking, as in the signalfd one.
	EXPECT_EQ(0x1040u, uval(pp[0], "flags"));
	auto e = of_type(evs, 397);
	ASSERT_EQ(1u, e.size());
	EXPECT_EQ(efd, sval(e[0], "res"));
	EXPECT_EQ(0x1000u, uval(e[0], "flags"));
	EXPECT_EQ(5u, uval(e[0], "initval"));
	auto s = of_type(evs, 399);
	ASSERT_EQ(1u, s.size());
	EXPECT_EQ(sfd, sval(s[0], "res"));
	// The -1 passed in asks for a new descriptor; the number it received is in res.
	EXPECT_EQ(-1, sval(s[0], "fd"));
	EXPECT_EQ(0x40u, uval(s[0], "flags"));
	auto t = of_type(evs, 137);
	ASSERT_EQ(1u, t.size());
	EXPECT_EQ(tfd, sval(t[0], "res"));
	EXPECT_EQ(static_cast<uint64_t>(CLOCK_MONOTONIC), uval(t[0], "clockid"));
	EXPECT_EQ(0x40u, uval(t[0], "flags"));
	auto in = of_type(evs, 395);
	ASSERT_EQ(1u, in.size());
	EXPECT_EQ(ifd, sval(in[0], "res"));
	EXPECT_EQ(0x1000u, uval(in[0], "flags"));
	auto epc = of_type(evs, 377);
	ASSERT_EQ(1u, epc.size());
	EXPECT_EQ(ep, sval(epc[0], "res"));
	EXPECT_EQ(1u, uval(epc[0], "flags"));
	// epoll_ctl and epoll_pwait have no events of their own.
	auto gen = of_type(evs, 1);
	// Calls without an event of their own arrive as the generic type 1, told apart by nativeID.
	// Just these two of the eight selected calls may do so.
	ASSERT_EQ(2u, gen.size());
	EXPECT_EQ(static_cast<uint64_t>(SYS_epoll_ctl), uval(gen[0], "nativeID"));
	EXPECT_EQ(static_cast<uint64_t>(SYS_epoll_pwait), uval(gen[1], "nativeID"));
	for (long fd : {(long)fds[0], (long)fds[1], efd, sfd, tfd, ifd, ep})
		close(static_cast<int>(fd));
}

// The semaphore calls depend on each other's state, so their order in the workload matters. The
// io_uring calls are made even when the set-up fails, as each must still leave a record.
TEST_F(Sys, FutexSemaphoresAndIoUring)
{
	static int futex_word = 0;
	long fw = -1, sg = -1, so = -1, sv = -1, gv = -1, rm = -1, us = -1, ue = -1, ur = -1;
	io_uring_params params = {};
	auto evs = capture({SYS_futex, SYS_semget, SYS_semop, SYS_semctl, SYS_io_uring_setup,
			    SYS_io_uring_enter, SYS_io_uring_register},
			   [&] {
		// Nobody waits on this word, so the wake returns 0 without blocking.
		fw = syscall(SYS_futex, &futex_word, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
		sg = syscall(SYS_semget, IPC_PRIVATE, 2, IPC_CREAT | 0600);
		// The operations apply in order as one step: semaphore 0 goes from 0 to 1 and back to 0,
		// so the IPC_NOWAIT decrement succeeds, and semaphore 1 ends at 2. The checks below cover
		// the first two.
		struct sembuf ops[3] = {{0, 1, 0}, {1, 2, SEM_UNDO}, {0, -1, IPC_NOWAIT}};
		so = syscall(SYS_semop, sg, ops, 3);
		sv = syscall(SYS_semctl, sg, 0, SETVAL, 5);
		gv = syscall(SYS_semctl, sg, 0, GETVAL, 0);
		// A System V set outlives the process that made it, so it has to be removed explicitly.
		rm = syscall(SYS_semctl, sg, 0, IPC_RMID, 0);
		us = syscall(SYS_io_uring_setup, 8, &params);
		ue = syscall(SYS_io_uring_enter, us, 0, 0, 0, nullptr, 0);
		ur = syscall(SYS_io_uring_register, us, IORING_UNREGISTER_BUFFERS, nullptr, 0);
	});
	ASSERT_EQ(0, fw);
	ASSERT_GE(sg, 0);
	ASSERT_EQ(0, so);
	ASSERT_EQ(0, sv);
	ASSERT_EQ(5, gv);
	ASSERT_EQ(0, rm);

	auto f = of_type(evs, 65);
	ASSERT_EQ(1u, f.size());
	EXPECT_EQ(0, sval(f[0], "res"));
	EXPECT_EQ(reinterpret_cast<uint64_t>(&futex_word), uval(f[0], "addr"));
	EXPECT_EQ(0x81u, uval(f[0], "op"));
	EXPECT_EQ(1u, uval(f[0], "val"));
	auto g = of_type(evs, 263);
	ASSERT_EQ(1u, g.size());
	EXPECT_EQ(sg, sval(g[0], "res"));
	EXPECT_EQ(2, sval(g[0], "nsems"));
	// The record's own encoding: natively IPC_CREAT | 0600 is 0x380.
	EXPECT_EQ(0x2000u, uval(g[0], "semflg"));
	auto o = of_type(evs, 251);
	ASSERT_EQ(1u, o.size());
	EXPECT_EQ(3u, uval(o[0], "nsops"));
	EXPECT_EQ(0u, uval(o[0], "sem_num_0"));
	EXPECT_EQ(1, sval(o[0], "sem_op_0"));
	EXPECT_EQ(0u, uval(o[0], "sem_flg_0"));
	EXPECT_EQ(1u, uval(o[0], "sem_num_1"));
	EXPECT_EQ(2, sval(o[0], "sem_op_1"));
	EXPECT_EQ(0x2u, uval(o[0], "sem_flg_1")); // SEM_UNDO
	EXPECT_EQ(sg, sval(o[0], "semid"));
	auto c = of_type(evs, 253);
	ASSERT_EQ(3u, c.size());
	EXPECT_EQ(0x1000u, uval(c[0], "cmd"));
	EXPECT_EQ(5, sval(c[0], "val"));
	EXPECT_EQ(0x200u, uval(c[1], "cmd"));
	EXPECT_EQ(5, sval(c[1], "res"));
	// GETVAL takes no value, so val reads 0 and the semaphore's 5 is found in res.
	EXPECT_EQ(0, sval(c[1], "val"));
	EXPECT_EQ(0x4u, uval(c[2], "cmd"));

	// io_uring may be turned off on a kernel; the records follow the
	// results either way.
	auto s = of_type(evs, 339);
	ASSERT_EQ(1u, s.size());
	EXPECT_EQ(us < 0 ? -errno : us, sval(s[0], "res"));
	EXPECT_EQ(8u, uval(s[0], "entries"));
	if (us >= 0) {
		EXPECT_EQ(params.sq_entries, uval(s[0], "sq_entries"));
		EXPECT_EQ(params.cq_entries, uval(s[0], "cq_entries"));
		// The expected value is cut to the mask, so feature bits outside 0x6ff, which a kernel may
		// report, must not appear in the record.
		EXPECT_EQ(params.features & 0x6ffu, uval(s[0], "features"));
		EXPECT_NE(0u, uval(s[0], "features"));
	}
	auto e = of_type(evs, 341);
	ASSERT_EQ(1u, e.size());
	EXPECT_EQ(us, sval(e[0], "fd"));
	auto r = of_type(evs, 343);
	ASSERT_EQ(1u, r.size());
	EXPECT_EQ(us, sval(r[0], "fd"));
	EXPECT_EQ(static_cast<uint64_t>(IORING_UNREGISTER_BUFFERS), uval(r[0], "opcode"));
	if (us >= 0) {
		EXPECT_EQ(ue, sval(e[0], "res"));
		// No buffers were registered on the new ring, so there is nothing to unregister and the
		// kernel answers ENXIO.
		EXPECT_EQ(-ENXIO, sval(r[0], "res"));
		close(static_cast<int>(us));
	}
	(void)ur;
}

TEST_F(Sys, SleepPollAndOwnMemory)
{
	int fds[2] = {-1, -1};
	ASSERT_EQ(0, pipe(fds));
	const int efd = eventfd(3, 0);
	ASSERT_GE(efd, 0);
	// The pipe is empty, so its read end is not ready; its write end has room and the eventfd
	// starts at 3. Two of the three are ready, hence the result 2.
	pollfd pfd[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLOUT, 0}, {efd, POLLIN, 0}};
	sigset_t mask;
	sigemptyset(&mask);
	sigaddset(&mask, SIGUSR1);
	const timespec nap = {0, 1000000}, zero = {0, 0};
	char src[17] = "orvik-own-memory", dst[17] = {};
	long ns = -1, pp = -1, vm_read = -1;
	auto evs = capture({SYS_nanosleep, SYS_ppoll, SYS_process_vm_readv}, [&] {
		ns = syscall(SYS_nanosleep, &nap, nullptr);
		pp = syscall(SYS_ppoll, pfd, 3, &zero, &mask, 8);
		// 16 bytes leave out the terminator. The last byte of dst stays 0 from its initialisation,
		// which the string comparison below needs.
		iovec local = {dst, 16}, remote = {src, 16};
		vm_read = syscall(SYS_process_vm_readv, getpid(), &local, 1, &remote, 1, 0);
	});
	ASSERT_EQ(0, ns);
	ASSERT_EQ(2, pp);
	ASSERT_EQ(16, vm_read);
	ASSERT_STREQ(src, dst);

	auto n = of_type(evs, 135);
	ASSERT_EQ(1u, n.size());
	EXPECT_EQ(0, sval(n[0], "res"));
	EXPECT_EQ(1000000, sval(n[0], "interval"));

	auto p = of_type(evs, 255);
	ASSERT_EQ(1u, p.size());
	EXPECT_EQ(2, sval(p[0], "res"));
	const std::string &list = raw(p[0], "fds");
	ASSERT_EQ(32u, list.size()) << "a count and three descriptors";
	EXPECT_EQ(3u, vm::le(list.substr(0, 2)));
	const int want_fd[3] = {fds[0], fds[1], efd};
	// These are the events the call reported, not those asked for: the pipe's read end asked for
	// POLLIN but has 0.
	const uint64_t want_events[3] = {0, 0x4 /* POLLOUT */, 0x1 /* POLLIN */};
	for (size_t i = 0; i < 3; i++) {
		// After the 2-byte count, each entry takes 10 bytes: 8 of descriptor, then 2 of events.
		// Entry 1 has its descriptor at offset 12 and its events at 20, and three entries make the
		// 32 bytes.
		EXPECT_EQ(static_cast<uint64_t>(want_fd[i]), vm::le(list.substr(2 + 10 * i, 8))) << i;
		EXPECT_EQ(want_events[i], vm::le(list.substr(10 + 10 * i, 2))) << i;
	}
	EXPECT_EQ(0, sval(p[0], "timeout"));
	// Signal n is bit n - 1 of the mask: SIGUSR1 is 10 on arm64, which gives 0x200.
	EXPECT_EQ(1u << (SIGUSR1 - 1), uval(p[0], "sigmask"));

	auto r = of_type(evs, 421);
	ASSERT_EQ(1u, r.size());
	EXPECT_EQ(16, sval(r[0], "res"));
	EXPECT_EQ(getpid(), sval(r[0], "pid"));
	EXPECT_EQ(std::string(src, 16), raw(r[0], "data")) << "what the call copied into the local buffer";
	close(fds[0]);
	close(fds[1]);
	close(efd);
}

// ---- administration ---------------------------------------------------------------

TEST_F(Sys, MountModulesKeysMemfdAndIoctl)
{
	// The result is not checked, because the directory may be left from an earlier run. If it is
	// really missing, the mount fails and the test with it.
	mkdir("/tmp/orvik-mnt", 0755);
	long mnt = -1, um = -1, fm = -1, dm = -1, mf = -1, kc = -1, io = -1, uf = -1;
	int modfd = open("/orvik_testmod.ko", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(modfd, 0);
	int fds[2];
	ASSERT_EQ(0, pipe(fds));
	int avail = -1;
	std::string answer;
	auto evs = capture({SYS_mount, SYS_umount2, SYS_finit_module, SYS_delete_module,
			    SYS_memfd_create, SYS_keyctl, SYS_ioctl, SYS_userfaultfd},
			   [&] {
		mnt = syscall(SYS_mount, "none", "/tmp/orvik-mnt", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m");
		um = syscall(SYS_umount2, "/tmp/orvik-mnt", MNT_DETACH);
		fm = syscall(SYS_finit_module, modfd, "answer=42", 0);
		// Has to be read between load and unload, since the sysfs entry goes away with the module.
		// It shows that the argument string reached the module.
		answer = vm::trim(vm::read_file("/sys/module/orvik_testmod/parameters/answer"));
		// O_NONBLOCK makes the call fail at once instead of waiting if the module is in use.
		dm = syscall(SYS_delete_module, "orvik_testmod", O_NONBLOCK);
		mf = syscall(SYS_memfd_create, "orvik-memfd", MFD_CLOEXEC);
		kc = syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, static_cast<long>(KEY_SPEC_SESSION_KEYRING), 1L);
		io = syscall(SYS_ioctl, fds[0], FIONREAD, &avail);
		uf = syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK);
		// userfaultfd may be refused by a kernel, so this is no test failure. errno is saved
		// straight away, in the form the record uses, before another call can change it.
		if (uf < 0)
			uf = -errno;
	});
	close(modfd);
	ASSERT_EQ(0, mnt);
	ASSERT_EQ(0, um);
	ASSERT_EQ(0, fm);
	ASSERT_EQ("42", answer);
	ASSERT_EQ(0, dm);
	ASSERT_GE(mf, 0);
	ASSERT_GT(kc, 0);
	ASSERT_EQ(0, io);

	auto m = of_type(evs, 257);
	ASSERT_EQ(1u, m.size());
	EXPECT_EQ(0, sval(m[0], "res"));
	EXPECT_EQ("none", text(m[0], "dev"));
	EXPECT_EQ("/tmp/orvik-mnt", text(m[0], "dir"));
	EXPECT_EQ("tmpfs", text(m[0], "type"));
	EXPECT_EQ(static_cast<uint64_t>(MS_NOSUID | MS_NODEV), uval(m[0], "flags"));
	auto u = of_type(evs, 391);
	ASSERT_EQ(1u, u.size());
	EXPECT_EQ("/tmp/orvik-mnt", text(u[0], "name"));
	EXPECT_EQ(2u, uval(u[0], "flags")); // MNT_DETACH
	auto fmod = of_type(evs, 413);
	ASSERT_EQ(1u, fmod.size());
	EXPECT_EQ(0, sval(fmod[0], "res"));
	EXPECT_EQ(modfd, sval(fmod[0], "fd"));
	EXPECT_EQ("answer=42", text(fmod[0], "uargs"));
	EXPECT_EQ(0u, uval(fmod[0], "flags"));
	auto d = of_type(evs, 425);
	ASSERT_EQ(1u, d.size());
	EXPECT_EQ(0, sval(d[0], "res"));
	EXPECT_EQ("orvik_testmod", text(d[0], "name"));
	// The record's own encoding again; the native O_NONBLOCK is 0x800.
	EXPECT_EQ(2u, uval(d[0], "flags")); // O_NONBLOCK
	auto mfd = of_type(evs, 405);
	ASSERT_EQ(1u, mfd.size());
	EXPECT_EQ(mf, sval(mfd[0], "fd"));
	EXPECT_EQ("orvik-memfd", text(mfd[0], "name"));
	EXPECT_EQ(1u, uval(mfd[0], "flags")); // MFD_CLOEXEC
	auto k = of_type(evs, 453);
	ASSERT_EQ(1u, k.size());
	EXPECT_EQ(kc, sval(k[0], "res"));
	EXPECT_EQ(0u, uval(k[0], "operation"));
	EXPECT_EQ(0, dyn_index(k[0], "arg2"));
	// The constant is a negative int. Widened to 64 bits with its sign, -3 becomes
	// 0xfffffffffffffffd, which is what the record must hold.
	EXPECT_EQ(static_cast<uint64_t>(static_cast<int64_t>(KEY_SPEC_SESSION_KEYRING)), dyn_value(k[0], "arg2"));
	EXPECT_EQ(1u, dyn_value(k[0], "arg3"));
	EXPECT_EQ(0u, dyn_value(k[0], "arg4"));
	// The capture's own hit-count query is an ioctl of this thread too.
	std::vector<vm::event> ioc;
	// The hit-count query uses a ring's descriptor, so the pipe's descriptor singles out the
	// workload's own call.
	for (const auto &e : of_type(evs, 171))
		if (sval(e, "fd") == fds[0])
			ioc.push_back(e);
	ASSERT_EQ(1u, ioc.size());
	EXPECT_EQ(0, sval(ioc[0], "res"));
	EXPECT_EQ(fds[0], sval(ioc[0], "fd"));
	EXPECT_EQ(static_cast<uint64_t>(FIONREAD), uval(ioc[0], "request"));
	// The argument is recorded as the pointer passed in, not as the byte count the call stored
	// there.
	EXPECT_EQ(reinterpret_cast<uint64_t>(&avail), uval(ioc[0], "argument"));
	// userfaultfd's flags in the file-flag encoding: O_RDONLY (the access
	// mode the open calls always report), O_NONBLOCK, O_CLOEXEC.
	auto ufd = of_type(evs, 321);
	ASSERT_EQ(1u, ufd.size());
	EXPECT_EQ(uf, sval(ufd[0], "res"));
	EXPECT_EQ(0x1u | 0x40u | 0x1000u, uval(ufd[0], "flags"));
	if (uf >= 0)
		close(static_cast<int>(uf));
	close(static_cast<int>(mf));
	close(fds[0]);
	close(fds[1]);
	rmdir("/tmp/orvik-mnt");
}

// ---- the events no other test makes -----------------------------------------

// What a child's exit status says of the call's result: the result's low 7
// bits when it succeeded, 128 + errno's low 7 bits when it failed.
int status_of(long r)
{
	// An exit status has 8 bits, so bit 7 separates failure from success. A setsid that returns
	// 300 gives 300 & 127 = 44, and ENOENT (2) gives 130. errno must still be that of the call.
	return r >= 0 ? static_cast<int>(r & 0x7f) : 128 + (errno & 0x7f);
}

// The same of a result as the record holds it (the call's own, or -errno).
int status_of_result(int64_t res)
{
	// Must stay in step with status_of(): a recorded -2 gives 130, as the child's exit did.
	return res >= 0 ? static_cast<int>(res & 0x7f) : 128 + static_cast<int>(-res & 0x7f);
}

// Target of the process_vm_writev case. Being global, it exists in the forked child, which writes
// into its own copy through its own pid.
char g_remote[8];

// One call each, in a child of its own (some change the child's
// credentials or session), and its exit record checked by parameter name.
TEST_F(Sys, EventsOfTheRarerCalls)
{
	struct rarer_call {
		const char *name;
		unsigned nr;
		uint16_t exit_event;
		const char *result;       // the parameter holding the call's result
		// Runs in the child, and its return value becomes the exit status. Preparation that fails
		// returns -1 with errno set, as a failed call would.
		std::function<long()> call;
		// Runs in the parent after the capture. It gets the exit record and the child's pid, which
		// several calls return or take as an argument.
		std::function<void(const vm::event &, pid_t)> check;
	};
	static const char kUargs[] = "orvik=1";
	static const char kImage[] = "not an ELF image";
	// The order counts in one place: preadv reads the file that pwritev has written. Calls that
	// merely prepare a case, such as setresuid, setresgid and fsopen, are not selected and leave
	// no record.
	const std::vector<rarer_call> calls = {
		{"tkill", SYS_tkill, 131, "res", [] { return syscall(SYS_tkill, syscall(SYS_gettid), 0); },
		 [](const vm::event &e, pid_t child) {
			 EXPECT_EQ(child, sval(e, "tid"));
			 EXPECT_EQ(0u, uval(e, "sig"));
		 }},
		{"setgid", SYS_setgid, 201, "res", [] { return syscall(SYS_setgid, 4242); },
		 [](const vm::event &e, pid_t) { EXPECT_EQ(4242u, uval(e, "gid")); }},
		{"setuid", SYS_setuid, 199, "res",
		 [] {
			 /* Below root the child can still read its own ids. */
			 return syscall(SYS_setuid, 4343);
		 },
		 [](const vm::event &e, pid_t) { EXPECT_EQ(4343u, uval(e, "uid")); }},
		{"getresuid", SYS_getresuid, 211, "res",
		 [] {
			 uid_t r, e, s;
			 // Three different ids, so that a record with two of them swapped would be noticed.
			 if (syscall(SYS_setresuid, 11, 12, 13) != 0)
				 return -1L;
			 return syscall(SYS_getresuid, &r, &e, &s);
		 },
		 [](const vm::event &e, pid_t) {
			 EXPECT_EQ(11u, uval(e, "ruid"));
			 EXPECT_EQ(12u, uval(e, "euid"));
			 EXPECT_EQ(13u, uval(e, "suid"));
		 }},
		{"getresgid", SYS_getresgid, 213, "res",
		 [] {
			 gid_t r, e, s;
			 if (syscall(SYS_setresgid, 21, 22, 23) != 0)
				 return -1L;
			 return syscall(SYS_getresgid, &r, &e, &s);
		 },
		 [](const vm::event &e, pid_t) {
			 EXPECT_EQ(21u, uval(e, "rgid"));
			 EXPECT_EQ(22u, uval(e, "egid"));
			 EXPECT_EQ(23u, uval(e, "sgid"));
		 }},
		{"setpgid", SYS_setpgid, 295, "res", [] { return syscall(SYS_setpgid, 0, 0); },
		 [](const vm::event &e, pid_t) {
			 EXPECT_EQ(0, sval(e, "pid"));
			 EXPECT_EQ(0, sval(e, "pgid"));
		 }},
		{"setsid", SYS_setsid, 275, "res", [] { return syscall(SYS_setsid); },
		 [](const vm::event &e, pid_t child) { EXPECT_EQ(child, sval(e, "res")) << "the new session"; }},
		{"chroot", SYS_chroot, 267, "res", [] { return syscall(SYS_chroot, "/tmp"); },
		 [](const vm::event &e, pid_t) { EXPECT_EQ("/tmp", text(e, "path")); }},
		{"pwritev", SYS_pwritev, 123, "res",
		 [] {
			 // Moved to the fixed number 100 because the check runs in the parent, which cannot
			 // see what number the child's open returned. The fsconfig case does the same with
			 // 101.
			 int fd = dup2(open("/tmp/orvik-rarer", O_RDWR | O_CREAT | O_TRUNC, 0600), 100);
			 char a[] = "abc", b[] = "de";
			 struct iovec iov[2] = {{a, 3}, {b, 2}};
			 return syscall(SYS_pwritev, fd, iov, 2, 10, 0);
		 },
		 [](const vm::event &e, pid_t) {
			 EXPECT_EQ("abcde", raw(e, "data"));
			 EXPECT_EQ(5u, uval(e, "size"));
			 EXPECT_EQ(10u, uval(e, "pos"));
			 EXPECT_EQ(100, sval(e, "fd"));
		 }},
		{"preadv", SYS_preadv, 121, "res",
		 [] {
			 int fd = open("/tmp/orvik-rarer", O_RDONLY);
			 char a[3], b[4];
			 struct iovec iov[2] = {{a, 3}, {b, 4}};
			 // The file has 5 bytes from offset 10 on, so the read is short: 3 bytes fill the
			 // first buffer and 2 go into the second.
			 return syscall(SYS_preadv, fd, iov, 2, 10, 0);
		 },
		 [](const vm::event &e, pid_t) {
			 EXPECT_EQ("abcde", raw(e, "data")) << "what the call read";
			 EXPECT_EQ(5u, uval(e, "size")) << "the bytes read, within the vector's 7";
			 EXPECT_EQ(10u, uval(e, "pos"));
		 }},
		{"quotactl", SYS_quotactl, 191, "res",
		 [] {
			 /* Q_SYNC of user quotas on a device that does not exist. */
			 return syscall(SYS_quotactl, (0x800001 << 8) | 0, "/dev/orvik-no-such-disk", 0, nullptr);
		 },
		 [](const vm::event &e, pid_t) {
			 EXPECT_EQ(-ENOENT, sval(e, "res"));
			 EXPECT_EQ("/dev/orvik-no-such-disk", text(e, "special"));
			 EXPECT_EQ(0u, uval(e, "id"));
		 }},
		{"bpf", SYS_bpf, 369, "fd",
		 [] {
			 /* An array map of one 4-byte entry. */
			 uint32_t attr[32] = {2, 4, 4, 1};
			 // The whole 128-byte array is passed; the fields after the first four are 0, which
			 // the kernel requires of attributes the command does not use.
			 return syscall(SYS_bpf, 0, attr, sizeof(attr));
		 },
		 [](const vm::event &e, pid_t) {
			 EXPECT_EQ(0u, uval(e, "cmd")); // BPF_MAP_CREATE
			 EXPECT_GE(sval(e, "fd"), 0) << "a new descriptor";
		 }},
		{"fsconfig", SYS_fsconfig, 373, "res",
		 [] {
			 long fs = syscall(SYS_fsopen, "tmpfs", 0);
			 if (fs < 0 || dup2(static_cast<int>(fs), 101) != 101)
				 return -1L;
			 return syscall(SYS_fsconfig, 101, 1, "size", "1m", 0); // FSCONFIG_SET_STRING
		 },
		 [](const vm::event &e, pid_t) {
			 EXPECT_EQ(0, sval(e, "res"));
			 EXPECT_EQ(101, sval(e, "fd"));
			 EXPECT_EQ(1u, uval(e, "cmd"));
			 EXPECT_EQ("size", text(e, "key"));
			 EXPECT_EQ("1m", text(e, "value_charbuf"));
			 EXPECT_EQ("", raw(e, "value_bytebuf"));
		 }},
		{"init_module", SYS_init_module, 411, "res",
		 [] {
			 /* On the stack, so the pages are present: the image is
			  * too short for the kernel to read it, and a probe does
			  * not fault a page in. */
			 char image[sizeof(kImage)], uargs[sizeof(kUargs)];
			 memcpy(image, kImage, sizeof(image));
			 memcpy(uargs, kUargs, sizeof(uargs));
			 return syscall(SYS_init_module, image, sizeof(image), uargs);
		 },
		 [](const vm::event &e, pid_t) {
			 EXPECT_LT(sval(e, "res"), 0) << "no module in that image";
			 EXPECT_EQ(std::string(kImage, sizeof(kImage)), raw(e, "img"));
			 // The length includes the string's 0 byte: 16 characters and the terminator make 17.
			 EXPECT_EQ(sizeof(kImage), uval(e, "length"));
			 EXPECT_EQ(kUargs, text(e, "uargs"));
		 }},
		{"process_vm_writev", SYS_process_vm_writev, 423, "res",
		 [] {
			 char local[] = "hello";
			 struct iovec l = {local, 5}, r = {g_remote, 5};
			 return syscall(SYS_process_vm_writev, getpid(), &l, 1, &r, 1, 0);
		 },
		 [](const vm::event &e, pid_t child) {
			 EXPECT_EQ(5, sval(e, "res"));
			 EXPECT_EQ(child, sval(e, "pid"));
			 EXPECT_EQ("hello", raw(e, "data"));
		 }},
	};

	std::vector<unsigned> nrs;
	for (const auto &c : calls)
		nrs.push_back(c.nr);
	// Clears what an interrupted run may have left, so that the pwritev case starts from its own
	// file.
	unlink("/tmp/orvik-rarer");
	std::vector<std::pair<pid_t, int>> ran; // per call: the child and its status
	auto evs = capture(nrs, [&] {
		for (const auto &c : calls) {
			const int st = in_child([&] { return status_of(c.call()); });
			// Entry i belongs to calls[i], which the checking loop below relies on.
			ran.emplace_back(children.back(), st);
		}
	});
	for (size_t i = 0; i < calls.size(); i++) {
		const auto &c = calls[i];
		SCOPED_TRACE(c.name);
		// Filtering by the child's id keeps out the same call made by any other process the
		// capture kept.
		auto mine = of_type(evs, c.exit_event, static_cast<uint64_t>(ran[i].first));
		ASSERT_EQ(1u, mine.size()) << "exit event " << c.exit_event;
		// Compares two independent views of one result: what the child saw, carried in its exit
		// status, and what the record says. For pids and descriptors just the low 7 bits are
		// compared.
		EXPECT_EQ(ran[i].second, status_of_result(sval(mine[0], c.result))) << "the call's own result";
		c.check(mine[0], ran[i].first);
	}
	unlink("/tmp/orvik-rarer");
}

} // namespace
