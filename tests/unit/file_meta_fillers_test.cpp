/*
 * The metadata and namespace fillers: each event's parameters, byte for
 * byte, for a succeeding and a failing call, with the translations of
 * seek origins, fcntl commands, access modes, lock operations, permission
 * and node modes, device numbers and the AT_* and dup3 flags; fchownat's
 * NOFOLLOW reported by its name; unreadable paths.
 */
#include "file_filler_fixture.h"

#include "ppm_fillers/file_translations.h"

namespace {

// Builds the n low bytes of v, least significant first, by shifting, so the expected bytes don't
// depend on the host's byte order. Bits above those n bytes are dropped: le(0x800001, 4) gives 01
// 00 80 00. n must stay within 8, since a shift by 64 bits or more is undefined.
std::string le(plat_u64 v, int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s.push_back((char)((v >> (8 * i)) & 0xff));
	return s;
}
std::string u8(plat_u64 v) { return le(v, 1); }
std::string u32(plat_u64 v) { return le(v, 4); }
std::string u64(plat_u64 v) { return le(v, 8); }
// The cast keeps the two's complement pattern, so a failed call's -9 is expected as f7 followed by
// seven ff bytes.
std::string s64(plat_s64 v) { return le((plat_u64)v, 8); }
// The explicit length keeps the terminating 0 byte, so "/tmp/a" is a parameter of 7 bytes.
std::string str(const char *s) { return std::string(s, strlen(s) + 1); }
// A parameter of length zero, without even a terminator; str("") would be one byte long and would
// not compare equal.
const std::string EMPTY;

// The low 32 bits of -100 with the upper half clear. The record must still hold FDCWD, so the
// descriptor has to be cut to 32 bits and then sign-extended.
constexpr plat_u64 AT_FDCWD_ARG = 0xffffff9c;
constexpr plat_s64 FDCWD = -100;

// args may stop early, the rest being passed as 0, but holds at most six. params holds the already
// encoded bytes, one entry per parameter in the order of the event's descriptor.
struct meta_case {
	const char *name;
	plat_u32 event;
	plat_s64 ret;
	std::vector<plat_u64> args;
	std::vector<std::string> params;
};

class MetaFillerTest : public FileFillerTest {
protected:
	void SetUp() override
	{
		// Has to come first: it maps the user memory and resets next_user, which user_string
		// writes to and advances.
		FileFillerTest::SetUp();
		a = user_string("/tmp/a");
		b = user_string("rel/b");
	}
	/* Runs each case as one event and compares every parameter. */
	void run_cases(const std::vector<meta_case> &cases)
	{
		for (const auto &k : cases) {
			SCOPED_TRACE(testing::Message() << k.name << " (event " << k.event << ")");
			// Checked before the event is sent, so a case that is out of step with the catalogue
			// is told apart from a wrong record. A failing ASSERT returns from run_cases and skips
			// the cases after it.
			ASSERT_EQ(g_event_info[k.event].nparams, k.params.size()) << "the case lists every parameter";
			plat_u64 args[6] = {};
			for (size_t i = 0; i < k.args.size(); i++)
				args[i] = k.args[i];
			// one() also drains the ring, so each case looks at its own record.
			seen_record r = one(k.event, k.ret, {args[0], args[1], args[2], args[3], args[4], args[5]});
			// Guards the indexing below; the per-parameter checks don't abort, so one run shows
			// each differing parameter.
			ASSERT_EQ(k.params.size(), r.params.size());
			for (size_t i = 0; i < k.params.size(); i++)
				EXPECT_EQ(k.params[i], bytes(r, i)) << g_event_info[k.event].params[i].name;
		}
	}

