/*
 * The g_buffer_bytes_dim setter, and the load and unload sequence against
 * the simulated kernel's tracepoint registry.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "main/module_load.h"
#include "main/tracepoint_lookup.h"
#include "sim/sim.h"
#include "sim/sim_tracepoints.h"

namespace {

const char *const kParseFailed = "orvik: parsing of 'g_buffer_bytes_dim' failed!";
const char *const kLoading = "orvik: driver loading, orvik 10.2.0+driver";
const char *const kUnloading = "orvik: driver unloading";

std::string not_allowed(const std::string &v)
{
	return "orvik: the specified per-CPU ring buffer dimension (" + v +
	       ") is not allowed! Please use a power of 2 and a multiple of the actual page_size "
	       "(4096)!";
}

class ModuleLoadTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::reset();
		sim::tracepoints_reset();
		g_buffer_bytes_dim = ORVIK_DEFAULT_BUFFER_BYTES_DIM;
	}
	void TearDown() override { g_buffer_bytes_dim = ORVIK_DEFAULT_BUFFER_BYTES_DIM; }
};

// ---- set_g_buffer_bytes_dim ----------------------------------------------

struct setter_case {
	const char *text;
	bool accepted;
	const char *message; // on refusal: null = parse failure, else the value shown
};

class BufferDimSetter : public ModuleLoadTest, public ::testing::WithParamInterface<setter_case> {};

TEST_P(BufferDimSetter, AcceptsOnlyAllowedSizes)
{
	const setter_case &c = GetParam();
	g_buffer_bytes_dim = 65536;
	int err = set_g_buffer_bytes_dim(c.text);
	if (c.accepted) {
		EXPECT_EQ(0, err);
		EXPECT_EQ(std::stoull(c.text), g_buffer_bytes_dim);
		EXPECT_TRUE(sim::log().empty());
		return;
	}
	EXPECT_EQ(-PLAT_EINVAL, err);
	EXPECT_EQ(65536u, g_buffer_bytes_dim) << "a refused value must leave the old one";
	ASSERT_EQ(1u, sim::log().size());
	EXPECT_EQ(PLAT_LOG_ERR, sim::log()[0].level);
	EXPECT_EQ(c.message ? not_allowed(c.message) : std::string(kParseFailed), sim::log()[0].text);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, BufferDimSetter,
	::testing::Values(
		setter_case{"16384", true, nullptr},
		setter_case{"8388608", true, nullptr},
		setter_case{"2147483648", true, nullptr},   // 2^31, the largest 32-bit ring
		setter_case{"16384\n", true, nullptr},      // as written by echo into sysfs
		setter_case{"8192", false, "8192"},         // not above 8192
		setter_case{"12288", false, "12288"},       // page multiple, not a power of two
		setter_case{"4096", false, "4096"},
		setter_case{"0", false, "0"},
		setter_case{"1", false, "1"},
		setter_case{"2048", false, "2048"},         // power of two below a page
		setter_case{"4294967296", false, "4294967296"}, // 2^32: ring offsets are 32-bit
		setter_case{"4294967295", false, "4294967295"},
		setter_case{"9223372036854775808", false, "9223372036854775808"},
		setter_case{"18446744073709551616", false, nullptr}, // does not fit 64 bits
		setter_case{"", false, nullptr},
		setter_case{"16384x", false, nullptr},
		setter_case{"1z6384", false, nullptr},
		setter_case{"-16384", false, nullptr},
		setter_case{" 16384", false, nullptr},
		setter_case{"16384\n\n", false, nullptr},
		setter_case{"0x4000", false, nullptr}),
	[](const ::testing::TestParamInfo<setter_case> &info) {
		/* The text as a name: letters and digits as they are, any other
		 * byte as _ and its hex code. */
		std::string n = "v";
		for (const char *p = info.param.text; *p; p++) {
			const unsigned char ch = static_cast<unsigned char>(*p);
			char hex[4];
			snprintf(hex, sizeof(hex), "_%02x", ch);
			n += isalnum(ch) ? std::string(1, *p) : std::string(hex);
		}
		return n;
	});

