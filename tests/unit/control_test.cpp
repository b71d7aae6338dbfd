/*
 * The control commands: global queries and the commands of a consumer.
 */
#include "devices_fixture.h"

#include <cstring>

#include "main/capture_extras.h"
#include "main/tracepoint_lookup.h"
#include "platform/plat_atomic.h"

namespace {

// Drives the control commands through simulated devices and checks four outcomes: the returned
// value, the bytes stored in user memory, the fields of the consumer and the lines in the log. The
// base fixture opens device 0 and keeps its consumer, so a test can issue a command and then look
// straight at the setting it changed. Process list tests add simulated threads to that, and a
// table-driven fixture runs single-value commands at the edges of their ranges. Where a test needs
// a caller without a consumer it calls ppm_ioctl directly with the address of a local variable.
// The simulated machine holds the threads, memory, time and log these tests share.
constexpr plat_uptr kUserBuf = 0x40000000;

// Each test starts with device 0 open and an empty log. The pointer c is borrowed from the driver,
// so tests read through it and do not free it.
class Control : public DevicesTest {
protected:
	void SetUp() override
	{
		// The order matters: the consumer exists once the open has succeeded, and the log is
		// cleared last so that tests comparing the whole log do not see the lines of the open.
		DevicesTest::SetUp();
		ASSERT_EQ(open_dev(0), 0);
		c = consumer();
		ASSERT_NE(c, nullptr);
		sim::clear_log();
	}

	// A failed copy is recorded as a test failure but does not stop the test; the caller then
	// compares a buffer that started as zeros.
	std::vector<plat_u8> user_bytes(plat_uptr addr, size_t n)
	{
		std::vector<plat_u8> out(n);
		EXPECT_EQ(plat_copy_from_user_nofault(out.data(), addr, n), 0u);
		return out;
	}

	// Reads the eight bytes in host byte order, which suits counters and header fields. The
	// version tests compare single bytes instead, because there the layout itself is being
	// checked.
	plat_u64 user_u64(plat_uptr addr)
	{
		plat_u64 v = 0;
		EXPECT_EQ(plat_copy_from_user_nofault(&v, addr, 8), 0u);
		return v;
	}

	ppm_consumer *c = nullptr;
};

// ---- global queries -------------------------------------------------------------

TEST_F(Control, VersionsByteForByte)
{
	sim::user_map(kUserBuf, 4096);
	// Filling with 0xff first makes an untouched byte distinguishable from a stored 0, so both the
	// terminating 0 and the end of the copy can be checked.
	std::vector<plat_u8> ff(32, 0xff);
	sim::user_write(kUserBuf, ff.data(), ff.size());

	ASSERT_EQ(ioctl(0, PPM_IOCTL_QUERY_DRIVER_VERSION, kUserBuf), 0);
	auto v = user_bytes(kUserBuf, 15);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(v.data())), "10.2.0+driver");
	EXPECT_EQ(v[13], 0) << "with its terminating 0 byte";
	EXPECT_EQ(v[14], 0xff) << "14 bytes, no more";

	ASSERT_EQ(ioctl(0, PPM_IOCTL_QUERY_API_VERSION, kUserBuf + 16), 0);
	// Read from the last byte down this is 0xa00001000000, version 10.1.0: the major number sits
	// from bit 44 up, the minor from bit 24 and the patch below that. The same value is checked as
	// a number at the end of this test.
	EXPECT_EQ(user_bytes(kUserBuf + 16, 8),
		  (std::vector<plat_u8>{0x00, 0x00, 0x00, 0x01, 0x00, 0xa0, 0x00, 0x00}));
	/* The schema version moves with the catalogue: its query is checked
	 * against the numbers, the encoding on a fixed value. */
	ASSERT_EQ(ioctl(0, PPM_IOCTL_QUERY_SCHEMA_VERSION, kUserBuf + 24), 0);
	// Rebuilds the number from byte 7 down to byte 0, so the check states little-endian storage
	// instead of relying on the byte order of the host.
	plat_u64 schema = 0;
	for (int i = 7; i >= 0; i--)
		schema = (schema << 8) | user_bytes(kUserBuf + 24, 8)[i];
	EXPECT_EQ(schema, PPM_SCHEMA_VERSION);
	EXPECT_EQ(ppm_version_major(schema), (plat_u64)ORVIK_SCHEMA_VERSION_MAJOR);
	EXPECT_EQ(ppm_version_minor(schema), (plat_u64)ORVIK_SCHEMA_VERSION_MINOR);
	EXPECT_EQ(ppm_version_patch(schema), (plat_u64)ORVIK_SCHEMA_VERSION_PATCH);
	EXPECT_EQ(std::string(PPM_SCHEMA_VERSION_STRING),
		  std::to_string(ORVIK_SCHEMA_VERSION_MAJOR) + "." + std::to_string(ORVIK_SCHEMA_VERSION_MINOR) +
			  "." + std::to_string(ORVIK_SCHEMA_VERSION_PATCH));
	// 4 << 44 gives 0x400000000000, 5 << 24 gives 0x5000000 and the patch adds 1. Fixed inputs
	// keep the encoding pinned when the schema numbers move.
	static_assert(ppm_version_code(4, 5, 1) == 0x400005000001ull, "");
	static_assert(ppm_version_code(10, 1, 0) == 0xa00001000000ull, "");
}

