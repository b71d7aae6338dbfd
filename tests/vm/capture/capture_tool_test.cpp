// orvik-capture as a user runs it in the VM: live text lines and JSON lines
// of a workload with known system calls, the stop conditions and the
// statistics, the errors a user meets, and a saved capture that decodes to
// the same lines in the VM and, through the console, on the host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>
#include <set>

#include "../ring_access.h"
#include "../vm_support.h"
#include "tool_runner.h"
#include "tables/ioctl_abi.h"

namespace {

using namespace capture_vm;

// A process that makes known system calls until it is killed: getuid (an
// autofilled event), chdir that works and chdir that fails (a path read
// from user memory and an error), getpid (the generic event).
struct workload {
	pid_t pid = -1;
	// pause_us 0: as fast as it can (a sleep's length is not the same on
	// every kernel: on PREEMPT_RT under the emulator a 2 ms sleep takes ~13).
	explicit workload(useconds_t pause_us = 2000)
	{
		pid = fork();
		if (pid == 0) {
			for (;;) {
				syscall(SYS_getuid);
				syscall(SYS_chdir, "/tmp");
				syscall(SYS_chdir, "/nonexistent");
				syscall(SYS_getpid);
				if (pause_us)
					usleep(pause_us);
				else
					sched_yield();
			}
		}
	}
	~workload()
	{
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
	std::string id() const { return std::to_string(pid); }
};

// The four lines the workload makes, as the text form prints them:
// "HH:MM:SS.nnnnnnnnn cpu comm pid/tid name(args) = result".
void expect_workload_lines(const std::vector<std::string> &lines, pid_t pid, size_t count)
{
	ASSERT_EQ(lines.size(), count);
	int getuid = 0, chdir_ok = 0, chdir_err = 0, getpid = 0;
	// The workload is a fork of this program: its name and its ids.
	const std::string who = " orvik-capture-v " + std::to_string(pid) + "/" + std::to_string(pid) + " ";
	for (const std::string &l : lines) {
		ASSERT_GT(l.size(), 19u) << l;
		EXPECT_EQ(l[2], ':') << l;
		EXPECT_EQ(l[8], '.') << l;
		EXPECT_EQ(l[18], ' ') << l;
		EXPECT_TRUE(l[19] >= '0' && l[19] <= '3') << l;
		EXPECT_TRUE(contains(l, who)) << l;
		if (contains(l, who + "getuid() = 0"))
			getuid++;
		else if (contains(l, who + "chdir(path=\"/tmp\") = 0"))
			chdir_ok++;
		else if (contains(l, who + "chdir(path=\"/nonexistent\") = -1 ENOENT (No such file or directory)"))
			chdir_err++;
		else if (contains(l, who + "getpid() = " + std::to_string(pid)))
			getpid++;
		else
			ADD_FAILURE() << "unexpected line: " << l;
	}
	// The workload repeats its four calls; a capture that starts and stops
	// anywhere in the loop has each of them count/4 times, give or take one.
	for (int n : { getuid, chdir_ok, chdir_err, getpid }) {
		EXPECT_GE(n, (int)count / 4 - 1);
		EXPECT_LE(n, (int)count / 4 + 1);
	}
}

// Sum of the "events N" counts of the tool's per-CPU statistics lines.
long events_counted(const std::string &err)
{
	long sum = 0;
	size_t pos = 0;
	while ((pos = err.find(": events ", pos)) != std::string::npos) {
		pos += 9;
		sum += strtol(err.c_str() + pos, nullptr, 10);
	}
	return sum;
}

// A capture that printed nothing although the workload ran: when not one
// event reached any ring, the sys_exit probe was attached and never fired,
// the emulator's rare lost-probe symptom, and the boot is worth one retry.
void explain_empty_capture(const run_result &r)
{
	if (!r.out.empty())
		return;
	if (contains(r.err, ": events ") && events_counted(r.err) == 0)
		vm::request_retry("sys_exit attached but no event reached any ring");
	ADD_FAILURE() << "nothing captured; the tool said:\n" << r.err;
}

const std::vector<std::string> kWorkloadEvents = { "-e", "getuid,chdir,getpid" };

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// The module stays loaded for the whole suite, and a consumer of the test
// itself keeps the sys_exit probe attached, checked to fire: the tool's
// attach then only adds its reference. Under the emulator a freshly
// registered probe now and then never fires; with one registration per
// boot, checked here, that costs at most one retried boot. The suite ends
// with every device closed and the module unloading cleanly, with no error
// line but the ones the tests cause on purpose.
class CaptureTool : public KeeperSuite {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_NO_FATAL_FAILURE(load_fresh_module());
		attach_firing_keeper(keeper_);
	}

