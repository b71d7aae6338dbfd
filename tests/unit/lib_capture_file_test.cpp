/*
 * liborvik's capture files: what is written reads back the same, in the
 * same order, with the same decoded lines; damaged files are refused with
 * a reason and never read past.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "lib_record_builder.h"
#include "orvik/capture_file.h"
#include "records/capture_rotation.h"
#include "orvik/format.h"
#include "tables/ioctl_abi.h"

namespace {

using namespace orvik;

// A file under /tmp that lives as long as the object: the constructor creates it, the destructor
// unlinks it. Hand it on by reference, since a copy would unlink the same path when it goes and
// leave the original without its file.
struct temp_file {
	std::string path;
	temp_file()
	{
		// mkstemp replaces the X's in place, so the template has to be a writable array and path
		// is taken from it only afterwards.
		char tmpl[] = "/tmp/orvik-capture-test-XXXXXX";
		int fd = mkstemp(tmpl);
		EXPECT_GE(fd, 0);
		close(fd);
		path = tmpl;
	}
	~temp_file() { unlink(path.c_str()); }
	std::vector<uint8_t> bytes() const
	{
		std::vector<uint8_t> b;
		FILE *f = fopen(path.c_str(), "rb");
		// An int, not a byte, so that EOF stays distinct from a data byte of 0xff.
		int c;
		while ((c = fgetc(f)) != EOF)
			b.push_back((uint8_t)c);
		fclose(f);
		return b;
	}
	void write(const std::vector<uint8_t> &b) const
	{
		// Opening with "wb" truncates, so a shorter b leaves no tail of the earlier contents
		// behind. An empty b gives an empty file.
		FILE *f = fopen(path.c_str(), "wb");
		fwrite(b.data(), 1, b.size(), f);
		fclose(f);
	}
};

// The smallest record with a parameter used here: a 26-byte header, one 2-byte length and a 4-byte
// value, 32 bytes in all. The tests use ts as the record's identity when they check which ones
// came back.
std::vector<uint8_t> getuid_record(uint64_t ts, uint32_t uid)
{
	test_record r(203);
	r.ts = ts;
	r.u32(uid);
	return r.build();
}

// The header has four CPUs, so records may name CPUs 0 to 3 and a block for CPU 9 counts as
// damage. The round trip compares these same values after reading.
capture_header test_header()
{
	capture_header h = capture_header_for(4);
	h.boot_ns = 5000;
	h.wall_ns = 1700000000000000000ull;
	h.ring_bytes = 16384;
	snprintf(h.driver_version, sizeof h.driver_version, "10.2.0+driver");
	snprintf(h.kernel_release, sizeof h.kernel_release, "6.12.121+deb12-arm64");
	return h;
}

/* (cpu, record) in the order they were written. */
using record_list = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// The assertions return only from this helper, so after a failure the calling test goes on with an
// incomplete file. Its return type must stay void for ASSERT_TRUE to compile.
void write_capture(const std::string &path, const record_list &recs, bool counters)
{
	capture_writer w;
	ASSERT_TRUE(capture_create(&w, path.c_str(), test_header())) << w.error;
	for (auto &[cpu, rec] : recs)
		ASSERT_TRUE(capture_add_record(&w, cpu, rec.data(), (uint32_t)rec.size()));
	// The counters go in after the last record. The truncation test relies on that order: a file
	// cut anywhere before its end must come back without them.
	if (counters) {
		ppm_ring_info c{};
		c.evt_count = 42;
		c.drop_buf = 3;
		c.switch_count = 9;
		ASSERT_TRUE(capture_add_counters(&w, 2, c));
	}
	ASSERT_TRUE(capture_close(&w)) << w.error;
}

