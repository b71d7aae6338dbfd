/*
 * liborvik's device layer over a table of fake system operations: which
 * devices it opens, how it maps them, how it reports the errors a user
 * meets, and the codes and arguments of the control commands.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include <cstring>
#include <functional>

#include <map>
#include <string>
#include <vector>

#include "orvik/devices.h"

namespace {

using namespace orvik;

// State and log of one imaginary machine. A test changes the settings before it calls the library
// and reads the log and counters afterwards.
struct fake_system {
	std::string possible = "0-3";
	// The text ends in a newline, as sysfs files do, so the number must be parsed with it in
	// place.
	std::string ring_bytes = "16384\n";
	bool module_loaded = true;
	std::map<uint32_t, int> open_error; /* cpu -> -errno */
	int map_error_on = -1;              /* fails the nth map (0 = first) */
	std::vector<std::string> calls;
	// The outer vector may move its elements as it grows, but the inner vectors keep their
	// buffers, so addresses already handed out stay valid.
	std::vector<std::vector<uint8_t>> pages; /* backing of the mappings */
	int maps = 0;
	// Successful opens minus closes; zero at the end means that no handle leaked.
	int open_handles = 0;
	/* ioctl: answers by command */
	std::vector<std::pair<uint32_t, unsigned long>> ioctls;
	// When unset, commands succeed with 0.
	std::function<long(uint32_t, unsigned long)> answer;
};

fake_system *sys_of(void *ctx) { return static_cast<fake_system *>(ctx); }

// The attempt is logged before the error lookup, so failed opens appear in the log too. Handles
// are 100 plus the cpu, which keeps them distinct from cpu numbers and lets the other functions
// recover the cpu by subtracting 100.
int f_open(void *ctx, uint32_t cpu, intptr_t *h)
{
	auto *s = sys_of(ctx);
	s->calls.push_back("open " + std::to_string(cpu));
	auto it = s->open_error.find(cpu);
	if (it != s->open_error.end())
		return it->second;
	*h = 100 + cpu;
	s->open_handles++;
	return 0;
}

int f_close(void *ctx, intptr_t h)
{
	auto *s = sys_of(ctx);
	s->calls.push_back("close " + std::to_string(h - 100));
	s->open_handles--;
	return 0;
}

// Like opens, mappings are logged before they can fail. The counter also advances for a failed
// one, so map_error_on counts attempts from 0.
int f_map(void *ctx, intptr_t h, size_t len, bool w, void **addr)
{
	auto *s = sys_of(ctx);
	s->calls.push_back("map " + std::to_string(h - 100) + " " + std::to_string(len) + (w ? " rw" : " ro"));
	if (s->maps++ == s->map_error_on)
		return -EIO;
	// The new mapping is filled with zeros, like a ring nobody has written to yet.
	s->pages.emplace_back(len);
	*addr = s->pages.back().data();
	return 0;
}

// Logs the call without releasing the memory, which lives as long as the fake system.
void f_unmap(void *ctx, void *, size_t len)
{
	sys_of(ctx)->calls.push_back("unmap " + std::to_string(len));
}

long f_ioctl(void *ctx, intptr_t h, uint32_t cmd, unsigned long arg)
{
	auto *s = sys_of(ctx);
	// Handle 100 belongs to cpu 0, the first device opened in the tests that send commands.
	EXPECT_EQ(h, 100) << "commands go to the first device";
	s->ioctls.push_back({ cmd, arg });
	return s->answer ? s->answer(cmd, arg) : 0;
}

// Answers three paths. The cpu list is there with or without the module, while the other two
// vanish when the module is not loaded; other paths do not exist.
int f_read(void *ctx, const char *path, std::string *out)
{
	auto *s = sys_of(ctx);
	std::string p = path;
	if (p == CPU_POSSIBLE_PATH) {
		*out = s->possible;
		return 0;
	}
	if (p == RING_BYTES_PATH) {
		if (!s->module_loaded)
			return -ENOENT;
		*out = s->ring_bytes;
		return 0;
	}
	if (p == "/sys/module/orvik/initstate") {
		if (!s->module_loaded)
			return -ENOENT;
		*out = "live\n";
		return 0;
	}
	return -ENOENT;
}

// GoogleTest builds a new fixture for each test, so logs and settings do not carry over. The
// operations keep a pointer to sys, and a test that wants another fake system must replace ctx.
struct LibDevices : ::testing::Test {
	fake_system sys;
	device_ops ops{ f_open, f_close, f_map, f_unmap, f_ioctl, f_read, &sys };
	device_set ds;
};