	static void TearDownTestSuite()
	{
		close_keeper_and_unload(keeper_);
		expect_no_error_lines(log_, "orvik: maximum number of consumers reached");
	}
};

TEST_F(CaptureTool, CountPrintsTheWorkloadsDecodedCallsAndStatistics)
{
	workload w;
	run_result r = run_tool(with(kWorkloadEvents, { "--pid", w.id(), "-n", "40", "-d", "30", "-v" }));
	ASSERT_EQ(r.status, 0) << r.err;
	explain_empty_capture(r);
	expect_workload_lines(lines_of(r.out), w.pid, 40);
	// With -v, the per-CPU counters, one line for each of the VM's four CPUs.
	for (int cpu = 0; cpu < 4; cpu++)
		EXPECT_TRUE(contains(r.err, "orvik-capture: cpu " + std::to_string(cpu) + ": events ")) << r.err;
	EXPECT_TRUE(contains(r.err, " events captured, 40 shown")) << r.err;
	EXPECT_TRUE(contains(r.err, "orvik-capture: capturing on 4 CPUs; Ctrl-C stops")) << r.err;
}

TEST_F(CaptureTool, JsonLinesCarryTheDecodedFieldsInTimeOrder)
{
	workload w;
	run_result r = run_tool(with(kWorkloadEvents, { "--json", "--pid", w.id(), "-n", "40", "-d", "30" }));
	ASSERT_EQ(r.status, 0) << r.err;
	explain_empty_capture(r);
	auto lines = lines_of(r.out);
	// 40 events and the statistics object.
	ASSERT_EQ(lines.size(), 41u) << r.err;
	auto st = nlohmann::json::parse(lines.back());
	ASSERT_TRUE(st.contains("statistics")) << lines.back();
	EXPECT_EQ(st["statistics"]["shown"], 40);
	uint64_t last_ts = 0;
	int getuid = 0, chdir = 0, generic = 0;
	for (const std::string &l : lines) {
		nlohmann::json j = nlohmann::json::parse(l);
		if (j.contains("statistics"))
			continue;
		EXPECT_EQ(j["tid"], w.pid);
		EXPECT_EQ(j["pid"], w.pid);
		EXPECT_EQ(j["comm"], "orvik-capture-v");
		EXPECT_EQ(j["dir"], "exit");
		EXPECT_LT(j["cpu"].get<int>(), 4);
		uint64_t ts = j["ts"];
		EXPECT_GE(ts, last_ts) << "the merged stream is in time order";
		last_ts = ts;
		const auto &p = j["params"];
		if (j["event"] == "getuid") {
			EXPECT_EQ(j["code"], 203);
			EXPECT_EQ(p["uid"], 0);
			getuid++;
		} else if (j["event"] == "chdir") {
			EXPECT_EQ(j["code"], 95);
			if (p["res"] == 0) {
				EXPECT_EQ(p["path"], "/tmp");
				EXPECT_EQ(j["res"], 0);
			} else {
				EXPECT_EQ(p["path"], "/nonexistent");
				EXPECT_EQ(p["res"], -2);
				EXPECT_EQ(j["res"], -1);
				EXPECT_EQ(j["errno"], 2);
				EXPECT_EQ(j["errno_name"], "ENOENT");
			}
			chdir++;
		} else if (j["event"] == "getpid") {
			// The complete generic exit, the tool's default.
			EXPECT_EQ(j["code"], 455);
			EXPECT_EQ(p["ID"], "getpid");
			EXPECT_EQ(p["nativeID"], 172);
			EXPECT_EQ(j["res"], j["pid"]);
			generic++;
		} else {
			ADD_FAILURE() << l;
		}
	}
	EXPECT_GE(getuid, 9);
	EXPECT_GE(chdir, 18);
	EXPECT_GE(generic, 9);
}

TEST_F(CaptureTool, DurationAndCtrlCStopCleanlyWithStatistics)
{
	workload w;
	run_result d = run_tool(with(kWorkloadEvents, { "--pid", w.id(), "-d", "1.5" }), 30);
	EXPECT_EQ(d.status, 0) << d.err;
	EXPECT_GE(d.seconds, 1.4);
	EXPECT_LT(d.seconds, 15);
	explain_empty_capture(d);
	EXPECT_GT(lines_of(d.out).size(), 20u) << d.err;
	EXPECT_TRUE(contains(d.err, " events captured, ")) << d.err;
	EXPECT_FALSE(contains(d.err, "orvik-capture: cpu 0: events ")) << "per-CPU lines only with -v: " << d.err;

	run_result c = run_tool(with(kWorkloadEvents, { "--pid", w.id(), "--verbose" }), 30, 1.5);
	EXPECT_EQ(c.status, 0) << c.err;
	EXPECT_LT(c.seconds, 15);
	explain_empty_capture(c);
	EXPECT_GT(lines_of(c.out).size(), 20u) << c.err;
	for (int cpu = 0; cpu < 4; cpu++)
		EXPECT_TRUE(contains(c.err, "orvik-capture: cpu " + std::to_string(cpu) + ": events ")) << c.err;
	// Everything printed is whole lines.
	EXPECT_TRUE(c.out.empty() || c.out.back() == '\n');
}

TEST_F(CaptureTool, TheErrorsAUserMeetsAreNamed)
{
	run_result unknown = run_tool({ "-e", "getuid,notacall", "-n", "1" });
	EXPECT_EQ(unknown.status, 1);
	EXPECT_TRUE(contains(unknown.err, "unknown system call name 'notacall'")) << unknown.err;

	run_result user = run_tool({ "-e", "getuid", "-n", "1" }, 30, 0, 65534);
	EXPECT_EQ(user.status, 1);
	EXPECT_TRUE(contains(user.err, "permission denied opening /dev/orvik0")) << user.err;
	EXPECT_TRUE(contains(user.err, "run as root")) << user.err;

	// Every consumer slot taken by other processes (the suite's own
	// consumer holds one): the device is busy.
	bool ok = false;
	int max = std::stoi(vm::trim(vm::read_file("/sys/module/orvik/parameters/max_consumers", &ok)));
	ASSERT_TRUE(ok);
	std::vector<pid_t> holders;
	for (int i = 0; i < max - 1; i++) {
		int ready[2];
		ASSERT_EQ(pipe(ready), 0);
		pid_t p = fork();
		if (p == 0) {
			int fd = open("/dev/orvik0", O_RDWR);
			char c = fd >= 0 ? 'y' : 'n';
			if (write(ready[1], &c, 1) != 1)
				_exit(1);
			pause();
			_exit(0);
		}
		char c = 0;
		ASSERT_EQ(read(ready[0], &c, 1), 1);
		EXPECT_EQ(c, 'y');
		close(ready[0]);
		close(ready[1]);
		holders.push_back(p);
	}
	run_result busy = run_tool({ "-e", "getuid", "-n", "1" });
	EXPECT_EQ(busy.status, 1);
	EXPECT_TRUE(contains(busy.err, "/dev/orvik0 is busy")) << busy.err;
	for (pid_t p : holders) {
		kill(p, SIGKILL);
		waitpid(p, nullptr, 0);
	}
}

// Prints a file between markers, in hex, for the host to rebuild it.
void print_for_host(const std::string &name, const std::string &bytes)
{
	printf("=== orvik-%s begin ===\n", name.c_str());
	static const char digits[] = "0123456789abcdef";
	std::string line;
	for (size_t i = 0; i < bytes.size(); i++) {
		line += digits[(uint8_t)bytes[i] >> 4];
		line += digits[(uint8_t)bytes[i] & 15];
		if (line.size() == 128 || i + 1 == bytes.size()) {
			printf("%s\n", line.c_str());
			line.clear();
		}
	}
	printf("=== orvik-%s end ===\n", name.c_str());
	fflush(stdout);
}

TEST_F(CaptureTool, ASavedCaptureReplaysToTheSameLinesHereAndOnTheHost)
{
	const std::string file = "/tmp/workload.orvik";
	{
		workload w;
		run_result wr = run_tool(with(kWorkloadEvents, { "--pid", w.id(), "-n", "40", "-d", "30", "-w", file }));
		ASSERT_EQ(wr.status, 0) << wr.err;
		EXPECT_TRUE(wr.out.empty()) << "-w prints no events";
		ASSERT_TRUE(contains(wr.err, " events captured, 40 saved")) << wr.err;

		// UTC, so that the host decodes the same lines whatever its zone.
		run_result rd = run_tool({ "-r", file, "-t", "utc", "-v" });
		ASSERT_EQ(rd.status, 0) << rd.err;
		expect_workload_lines(lines_of(rd.out), w.pid, 40);
		// The rings' counters were saved with the records.
		EXPECT_TRUE(contains(rd.err, "orvik-capture: cpu 0: events ")) << rd.err;
		EXPECT_TRUE(contains(rd.err, "4 CPUs")) << rd.err;

		run_result js = run_tool({ "-r", file, "--json", "-n", "5" });
		ASSERT_EQ(js.status, 0) << js.err;
		EXPECT_EQ(lines_of(js.out).size(), 6u) << "5 events and the statistics";

		bool ok = false;
		std::string bytes = vm::read_file(file, &ok);
		ASSERT_TRUE(ok);
		print_for_host("capture-file", bytes);
		print_for_host("replay-lines", rd.out);
	}
	// A damaged copy is refused with a reason, not decoded.
	bool ok = false;
	std::string bytes = vm::read_file(file, &ok);
	ASSERT_TRUE(ok);
	FILE *cut_file = fopen("/tmp/cut.orvik", "wb");
	ASSERT_NE(cut_file, nullptr);
	ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size() - 7, cut_file), bytes.size() - 7);
	fclose(cut_file);
	run_result cut = run_tool({ "-r", "/tmp/cut.orvik" });
	EXPECT_EQ(cut.status, 1);
	EXPECT_TRUE(contains(cut.err, "cut short")) << cut.err;
}