TEST_F(Control, GlobalQueriesNeedNoConsumerAndRefuseBadAddresses)
{
	sim::user_map(kUserBuf, 4096);
	// Never opened a device; its address merely serves as an identity that matches no consumer.
	int stranger;
	for (plat_u32 cmd : {PPM_IOCTL_QUERY_DRIVER_VERSION, PPM_IOCTL_QUERY_API_VERSION,
			     PPM_IOCTL_QUERY_SCHEMA_VERSION, PPM_IOCTL_QUERY_TRACEPOINT_HITS}) {
		EXPECT_EQ(ppm_ioctl(&stranger, cmd, kUserBuf), 0) << std::hex << cmd;
		EXPECT_EQ(ppm_ioctl(&stranger, cmd, 0x7000000), -PLAT_EINVAL) << "unmapped " << cmd;
		EXPECT_EQ(ppm_ioctl(&stranger, cmd, sim::USER_LIMIT), -PLAT_EINVAL) << "kernel " << cmd;
		/* Straddling the end of the mapped page. */
		EXPECT_EQ(ppm_ioctl(&stranger, cmd, kUserBuf + 4090), -PLAT_EINVAL) << cmd;
	}
	// An answer alone would not show that the lookup was skipped, so the log is checked for its
	// complaint too.
	EXPECT_FALSE(log_has("unknown consumer"));
}

TEST_F(Control, TracepointHitsByCpu)
{
	sim::user_map(kUserBuf, 4096);
	// A different count for each CPU shows that the array is stored in CPU order and not repeated
	// or summed.
	for (plat_u32 cpu = 0; cpu < 4; cpu++)
		g_n_tracepoint_hit[cpu].hits = 1000 + cpu;
	ASSERT_EQ(ioctl(0, PPM_IOCTL_QUERY_TRACEPOINT_HITS, kUserBuf), 0);
	for (plat_u32 cpu = 0; cpu < 4; cpu++)
		EXPECT_EQ(user_u64(kUserBuf + 8 * cpu), 1000u + cpu);

	/* The array runs off the mapped page after two CPUs: those two are
	 * stored, then the command fails. */
	sim::user_map(kUserBuf + 8192, 4096);
	// Sixteen bytes before the end of the page leaves room for exactly two 8-byte counters; the
	// third store hits unmapped memory.
	const plat_uptr at = kUserBuf + 8192 + 4096 - 16;
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_TRACEPOINT_HITS, at), -PLAT_EINVAL);
	EXPECT_EQ(user_u64(at), 1000u);
	EXPECT_EQ(user_u64(at + 8), 1001u);
	// The counters are global and outlive this test, so the made-up values are cleared here.
	tracepoint_hits_reset();
}

// Adds three threads whose times sit around tick boundaries, and a user buffer large enough for
// every list stored in these tests.
class Proclist : public Control {
protected:
	void SetUp() override
	{
		Control::SetUp();
		sim::user_map(kUserBuf, 64 * 1024);
		// The first four numbers are the thread id, the process id and the same two as seen inside
		// the pid namespace; the last two are times in nanoseconds.
		sim::add_thread({101, 101, 1, 1, 25000000, 9999999});
		sim::add_thread({102, 101, 2, 1, 10000000, 0});
		sim::add_thread({200, 200, 200, 200, 0, 1234567890123});
	}

