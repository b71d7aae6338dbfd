// Running orvik-capture from a VM test: the tool's path, a run that
// collects its standard output and error to the end (with a time limit, an
// optional SIGINT once it captures, and an optional user to run as), and
// the small string helpers the tests read the output with.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <sys/types.h>
#include <vector>

#include "../vm_support.h"

namespace capture_vm {

constexpr const char *kTool = "/bin/orvik-capture";

// The line the tool writes once it captures.
constexpr const char *kReady = "orvik-capture: capturing on ";

struct run_result {
	int status = -1; // exit status, or 128 + signal
	std::string out, err;
	double seconds = 0;
};

double now_s();

bool contains(const std::string &s, const std::string &part);

// The lines of s, without their newlines.
std::vector<std::string> lines_of(const std::string &s);

// One round of reading two pipes, fds[0] into out and fds[1] into err:
// waits up to timeout_ms, appends what is there, closes a pipe at its end
// (marking it -1 and counting open_fds down). Returns what poll returned.
int read_pipes_once(pollfd (&fds)[2], int &open_fds, std::string &out, std::string &err, int timeout_ms);

// Runs the tool with args; optionally sends SIGINT interrupt_after seconds
// after it says it captures; kills it after timeout seconds. as_user runs
// it under that user and group id.
run_result run_tool(const std::vector<std::string> &args, double timeout = 60, double interrupt_after = 0,
		    uid_t as_user = 0);

// Runs a command line with /bin/sh -c in a process group of its own, as a
// terminal would; optionally sends SIGINT to the whole group (Ctrl-C)
// interrupt_after seconds after an orvik-capture of it says it captures;
// kills the group after timeout seconds.
run_result run_shell(const std::string &command_line, double timeout = 60, double interrupt_after = 0);

// The suites keep the module loaded and a consumer of the test itself
// holding the sys_exit probe attached, checked to fire: the tool's attach
// then only adds its reference. Under the emulator a freshly registered
// probe now and then never fires; that asks for one retried boot.
// attach_firing_keeper opens /dev/orvik0 into keeper, attaches sys_exit
// and fails (keeper back to -1) when it does not fire.
void attach_firing_keeper(int &keeper);

// Closes the keeper (when open) and unloads the module, which must then be
// free.
void close_keeper_and_unload(int &keeper);

// Fails on every error line of the module since log was made, but one
// that reads exactly expected; then deletes log.
void expect_no_error_lines(vm::log_cursor *&log, const std::string &expected = "");

// A suite with the module loaded afresh and a keeper consumer: SetUpTestSuite
// calls load_fresh_module and attach_firing_keeper(keeper_), TearDownTestSuite
// close_keeper_and_unload(keeper_) and expect_no_error_lines(log_). Each
// test skips when the suite could not be set up.
class KeeperSuite : public ::testing::Test {
protected:
	// Unloads a module left loaded, starts log_ and loads the module
	// (with params, module parameters, when given).
	static void load_fresh_module(const std::string &params = "");
	// What a suite's SetUpTestSuite and TearDownTestSuite do: the module
	// loaded afresh (with params) and the keeper attached; then both undone
	// and the module's log checked.
	static void set_up_suite(const std::string &params = "");
	static void tear_down_suite();

	void SetUp() override
	{
		if (keeper_ < 0)
			GTEST_SKIP() << "the module could not be set up";
	}

	static int keeper_;
	static vm::log_cursor *log_;
};

} // namespace capture_vm