// ---- process context, trees, containers and losses ------------------------

// The module loaded with params for the fixture's tests and unloaded after;
// no filler error line may appear meanwhile.
class CaptureToolProcesses : public ::testing::Test {
protected:
	// As in CaptureTool: a consumer of the test holds every tracepoint the
	// tool attaches, checked to fire, so that the tool's attaches only add
	// references (a fresh registration now and then never fires under the
	// emulator).
	static void load(const std::string &params)
	{
		if (vm::module_loaded())
			vm::unload_module();
		log_ = new vm::log_cursor();
		ASSERT_EQ(vm::load_module(params), 0);
		keeper_ = open("/dev/orvik0", O_RDWR | O_CLOEXEC);
		ASSERT_GE(keeper_, 0) << strerror(errno);
		for (unsigned long tp : { 0UL, 1UL, 2UL, 6UL, 7UL, 8UL })
			ASSERT_EQ(ioctl(keeper_, PPM_IOCTL_ATTACH_TRACEPOINT, tp), 0) << tp << ": " << strerror(errno);
		// sys_enter is registered only for a selection with an entry
		// event: connect, which the keeper never makes itself.
		ASSERT_EQ(ioctl(keeper_, PPM_IOCTL_ENABLE_SYSCALL, (unsigned long)SYS_connect), 0) << strerror(errno);
		if (!vm::sys_enter_fires(keeper_)) {
			vm::request_retry("sys_enter registered but never fired");
			FAIL() << "sys_enter registered but never fired";
		}
		auto hits = [] { return vm::sum(vm::tracepoint_hits(keeper_)); };
		uint64_t before = hits();
		for (int i = 0; i < 100; i++)
			syscall(SYS_getuid);
		if (hits() == before) {
			vm::request_retry("sys_exit attached but never fired");
			FAIL() << "sys_exit attached but never fired";
		}
	}
	static void SetUpTestSuite() { load(""); }
	static void TearDownTestSuite()
	{
		close_keeper_and_unload(keeper_);
		for (const vm::log_record &r : vm::orvik_lines(log_->take()))
			if (contains(r.text, "corrupted filler") || contains(r.text, "NULL callback"))
				ADD_FAILURE() << "filler error line: " << r.text;
		delete log_;
		log_ = nullptr;
	}
	static vm::log_cursor *log_;
	static int keeper_;
};
int CaptureToolProcesses::keeper_ = -1;
vm::log_cursor *CaptureToolProcesses::log_ = nullptr;

