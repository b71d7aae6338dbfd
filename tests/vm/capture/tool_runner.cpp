/*
 * Runs a child with its output on two pipes, gathers both until they close and turns its end into
 * a run_result; it also loads the module and holds a consumer open for a suite. run_tool executes
 * the binary directly, run_shell goes through /bin/sh in a process group of its own, and both hand
 * the child and its pipes to collect, which closes and reaps them. For a suite the order matters:
 * load the module, attach the keeper, and at the end close the keeper before unloading. The log is
 * checked last, so it covers the unload too.
 */
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../ring_access.h"
#include "tables/ioctl_abi.h"

namespace capture_vm {

// The monotonic clock keeps time limits right when the wall clock is set.
double now_s()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// An empty line in the middle is kept and a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines_of(const std::string &s)
{
	std::vector<std::string> v;
	size_t pos = 0;
	while (pos < s.size()) {
		size_t nl = s.find('\n', pos);
		if (nl == std::string::npos)
			nl = s.size();
		v.push_back(s.substr(pos, nl - pos));
		pos = nl + 1;
	}
	return v;
}

int read_pipes_once(pollfd (&fds)[2], int &open_fds, std::string &out, std::string &err, int timeout_ms)
{
	int ready = poll(fds, 2, timeout_ms);
	if (ready <= 0)
		return ready;
	for (int i = 0; i < 2; i++) {
		// A hangup counts as readable, because the end of a pipe can come without POLLIN. poll
		// itself passes over a descriptor of -1.
		if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
			continue;
		char buf[4096];
		ssize_t n = read(fds[i].fd, buf, sizeof buf);
		if (n <= 0) {
			close(fds[i].fd);
			fds[i].fd = -1;
			open_fds--;
			continue;
		}
		(i ? err : out).append(buf, static_cast<size_t>(n));
	}
	return ready;
}

namespace {

// Reads the child's two pipes to their end; SIGINT (to its process group
// when group) interrupt_after seconds after err shows ready; SIGKILL after
// timeout. Then its status.
run_result collect(pid_t pid, int (&out)[2], int (&err)[2], double start, double timeout, double interrupt_after,
		   const char *ready, bool group, const std::string &what)
{
	// The parent's copies of the write ends have to go, or the pipes would not reach their end
	// when the child exits.
	close(out[1]);
	close(err[1]);
	run_result r;
	bool interrupted = false;
	double ready_at = -1;
	pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
	int open_fds = 2;
	const pid_t target = group ? -pid : pid;
	while (open_fds > 0) {
		double t = now_s() - start;
		// Searches all of the error output so far, since the marker can arrive split over two
		// reads.
		if (ready_at < 0 && contains(r.err, ready))
			ready_at = t;
		// The delay counts from the marker, not from the start: ready at 0.4 s with a delay of 1.5
		// s gives SIGINT at about 1.9 s.
		if (interrupt_after > 0 && !interrupted && ready_at >= 0 && t - ready_at >= interrupt_after) {
			kill(target, SIGINT);
			interrupted = true;
		}
		if (t > timeout) {
			kill(target, SIGKILL);
			ADD_FAILURE() << what << " did not stop within " << timeout << " s";
			break;
		}
		if (read_pipes_once(fds, open_fds, r.out, r.err, 100) < 0)
			break;
	}
	for (auto &f : fds)
		if (f.fd >= 0)
			close(f.fd);
	int st = 0;
	waitpid(pid, &st, 0);
	// Death by SIGKILL reads as 137, by SIGINT as 130, as in a shell.
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	r.seconds = now_s() - start;
	return r;
}

} // namespace

run_result run_tool(const std::vector<std::string> &args, double timeout, double interrupt_after, uid_t as_user)
{
	// Opened as root, executed as anyone: the exec needs no path look-up.
	int exe = open(kTool, O_RDONLY | O_CLOEXEC);
	EXPECT_GE(exe, 0);
	int out[2], err[2];
	EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
	EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
	double start = now_s();
	pid_t pid = fork();
	if (pid == 0) {
		// The copies on 1 and 2 lose close-on-exec and so survive the exec, while the pipes' own
		// descriptors close.
		dup2(out[1], 1);
		dup2(err[1], 2);
		if (as_user) {
			// The group goes first: once the user is no longer root, setgid would be refused.
			if (setgid(as_user) != 0 || setuid(as_user) != 0)
				_exit(120);
		}
		std::vector<char *> argv{ const_cast<char *>(kTool) };
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		fexecve(exe, argv.data(), environ);
		_exit(127);
	}
	close(exe);
	return collect(pid, out, err, start, timeout, interrupt_after, kReady, false, "orvik-capture");
}

void attach_firing_keeper(int &keeper)
{
	keeper = open("/dev/orvik0", O_RDWR | O_CLOEXEC);
	ASSERT_GE(keeper, 0) << strerror(errno);
	ASSERT_EQ(ioctl(keeper, PPM_IOCTL_ATTACH_TRACEPOINT, 1UL), 0) << strerror(errno);
	auto hits = [&] { return vm::sum(vm::tracepoint_hits(keeper)); };
	// Stops at the first hit, after at most 100 calls.
	for (int i = 0; i < 100 && hits() == 0; i++)
		syscall(SYS_getuid);
	if (hits() == 0) {
		vm::request_retry("sys_exit attached but never fired");
		close(keeper);
		keeper = -1;
		FAIL() << "sys_exit attached but never fired";
	}
}

void close_keeper_and_unload(int &keeper)
{
	if (keeper >= 0)
		close(keeper);
	keeper = -1;
	EXPECT_EQ(vm::unload_module(), 0) << "the module is still in use";
}

void expect_no_error_lines(vm::log_cursor *&log, const std::string &expected)
{
	// Levels 3 and below are the kernel's errors and worse.
	for (const vm::log_record &r : vm::orvik_lines(log->take()))
		if (r.level <= 3 && (expected.empty() || r.text != expected))
			ADD_FAILURE() << "unexpected error line: " << r.text;
	delete log;
	log = nullptr;
}

run_result run_shell(const std::string &command_line, double timeout, double interrupt_after)
{
	int out[2], err[2];
	EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
	EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
	double start = now_s();
	pid_t pid = fork();
	if (pid == 0) {
		setpgid(0, 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		execl("/bin/sh", "sh", "-c", command_line.c_str(), nullptr);
		_exit(127);
	}
	// Set in parent and child alike, so the group exists before a signal goes to it, whichever
	// runs first.
	setpgid(pid, pid);
	return collect(pid, out, err, start, timeout, interrupt_after, "orvik-capture: capturing ", true,
		       "'" + command_line + "'");
}

void KeeperSuite::set_up_suite(const std::string &params)
{
	// Returns when loading fails, which leaves keeper_ at -1 and makes the tests skip.
	ASSERT_NO_FATAL_FAILURE(load_fresh_module(params));
	attach_firing_keeper(keeper_);
}

void KeeperSuite::tear_down_suite()
{
	close_keeper_and_unload(keeper_);
	expect_no_error_lines(log_);
}

int KeeperSuite::keeper_ = -1;
vm::log_cursor *KeeperSuite::log_ = nullptr;

void KeeperSuite::load_fresh_module(const std::string &params)
{
	if (vm::module_loaded())
		vm::unload_module();
	// Made before the load, so that messages from loading are checked too.
	log_ = new vm::log_cursor();
	ASSERT_EQ(vm::load_module(params), 0) << params;
}

} // namespace capture_vm
