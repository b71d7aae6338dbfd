/*
 * The open fillers: the open flag, mode and resolve translations, and the
 * enter and exit events of openat, openat2, open_by_handle_at, open and
 * creat through the recorder, with the opened file's facts from the
 * simulated descriptor table (created, overlay layer, device, inode, path),
 * failed opens, descriptors gone before the look-up, unreadable paths and
 * an unreadable open_how.
 */
#include "file_filler_fixture.h"

#include "ppm_fillers/file_translations.h"

namespace {

/* Kernel open flags of arm64, by name. */
constexpr plat_u64 O_WRONLY_K = 01, O_RDWR_K = 02, O_CREAT_K = 0100, O_EXCL_K = 0200,
		   O_NOCTTY_K = 0400, O_TRUNC_K = 01000, O_APPEND_K = 02000, O_NONBLOCK_K = 04000,
		   O_DSYNC_K = 010000, FASYNC_K = 020000, O_DIRECTORY_K = 040000,
		   O_NOFOLLOW_K = 0100000, O_DIRECT_K = 0200000, O_LARGEFILE_K = 0400000,
		   O_NOATIME_K = 01000000, O_CLOEXEC_K = 02000000, O_SYNC_K = 04010000,
		   O_PATH_K = 010000000, O_TMPFILE_K = 020040000;
// The upper half of the register is zero, so a test that expects -100 also checks that the
// descriptor is cut to 32 bits and sign-extended. Read as a 64-bit value it would come out as
// 4294967196.
constexpr plat_u64 AT_FDCWD_ARG = 0xffffff9c; /* -100 as a 32-bit value */
// The major number sits above 20 bits of minor, which makes this 0x800001. The encoded form below
// puts the major at bit 8 instead: 8 << 8 | 1.
constexpr plat_u32 MKDEV_8_1 = (8u << 20) | 1u;      /* kernel form of 8:1 */
constexpr plat_u32 ENCODED_8_1 = 0x801;              /* its user-space encoding */

TEST(OpenFlagTranslation, EveryNamedFlagAndTheDroppedOnes)
{
	struct {
		const char *name;
		plat_u64 kernel;
		plat_u32 event;
	} cases[] = {
		{"O_RDONLY", 0, 0x1},
		{"O_WRONLY", O_WRONLY_K, 0x2},
		{"O_RDWR", O_RDWR_K, 0x3},
		{"access mode 3 reads as O_RDONLY", 3, 0x1},
		{"O_CREAT", O_CREAT_K, 0x1 | 0x4},
		{"O_APPEND", O_APPEND_K, 0x1 | 0x8},
		{"O_DSYNC alone is also O_SYNC", O_DSYNC_K, 0x1 | 0x10 | 0x80},
		{"O_EXCL", O_EXCL_K, 0x1 | 0x20},
		{"O_NONBLOCK", O_NONBLOCK_K, 0x1 | 0x40},
		{"O_SYNC", O_SYNC_K, 0x1 | 0x10 | 0x80},
		{"__O_SYNC bit alone", 04000000, 0x1 | 0x80},
		{"O_TRUNC", O_TRUNC_K, 0x1 | 0x100},
		{"O_DIRECT", O_DIRECT_K, 0x1 | 0x200},
		{"O_DIRECTORY alone is not O_TMPFILE", O_DIRECTORY_K, 0x1 | 0x400},
		{"O_DIRECTORY with O_CLOEXEC and O_NONBLOCK (ls)",
		 O_DIRECTORY_K | O_CLOEXEC_K | O_NONBLOCK_K, 0x1 | 0x40 | 0x400 | 0x1000},
		{"O_LARGEFILE", O_LARGEFILE_K, 0x1 | 0x800},
		{"O_CLOEXEC", O_CLOEXEC_K, 0x1 | 0x1000},
		{"O_TMPFILE", O_TMPFILE_K | O_RDWR_K, 0x3 | 0x400 | 0x2000},
		{"__O_TMPFILE bit alone is not O_TMPFILE", 020000000, 0x1},
		{"O_TMPFILE with O_WRONLY|O_EXCL", O_TMPFILE_K | O_WRONLY_K | O_EXCL_K,
		 0x2 | 0x20 | 0x400 | 0x2000},
		{"dropped: O_NOCTTY FASYNC O_NOFOLLOW O_NOATIME O_PATH",
		 O_NOCTTY_K | FASYNC_K | O_NOFOLLOW_K | O_NOATIME_K | O_PATH_K, 0x1},
		{"dropped: bits above __O_TMPFILE", 0xffffffffc0000000ull | O_WRONLY_K, 0x2},
		{"O_WRONLY|O_CREAT|O_TRUNC", O_WRONLY_K | O_CREAT_K | O_TRUNC_K, 0x106},
		{"O_DSYNC with O_WRONLY", O_DSYNC_K | O_WRONLY_K, 0x92},
	};
	for (const auto &k : cases) {
		EXPECT_EQ(k.event, open_flags_to_event(k.kernel)) << k.name;
		EXPECT_EQ(k.event, open_flags_code(k.kernel)) << k.name << " (the data path's tables)";
	}
}

TEST(OpenFlagTranslation, ModesResolveFlagsAndDeviceNumbers)
{
	struct {
		const char *name;
		plat_u64 flags, mode;
		plat_u32 reported;
	} modes[] = {
		{"O_CREAT uses the mode", O_CREAT_K | O_WRONLY_K, 0644, 0644},
		{"no O_CREAT: mode 0", 0, 0755, 0},
		{"O_DIRECTORY alone: mode 0", O_DIRECTORY_K, 0700, 0},
		{"__O_TMPFILE bit: the kernel reads the mode", 020000000, 0700, 0700},
		{"O_TMPFILE", O_TMPFILE_K | O_RDWR_K, 0600, 0600},
		{"file type bits cleared", O_CREAT_K, 0100644, 0644},
		{"set-id and sticky bits kept", O_CREAT_K, 07777, 07777},
		{"high bits cleared", O_CREAT_K, 0xffffffff00000000ull | 0640, 0640},
	};
	for (const auto &k : modes)
		EXPECT_EQ(k.reported, open_mode(k.flags, k.mode)) << k.name;

	struct {
		plat_u64 kernel;
		plat_u32 event;
	} resolve[] = {
		{0x1, 0x10}, {0x2, 0x4}, {0x4, 0x8}, {0x8, 0x1}, {0x10, 0x2}, {0x20, 0x20},
		{0x9, 0x11}, {0x3f, 0x3f}, {0xffc0, 0}, {0, 0},
	};
	for (const auto &k : resolve)
		EXPECT_EQ(k.event, openat2_resolve_to_event(k.kernel)) << "resolve " << k.kernel;

	struct {
		plat_u32 kernel, encoded;
	} devs[] = {
		{MKDEV_8_1, ENCODED_8_1},
		{(259u << 20) | 0x12345u, 0x45u | (259u << 8) | (0x12300u << 12)},
		{0, 0},
		{(0xfffu << 20) | 0xfffffu, 0xffffffffu},
	};
	for (const auto &k : devs)
		EXPECT_EQ(k.encoded, new_encode_dev(k.kernel)) << std::hex << k.kernel;
}

class OpenFillerTest : public FileFillerTest {};

TEST_F(OpenFillerTest, OpenatEnterWritesItsArguments)
{
	const plat_uptr name = user_string("out/data.txt");
	// The enter event has no result, so the 0 passed as one does not appear among the four
	// parameters.
	seen_record r = one(306, 0, {AT_FDCWD_ARG, name, O_WRONLY_K | O_CREAT_K | O_CLOEXEC_K, 0640},
			    TP_SYS_ENTER);
	ASSERT_EQ(4u, r.params.size());
	EXPECT_EQ(-100, param_s64(r, 0));
	EXPECT_EQ(with_nul("out/data.txt"), bytes(r, 1));
	// O_WRONLY, O_CREAT and O_CLOEXEC: 0x2 | 0x4 | 0x1000.
	EXPECT_EQ(0x1006u, param_u64(r, 2));
	EXPECT_EQ(0640u, param_u64(r, 3));
	// The values above are compared as 64-bit numbers, so the width in the record needs its own
	// check.
	EXPECT_EQ(4u, r.lengths[2]);
	EXPECT_EQ(4u, r.lengths[3]);
}

TEST_F(OpenFillerTest, OpenatExitReportsTheOpenedFile)
{
	const plat_uptr name = user_string("new.txt");
	// Each row pairs what the simulated table holds with the call's arguments and the expected
	// parameters. The file's facts add to the translated flags: 0x4000 for a created file, 0x8000
	// for the upper overlay layer, 0x10000 for the lower one. The upper, created row is thus 0x3 |
	// 0x4 | 0x4000 | 0x8000 = 0xc007.
	struct {
		const char *name;
		plat_s64 ret;
		bool install;
		// Filled by position: device in kernel form, inode, created, overlay layer (0 none, 1
		// upper, 2 lower), path, and whether resolving that path fails.
		sim::open_file file;
		plat_u64 flags_arg, mode_arg;
		plat_u32 flags, mode, dev;
		plat_u64 ino;
	} cases[] = {
		{"created", 3, true, {MKDEV_8_1, 1234, true, 0, "", false},
		 O_WRONLY_K | O_CREAT_K | O_TRUNC_K, 0644, 0x4106, 0644, ENCODED_8_1, 1234},
		{"existing file", 3, true, {MKDEV_8_1, 1234, false, 0, "", false},
		 O_WRONLY_K | O_CREAT_K | O_TRUNC_K, 0644, 0x106, 0644, ENCODED_8_1, 1234},
		{"read only with a mode argument", 4, true, {MKDEV_8_1, 99, false, 0, "", false},
		 0, 0755, 0x1, 0, ENCODED_8_1, 99},
		{"lower overlay layer", 5, true, {MKDEV_8_1, 7, false, 2, "", false}, 0, 0,
		 0x1 | 0x10000, 0, ENCODED_8_1, 7},
		{"upper overlay layer, created", 5, true, {MKDEV_8_1, 7, true, 1, "", false},
		 O_RDWR_K | O_CREAT_K, 0600, 0x3 | 0x4 | 0x4000 | 0x8000, 0600, ENCODED_8_1, 7},
		{"failed open: no look-up", -2, true, {MKDEV_8_1, 7, true, 1, "", false},
		 O_CREAT_K, 0644, 0x5, 0644, 0, 0},
		{"descriptor closed before the look-up", 6, false, {}, O_CREAT_K, 0644, 0x5, 0644, 0, 0},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		// Without this, files installed by earlier rows would still be open, and a row that
		// installs nothing could find one of them.
		sim::reset_files();
		/* A failed open must not look at any slot, even one that is open. */
		if (k.install)
			sim::fd_install(k.ret < 0 ? 0 : (plat_s32)k.ret, k.file);
		seen_record r = one(307, k.ret, {AT_FDCWD_ARG, name, k.flags_arg, k.mode_arg});
		// The checks below index the parameters, so a wrong count has to end the test here; the
		// trace names the row.
		ASSERT_EQ(7u, r.params.size());
		EXPECT_EQ(k.ret, param_s64(r, 0));
		EXPECT_EQ(-100, param_s64(r, 1));
		EXPECT_EQ(with_nul("new.txt"), bytes(r, 2));
		EXPECT_EQ(k.flags, param_u64(r, 3));
		EXPECT_EQ(k.mode, param_u64(r, 4));
		EXPECT_EQ(k.dev, param_u64(r, 5));
		// Device and inode keep their full widths in the rows where nothing was found: they are
		// written as zeros, not as empty parameters.
		EXPECT_EQ(4u, r.lengths[5]);
		EXPECT_EQ(k.ino, param_u64(r, 6));
		EXPECT_EQ(8u, r.lengths[6]);
	}
}

TEST_F(OpenFillerTest, AnUnreadablePathIsEmptyAndTheEventGoesOn)
{
	// One open file serves all three addresses, so inode 42 below proves that the look-up still
	// runs after the path could not be read.
	sim::fd_install(3, {MKDEV_8_1, 42, true, 0, "", false});
	for (plat_uptr bad : {UNREADABLE, UNMAPPED, plat_uptr(0)}) {
		seen_record r = one(307, 3, {5, bad, O_CREAT_K, 0600});
		ASSERT_EQ(7u, r.params.size());
		EXPECT_EQ(5, param_s64(r, 1));
		// A path that was read carries its 0 byte, so length 0 means that no text was obtained.
		EXPECT_EQ(0u, r.lengths[2]) << "path at " << bad;
		EXPECT_EQ(42u, param_u64(r, 6));
		seen_record e = one(306, 0, {5, bad, 0, 0}, TP_SYS_ENTER);
		EXPECT_EQ(0u, e.lengths[1]);
	}
	// A missing path costs only its own parameter; it must not be counted as a page-fault drop,
	// unlike an unreadable open_how.
	EXPECT_EQ(0u, info().drop_pf);
}

// Copied byte for byte into simulated user memory, so the order and the 64-bit widths must match
// what the filler reads: 24 bytes without padding.
struct open_how_bytes {
	plat_u64 flags, mode, resolve;
};

TEST_F(OpenFillerTest, Openat2ReadsOpenHow)
{
	const plat_uptr name = user_string("sub/f");
	// The mode carries file type bits that must be cleared, and resolve combines two bits that
	// change places, so both translations show in the result.
	const open_how_bytes how = {O_RDWR_K | O_CREAT_K | O_EXCL_K, 0100600, 0x9};
	const plat_uptr how_at = user_bytes(&how, sizeof(how));

	seen_record e = one(326, 0, {AT_FDCWD_ARG, name, how_at, 24}, TP_SYS_ENTER);
	ASSERT_EQ(5u, e.params.size());
	EXPECT_EQ(-100, param_s64(e, 0));
	EXPECT_EQ(with_nul("sub/f"), bytes(e, 1));
	EXPECT_EQ(0x3u | 0x4 | 0x20, param_u64(e, 2));
	EXPECT_EQ(0600u, param_u64(e, 3));
	EXPECT_EQ(0x11u, param_u64(e, 4));

	// Device 1:3, expected below as 1 << 8 | 3 = 0x103.
	sim::fd_install(7, {(1u << 20) | 3, 555, true, 0, "", false});
	/* The size argument is not consulted: 0 reads the record all the same. */
	seen_record x = one(327, 7, {AT_FDCWD_ARG, name, how_at, 0});
	ASSERT_EQ(8u, x.params.size());
	EXPECT_EQ(7, param_s64(x, 0));
	EXPECT_EQ(-100, param_s64(x, 1));
	EXPECT_EQ(with_nul("sub/f"), bytes(x, 2));
	// The same flags as at enter, 0x27, plus 0x4000 because the file was created.
	EXPECT_EQ(0x3u | 0x4 | 0x20 | 0x4000, param_u64(x, 3));
	EXPECT_EQ(0600u, param_u64(x, 4));
	EXPECT_EQ(0x11u, param_u64(x, 5));
	EXPECT_EQ(0x103u, param_u64(x, 6));
	EXPECT_EQ(555u, param_u64(x, 7));
}

TEST_F(OpenFillerTest, AnUnreadableOpenHowDropsTheEvent)
{
	const plat_uptr name = user_string("f");
	/* A record that runs into an unreadable page is as unreadable as none. */
	const plat_uptr straddling = UNREADABLE - 8;
	// The third address leaves only the first 8 of the 24 bytes before the unreadable page, so
	// flags alone would fit; a partly read record must not be used.
	for (plat_uptr how_at : {UNREADABLE, UNMAPPED, straddling}) {
		EXPECT_EQ(0, event(326, 0, {AT_FDCWD_ARG, name, how_at, 24}, TP_SYS_ENTER));
		EXPECT_EQ(0, event(327, -14, {AT_FDCWD_ARG, name, how_at, 24}));
	}
	EXPECT_TRUE(take().empty());
	// Three addresses, each tried at enter and at exit, with one drop counted per event.
	EXPECT_EQ(6u, info().drop_pf);
}

TEST_F(OpenFillerTest, OpenByHandleAtResolvesThePathOfEveryDescriptor)
{
	// This call passes a handle instead of a name, so the path has to come from the descriptor it
	// returned. Descriptor 0 is a success like any other, and a path that cannot be resolved still
	// leaves device and inode 13 in the record.
	struct {
		const char *name;
		plat_s64 ret;
		bool install;
		sim::open_file file;
		std::string path; /* expected, "" for an empty parameter */
		plat_u32 flags;
		plat_u64 ino;
	} cases[] = {
		{"descriptor 0", 0, true, {MKDEV_8_1, 11, false, 0, "/srv/a", false}, "/srv/a", 0x1, 11},
		{"descriptor 9, lower layer", 9, true, {MKDEV_8_1, 12, false, 2, "/merged/b", false},
		 "/merged/b", 0x1 | 0x10000, 12},
		{"the path cannot be resolved", 9, true, {MKDEV_8_1, 13, false, 0, "/x", true}, "", 0x1, 13},
		{"failed call", -116, true, {MKDEV_8_1, 14, false, 0, "/y", false}, "", 0x1, 0},
		{"descriptor already closed", 10, false, {}, "", 0x1, 0},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		sim::reset_files();
		if (k.install)
			sim::fd_install(k.ret < 0 ? 0 : (plat_s32)k.ret, k.file);
		seen_record r = one(337, k.ret, {AT_FDCWD_ARG, USER_BASE, 0});
		ASSERT_EQ(6u, r.params.size());
		EXPECT_EQ(k.ret, param_s64(r, 0));
		EXPECT_EQ(-100, param_s64(r, 1));
		EXPECT_EQ(k.flags, param_u64(r, 2));
		EXPECT_EQ(k.path.empty() ? std::string() : with_nul(k.path), bytes(r, 3));
		// A nonzero inode also marks the rows where a file is found, so a new row with an open
		// file needs an inode other than 0.
		EXPECT_EQ(k.ino ? ENCODED_8_1 : 0u, param_u64(r, 4));
		EXPECT_EQ(k.ino, param_u64(r, 5));
	}
	/* A failed call looks nothing up at all. */
	sim::reset_files();
	// The reset before this call matters for the count as well: the rows above did resolve paths,
	// and only look-ups of this failed call may show.
	one(337, -9, {3, USER_BASE, 0});
	EXPECT_EQ(0, sim::path_lookups());
}

TEST_F(OpenFillerTest, UnroutedOpenAndCreat)
{
	const plat_uptr name = user_string("/etc/x.conf");
	// There is no directory descriptor, so the name comes first. Mode 0777 without O_CREAT is
	// reported as 0.
	seen_record oe = one(2, 0, {name, 0, 0777}, TP_SYS_ENTER);
	ASSERT_EQ(3u, oe.params.size());
	EXPECT_EQ(with_nul("/etc/x.conf"), bytes(oe, 0));
	EXPECT_EQ(0x1u, param_u64(oe, 1));
	EXPECT_EQ(0u, param_u64(oe, 2));

	sim::fd_install(4, {MKDEV_8_1, 77, true, 1, "", false});
	seen_record ox = one(3, 4, {name, O_CREAT_K | O_WRONLY_K, 0644});
	ASSERT_EQ(6u, ox.params.size());
	EXPECT_EQ(4, param_s64(ox, 0));
	EXPECT_EQ(0x2u | 0x4 | 0x4000 | 0x8000, param_u64(ox, 2));
	EXPECT_EQ(0644u, param_u64(ox, 3));
	EXPECT_EQ(ENCODED_8_1, param_u64(ox, 4));
	EXPECT_EQ(77u, param_u64(ox, 5));

	/* creat always reports its mode; its layer goes into creat_flags. */
	seen_record ce = one(58, 0, {name, 0100755}, TP_SYS_ENTER);
	ASSERT_EQ(2u, ce.params.size());
	EXPECT_EQ(0755u, param_u64(ce, 1));
	// The file is marked created in all three rounds, yet layer 0 expects 0: creat_flags holds the
	// layer and says nothing about creation. The layer values also differ from those in the open
	// flags, 1 and 2 here against 0x8000 and 0x10000 there.
	for (plat_u8 layer : {0, 1, 2}) {
		sim::fd_install(4, {MKDEV_8_1, 78, true, layer, "", false});
		seen_record cx = one(59, 4, {name, 0600});
		ASSERT_EQ(6u, cx.params.size());
		EXPECT_EQ(0600u, param_u64(cx, 2));
		EXPECT_EQ(78u, param_u64(cx, 4));
		EXPECT_EQ(2u, cx.lengths[5]);
		EXPECT_EQ(layer == 1 ? 1u : layer == 2 ? 2u : 0u, param_u64(cx, 5)) << int(layer);
	}
}

TEST_F(OpenFillerTest, ATaskWithoutDescriptorTableReportsNothingOpened)
{
	// The file is installed before the table is taken away, so a filler that still reached it
	// would report created, upper layer and inode 42. What remains is 0x5, the translated
	// arguments alone.
	sim::fd_install(3, {MKDEV_8_1, 42, true, 1, "/a", false});
	sim::set_no_file_table(true);
	seen_record r = one(307, 3, {AT_FDCWD_ARG, 0, O_CREAT_K, 0600});
	EXPECT_EQ(0x5u, param_u64(r, 3));
	EXPECT_EQ(0u, param_u64(r, 5));
	EXPECT_EQ(0u, param_u64(r, 6));
}

} // namespace