// "HH:MM:SS.nnnnnnnnn cpu comm pid/tid rest": comm and pid of a line.
bool who_of(const std::string &l, std::string *comm, long *pid)
{
	size_t a = l.find(' ');
	if (a == std::string::npos)
		return false;
	size_t b = l.find(' ', a + 1), c = b == std::string::npos ? b : l.find(' ', b + 1);
	size_t d = c == std::string::npos ? c : l.find(' ', c + 1);
	if (d == std::string::npos)
		return false;
	*comm = l.substr(b + 1, c - b - 1);
	*pid = strtol(l.c_str() + c + 1, nullptr, 10);
	return true;
}

TEST_F(CaptureToolProcesses, ACommandShowsItsProcessTreeOnly)
{
	// Another process busy meanwhile, whose events must not show.
	workload other;
	run_result r = run_tool({ "--", "sh", "-c", "cat /etc/hostname; ls /nonexistent" }, 60);
	EXPECT_EQ(r.status, 1) << "the command's status (ls failed): " << r.err;
	EXPECT_TRUE(contains(r.out, "orvik-vm\n")) << "cat's output is the command's own";
	bool sh = false, cat = false, ls = false, enoent = false;
	std::set<long> pids;
	for (const std::string &l : lines_of(r.out)) {
		std::string comm;
		long pid = 0;
		if (l.rfind("-- ", 0) == 0 || l == "orvik-vm" || !who_of(l, &comm, &pid))
			continue;
		EXPECT_NE(pid, other.pid) << l;
		EXPECT_FALSE(contains(l, " orvik-capture-v ")) << l;
		pids.insert(pid);
		sh |= comm == "sh";
		cat |= comm == "cat" && contains(l, "/etc/hostname");
		ls |= comm == "ls";
		enoent |= comm == "ls" && contains(l, "\"/nonexistent\"") && contains(l, "= -1 ENOENT (No such file or directory)");
	}
	EXPECT_TRUE(sh) << r.out;
	EXPECT_TRUE(cat) << r.out;
	EXPECT_TRUE(ls) << r.out;
	EXPECT_TRUE(enoent) << r.out;
	// sh runs ls, its last command, in its own process.
	EXPECT_GE(pids.size(), 2u) << "sh and its child";
}