/* On a kernel with larger pages the sizes must be multiples of its page:
 * what 4 KiB pages allow is refused there with the same error, showing
 * the kernel's page size. */
TEST_F(ModuleLoadTest, SetterFollowsTheKernelsPageSize)
{
	struct {
		plat_size page;
		const char *text;
		bool accepted;
	} cases[] = {
		{16384, "16384", true},
		{16384, "8388608", true},
		{16384, "12288", false},
		{65536, "65536", true},
		{65536, "16384", false},
		{65536, "32768", false},
	};
	for (const auto &c : cases) {
		sim::reset();
		sim::set_page_size(c.page);
		g_buffer_bytes_dim = 131072;
		int err = set_g_buffer_bytes_dim(c.text);
		if (c.accepted) {
			EXPECT_EQ(0, err) << c.page << " " << c.text;
			EXPECT_EQ(std::stoull(c.text), g_buffer_bytes_dim);
			continue;
		}
		EXPECT_EQ(-PLAT_EINVAL, err) << c.page << " " << c.text;
		EXPECT_EQ(131072u, g_buffer_bytes_dim);
		ASSERT_EQ(1u, sim::log().size());
		EXPECT_EQ("orvik: the specified per-CPU ring buffer dimension (" + std::string(c.text) +
				  ") is not allowed! Please use a power of 2 and a multiple of the actual "
				  "page_size (" + std::to_string(c.page) + ")!",
			  sim::log()[0].text);
	}
	sim::reset();
}

TEST_F(ModuleLoadTest, SetterRefusesNullText)
{
	EXPECT_EQ(-PLAT_EINVAL, set_g_buffer_bytes_dim(nullptr));
	EXPECT_EQ(ORVIK_DEFAULT_BUFFER_BYTES_DIM, g_buffer_bytes_dim);
	EXPECT_EQ(1, sim::log_count(kParseFailed));
}

TEST_F(ModuleLoadTest, ParameterDefaults)
{
	EXPECT_EQ(5u, g_max_consumers);
	EXPECT_EQ(8388608u, ORVIK_DEFAULT_BUFFER_BYTES_DIM);
}

// ---- tarn_init / tarn_exit -----------------------------------------------

TEST_F(ModuleLoadTest, LoadFindsTheSevenTracepoints)
{
	ASSERT_EQ(0, tarn_init());
	EXPECT_EQ(sim::tracepoint_find("sys_enter"), tp_sys_enter);
	EXPECT_EQ(sim::tracepoint_find("sys_exit"), tp_sys_exit);
	EXPECT_EQ(sim::tracepoint_find("sched_process_exit"), tp_sched_process_exit);
	EXPECT_EQ(sim::tracepoint_find("sched_switch"), tp_sched_switch);
	EXPECT_EQ(sim::tracepoint_find("signal_deliver"), tp_signal_deliver);
	EXPECT_EQ(sim::tracepoint_find("sched_process_exec"), tp_sched_process_exec);
	EXPECT_EQ(sim::tracepoint_find("sched_process_fork"), tp_sched_process_fork);
	ASSERT_EQ(1u, sim::log().size());
	EXPECT_EQ(kLoading, sim::log()[0].text);
	EXPECT_EQ(PLAT_LOG_INFO, sim::log()[0].level);
	tarn_exit();
}

TEST_F(ModuleLoadTest, NamesMustMatchWhole)
{
	// Only exact names count: neither longer nor shorter ones take the place
	// of a missing record.
	sim::tracepoint_remove("sys_exit");
	sim::tracepoint_add("sys_exit_group");
	sim::tracepoint_add("sys_exi");
	EXPECT_EQ(-PLAT_ENOENT, tarn_init());
	EXPECT_EQ(nullptr, tp_sys_exit);
	EXPECT_EQ(1, sim::log_count("orvik: failed to find sys_exit tracepoint"));
}