TEST_F(LibDevices, OpensEveryPossibleCpuAndSkipsTheOfflineOnes)
{
	// ENODEV marks a cpu that is possible but offline. It is noted and skipped, while other errors
	// end the opening.
	sys.open_error[2] = -ENODEV;
	open_result r = open_devices(&ds, &ops);
	ASSERT_EQ(r.failure, OPEN_OK) << r.message;
	ASSERT_EQ(ds.rings.size(), 3u);
	EXPECT_EQ(ds.rings[0].cpu, 0u);
	// The position in rings is not the cpu number: with cpu 2 missing, the third ring is that of
	// cpu 3.
	EXPECT_EQ(ds.rings[2].cpu, 3u);
	EXPECT_EQ(ds.offline, (std::vector<uint32_t>{ 2 }));
	EXPECT_EQ(ds.ring_bytes, 16384u);
	/* All opens first (an open resets the consumer), then the mappings:
	 * one writable info page and the data area twice, read-only. */
	std::vector<std::string> expected = { "open 0", "open 1", "open 2", "open 3",
					      "map 0 4096 rw", "map 0 32768 ro", "map 1 4096 rw",
					      "map 1 32768 ro", "map 3 4096 rw", "map 3 32768 ro" };
	EXPECT_EQ(sys.calls, expected);
	close_devices(&ds);
	EXPECT_EQ(sys.open_handles, 0);
	EXPECT_TRUE(ds.rings.empty());
	close_devices(&ds); /* twice is fine */
}

/* A 16 KiB-page kernel: the ring info is mapped as one such page, and a
 * ring size the module would refuse on 64 KiB pages is refused here too. */
TEST_F(LibDevices, MapsInTheKernelsPages)
{
	// Must be set before opening, since the size of the info mapping is taken from it.
	ops.page_size = 16384;
	sys.possible = "0\n";
	ASSERT_EQ(open_devices(&ds, &ops).failure, OPEN_OK);
	close_devices(&ds);
	// Closing undoes the steps in reverse: the 32768-byte data mapping, the info page, then the
	// handle.
	std::vector<std::string> expected = { "open 0",      "map 0 16384 rw", "map 0 32768 ro",
					      "unmap 32768", "unmap 16384",    "close 0" };
	EXPECT_EQ(sys.calls, expected);
	EXPECT_EQ(ds.page_bytes, 16384u);

	fake_system big;
	device_ops o = ops;
	// The copied operations still point at the fixture's fake system, so the context is replaced
	// before use.
	o.ctx = &big;
	// 16384 is a power of two and was accepted above, but it is smaller than one 64 KiB page.
	o.page_size = 65536;
	device_set set;
	open_result r = open_devices(&set, &o);
	EXPECT_EQ(r.failure, OPEN_BAD_SYSTEM);
	EXPECT_NE(r.message.find("ring size"), std::string::npos) << r.message;
	EXPECT_EQ(big.open_handles, 0);
}

// A change to a fresh fake system, the failure it must lead to, and a part of the message that
// tells the user what is wrong.
struct failure_case {
	const char *what;
	std::function<void(fake_system &)> setup;
	open_failure failure;
	const char *message_part;
};

TEST_F(LibDevices, TheErrorsAUserMeetsAreNamedAndNothingStaysOpen)
{
	// Several cases fail late on purpose: with cpu 3 busy, three devices are already open and must
	// be closed again. The first two cases both give ENOENT on opening, and the state of the
	// module tells them apart. 4294967296 is 2^32, a power of two that would become 0 in 32 bits.
	// Mapping 3 is the fourth attempt: info and data of cpu 0, then info and data of cpu 1.
	std::vector<failure_case> cs = {
		{ "module not loaded", [](fake_system &s) { s.module_loaded = false; s.open_error[0] = -ENOENT; },
		  OPEN_NO_MODULE, "not loaded" },
		{ "node missing", [](fake_system &s) { s.open_error[1] = -ENOENT; }, OPEN_NO_DEVICE, "/dev/orvik1 does not exist" },
		{ "not root", [](fake_system &s) { s.open_error[0] = -EACCES; }, OPEN_NOT_ROOT, "run as root" },
		{ "busy", [](fake_system &s) { s.open_error[3] = -EBUSY; }, OPEN_BUSY, "/dev/orvik3 is busy" },
		{ "every cpu offline", [](fake_system &s) { for (uint32_t c = 0; c < 4; c++) s.open_error[c] = -ENODEV; },
		  OPEN_NO_CPU, "ENODEV" },
		{ "unreadable possible list", [](fake_system &s) { s.possible = "zero"; }, OPEN_BAD_SYSTEM, "cannot parse" },
		{ "ring size not a power of two", [](fake_system &s) { s.ring_bytes = "12288"; }, OPEN_BAD_SYSTEM, "ring size" },
		{ "ring size too small", [](fake_system &s) { s.ring_bytes = "8192"; }, OPEN_BAD_SYSTEM, "ring size" },
		{ "ring size above 2^31", [](fake_system &s) { s.ring_bytes = "4294967296"; }, OPEN_BAD_SYSTEM, "ring size" },
		{ "data mapping refused", [](fake_system &s) { s.map_error_on = 3; }, OPEN_MAP_FAILED, "data area of /dev/orvik1" },
		{ "other error", [](fake_system &s) { s.open_error[0] = -EIO; }, OPEN_OTHER, "cannot open /dev/orvik0" },
	};
	for (const failure_case &c : cs) {
		// A new fake system per case keeps the counts below free of earlier cases.
		fake_system fresh;
		c.setup(fresh);
		device_ops o = ops;
		o.ctx = &fresh;
		device_set set;
		open_result r = open_devices(&set, &o);
		EXPECT_EQ(r.failure, c.failure) << c.what;
		EXPECT_NE(r.message.find(c.message_part), std::string::npos) << c.what << ": " << r.message;
		EXPECT_EQ(fresh.open_handles, 0) << c.what;
		EXPECT_TRUE(set.rings.empty()) << c.what;
		/* Every mapping made is unmapped again. */
		size_t maps = 0, unmaps = 0;
		for (auto &call : fresh.calls) {
			// The comparison adds 0 or 1. It looks at the start of the string, so "unmap" is not
			// counted as "map".
			maps += call.rfind("map ", 0) == 0;
			unmaps += call.rfind("unmap ", 0) == 0;
		}
		// A refused mapping is in the log but leaves nothing to undo. With the fourth attempt
		// refused there are 4 maps and 3 unmaps.
		EXPECT_EQ(unmaps, maps - (c.failure == OPEN_MAP_FAILED ? 1 : 0)) << c.what;
	}
}