// A process that, once told to, forks a child making known calls.
struct forking_workload {
	pid_t pid = -1;
	int go[2];
	forking_workload()
	{
		EXPECT_EQ(pipe(go), 0);
		pid = fork();
		if (pid == 0) {
			setpgid(0, 0);
			char c;
			if (read(go[0], &c, 1) != 1)
				_exit(1);
			if (fork() == 0) {
				for (;;) {
					syscall(SYS_chdir, "/child-was-here");
					usleep(2000);
				}
			}
			for (;;)
				pause();
		}
	}
	void start() { EXPECT_EQ(write(go[1], "g", 1), 1); }
	~forking_workload()
	{
		if (pid <= 0)
			return;
		kill(-pid, SIGKILL);
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
	}
};

TEST_F(CaptureToolProcesses, PidFollowsAChildBornDuringTheCapture)
{
	forking_workload w;
	ASSERT_GT(w.pid, 0);
	// The child is born after the capture starts.
	pid_t starter = fork();
	if (starter == 0) {
		sleep(2);
		w.start();
		_exit(0);
	}
	// The clone of the child (both sides) and its calls.
	run_result r = run_tool({ "-e", "chdir,clone", "--pid", std::to_string(w.pid), "-n", "8", "-d", "30" }, 60);
	waitpid(starter, nullptr, 0);
	ASSERT_EQ(r.status, 0) << r.err;
	int child_lines = 0;
	for (const std::string &l : lines_of(r.out)) {
		std::string comm;
		long pid = 0;
		if (!who_of(l, &comm, &pid) || !contains(l, "/child-was-here"))
			continue;
		EXPECT_NE(pid, w.pid) << "the child's own pid: " << l;
		child_lines++;
	}
	EXPECT_GE(child_lines, 4) << r.out << r.err;
}