	// Lays out a 16-byte header, count then capacity, followed by eight 24-byte entries filled
	// with 0xee. The count starts as 0xdead, so a test can tell a stored count from a header that
	// was left alone. The pattern is rewritten on each call, which lets one test query repeatedly.
	long query(plat_u64 max_entries)
	{
		std::vector<plat_u8> fill(16 + 24 * 8, 0xee);
		sim::user_write(kUserBuf, fill.data(), fill.size());
		plat_u64 hdr[2] = {0xdead, max_entries};
		sim::user_write(kUserBuf, hdr, sizeof(hdr));
		return ioctl(0, PPM_IOCTL_GET_PROCLIST, kUserBuf);
	}
};

TEST_F(Proclist, ListsEveryThreadWithItsTimesInTicks)
{
	ASSERT_EQ(query(8), 0);
	EXPECT_EQ(user_u64(kUserBuf), 3u);
	EXPECT_EQ(user_u64(kUserBuf + 8), 8u);
	// A tick is 10 ms and fractions are cut off: 25000000 ns gives 2, 9999999 ns gives 0, and
	// 1234567890123 ns gives 123456.
	const plat_u64 expect[3][3] = {{101, 2, 0}, {102, 1, 0}, {200, 0, 123456}};
	for (int i = 0; i < 3; i++)
		for (int k = 0; k < 3; k++)
			EXPECT_EQ(user_u64(kUserBuf + 16 + 24 * i + 8 * k), expect[i][k]) << i << "," << k;
	EXPECT_EQ(user_u64(kUserBuf + 16 + 24 * 3), 0xeeeeeeeeeeeeeeeeull) << "nothing past the threads";
}

TEST_F(Proclist, TooSmallABufferGetsOnlyTheCount)
{
	// A capacity of 3 is refused although three threads exist: the capacity has to be larger than
	// the number of threads. The count is stored even on refusal, so the caller can size its next
	// attempt.
	for (plat_u64 max : {3ull, 2ull, 0ull}) {
		EXPECT_EQ(query(max), -PLAT_ENOSPC) << max;
		EXPECT_EQ(user_u64(kUserBuf), 3u) << max;
		EXPECT_EQ(user_u64(kUserBuf + 16), 0xeeeeeeeeeeeeeeeeull) << "only the header " << max;
	}
	g_verbose = true;
	EXPECT_EQ(query(2), -PLAT_ENOSPC);
	EXPECT_TRUE(log_has("orvik: PPM_IOCTL_GET_PROCLIST, size=2"));
	EXPECT_TRUE(log_has("orvik: PPM_IOCTL_GET_PROCLIST: not enough space (2 avail, 3 required)"));
}

TEST_F(Proclist, RefusesHugeCapacityAndBadAddresses)
{
	g_verbose = true;
	// One past the limit. The 0xdead left in the header shows that the capacity is checked before
	// the count is stored.
	EXPECT_EQ(query(1000001), -PLAT_EINVAL);
	EXPECT_TRUE(log_has("orvik: PPM_IOCTL_GET_PROCLIST: invalid max_entries 1000001"));
	EXPECT_EQ(user_u64(kUserBuf), 0xdeadu) << "nothing written";
	EXPECT_EQ(query(1000000), 0) << "the largest capacity is accepted";

	EXPECT_EQ(ioctl(0, PPM_IOCTL_GET_PROCLIST, 0x7000000), -PLAT_EINVAL);
	// The address itself is a user address, but the 16-byte header starting there runs 8 bytes
	// past the limit.
	EXPECT_EQ(ioctl(0, PPM_IOCTL_GET_PROCLIST, sim::USER_LIMIT - 8), -PLAT_EINVAL);

	/* The header is readable, but the entries do not fit in user memory. */
	sim::user_map(0x50000000, 4096);
	// The header takes the last 16 bytes of the page, so the first entry falls on unmapped memory.
	// A capacity of 200 exceeds the thread count, which gets the command past the space check and
	// on to the copy that fails.
	plat_u64 hdr[2] = {0, 200};
	sim::user_write(0x50000000 + 4080, hdr, sizeof(hdr));
	EXPECT_EQ(ioctl(0, PPM_IOCTL_GET_PROCLIST, 0x50000000 + 4080), -PLAT_EINVAL);
}