struct missing_case {
	std::vector<const char *> removed;
	const char *message; // the one error line expected
};

class LoadWithoutTracepoint : public ModuleLoadTest,
			      public ::testing::WithParamInterface<missing_case> {};

TEST_P(LoadWithoutTracepoint, FailsWithTheFirstMissingOne)
{
	for (const char *n : GetParam().removed)
		ASSERT_TRUE(sim::tracepoint_remove(n)) << n;
	EXPECT_EQ(-PLAT_ENOENT, tarn_init());
	std::vector<sim::log_line> lines = sim::log();
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ(kLoading, lines[0].text);
	EXPECT_EQ(GetParam().message, lines[1].text);
	EXPECT_EQ(PLAT_LOG_ERR, lines[1].level);
	// A failed load leaves nothing to unload: no grace-period wait was needed.
	EXPECT_EQ(0, sim::tp_sync_count());
}

INSTANTIATE_TEST_SUITE_P(
	Cases, LoadWithoutTracepoint,
	::testing::Values(
		missing_case{{"sys_enter"}, "orvik: failed to find sys_enter tracepoint"},
		missing_case{{"sys_exit"}, "orvik: failed to find sys_exit tracepoint"},
		missing_case{{"sched_process_exit"}, "orvik: failed to find sched_process_exit tracepoint"},
		missing_case{{"sched_switch"}, "orvik: failed to find sched_switch tracepoint"},
		missing_case{{"signal_deliver"}, "orvik: failed to find signal_deliver tracepoint"},
		missing_case{{"sched_process_exec"}, "orvik: failed to find 'sched_process_exec' tracepoint"},
		missing_case{{"sched_process_fork"}, "orvik: failed to find 'sched_process_fork' tracepoint"},
		// Several missing: only the first in the checking order is reported.
		missing_case{{"sched_process_fork", "sched_process_exec"},
			     "orvik: failed to find 'sched_process_exec' tracepoint"},
		missing_case{{"signal_deliver", "sys_exit", "sched_switch"},
			     "orvik: failed to find sys_exit tracepoint"}),
	[](const ::testing::TestParamInfo<missing_case> &info) {
		std::string n;
		for (const char *r : info.param.removed)
			n += (n.empty() ? "" : "_and_") + std::string(r);
		return n;
	});

TEST_F(ModuleLoadTest, ReloadForgetsRecordsOfTheEarlierKernelState)
{
	ASSERT_EQ(0, tarn_init());
	tarn_exit();
	// The record went away between two loads: the second load must not
	// reuse the pointer it found the first time.
	sim::tracepoint_remove("sched_switch");
	sim::clear_log();
	EXPECT_EQ(-PLAT_ENOENT, tarn_init());
	EXPECT_EQ(nullptr, tp_sched_switch);
	EXPECT_EQ(1, sim::log_count("orvik: failed to find sched_switch tracepoint"));
}

TEST_F(ModuleLoadTest, UnloadLogsAndWaitsForProbes)
{
	ASSERT_EQ(0, tarn_init());
	sim::clear_log();
	tarn_exit();
	ASSERT_EQ(1u, sim::log().size());
	EXPECT_EQ(kUnloading, sim::log()[0].text);
	EXPECT_EQ(PLAT_LOG_INFO, sim::log()[0].level);
	EXPECT_EQ(1, sim::tp_sync_count());
}

TEST_F(ModuleLoadTest, RepeatedLoadAndUnload)
{
	for (int i = 0; i < 20; i++) {
		ASSERT_EQ(0, tarn_init()) << i;
		tarn_exit();
	}
	EXPECT_EQ(20, sim::log_count(kLoading));
	EXPECT_EQ(20, sim::log_count(kUnloading));
	EXPECT_EQ(20, sim::tp_sync_count());
	EXPECT_EQ(0, sim::live_allocations());
}

} // namespace
