// The capture engine in the real kernel: a busy capture keeps the kernel
// log quiet, a user string that ends just before an unmapped page is read
// whole, and a ring larger than the machine fails its open with the
// module's own message and no allocator warning.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "busy_workload.h"
#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_abi.h"
#include "tables/ioctl_abi.h"
#include "tables/syscall_table.h"

namespace {

constexpr uint64_t kDefaultBytes = 8388608;
constexpr unsigned NR_chdir = 49;
constexpr uint16_t EV_CHDIR_X = 95;
/* The kernel's page: 4 KiB or 16 KiB on the kernels the tests boot. */
const long kPage = sysconf(_SC_PAGESIZE);

long tid()
{
	return syscall(SYS_gettid);
}

bool fired(const std::vector<uint64_t> &hits, const char *tracepoint)
{
	if (!hits.empty() && vm::sum(hits) > 0)
		return true;
	vm::request_retry(std::string(tracepoint) + " attached but never fired");
	ADD_FAILURE() << tracepoint << " attached but never fired";
	return false;
}

class Engine : public vm::loaded_module {
protected:
	void TearDown() override
	{
		vm::unpin();
		vm::loaded_module::TearDown();
	}
};

// ---- a quiet log ------------------------------------------------------------

// Every system call and every tracepoint on a busy machine, getcwd among
// them; the rings read between rounds. Returns false (the test failing or
// retried) when sys_exit never fired.
bool busy_capture(vm::consumer_rings &rings)
{
	EXPECT_EQ(vm::possible_cpus(), rings.open_all());
	EXPECT_EQ(0, rings.map_all());
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, nr));
	for (unsigned tp : {TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_PROCESS_EXIT, TP_SCHED_SWITCH,
			    TP_SIGNAL_DELIVER, TP_SCHED_PROC_FORK, TP_SCHED_PROC_EXEC})
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, tp)) << tp;

	for (int round = 0; round < 3; round++) {
		vm::busy_workload();
		rings.drain_all();
		/* On drained rings: each of these meets its filler. */
		char cwd[256];
		for (int i = 0; i < 200; i++)
			EXPECT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
	}
	const auto hits = vm::tracepoint_hits(rings.fd());
	for (unsigned tp = 0; tp <= PPM_MAX_TP_CODE; tp++)
		rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, tp);
	if (!fired(hits, "sys_exit"))
		return false;
	rings.drain_all();
	EXPECT_EQ(0, rings.malformed());
	EXPECT_EQ("", rings.counters_consistent());
	return true;
}

plat_u64 sum_of(vm::consumer_rings &rings, plat_u64 (*counter)(const ppm_ring_info *))
{
	plat_u64 n = 0;
	for (int cpu = 0; cpu < rings.cpus(); cpu++)
		n += counter(rings.ring(cpu).info);
	return n;
}

// Every event has a filler that writes what its event declares: a busy
// capture of everything writes no error line at all and counts no filler
// fault.
TEST_F(Engine, ABusyCaptureOfEverythingWritesNoErrorLine)
{
	vm::consumer_rings rings(kDefaultBytes);
	if (!busy_capture(rings))
		return;
	for (const auto &r : take_log())
		EXPECT_GT(r.level, 3) << "error line: " << r.text;
	EXPECT_GT(sum_of(rings, [](const ppm_ring_info *i) { return i->evt_count; }), 10000u);
	EXPECT_EQ(0u, sum_of(rings, [](const ppm_ring_info *i) { return ring_info_spare(i)->drop_filler; }));
}

// With the test parameter, getcwd's filler writes one parameter short on
// every call: the recorder reports it once for the event code however many
// events meet it, and counts each of them as a filler fault.
class EngineFillerFault : public Engine {
protected:
	std::string params() const override { return "test_filler_fault=1"; }
};