TEST(LibCaptureFile, RoundTripKeepsOrderCpusBytesAndLines)
{
	temp_file tf;
	record_list recs;
	/* Runs of one CPU, a change of CPU, a record as large as a block, a
	 * record without parameters. */
	for (uint32_t i = 0; i < 50; i++)
		recs.push_back({ i / 20, getuid_record(1000 + i, i) });
	// A text of 60000 bytes still fits a 16-bit parameter length. Two such records follow each
	// other on CPU 3, then the stream goes back to CPU 0.
	test_record big(9);
	big.s64(60000).bytes(std::string(60000, 'z')).s64(1).u32(60000);
	recs.push_back({ 3, big.build() });
	recs.push_back({ 3, big.build() });
	recs.push_back({ 0, test_record(39).build() });
	write_capture(tf.path, recs, true);

	capture_reader r;
	ASSERT_TRUE(capture_open(&r, tf.path.c_str())) << r.error;
	EXPECT_EQ(r.hdr.cpu_count, 4u);
	EXPECT_EQ(r.hdr.schema_version, PPM_SCHEMA_VERSION);
	EXPECT_EQ(r.hdr.api_version, PPM_API_VERSION);
	EXPECT_EQ(r.hdr.wall_ns, 1700000000000000000ull);
	EXPECT_EQ(r.hdr.boot_ns, 5000u);
	EXPECT_EQ(r.hdr.ring_bytes, 16384u);
	EXPECT_STREQ(r.hdr.driver_version, "10.2.0+driver");
	EXPECT_STREQ(r.hdr.kernel_release, "6.12.121+deb12-arm64");

	capture_item item;
	format_options opt;
	size_t i = 0;
	bool counters_seen = false;
	for (;;) {
		capture_status st = capture_next(&r, &item);
		if (st == CAP_END)
			break;
		// Counters are checked here and skipped with continue, so i counts records alone and stays
		// in step with recs.
		if (st == CAP_COUNTERS) {
			EXPECT_EQ(item.cpu, 2u);
			EXPECT_EQ(item.counters.evt_count, 42u);
			EXPECT_EQ(item.counters.drop_buf, 3u);
			EXPECT_EQ(item.counters.switch_count, 9u);
			counters_seen = true;
			continue;
		}
		ASSERT_EQ(st, CAP_RECORD) << r.error;
		// Stops the test before recs[i] is read past its end, should the reader hand out more
		// records than were written.
		ASSERT_LT(i, recs.size());
		EXPECT_EQ(item.cpu, recs[i].first) << i;
		// The lengths must agree before memcmp runs, because it reads that many bytes from both
		// sides.
		ASSERT_EQ(item.view.hdr.record_length, recs[i].second.size());
		EXPECT_EQ(memcmp(item.view.bytes, recs[i].second.data(), recs[i].second.size()), 0) << i;
		/* The decoded line is the one the live capture would have printed. */
		record_view live;
		ASSERT_EQ(parse_record(recs[i].second.data(), recs[i].second.size(), &live), REC_OK);
		EXPECT_EQ(event_text(item.view, item.cpu, opt), event_text(live, recs[i].first, opt));
		i++;
	}
	// The loop checks only what it is handed; this catches a reader that ends too early.
	EXPECT_EQ(i, recs.size());
	EXPECT_TRUE(counters_seen);
	capture_end(&r);
}

TEST(LibCaptureFile, AnEmptyCaptureIsJustAHeader)
{
	temp_file tf;
	write_capture(tf.path, {}, false);
	// Closing adds nothing of its own: without records or counters no block follows the header.
	EXPECT_EQ(tf.bytes().size(), CAPTURE_HEADER_BYTES);
	capture_reader r;
	ASSERT_TRUE(capture_open(&r, tf.path.c_str()));
	capture_item item;
	EXPECT_EQ(capture_next(&r, &item), CAP_END);
	// The end is lasting: asking again gives CAP_END once more, not an error.
	EXPECT_EQ(capture_next(&r, &item), CAP_END);
	capture_end(&r);
}