/* More threads than any caller may ask entries for: the walk stops one
 * thread past the maximum, and the count it reports says so. */
TEST_F(Proclist, TheWalkStopsPastTheLargestCapacity)
{
	// Counting starts at 3 because the fixture already added three threads, so the total is the
	// maximum plus 10. A walk without a bound would report that total instead of the maximum plus
	// 1.
	for (plat_u64 i = 3; i < PPM_PROCLIST_MAX_ENTRIES + 10; i++)
		sim::add_thread({(plat_s32)(1000 + i), (plat_s32)(1000 + i), 1, 1, 0, 0});
	EXPECT_EQ(query(2), -PLAT_ENOSPC);
	EXPECT_EQ(user_u64(kUserBuf), PPM_PROCLIST_MAX_ENTRIES + 1);
}

TEST_F(Proclist, BufferAllocationFailureIsRefused)
{
	// The failure reaches the caller as an invalid argument, not as an out-of-memory code. Passing
	// 0 afterwards turns the injection off again.
	sim::fail_allocation(1);
	EXPECT_EQ(query(8), -PLAT_EINVAL);
	sim::fail_allocation(0);
}

// ---- consumer commands -------------------------------------------------------------

TEST_F(Control, UnknownConsumerIsRefusedBeforeTheCommand)
{
	int stranger;
	// The last two numbers are no commands at all, yet they give the same busy error as the valid
	// ones, which shows that the consumer is looked up first.
	for (plat_u32 cmd : {PPM_IOCTL_SET_SNAPLEN, PPM_IOCTL_QUERY_CURRENT_TID, 0x7399u, 0u}) {
		sim::clear_log();
		EXPECT_EQ(ppm_ioctl(&stranger, cmd, 1), -PLAT_EBUSY) << cmd;
		char expect[96];
		snprintf(expect, sizeof(expect), "orvik: ioctl: unknown consumer %p", (void *)&stranger);
		EXPECT_TRUE(log_has(expect));
	}
	// The refusal returns early, and that path must release the consumer mutex as well, or the
	// next command would block.
	EXPECT_FALSE(sim::consumer_mutex_held());
}

/* A caller repeating a refused command writes the burst of its line, not
 * one line per call; each line has its own window, and the next window
 * writes the line again, its text unchanged. */
TEST_F(Control, RefusedCommandsAreLoggedRateLimitedEachLineApart)
{
	// The last row is an accepted command: its information line is limited in the same way as the
	// error lines.
	struct {
		plat_u32 cmd;
		plat_u64 arg;
		const char *line;
	} cases[] = {
		{PPM_IOCTL_ATTACH_TRACEPOINT, 99, "orvik: invalid tp 99"},
		{PPM_IOCTL_ENABLE_SYSCALL, 100000, "orvik: invalid syscall 100000"},
		{PPM_IOCTL_ENABLE_DROPPING_MODE, 3, "orvik: invalid sampling ratio 3"},
		{PPM_IOCTL_SET_SNAPLEN, 0xffffffff, "orvik: invalid snaplen 4294967295"},
		{PPM_IOCTL_SET_STATSD_PORT, 9125, "orvik: new statsd_port: 9125"},
	};
	for (int round = 0; round < 2; round++) {
		sim::clear_log();
		for (int i = 0; i < 1000; i++)
			for (const auto &k : cases)
				ioctl(0, k.cmd, k.arg);
		for (const auto &k : cases)
			EXPECT_EQ(sim::log_count(k.line), (int)LOG_RATE_BURST) << k.line << " round " << round;
		// Comparing the total catches any additional line, such as a notice about suppressed
		// messages, that the counts per text would miss.
		EXPECT_EQ(sim::log().size(), std::size(cases) * LOG_RATE_BURST);
		// Moves simulated time past the window, so that the second round starts with a full burst
		// again.
		sim::advance_time(LOG_RATE_INTERVAL_NS);
	}
}

