/*
 * The device part of loading and unloading: region, class, one device per
 * possible CPU, the lookahead words, and the exact unwinding of every
 * failure.
 */
#include "devices_fixture.h"

#include <cstring>

#include "ppm_events/dpi_lookahead.h"

namespace {

class LoadDevices : public DevicesTest {
protected:
	// The tests call tarn_init themselves, after setting up CPUs or failures. The constructor runs
	// before SetUp, so the flag is already cleared when the fixture gets there.
	LoadDevices() { load_in_setup = false; }

	// Device calls expected from a successful load: region and class once, then for each CPU its
	// cdev before its device node. For 2 CPUs that makes six entries.
	static std::vector<std::string> load_calls(plat_u32 n)
	{
		std::vector<std::string> calls = {"region_alloc orvik " + std::to_string(n),
						  "class_create orvik"};
		for (plat_u32 i = 0; i < n; i++) {
			calls.push_back("cdev_add " + std::to_string(i));
			calls.push_back("device_create orvik" + std::to_string(i));
		}
		return calls;
	}

	static std::vector<std::string> unload_calls(plat_u32 n)
	{
		std::vector<std::string> calls;
		// The index is unsigned, so it is tested before it is decremented: 4 CPUs give 3, 2, 1, 0,
		// whereas a test for i >= 0 would never end.
		for (plat_u32 i = n; i-- > 0;) {
			calls.push_back("device_destroy " + std::to_string(i));
			calls.push_back("cdev_del " + std::to_string(i));
		}
		calls.push_back("class_destroy");
		calls.push_back("region_free " + std::to_string(n));
		return calls;
	}
};

TEST_F(LoadDevices, OneNodePerPossibleCpuWithMode0400)
{
	// Set before the load, which sizes the region and the device list from it. Eight differs from
	// the four CPUs the other tests expect, so a fixed count would show.
	sim::set_possible_cpus(8);
	ASSERT_EQ(tarn_init(), 0);
	EXPECT_EQ(g_ppm_numdevs, 8u);
	EXPECT_EQ(sim::chrdev_region_count(), 8u);
	EXPECT_EQ(sim::class_name(), "orvik");
	ASSERT_EQ(sim::device_nodes().size(), 8u);
	for (plat_u32 i = 0; i < 8; i++) {
		const sim::device_node &n = sim::device_nodes().at("orvik" + std::to_string(i));
		EXPECT_EQ(n.minor, i);
		EXPECT_EQ(n.major, g_ppm_major);
		EXPECT_EQ(n.mode, 0400);
	}
	EXPECT_EQ(sim::device_calls(), load_calls(8));
	tarn_exit();
}

TEST_F(LoadDevices, UnloadRemovesEverythingInReverse)
{
	ASSERT_EQ(tarn_init(), 0);
	// Drops what the load recorded, so the comparisons below see the calls and messages of the
	// unload alone.
	sim::clear_device_calls();
	sim::clear_log();
	// The count runs on across loads, so the test compares against a value taken just before the
	// unload.
	const int syncs = sim::tp_sync_count();
	tarn_exit();
	EXPECT_EQ(sim::device_calls(), unload_calls(4));
	EXPECT_EQ(log_texts(), std::vector<std::string>{"orvik: driver unloading"});
	EXPECT_EQ(sim::tp_sync_count(), syncs + 1) << "no probe may still run after unload";
	EXPECT_EQ(sim::cdev_count(), 0);
	sim::file *f;
	EXPECT_EQ(sim::open_node("orvik0", &f), -PLAT_ENOENT);
}

TEST_F(LoadDevices, LoadPreparesTheLookaheadWordsAndClearsTheSets)
{
	// These words are cleared and the sets below filled with stale bits, so the checks prove that
	// this load wrote them and not an earlier one.
	g_http_get_intval = 0;
	g_http_resp_intval = 0;
	g_tracepoints_attached = 0x12;
	g_tracepoints_refs[4] = 0x3;
	ASSERT_EQ(tarn_init(), 0);
	const struct {
		plat_u32 *word;
		const char *text;
	} words[] = {{&g_http_get_intval, "GET "},     {&g_http_post_intval, "POST"},
		     {&g_http_put_intval, "PUT "},     {&g_http_delete_intval, "DELE"},
		     {&g_http_trace_intval, "TRAC"},   {&g_http_connect_intval, "CONN"},
		     {&g_http_options_intval, "OPTI"}, {&g_http_head_intval, "HEAD"},
		     {&g_http_resp_intval, "HTTP"}};
	for (const auto &w : words) {
		plat_u32 from_bytes;
		// Copying the bytes makes the expected word follow the byte order of the machine. Four
		// bytes are taken without the terminating null, which is why the three-letter methods
		// carry a trailing space.
		memcpy(&from_bytes, w.text, 4);
		EXPECT_EQ(*w.word, from_bytes) << w.text;
	}
	EXPECT_EQ(g_tracepoints_attached, 0u);
	EXPECT_EQ(g_tracepoints_refs[4], 0u);
	tarn_exit();
}

TEST_F(LoadDevices, DevnodeGivesReadAccessForTheOwnerOnly)
{
	// Starts with wider permissions to show that the mode is replaced, not just filled in when
	// empty.
	plat_u16 mode = 0666;
	ppm_devnode(nullptr, &mode);
	EXPECT_EQ(mode, 0400);
	ppm_devnode(nullptr, nullptr); /* no mode asked for */
}

// One way for a load to fail: how to provoke it, the error that tarn_init returns, and the message
// that ends the log.
struct load_failure {
	const char *name;
	void (*inject)();
	int result;
	const char *message;
	/* The calls of the failed load: what was created, then undone. */
	std::vector<std::string> calls;
};

class LoadFailure : public LoadDevices, public ::testing::WithParamInterface<load_failure> {};

TEST_P(LoadFailure, UndoesEveryStepBeforeIt)
{
	const load_failure &k = GetParam();
	// Has to come before the load, since it arms the failure or changes the setting that the load
	// will meet.
	k.inject();
	EXPECT_EQ(tarn_init(), k.result);
	EXPECT_EQ(sim::device_calls(), k.calls);
	std::vector<std::string> lines = log_texts();
	// The loading line and one error are all that may be logged. Asserted, because the lines are
	// indexed next.
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0], "orvik: driver loading, orvik 10.2.0+driver");
	EXPECT_EQ(lines[1], k.message);
	EXPECT_EQ(sim::log()[1].level, PLAT_LOG_ERR);
	EXPECT_EQ(sim::live_allocations(), 0);
	EXPECT_FALSE(sim::chrdev_region_allocated());
	EXPECT_FALSE(sim::class_exists());
	EXPECT_EQ(sim::cdev_count(), 0);
	EXPECT_TRUE(sim::device_nodes().empty());

	/* Nothing left behind: the next load works. */
	sim::tracepoints_reset();
	// The max_consumers row raised this setting, which would make the second load fail as well;
	// the reset above does the same for the removed tracepoint.
	g_max_consumers = ORVIK_DEFAULT_MAX_CONSUMERS;
	sim::clear_device_calls();
	ASSERT_EQ(tarn_init(), 0);
	EXPECT_EQ(sim::device_calls(), load_calls(4));
	tarn_exit();
}