// One way to spoil a good capture: apply edits a copy of its bytes in place, and the reader must
// then refuse it with an error that contains reason.
struct damage {
	const char *what;
	std::function<void(std::vector<uint8_t> &)> apply;
	// True when capture_open itself must refuse the file; false when it opens and capture_next has
	// to end with CAP_ERROR.
	bool open_fails;
	const char *reason;
};

// Overwrites four bytes in the host's byte order. Nothing checks the range, so at + 4 must not
// exceed b.size().
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }
void put64(std::vector<uint8_t> &b, size_t at, uint64_t v) { memcpy(&b[at], &v, 8); }

TEST(LibCaptureFile, DamagedFilesAreRefusedWithTheirReason)
{
	temp_file good;
	// The two records are on different CPUs and so land in two blocks, each with a 12-byte block
	// header and a 32-byte record, 44 bytes together.
	write_capture(good.path, { { 0, getuid_record(1, 1) }, { 1, getuid_record(2, 2) } }, false);
	const std::vector<uint8_t> base = good.bytes();
	// Within a block the kind is at +0, the CPU at +4, the payload length at +8 and the payload at
	// +12. The cases below patch these offsets, and b1 + 44 + 6 leaves six bytes of the second
	// block's header.
	const size_t b1 = CAPTURE_HEADER_BYTES;  /* first block */
	std::vector<damage> cs = {
		{ "empty file", [](auto &b) { b.clear(); }, true, "too short" },
		{ "half a header", [](auto &b) { b.resize(60); }, true, "too short" },
		{ "bad magic", [](auto &b) { b[0] = 'X'; }, true, "bad magic" },
		{ "newer format", [](auto &b) { put32(b, 8, 2); }, true, "format version 2" },
		{ "header too small", [](auto &b) { put32(b, 12, 64); }, true, "header of 64 bytes" },
		{ "header too large", [](auto &b) { put32(b, 12, 1 << 20); }, true, "header of" },
		{ "other schema major", [](auto &b) { put64(b, 16, ppm_version_code(5, 0, 0)); }, true, "schema 5.0.0" },
		{ "no CPUs", [](auto &b) { put32(b, 32, 0); }, true, "0 CPUs" },
		{ "a block of an unknown CPU", [=](auto &b) { put32(b, b1 + 4, 9); }, false, "CPU 9" },
		{ "a huge block", [=](auto &b) { put32(b, b1 + 8, 0xffffffff); }, false, "block of 4294967295 bytes" },
		{ "a block cut short", [](auto &b) { b.resize(b.size() - 5); }, false, "cut short" },
		{ "a block header cut short", [=](auto &b) { b.resize(b1 + 44 + 6); }, false, "truncated block header" },
		{ "a counters block of the wrong size", [=](auto &b) { put32(b, b1, 2); }, false, "counters block" },
	};
	for (const damage &d : cs) {
		// Every case starts from the undamaged bytes, so no damage carries over into the next one.
		std::vector<uint8_t> b = base;
		d.apply(b);
		temp_file tf;
		tf.write(b);
		capture_reader r;
		bool opened = capture_open(&r, tf.path.c_str());
		EXPECT_EQ(!opened, d.open_fails) << d.what << ": " << r.error;
		if (opened) {
			capture_item item;
			capture_status st;
			int n = 0;
			// A bad record does not end the reading, so the loop passes over it. Only CAP_ERROR
			// may end it; a CAP_END here would mean that the damage went unnoticed.
			while ((st = capture_next(&r, &item)) == CAP_RECORD || st == CAP_BAD_RECORD)
				n += st == CAP_RECORD;
			EXPECT_EQ(st, CAP_ERROR) << d.what;
			EXPECT_LE(n, 2) << d.what;
		}
		// Checked for both kinds of case: the error text is set whether opening or a later read
		// failed.
		EXPECT_NE(r.error.find(d.reason), std::string::npos) << d.what << ": " << r.error;
		capture_end(&r);
	}
}

