// orvik-capture following a command or a process whatever calls are
// chosen: the children's calls with their own names and pids, a summary
// that accounts for every event the module counted when Ctrl-C ends a
// storm, the -c table against known counts, and a command ended when the
// capture ends first.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../vm_support.h"
#include "tool_runner.h"

namespace {

using namespace capture_vm;

class CaptureFollow : public KeeperSuite {
protected:
	static void SetUpTestSuite() { set_up_suite(); }
	static void TearDownTestSuite() { tear_down_suite(); }
};

// "HH:MM:SS.nnnnnnnnn cpu comm pid/tid rest"
struct line_parts {
	std::string comm, call;
	long pid = 0, tid = 0;
};

// Splits the line at its first four spaces, a to d. Each search starts after the last hit and
// passes npos on, so the single test of d catches a line that is short anywhere.
// "10:00:00.000000001 2 cat 41/42 openat(..." gives comm cat, pid 41, tid 42 and call openat. A
// comm holding a space would shift the fields after it.
bool parse_line(const std::string &l, line_parts *p)
{
	size_t a = l.find(' ');
	size_t b = a == std::string::npos ? a : l.find(' ', a + 1);
	size_t c = b == std::string::npos ? b : l.find(' ', b + 1);
	size_t d = c == std::string::npos ? c : l.find(' ', c + 1);
	if (d == std::string::npos)
		return false;
	p->comm = l.substr(b + 1, c - b - 1);
	p->pid = strtol(l.c_str() + c + 1, nullptr, 10);
	size_t slash = l.find('/', c);
	// A slash counts only inside the ids, before d: paths among the arguments have slashes too and
	// must not be taken for the separator. A missing slash is npos, which is not below d, so the
	// tid becomes 0.
	p->tid = slash < d ? strtol(l.c_str() + slash + 1, nullptr, 10) : 0;
	size_t paren = l.find('(', d);
	// A line without a parenthesis still parses, with an empty call; the callers test for that to
	// drop text that is not an event.
	p->call = paren == std::string::npos ? "" : l.substr(d + 1, paren - d - 1);
	return true;
}

std::vector<line_parts> event_lines(const std::string &out)
{
	std::vector<line_parts> v;
	for (const std::string &l : lines_of(out)) {
		line_parts p;
		// The followed command shares the tool's stdout, so its own output can stand between the
		// event lines and has to be dropped here, as do the loss lines, which start with "-- ".
		if (l.rfind("-- ", 0) != 0 && parse_line(l, &p) && !p.call.empty())
			v.push_back(p);
	}
	return v;
}

TEST_F(CaptureFollow, ChosenCallsOfEveryProcessOfTheCommandWithTheirNames)
{
	run_result r = run_tool({ "-e", "openat", "--", "sh", "-c", "cat /etc/hostname; ls /nonexistent" }, 60);
	// The tool passes on the status of the command: sh ends with that of ls, which fails on the
	// missing path.
	EXPECT_EQ(r.status, 1) << r.err;
	// "capturing sh (pid N) on 4 CPUs"
	size_t at = r.err.find("(pid ");
	ASSERT_NE(at, std::string::npos) << r.err;
	const long sh_pid = strtol(r.err.c_str() + at + 5, nullptr, 10);
	bool cat_open = false;
	std::set<long> pids;
	for (const std::string &l : lines_of(r.out)) {
		line_parts p;
		if (!parse_line(l, &p) || p.call.empty())
			continue;
		EXPECT_EQ(p.call, "openat") << "only the chosen call is shown: " << l;
		EXPECT_NE(p.comm, "?") << l;
		pids.insert(p.pid);
		if (contains(l, "\"/etc/hostname\"")) {
			EXPECT_EQ(p.comm, "cat") << l;
			// The shell has to fork for cat, since ls still follows. For ls, its last command, it
			// may use its own process, so only cat's pid is compared with the shell's.
			EXPECT_NE(p.pid, sh_pid) << "cat's own pid: " << l;
			EXPECT_EQ(p.pid, p.tid) << l;
			cat_open = true;
		}
	}
	EXPECT_TRUE(cat_open) << r.out << r.err;
	EXPECT_TRUE(contains(r.err, " filtered")) << "the process events not shown are counted: " << r.err;
}

TEST_F(CaptureFollow, ExecLinesCarryTheWorkingDirectoryAndThreadsTheirOwnNames)
{
	// The cd is not among the chosen calls, yet its effect must show in the cwd of the execve
	// line. The exec keeps true in the shell's process, after the cd.
	run_result r = run_tool({ "-e", "execve", "--", "sh", "-c", "cd /tmp && exec /bin/true" }, 60);
	ASSERT_EQ(r.status, 0) << r.err;
	bool exec_in_tmp = false;
	for (const std::string &l : lines_of(r.out))
		exec_in_tmp |= contains(l, " execve(") && contains(l, "cwd=\"/tmp\"") && contains(l, "/bin/true");
	EXPECT_TRUE(exec_in_tmp) << r.out;

	// fchdir: the directory its descriptor was opened as.
	pid_t f = fork();
	if (f == 0) {
		// The pause lets the tool start before the calls under test, and must stay well below the
		// 4 s of capture. The child ends by itself through /bin/true, so the parent waits for it
		// without a kill.
		usleep(1500000);
		int dir = open("/proc/self/..", O_RDONLY | O_DIRECTORY); // "/proc", resolved from the name
		if (dir < 0 || fchdir(dir) != 0)
			_exit(1);
		execl("/bin/true", "true", nullptr);
		_exit(127);
	}
	run_result fr = run_tool({ "-e", "execve", "--pid", std::to_string(f), "-d", "4" }, 60);
	waitpid(f, nullptr, 0);
	ASSERT_EQ(fr.status, 0) << fr.err;
	bool exec_in_proc = false;
	for (const std::string &l : lines_of(fr.out))
		exec_in_proc |= contains(l, " execve(") && contains(l, "cwd=\"/proc\"");
	EXPECT_TRUE(exec_in_proc) << fr.out << fr.err;

	// A thread that renames itself shows its own name; the process keeps its.
	pid_t w = fork();
	if (w == 0) {
		// Both getuid calls have to come after the capture has started, because the test expects
		// exactly two lines: one from the thread and one from the main thread.
		usleep(1500000);
		std::thread t([] {
			prctl(PR_SET_NAME, "orvik-worker");
			syscall(SYS_getuid);
		});
		t.join();
		syscall(SYS_getuid);
		// Stays alive until the parent's SIGKILL, so the process does not go away while the
		// capture runs.
		pause();
		_exit(0);
	}
	run_result n = run_tool({ "-e", "getuid", "--pid", std::to_string(w), "-d", "4" }, 60);
	kill(w, SIGKILL);
	waitpid(w, nullptr, 0);
	ASSERT_EQ(n.status, 0) << n.err;
	std::vector<line_parts> lines = event_lines(n.out);
	ASSERT_EQ(lines.size(), 2u) << n.out << n.err;
	int worker = 0, main_thread = 0;
	for (const line_parts &p : lines) {
		EXPECT_EQ(p.pid, w);
		if (p.tid != w) {
			EXPECT_EQ(p.comm, "orvik-worker");
			worker++;
		} else {
			// A forked child keeps the name of the test program, which the kernel cuts to 15
			// characters; the thread's prctl changes the name of that thread alone.
			EXPECT_EQ(p.comm, "orvik-capture-v");
			main_thread++;
		}
	}
	EXPECT_EQ(worker, 1);
	EXPECT_EQ(main_thread, 1);
}

TEST_F(CaptureFollow, CommFindsAProgramStartedDuringTheCapture)
{
	pid_t loop = fork();
	if (loop == 0) {
		// No cat exists while the tool starts, so the name has to be matched against processes
		// that appear later. The 50 runs with 0.1 s between them last at least 5 s, and -n 3
		// normally ends the capture long before that.
		sleep(2);
		for (int i = 0; i < 50; i++) {
			if (fork() == 0) {
				// This open runs before the exec, still under the test program's name, so it must
				// not be shown as a call of cat. Sending stdout to /dev/null keeps the file's text
				// out of the test's own output.
				int null = open("/dev/null", O_WRONLY);
				dup2(null, 1);
				execl("/bin/cat", "cat", "/etc/hostname", nullptr);
				_exit(127);
			}
			wait(nullptr);
			usleep(100000);
		}
		_exit(0);
	}
	run_result r = run_tool({ "--comm", "cat", "-e", "openat", "-n", "3", "-d", "30" }, 60);
	kill(loop, SIGKILL);
	waitpid(loop, nullptr, 0);
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<line_parts> lines = event_lines(r.out);
	ASSERT_EQ(lines.size(), 3u) << r.out << r.err;
	for (const line_parts &p : lines) {
		EXPECT_EQ(p.comm, "cat");
		EXPECT_EQ(p.call, "openat");
	}
	EXPECT_TRUE(contains(r.out, "\"/etc/hostname\"")) << r.out;
}

TEST_F(CaptureFollow, ReadsAndWritesOfAPipelineKeepTheirProcesses)
{
	run_result r = run_tool({ "-e", "read,write", "--", "sh", "-c", "echo orvik-through-a-pipe | cat | cat >/dev/null" }, 60);
	EXPECT_EQ(r.status, 0) << r.err;
	int cat_reads = 0, cat_writes = 0;
	for (const line_parts &p : event_lines(r.out)) {
		EXPECT_TRUE(p.call == "read" || p.call == "write") << p.call;
		EXPECT_NE(p.comm, "?");
		// The conditional yields one of the two counters itself, not a copy, so the increment
		// lands in the chosen one.
		if (p.comm == "cat")
			(p.call == "read" ? cat_reads : cat_writes)++;
	}
	EXPECT_GE(cat_reads, 2) << r.out;
	EXPECT_GE(cat_writes, 1) << r.out;
	EXPECT_TRUE(contains(r.out, "orvik-through-a-pipe")) << r.out;
}

// A storm of calls on every CPU; Ctrl-C mid-storm. Every event the
// module counted for the tool's rings is in the summary under one cause.
// nc over loopback TCP under a shell: the reads and writes of both nc
// processes, each with its own name and the socket they use.
TEST_F(CaptureFollow, ReadsAndWritesOfNcOverTcpWithTheirDescriptors)
{
	vm::run_command("ip link set lo up");
	// The sleep gives the server time to listen before the client connects. The final wait keeps
	// the shell, and so the command, alive until the server has ended; with no arguments it
	// returns 0, which is the status checked below.
	run_result r = run_tool({ "-e", "read,write", "--", "sh", "-c",
				  "nc -l -p 47201 >/dev/null & sleep 1; echo hello-over-nc | nc -w 1 127.0.0.1 47201; wait" },
				60);
	ASSERT_EQ(r.status, 0) << r.err;
	std::set<long> nc_pids;
	int nc_socket_writes = 0, nc_socket_reads = 0;
	for (const std::string &l : lines_of(r.out)) {
		line_parts p;
		if (!parse_line(l, &p) || p.call.empty())
			continue;
		EXPECT_TRUE(p.call == "read" || p.call == "write") << l;
		EXPECT_NE(p.comm, "?") << l;
		// The data is printed escaped, so the newline is looked for as a backslash and an n. Up to
		// four kinds of line can hold this text: the client reads it from its pipe and writes it
		// to the socket, the server reads it from the socket and writes it to /dev/null.
		if (p.comm != "nc" || !contains(l, "\"hello-over-nc\\n\""))
			continue;
		nc_pids.insert(p.pid);
		// Only the two socket lines count, one write and one read. The port has to be the last
		// part of the tuple for both, so the test expects the server's end to be shown in the
		// direction client to server as well.
		const bool tcp = contains(l, "<TCP ") && contains(l, ":47201>");
		nc_socket_writes += p.call == "write" && tcp;
		nc_socket_reads += p.call == "read" && tcp;
	}
	EXPECT_EQ(nc_pids.size(), 2u) << "the client and the server: " << r.out;
	EXPECT_EQ(nc_socket_writes, 1) << r.out;
	EXPECT_EQ(nc_socket_reads, 1) << r.out;
}

TEST_F(CaptureFollow, CtrlCInAStormAccountsForEveryEvent)
{
	std::vector<pid_t> storm;
	for (int i = 0; i < 4; i++) {
		pid_t p = fork();
		if (p == 0) {
			for (;;)
				syscall(SYS_getppid);
		}
		storm.push_back(p);
	}
	// The last argument sends Ctrl-C after 1.5 s, while the four children are still calling. They
	// are killed only after the tool has ended, so it has to finish its summary under load.
	run_result r = run_tool({ "-e", "getppid", "-v" }, 60, 1.5);
	for (pid_t p : storm) {
		kill(p, SIGKILL);
		waitpid(p, nullptr, 0);
	}
	ASSERT_EQ(r.status, 0) << r.err;
	// Reads the number that stands right before a phrase: in "5000 events captured" the phrase
	// starts at the space after 5000, and the search back finds the space in front of it. A phrase
	// that is absent gives 0, so a cause the summary leaves out adds nothing to the sum below.
	auto number_before = [&](const std::string &what) -> long {
		size_t at = r.err.find(what);
		if (at == std::string::npos)
			return 0;
		size_t start = r.err.rfind(' ', at - 1);
		return strtol(r.err.c_str() + start + 1, nullptr, 10);
	};
	long captured = number_before(" events captured");
	long shown = number_before(" shown");
	long filtered = number_before(" filtered");
	long own = number_before(" of the tool itself");
	long lost = number_before(" lost (");
	long after = number_before(" after the count limit");
	long module = 0;
	// Adds up the per-CPU lines that -v prints. The 9 is the length of ": events "; the summary's
	// "events captured" has no colon right before it and does not match.
	for (size_t pos = 0; (pos = r.err.find(": events ", pos)) != std::string::npos; pos += 9)
		module += strtol(r.err.c_str() + pos + 9, nullptr, 10);
	EXPECT_GT(shown, 1000) << r.err;
	EXPECT_EQ(captured, module) << r.err;
	// The causes must not overlap and must leave no rest. A new cause in the tool's summary has to
	// be added to this sum, or the test fails as soon as it is not zero.
	EXPECT_EQ(captured, shown + filtered + own + lost + after) << r.err;
	// Loss lines, if any, are merged: at most one per CPU and cause a second.
	long loss_lines = 0;
	for (const std::string &l : lines_of(r.out))
		if (l.rfind("-- ", 0) == 0) {
			EXPECT_TRUE(contains(l, " in the last ")) << l;
			loss_lines++;
		}
	// One line per CPU, cause and second makes at most 8 lines for a single cause over two started
	// seconds on 4 CPUs; the limit of 32 leaves room for more than one cause and for a slow stop.
	EXPECT_LE(loss_lines, 4 * 2 * 4) << "1.5 s of capture on 4 CPUs";
}

// Per round: getuid, chdir that works, chdir that fails, getpid.
pid_t summary_workload()
{
	// The child never leaves its loop, so the caller has to kill and reap the returned pid.
	pid_t w = fork();
	if (w == 0) {
		for (;;) {
			syscall(SYS_getuid);
			syscall(SYS_chdir, "/tmp");
			syscall(SYS_chdir, "/nonexistent");
			syscall(SYS_getpid);
			// At 2 ms or more a round, 2 s of capture hold at most about 1000 rounds. The check
			// for more than 50 leaves room for much longer sleeps under the emulator.
			usleep(2000);
		}
	}
	return w;
}

// The -c JSON object's rows of the workload's three calls: calls, errors.
std::map<std::string, std::pair<long, long>> summary_rows(const run_result &r)
{
	std::map<std::string, std::pair<long, long>> rows;
	std::vector<std::string> lines = lines_of(r.out);
	// ASSERT macros need a function that returns void, so this one uses EXPECT and returns by hand
	// before it would parse a line that is not there.
	EXPECT_EQ(lines.size(), 1u) << "one JSON object: " << r.out;
	if (lines.size() != 1)
		return rows;
	nlohmann::json j = nlohmann::json::parse(lines[0]);
	EXPECT_EQ(j["summary"].size(), 1u) << lines[0];
	for (const auto &c : j["summary"][0]["calls"])
		rows[c["call"]] = { c["calls"].get<long>(), c["errors"].get<long>() };
	// Has to come before the lookups below: operator[] adds a zero row for a call that is missing
	// and would hide the gap.
	EXPECT_EQ(rows.size(), 3u) << lines[0];
	const long n = rows["getuid"].first;
	EXPECT_GT(n, 50) << lines[0];
	EXPECT_EQ(rows["getuid"].second, 0);
	// The capture may start and stop in the middle of a round. If it starts just after a getuid
	// and stops at the end of a round, n getuid calls go with 2n + 2 chdir, n + 1 failed chdir and
	// n + 1 getpid, which the tolerances allow.
	EXPECT_NEAR(rows["chdir"].first, 2 * n, 3) << lines[0];
	EXPECT_NEAR(rows["chdir"].second, n, 2) << lines[0];
	EXPECT_NEAR(rows["getpid"].first, n, 2) << lines[0];
	return rows;
}

TEST_F(CaptureFollow, SummaryCountsTheCallsOfAKnownWorkload)
{
	pid_t w = summary_workload();
	run_result r = run_tool({ "-c", "-e", "getuid,chdir,getpid", "--pid", std::to_string(w), "-d", "2", "--json" }, 60);
	kill(w, SIGKILL);
	waitpid(w, nullptr, 0);
	ASSERT_EQ(r.status, 0) << r.err;
	summary_rows(r);
	std::vector<std::string> lines = lines_of(r.out);
	ASSERT_EQ(lines.size(), 1u);
	// Kept for the checks further down, which look at this live run and not at the replay.
	nlohmann::json j = nlohmann::json::parse(lines[0]);

	// The same table of a saved capture, on -r.
	const std::string file = "/tmp/summary.orvik";
	pid_t w2 = summary_workload();
	run_result saved = run_tool({ "-e", "getuid,chdir,getpid", "--pid", std::to_string(w2), "-d", "2", "-w", file }, 60);
	kill(w2, SIGKILL);
	waitpid(w2, nullptr, 0);
	ASSERT_EQ(saved.status, 0) << saved.err;
	run_result replayed = run_tool({ "-c", "-r", file, "--json" }, 60);
	EXPECT_EQ(replayed.status, 0) << replayed.err;
	summary_rows(replayed);
	unlink(file.c_str());
	// Sorted by count.
	EXPECT_EQ(j["summary"][0]["calls"][0]["call"], "chdir");
	// -c turns on the entry events: every call has its time.
	for (const auto &c : j["summary"][0]["calls"]) {
		EXPECT_TRUE(c.contains("total_ns")) << c.dump();
		if (c.contains("total_ns") && c["call"] == "getpid") {
			EXPECT_GT(c["total_ns"].get<long>(), 0) << c.dump();
		}
	}

	// Both id commands have to finish within the one second of -d; a command still running then is
	// ended, and the status would no longer be 0.
	run_result t = run_tool({ "-c", "-e", "getuid", "-d", "1", "--", "sh", "-c", "id -u >/dev/null; id -u >/dev/null" }, 60);
	EXPECT_EQ(t.status, 0) << t.err;
	EXPECT_TRUE(contains(t.out, "calls     errors      seconds   usecs/call    max usecs  call")) << t.out;
	EXPECT_TRUE(contains(t.out, "  getuid\n")) << t.out;
	EXPECT_TRUE(contains(t.out, "  total\n")) << t.out;
}

TEST_F(CaptureFollow, ACommandStillRunningIsEndedWhenTheCaptureEnds)
{
	run_result r = run_tool({ "-d", "2", "-e", "openat", "--", "sleep", "3600" }, 60);
	EXPECT_LT(r.seconds, 10) << r.err;
	// The tool ends the command with SIGTERM and reports it the way a shell does: 128 + 15 = 143.
	// The time limit above shows that it did not wait for the sleep of an hour.
	EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
	EXPECT_TRUE(contains(r.err, " events captured")) << r.err;
}

TEST_F(CaptureFollow, AFilterExpressionSelectsLiveAndOnReplay)
{
	const std::string expr = "event = openat and name startswith \"/etc\"";
	const std::string file = "/tmp/filter.orvik";
	run_result r = run_tool({ "--filter", expr, "--", "sh", "-c", "cat /etc/hostname /proc/version >/dev/null" }, 60);
	ASSERT_EQ(r.status, 0) << r.err;
	int etc = 0;
	for (const line_parts &p : event_lines(r.out)) {
		EXPECT_EQ(p.call, "openat");
		etc++;
	}
	EXPECT_TRUE(contains(r.out, "name=\"/etc/hostname\"")) << r.out;
	EXPECT_FALSE(contains(r.out, "/proc/version")) << r.out;
	// Other files under /etc may be opened on the way and match too, so there is a lower bound and
	// no exact count.
	EXPECT_GE(etc, 1);
	// The expression named only openat: the module was asked for openat
	// (and the process events) only, so few events were captured.
	EXPECT_TRUE(contains(r.err, " filtered")) << r.err;

	// Positional, on a saved capture of everything.
	run_result w = run_tool({ "-w", file, "--", "sh", "-c", "cat /etc/hostname /proc/version >/dev/null" }, 60);
	ASSERT_EQ(w.status, 0) << w.err;
	// The words after the options are read together as one expression, with no --filter and no
	// quoting.
	run_result rp = run_tool({ "-r", file, "event", "=", "openat", "and", "name", "contains", "version" });
	ASSERT_EQ(rp.status, 0) << rp.err;
	std::vector<line_parts> lines = event_lines(rp.out);
	// An empty list would let the loop below pass without checking a line.
	ASSERT_FALSE(lines.empty()) << rp.out << rp.err;
	for (const line_parts &p : lines)
		EXPECT_EQ(p.call, "openat");
	EXPECT_TRUE(contains(rp.out, "/proc/version")) << rp.out;
	EXPECT_FALSE(contains(rp.out, "/etc/hostname")) << rp.out;

	// -P: the calls naming a path.
	run_result pp = run_tool({ "-P", "/proc/version", "-r", file });
	ASSERT_EQ(pp.status, 0) << pp.err;
	ASSERT_FALSE(event_lines(pp.out).empty()) << pp.out;
	for (const std::string &l : lines_of(pp.out))
		EXPECT_TRUE(contains(l, "\"/proc/version\"")) << l;

	run_result bad = run_tool({ "--filter", "event = openat and", "-r", file });
	// Status 2 marks an expression that cannot be parsed, where a failure such as an unknown
	// system call name gives 1. The text has 18 characters, so the missing part is reported at
	// column 19, one past its end.
	EXPECT_EQ(bad.status, 2);
	EXPECT_TRUE(contains(bad.err, "column 19: an expression is missing at the end")) << bad.err;
}

// A process that, after a pause, reads a file, writes into a pipe and
// over a loopback TCP connection.
pid_t descriptor_workload()
{
	pid_t w = fork();
	if (w != 0)
		return w;
	// Only the child gets here. The pause lets the parent return and start the tool, so the
	// descriptors are opened during the capture.
	usleep(1500000);
	char buf[64];
	int f = open("/etc/hostname", O_RDONLY);
	if (read(f, buf, sizeof buf) < 0)
		_exit(1);
	int p[2];
	if (pipe(p) != 0 || write(p[1], "x", 1) != 1)
		_exit(1);
	int l = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	a.sin_port = htons(47123);
	int one = 1;
	// The test runs this workload three times in a row on the same port; without the option a
	// connection left over from the run before could make bind fail.
	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	if (bind(l, (sockaddr *)&a, sizeof a) != 0 || listen(l, 1) != 0)
		_exit(1);
	int c = socket(AF_INET, SOCK_STREAM, 0);
	// No accept is needed: the kernel completes the connection into the listen queue and buffers
	// the five bytes, so one process can play both ends without blocking.
	if (connect(c, (sockaddr *)&a, sizeof a) != 0 || write(c, "hello", 5) != 5)
		_exit(1);
	pause();
	_exit(0);
}

TEST_F(CaptureFollow, DescriptorsShowWhatTheyAre)
{
	vm::run_command("ip link set lo up");
	pid_t w = descriptor_workload();
	run_result r = run_tool({ "-y", "-e", "read,write", "--pid", std::to_string(w), "-d", "4" }, 60);
	kill(w, SIGKILL);
	waitpid(w, nullptr, 0);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(contains(r.out, "read(fd=3</etc/hostname>") || contains(r.out, "</etc/hostname>")) << r.out;
	EXPECT_TRUE(contains(r.out, "<pipe:[")) << r.out;
	EXPECT_TRUE(contains(r.out, "<TCP 127.0.0.1:") && contains(r.out, "->127.0.0.1:47123>")) << r.out;
	for (const line_parts &p : event_lines(r.out))
		EXPECT_TRUE(p.call == "read" || p.call == "write") << "only what was chosen: " << p.call;
	// The same descriptors in an expression.
	pid_t w2 = descriptor_workload();
	run_result f = run_tool({ "-e", "write", "--pid", std::to_string(w2), "-d", "4", "--filter", "fd.type = pipe" }, 60);
	kill(w2, SIGKILL);
	waitpid(w2, nullptr, 0);
	ASSERT_EQ(f.status, 0) << f.err;
	std::vector<line_parts> lines = event_lines(f.out);
	// The workload writes twice, "x" into the pipe and "hello" over TCP; the type test leaves the
	// first.
	ASSERT_EQ(lines.size(), 1u) << f.out << f.err;
	EXPECT_EQ(lines[0].call, "write");

	// --port: the calls of a port (here the connect, by its tuple).
	pid_t w3 = descriptor_workload();
	// No -e here: the port alone chooses the calls, so calls other than connect may show, but each
	// event line has to name the port.
	run_result pr = run_tool({ "--port", "47123", "--pid", std::to_string(w3), "-d", "4" }, 60);
	kill(w3, SIGKILL);
	waitpid(w3, nullptr, 0);
	ASSERT_EQ(pr.status, 0) << pr.err;
	std::vector<line_parts> port_lines = event_lines(pr.out);
	ASSERT_FALSE(port_lines.empty()) << pr.out << pr.err;
	bool connect = false;
	for (const std::string &l : lines_of(pr.out)) {
		if (l.rfind("-- ", 0) == 0)
			continue;
		EXPECT_TRUE(contains(l, ":47123")) << l;
		connect |= contains(l, " connect(");
	}
	EXPECT_TRUE(connect) << pr.out;
}

TEST_F(CaptureFollow, RotatedFilesAreEachWholeAndTheLastNAreKept)
{
	pid_t w = fork();
	if (w == 0) {
		for (;;) {
			syscall(SYS_getuid);
			syscall(SYS_chdir, "/tmp");
			usleep(200);
		}
	}
	const std::string base = "/tmp/rot.orvik";
	run_result r = run_tool({ "-e", "getuid,chdir", "-w", base, "-C", "0.02", "-W", "3", "-d", "4" }, 60);
	kill(w, SIGKILL);
	waitpid(w, nullptr, 0);
	ASSERT_EQ(r.status, 0) << r.err;
	long total = 0;
	for (int i = 0; i < 3; i++) {
		// With -W the files are numbered from 0, so three kept files are base0 to base2, and
		// neither base3 nor the bare name may exist. Without -W, as in the next test, the first
		// file has the bare name and the second ends in 1.
		const std::string f = base + std::to_string(i);
		run_result rd = run_tool({ "-r", f, "-e", "getuid" });
		EXPECT_EQ(rd.status, 0) << f << ": " << rd.err;
		EXPECT_FALSE(contains(rd.err, "cut short")) << rd.err;
		long lines = (long)event_lines(rd.out).size();
		EXPECT_GT(lines, 0) << f;
		total += lines;
		struct stat st;
		ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
		// -C 0.02 stands for 20000 bytes. A file may pass that by up to two pieces of 64 KiB, so
		// the limit is 20000 + 131072 = 151072 bytes.
		EXPECT_LE(st.st_size, 20000 + 2 * 65536) << f;
		unlink(f.c_str());
	}
	struct stat st;
	EXPECT_NE(stat((base + "3").c_str(), &st), 0) << "only the last 3 are kept";
	EXPECT_NE(stat(base.c_str(), &st), 0);
	EXPECT_GT(total, 100);
}

// "cpu K: events N" of -v, per CPU.
std::map<long, long> events_per_cpu(const std::string &err)
{
	std::map<long, long> m;
	for (const std::string &l : lines_of(err)) {
		size_t at = l.find("orvik-capture: cpu ");
		size_t ev = l.find(": events ");
		if (at == std::string::npos || ev == std::string::npos)
			continue;
		// The offsets skip the two search texts, 19 and 9 characters long: "orvik-capture: cpu 2:
		// events 731" stores 731 under 2.
		m[strtol(l.c_str() + at + 19, nullptr, 10)] = strtol(l.c_str() + ev + 9, nullptr, 10);
	}
	return m;
}

// Descriptors a process opened before the capture (known from /proc) are
// shown on replay, in every file of a rotation, each read alone; each
// file's counters are its own stretch, so the files' counts add up to the
// live capture's.
TEST_F(CaptureFollow, RotatedFilesCarryTheirDescriptorsAndTheirOwnCounters)
{
	pid_t w = fork();
	if (w == 0) {
		int f = open("/etc/hostname", O_RDONLY);
		int p[2];
		if (f < 0 || pipe(p) != 0)
			_exit(1);
		for (;;) {
			char b[64];
			// Going back to the start makes each read return the file's text again instead of end
			// of file. Reading the byte back out of the pipe keeps it from filling up, which would
			// block the write.
			lseek(f, 0, SEEK_SET);
			if (read(f, b, sizeof b) < 0 || write(p[1], "x", 1) != 1 || read(p[0], b, 1) != 1)
				_exit(1);
			usleep(1000);
		}
	}
	usleep(300000); // its descriptors are there before the capture
	const std::string base = "/tmp/fds.orvik";
	// No --pid here: the counters cover all events on a CPU, and the process is picked out only
	// when the files are read.
	run_result live = run_tool({ "-e", "read,write", "-w", base, "-C", "0.05", "-d", "4", "-v" }, 60);
	kill(w, SIGKILL);
	waitpid(w, nullptr, 0);
	ASSERT_EQ(live.status, 0) << live.err;
	const std::map<long, long> live_events = events_per_cpu(live.err);
	ASSERT_FALSE(live_events.empty()) << live.err;
	std::map<long, long> summed;
	int files = 0;
	for (int i = 0;; i++) {
		const std::string f = i ? base + std::to_string(i) : base;
		struct stat st;
		// The number of files is not known beforehand; the first name that does not exist ends the
		// loop.
		if (stat(f.c_str(), &st) != 0)
			break;
		files++;
		run_result rd = run_tool({ "-r", f, "--pid", std::to_string(w), "-v" });
		EXPECT_EQ(rd.status, 0) << f << ": " << rd.err;
		EXPECT_TRUE(contains(rd.out, "read(data=\"") && contains(rd.out, "</etc/hostname>, size=64) =")) << f << "\n"
														<< rd.out.substr(0, 2000);
		EXPECT_TRUE(contains(rd.out, "write(data=\"x\" (1 byte), fd=") && contains(rd.out, "<pipe:["))
			<< f << "\n" << rd.out.substr(0, 2000);
		for (auto &[cpu, n] : events_per_cpu(rd.err))
			summed[cpu] += n;
		unlink(f.c_str());
	}
	// At least one rotation (a PREEMPT_RT kernel under the emulator sleeps
	// longer, so its workload writes fewer files).
	EXPECT_GE(files, 2) << live.err;
	// If CPU 0 counts 100 events in the first file and 150 more in the second, the sum is the live
	// 250. Running totals in each file would give 100 + 250 = 350. The maps must also name the
	// same CPUs.
	EXPECT_EQ(summed, live_events) << "each file counts its own stretch: " << live.err;
}

TEST_F(CaptureFollow, ASavedCaptureOfChosenCallsReplaysWithTheNames)
{
	const std::string file = "/tmp/follow.orvik";
	run_result w = run_tool({ "-e", "openat", "-w", file, "--", "sh", "-c", "cat /etc/hostname >/dev/null" }, 60);
	ASSERT_EQ(w.status, 0) << w.err;
	run_result r = run_tool({ "-r", file });
	ASSERT_EQ(r.status, 0) << r.err;
	bool cat_open = false;
	for (const std::string &l : lines_of(r.out)) {
		line_parts p;
		if (!parse_line(l, &p) || p.call.empty())
			continue;
		// The replay is given no -e, so the choice made for the capture has to come from the file,
		// while the process events stored for the names stay hidden.
		EXPECT_EQ(p.call, "openat") << "only what was chosen: " << l;
		cat_open |= p.comm == "cat" && contains(l, "\"/etc/hostname\"");
	}
	EXPECT_TRUE(cat_open) << r.out;
	// A copy cut at its last block boundary lacks the closing counters.
	bool ok = false;
	std::string bytes = vm::read_file(file, &ok);
	ASSERT_TRUE(ok);
	// Per CPU: its counters block and the block of its further counters.
	size_t counters = 4 * (12 + 128 + 12 + 8);
	// The closing counters take 4 * 160 = 640 bytes. The file has to be larger, or the unsigned
	// subtraction below would wrap. If the size of these blocks changes, this figure must follow,
	// or the cut no longer falls on a block boundary.
	ASSERT_GT(bytes.size(), counters);
	FILE *cut_file = fopen("/tmp/follow-cut.orvik", "wb");
	ASSERT_NE(cut_file, nullptr);
	ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size() - counters, cut_file), bytes.size() - counters);
	fclose(cut_file);
	run_result cut = run_tool({ "-r", "/tmp/follow-cut.orvik" });
	EXPECT_NE(cut.status, 0);
	EXPECT_TRUE(contains(cut.err, "cut short")) << cut.err;
	EXPECT_TRUE(contains(cut.out, "\"/etc/hostname\"")) << "what it holds is shown: " << cut.out;
}

