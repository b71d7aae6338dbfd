// Process events of real programs: fork, vfork, clone into a new pid
// namespace, clone3 with a short record at the end of a page, exec by path,
// by descriptor and from a memory file, failed execs (including an array of
// bad pointers), cgroup v2 membership, exits with each reaper rule, signals
// with their senders and context switches between two pinned threads.
// Each event is checked by parameter name against what the program knows
// of itself (/proc, getpid, the cgroup it made).
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_catalogue.h"
#include "tables/ioctl_abi.h"

namespace {

constexpr uint64_t kRingBytes = 8388608;
constexpr unsigned NR_clone = 220, NR_execve = 221, NR_execveat = 281, NR_clone3 = 435;
constexpr uint16_t EV_CLONE = 223, EV_EXECVE = 293, EV_EXECVEAT = 331, EV_CLONE3 = 335,
		   EV_PROCEXIT = 186, EV_SWITCH = 152, EV_SIGNAL = 232;
constexpr const char *kBusybox = "/bin/busybox";

long tid()
{
	return syscall(SYS_gettid);
}

std::string cstr(const std::string &s)
{
	return s + std::string(1, '\0');
}

std::string joined(const std::vector<std::string> &v)
{
	std::string s;
	for (const auto &x : v)
		s += cstr(x);
	return s;
}

// One event, its parameters by name.
struct ev {
	const vm::event *e;
	int index(const char *name) const
	{
		const event_descriptor &d = g_event_info[e->type];
		for (uint32_t i = 0; i < d.nparams; i++)
			if (strcmp(d.params[i].name, name) == 0)
				return static_cast<int>(i);
		return -1;
	}
	// The last parameter of that name (the exec events have two "uid"s:
	// the mapped one at the end is the one checked here by default).
	std::string p(const char *name) const
	{
		const event_descriptor &d = g_event_info[e->type];
		for (uint32_t i = d.nparams; i-- > 0;)
			if (strcmp(d.params[i].name, name) == 0)
				return e->params.at(i);
		ADD_FAILURE() << "event " << e->type << " has no parameter " << name;
		return "";
	}
	uint64_t u(const char *name) const { return vm::le(p(name)); }
	int64_t s(const char *name) const { return static_cast<int64_t>(vm::le(p(name))); }
	std::string str(const char *name) const
	{
		std::string v = p(name);
		if (!v.empty() && v.back() == '\0')
			v.pop_back();
		return v;
	}
};

// The events of one type and thread, in time order.
std::vector<ev> find(const std::vector<vm::event> &all, uint16_t type, uint64_t thread)
{
	std::vector<ev> out;
	for (const auto &e : all)
		if (e.type == type && e.tid == thread)
			out.push_back(ev{&e});
	std::stable_sort(out.begin(), out.end(),
			 [](const ev &a, const ev &b) { return a.e->ts < b.e->ts; });
	return out;
}

// The first event of a type whose parameter has this value.
const vm::event *find_by(const std::vector<vm::event> &all, uint16_t type, const char *name,
			 int64_t value)
{
	for (const auto &e : all)
		if (e.type == type && ev{&e}.s(name) == value)
			return &e;
	return nullptr;
}

std::string own_exe_path()
{
	char buf[4096];
	ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
	return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The argument area of this process, as the kernel keeps it.
std::string own_cmdline()
{
	std::string s = vm::read_file("/proc/self/cmdline");
	if (s.size() > 4096)
		s.resize(4096);
	if (!s.empty())
		s.back() = '\0';
	return s;
}

// /proc/<pid>/stat field n (1-based), after the command name.
std::string stat_field(const std::string &pid, int n)
{
	std::string s = vm::read_file("/proc/" + pid + "/stat");
	size_t close = s.rfind(')');
	if (close == std::string::npos)
		return "";
	std::vector<std::string> f;
	size_t pos = close + 2;
	while (pos < s.size()) {
		size_t sp = s.find(' ', pos);
		if (sp == std::string::npos)
			sp = s.size();
		f.push_back(s.substr(pos, sp - pos));
		pos = sp + 1;
	}
	// Field 3 is the first after the name.
	return n - 3 < static_cast<int>(f.size()) ? f[static_cast<size_t>(n - 3)] : "";
}

uint64_t status_hex(const char *key)
{
	std::string s = vm::read_file("/proc/self/status");
	size_t at = s.find(std::string(key) + ":");
	if (at == std::string::npos)
		return ~0ull;
	return strtoull(s.c_str() + at + strlen(key) + 1, nullptr, 16);
}

std::string own_comm()
{
	return vm::trim(vm::read_file("/proc/self/comm"));
}

char *const *cargv(std::vector<std::string> &v, std::vector<char *> &store)
{
	store.clear();
	for (auto &s : v)
		store.push_back(&s[0]);
	store.push_back(nullptr);
	return store.data();
}

class Process : public vm::loaded_module {
protected:
	void start(std::initializer_list<unsigned> tps, std::initializer_list<unsigned> nrs = {})
	{
		rings_ = std::make_unique<vm::consumer_rings>(kRingBytes);
		ASSERT_EQ(vm::possible_cpus(), rings_->open_all());
		ASSERT_EQ(0, rings_->map_all());
		for (unsigned nr : nrs)
			ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_ENABLE_SYSCALL, nr));
		for (unsigned tp : tps) {
			ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_ATTACH_TRACEPOINT, tp));
			tps_.push_back(tp);
		}
	}
	std::vector<vm::event> stop()
	{
		const auto hits = vm::tracepoint_hits(rings_->fd());
		for (unsigned tp : tps_)
			EXPECT_EQ(0, rings_->ctl(PPM_IOCTL_DETACH_TRACEPOINT, tp));
		tps_.clear();
		if (hits.empty() || vm::sum(hits) == 0) {
			vm::request_retry("process tracepoints attached but never fired");
			ADD_FAILURE() << "no tracepoint fired";
		}
		auto all = rings_->drain_all();
		EXPECT_EQ(0, rings_->malformed());
		EXPECT_EQ("", rings_->counters_consistent());
		uint64_t drops = 0;
		for (int i = 0; i < rings_->cpus(); i++)
			drops += rings_->ring(i).info->drop_buf + rings_->ring(i).info->drop_pf +
				 ring_info_spare(rings_->ring(i).info)->drop_filler;
		EXPECT_EQ(0u, drops) << "events were dropped";
		return all;
	}
	void TearDown() override
	{
		vm::unpin();
		rings_.reset();
		// No filler may have complained.
		EXPECT_EQ(0, count_prefix("orvik: corrupted filler"));
		EXPECT_EQ(0, count_prefix("orvik: f_proc_startupdate drop"));
		EXPECT_EQ(0, count_prefix("orvik: 'f_sched_prog"));
		vm::loaded_module::TearDown();
	}

	std::unique_ptr<vm::consumer_rings> rings_;
	std::vector<unsigned> tps_;
};