TEST(LibCaptureFile, ABadRecordIsSkippedToTheNextGoodOneAndCounted)
{
	temp_file tf;
	auto bad = getuid_record(2, 2);
	// The record was built with one parameter, so a count of 7 contradicts the rest of it while
	// its length stays right.
	bad[22] = 7; /* param_count */
	write_capture(tf.path, { { 0, getuid_record(1, 1) }, { 0, bad }, { 0, getuid_record(3, 3) }, { 1, getuid_record(4, 4) } },
		      false);
	capture_reader r;
	ASSERT_TRUE(capture_open(&r, tf.path.c_str()));
	capture_item item;
	ASSERT_EQ(capture_next(&r, &item), CAP_RECORD);
	EXPECT_EQ(item.view.hdr.timestamp_ns, 1u);
	ASSERT_EQ(capture_next(&r, &item), CAP_BAD_RECORD);
	EXPECT_EQ(item.why.error, REC_BAD_PARAM_COUNT);
	EXPECT_EQ(item.cpu, 0u);
	// Exactly the 32 bytes of the bad record are given up, nothing of its neighbour.
	EXPECT_EQ(item.skipped, bad.size());
	/* The record after it in the same block is found again. */
	ASSERT_EQ(capture_next(&r, &item), CAP_RECORD);
	EXPECT_EQ(item.view.hdr.timestamp_ns, 3u);
	ASSERT_EQ(capture_next(&r, &item), CAP_RECORD);
	EXPECT_EQ(item.view.hdr.timestamp_ns, 4u);
	EXPECT_EQ(item.cpu, 1u);
	EXPECT_EQ(capture_next(&r, &item), CAP_END);
	// The reader's totals agree with the single item reported above. No counters block was
	// written, so counters_seen stays false.
	EXPECT_EQ(r.bad_records, 1u);
	EXPECT_EQ(r.skipped_bytes, bad.size());
	EXPECT_FALSE(r.counters_seen);
	capture_end(&r);
}

/* What a reader makes of a damaged file: the stamps of the records it
 * handed out, how it ended, and what it counted. */
struct read_back {
	std::vector<uint64_t> stamps;
	// Also the value left when the file could not be opened, so opened has to be checked before
	// end means anything.
	capture_status end = CAP_END;
	uint64_t bad = 0, skipped = 0;
	bool counters = false;
	bool opened = false;
};

// Reads the bytes through a temporary file until the end or an error. Bad records, counters and
// other items add no stamp; the totals are copied from the reader before capture_end.
read_back read_all(const std::vector<uint8_t> &b)
{
	temp_file tf;
	tf.write(b);
	read_back out;
	capture_reader r;
	out.opened = capture_open(&r, tf.path.c_str());
	if (out.opened) {
		capture_item item;
		capture_status st;
		while ((st = capture_next(&r, &item)) != CAP_END && st != CAP_ERROR)
			if (st == CAP_RECORD)
				out.stamps.push_back(item.view.hdr.timestamp_ns);
		out.end = st;
		out.bad = r.bad_records;
		out.skipped = r.skipped_bytes;
		out.counters = r.counters_seen;
	}
	capture_end(&r);
	return out;
}

