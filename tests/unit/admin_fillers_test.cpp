/*
 * The administration fillers through the recorder: mount flags, module
 * calls and the module image's prefix, quotactl's sub-commands and
 * records, keyctl's argument shapes, fsconfig's values, and userfaultfd's
 * flags in the file-flag encoding.
 */
#include "sys_filler_fixture.h"

#include "ppm_events/arg_decoders.h"
#include "ppm_events/param_writer.h"
#include "ppm_fillers/admin_fillers.h"
#include "sim/sim_net.h"

namespace {

// Checks, parameter by parameter, what exit events hold for a given system call. A test first
// writes the strings and records the call points to into simulated user memory, mostly at offsets
// from USER_BASE. It then lists cases: a label, the event code, the return value, the arguments,
// and the expected parameters with the result first. RUN_CASES takes such a list, while
// expect_event and exit_event handle a single call. Where an event must be lost, drop_pf and head
// are checked instead. The last test swaps g_filler_table to compare two decoders on one call.
class AdminFillerTest : public SysFillerTest {};

// Stands for a pointer that cannot be read. A string behind it comes out empty and the event is
// kept, whereas a quota record or an iovec array behind it costs the whole event.
constexpr plat_uptr UNMAPPED = 0x900000;

TEST_F(AdminFillerTest, MountsModulesAndSmallCalls)
{
	sim::user_write_string(USER_BASE, "none");
	sim::user_write_string(USER_BASE + 64, "/mnt/t");
	sim::user_write_string(USER_BASE + 128, "tmpfs");
	sim::user_write_string(USER_BASE + 192, "orvik_probe");
	sim::user_write_string(USER_BASE + 256, "debug=1");
	const plat_uptr dev = USER_BASE, dir = USER_BASE + 64, type = USER_BASE + 128,
			name = USER_BASE + 192, uargs = USER_BASE + 256;
	// Flags are expected as recorded, not as passed. The upper half 0xC0ED is removed from mount
	// flags, so 0xC0ED0001 gives 0x1, but 0xC0EE0002 stays whole because its upper half differs.
	// Unknown bits are cut: umount2 turns 0xff into 0xf, and finit_module and memfd_create turn it
	// into 7. For delete_module 0x800 becomes 0x2 and 0x200 becomes 0x1. A descriptor of
	// 0xffffffff reads as -1, so it is taken as a signed 32-bit number.
	const filler_case cases[] = {
		{"mount with the old magic", 257, 0, {dev, dir, type, 0xC0ED0001}, {num(0), str("none"), str("/mnt/t"), str("tmpfs"), num(0x1)}},
		{"mount without it", 257, 0, {dev, dir, type, 0x1}, {num(0), str("none"), str("/mnt/t"), str("tmpfs"), num(0x1)}},
		{"mount MS_REC alone", 257, -22, {dev, dir, type, 0x4000}, {snum(-22), str("none"), str("/mnt/t"), str("tmpfs"), num(0x4000)}},
		{"mount: the low 32 bits of other flags", 257, -1, {0, dir, 0, 0x1C0EE0002ULL}, {snum(-1), empty(), str("/mnt/t"), empty(), num(0xC0EE0002)}},
		{"mount with unreadable strings", 257, -14, {UNMAPPED, UNMAPPED, UNMAPPED, 0}, {snum(-14), empty(), empty(), empty(), num(0)}},
		{"umount2 MNT_DETACH", 391, 0, {dir, 0x2}, {num(0), str("/mnt/t"), num(0x2)}},
		{"umount2 keeps four bits", 391, -22, {dir, 0xff}, {snum(-22), str("/mnt/t"), num(0xf)}},
		{"umount", 387, 0, {dir}, {num(0), str("/mnt/t")}},
		{"finit_module", 413, 0, {0xffffffffULL, uargs, 0xff}, {num(0), snum(-1), str("debug=1"), num(7)}},
		{"delete_module NONBLOCK|TRUNC", 425, 0, {name, 0x800 | 0x200}, {num(0), str("orvik_probe"), num(0x3)}},
		{"delete_module NONBLOCK", 425, -2, {name, 0x800}, {snum(-2), str("orvik_probe"), num(0x2)}},
		{"memfd_create", 405, 3, {name, 0xff}, {num(3), str("orvik_probe"), num(7)}},
		{"memfd_create failing", 405, -14, {UNMAPPED, 1}, {snum(-14), empty(), num(1)}},
		{"bpf", 369, 4, {5, USER_BASE, 128}, {num(4), num(5)}},
		{"ioctl", 171, -25, {0xffffffffULL, 0x5401, USER_BASE}, {snum(-25), snum(-1), num(0x5401), num(USER_BASE)}},
		{"userfaultfd NONBLOCK|CLOEXEC", 321, 3, {0x80800}, {num(3), num(0x1 | 0x40 | 0x1000)}},
		{"userfaultfd without flags", 321, -1, {0}, {snum(-1), num(0x1)}},
	};
	RUN_CASES(cases);
}

/* The image is copied as far as a parameter may reach, never cut by the
 * snapshot length. */
TEST_F(AdminFillerTest, InitModuleImagePrefix)
{
	reopen_consumer(1 << 20);
	sim::clear_log();
	/* Larger than the longest parameter. */
	std::string image(18 * 4096, '\0');
	// The image is 18 * 4096 = 73728 bytes; the extra page makes room for the module's argument
	// string, which is written directly behind it.
	sim::user_map(USER_BASE, image.size() + 4096);
	// Since 7 is odd, the byte values repeat only after 256 positions, so a prefix copied from a
	// slightly wrong offset would not match.
	for (size_t i = 0; i < image.size(); i++)
		image[i] = (char)(i * 7);
	sim::user_write(USER_BASE, image.data(), image.size());
	sim::user_write_string(USER_BASE + image.size(), "p=1");
	const plat_uptr uargs = USER_BASE + image.size();
	// Far below the 1000 bytes expected next, so a filler that applied the snapshot length to the
	// image would fail the first case.
	c->snap.snaplen = 80;

	expect_event(411, 0, {USER_BASE, 1000, uargs}, {num(0), bytes(image.substr(0, 1000)), num(1000), str("p=1")});
	// The copy goes by the low 32 bits of the length, here 12, while the length parameter keeps
	// the full 64-bit value.
	expect_event(411, -8, {USER_BASE, 0x100000000ULL + 12, uargs},
		     {snum(-8), bytes(image.substr(0, 12)), num(0x100000000ULL + 12), str("p=1")});
	// Neither an unreadable image nor a null argument string loses the event: both become empty
	// parameters, and the length is still the 100 that was passed.
	expect_event(411, -14, {UNMAPPED, 100, 0}, {snum(-14), empty(), num(100), empty()});

	// The data stops at PPM_MAX_ARG_SIZE but the length parameter still says 73728, which is how a
	// reader can tell that the image was cut.
	expect_event(411, 0, {USER_BASE, (plat_u64)image.size(), uargs},
		     {num(0), bytes(image.substr(0, PPM_MAX_ARG_SIZE)), num(image.size()), str("p=1")});
}

TEST_F(AdminFillerTest, QuotactlCommandAndType)
{
	struct {
		// The low byte is the quota type and the bits above it are the sub-command: 0x80000201 is
		// sub-command 0x800002 with type 1.
		plat_u64 cmd;
		// Zero when the sub-command is not known, as for 0x80000900, 0x580800 and a command of 0.
		plat_u16 code;
		// Not the number in the command: type 0 is recorded as 1, type 1 as 2, and type 2 as 0.
		plat_u8 type;
	} cases[] = {
		{0x80000100, 0x80, 1},   /* Q_SYNC, user quota */
		{0x80000201, 0x1, 2},    /* Q_QUOTAON, group quota */
		{0x80000302, 0x2, 0},    /* Q_QUOTAOFF, project quota */
		{0x80000400, 0x4, 1},    {0x80000500, 0x8, 1},  {0x80000600, 0x10, 1},
		{0x80000700, 0x20, 1},   {0x80000800, 0x40, 1}, {0x80000900, 0, 1},
		{0x580100, 0x100, 1},    {0x580200, 0x200, 1},  {0x580300, 0x400, 1},
		{0x580400, 0x800, 1},    {0x580500, 0x1000, 1}, {0x580600, 0x2000, 1},
		{0x580700, 0x4000, 1},   {0x580800, 0, 1},      {0, 0, 1},
		/* The int command as the C library passes it: sign-extended. */
		{0xffffffff80000701ULL, 0x20, 2},
		{0xffffffff80000100ULL, 0x80, 1},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(testing::Message() << "cmd 0x" << std::hex << k.cmd);
		EXPECT_EQ(quotactl_cmd_to_event(k.cmd), k.code);
		EXPECT_EQ(quotactl_type_to_event(k.cmd), k.type);
	}
	// Unknown formats such as 3 and 5 map to 1, the same code as format 0. The whole 64-bit value
	// counts here, unlike in the command: 0x100000002 is not taken for format 2, which would give
	// 4.
	struct { plat_u64 fmt; plat_u8 code; } fmts[] = {{0, 1}, {1, 2}, {2, 4}, {3, 1}, {4, 8}, {5, 1}, {0x100000002ULL, 1}};
	for (const auto &f : fmts)
		EXPECT_EQ(quota_format_to_event(f.fmt), f.code) << f.fmt;
}

TEST_F(AdminFillerTest, QuotactlRecords)
{
	sim::user_write_string(USER_BASE, "/dev/vda");
	sim::user_write_string(USER_BASE + 64, "/aquota.user");
	// Eight values followed by the mask that says which of them are valid. Bit 0x1 covers the
	// first two, 0x2 the third and 0x20 the eighth, so 100, 90, 4096 and 2222 are expected below,
	// and 50, 40, 7 and 1111 must not show up.
	const plat_u64 blk[9] = {100, 90, 4096, 50, 40, 7, 1111, 2222, 0x1 | 0x2 | 0x20};
	sim::user_write(USER_BASE + 128, blk, sizeof(blk));
	// The third word packs two 32-bit fields for a little-endian machine: flags 4 in the low half
	// and the valid mask 0x1 | 0x4 in the high half. The mask lets through 604800 and the flags;
	// 86400 would need bit 0x2, so it is expected as 0.
	const plat_u64 dqinfo[3] = {604800, 86400, 0x4 | (0x1ULL << 32 | 0x4ULL << 32)};
	sim::user_write(USER_BASE + 256, dqinfo, sizeof(dqinfo));
	put(USER_BASE + 512, (plat_u32)4);
	const plat_uptr special = USER_BASE, path = USER_BASE + 64, blkp = USER_BASE + 128,
			infop = USER_BASE + 256, fmtp = USER_BASE + 512;
	/* After res, special and quotafilepath: 7 block values, 3 info values,
	 * quota_fmt_out, cmd, type, id, quota_fmt. */
	auto rec = [](plat_s64 res, pv file, std::vector<pv> tail) {
		std::vector<pv> v = {snum(res), str("/dev/vda"), file};
		v.insert(v.end(), tail.begin(), tail.end());
		return v;
	};
	// The third argument is an id for most sub-commands but the quota format for Q_QUOTAON: there
	// 2 is recorded as format code 4 and 9 as 1, both with id 0. An id is cut to 32 bits, so
	// 0x100000007 becomes 7. Q_GETFMT returns its format through memory, where the stored 4
	// becomes 8. Q_XGETQUOTA is given an unreadable address on purpose: the event must survive,
	// since its record is not read.
	const filler_case cases[] = {
		{"Q_GETQUOTA: the valid values", 191, 0, {0x80000700, special, 1000, blkp},
		 rec(0, empty(), {num(100), num(90), num(4096), num(0), num(0), num(0), num(2222),
				  num(0), num(0), num(0), num(1), num(0x20), num(1), num(1000), num(1)})},
		{"Q_SETQUOTA, group, sign-extended command", 191, -1, {0xffffffff80000801ULL, special, 0x100000007ULL, blkp},
		 rec(-1, empty(), {num(100), num(90), num(4096), num(0), num(0), num(0), num(2222),
				   num(0), num(0), num(0), num(1), num(0x40), num(2), num(7), num(1)})},
		{"Q_GETINFO", 191, 0, {0x80000500, special, 0, infop},
		 rec(0, empty(), {num(0), num(0), num(0), num(0), num(0), num(0), num(0),
				  num(604800), num(0), num(4), num(1), num(0x8), num(1), num(0), num(1)})},
		{"Q_GETFMT", 191, 0, {0x80000401, special, 0, fmtp},
		 rec(0, empty(), {num(0), num(0), num(0), num(0), num(0), num(0), num(0),
				  num(0), num(0), num(0), num(8), num(0x4), num(2), num(0), num(1)})},
		{"Q_QUOTAON: the quota file and its format", 191, 0, {0x80000200, special, 2, path},
		 rec(0, str("/aquota.user"), {num(0), num(0), num(0), num(0), num(0), num(0), num(0),
					      num(0), num(0), num(0), num(1), num(0x1), num(1), num(0), num(4)})},
		{"Q_QUOTAON with an unknown format", 191, -22, {0x80000200, special, 9, path},
		 rec(-22, str("/aquota.user"), {num(0), num(0), num(0), num(0), num(0), num(0), num(0),
						num(0), num(0), num(0), num(1), num(0x1), num(1), num(0), num(1)})},
		{"Q_XGETQUOTA: an id, no record read", 191, 0, {0x580300, special, 42, UNMAPPED},
		 rec(0, empty(), {num(0), num(0), num(0), num(0), num(0), num(0), num(0),
				  num(0), num(0), num(0), num(1), num(0x400), num(1), num(42), num(1)})},
	};
	RUN_CASES(cases);

	/* The sub-commands that read a record drop the event without it,
	 * after res, special and quotafilepath. */
	const plat_u32 head = info().head;
	for (plat_u64 cmd : {0x80000700ULL, 0x80000500ULL, 0x80000400ULL}) {
		EXPECT_EQ(exit_event(191, 0, {cmd, special, 0, UNMAPPED}), 0) << std::hex << cmd;
	}
	EXPECT_EQ(info().drop_pf, 3u);
	EXPECT_EQ(info().head, head);
}

TEST_F(AdminFillerTest, KeyctlArgumentShapes)
{
	sim::user_write_string(USER_BASE, "user");
	sim::user_write_string(USER_BASE + 64, "mykey");
	const plat_uptr a = USER_BASE, b = USER_BASE + 64;
	// The number in dyn and dyn_str picks the alternative of the dynamic parameter: 0 is a number,
	// 1 a string. Which arguments are strings depends on the operation, and those it does not use
	// must be recorded as 0 whatever the caller passed: KEYCTL_GET_KEYRING_ID is given 99 twice
	// and yields two zeros. A string that cannot be read keeps alternative 1 with no data. Both
	// the operation and the result are taken as 32 bits, so 0x100000003 means 3.
	const filler_case cases[] = {
		{"KEYCTL_SEARCH", 453, 0x1234, {10, 0xfffffffd, a, b, 0},
		 {num(0x1234), num(10), dyn(0, 0xfffffffd), dyn_str(1, "user"), dyn_str(1, "mykey"), dyn(0, 0)}},
		{"KEYCTL_GET_KEYRING_ID", 453, -126, {0, (plat_u64)-3LL, 1, 99, 99},
		 {snum(-126), num(0), dyn(0, (plat_u64)-3LL), dyn(0, 1), dyn(0, 0), dyn(0, 0)}},
		{"KEYCTL_JOIN_SESSION_KEYRING", 453, 5, {1, b, 9, 9, 9},
		 {num(5), num(1), dyn_str(1, "mykey"), dyn(0, 0), dyn(0, 0), dyn(0, 0)}},
		{"KEYCTL_READ", 453, 10, {11, 5, a, 64, 9}, {num(10), num(11), dyn(0, 5), dyn(0, a), dyn(0, 64), dyn(0, 0)}},
		{"KEYCTL_REVOKE", 453, 0, {3, 5, 6, 7, 8}, {num(0), num(3), dyn(0, 5), dyn(0, 0), dyn(0, 0), dyn(0, 0)}},
		{"KEYCTL_INSTANTIATE", 453, 0, {12, 5, 6, 7, 8}, {num(0), num(12), dyn(0, 5), dyn(0, 6), dyn(0, 7), dyn(0, 8)}},
		{"KEYCTL_SESSION_TO_PARENT", 453, 0, {18, 5, 6, 7, 8}, {num(0), num(18), dyn(0, 0), dyn(0, 0), dyn(0, 0), dyn(0, 0)}},
		{"KEYCTL_PKEY_QUERY", 453, 0, {24, 5, 6, b, 8}, {num(0), num(24), dyn(0, 5), dyn(0, 6), dyn_str(1, "mykey"), dyn(0, 0)}},
		{"KEYCTL_PKEY_SIGN", 453, 0, {27, 5, a, 7, 8}, {num(0), num(27), dyn(0, 5), dyn_str(1, "user"), dyn(0, 7), dyn(0, 8)}},
		{"KEYCTL_RESTRICT_KEYRING", 453, 0, {29, 5, a, b, 8}, {num(0), num(29), dyn(0, 5), dyn_str(1, "user"), dyn_str(1, "mykey"), dyn(0, 0)}},
		{"KEYCTL_WATCH_KEY", 453, 0, {32, 5, 6, 7, 8}, {num(0), num(32), dyn(0, 5), dyn(0, 6), dyn(0, 7), dyn(0, 0)}},
		{"an operation above 32", 453, -95, {33, 5, 6, 7, 8}, {snum(-95), num(33), dyn(0, 0), dyn(0, 0), dyn(0, 0), dyn(0, 0)}},
		{"the operation is the low 32 bits", 453, 0, {0x100000003ULL, 5, 0, 0, 0}, {num(0), num(3), dyn(0, 5), dyn(0, 0), dyn(0, 0), dyn(0, 0)}},
		{"res as 32 bits", 453, 0x100000007LL, {0, 1, 2, 0, 0}, {num(7), num(0), dyn(0, 1), dyn(0, 2), dyn(0, 0), dyn(0, 0)}},
		{"an unreadable string", 453, -14, {10, 1, UNMAPPED, b, 0}, {snum(-14), num(10), dyn(0, 1), pv{pv::DYN_STR, 0, "", 1}, dyn_str(1, "mykey"), dyn(0, 0)}},
	};
	RUN_CASES(cases);
}

TEST_F(AdminFillerTest, Fsconfig)
{
	sim::user_write_string(USER_BASE, "source");
	sim::user_write_string(USER_BASE + 64, "/dev/vdb");
	const plat_u32 blob = 0xdeadbeef;
	put(USER_BASE + 128, blob);
	// Taken from the variable's own memory, so the expected bytes follow the byte order of the
	// machine running the test.
	const std::string blob_bytes(reinterpret_cast<const char *>(&blob), 4);
	const plat_uptr key = USER_BASE, val = USER_BASE + 64, bin = USER_BASE + 128;
	// The value has two slots, bytes then string, and at most one is filled. SET_BINARY uses the
	// first, with aux as the length, so aux 4 gives four bytes; the string and path commands use
	// the second. With -22 returned the value is left out even though its address is readable.
	const filler_case cases[] = {
		{"SET_STRING", 373, 0, {3, 1, key, val, 0}, {num(0), num(3), num(1), str("source"), empty(), str("/dev/vdb"), num(0)}},
		{"SET_PATH", 373, 0, {3, 3, key, val, (plat_u64)-100LL}, {num(0), num(3), num(3), str("source"), empty(), str("/dev/vdb"), snum(-100)}},
		{"SET_PATH_EMPTY", 373, 0, {3, 4, key, val, 5}, {num(0), num(3), num(4), str("source"), empty(), str("/dev/vdb"), num(5)}},
		{"SET_BINARY with aux 4", 373, 0, {3, 2, key, bin, 4}, {num(0), num(3), num(2), str("source"), bytes(blob_bytes), empty(), num(4)}},
		{"a failed call has no value", 373, -22, {3, 1, key, val, 0}, {snum(-22), num(3), num(1), str("source"), empty(), empty(), num(0)}},
		{"SET_FLAG has no value", 373, 0, {3, 0, key, 0, 0}, {num(0), num(3), num(0), str("source"), empty(), empty(), num(0)}},
		{"CMD_CREATE", 373, 0, {3, 6, 0, 0, 0}, {num(0), num(3), num(6), empty(), empty(), empty(), num(0)}},
	};
	RUN_CASES(cases);
}

} // namespace

