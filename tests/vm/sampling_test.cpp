// Sampling on the real kernel: a consumer in dropping mode keeps the
// events of the first 1/ratio of every second and drops the rest, marking
// the edges of each dropped stretch with a drop enter marker (the first
// event out of the window, itself dropped) and a drop exit marker (the first
// event back in the window, written just before it, with its timestamp).
// Calls routed with UF_KEEP are kept throughout. The tool's --sampling
// asks for the same mode.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_abi.h"
#include "tables/event_codes.h"
#include "tables/ioctl_abi.h"
#include "tables/syscall_table.h"

namespace {

constexpr uint64_t kRingBytes = 8388608;
constexpr uint64_t kNsPerSec = 1000000000ULL;
constexpr unsigned kRatio = 4;
constexpr uint64_t kWindow = kNsPerSec / kRatio;

long tid()
{
	return syscall(SYS_gettid);
}

uint64_t real_ns()
{
	timespec t{};
	clock_gettime(CLOCK_REALTIME, &t);
	return static_cast<uint64_t>(t.tv_sec) * kNsPerSec + static_cast<uint64_t>(t.tv_nsec);
}

bool in_window(uint64_t ts)
{
	return ts % kNsPerSec < kWindow;
}

// A read of one byte of /dev/zero (routed without UF_KEEP or UF_SKIP) and a
// dup and close (both UF_KEEP) every two milliseconds, for `seconds`.
void read_and_dup_for(double seconds)
{
	int zero = open("/dev/zero", O_RDONLY);
	ASSERT_GE(zero, 0);
	const uint64_t end = real_ns() + static_cast<uint64_t>(seconds * kNsPerSec);
	char c;
	while (real_ns() < end) {
		ASSERT_EQ(1, read(zero, &c, 1));
		int d = dup(zero);
		close(d);
		usleep(2000);
	}
	close(zero);
}

class Sampling : public vm::loaded_module {
protected:
	void TearDown() override
	{
		vm::unpin();
		vm::loaded_module::TearDown();
	}
};

TEST(SamplingRoutes, TheWorkloadsCallsAreSampledAndKept)
{
	// What the tests below rely on: read is sampled, dup and close are kept.
	EXPECT_EQ(UF_USED, g_syscall_table[SYS_read].flags);
	EXPECT_TRUE(g_syscall_table[SYS_dup].flags & UF_KEEP);
	EXPECT_TRUE(g_syscall_table[SYS_close].flags & UF_KEEP);
}

TEST_F(Sampling, DroppingModeKeepsTheWindowAndMarksItsEdges)
{
	vm::consumer_rings rings(kRingBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	for (unsigned nr : {SYS_read, SYS_dup, SYS_close})
		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, nr));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_DROPPING_MODE, kRatio));
	// One CPU, so that this thread's events and markers are one ring in
	// the order they were written.
	ASSERT_TRUE(vm::pin_to_cpu(0));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	read_and_dup_for(2.6);
	const auto hits = vm::tracepoint_hits(rings.fd());
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DISABLE_DROPPING_MODE));
	if (hits.empty() || vm::sum(hits) == 0) {
		vm::request_retry("sys_exit attached but never fired");
		FAIL() << "sys_exit attached but never fired";
	}

	const auto ring0 = rings.drain(0);
	EXPECT_EQ(0, rings.malformed());
	EXPECT_EQ("", rings.counters_consistent());

	// Every marker, of any thread: the enter marker out of the window, the
	// exit marker in it, each with the ratio.
	int enters = 0, exits = 0;
	for (const auto &e : ring0) {
		if (e.type != PPME_DROP_E && e.type != PPME_DROP_X)
			continue;
		ASSERT_EQ(1u, e.params.size());
		EXPECT_EQ(kRatio, vm::le(e.params[0])) << "the marker's ratio";
		if (e.type == PPME_DROP_E) {
			enters++;
			EXPECT_FALSE(in_window(e.ts)) << "drop enter at " << e.ts % kNsPerSec << " ns of its second";
		} else {
			exits++;
			EXPECT_TRUE(in_window(e.ts)) << "drop exit at " << e.ts % kNsPerSec << " ns of its second";
		}
	}
	// 2.6 s cross at least two window ends and two window starts.
	EXPECT_GE(enters, 2);
	EXPECT_GE(exits, 2);

	// This thread's events in ring order: reads only in the window, dups
	// and closes on both sides of it; markers alternate, enter first; an
	// exit marker is followed by the event that ended the stretch, with its
	// timestamp.
	const auto mine = vm::of_thread(ring0, static_cast<uint64_t>(tid()));
	int reads = 0, kept_outside = 0;
	uint16_t last_marker = PPME_DROP_X;
	const uint32_t read_x = g_syscall_table[SYS_read].exit_event;
	const uint32_t dup_x = g_syscall_table[SYS_dup].exit_event;
	const uint32_t close_x = g_syscall_table[SYS_close].exit_event;
	for (size_t i = 0; i < mine.size(); i++) {
		const vm::event &e = mine[i];
		if (e.type == read_x) {
			reads++;
			EXPECT_TRUE(in_window(e.ts)) << "read kept at " << e.ts % kNsPerSec << " ns of its second";
		} else if (e.type == dup_x || e.type == close_x) {
			kept_outside += !in_window(e.ts);
		} else if (e.type == PPME_DROP_E || e.type == PPME_DROP_X) {
			EXPECT_NE(last_marker, e.type) << "two markers of a kind in a row at " << i;
			last_marker = e.type;
			if (e.type == PPME_DROP_X && i + 1 < mine.size()) {
				EXPECT_EQ(e.ts, mine[i + 1].ts) << "the exit marker comes with the event that ends the stretch";
				EXPECT_NE(PPME_DROP_E, mine[i + 1].type);
			}
		}
	}
	// Two windows of 250 ms at one read per 2 ms or more.
	EXPECT_GT(reads, 100);
	EXPECT_GT(kept_outside, 100) << "UF_KEEP calls are kept outside the window";
}