TEST_F(Control, UnknownCommandOfAConsumer)
{
	// The consumer exists here, so the lookup passes and the error is the one for an unknown
	// command, not the busy error.
	for (plat_u32 cmd : {0x7300u, 0x7301u, 0x7305u, 0x7310u + 0x100, 0x7325u, 0x40087303u})
		EXPECT_EQ(ioctl(0, cmd, 0), -PLAT_ENOTTY) << std::hex << cmd;
}

// One row of the value table: a command, its argument, the expected return value and the line a
// refusal writes.
struct value_case {
	plat_u32 cmd;
	plat_u64 arg;
	long result;
	const char *error_line; /* logged on refusal, or null */
};

// Every row runs as a separate test with a freshly opened consumer, so no row depends on a value
// set by another.
class ValueCommand : public Control, public ::testing::WithParamInterface<value_case> {};

TEST_P(ValueCommand, AcceptsOrRefusesLeavingTheSettingUnchanged)
{
	const value_case &k = GetParam();
	ppm_consumer before;
	// A bytewise copy includes padding, which makes the later memcmp meaningful: any difference
	// comes from the command.
	memcpy(&before, c, sizeof(before));
	EXPECT_EQ(ioctl(0, k.cmd, k.arg), k.result);
	// Refusals without a log line skip the comparison as well; for the capture extras, the
	// set-and-read-back test covers the unchanged setting.
	if (k.error_line) {
		EXPECT_TRUE(log_has(k.error_line)) << k.error_line;
		EXPECT_EQ(sim::log().back().level, PLAT_LOG_ERR);
		EXPECT_EQ(memcmp(&before, c, sizeof(before)), 0) << "a refused value changes nothing";
	}
}

// Rows sit in pairs around a limit, such as 65000 and 65001 or 511 and 512. Ratio 129 lies just
// above the largest accepted ratio and 256 is a power of two beyond it. The extras value
// 0x100000001 would look like a valid 1 if cut to 32 bits, so its refusal shows that the whole
// argument is checked.
INSTANTIATE_TEST_SUITE_P(
	Cases, ValueCommand,
	::testing::Values(
		value_case{PPM_IOCTL_SET_SNAPLEN, 65000, 0, nullptr},
		value_case{PPM_IOCTL_SET_SNAPLEN, 65001, -PLAT_EINVAL, "orvik: invalid snaplen 65001"},
		value_case{PPM_IOCTL_SET_SNAPLEN, 0xffffffff, -PLAT_EINVAL, "orvik: invalid snaplen 4294967295"},
		value_case{PPM_IOCTL_ENABLE_SYSCALL, 511, 0, nullptr},
		value_case{PPM_IOCTL_ENABLE_SYSCALL, 512, -PLAT_EINVAL, "orvik: invalid syscall 512"},
		value_case{PPM_IOCTL_DISABLE_SYSCALL, 512, -PLAT_EINVAL, "orvik: invalid syscall 512"},
		value_case{PPM_IOCTL_ATTACH_TRACEPOINT, 9, -PLAT_EINVAL, "orvik: invalid tp 9"},
		value_case{PPM_IOCTL_DETACH_TRACEPOINT, 9, -PLAT_EINVAL, "orvik: invalid tp 9"},
		value_case{PPM_IOCTL_ENABLE_DROPPING_MODE, 3, -PLAT_EINVAL, "orvik: invalid sampling ratio 3"},
		value_case{PPM_IOCTL_ENABLE_DROPPING_MODE, 0, -PLAT_EINVAL, "orvik: invalid sampling ratio 0"},
		value_case{PPM_IOCTL_ENABLE_DROPPING_MODE, 256, -PLAT_EINVAL, "orvik: invalid sampling ratio 256"},
		value_case{PPM_IOCTL_ENABLE_DROPPING_MODE, 129, -PLAT_EINVAL, "orvik: invalid sampling ratio 129"},
		value_case{PPM_IOCTL_SET_CAPTURE_EXTRAS, 3, 0, nullptr},
		value_case{PPM_IOCTL_SET_CAPTURE_EXTRAS, 4, -PLAT_EINVAL, nullptr},
		value_case{PPM_IOCTL_SET_CAPTURE_EXTRAS, 0x100000001ull, -PLAT_EINVAL, nullptr}),
	[](const ::testing::TestParamInfo<value_case> &info) {
		// Test names must be unique within the suite, so command, argument and outcome are joined,
		// as in SetSnaplen_65001_Refused. A new command needs its own case here, or rows with
		// equal arguments and outcomes would collide as "unknown".
		const value_case &k = info.param;
		const char *name = "unknown";
		switch (k.cmd) {
		case PPM_IOCTL_SET_SNAPLEN: name = "SetSnaplen"; break;
		case PPM_IOCTL_ENABLE_SYSCALL: name = "EnableSyscall"; break;
		case PPM_IOCTL_DISABLE_SYSCALL: name = "DisableSyscall"; break;
		case PPM_IOCTL_ATTACH_TRACEPOINT: name = "AttachTracepoint"; break;
		case PPM_IOCTL_DETACH_TRACEPOINT: name = "DetachTracepoint"; break;
		case PPM_IOCTL_ENABLE_DROPPING_MODE: name = "EnableDroppingMode"; break;
		case PPM_IOCTL_SET_CAPTURE_EXTRAS: name = "SetCaptureExtras"; break;
		}
		return std::string(name) + "_" + std::to_string(k.arg) + (k.result ? "_Refused" : "_Accepted");
	});

