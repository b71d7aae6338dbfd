// A CPU that is offline when the consumer is created has no ring for it:
// its device refuses to open, and once the CPU is back, its events are
// not recorded; the next event on CPU 0 is preceded by one cpu_hotplug
// record naming it, and capture goes on as usual after it.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/ioctl_abi.h"

namespace {

constexpr uint64_t kDefaultBytes = 8388608;
constexpr unsigned NR_getuid = 174;
constexpr uint16_t kCpuHotplug = 244, kGetuidExit = 203;

int set_online(int cpu, bool on)
{
	return vm::write_file("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online",
			      on ? "1" : "0");
}

bool is_online(int cpu)
{
	return vm::trim(vm::read_file("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online")) ==
	       "1";
}

class Hotplug : public vm::loaded_module {
protected:
	void TearDown() override
	{
		vm::unpin();
		if (!is_online(1)) {
			EXPECT_EQ(0, set_online(1, true));
		}
		vm::loaded_module::TearDown();
	}
};

TEST_F(Hotplug, CpuOfflineAtCreationHasNoRingAndIsReportedOnCpu0)
{
	ASSERT_GE(vm::possible_cpus(), 2);
	ASSERT_EQ(0, set_online(1, false));
	ASSERT_FALSE(is_online(1));
	// The device of every possible CPU stays.
	EXPECT_EQ(0, access("/dev/orvik1", F_OK));

	// First open is the offline CPU's: the consumer it created is gone
	// again.
	int fd1 = open("/dev/orvik1", O_RDWR);
	EXPECT_LT(fd1, 0);
	EXPECT_EQ(ENODEV, errno);
	EXPECT_EQ(1, count_prefix("orvik: adding new consumer "));
	EXPECT_EQ(1, count_prefix("orvik: deallocating consumer "));

	vm::consumer_rings rings(kDefaultBytes);
	EXPECT_EQ(vm::possible_cpus() - 1, rings.open_all());
	EXPECT_EQ(ENODEV, rings.ring(1).open_errno);
	EXPECT_EQ(0, count_line("orvik: initializing ring buffer for CPU 1"));
	ASSERT_EQ(0, rings.map_all());

	// Back online: still no ring for this consumer.
	ASSERT_EQ(0, set_online(1, true));
	ASSERT_TRUE(is_online(1));
	EXPECT_EQ(vm::possible_cpus() - 1, rings.open_all());
	EXPECT_EQ(ENODEV, rings.ring(1).open_errno);

	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, NR_getuid));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	ASSERT_TRUE(vm::pin_to_cpu(1));
	for (int i = 0; i < 5; i++)
		syscall(SYS_getuid);
	ASSERT_TRUE(vm::pin_to_cpu(0));
	for (int i = 0; i < 3; i++)
		syscall(SYS_getuid);
	const auto hits = vm::tracepoint_hits(rings.fd());
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	ASSERT_EQ(static_cast<size_t>(vm::possible_cpus()), hits.size());
	if (hits[1] == 0 && hits[0] == 0) {
		vm::request_retry("sys_exit attached but never fired");
		FAIL() << "sys_exit never fired";
	}
	// The probe ran on CPU 1 for the five calls.
	EXPECT_GE(hits[1], 5u);

	const long me = syscall(SYS_gettid);
	const auto all = rings.drain_all();
	EXPECT_EQ(0, rings.malformed());
	int hotplug = 0;
	for (const auto &e : all)
		hotplug += e.type == kCpuHotplug;
	EXPECT_EQ(1, hotplug) << "one cpu_hotplug record";

	// CPU 0's ring: the report of CPU 1, then the three calls made there.
	std::vector<vm::event> ring0;
	for (const auto &e : all)
		if (e.cpu == 0)
			ring0.push_back(e);
	ASSERT_EQ(4u, ring0.size());
	EXPECT_EQ(kCpuHotplug, ring0[0].type);
	ASSERT_EQ(2u, ring0[0].params.size());
	EXPECT_EQ(1u, vm::le(ring0[0].params[0])) << "cpu";
	EXPECT_EQ(4u, ring0[0].params[0].size());
	EXPECT_EQ(0u, vm::le(ring0[0].params[1])) << "action";
	EXPECT_EQ(4u, ring0[0].params[1].size());
	EXPECT_EQ(static_cast<uint64_t>(me), ring0[0].tid);
	for (size_t i = 1; i < ring0.size(); i++) {
		EXPECT_EQ(kGetuidExit, ring0[i].type);
		EXPECT_EQ(static_cast<uint64_t>(me), ring0[i].tid);
		EXPECT_GE(ring0[i].ts, ring0[0].ts);
	}
	// Nothing of this thread landed anywhere else.
	for (const auto &e : all)
		EXPECT_TRUE(e.cpu == 0 || e.tid != static_cast<uint64_t>(me)) << "CPU " << e.cpu;
	EXPECT_EQ(4u, rings.ring(0).info->evt_count);
	EXPECT_EQ("", rings.counters_consistent());
}

} // namespace
