// One consumer on the simulated machine for the tests of this directory:
// the module loaded, device 0 opened, sys_exit attached, CPU 0 current.
#ifndef ORVIK_TSAN_SIM_CONSUMER_FIXTURE_H
#define ORVIK_TSAN_SIM_CONSUMER_FIXTURE_H

#include <gtest/gtest.h>

#include "main/consumer.h"
#include "main/module_load.h"
#include "platform/log.h"
#include "sim/sim.h"
#include "sim/sim_devices.h"
#include "sim/sim_tracepoints.h"
#include "tables/ioctl_abi.h"

// Puts the simulated machine into a known state for a test and clears it afterwards: SetUp resets
// the simulator, loads the module, opens the device and keeps the resulting consumer, and TearDown
// closes, unloads and checks that no allocation is left.
class SimConsumerTest : public ::testing::Test {
protected:
	explicit SimConsumerTest(plat_u64 ring_bytes = ORVIK_DEFAULT_BUFFER_BYTES_DIM)
		: ring_bytes_(ring_bytes) {}

	void SetUp() override
	{
		sim::reset();
		sim::devices_reset();
		sim::tracepoints_reset();
		g_verbose = false;
		// A global, so it is set before the module loads and put back in TearDown; otherwise one
		// test's ring size would carry over into the next.
		g_buffer_bytes_dim = ring_bytes_;
		ASSERT_EQ(0, tarn_init());
		ASSERT_EQ(0, sim::open_node("orvik0", &file_));
		ASSERT_EQ(0, sim::ioctl(file_, PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
		consumer_ = consumer_list_first();
		ASSERT_NE(nullptr, consumer_);
		sim::set_current_cpu(0);
	}
	void TearDown() override
	{
		if (file_)
			sim::close_file(file_);
		tarn_exit();
		EXPECT_EQ(0, sim::live_allocations());
		g_buffer_bytes_dim = ORVIK_DEFAULT_BUFFER_BYTES_DIM;
		sim::devices_reset();
	}

	const plat_u64 ring_bytes_;
	sim::file *file_ = nullptr;
	ppm_consumer *consumer_ = nullptr;
};

#endif