// A filler that fails (made to by the module's test parameter, for
// getcwd's exit) is counted as a filler fault, live and in the file, so a
// replay's summary names it too.
class CaptureFollowFillerFault : public KeeperSuite {
protected:
	// The parameter holds for the whole suite, so tests that need getcwd events belong in
	// CaptureFollow.
	static void SetUpTestSuite() { set_up_suite("broken_filler_event=93"); }
	static void TearDownTestSuite() { tear_down_suite(); }
};

long filler_faults(const std::string &err)
{
	// Here the number follows the phrase, 13 characters on. A summary without the phrase gives -1,
	// which cannot be mistaken for a count of 0.
	size_t at = err.find("filler fault ");
	return at == std::string::npos ? -1 : strtol(err.c_str() + at + 13, nullptr, 10);
}

TEST_F(CaptureFollowFillerFault, AReplayCountsTheFillerFaultsOfTheCapture)
{
	pid_t w = fork();
	if (w == 0) {
		char cwd[256];
		for (;;) {
			syscall(SYS_getcwd, cwd, sizeof cwd);
			// A call whose filler works, so that the file holds events to show beside the faulted
			// ones.
			syscall(SYS_getuid);
			usleep(2000);
		}
	}
	const std::string file = "/tmp/filler.orvik";
	run_result live = run_tool({ "-e", "getcwd,getuid", "-w", file, "-d", "3" }, 60);
	kill(w, SIGKILL);
	waitpid(w, nullptr, 0);
	ASSERT_EQ(live.status, 0) << live.err;
	const long faults = filler_faults(live.err);
	EXPECT_GT(faults, 10) << live.err;
	run_result rd = run_tool({ "-r", file });
	EXPECT_EQ(rd.status, 0) << rd.err;
	// Faulted events leave no line to count, so an equal number has to come from the counters
	// saved in the file.
	EXPECT_EQ(filler_faults(rd.err), faults) << rd.err;
	EXPECT_FALSE(contains(rd.out, "getcwd(")) << "a faulted event is not written";
	EXPECT_TRUE(contains(rd.out, "getuid(")) << rd.out.substr(0, 1000);
	unlink(file.c_str());
}

} // namespace
