/*
 * orvik-capture's lines of file events: paths, open flags and modes by
 * name, device numbers as major:minor in the encoding of each event, data
 * prefixes as escaped text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib_record_builder.h"
#include "format/file_format.h"
#include "orvik/format.h"
#include "orvik/record.h"

namespace {

using namespace orvik;

// A refused record yields the reason as text instead of a line, so the comparison fails with that
// reason in its message.
std::string line_of(const test_record &r)
{
	// Held in a local because the parser gets only a pointer and the view is formatted afterwards.
	const std::vector<uint8_t> b = r.build();
	record_view v;
	record_problem why{};
	if (parse_record(b.data(), b.size(), &v, &why) != REC_OK)
		return "refused: " + describe_problem(why);
	format_options opt;
	return event_text(v, 0, opt);
}

// No case sets a time or a thread, so these are the values test_record starts with; the cpu is the
// 0 passed by line_of.
const std::string T = "22:13:20.123456789 cpu=0 tid=1234 ";

TEST(FileLines, FlagsModesDevicesPathsAndData)
{
	// Device 8:1 appears in two encodings: openat's 0x801 splits at bit 8, mknodat's 0x800001 at
	// bit 20. The write case gives its length, 8, because the data contains a NUL.
	struct {
		const char *what;
		test_record rec;
		std::string expected;
	} cases[] = {
		{"openat exit of a created file on an overlay's upper layer",
		 test_record(307).s64(3).s64(5).str("out/data.txt").u32(0x2 | 0x4 | 0x1000 | 0x4000 | 0x8000)
			 .u32(0640).u32(0x801).u64(1234),
		 T + "openat exit fd=3 dirfd=5 name=\"out/data.txt\" "
		     "flags=O_WRONLY|O_CREAT|O_CLOEXEC|O_F_CREATED|FD_UPPER_LAYER mode=0640 dev=8:1 ino=1234"},
		{"openat2 exit, a device with a minor above 255",
		 test_record(327).s64(4).s64(-100).str("f").u32(0x2401).u32(0700).u32(0x11).u32(0x12310345).u64(9),
		 T + "openat2 exit fd=4 dirfd=AT_FDCWD name=\"f\" flags=O_RDONLY|O_DIRECTORY|O_TMPFILE mode=0700 "
		     "resolve=RESOLVE_BENEATH|RESOLVE_NO_XDEV dev=259:74565 ino=9"},
		{"open_by_handle_at exit with its path",
		 test_record(337).s64(0).s64(7).u32(0x1 | 0x10000).str("/srv/a b").u32(0).u64(0),
		 T + "open_by_handle_at exit fd=0 mountfd=7 flags=O_RDONLY|FD_LOWER_LAYER path=\"/srv/a b\" dev=0:0 ino=0"},
		{"mknodat: the node's device in the kernel's form",
		 test_record(417).s64(0).s64(-100).str("sda1").u32(0x61a4).u32(0x800001),
		 T + "mknodat exit res=0 dirfd=AT_FDCWD path=\"sda1\" mode=060644(S_IROTH|S_IRGRP|S_IWUSR|S_IRUSR|S_IFBLK) dev=8:1"},
		{"write exit: the data prefix escaped",
		 test_record(9).s64(7).bytes(std::string("hi\n\t\"\\\0\x7f", 8)).s64(1).u32(7),
		 T + "write exit res=7 data=\"hi\\n\\t\\\"\\\\\\0\\x7f\" (8 bytes) fd=1 size=7"},
	};
	for (auto &k : cases)
		EXPECT_EQ(k.expected, line_of(k.rec)) << k.what;
}

TEST(FileLines, DeviceNumbers)
{
	/* 259:0x12345 in both encodings. */
	const uint32_t major = 259, minor = 0x12345;
	// The low 8 bits of the minor stay at the bottom, the major starts at bit 8, and the rest of
	// the minor moves up by 12: 0x45 | 0x10300 | 0x12300000 = 0x12310345, the value used in the
	// openat2 case above.
	const uint32_t encoded = (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
	EXPECT_EQ("259:74565", encoded_dev_text(encoded));
	// Here the minor keeps its low 20 bits together and the major sits directly above them.
	EXPECT_EQ("259:74565", kernel_dev_text((major << 20) | minor));
	EXPECT_EQ("0:0", encoded_dev_text(0));
	// All bits set gives the largest of each part: 12 bits of major, 4095, and 20 bits of minor,
	// 1048575.
	EXPECT_EQ("4095:1048575", kernel_dev_text(0xffffffffu));
}

} // namespace