TEST_F(EngineFillerFault, AFaultyFillerIsReportedOncePerEventCodeAndCountedEveryTime)
{
	const std::string line = "orvik: corrupted filler for event type " +
				 std::to_string(g_syscall_table[SYS_getcwd].exit_event) +
				 " (added 1 args, should have added 2)";
	allow_error(line);
	// The harness's log check fails a boot on any filler error line but
	// the ones a test names before it provokes them.
	printf("orvik-vm-expected-filler-error: %s\n", line.c_str());
	fflush(stdout);
	ASSERT_EQ("Y", vm::trim(vm::read_file("/sys/module/orvik/parameters/test_filler_fault")));

	vm::consumer_rings rings(kDefaultBytes);
	if (!busy_capture(rings))
		return;
	int error_lines = 0;
	for (const auto &r : take_log())
		error_lines += r.level <= 3;
	EXPECT_EQ(1, count_line(line)) << "once, for 600 getcwd calls and more";
	EXPECT_EQ(1, error_lines) << "no other error line";
	const uint64_t faults =
		sum_of(rings, [](const ppm_ring_info *i) { return ring_info_spare(i)->drop_filler; });
	EXPECT_GE(faults, 600u) << "every faulty event counted, as a filler fault";
}

// ---- user strings next to an unmapped page -----------------------------------

// chdir's path, written so that its 0 byte lies `gap` bytes before a page
// that is not mapped: the path is captured whole, however the read of the
// string meets the page end.
TEST_F(Engine, AUserStringBeforeAnUnmappedPageIsCapturedWhole)
{
	struct edge_case {
		const char *path;
		long gap;
	};
	const edge_case cases[] = {
		{"/nx-ab", 0}, {"/nx-abc", 0}, {"/nx-abcd", 0}, {"/nx-abcde", 0},
		{"/nx-ab", 1}, {"/nx-ab", 2}, {"/nx-ab", 3}, {"/nx-abcdefghijklmnopq", 0},
	};

	char *area = static_cast<char *>(
		mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(MAP_FAILED, area);
	ASSERT_EQ(0, munmap(area + kPage, kPage));

	vm::consumer_rings rings(kDefaultBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	const int cpu = vm::possible_cpus() - 1;
	ASSERT_TRUE(vm::pin_to_cpu(cpu));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, NR_chdir));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));

	std::vector<std::string> paths;
	for (const edge_case &c : cases) {
		const size_t n = strlen(c.path) + 1;
		char *at = area + kPage - c.gap - static_cast<long>(n);
		memset(area, 'x', kPage);
		memcpy(at, c.path, n);
		EXPECT_EQ(-1, syscall(SYS_chdir, at));
		paths.push_back(std::string(c.path, n));
	}
	const auto hits = vm::tracepoint_hits(rings.fd());
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	munmap(area, kPage);
	if (!fired(hits, "sys_exit"))
		return;

	std::vector<std::string> seen;
	for (const auto &e : vm::of_thread(rings.drain_all(), static_cast<uint64_t>(tid())))
		if (e.type == EV_CHDIR_X && e.params.size() == 2)
			seen.push_back(e.params[1]);
	ASSERT_EQ(paths.size(), seen.size());
	for (size_t i = 0; i < paths.size(); i++)
		EXPECT_EQ(paths[i], seen[i]) << "case " << i << ": " << cases[i].path << ", gap "
					     << cases[i].gap;
}

// ---- a ring the machine cannot hold --------------------------------------------

class EngineHugeRing : public Engine {
protected:
	// 2 GiB per ring, on a VM of 1 GiB.
	std::string params() const override { return "g_buffer_bytes_dim=2147483648"; }
};

TEST_F(EngineHugeRing, FailsTheOpenWithItsOwnMessageAndNoAllocatorWarning)
{
	allow_error("orvik: Error allocating ring memory");
	allow_error("orvik: can't initialize the ring buffer for CPU ");
	vm::log_cursor all;

	errno = 0;
	const int fd = open("/dev/orvik0", O_RDWR);
	const int err = errno;
	if (fd >= 0)
		close(fd);
	EXPECT_EQ(-1, fd);
	EXPECT_EQ(ENOMEM, err);

	EXPECT_EQ(1, count_line("orvik: Error allocating ring memory"));
	EXPECT_EQ(1, count_line("orvik: can't initialize the ring buffer for CPU 0"));
	for (const auto &r : all.take()) {
		EXPECT_EQ(std::string::npos, r.text.find("vmalloc")) << r.text;
		EXPECT_EQ(std::string::npos, r.text.find("allocation failure")) << r.text;
		EXPECT_EQ(std::string::npos, r.text.find("Call trace")) << r.text;
		EXPECT_EQ(std::string::npos, r.text.find("WARNING")) << r.text;
	}
}

} // namespace