TEST_F(Sampling, TheToolsSamplingOption)
{
	pid_t worker = fork();
	if (worker == 0) {
		usleep(300000); // once the tool captures
		read_and_dup_for(2.6);
		_exit(::testing::Test::HasFailure() ? 1 : 0);
	}
	ASSERT_GT(worker, 0);
	const std::string out_path = "/tmp/orvik-sampling.json";
	const std::string cmd = "/bin/orvik-capture --json --sampling 4 -d 3.5 -e read -p " +
				std::to_string(worker) + " > " + out_path + " 2>/dev/null";
	int status = -1;
	vm::run_command(cmd, &status);
	int st = 0;
	ASSERT_EQ(worker, waitpid(worker, &st, 0));
	ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	EXPECT_EQ(0, status);

	bool ok = false;
	const std::string out = vm::read_file(out_path, &ok);
	ASSERT_TRUE(ok);
	int reads = 0, markers = 0;
	size_t pos = 0;
	while (pos < out.size()) {
		size_t end = out.find('\n', pos);
		if (end == std::string::npos)
			end = out.size();
		const std::string line = out.substr(pos, end - pos);
		pos = end + 1;
		const size_t ts_at = line.find("\"ts\":");
		if (ts_at == std::string::npos)
			continue;
		const uint64_t ts = std::stoull(line.substr(ts_at + 5));
		if (line.find("\"event\":\"read\"") != std::string::npos) {
			reads++;
			EXPECT_TRUE(in_window(ts)) << line;
		} else if (line.find("\"event\":\"drop\"") != std::string::npos) {
			markers++;
			EXPECT_NE(std::string::npos, line.find("\"ratio\":4")) << line;
		}
	}
	EXPECT_GT(reads, 50) << out.substr(0, 2000);
	EXPECT_GE(markers, 2) << "the tool shows the drop markers";
	unlink(out_path.c_str());
}

} // namespace