// The process has ended (a zombie or gone).
bool has_exited(pid_t p)
{
	const std::string state = stat_field(std::to_string(p), 3);
	return state.empty() || state == "Z" || state == "X";
}

int wait_status(pid_t p)
{
	int st = -1;
	while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
	}
	return st;
}

// The identity every snapshot of this process carries.
void expect_own_identity(const ev &e)
{
	EXPECT_EQ(tid(), e.s("tid"));
	EXPECT_EQ(getpid(), e.s("pid"));
	EXPECT_EQ(getppid(), e.s("ptid"));
	EXPECT_EQ(0u, e.p("cwd").size());
	rlimit rl;
	getrlimit(RLIMIT_NOFILE, &rl);
	EXPECT_EQ(static_cast<uint64_t>(rl.rlim_cur), e.u("fdlimit"));
	EXPECT_EQ(own_comm(), e.str("comm"));
	EXPECT_GT(e.u("vm_size"), 0u);
	EXPECT_GT(e.u("vm_rss"), 0u);
	EXPECT_GT(e.u("pgft_min"), 0u);
}

// ---- fork and exec -------------------------------------------------------------

TEST_F(Process, ForkThenExecGiveTheParentChildAndNewProgramSnapshots)
{
	start({TP_SYS_EXIT, TP_SCHED_PROC_FORK, TP_SCHED_PROC_EXEC, TP_SCHED_PROCESS_EXIT},
	      {NR_clone, NR_clone3, NR_execve});
	std::vector<std::string> argv = {"busybox", "false", "orvik-arg"};
	std::vector<std::string> envp = {"ORVIK_A=1", "ORVIK_B=two"};
	std::vector<char *> a, e;
	char *const *av = cargv(argv, a);
	char *const *en = cargv(envp, e);
	const pid_t child = fork();
	if (child == 0) {
		execve(kBusybox, av, en);
		_exit(99);
	}
	ASSERT_GT(child, 0);
	const int st = wait_status(child);
	const auto all = stop();
	ASSERT_TRUE(WIFEXITED(st));
	EXPECT_EQ(1, WEXITSTATUS(st));
	const std::string cmd = own_cmdline();
	const std::string exe = cmd.substr(0, cmd.find('\0') + 1);

	// The parent's clone exit: the new pid and the parent's own snapshot.
	auto parent = find(all, EV_CLONE, static_cast<uint64_t>(tid()));
	ASSERT_EQ(1u, parent.size());
	const ev &pc = parent[0];
	EXPECT_EQ(child, pc.s("res"));
	EXPECT_EQ(exe, pc.p("exe"));
	EXPECT_EQ(cmd.substr(exe.size()), pc.p("args"));
	expect_own_identity(pc);
	EXPECT_EQ(0u, pc.u("flags") & 0x20000000) << "the parent is in the initial namespace";
	EXPECT_EQ(0u, pc.u("uid"));
	EXPECT_EQ(tid(), pc.s("vtid"));
	EXPECT_EQ(getpid(), pc.s("vpid"));
	EXPECT_EQ(0u, pc.u("pidns_init_start_ts")) << "only a zero result carries it";

	// The fork tracepoint: the child's view, header naming the child.
	auto forked = find(all, EV_CLONE, static_cast<uint64_t>(child));
	ASSERT_EQ(1u, forked.size());
	const ev &fc = forked[0];
	EXPECT_EQ(0, fc.s("res"));
	EXPECT_EQ(exe, fc.p("exe"));
	EXPECT_EQ(child, fc.s("tid"));
	EXPECT_EQ(child, fc.s("pid"));
	EXPECT_EQ(getpid(), fc.s("ptid"));
	EXPECT_EQ(own_comm(), fc.str("comm"));
	rlimit rl;
	getrlimit(RLIMIT_NOFILE, &rl);
	EXPECT_EQ(static_cast<uint64_t>(rl.rlim_cur), fc.u("fdlimit")) << "the parent's limit";
	EXPECT_EQ(0u, fc.u("flags")) << "a plain fork shares nothing";
	EXPECT_EQ(child, fc.s("vtid"));
	EXPECT_EQ(child, fc.s("vpid"));
	// The initial namespace's init started at boot: in clock ticks it is
	// the start time /proc shows for pid 1. /proc counts from the boot
	// clock and the record carries the monotonic start, so the two may
	// fall either side of a tick's edge: one tick apart at most.
	const long long proc_ticks = (long long)std::stoull(stat_field("1", 22));
	const long long record_ticks = (long long)(fc.u("pidns_init_start_ts") / 10000000ull);
	EXPECT_LE(std::llabs(proc_ticks - record_ticks), 1) << proc_ticks << " ticks in /proc, " << record_ticks
							     << " from the record";

	// The exec tracepoint: the new program.
	auto execs = find(all, EV_EXECVE, static_cast<uint64_t>(child));
	ASSERT_EQ(1u, execs.size());
	const ev &x = execs[0];
	ASSERT_EQ(31u, x.e->params.size());
	struct stat sb;
	ASSERT_EQ(0, stat(kBusybox, &sb));
	EXPECT_EQ(0, x.s("res"));
	EXPECT_EQ(cstr("busybox"), x.p("exe"));
	EXPECT_EQ(joined({"false", "orvik-arg"}), x.p("args"));
	EXPECT_EQ(joined(envp), x.p("env"));
	EXPECT_EQ(child, x.s("tid"));
	EXPECT_EQ(child, x.s("pid"));
	EXPECT_EQ(getpid(), x.s("ptid"));
	EXPECT_EQ("busybox", x.str("comm"));
	EXPECT_EQ(std::stoull(stat_field("self", 7)), x.u("tty"));
	EXPECT_EQ(getpgrp(), x.s("vpgid"));
	EXPECT_EQ(getpgrp(), x.s("pgid"));
	EXPECT_EQ(std::stoull(vm::trim(vm::read_file("/proc/self/loginuid"))), x.u("loginuid"));
	EXPECT_EQ(0x1u, x.u("flags")) << "root may write the executable";
	EXPECT_EQ(status_hex("CapInh"), x.u("cap_inheritable"));
	EXPECT_EQ(status_hex("CapPrm"), x.u("cap_permitted"));
	EXPECT_EQ(status_hex("CapEff"), x.u("cap_effective"));
	EXPECT_EQ(static_cast<uint64_t>(sb.st_ino), x.u("exe_ino"));
	EXPECT_EQ(static_cast<uint64_t>(sb.st_ctim.tv_sec) * 1000000000ull + sb.st_ctim.tv_nsec,
		  x.u("exe_ino_ctime"));
	EXPECT_EQ(static_cast<uint64_t>(sb.st_mtim.tv_sec) * 1000000000ull + sb.st_mtim.tv_nsec,
		  x.u("exe_ino_mtime"));
	EXPECT_EQ(0u, x.u("uid"));
	EXPECT_EQ(0u, x.u("gid"));
	EXPECT_EQ(kBusybox, x.str("trusted_exepath"));
	EXPECT_EQ(kBusybox, x.str("filename"));
	// No execve exit of the child itself: the successful exec is the
	// tracepoint's event alone.
	EXPECT_EQ(1u, find(all, EV_EXECVE, static_cast<uint64_t>(child)).size());

	// Its end: exit(1), no children.
	auto exits = find(all, EV_PROCEXIT, static_cast<uint64_t>(child));
	ASSERT_EQ(1u, exits.size());
	EXPECT_EQ(0x100, exits[0].s("status"));
	EXPECT_EQ(1, exits[0].s("ret"));
	EXPECT_EQ(0u, exits[0].u("sig"));
	EXPECT_EQ(0u, exits[0].u("core"));
	EXPECT_EQ(0, exits[0].s("reaper_tid"));
}