TEST(LibCaptureFile, ATruncationAtEveryOffsetKeepsEveryWholeRecordBeforeIt)
{
	temp_file good;
	record_list recs;
	for (uint64_t ts = 1; ts <= 6; ts++)
		recs.push_back({ (uint32_t)(ts > 3), getuid_record(ts, (uint32_t)ts) });
	write_capture(good.path, recs, true);
	const std::vector<uint8_t> base = good.bytes();
	// All six records have the same size, which lets the offsets below be computed instead of
	// searched for.
	const size_t rec_len = recs[0].second.size();
	/* Where each record ends in the file: two blocks of three. */
	std::vector<size_t> ends;
	// With 32-byte records the ends lie 44, 76 and 108 bytes after the file header for the first
	// block, and 152, 184 and 216 for the second, whose own 12-byte header comes in between.
	for (size_t blk = 0; blk < 2; blk++)
		for (size_t i = 1; i <= 3; i++)
			ends.push_back(CAPTURE_HEADER_BYTES + blk * (12 + 3 * rec_len) + 12 + i * rec_len);
	// Starts at the full file header, since a shorter file would not open, and stops one byte
	// short of the whole file, which is read separately after the loop.
	for (size_t cut = CAPTURE_HEADER_BYTES; cut < base.size(); cut++) {
		std::vector<uint8_t> b(base.begin(), base.begin() + (long)cut);
		read_back got = read_all(b);
		ASSERT_TRUE(got.opened) << cut;
		// Counts the records that lie completely before the cut. A cut 100 bytes after the file
		// header has passed 44 and 76 but not 108, so two records are expected.
		size_t whole = 0;
		while (whole < ends.size() && ends[whole] <= cut)
			whole++;
		ASSERT_EQ(got.stamps.size(), whole) << "cut at " << cut;
		for (size_t i = 0; i < whole; i++)
			EXPECT_EQ(got.stamps[i], i + 1) << "cut at " << cut;
		/* Cut inside a block: an error after its records; cut at a
		 * block boundary: a clean end without the counters. */
		EXPECT_FALSE(got.counters) << cut;
		// A cut 108 bytes after the file header falls on ends[2] and reads as a clean end; at 109
		// one byte of the next block header is left, which is an error.
		const bool at_boundary = cut == CAPTURE_HEADER_BYTES || cut == ends[2] || cut == ends[5] ||
					 (cut > ends[5] && (cut - ends[5]) % (12 + sizeof(ppm_ring_info)) == 0);
		EXPECT_EQ(got.end, at_boundary ? CAP_END : CAP_ERROR) << "cut at " << cut;
	}
	read_back whole = read_all(base);
	EXPECT_EQ(whole.stamps.size(), 6u);
	EXPECT_TRUE(whole.counters);
}

TEST(LibCaptureFile, AFlippedByteCostsOnlyTheRecordsItTouches)
{
	temp_file good;
	record_list recs;
	for (uint64_t ts = 1; ts <= 8; ts++)
		recs.push_back({ 0, getuid_record(ts, (uint32_t)ts) });
	write_capture(good.path, recs, true);
	const std::vector<uint8_t> base = good.bytes();
	const size_t rec_len = recs[0].second.size();
	// All eight records are on CPU 0 and share one block, so the first starts right after a single
	// block header and the others follow every rec_len bytes.
	const size_t first = CAPTURE_HEADER_BYTES + 12;
	/* Every byte of the header of the fourth record's, flipped: the
	 * records before and after it stay; what was skipped is counted. */
	for (size_t k = 0; k < 26; k++) {
		std::vector<uint8_t> b = base;
		// The exclusive or with 0xff inverts all eight bits, so the byte is sure to change
		// whatever it held. 3 * rec_len is the start of the fourth record, stamp 4.
		b[first + 3 * rec_len + k] ^= 0xff;
		read_back got = read_all(b);
		ASSERT_TRUE(got.opened);
		EXPECT_EQ(got.end, CAP_END) << k;
		std::vector<uint64_t> want = { 1, 2, 3, 5, 6, 7, 8 };
		// Without a reported bad record the altered one is still handed out, perhaps with another
		// stamp, so only the number of records is compared.
		if (got.bad == 0) {
			/* A flip the check cannot see (the stamp, the thread). */
			EXPECT_EQ(got.stamps.size(), 8u) << k;
			continue;
		}
		EXPECT_EQ(got.bad, 1u) << k;
		// Holds for every header byte the reader objects to: it must find the fifth record by
		// itself and may not lose more than the 32 bytes of the fourth.
		EXPECT_EQ(got.skipped, rec_len) << k;
		EXPECT_EQ(got.stamps, want) << k;
	}
}