	plat_uptr a = 0, b = 0;
};

// Descriptors are taken as signed 32-bit values: 0xffffffff00000004 is reported as 4, and a dup
// result of 0x100000005 as 5. The seek origin is judged at full width instead: 0x100000001 gives
// 0, where a truncated one would pass for origin 1. Flag words keep just the known bits, so
// flock's 0x36 becomes 6, and dup3's octal 02000000 (0x80000) is translated to 0x1000.
TEST_F(MetaFillerTest, DescriptorCallsSeekAndDirectory)
{
	run_cases({
		{"close", 5, 0, {3}, {s64(0), s64(3)}},
		{"fstat", 71, 0, {0xffffffff00000004ull}, {s64(0), s64(4)}},
		{"fstat failed", 71, -9, {99}, {s64(-9), s64(99)}},
		{"fchdir", 97, -20, {5}, {s64(-20), s64(5)}},
		{"getdents", 237, 48, {6}, {s64(48), s64(6)}},
		{"getdents64", 239, 480, {6}, {s64(480), s64(6)}},
		{"getdents64 failed", 239, -9, {(plat_u64)-1}, {s64(-9), s64(-1)}},
		{"lseek SEEK_END", 87, 4096, {3, (plat_u64)-10, 2}, {s64(4096), s64(3), u64((plat_u64)-10), u8(2)}},
		{"lseek SEEK_DATA is 0", 87, -6, {3, 100, 3}, {s64(-6), s64(3), u64(100), u8(0)}},
		{"lseek huge origin", 87, -22, {3, 0, 0x100000001ull}, {s64(-22), s64(3), u64(0), u8(0)}},
		{"getcwd", 93, 7, {a, 4096}, {s64(7), str("/tmp/a")}},
		{"getcwd ERANGE: no path", 93, -34, {a, 1}, {s64(-34), EMPTY}},
		{"fcntl F_DUPFD_CLOEXEC", 151, 7, {3, 1030, 10}, {s64(7), s64(3), u8(26), u64(10)}},
		{"fcntl F_DUPFD failed", 151, -9, {3, 0, 0}, {s64(-9), s64(3), u8(1), u64(0)}},
		{"fcntl F_SETFD", 151, 0, {3, 2, 1}, {s64(0), s64(3), u8(3), u64(1)}},
		{"flock LOCK_EX|LOCK_NB", 243, 0, {3, 6}, {s64(0), s64(3), u32(6)}},
		{"flock failed, unknown bits dropped", 243, -11, {3, 0x36}, {s64(-11), s64(3), u32(6)}},
		{"dup", 367, 0x100000005ll, {3}, {s64(5), s64(3)}},
		{"dup failed", 367, -24, {3}, {s64(-24), s64(3)}},
		{"dup2", 363, 9, {3, 9}, {s64(9), s64(3), s64(9)}},
		{"dup3 O_CLOEXEC", 365, 9, {3, 9, 02000000}, {s64(9), s64(3), s64(9), u32(0x1000)}},
		{"dup3 without flags", 365, 9, {3, 9, 0}, {s64(9), s64(3), s64(9), u32(0)}},
		{"dup3 failed, other bits dropped", 365, -22, {3, 3, 0x4}, {s64(-22), s64(3), s64(3), u32(0)}},
	});
}

// Flags are filtered per call: linkat turns 0x1100 into 0x1000, and unlinkat drops 0x100 although
// newfstatat keeps it within 0x1900. Creation modes are not masked, so mkdirat's 0x1ffff comes
// back unchanged. A failed call still reports its paths and arguments.
TEST_F(MetaFillerTest, NamesLinksAndRemovals)
{
	run_cases({
		{"renameat", 177, 0, {AT_FDCWD_ARG, a, 4, b}, {s64(0), s64(FDCWD), str("/tmp/a"), s64(4), str("rel/b")}},
		{"renameat failed", 177, -2, {3, b, AT_FDCWD_ARG, a}, {s64(-2), s64(3), str("rel/b"), s64(FDCWD), str("/tmp/a")}},
		{"renameat2 RENAME_NOREPLACE", 319, -17, {AT_FDCWD_ARG, a, AT_FDCWD_ARG, b, 1},
		 {s64(-17), s64(FDCWD), str("/tmp/a"), s64(FDCWD), str("rel/b"), u32(1)}},
		{"renameat2 RENAME_EXCHANGE", 319, 0, {5, a, 6, b, 2},
		 {s64(0), s64(5), str("/tmp/a"), s64(6), str("rel/b"), u32(2)}},
		{"symlinkat", 181, 0, {a, AT_FDCWD_ARG, b}, {s64(0), str("/tmp/a"), s64(FDCWD), str("rel/b")}},
		{"symlinkat failed", 181, -17, {a, 3, b}, {s64(-17), str("/tmp/a"), s64(3), str("rel/b")}},
		{"linkat AT_FDCWD as a 32-bit value", 311, 0, {AT_FDCWD_ARG, a, AT_FDCWD_ARG, b, 0x400},
		 {s64(0), s64(FDCWD), str("/tmp/a"), s64(FDCWD), str("rel/b"), u32(0x400)}},
		{"linkat directory 5, AT_EMPTY_PATH, other bits dropped", 311, -2, {5, a, 6, b, 0x1100},
		 {s64(-2), s64(5), str("/tmp/a"), s64(6), str("rel/b"), u32(0x1000)}},
		{"unlinkat AT_REMOVEDIR", 303, 0, {AT_FDCWD_ARG, b, 0x200}, {s64(0), s64(FDCWD), str("rel/b"), u32(0x200)}},
		{"unlinkat failed", 303, -2, {3, b, 0x100}, {s64(-2), s64(3), str("rel/b"), u32(0)}},
		{"mkdir", 277, 0, {a, 0755}, {s64(0), str("/tmp/a"), u32(0755)}},
		{"mkdirat failed, mode as passed", 305, -17, {AT_FDCWD_ARG, b, 0x1ffff}, {s64(-17), s64(FDCWD), str("rel/b"), u32(0x1ffff)}},
		{"mkdirat", 305, 0, {4, b, 0700}, {s64(0), s64(4), str("rel/b"), u32(0700)}},
		{"newfstatat flags kept", 419, 0, {AT_FDCWD_ARG, b, 0x7000, 0x1900},
		 {s64(0), s64(FDCWD), str("rel/b"), u32(0x1900)}},
		{"newfstatat failed, other bits dropped", 419, -2, {3, b, 0x7000, 0x6ef},
		 {s64(-2), s64(3), str("rel/b"), u32(0)}},
		{"access", 265, 0, {a, 0x17}, {s64(0), str("/tmp/a"), u32(7)}},
		{"access failed", 265, -13, {a, 0}, {s64(-13), str("/tmp/a"), u32(0)}},
	});
}

// For mknod a mode without type bits counts as a regular file (0644 becomes 0x81a4), while a
// directory type is removed. Devices are repacked as major << 20 | minor: 0x801 is 8:1 and gives
// 0x800001; 0x12345678 has major 0x456 and minor 0x12378, giving 0x45612378. fchownat reports its
// 0x100 as 0x400, so a 0x400 passed in must yield 0 or the two could not be told apart.
TEST_F(MetaFillerTest, ModesOwnersAndNodes)
{
	run_cases({
		{"chmod drops the type bits", 315, 0, {a, 0104755}, {s64(0), str("/tmp/a"), u32(04755)}},
		{"chmod failed", 315, -1, {a, 0644}, {s64(-1), str("/tmp/a"), u32(0644)}},
		{"fchmod", 317, 0, {3, 07777}, {s64(0), s64(3), u32(07777)}},
		{"fchmodat failed", 313, -2, {AT_FDCWD_ARG, b, 0640}, {s64(-2), s64(FDCWD), str("rel/b"), u32(0640)}},
		{"chown", 379, 0, {a, 1000, 100}, {s64(0), str("/tmp/a"), u32(1000), u32(100)}},
		{"lchown keeps -1", 381, -1, {a, 0xffffffff, 0xffffffff}, {s64(-1), str("/tmp/a"), u32(0xffffffff), u32(0xffffffff)}},
		{"fchown", 383, 0, {3, 0, 0x100000005ull}, {s64(0), s64(3), u32(0), u32(5)}},
		{"fchownat AT_SYMLINK_NOFOLLOW", 385, 0, {AT_FDCWD_ARG, b, 1, 2, 0x100},
		 {s64(0), s64(FDCWD), str("rel/b"), u32(1), u32(2), u32(0x400)}},
		{"fchownat AT_EMPTY_PATH|NOFOLLOW", 385, 0, {3, b, 1, 2, 0x1100},
		 {s64(0), s64(3), str("rel/b"), u32(1), u32(2), u32(0x1400)}},
		{"fchownat 0x400 is not its flag", 385, -22, {3, b, 1, 2, 0x400},
		 {s64(-22), s64(3), str("rel/b"), u32(1), u32(2), u32(0)}},
		{"mknod regular file without type", 415, 0, {a, 0644, 0}, {s64(0), str("/tmp/a"), u32(0x81a4), u32(0)}},
		{"mknod directory type dropped", 415, -1, {a, 040644, 0}, {s64(-1), str("/tmp/a"), u32(0x1a4), u32(0)}},
		{"mknod block device 8:1", 415, 0, {a, 060600, 0x801}, {s64(0), str("/tmp/a"), u32(0x6180), u32(0x800001)}},
		{"mknodat FIFO", 417, 0, {AT_FDCWD_ARG, b, 010640, 0}, {s64(0), s64(FDCWD), str("rel/b"), u32(0x11a0), u32(0)}},
		{"mknodat socket, failed", 417, -17, {3, b, 0140777, 0}, {s64(-17), s64(3), str("rel/b"), u32(0xc1ff), u32(0)}},
		{"mknodat character device, high minor", 417, 0, {3, b, 020600, 0x12345678},
		 {s64(0), s64(3), str("rel/b"), u32(0x2180), u32(0x45612378)}},
	});
}

// Covers a mapped but unreadable page, an unmapped address and a null pointer. The getcwd case
// returns success, so there the empty path comes from the failed read and not from the result.
TEST_F(MetaFillerTest, UnreadablePathsAreEmpty)
{
	run_cases({
		{"renameat", 177, -14, {AT_FDCWD_ARG, UNREADABLE, AT_FDCWD_ARG, UNMAPPED},
		 {s64(-14), s64(FDCWD), EMPTY, s64(FDCWD), EMPTY}},
		{"mkdir", 277, -14, {0, 0755}, {s64(-14), EMPTY, u32(0755)}},
		{"getcwd", 93, 5, {UNREADABLE, 10}, {s64(5), EMPTY}},
	});
	// An unreadable path costs just its own parameter: the record is still published and no
	// page-fault drop is counted.
	EXPECT_EQ(0u, info().drop_pf);
}

// Calls the translation directly, so no ring or simulated user memory is needed.
TEST(FcntlCommands, EveryListedCommandAndTheGaps)
{
	// Pairs of the command as passed and the code expected in the record; the codes don't follow
	// the commands' order, for example 1029 gives 25 but 1026 gives 27.
	const std::pair<plat_u64, plat_u8> listed[] = {
		{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 8}, {7, 9}, {8, 10}, {9, 12},
		{10, 13}, {11, 15}, {15, 21}, {16, 22}, {36, 30}, {37, 31}, {38, 32}, {1024, 23},
		{1025, 24}, {1026, 27}, {1029, 25}, {1030, 26}, {1031, 28}, {1032, 29},
	};
	for (const auto &k : listed)
		EXPECT_EQ(k.second, fcntl_command(k.first)) << k.first;
	// Commands between and beyond the listed ones must give 0. The last two values have low halves
	// of 0 and 1024, both listed, so a lookup that truncated to 32 bits would return 1 and 23.
	for (plat_u64 gap : {12ull, 13ull, 14ull, 17ull, 35ull, 1027ull, 1028ull, 1033ull,
			     1ull << 32, 0x100000400ull})
		EXPECT_EQ(0, fcntl_command(gap)) << gap;
}

} // namespace