TEST_F(Process, VforkAndAThreadShowWhatTheyShare)
{
	start({TP_SYS_EXIT, TP_SCHED_PROC_FORK}, {NR_clone, NR_clone3});
	const pid_t child = vfork();
	if (child == 0)
		_exit(0);
	ASSERT_GT(child, 0);
	wait_status(child);
	pthread_t th;
	static pid_t thread_tid;
	ASSERT_EQ(0, pthread_create(
			     &th, nullptr,
			     [](void *) -> void * {
				     thread_tid = static_cast<pid_t>(syscall(SYS_gettid));
				     return nullptr;
			     },
			     nullptr));
	pthread_join(th, nullptr);
	const auto all = stop();

	// vfork: the parent's exit names CLONE_VM and CLONE_VFORK; the child
	// shows no shared open-files table and is no thread.
	auto pv = find(all, EV_CLONE, static_cast<uint64_t>(tid()));
	bool saw_vfork = false;
	for (const ev &e : pv)
		if (e.s("res") == child) {
			saw_vfork = true;
			EXPECT_EQ(0x8000u | 0x8000000u, e.u("flags") & (0x8000u | 0x8000000u));
		}
	EXPECT_TRUE(saw_vfork);
	auto cv = find(all, EV_CLONE, static_cast<uint64_t>(child));
	ASSERT_EQ(1u, cv.size());
	EXPECT_EQ(0u, cv[0].u("flags"));
	EXPECT_EQ(own_cmdline().substr(0, own_cmdline().find('\0') + 1), cv[0].p("exe"));

	// A thread: the fork event's synthesized flags.
	auto ct = find(all, EV_CLONE, static_cast<uint64_t>(thread_tid));
	ASSERT_EQ(1u, ct.size());
	EXPECT_EQ(0xa801u, ct[0].u("flags"));
	EXPECT_EQ(thread_tid, ct[0].s("tid"));
	EXPECT_EQ(getpid(), ct[0].s("pid"));
	// glibc makes threads with clone3 (or clone on older ones): the
	// parent's exit carries the translated full set, CLONE_THREAD among it.
	bool saw_thread = false;
	for (const auto &e : all)
		if ((e.type == EV_CLONE3 || e.type == EV_CLONE) &&
		    e.tid == static_cast<uint64_t>(tid())) {
			ev x{&e};
			if (x.s("res") == thread_tid) {
				saw_thread = true;
				EXPECT_EQ(0xa801u, x.u("flags") & 0xa801u);
			}
		}
	EXPECT_TRUE(saw_thread);
}

// ---- namespaces and reapers ------------------------------------------------------

// The namespace's init: forks B, which forks C and exits (C goes to this
// init); then forks D and exits with D still there.
int pidns_init(int report_fd)
{
	int hold[2];
	if (pipe(hold) != 0)
		return 10;
	pid_t b = fork();
	if (b == 0) {
		pid_t c = fork();
		if (c == 0) {
			char x;
			close(hold[1]);
			(void)!read(hold[0], &x, 1);
			_exit(0);
		}
		_exit(0);
	}
	wait_status(b);
	pid_t d = fork();
	if (d == 0) {
		char x;
		close(hold[1]);
		(void)!read(hold[0], &x, 1);
		_exit(0);
	}
	int v[2] = {static_cast<int>(getpid()), static_cast<int>(b)};
	(void)!write(report_fd, v, sizeof(v));
	return 0; // exits with C and D as children
}

TEST_F(Process, ANewPidNamespaceShowsItsOwnIdsAndItsInitAsReaper)
{
	int rep[2];
	ASSERT_EQ(0, pipe(rep));
	start({TP_SYS_EXIT, TP_SCHED_PROC_FORK, TP_SCHED_PROCESS_EXIT}, {NR_clone, NR_clone3});
	const long child = syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, 0, 0, 0, 0);
	if (child == 0)
		_exit(pidns_init(rep[1]));
	ASSERT_GT(child, 0);
	const int st = wait_status(static_cast<pid_t>(child));
	int v[2] = {0, 0};
	ASSERT_EQ(static_cast<ssize_t>(sizeof(v)), read(rep[0], v, sizeof(v)));
	const auto all = stop();
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	EXPECT_EQ(1, v[0]) << "the child is its namespace's init";
	EXPECT_EQ(2, v[1]);

	// The parent: CLONE_NEWPID translated, the exit signal dropped.
	bool saw = false;
	for (const ev &e : find(all, EV_CLONE, static_cast<uint64_t>(tid())))
		if (e.s("res") == child) {
			saw = true;
			EXPECT_EQ(0x40u, e.u("flags"));
		}
	EXPECT_TRUE(saw);

	// The child: ids 1 inside, its real ids outside, in a child namespace,
	// and it is that namespace's init.
	auto fc = find(all, EV_CLONE, static_cast<uint64_t>(child));
	ASSERT_GE(fc.size(), 1u);
	const ev *own = nullptr, *clone_of_b = nullptr;
	for (const ev &e : fc) {
		if (e.s("res") == 0)
			own = &e;
		if (e.s("res") == 2)
			clone_of_b = &e;
	}
	ASSERT_TRUE(own && clone_of_b);
	EXPECT_EQ(child, own->s("tid"));
	EXPECT_EQ(child, own->s("pid"));
	EXPECT_EQ(1, own->s("vtid"));
	EXPECT_EQ(1, own->s("vpid"));
	EXPECT_EQ(0x20000000u, own->u("flags"));
	const uint64_t ns_start = own->u("pidns_init_start_ts");
	EXPECT_NE(0u, ns_start);
	// Its own fork of B: the result is B's pid inside, the flag is set on
	// every clone of a task inside a child namespace.
	EXPECT_EQ(2, clone_of_b->s("res"));
	EXPECT_EQ(0x20000000u, clone_of_b->u("flags") & 0x20000000u);
	EXPECT_EQ(1, clone_of_b->s("vtid"));

	// B: pid 2 inside, same namespace init.
	const vm::event *bp = nullptr;
	for (const auto &e : all)
		if (e.type == EV_CLONE && e.tid != static_cast<uint64_t>(child)) {
			ev x{&e};
			if (x.s("res") == 0 && x.s("ptid") == child && x.s("vpid") == 2)
				bp = &e;
		}
	ASSERT_NE(nullptr, bp);
	const ev b{bp};
	const uint64_t b_tid = static_cast<uint64_t>(b.s("tid"));
	EXPECT_EQ(2, b.s("vtid"));
	EXPECT_EQ(ns_start, b.u("pidns_init_start_ts"));
	EXPECT_EQ(0x20000000u, b.u("flags"));

	// B exits with a child: the namespace's init, as seen from outside,
	// adopts it. The init exits with children: nobody adopts them.
	auto be = find(all, EV_PROCEXIT, b_tid);
	ASSERT_EQ(1u, be.size());
	EXPECT_EQ(child, be[0].s("reaper_tid"));
	auto ie = find(all, EV_PROCEXIT, static_cast<uint64_t>(child));
	ASSERT_EQ(1u, ie.size());
	EXPECT_EQ(0, ie[0].s("reaper_tid"));
	EXPECT_EQ(0, ie[0].s("status"));
}

