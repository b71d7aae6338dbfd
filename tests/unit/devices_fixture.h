/*
 * A loaded module on the simulated machine, with its devices, for tests of
 * open, release, mmap, the control commands and tracepoint attachment.
 */
#ifndef ORVIK_TEST_DEVICES_FIXTURE_H
#define ORVIK_TEST_DEVICES_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "main/devices.h"
#include "platform/log.h"
#include "main/module_load.h"
#include "main/probes.h"
#include "main/tracepoint_attach.h"
#include "sim/sim.h"
#include "sim/sim_devices.h"
#include "sim/sim_tracepoints.h"
#include "tables/ioctl_abi.h"

/* The ring size of the tests: the smallest the module accepts. */
constexpr plat_u64 kTestRingBytes = 16384;

/* A task of its own for each simulated consumer. */
inline std::unique_ptr<plat_task> make_task(plat_s32 pid, plat_s32 tgid = 0)
{
	auto t = std::make_unique<plat_task>();
	t->pid = pid;
	t->tgid = tgid ? tgid : pid;
	return t;
}

/* The module loaded; every file the test leaves open is closed and the
 * module unloaded at the end, and nothing may be left behind then. */
class DevicesTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::reset();
		sim::devices_reset();
		sim::tracepoints_reset();
		g_verbose = false;
		g_max_consumers = ORVIK_DEFAULT_MAX_CONSUMERS;
		g_buffer_bytes_dim = kTestRingBytes;
		if (load_in_setup) {
			ASSERT_EQ(tarn_init(), 0);
		}
	}

	void TearDown() override
	{
		for (auto &f : files)
			if (f.second)
				sim::close_file(f.second);
		files.clear();
		sim::set_current_task(nullptr);
		if (load_in_setup)
			tarn_exit();
		EXPECT_TRUE(consumer_list_empty()) << "a consumer outlived its files";
		EXPECT_EQ(g_consumer_bits_in_use, 0u);
		EXPECT_EQ(g_tracepoints_attached, 0u);
		EXPECT_FALSE(sim::consumer_mutex_held());
		EXPECT_EQ(sim::live_allocations(), 0) << "memory left allocated";
		EXPECT_TRUE(sim::device_nodes().empty());
		EXPECT_FALSE(sim::chrdev_region_allocated());
		EXPECT_FALSE(sim::class_exists());
		g_verbose = false;
		g_max_consumers = ORVIK_DEFAULT_MAX_CONSUMERS;
		g_buffer_bytes_dim = ORVIK_DEFAULT_BUFFER_BYTES_DIM;
		sim::devices_reset();
	}

	/* Opens /dev/orvik<cpu> as the current task; the file is kept under
	 * (task, cpu) and closed at the end. */
	int open_dev(plat_u32 cpu)
	{
		sim::file *f = nullptr;
		int err = sim::open_node("orvik" + std::to_string(cpu), &f);
		if (!err)
			files.push_back({key(cpu), f});
		return err;
	}

	/* The file the current task opened for cpu. */
	sim::file *file_of(plat_u32 cpu, plat_task *t = nullptr)
	{
		const std::string k = key(cpu, t);
		for (auto &f : files)
			if (f.first == k && f.second)
				return f.second;
		ADD_FAILURE() << "no open file " << k;
		return nullptr;
	}

	int close_dev(plat_u32 cpu, plat_task *t = nullptr)
	{
		const std::string k = key(cpu, t);
		for (auto &f : files) {
			if (f.first == k && f.second) {
				sim::file *file = f.second;
				f.second = nullptr;
				return sim::close_file(file);
			}
		}
		ADD_FAILURE() << "no open file " << k;
		return 0;
	}

	long ioctl(plat_u32 cpu, plat_u32 cmd, plat_u64 arg = 0)
	{
		sim::file *f = file_of(cpu);
		return f ? sim::ioctl(f, cmd, arg) : -9999;
	}

	/* The consumer of a task (current by default), or null. */
	ppm_consumer *consumer(plat_task *t = nullptr)
	{
		return find_consumer(t ? t : plat_current());
	}

	static bool log_has(const std::string &text) { return sim::log_count(text) > 0; }

	std::vector<std::string> log_texts()
	{
		std::vector<std::string> out;
		for (const sim::log_line &l : sim::log())
			out.push_back(l.text);
		return out;
	}

	std::string key(plat_u32 cpu, plat_task *t = nullptr)
	{
		return std::to_string(reinterpret_cast<uintptr_t>(t ? t : plat_current())) + "/" +
		       std::to_string(cpu);
	}

	bool load_in_setup = true;
	std::vector<std::pair<std::string, sim::file *>> files;
};

#endif