/* What one file of a rotation holds. */
struct file_holds {
	// exists means that the file opened as a capture, whole that it was read to a clean end and
	// had its counters.
	bool exists = false, whole = false;
	std::vector<uint64_t> stamps;
	bool processes = false, counters = false;
};

// A file that cannot be opened gives the defaults, with exists false. The rotation test uses this
// to show that a file was not made.
file_holds read_rotated(const std::string &path)
{
	file_holds h;
	capture_reader r;
	if (!capture_open(&r, path.c_str()))
		return h;
	h.exists = true;
	capture_item item;
	capture_status st;
	while ((st = capture_next(&r, &item)) != CAP_END && st != CAP_ERROR) {
		if (st == CAP_RECORD)
			h.stamps.push_back(item.view.hdr.timestamp_ns);
		h.processes |= st == CAP_PROCESSES;
		h.counters |= st == CAP_COUNTERS;
	}
	// A clean end alone is not enough, because a file cut between two blocks ends the same way;
	// the counters, written at closing, show that it was finished.
	h.whole = st == CAP_END && r.counters_seen;
	capture_end(&r);
	return h;
}

TEST(LibCaptureFile, RotationBySizeAndTimeKeepsWholeFiles)
{
	// The process id keeps test runs at the same time from writing to each other's files.
	const std::string base = "/tmp/orvik-rotate-" + std::to_string(getpid()) + ".orvik";
	const uint32_t rec_len = (uint32_t)getuid_record(1, 1).size();
	struct rot_case {
		const char *what;
		rotation_limits limits;
		uint64_t step_ns; /* between records */
		std::vector<std::pair<std::string, std::vector<uint64_t>>> files;
	};
	rotation_limits by_size, kept, by_time;
	// Three records of 32 bytes make 96, so the fourth opens the next file and ten records spread
	// as 3, 3, 3 and 1.
	by_size.max_bytes = 3 * rec_len;
	kept.max_bytes = 3 * rec_len;
	// Two files are reused in turn. Records 1 to 3 go to "0", 4 to 6 to "1", then 7 to 9 replace
	// the contents of "0" and 10 those of "1".
	kept.keep = 2;
	// With steps of 1000 the first records come at 1, 1001 and 2001; the fourth, at 3001, is past
	// 2500 and opens a new file. Counted from there, the seventh at 6001 does so again.
	by_time.max_ns = 2500;
	std::vector<rot_case> cs = {
		{ "by size", by_size, 1, { { "", { 1, 2, 3 } }, { "1", { 4, 5, 6 } }, { "2", { 7, 8, 9 } }, { "3", { 10 } } } },
		{ "the last two kept", kept, 1, { { "0", { 7, 8, 9 } }, { "1", { 10 } } } },
		{ "by time", by_time, 1000, { { "", { 1, 2, 3 } }, { "1", { 4, 5, 6 } }, { "2", { 7, 8, 9 } }, { "3", { 10 } } } },
	};
	for (const rot_case &c : cs) {
		rotating_writer w;
		int opened = 0, closed = 0;
		// Called for each new file, so that every one starts with its own process block and can be
		// read without the others. The count is compared with on_close's below.
		w.on_open = [&](capture_writer *cw) {
			opened++;
			return capture_add_processes(cw, "{\"pid\":1}\n");
		};
		w.on_close = [&](capture_writer *cw) {
			closed++;
			// Zeros will do, as only the presence of the counters block is checked.
			ppm_ring_info info{};
			return capture_add_counters(cw, 0, info);
		};
		ASSERT_TRUE(rotating_open(&w, base, test_header(), c.limits, 0)) << w.error;
		for (uint64_t ts = 1; ts <= 10; ts++) {
			auto rec = getuid_record(ts, 1);
			/* Stamps for the records, a clock for the rotation. */
			ASSERT_TRUE(rotating_add_record(&w, 0, rec.data(), (uint32_t)rec.size(), 1 + (ts - 1) * c.step_ns)) << c.what;
		}
		ASSERT_TRUE(rotating_close(&w)) << w.error;
		EXPECT_EQ(opened, closed) << c.what;
		for (auto &[suffix, stamps] : c.files) {
			file_holds h = read_rotated(base + suffix);
			EXPECT_TRUE(h.exists) << c.what << " " << suffix;
			EXPECT_TRUE(h.whole && h.processes && h.counters) << c.what << " " << suffix << ": readable alone";
			EXPECT_EQ(h.stamps, stamps) << c.what << " " << suffix;
		}
		// Numbering wraps at keep, so with two files kept no "2" may appear.
		if (c.limits.keep) {
			EXPECT_FALSE(read_rotated(base + "2").exists) << c.what;
		}
		// Removes every name any case can create, before the next case runs: a "2" left by the
		// first case would fail the check above in the second. Names that were not created just
		// make unlink fail.
		for (const char *suffix : { "", "0", "1", "2", "3" })
			unlink((base + suffix).c_str());
	}
}