namespace {

// Written raw into user memory as one iovec of a 64-bit caller, so the address must come first and
// both fields must be 8 bytes wide.
struct iovec_record {
	plat_u64 base, len;
};

/* The data of the cross-process memory calls: what the caller's own
 * buffers hold, as far as the call moved bytes. Their first argument is a
 * pid: a socket that happens to sit at that descriptor number must not
 * raise the snapshot length. */
TEST_F(AdminFillerTest, ProcessVmData)
{
	const std::string a = "abc", b = "defgh";
	sim::user_write(USER_BASE + 1024, a.data(), a.size());
	sim::user_write(USER_BASE + 2048, b.data(), b.size());
	const iovec_record iov[2] = {{USER_BASE + 1024, 3}, {USER_BASE + 2048, 5}};
	sim::user_write(USER_BASE, iov, sizeof(iov));
	// The data is the elements joined and cut at the return value: 8 gives all of "abc" and
	// "defgh", 5 gives "abc" and "de", and 3 ends exactly with the first element. Zero or an error
	// gives no data. The pid is the low 32 bits of its argument, hence 5 from 0xffffffff00000005.
	const filler_case cases[] = {
		{"readv of both elements", 421, 8, {1234, USER_BASE, 2, 0x7000, 1, 0},
		 {num(8), num(1234), bytes("abcdefgh")}},
		{"readv that moved 5 bytes", 421, 5, {1234, USER_BASE, 2, 0x7000, 1, 0},
		 {num(5), num(1234), bytes("abcde")}},
		{"readv that moved nothing", 421, 0, {1234, USER_BASE, 2, 0x7000, 1, 0},
		 {num(0), num(1234), empty()}},
		{"readv failing", 421, -3, {0xffffffff00000005ULL, USER_BASE, 2, 0x7000, 1, 0},
		 {snum(-3), num(5), empty()}},
		{"writev", 423, 3, {77, USER_BASE, 2, 0x7000, 1, 0}, {num(3), num(77), bytes("abc")}},
	};
	RUN_CASES(cases);

	/* A vector that cannot be read drops the event as a fault. */
	EXPECT_EQ(exit_event(421, 8, {1234, UNMAPPED, 2, 0, 0, 0}), 0);
	EXPECT_EQ(info().drop_pf, 1u);
}

TEST_F(AdminFillerTest, ProcessVmDataIsNotRaisedByASocketAtThePidsNumber)
{
	std::string big(600, 'x');
	sim::user_write(USER_BASE + 1024, big.data(), big.size());
	const iovec_record iov = {USER_BASE + 1024, big.size()};
	put(USER_BASE, iov);
	// These settings make a raise possible: 80 bytes normally, more for a socket on a full-capture
	// port, and a range of 1 to 65535 that covers both 5000 and 6000.
	c->snap.snaplen = 80;
	c->snap.dynamic_snaplen = true;
	c->snap.fullcapture_port_range_start = 1;
	c->snap.fullcapture_port_range_end = 65535;
	/* A socket on a full-capture port at descriptor 7, and pid 7. */
	sim::put_socket(7, sim::inet4_socket("10.0.0.1", 5000, "10.0.0.2", 6000));

	expect_event(421, 600, {7, USER_BASE, 1, 0x7000, 1, 0}, {num(600), num(7), bytes(big.substr(0, 80))});

	/* The same decoder taking args[0] for a descriptor would keep all 600
	 * bytes: the socket is on a full-capture port. */
	static filler_entry table[PPM_EVENT_COUNT];
	// Starts as a full copy, so that event 421 is the only one with a different filler.
	for (plat_u32 i = 0; i < PPM_EVENT_COUNT; i++)
		table[i] = g_ppm_events[i];
	// Writes result, pid and data in the order the event declares them, and stops at the first
	// write that fails so that its status is what the recorder gets.
	table[421].filler = [](filler_context *ctx) -> int {
		int res = write_number(ctx, (plat_u64)ctx->user_regs->ret);
		if (res == STATUS_OK)
			res = write_number(ctx, ctx->args[0]);
		if (res == STATUS_OK)
			res = parse_readv_writev_bufs(ctx, (plat_uptr)ctx->args[1], ctx->args[2],
						      ctx->user_regs->ret, IOV_PUSH_DATA);
		return res;
	};
	// The table is static, so the pointer remains valid after the test body has returned.
	g_filler_table = table;
	expect_event(421, 600, {7, USER_BASE, 1, 0x7000, 1, 0}, {num(600), num(7), bytes(big)});
}

} // namespace