/* The opt-in settings: the whole set at once, readable back, an unknown
 * bit refused with nothing changed; the sys_enter probe hands over every
 * call's entry from the first consumer that asks until the last one stops
 * asking or goes away. */
TEST_F(Control, CaptureExtrasSetReadBackAndEntryGateFollowsThem)
{
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_CAPTURE_EXTRAS), 0);
	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_CAPTURE_EXTRAS, PPM_EXTRA_COMPLETE_EXITS), 0);
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_CAPTURE_EXTRAS), (long)PPM_EXTRA_COMPLETE_EXITS);
	EXPECT_FALSE(core_syscall_enters(172)) << "complete exits need no entries";

	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_CAPTURE_EXTRAS, PPM_EXTRAS_KNOWN), 0);
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_CAPTURE_EXTRAS), (long)PPM_EXTRAS_KNOWN);
	EXPECT_EQ(core_syscall_entry_gate(172), opt_in_entry_word(172)) << "getpid's entry is handed over";
	EXPECT_EQ(core_syscall_entry_gate(56), PLAT_ENTRY_DEFAULT) << "openat keeps its default entry";
	// A known bit combined with an unknown one is refused as a whole; the known part is not
	// applied.
	EXPECT_EQ(ioctl(0, PPM_IOCTL_SET_CAPTURE_EXTRAS, 8 | PPM_EXTRA_ENTRY_EVENTS), -PLAT_EINVAL);
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_CAPTURE_EXTRAS), (long)PPM_EXTRAS_KNOWN);

	/* A second consumer shares the probe. */
	auto other = make_task(900, 900);
	// The current task decides which consumer an open belongs to, so switching it first gives
	// device 1 a second consumer.
	sim::set_current_task(other.get());
	ASSERT_EQ(open_dev(1), 0);
	ASSERT_EQ(ioctl(1, PPM_IOCTL_SET_CAPTURE_EXTRAS, PPM_EXTRA_ENTRY_EVENTS), 0);
	// Asking again must not count this consumer twice, or its single close below would leave the
	// entries switched on.
	EXPECT_EQ(ioctl(1, PPM_IOCTL_SET_CAPTURE_EXTRAS, PPM_EXTRA_ENTRY_EVENTS), 0) << "set twice";
	sim::set_current_task(nullptr);
	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_CAPTURE_EXTRAS, PPM_EXTRA_COMPLETE_EXITS), 0);
	EXPECT_TRUE(core_syscall_enters(172)) << "the other still asks";
	sim::set_current_task(other.get());
	ASSERT_EQ(close_dev(1), 0);
	EXPECT_FALSE(core_syscall_enters(172)) << "gone with the last one";
	EXPECT_EQ(core_syscall_entry_gate(56), PLAT_ENTRY_DEFAULT) << "openat keeps its default entry";
	sim::set_current_task(nullptr);
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_CAPTURE_EXTRAS), (long)PPM_EXTRA_COMPLETE_EXITS);

	/* Another device of the same consumer keeps the settings. */
	ASSERT_EQ(open_dev(1), 0);
	EXPECT_EQ(ioctl(1, PPM_IOCTL_QUERY_CAPTURE_EXTRAS), (long)PPM_EXTRA_COMPLETE_EXITS);
}