TEST(LibDevicesParse, CpuLists)
{
	std::vector<uint32_t> v;
	// The trailing newline is optional, and a new result replaces what the vector held before.
	EXPECT_TRUE(parse_cpu_list("0-3\n", &v));
	EXPECT_EQ(v, (std::vector<uint32_t>{ 0, 1, 2, 3 }));
	EXPECT_TRUE(parse_cpu_list("0,2-3,7", &v));
	EXPECT_EQ(v, (std::vector<uint32_t>{ 0, 2, 3, 7 }));
	EXPECT_TRUE(parse_cpu_list("0", &v));
	EXPECT_EQ(v, (std::vector<uint32_t>{ 0 }));
	// Numbers must rise strictly, so duplicates, backward ranges and unsorted lists are refused,
	// as are empty items, blanks and a range far too large to be a list of cpus.
	for (const char *bad : { "", "\n", "3-1", "0,", ",1", "0-", "a", "1,1", "2,1", "0-99999", "0 1" })
		EXPECT_FALSE(parse_cpu_list(bad, &v)) << bad;
}

TEST_F(LibDevices, ControlCommandsCarryTheirCodesAndValues)
{
	ASSERT_EQ(open_devices(&ds, &ops).failure, OPEN_OK);
	// Leaves just the commands sent from here on, whatever opening may have issued.
	sys.ioctls.clear();
	EXPECT_EQ(disable_dropping_mode(ds), 0);
	EXPECT_EQ(enable_dropping_mode(ds, 8), 0);
	EXPECT_EQ(set_snaplen(ds, 65000), 0);
	EXPECT_EQ(enable_dynamic_snaplen(ds), 0);
	EXPECT_EQ(disable_dynamic_snaplen(ds), 0);
	EXPECT_EQ(set_fullcapture_port_range(ds, 8000, 8080), 0);
	EXPECT_EQ(set_statsd_port(ds, 8125), 0);
	EXPECT_EQ(enable_syscall(ds, 56), 0);
	EXPECT_EQ(disable_syscall(ds, 511), 0);
	EXPECT_EQ(attach_tracepoint(ds, 8), 0);
	EXPECT_EQ(detach_tracepoint(ds, 0), 0);
	EXPECT_EQ(drop_failed_calls(ds), 0);
	EXPECT_EQ(keep_failed_calls(ds), 0);
	// In the port range command the end is in the upper 16 bits and the start in the lower: 8080
	// is 0x1f90 and 8000 is 0x1f40, which gives 0x1f901f40. Commands without a value pass 0.
	std::vector<std::pair<uint32_t, unsigned long>> expected = {
		{ 0x7302, 0 }, { 0x7303, 8 }, { 0x7304, 65000 }, { 0x7309, 0 }, { 0x7308, 0 },
		{ 0x7316, 0x1f901f40 }, { 0x7317, 8125 }, { 0x731d, 56 }, { 0x731e, 511 },
		{ 0x731f, 8 }, { 0x7320, 0 }, { 0x7321, 0 }, { 0x7322, 0 },
	};
	EXPECT_EQ(sys.ioctls, expected);

	/* Results and errors come back as they are. */
	sys.answer = [](uint32_t cmd, unsigned long arg) -> long {
		switch (cmd) {
		// The answer depends on the argument, so the test notices if the thread id is not passed
		// on.
		case 0x730a: return arg == 77 ? 5 : -EINVAL;
		case 0x730b: return 4;
		case 0x730c: return 1234;
		case 0x730d: return 1230;
		case 0x7304: return -EINVAL;
		default: return 0;
		}
	};
	EXPECT_EQ(query_vtid(ds, 77), 5);
	EXPECT_EQ(query_vtid(ds, 78), -EINVAL);
	EXPECT_EQ(query_vpid(ds, 77), 4);
	EXPECT_EQ(query_current_tid(ds), 1234);
	EXPECT_EQ(query_current_pid(ds), 1230);
	// The negative error code is returned unchanged, not turned into -1 with errno set.
	EXPECT_EQ(set_snaplen(ds, 65001), -EINVAL);
}