TEST(LibCaptureFile, DescriptorsAndTheCountersBeyondTheRingInfoComeBack)
{
	temp_file tf;
	capture_writer w;
	ASSERT_TRUE(capture_create(&w, tf.path.c_str(), test_header()));
	const std::string tables = "{\"pid\":7,\"fds\":[]}\n";
	ASSERT_TRUE(capture_add_descriptors(&w, tables));
	auto rec = getuid_record(1, 1);
	ASSERT_TRUE(capture_add_record(&w, 1, rec.data(), (uint32_t)rec.size()));
	ppm_ring_info c{};
	c.drop_buf = 2;
	ASSERT_TRUE(capture_add_counters(&w, 1, c));
	capture_more_counters more;
	more.drop_filler = 5;
	ASSERT_TRUE(capture_add_more_counters(&w, 1, more));
	ASSERT_TRUE(capture_close(&w)) << w.error;

	capture_reader r;
	ASSERT_TRUE(capture_open(&r, tf.path.c_str()));
	capture_item item;
	// Items come back in the order they were added: descriptors, record, counters, more counters.
	ASSERT_EQ(capture_next(&r, &item), CAP_DESCRIPTORS);
	EXPECT_EQ(std::string(item.descriptors.begin(), item.descriptors.end()), tables);
	EXPECT_EQ(capture_next(&r, &item), CAP_RECORD);
	ASSERT_EQ(capture_next(&r, &item), CAP_COUNTERS);
	EXPECT_EQ(item.counters.drop_buf, 2u);
	ASSERT_EQ(capture_next(&r, &item), CAP_MORE_COUNTERS);
	EXPECT_EQ(item.cpu, 1u);
	EXPECT_EQ(item.more.drop_filler, 5u);
	EXPECT_EQ(capture_next(&r, &item), CAP_END);
	capture_end(&r);

	/* A later version's longer block of more counters still gives the
	 * ones this build knows. */
	std::vector<uint8_t> b = tf.bytes();
	// This block names CPU 3 and has 16 bytes of payload: the counter with the value 9 and eight
	// bytes beyond the ones this build knows.
	std::vector<uint8_t> longer = { 6, 0, 0, 0, 3, 0, 0, 0, 16, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1 };
	b.insert(b.end(), longer.begin(), longer.end());
	tf.write(b);
	// The same reader is used again, which is possible because capture_end was called on it first.
	ASSERT_TRUE(capture_open(&r, tf.path.c_str()));
	capture_status st;
	int later = 0;
	while ((st = capture_next(&r, &item)) != CAP_END && st != CAP_ERROR) {
		// The file also holds the block written earlier for CPU 1 with drop_filler 5, so the
		// appended one is picked out by its CPU.
		if (st == CAP_MORE_COUNTERS && item.cpu == 3) {
			later++;
			EXPECT_EQ(item.more.drop_filler, 9u);
		}
	}
	EXPECT_EQ(later, 1);
	EXPECT_EQ(st, CAP_END) << r.error;
	capture_end(&r);
}