TEST_F(Control, SnaplenAndDynamicSnaplen)
{
	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_SNAPLEN, 65000), 0);
	EXPECT_EQ(c->snap.snaplen, 65000u);
	/* Only the low 32 bits of the argument count. */
	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_SNAPLEN, 0x100000000ull | 1000), 0);
	EXPECT_EQ(c->snap.snaplen, 1000u);
	ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN), 0);
	EXPECT_TRUE(c->snap.dynamic_snaplen);
	ASSERT_EQ(ioctl(0, PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN), 0);
	EXPECT_FALSE(c->snap.dynamic_snaplen);
}

TEST_F(Control, DroppingModeRatios)
{
	for (plat_u32 ratio : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u}) {
		ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_DROPPING_MODE, ratio), 0) << ratio;
		EXPECT_EQ(c->dropping_mode, 1u);
		EXPECT_EQ(c->sampling_ratio, ratio);
		EXPECT_EQ(c->sampling_interval, 1000000000u / ratio);
	}
	// The loop ended with ratio 128, and 1000000000 / 128 is 7812500.
	EXPECT_EQ(c->sampling_interval, 7812500u);

	ASSERT_EQ(ioctl(0, PPM_IOCTL_DISABLE_DROPPING_MODE), 0);
	EXPECT_EQ(c->dropping_mode, 0u);
	EXPECT_EQ(c->sampling_ratio, 1u);
	// Switching sampling off stores the interval for ratio 1, not the 0 that is there after an
	// open.
	EXPECT_EQ(c->sampling_interval, 1000000000u);
}

/* A refused ratio must not switch sampling on: right after an open the
 * interval is 0, and sampling would then drop nearly every event. */
TEST_F(Control, RefusedRatioLeavesDroppingModeOff)
{
	EXPECT_EQ(ioctl(0, PPM_IOCTL_ENABLE_DROPPING_MODE, 3), -PLAT_EINVAL);
	EXPECT_EQ(c->dropping_mode, 0u);
	EXPECT_EQ(c->sampling_ratio, 1u);
	EXPECT_EQ(c->sampling_interval, 0u);

	ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_DROPPING_MODE, 16), 0);
	// With a ratio already in force, a refusal keeps the earlier one: the interval stays
	// 1000000000 / 16 = 62500000 and sampling stays on.
	EXPECT_EQ(ioctl(0, PPM_IOCTL_ENABLE_DROPPING_MODE, 100), -PLAT_EINVAL);
	EXPECT_EQ(c->sampling_ratio, 16u);
	EXPECT_EQ(c->sampling_interval, 62500000u);
	EXPECT_EQ(c->dropping_mode, 1u);
}

TEST_F(Control, PortsAreTakenFromTheirHalves)
{
	// The low half 0x1F40 is the start, 8000, and the high half 0x1F90 is the end, 8080.
	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x1F901F40), 0);
	EXPECT_EQ(c->snap.fullcapture_port_range_start, 8000);
	EXPECT_EQ(c->snap.fullcapture_port_range_end, 8080);
	EXPECT_EQ(log_texts(), (std::vector<std::string>{"orvik: new fullcapture_port_range_start: 8000",
							 "orvik: new fullcapture_port_range_end: 8080"}));

	sim::clear_log();
	// The port is the low 16 bits; 0xabcd in the upper half must be ignored.
	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_STATSD_PORT, 0xabcd0000u | 9125), 0);
	EXPECT_EQ(c->snap.statsd_port, 9125);
	EXPECT_EQ(log_texts(), (std::vector<std::string>{"orvik: new statsd_port: 9125"}));
	EXPECT_EQ(sim::log()[0].level, PLAT_LOG_INFO);
}

TEST_F(Control, SyscallSelection)
{
	// The first and last selectable numbers, plus 63 and 64, which lie on either side of a 64-bit
	// boundary. Checking all 512 bits afterwards catches a bit set in the wrong place.
	for (plat_u32 nr : {0u, 63u, 64u, 511u})
		ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_SYSCALL, nr), 0) << nr;
	for (plat_u32 nr = 0; nr < 512; nr++)
		EXPECT_EQ(plat_test_bit(c->syscall_mask, nr), nr == 0 || nr == 63 || nr == 64 || nr == 511)
			<< nr;
	ASSERT_EQ(ioctl(0, PPM_IOCTL_DISABLE_SYSCALL, 63), 0);
	EXPECT_FALSE(plat_test_bit(c->syscall_mask, 63));
	EXPECT_TRUE(plat_test_bit(c->syscall_mask, 64));
}

