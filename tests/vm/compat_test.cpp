// 32-bit tasks under a capture of every call: a static armhf program
// (tests/vm/armhf) makes a known number of calls. None of them gives a
// record (the records have no 32-bit numbering), the module counts them in
// its read-only parameter compat_syscalls_not_captured, and the capture of
// the 64-bit tasks around it goes on unharmed.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_abi.h"
#include "tables/event_codes.h"
#include "tables/ioctl_abi.h"

namespace {

// The module's default ring size.
constexpr uint64_t kDefaultBytes = 8388608;
constexpr const char *kProgram = "/bin/orvik-compat-calls";
constexpr const char *kCounter = "/sys/module/orvik/parameters/compat_syscalls_not_captured";
constexpr int kRounds = 200;
constexpr uint64_t kCallsPerRound = 4;
// What the static C library's start-up and exit add (a few dozen at most).
constexpr uint64_t kStartupCallsAtMost = 100;

uint64_t counter()
{
	bool ok = false;
	const std::string v = vm::read_file(kCounter, &ok);
	EXPECT_TRUE(ok) << kCounter;
	return std::stoull(vm::trim(v));
}

class Compat : public vm::loaded_module {};

TEST_F(Compat, ThirtyTwoBitCallsAreCountedAndNotRecorded)
{
	vm::consumer_rings rings(kDefaultBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, nr)) << nr;
	for (unsigned tp : {TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_PROC_EXEC, TP_SCHED_PROCESS_EXIT})
		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, tp)) << tp;

	const uint64_t before = counter();
	int out[2];
	ASSERT_EQ(0, pipe(out));
	const pid_t child = fork();
	if (child == 0) {
		dup2(out[1], 1);
		const std::string rounds = std::to_string(kRounds);
		execl(kProgram, kProgram, rounds.c_str(), static_cast<char *>(nullptr));
		_exit(errno == ENOEXEC ? 126 : 127);
	}
	ASSERT_GT(child, 0);
	close(out[1]);
	char buf[128] = {};
	const ssize_t got = read(out[0], buf, sizeof(buf) - 1);
	close(out[0]);
	int st = -1;
	ASSERT_EQ(child, waitpid(child, &st, 0));
	ASSERT_TRUE(WIFEXITED(st));
	ASSERT_NE(126, WEXITSTATUS(st)) << "the kernel runs no 32-bit programs";
	ASSERT_EQ(0, WEXITSTATUS(st)) << "the 32-bit program failed";
	EXPECT_GT(got, 0);
	EXPECT_EQ("orvik-compat-calls: done\n", std::string(buf));

	// A 64-bit call after it is still captured.
	const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
	const int fd = open("/proc/self/stat", O_RDONLY);
	ASSERT_GE(fd, 0);
	close(fd);
	const uint64_t after = counter();

	for (unsigned tp : {TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_PROC_EXEC, TP_SCHED_PROCESS_EXIT})
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, tp)) << tp;
	const auto all = rings.drain_all();
	EXPECT_EQ(0, rings.malformed());
	EXPECT_EQ("", rings.counters_consistent());

	const uint64_t calls = kRounds * kCallsPerRound;
	EXPECT_GE(after - before, calls);
	EXPECT_LT(after - before, calls + kStartupCallsAtMost);

	// The child: its 64-bit part up to the exec (the fork's return, the
	// execve entry), the exec and the exit from the scheduler tracepoints,
	// and not one record of a call made in 32-bit mode.
	bool exec_seen = false, exit_seen = false;
	for (const vm::event &e : vm::of_thread(all, static_cast<uint64_t>(child))) {
		if (e.type == PPME_EXECVE_X) {
			exec_seen = true;
			continue;
		}
		if (!exec_seen)
			continue;
		if (e.type == PPME_PROCEXIT_E) {
			exit_seen = true;
			continue;
		}
		ADD_FAILURE() << "a record of type " << e.type << " from the 32-bit program";
	}
	EXPECT_TRUE(exec_seen) << "the exec of the 32-bit program";
	EXPECT_TRUE(exit_seen) << "its exit";

	bool own_open = false;
	for (const vm::event &e : vm::of_thread(all, static_cast<uint64_t>(self)))
		own_open = own_open || e.type == PPME_OPENAT_X;
	EXPECT_TRUE(own_open) << "the 64-bit openat after the 32-bit program";
}

// The parameter is read-only: a write is refused and changes nothing.
TEST_F(Compat, CounterIsReadOnly)
{
	const uint64_t before = counter();
	EXPECT_NE(0, vm::write_file(kCounter, "0"));
	EXPECT_EQ(before, counter());
}

} // namespace