TEST(LibCaptureFile, ARotatedFilesCountersAreItsOwnStretch)
{
	ppm_ring_info then{}, now{};
	then.head = 100;
	then.evt_count = 1000;
	then.drop_buf = 10;
	then.drop_pf = 1;
	then.switch_count = 50;
	// Starting from a copy makes each counter not raised below differ by zero, as drop_pf shows: 1
	// before and 1 after gives 0.
	now = then;
	now.head = 200;
	now.tail = 180;
	now.evt_count = 1500;
	now.drop_buf = 17;
	now.switch_count = 80;
	// The difference is taken per counter: 1500 - 1000 = 500 events, 17 - 10 = 7 drops, 80 - 50 =
	// 30 switches.
	const ppm_ring_info d = counters_since(now, then);
	EXPECT_EQ(d.evt_count, 500u);
	EXPECT_EQ(d.drop_buf, 7u);
	EXPECT_EQ(d.drop_pf, 0u);
	EXPECT_EQ(d.switch_count, 30u);
	EXPECT_EQ(d.head, 200u) << "where the ring is, not a difference";
	EXPECT_EQ(d.tail, 180u);
	/* From zero (the first file), the counters themselves. */
	EXPECT_EQ(0, memcmp(&now, &(const ppm_ring_info &)counters_since(now, ppm_ring_info{}), sizeof now));
}

TEST(LibCaptureFile, BlocksOfALaterVersionAreSkipped)
{
	temp_file tf;
	write_capture(tf.path, { { 0, getuid_record(1, 1) } }, false);
	std::vector<uint8_t> b = tf.bytes();
	// A block of kind 9 with three bytes of payload. The reader can step over a kind it does not
	// know because the length is in the block header.
	std::vector<uint8_t> extra = { 9, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c' };
	// Placed before the first block, so the record is found only if exactly the 15 added bytes are
	// skipped.
	b.insert(b.begin() + CAPTURE_HEADER_BYTES, extra.begin(), extra.end());
	tf.write(b);
	capture_reader r;
	ASSERT_TRUE(capture_open(&r, tf.path.c_str()));
	capture_item item;
	// The unknown block is not reported as an item: the first call already gives the record.
	EXPECT_EQ(capture_next(&r, &item), CAP_RECORD);
	EXPECT_EQ(capture_next(&r, &item), CAP_END);
	capture_end(&r);
}

TEST(LibCaptureFile, AWriteToAFullDeviceIsReported)
{
	capture_writer w;
	// Opening /dev/full succeeds and writes to it fail with ENOSPC, so the error shows up only
	// once data really goes out.
	ASSERT_TRUE(capture_create(&w, "/dev/full", test_header()));
	auto rec = getuid_record(1, 1);
	// The CPU alternates, so each record needs a block of its own. The loop ends at the first
	// failure the writer notes, and the limit keeps it finite if none is noted.
	for (int i = 0; i < 40000 && !w.failed; i++)
		capture_add_record(&w, (uint32_t)(i % 2), rec.data(), (uint32_t)rec.size());
	// Closing must report the failure even if it happened during an earlier add, because the
	// results of those calls are ignored here.
	EXPECT_FALSE(capture_close(&w));
	EXPECT_NE(w.error.find("No space"), std::string::npos) << w.error;

	capture_writer nowhere;
	// The directory does not exist, so creation itself fails; the reason is in the writer's error
	// all the same.
	EXPECT_FALSE(capture_create(&nowhere, "/nonexistent/dir/x.cap", test_header()));
	EXPECT_NE(nowhere.error.find("cannot create"), std::string::npos);
}

} // namespace