TEST_F(Process, AnOrphanGoesToItsSubreaperOrElseToInit)
{
	struct reaper_case {
		bool subreaper;
		const char *what;
	};
	for (const reaper_case c : {reaper_case{true, "subreaper"}, reaper_case{false, "init"}}) {
		SCOPED_TRACE(c.what);
		int rep[2], hold[2];
		ASSERT_EQ(0, pipe(rep));
		ASSERT_EQ(0, pipe(hold));
		start({TP_SCHED_PROCESS_EXIT});
		// P (maybe a subreaper) forks A, A forks B and exits; B waits.
		const pid_t p = fork();
		if (p == 0) {
			if (c.subreaper && prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
				_exit(10);
			pid_t a = fork();
			if (a == 0) {
				pid_t b = fork();
				if (b == 0) {
					char x;
					close(hold[1]);
					(void)!read(hold[0], &x, 1);
					_exit(0);
				}
				int v[2] = {static_cast<int>(getpid()), static_cast<int>(b)};
				(void)!write(rep[1], v, sizeof(v));
				_exit(3);
			}
			wait_status(a);
			close(hold[1]);
			// Reap B too when it came to us.
			while (wait(nullptr) > 0) {
			}
			_exit(0);
		}
		ASSERT_GT(p, 0);
		int v[2] = {0, 0};
		ASSERT_EQ(static_cast<ssize_t>(sizeof(v)), read(rep[0], v, sizeof(v)));
		close(hold[1]);
		wait_status(p);
		close(hold[0]);
		close(rep[0]);
		close(rep[1]);
		// An orphan of init ends on its own time: wait until it has.
		for (int i = 0; i < 5000 && !has_exited(v[1]); i++)
			usleep(1000);
		const auto all = stop();
		rings_.reset();

		auto ae = find(all, EV_PROCEXIT, static_cast<uint64_t>(v[0]));
		ASSERT_EQ(1u, ae.size());
		EXPECT_EQ(0x300, ae[0].s("status"));
		EXPECT_EQ(3, ae[0].s("ret"));
		EXPECT_EQ(c.subreaper ? p : 1, ae[0].s("reaper_tid"));
		auto be = find(all, EV_PROCEXIT, static_cast<uint64_t>(v[1]));
		ASSERT_EQ(1u, be.size());
		EXPECT_EQ(0, be[0].s("reaper_tid"));
	}
}

TEST_F(Process, AKilledChildReportsItsSignal)
{
	start({TP_SCHED_PROCESS_EXIT, TP_SIGNAL_DELIVER});
	const pid_t child = fork();
	if (child == 0) {
		rlimit none = {0, 0};
		setrlimit(RLIMIT_CORE, &none);
		raise(SIGSEGV);
		_exit(0);
	}
	ASSERT_GT(child, 0);
	const int st = wait_status(child);
	const auto all = stop();
	ASSERT_TRUE(WIFSIGNALED(st));
	auto ex = find(all, EV_PROCEXIT, static_cast<uint64_t>(child));
	ASSERT_EQ(1u, ex.size());
	EXPECT_EQ(SIGSEGV, ex[0].s("status"));
	EXPECT_EQ(0, ex[0].s("ret"));
	EXPECT_EQ(static_cast<uint64_t>(SIGSEGV), ex[0].u("sig"));
	EXPECT_EQ(0u, ex[0].u("core"));
	// raise() is a tgkill of the process to itself: SIGSEGV never names
	// its sender.
	auto sg = find(all, EV_SIGNAL, static_cast<uint64_t>(child));
	ASSERT_GE(sg.size(), 1u);
	EXPECT_EQ(0, sg[0].s("spid"));
	EXPECT_EQ(child, sg[0].s("dpid"));
	EXPECT_EQ(static_cast<uint64_t>(SIGSEGV), sg[0].u("sig"));
}

// ---- clone3 ----------------------------------------------------------------------

struct clone_args_v0 {
	uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls;
};

TEST_F(Process, Clone3TakesItsFlagsFromAShortRecordAtTheEndOfAPage)
{
	const long page = sysconf(_SC_PAGESIZE);
	auto *area = static_cast<uint8_t *>(
		mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(MAP_FAILED, area);
	ASSERT_EQ(0, mprotect(area + page, page, PROT_NONE));
	auto *args = reinterpret_cast<clone_args_v0 *>(area + page - sizeof(clone_args_v0));
	memset(args, 0, sizeof(*args));
	args->flags = CLONE_FILES;
	args->exit_signal = SIGCHLD;

	start({TP_SYS_EXIT, TP_SCHED_PROC_FORK}, {NR_clone3});
	const long child = syscall(SYS_clone3, args, sizeof(*args));
	if (child == 0)
		syscall(SYS_exit_group, 0);
	ASSERT_GT(child, 0) << strerror(errno);
	wait_status(static_cast<pid_t>(child));
	// An unreadable record: the call fails, its event still comes.
	const long bad = syscall(SYS_clone3, area + page, sizeof(*args));
	EXPECT_EQ(-1, bad);
	EXPECT_EQ(EFAULT, errno);
	const auto all = stop();
	munmap(area, 2 * page);

	auto mine = find(all, EV_CLONE3, static_cast<uint64_t>(tid()));
	ASSERT_EQ(2u, mine.size());
	EXPECT_EQ(child, mine[0].s("res"));
	EXPECT_EQ(0x1u, mine[0].u("flags")) << "CLONE_FILES";
	EXPECT_EQ(-EFAULT, mine[1].s("res"));
	EXPECT_EQ(0u, mine[1].u("flags"));
	EXPECT_EQ(cstr(""), mine[1].p("exe"));
	EXPECT_EQ(0u, mine[1].p("args").size());
	expect_own_identity(mine[1]);
	auto fc = find(all, EV_CLONE, static_cast<uint64_t>(child));
	ASSERT_EQ(1u, fc.size());
	EXPECT_EQ(0x1u, fc[0].u("flags")) << "the child shares the open-files table";
}

// ---- failed execs ------------------------------------------------------------------

TEST_F(Process, FailedExecsCarryTheArraysTheyWereGiven)
{
	std::vector<std::string> argv = {"ls", "-l"};
	std::vector<std::string> envp = {"ORVIK_X=1"};
	std::vector<char *> a, e;
	char *const *av = cargv(argv, a);
	char *const *en = cargv(envp, e);
	// A large array of bad non-null pointers: the call fails at once with
	// EFAULT, and the snapshot does not walk it.
	const size_t nbad = 200000;
	std::vector<char *> bad(nbad, reinterpret_cast<char *>(0x10));
	bad.push_back(nullptr);

	start({TP_SYS_EXIT}, {NR_execve, NR_execveat});
	EXPECT_EQ(-1, execve("/orvik-no-such-program", av, en));
	EXPECT_EQ(ENOENT, errno);
	EXPECT_EQ(-1, syscall(SYS_execveat, AT_FDCWD, "/orvik-no-such-program", av, en, 0));
	EXPECT_EQ(ENOENT, errno);
	EXPECT_EQ(-1, execve(kBusybox, bad.data(), en));
	EXPECT_EQ(EFAULT, errno);
	const auto all = stop();

	auto ex = find(all, EV_EXECVE, static_cast<uint64_t>(tid()));
	ASSERT_EQ(2u, ex.size());
	struct exec_case {
		int64_t res;
		std::string exe, args, env, filename;
	};
	const exec_case cases[] = {
		{-ENOENT, cstr("ls"), cstr("-l"), joined(envp), "/orvik-no-such-program"},
		{-EFAULT, cstr(""), "", joined(envp), kBusybox},
	};
	for (size_t i = 0; i < 2; i++) {
		SCOPED_TRACE(i);
		ASSERT_EQ(31u, ex[i].e->params.size());
		EXPECT_EQ(cases[i].res, ex[i].s("res"));
		EXPECT_EQ(cases[i].exe, ex[i].p("exe"));
		EXPECT_EQ(cases[i].args, ex[i].p("args"));
		EXPECT_EQ(cases[i].env, ex[i].p("env"));
		EXPECT_EQ(cases[i].filename, ex[i].str("filename"));
		expect_own_identity(ex[i]);
		// The executable is still this program.
		EXPECT_EQ(own_exe_path(), ex[i].str("trusted_exepath"));
	}
	auto at = find(all, EV_EXECVEAT, static_cast<uint64_t>(tid()));
	ASSERT_EQ(1u, at.size());
	ASSERT_EQ(30u, at[0].e->params.size());
	EXPECT_EQ(-ENOENT, at[0].s("res"));
	EXPECT_EQ(cstr("ls"), at[0].p("exe"));
	EXPECT_EQ(cstr("-l"), at[0].p("args"));
	EXPECT_EQ(joined(envp), at[0].p("env"));
}

// ---- executables: by descriptor, from memory, writable or not ----------------------

struct exec_run {
	pid_t pid;
	int status;
};

// Runs fn in a child and waits for it.
template <typename F> exec_run in_child(F fn)
{
	pid_t p = fork();
	if (p == 0)
		_exit(fn());
	exec_run r = {p, p > 0 ? wait_status(p) : -1};
	return r;
}

bool copy_file(const char *from, int to_fd)
{
	int in = open(from, O_RDONLY);
	if (in < 0)
		return false;
	char buf[65536];
	ssize_t n;
	while ((n = read(in, buf, sizeof(buf))) > 0)
		if (write(to_fd, buf, static_cast<size_t>(n)) != n)
			return false;
	close(in);
	return n == 0;
}

TEST_F(Process, TheExecutableIsDescribedByItsFileAndWhoMayWriteIt)
{
	const char *own_copy = "/tmp/orvik-owned-busybox";
	int fd = open(own_copy, O_CREAT | O_TRUNC | O_WRONLY, 0755);
	ASSERT_GE(fd, 0);
	ASSERT_TRUE(copy_file(kBusybox, fd));
	close(fd);
	ASSERT_EQ(0, chown(own_copy, 65534, 65534));

	start({TP_SCHED_PROC_EXEC});
	static char *const argv[] = {const_cast<char *>("busybox"), const_cast<char *>("true"), nullptr};
	static char *const envp[] = {nullptr};
	// By descriptor.
	exec_run at = in_child([] {
		syscall(SYS_execveat, AT_FDCWD, kBusybox, argv, envp, 0);
		return 90;
	});
	// From an anonymous memory file.
	exec_run mem = in_child([] {
		// Newer kernels want the executable intent said (MFD_EXEC);
		// older ones do not know the flag.
		int m = static_cast<int>(syscall(SYS_memfd_create, "orvik-exe", 0x10));
		if (m < 0 && errno == EINVAL)
			m = static_cast<int>(syscall(SYS_memfd_create, "orvik-exe", 0));
		if (m < 0 || !copy_file(kBusybox, m))
			return 91;
		syscall(SYS_execveat, m, "", argv, envp, AT_EMPTY_PATH);
		return 92;
	});
	// As an unprivileged user: a file of root's, then one of its own.
	exec_run nobody_root_file = in_child([] {
		if (setgid(65534) || setuid(65534))
			return 93;
		execve(kBusybox, argv, envp);
		return 94;
	});
	exec_run nobody_own_file = in_child([own_copy] {
		if (setgid(65534) || setuid(65534))
			return 95;
		execve(own_copy, argv, envp);
		return 96;
	});
	const auto all = stop();
	unlink(own_copy);

	struct exe_case {
		const char *what;
		exec_run run;
		uint64_t flags;
		uint64_t uid;
		std::string path_prefix;
		bool full_caps;
	};
	const exe_case cases[] = {
		{"execveat by path", at, 0x1, 0, kBusybox, true},
		{"memory file", mem, 0x1 | 0x4, 0, "/memfd:orvik-exe", true},
		{"unprivileged, root's file", nobody_root_file, 0x0, 65534, kBusybox, false},
		{"unprivileged, own file", nobody_own_file, 0x1, 65534, own_copy, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(WIFEXITED(c.run.status));
		EXPECT_EQ(0, WEXITSTATUS(c.run.status));
		auto x = find(all, EV_EXECVE, static_cast<uint64_t>(c.run.pid));
		ASSERT_EQ(1u, x.size());
		EXPECT_EQ(0, x[0].s("res"));
		EXPECT_EQ(c.flags, x[0].u("flags"));
		EXPECT_EQ(c.uid, x[0].u("uid"));
		EXPECT_EQ(std::stoull(vm::trim(vm::read_file("/proc/self/loginuid"))),
			  x[0].u("loginuid"));
		EXPECT_EQ(0u, x[0].str("trusted_exepath").rfind(c.path_prefix, 0))
			<< x[0].str("trusted_exepath");
		EXPECT_EQ(cstr("busybox"), x[0].p("exe"));
		EXPECT_EQ(cstr("true"), x[0].p("args"));
		EXPECT_EQ(0u, x[0].p("env").size());
		EXPECT_NE(0u, x[0].u("exe_ino"));
		if (c.full_caps)
			EXPECT_EQ(status_hex("CapEff"), x[0].u("cap_effective"));
		else
			EXPECT_EQ(0u, x[0].u("cap_effective"));
	}
	// The exec record's file name: the path given, or the descriptor's.
	auto x = find(all, EV_EXECVE, static_cast<uint64_t>(mem.pid));
	ASSERT_EQ(1u, x.size());
	EXPECT_EQ(0u, x[0].str("filename").rfind("/dev/fd/", 0)) << x[0].str("filename");
}

// Whether the task may write its executable, judged from its own
// credentials (owner, group and supplementary groups, the mode's bits,
// CAP_FOWNER) and without using any of its privileges: the task is not
// marked as having used one (PF_SUPERPRIV in /proc/<pid>/stat's flags),
// which process accounting would report, even for root on a file it may
// only write by its capabilities.
TEST_F(Process, TheWritableFactUsesNoPrivilegeOfTheTask)
{
	struct writable_case {
		const char *what;
		uid_t uid;           // the task's (0: root with every capability)
		gid_t extra_group;   // a supplementary group of the task, or 0
		uid_t file_uid;
		gid_t file_gid;
		mode_t mode;
		bool writable;
	};
	const writable_case cases[] = {
		{"root, another's read-only file", 0, 0, 65534, 65534, 0555, true},
		{"root, its own read-only file", 0, 0, 0, 0, 0555, true},
		{"unprivileged, root's file", 65534, 0, 0, 0, 0755, false},
		{"unprivileged, written by others", 65534, 0, 0, 0, 0757, true},
		{"unprivileged, its group's file", 65534, 0, 0, 65534, 0775, true},
		{"unprivileged, its group's read-only file", 65534, 0, 0, 65534, 0755, false},
		{"unprivileged, a supplementary group's file", 65534, 1234, 0, 1234, 0775, true},
		{"unprivileged, another group's file", 65534, 1234, 0, 4321, 0775, false},
		{"unprivileged, its own read-only file", 65534, 0, 65534, 0, 0555, true},
	};
	constexpr size_t n = sizeof(cases) / sizeof(cases[0]);
	std::string paths[n];
	for (size_t i = 0; i < n; i++) {
		paths[i] = "/tmp/orvik-wr-" + std::to_string(i);
		const int fd = open(paths[i].c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0700);
		ASSERT_GE(fd, 0);
		ASSERT_TRUE(copy_file(kBusybox, fd));
		close(fd);
		ASSERT_EQ(0, chown(paths[i].c_str(), cases[i].file_uid, cases[i].file_gid));
		ASSERT_EQ(0, chmod(paths[i].c_str(), cases[i].mode));
	}

	start({TP_SCHED_PROC_EXEC});
	pid_t pids[n];
	std::string stats[n];
	for (size_t i = 0; i < n; i++) {
		int out[2];
		ASSERT_EQ(0, pipe(out));
		const writable_case &c = cases[i];
		const char *path = paths[i].c_str();
		pids[i] = fork();
		if (pids[i] == 0) {
			static char *const argv[] = {const_cast<char *>("busybox"), const_cast<char *>("cat"),
						     const_cast<char *>("/proc/self/stat"), nullptr};
			static char *const envp[] = {nullptr};
			dup2(out[1], 1);
			if (c.uid != 0) {
				const gid_t groups[] = {c.extra_group};
				if (setgroups(c.extra_group ? 1 : 0, groups) || setgid(65534) || setuid(c.uid))
					_exit(93);
			}
			execve(path, argv, envp);
			_exit(94);
		}
		close(out[1]);
		char buf[512];
		ssize_t got;
		while ((got = read(out[0], buf, sizeof(buf))) > 0)
			stats[i].append(buf, static_cast<size_t>(got));
		close(out[0]);
		const int status = wait_status(pids[i]);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
	}
	const auto all = stop();
	for (const auto &p : paths)
		unlink(p.c_str());

	constexpr unsigned long kPfSuperpriv = 0x100;
	for (size_t i = 0; i < n; i++) {
		const writable_case &c = cases[i];
		SCOPED_TRACE(c.what);
		auto x = find(all, EV_EXECVE, static_cast<uint64_t>(pids[i]));
		ASSERT_EQ(1u, x.size());
		EXPECT_EQ(c.writable ? 0x1u : 0x0u, x[0].u("flags") & 0x1);
		// "pid (comm) state ppid pgrp session tty tpgid flags ..."
		const size_t close_paren = stats[i].rfind(')');
		ASSERT_NE(std::string::npos, close_paren) << stats[i];
		std::istringstream fields(stats[i].substr(close_paren + 1));
		std::string field;
		for (int f = 3; f <= 9; f++)
			fields >> field;
		// (An unprivileged task used its privilege itself, to drop it.)
		if (c.uid == 0) {
			EXPECT_EQ(0u, std::stoul(field) & kPfSuperpriv)
				<< "the task was marked as having used a privilege";
		}
	}
}

// ---- cgroups -------------------------------------------------------------------

// A fresh child cgroup of the v2 root (mounted when it is not) with the
// pids and memory controllers: a task moved into it changes their entries.
void make_child_cgroup(const char *dir)
{
	if (access("/sys/fs/cgroup/cgroup.procs", F_OK) != 0) {
		mkdir("/sys/fs/cgroup", 0755);
		ASSERT_EQ(0, mount("none", "/sys/fs/cgroup", "cgroup2", 0, nullptr)) << strerror(errno);
	}
	ASSERT_EQ(0, vm::write_file("/sys/fs/cgroup/cgroup.subtree_control", "+pids +memory"));
	rmdir(dir);
	ASSERT_EQ(0, mkdir(dir, 0755)) << strerror(errno);
}

TEST_F(Process, TheCgroupListNamesTheChildCgroupOfEveryEnabledController)
{
	ASSERT_NO_FATAL_FAILURE(make_child_cgroup("/sys/fs/cgroup/orvik-proc"));

	start({TP_SCHED_PROC_EXEC, TP_SCHED_PROC_FORK});
	exec_run r = in_child([] {
		if (vm::write_file("/sys/fs/cgroup/orvik-proc/cgroup.procs", std::to_string(getpid())))
			return 80;
		pid_t g = fork();
		if (g == 0) {
			static char *const argv[] = {const_cast<char *>("busybox"),
						     const_cast<char *>("true"), nullptr};
			execve(kBusybox, argv, argv + 2);
			_exit(81);
		}
		int st = wait_status(g);
		vm::write_file("/sys/fs/cgroup/cgroup.procs", std::to_string(getpid()));
		return WIFEXITED(st) ? WEXITSTATUS(st) : 82;
	});
	const auto all = stop();
	rmdir("/sys/fs/cgroup/orvik-proc");
	ASSERT_TRUE(WIFEXITED(r.status));
	ASSERT_EQ(0, WEXITSTATUS(r.status));

	const vm::event *xp = find_by(all, EV_EXECVE, "ptid", r.pid);
	ASSERT_NE(nullptr, xp);
	const std::string list = ev{xp}.p("cgroups");
	std::vector<std::string> entries;
	for (size_t pos = 0; pos < list.size();) {
		size_t end = list.find('\0', pos);
		ASSERT_NE(std::string::npos, end) << "an entry without its 0 byte";
		entries.push_back(list.substr(pos, end - pos));
		pos = end + 1;
	}
	const char *names[] = {"cpuset", "cpu", "cpuacct", "io", "memory", "devices", "freezer",
			       "net_cls", "perf_event", "net_prio", "hugetlb", "pids", "rdma", "misc"};
	ASSERT_EQ(14u, entries.size()) << list;
	for (size_t i = 0; i < 14; i++) {
		SCOPED_TRACE(entries[i]);
		const std::string name = std::string(names[i]) + "=";
		ASSERT_EQ(0u, entries[i].rfind(name, 0));
		const std::string path = entries[i].substr(name.size());
		if (!strcmp(names[i], "pids") || !strcmp(names[i], "memory"))
			EXPECT_EQ("/orvik-proc", path);
		else if (!strcmp(names[i], "cpuset") || !strcmp(names[i], "cpuacct"))
			EXPECT_EQ("/", path);
		else
			EXPECT_TRUE(path == "/" || path == "/orvik-proc");
	}
	// The fork event of the grandchild lists its parent's cgroups.
	bool saw_fork = false;
	for (const auto &e : all)
		if (e.type == EV_CLONE) {
			ev c{&e};
			if (c.s("ptid") == r.pid) {
				saw_fork = true;
				EXPECT_NE(std::string::npos, c.p("cgroups").find(cstr("pids=/orvik-proc")));
			}
		}
	EXPECT_TRUE(saw_fork);
}

// The kept list is the parent's at its child's fork event; the child moves
// the parent to another cgroup before the parent's own clone exit, which
// must list the new one, not the list kept a moment before.
TEST_F(Process, AParentMovedWhileItsVforkChildRunsListsItsNewCgroups)
{
	ASSERT_NO_FATAL_FAILURE(make_child_cgroup("/sys/fs/cgroup/orvik-moved"));

	// The vfork child's pid comes back through a pipe: the process that
	// makes it is not the test's own.
	int pids[2];
	ASSERT_EQ(0, pipe(pids));
	start({TP_SYS_EXIT, TP_SCHED_PROC_FORK}, {NR_clone, NR_clone3});
	exec_run r = in_child([&pids] {
		// Made before the vfork: the child only opens, writes and exits.
		static char pid_text[16];
		const int len = snprintf(pid_text, sizeof(pid_text), "%d", getpid());
		const pid_t c = vfork();
		if (c == 0) {
			const int fd = open("/sys/fs/cgroup/orvik-moved/cgroup.procs", O_WRONLY);
			const bool moved = fd >= 0 && write(fd, pid_text, (size_t)len) == len;
			_exit(moved ? 0 : 1);
		}
		int st = c > 0 ? wait_status(c) : -1;
		vm::write_file("/sys/fs/cgroup/cgroup.procs", std::to_string(getpid()));
		if (c < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
			return 80;
		return write(pids[1], &c, sizeof(c)) == (ssize_t)sizeof(c) ? 0 : 81;
	});
	const auto all = stop();
	rmdir("/sys/fs/cgroup/orvik-moved");
	pid_t vchild = 0;
	const ssize_t got = read(pids[0], &vchild, sizeof(vchild));
	close(pids[0]);
	close(pids[1]);
	ASSERT_TRUE(WIFEXITED(r.status));
	ASSERT_EQ(0, WEXITSTATUS(r.status));
	ASSERT_EQ((ssize_t)sizeof(vchild), got);

	auto before = find(all, EV_CLONE, static_cast<uint64_t>(vchild));
	ASSERT_EQ(1u, before.size());
	EXPECT_NE(std::string::npos, before[0].p("cgroups").find(cstr("pids=/")));
	EXPECT_EQ(std::string::npos, before[0].p("cgroups").find("orvik-moved"));

	const vm::event *after = nullptr;
	for (const ev &e : find(all, EV_CLONE, static_cast<uint64_t>(r.pid)))
		if (e.s("res") == vchild)
			after = e.e;
	ASSERT_NE(nullptr, after);
	const std::string list = ev{after}.p("cgroups");
	EXPECT_NE(std::string::npos, list.find(cstr("pids=/orvik-moved"))) << list;
	EXPECT_NE(std::string::npos, list.find(cstr("memory=/orvik-moved"))) << list;
}

// A CPU keeps one list for whichever task comes next: a process in another
// cgroup, then one in the root, each forking on the same CPU, each list
// their own.
TEST_F(Process, ProcessesInOtherCgroupsOnOneCpuEachListTheirOwn)
{
	ASSERT_NO_FATAL_FAILURE(make_child_cgroup("/sys/fs/cgroup/orvik-other"));
	ASSERT_TRUE(vm::pin_to_cpu(0));

	start({TP_SCHED_PROC_FORK});
	exec_run other = in_child([] {
		if (vm::write_file("/sys/fs/cgroup/orvik-other/cgroup.procs", std::to_string(getpid())))
			return 80;
		const pid_t g = fork();
		if (g == 0)
			_exit(0);
		const int st = g > 0 ? wait_status(g) : -1;
		vm::write_file("/sys/fs/cgroup/cgroup.procs", std::to_string(getpid()));
		return g > 0 && WIFEXITED(st) ? 0 : 81;
	});
	exec_run root = in_child([] { return 0; });
	const auto all = stop();
	rmdir("/sys/fs/cgroup/orvik-other");
	ASSERT_TRUE(WIFEXITED(other.status));
	ASSERT_EQ(0, WEXITSTATUS(other.status));

	bool saw_other = false;
	for (const auto &e : all)
		if (e.type == EV_CLONE && ev{&e}.s("ptid") == other.pid) {
			saw_other = true;
			const std::string list = ev{&e}.p("cgroups");
			EXPECT_NE(std::string::npos, list.find(cstr("pids=/orvik-other"))) << list;
		}
	EXPECT_TRUE(saw_other);
	auto forked = find(all, EV_CLONE, static_cast<uint64_t>(root.pid));
	ASSERT_EQ(1u, forked.size());
	const std::string list = forked[0].p("cgroups");
	EXPECT_NE(std::string::npos, list.find(cstr("pids=/"))) << list;
	EXPECT_EQ(std::string::npos, list.find("orvik-other")) << list;
}

// ---- signals -------------------------------------------------------------------

volatile sig_atomic_t g_signals_seen;
void count_signal(int)
{
	g_signals_seen = g_signals_seen + 1;
}

TEST_F(Process, ADeliveredSignalNamesItsSenderWhenTheRuleAllows)
{
	struct sigaction sa = {}, old_term, old_usr1, old_chld;
	sa.sa_handler = count_signal;
	sigaction(SIGTERM, &sa, &old_term);
	sigaction(SIGUSR1, &sa, &old_usr1);
	sigaction(SIGCHLD, &sa, &old_chld);
	g_signals_seen = 0;

	start({TP_SIGNAL_DELIVER});
	syscall(SYS_tgkill, getpid(), tid(), SIGTERM);
	syscall(SYS_tgkill, getpid(), tid(), SIGUSR1);
	const pid_t child = fork();
	if (child == 0) {
		kill(getppid(), SIGTERM);
		_exit(0);
	}
	wait_status(child);
	for (int i = 0; i < 1000 && g_signals_seen < 4; i++)
		usleep(1000);
	const auto all = stop();
	sigaction(SIGTERM, &old_term, nullptr);
	sigaction(SIGUSR1, &old_usr1, nullptr);
	sigaction(SIGCHLD, &old_chld, nullptr);

	auto mine = find(all, EV_SIGNAL, static_cast<uint64_t>(tid()));
	std::multimap<uint64_t, int64_t> senders;
	for (const ev &e : mine) {
		EXPECT_EQ(tid(), e.s("dpid"));
		senders.insert({e.u("sig"), e.s("spid")});
	}
	auto has = [&](int sig, int64_t spid) {
		auto range = senders.equal_range(static_cast<uint64_t>(sig));
		for (auto it = range.first; it != range.second; ++it)
			if (it->second == spid)
				return true;
		return false;
	};
	EXPECT_TRUE(has(SIGTERM, getpid())) << "a process's own tgkill";
	EXPECT_TRUE(has(SIGTERM, child)) << "kill from the child";
	EXPECT_TRUE(has(SIGUSR1, 0)) << "SIGUSR1 never names its sender";
	EXPECT_TRUE(has(SIGCHLD, child)) << "the child's end";
}

// ---- context switches ------------------------------------------------------------

struct ping_pong {
	int ab[2], ba[2];
	int cpu;
	pid_t tid;
};

void *pong(void *arg)
{
	auto *pp = static_cast<ping_pong *>(arg);
	vm::pin_to_cpu(pp->cpu);
	pp->tid = static_cast<pid_t>(syscall(SYS_gettid));
	// A minor fault of its own on any page size: with 16 KiB pages the
	// creator's set-up of the stack may leave the thread none.
	char *fresh = static_cast<char *>(
		mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	if (fresh != MAP_FAILED) {
		*static_cast<volatile char *>(fresh) = 1;
		munmap(fresh, 1);
	}
	char x;
	while (read(pp->ab[0], &x, 1) == 1 && x != 'q')
		(void)!write(pp->ba[1], &x, 1);
	return nullptr;
}

TEST_F(Process, SwitchesBetweenTwoPinnedThreadsNameTheNextAndTheMemoryOfThePrevious)
{
	ping_pong pp = {};
	ASSERT_EQ(0, pipe(pp.ab));
	ASSERT_EQ(0, pipe(pp.ba));
	pp.cpu = vm::possible_cpus() > 1 ? 1 : 0;
	ASSERT_TRUE(vm::pin_to_cpu(pp.cpu));
	pthread_t th;
	ASSERT_EQ(0, pthread_create(&th, nullptr, pong, &pp));
	char x = 'p';
	ASSERT_EQ(1, write(pp.ab[1], &x, 1));
	ASSERT_EQ(1, read(pp.ba[0], &x, 1));

	start({TP_SCHED_SWITCH});
	for (int i = 0; i < 50; i++) {
		(void)!write(pp.ab[1], &x, 1);
		(void)!read(pp.ba[0], &x, 1);
	}
	const auto all = stop();
	x = 'q';
	(void)!write(pp.ab[1], &x, 1);
	pthread_join(th, nullptr);
	const uint64_t statm_kib = std::stoull(vm::read_file("/proc/self/statm")) *
				   static_cast<uint64_t>(sysconf(_SC_PAGESIZE) / 1024);

	int to_pong = 0, to_main = 0, kernel_side = 0;
	for (const auto &e : all) {
		ev s{&e};
		if (e.type != EV_SWITCH)
			continue;
		if (e.tid == 0) {
			// The idle task has no memory map.
			kernel_side++;
			EXPECT_EQ(0u, s.u("vm_size"));
			EXPECT_EQ(0u, s.u("vm_rss"));
			EXPECT_EQ(0u, s.u("vm_swap"));
			continue;
		}
		const bool from_main = e.tid == static_cast<uint64_t>(tid()) && s.s("next") == pp.tid;
		const bool from_pong = e.tid == static_cast<uint64_t>(pp.tid) && s.s("next") == tid();
		if (!from_main && !from_pong)
			continue;
		(from_main ? to_pong : to_main)++;
		EXPECT_EQ(pp.cpu, e.cpu);
		EXPECT_GT(s.u("vm_size"), statm_kib / 2);
		EXPECT_LT(s.u("vm_size"), statm_kib * 2);
		EXPECT_GT(s.u("vm_rss"), 0u);
		EXPECT_GT(s.u("pgft_min"), 0u);
	}
	EXPECT_GT(to_pong, 0);
	EXPECT_GT(to_main, 0);
	(void)kernel_side;
}

} // namespace