// Joins the steps made and the steps undone into one expected call list; the first list is taken
// by value, so it can be extended and returned.
std::vector<std::string> calls_then(std::vector<std::string> made, std::vector<std::string> undone)
{
	made.insert(made.end(), undone.begin(), undone.end());
	return made;
}

INSTANTIATE_TEST_SUITE_P(
	Steps, LoadFailure,
	::testing::Values(
		load_failure{"region", [] { sim::fail_chrdev_region(-PLAT_EBUSY); }, -PLAT_ENOMEM,
			     "orvik: could not allocate major number for orvik", {}},
		load_failure{"class", [] { sim::fail_class_create(); }, -PLAT_EFAULT,
			     "orvik: can't allocate device class",
			     {"region_alloc orvik 4", "region_free 4"}},
		load_failure{"records", [] { sim::fail_allocation(1); }, -PLAT_ENOMEM,
			     "orvik: can't allocate devices",
			     {"region_alloc orvik 4", "class_create orvik", "class_destroy", "region_free 4"}},
		load_failure{"cdev0", [] { sim::fail_cdev_add(0); }, -PLAT_EFAULT,
			     "orvik: could not allocate chrdev for orvik",
			     {"region_alloc orvik 4", "class_create orvik", "class_destroy", "region_free 4"}},
		load_failure{"cdev2", [] { sim::fail_cdev_add(2); }, -PLAT_EFAULT,
			     "orvik: could not allocate chrdev for orvik",
			     calls_then({"region_alloc orvik 4", "class_create orvik", "cdev_add 0",
					 "device_create orvik0", "cdev_add 1", "device_create orvik1"},
					{"device_destroy 1", "cdev_del 1", "device_destroy 0", "cdev_del 0",
					 "class_destroy", "region_free 4"})},
		load_failure{"device0", [] { sim::fail_device_create(0); }, -PLAT_EFAULT,
			     "orvik: error creating the device for  orvik",
			     {"region_alloc orvik 4", "class_create orvik", "cdev_add 0", "cdev_del 0",
			      "class_destroy", "region_free 4"}},
		load_failure{"device3", [] { sim::fail_device_create(3); }, -PLAT_EFAULT,
			     "orvik: error creating the device for  orvik",
			     calls_then({"region_alloc orvik 4", "class_create orvik", "cdev_add 0",
					 "device_create orvik0", "cdev_add 1", "device_create orvik1",
					 "cdev_add 2", "device_create orvik2", "cdev_add 3"},
					{"cdev_del 3", "device_destroy 2", "cdev_del 2", "device_destroy 1",
					 "cdev_del 1", "device_destroy 0", "cdev_del 0", "class_destroy",
					 "region_free 4"})},
		load_failure{"cgroup_lists", [] { sim::fail_allocation(2); }, -PLAT_ENOMEM,
			     "orvik: allocating the cgroup lists of 4 CPUs failed",
			     calls_then({"region_alloc orvik 4", "class_create orvik", "cdev_add 0",
					 "device_create orvik0", "cdev_add 1", "device_create orvik1",
					 "cdev_add 2", "device_create orvik2", "cdev_add 3",
					 "device_create orvik3"},
					{"device_destroy 3", "cdev_del 3", "device_destroy 2", "cdev_del 2",
					 "device_destroy 1", "cdev_del 1", "device_destroy 0", "cdev_del 0",
					 "class_destroy", "region_free 4"})},
		load_failure{"tracepoint", [] { sim::tracepoint_remove("signal_deliver"); }, -PLAT_ENOENT,
			     "orvik: failed to find signal_deliver tracepoint", {}},
		load_failure{"max_consumers", [] { g_max_consumers = 33; }, -PLAT_EINVAL,
			     "orvik: max_consumers 33 is above the limit of 32", {}}),
	[](const ::testing::TestParamInfo<load_failure> &info) { return std::string(info.param.name); });

TEST_F(LoadDevices, ThirtyTwoConsumersAreAllowed)
{
	// The highest value accepted; the max_consumers row above shows 33 being refused.
	g_max_consumers = 32;
	ASSERT_EQ(tarn_init(), 0);
	tarn_exit();
}

} // namespace