TEST_F(LibDevices, QueriesFillTheirRecords)
{
	ASSERT_EQ(open_devices(&ds, &ops).failure, OPEN_OK);
	// For these commands the argument is the address of the caller's buffer, and the fake writes
	// through it as the module would.
	sys.answer = [](uint32_t cmd, unsigned long arg) -> long {
		switch (cmd) {
		// 13 characters and the terminating zero make 14 bytes.
		case 0x7315: memcpy((void *)arg, "10.2.0+driver", 14); return 0;
		case 0x7318: *(uint64_t *)arg = 0xa00001000000ull; return 0;
		case 0x7319: *(uint64_t *)arg = 0x400006000000ull; return 0;
		case 0x7314:
			// One 64-bit counter for each of the four cpus, so the library must have made room for
			// four before it sends the command.
			for (uint64_t c = 0; c < 4; c++)
				((uint64_t *)arg)[c] = 10 + c;
			return 0;
		// An unexpected command gets an error, so a wrong code fails the test instead of leaving a
		// buffer untouched unnoticed.
		default: return -ENOTTY;
		}
	};
	std::string version;
	EXPECT_EQ(query_driver_version(ds, &version), 0);
	EXPECT_EQ(version, "10.2.0+driver");
	uint64_t api = 0, schema = 0;
	EXPECT_EQ(query_api_version(ds, &api), 0);
	EXPECT_EQ(query_schema_version(ds, &schema), 0);
	EXPECT_EQ(api, PPM_API_VERSION);
	EXPECT_EQ(schema, PPM_SCHEMA_VERSION);
	std::vector<uint64_t> hits;
	EXPECT_EQ(query_tracepoint_hits(ds, &hits), 0);
	EXPECT_EQ(hits, (std::vector<uint64_t>{ 10, 11, 12, 13 }));
}

TEST_F(LibDevices, TheProcessListGrowsUntilEveryThreadFits)
{
	ASSERT_EQ(open_devices(&ds, &ops).failure, OPEN_OK);
	// More than the 256 entries the first attempt has room for, so one retry is needed.
	const uint64_t threads = 300;
	std::vector<uint64_t> capacities;
	sys.answer = [&](uint32_t cmd, unsigned long arg) -> long {
		EXPECT_EQ(cmd, 0x7310u);
		auto *list = reinterpret_cast<ppm_proclist_info *>(arg);
		capacities.push_back(list->max_entries);
		// The count is set even when the call is refused, which tells the caller how much room to
		// ask for next.
		list->n_entries = threads;
		/* The module refuses a buffer that is exactly full too. */
		if (list->max_entries <= threads)
			return -ENOSPC;
		for (uint64_t i = 0; i < threads; i++)
			list->entries[i] = ppm_proc_info{ (int64_t)(1000 + i), i, 2 * i };
		return 0;
	};
	std::vector<ppm_proc_info> procs;
	EXPECT_EQ(get_proclist(ds, &procs), 0);
	ASSERT_EQ(procs.size(), threads);
	EXPECT_EQ(procs[299].pid, 1299);
	EXPECT_EQ(procs[299].stime, 598u);
	// Two calls are enough because the second size is based on the reported count. It must exceed
	// 300, as a buffer of exactly 300 would be refused again.
	ASSERT_EQ(capacities.size(), 2u);
	EXPECT_EQ(capacities[0], 256u);
	EXPECT_GT(capacities[1], threads);
}

TEST_F(LibDevices, CommandsWithoutAnOpenDeviceFail)
{
	// Nothing was opened, so there is no first device to send to. The fake would have answered 0,
	// which shows that the error comes from the library itself.
	EXPECT_EQ(set_snaplen(ds, 10), -ENODEV);
	std::string v;
	EXPECT_EQ(query_driver_version(ds, &v), -ENODEV);
}

} // namespace