TEST_F(Control, FailedCallFilter)
{
	ASSERT_EQ(ioctl(0, PPM_IOCTL_DROP_FAILED_CALLS), 0);
	EXPECT_TRUE(c->drop_failed);
	ASSERT_EQ(ioctl(0, PPM_IOCTL_KEEP_FAILED_CALLS), 0);
	EXPECT_FALSE(c->drop_failed);
}

TEST_F(Control, IdentifierQueries)
{
	/* A thread in a child pid namespace, and one in the initial one. */
	sim::add_thread({4242, 4240, 7, 5, 0, 0});
	sim::add_thread({300, 300, 300, 300, 0, 0});
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_VTID, 4242), 7);
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_VPID, 4242), 5);
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_VTID, 300), 300);
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_VTID, 4243), -PLAT_EINVAL);
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_VPID, 0), -PLAT_EINVAL);

	/* The calling task, not the consumer's. */
	auto other = make_task(900, 890);
	// The file stays that of the first consumer while another task makes the call, so the answer
	// must follow the caller: thread 900, process 890.
	sim::file *f = file_of(0);
	sim::set_current_task(other.get());
	EXPECT_EQ(sim::ioctl(f, PPM_IOCTL_QUERY_CURRENT_TID, 0), 900);
	EXPECT_EQ(sim::ioctl(f, PPM_IOCTL_QUERY_CURRENT_PID, 0), 890);
	sim::set_current_task(nullptr);
	EXPECT_EQ(ioctl(0, PPM_IOCTL_QUERY_CURRENT_TID), plat_current()->pid);
}

TEST_F(Control, VerboseLinesOnlyWithVerbose)
{
	// A row checks one line, so a command that writes two lines appears twice. For tracepoint 4
	// the set is printed as a bit mask, 1 << 4 = 16.
	const struct {
		plat_u32 cmd;
		plat_u64 arg;
		const char *line; /* %p is the consumer */
	} cases[] = {
		{PPM_IOCTL_DISABLE_DROPPING_MODE, 0, "orvik: PPM_IOCTL_DISABLE_DROPPING_MODE, consumer %p"},
		{PPM_IOCTL_ENABLE_DROPPING_MODE, 8, "orvik: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p"},
		{PPM_IOCTL_ENABLE_DROPPING_MODE, 8, "orvik: new sampling ratio: 8"},
		{PPM_IOCTL_SET_SNAPLEN, 123, "orvik: PPM_IOCTL_SET_SNAPLEN, consumer %p"},
		{PPM_IOCTL_SET_SNAPLEN, 123, "orvik: new snaplen: 123"},
		{PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0, "orvik: PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, consumer %p"},
		{PPM_IOCTL_ENABLE_SYSCALL, 5, "orvik: PPM_IOCTL_ENABLE_SYSCALL (5), consumer %p"},
		{PPM_IOCTL_DISABLE_SYSCALL, 700, "orvik: PPM_IOCTL_DISABLE_SYSCALL (700), consumer %p"},
		{PPM_IOCTL_ATTACH_TRACEPOINT, 4, "orvik: consumer %p | requested tp set: 16"},
		{PPM_IOCTL_ATTACH_TRACEPOINT, 4, "orvik: consumer %p | set tp set: 16"},
	};
	for (bool verbose : {false, true}) {
		g_verbose = verbose;
		for (const auto &k : cases) {
			sim::clear_log();
			// The result is ignored on purpose: system call 700 is out of range and refused, but
			// its verbose line is expected all the same.
			ioctl(0, k.cmd, k.arg);
			char line[160];
			// Lines without %p leave the pointer unused, which printf formatting allows.
			snprintf(line, sizeof(line), k.line, (void *)c->consumer_id);
			EXPECT_EQ(log_has(line), verbose) << line;
		}
	}
	// Undoes the attach made by the table, so that no tracepoint stays attached when the test
	// ends.
	ioctl(0, PPM_IOCTL_DETACH_TRACEPOINT, 4);
}

} // namespace