TEST_F(CaptureToolProcesses, ContainerSelectsTheProcessesOfItsCgroup)
{
	if (!contains(vm::read_file("/proc/mounts"), " cgroup2 "))
		vm::run_command("mkdir -p /sys/fs/cgroup && mount -t cgroup2 none /sys/fs/cgroup");
	const std::string id = "3f2a9c1b0d4e" + std::string(52, '7');
	const std::string dir = "/sys/fs/cgroup/docker-" + id + ".scope";
	ASSERT_EQ(mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST, true) << strerror(errno);
	{
		workload inside, outside;
		ASSERT_EQ(vm::write_file(dir + "/cgroup.procs", std::to_string(inside.pid)), 0);
		run_result r = run_tool(with(kWorkloadEvents, { "--container", "3f2a9c1b0d4e", "-n", "8", "-d", "30", "--json" }));
		ASSERT_EQ(r.status, 0) << r.err;
		int events = 0;
		for (const std::string &l : lines_of(r.out)) {
			nlohmann::json j = nlohmann::json::parse(l);
			if (j.contains("statistics"))
				continue;
			EXPECT_EQ(j["pid"], inside.pid) << l;
			EXPECT_EQ(j["container"], "3f2a9c1b0d4e") << l;
			events++;
		}
		EXPECT_EQ(events, 8) << vm::read_file("/proc/" + std::to_string(inside.pid) + "/cgroup") << r.out.substr(0, 3000) << r.err;
	}
	rmdir(dir.c_str());
}

// The tool stopped (SIGSTOP) while a workload fills a small ring: losses
// show in the stream and the summary's lost count is the rings' own.
class CaptureToolSmallRing : public CaptureToolProcesses {
protected:
	static void SetUpTestSuite() { load("g_buffer_bytes_dim=16384"); }
};

TEST_F(CaptureToolSmallRing, ALossShowsWhereItHappensAndTheSummaryCountsIt)
{
	// Calls without a pause, so the stopped reader's rings fill on every kernel.
	workload w(0);
	// SIGSTOP after 1 s of capture, SIGCONT 3 s later, SIGINT 2 s after.
	pid_t ctl = -1;
	int out[2], err[2];
	ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
	ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
	pid_t tool = fork();
	if (tool == 0) {
		dup2(out[1], 1);
		dup2(err[1], 2);
		execl(kTool, kTool, "-e", "getuid,chdir,getpid", "-v", nullptr);
		_exit(127);
	}
	close(out[1]);
	close(err[1]);
	ctl = fork();
	if (ctl == 0) {
		sleep(2);
		kill(tool, SIGSTOP);
		sleep(3);
		kill(tool, SIGCONT);
		sleep(2);
		kill(tool, SIGINT);
		_exit(0);
	}
	std::string o, e;
	pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
	int open_fds = 2;
	while (open_fds > 0 && read_pipes_once(fds, open_fds, o, e, 30000) > 0) {
	}
	waitpid(ctl, nullptr, 0);
	int st = 0;
	waitpid(tool, &st, 0);
	ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << e;
	// Loss lines in the stream, and the summary's figure.
	long shown_lost = 0;
	for (const std::string &l : lines_of(o))
		if (l.rfind("-- ", 0) == 0 && contains(l, " lost on cpu ") && contains(l, "(ring full)"))
			shown_lost += strtol(l.c_str() + 3, nullptr, 10);
	EXPECT_GT(shown_lost, 0) << o.substr(0, 2000);
	size_t at = e.find(" lost (");
	ASSERT_NE(at, std::string::npos) << e;
	size_t start = e.rfind(", ", at);
	long summary_lost = strtol(e.c_str() + start + 2, nullptr, 10);
	// The per-CPU lines (-v) carry the rings' own drop counters.
	long ring_drops = 0;
	for (size_t pos = 0; (pos = e.find(", drops ", pos)) != std::string::npos; pos += 8)
		ring_drops += strtol(e.c_str() + pos + 8, nullptr, 10);
	EXPECT_EQ(summary_lost, ring_drops) << e;
	EXPECT_LE(shown_lost, summary_lost) << e;
}

TEST(CaptureToolNoModule, SaysTheModuleIsNotLoaded)
{
	if (vm::module_loaded()) {
		ASSERT_EQ(vm::unload_module(), 0);
	}
	run_result r = run_tool({ "-e", "getuid", "-n", "1" });
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(contains(r.err, "the orvik module is not loaded")) << r.err;
	// The listings need no module.
	run_result l = run_tool({ "--list-syscalls", "--json" });
	EXPECT_EQ(l.status, 0);
	EXPECT_EQ(lines_of(l.out).size(), 318u);
}

} // namespace
