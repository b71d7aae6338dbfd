/*
 * The argument decoders, each writing into a record of a real catalogue
 * event with a sentinel-filled staging page: I/O vectors (sizes, gathering,
 * limits, room, unreadable memory, element counts), poll arrays (the flag
 * translation and the count limit, also for counts whose products wrap),
 * timespec values and socket option values of every variant.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main/consumer.h"
#include "ppm_events/arg_decoders.h"
#include "ppm_events/param_writer.h"
#include "sim/sim.h"
#include "tables/event_catalogue.h"

namespace {

// Calls the argument decoders directly, without the recorder, on a hand-built filler context. For
// each case start() prepares a sentinel-filled record and staging page, the test places its input
// in simulated user memory and sets the arguments, and the decoder runs. Then written() walks the
// length slots and returns the raw parameters for comparison. Since start() clears the whole
// context, arguments and changed limits have to be set after it.
constexpr plat_u8 SENTINEL = 0xEE;
constexpr plat_uptr USER_BASE = 0x400000;
// Far above USER_BASE, from which next_user grows by only a few pages per buffer, so no test maps
// it.
constexpr plat_uptr UNMAPPED = 0x7000000;
// More than a page, so in most cases the staging page is the limit that counts and not the record.
constexpr plat_u32 ROOM = 20000;

/* Events whose parameters the decoders write. */
constexpr plat_u32 SENDMMSG_X = 51;    /* res, fd, size, data, tuple */
constexpr plat_u32 POLL_X = 81;        /* res, fds, timeout */
constexpr plat_u32 NANOSLEEP_X = 135;  /* res, interval */
constexpr plat_u32 SETSOCKOPT_X = 45;  /* res, fd, level, optname, val, optlen */

// Runs through 26 successive character codes from `first` and starts over; it does not wrap at
// 'z', so 'd' runs up to '}'. Neighbouring bytes differ, which makes a shifted or skipped byte
// visible.
std::string pattern(size_t n, char first)
{
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += (char)(first + i % 26);
	return s;
}

class DecoderTest : public ::testing::Test {
protected:
	std::vector<plat_u8> record;
	std::unique_ptr<plat_u8[]> storage;
	ppm_consumer consumer{};
	filler_context ctx{};
	// Only moves forward within a test, so buffers of earlier cases stay mapped and are never
	// overwritten.
	plat_uptr next_user = USER_BASE;

	void SetUp() override
	{
		sim::reset();
		consumer.snap.snaplen = 80;
	}

	/* A record of `event` whose parameter `index` is written next. */
	void start(plat_u32 event, plat_u32 index)
	{
		const plat_u32 nparams = g_event_info[event].nparams;

		// Room for the header, one 2-byte length per parameter and the data. For the six
		// parameters of SETSOCKOPT_X that is the header plus 12 plus 20000 bytes.
		record.assign(PPM_HEADER_LEN + 2 * nparams + ROOM, SENTINEL);
		/* Exactly one page, so a write past it is a sanitizer error. */
		storage.reset(new plat_u8[STRING_STORAGE_SIZE]);
		memset(storage.get(), SENTINEL, STRING_STORAGE_SIZE);
		// Nothing of the previous case may carry over, such as its descriptor or its snapshot
		// decision.
		ctx = {};
		ctx.consumer = &consumer;
		ctx.snap = &consumer.snap;
		ctx.record_body = record.data() + PPM_HEADER_LEN;
		ctx.event_type = event;
		ctx.params_expected = nparams;
		// Pretends that the earlier parameters are already written. Their length slots keep the
		// sentinel and they own no data, so the first decoded parameter starts right behind the
		// length array.
		ctx.params_written = index;
		ctx.data_offset = 2 * nparams;
		ctx.data_room = ROOM;
		ctx.string_storage = storage.get();
		// An impossible descriptor, so a test can see whether the decoder set one.
		ctx.fd = -1;
		first_param = index;
		next_data = ctx.data_offset;
	}

	/* The parameters written since start(), in order. */
	std::vector<std::vector<plat_u8>> written()
	{
		std::vector<std::vector<plat_u8>> out;
		// Correct only because the skipped parameters have no data; reading their sentinel lengths
		// would move the offset far away.
		plat_u32 off = 2 * ctx.params_expected;
		for (plat_u32 i = first_param; i < ctx.params_written; i++) {
			plat_u16 len;
			memcpy(&len, ctx.record_body + 2 * i, 2);
			const plat_u8 *p = ctx.record_body + off;
			out.emplace_back(p, p + len);
			off += len;
		}
		// The lengths have to add up to the offset the decoder reached, so a byte written but not
		// counted fails here.
		EXPECT_EQ(off, ctx.data_offset);
		return out;
	}

	/* Readable user bytes at a fresh page. */
	plat_uptr user_bytes(const void *bytes, size_t n)
	{
		const plat_uptr addr = next_user;
		// Rounds up and adds a page: 48 bytes take two pages, and 0 bytes still take one, so an
		// empty element gets a mapped address.
		const size_t pages = (n + 4095) / 4096 + 1;
		sim::user_map(addr, pages * 4096);
		sim::user_write(addr, bytes, n);
		next_user += pages * 4096;
		return addr;
	}
	// No terminator is written, so the decoders have to go by the length they are given.
	plat_uptr user_string(const std::string &s) { return user_bytes(s.data(), s.size()); }

	plat_u32 first_param = 0;
	plat_u32 next_data = 0;
};

plat_u64 as_u64(const std::vector<plat_u8> &v)
{
	// A 4-byte parameter fills the low half and leaves the rest 0 on a little-endian machine;
	// beyond 8 bytes the rest is ignored.
	plat_u64 x = 0;
	memcpy(&x, v.data(), v.size() < 8 ? v.size() : 8);
	return x;
}

std::string as_string(const std::vector<plat_u8> &v)
{
	return std::string(v.begin(), v.end());
}

/* ---- I/O vectors ---------------------------------------------------------- */

struct element {
	size_t len;
	// When false, the element points at UNMAPPED but still counts with its full length.
	bool readable;
};

struct iov_case {
	const char *name;
	std::vector<element> elements;
	// What the call returned or may transfer; negative stands for a failed call.
	plat_s64 limit;
	plat_u32 flags;
	plat_u32 snaplen;
	int status;
	bool size_written;
	plat_u64 size;
	int data_len;  /* -1: no data parameter */
};

constexpr plat_u32 RW = IOV_PUSH_SIZE | IOV_PUSH_DATA;
constexpr plat_u32 WR = IOV_PUSH_SIZE | IOV_PUSH_DATA | IOV_IS_WRITE;

// On the read side the limit cuts both size and data: 3 + 3 with limit 5 gives 5 and 5. After a
// failure the size is the full sum and the data empty. The write side ignores the limit, so 50 +
// 50 with limit 10 gives 100. The page holds the copied vector too: three elements take 48 bytes
// and one byte stays unused, leaving 4095 - 48 = 4047 for data. For an unreadable element the size
// is already written when copying fails, hence size 8 and no data.
const iov_case k_iov_cases[] = {
	{"zero vectors, read side", {}, 10, RW, 80, STATUS_OK, true, 0, 0},
	{"zero vectors, write side", {}, 80, WR, 80, STATUS_OK, true, 0, 0},
	{"read limit inside the second element", {{3, true}, {3, true}}, 5, RW, 80, STATUS_OK, true, 5, 5},
	{"empty first element is passed over", {{0, true}, {10, true}}, 10, RW, 80, STATUS_OK, true, 10, 10},
	{"read side with nothing transferred", {{10, true}}, 0, RW, 80, STATUS_OK, true, 0, 0},
	{"read side failed call: size is the sum, data empty", {{10, true}}, -11, RW, 80, STATUS_OK, true, 10, 0},
	{"write side past the snapshot length", {{200, true}}, 80, WR, 80, STATUS_OK, true, 200, 80},
	{"write side: room of the page, then the snapshot length", {{2000, true}, {2000, true}, {2000, true}},
	 10000, WR, 10000, STATUS_OK, true, 6000, 4095 - 48},
	{"write side: the limit does not cut", {{50, true}, {50, true}}, 10, WR, 1000, STATUS_OK, true, 100, 100},
	{"unreadable second element", {{4, true}, {4, false}}, 8, RW, 80, STATUS_BAD_USER_MEMORY, true, 8, -1},
	{"unreadable element past the limit is never read", {{4, true}, {4, false}}, 4, RW, 80, STATUS_OK, true, 4, 4},
	{"size only", {{7, true}, {9, true}}, 100, IOV_PUSH_SIZE, 80, STATUS_OK, true, 16, -1},
	{"data only", {{7, true}, {9, true}}, 100, IOV_PUSH_DATA, 80, STATUS_OK, false, 0, 16},
};

TEST_F(DecoderTest, IoVectorsAsTable)
{
	for (const iov_case &k : k_iov_cases) {
		SCOPED_TRACE(k.name);
		consumer.snap.snaplen = k.snaplen;
		/* Elements' data follow each other in one pattern, so the gathered
		 * bytes are a prefix of it whatever the element bounds. */
		std::string all;
		std::vector<plat_u64> vec;
		for (const element &e : k.elements) {
			std::string part = pattern(e.len, (char)('a' + all.size() % 26));
			plat_uptr base = e.readable ? user_string(part) : UNMAPPED;
			// Base and length as two 8-byte words make one iovec, which is why the array below is
			// size() * 8 bytes long.
			vec.push_back(base);
			vec.push_back(e.len);
			all += part;
		}
		// Without elements the address is null, and the decoder has to succeed all the same.
		const plat_uptr iov = vec.empty() ? 0 : user_bytes(vec.data(), vec.size() * 8);

		// In this event size is parameter 2 and data parameter 3, so a call that writes only data
		// has to start at 3.
		start(SENDMMSG_X, (k.flags & IOV_PUSH_SIZE) ? 2 : 3);
		// The upper half is junk; the descriptor checked below must be the low 32 bits, 7.
		ctx.args[0] = 0xFFFFFFFF00000007ULL;
		ASSERT_EQ(parse_readv_writev_bufs(&ctx, iov, k.elements.size(), k.limit, k.flags), k.status);

		// Read after failures too, to check which parameters were complete before the decoder gave
		// up.
		auto params = written();
		size_t i = 0;
		if (k.size_written) {
			ASSERT_GT(params.size(), i);
			EXPECT_EQ(params[i].size(), 4u);
			EXPECT_EQ(as_u64(params[i]), k.size);
			i++;
		}
		if (k.data_len < 0) {
			EXPECT_EQ(params.size(), i) << "no data parameter";
			continue;
		}
		ASSERT_EQ(params.size(), i + 1);
		EXPECT_EQ(as_string(params[i]), all.substr(0, k.data_len));
		// Looking up the descriptor belongs to copying data, so it is not expected when there is
		// nothing to copy.
		if (k.data_len > 0) {
			EXPECT_EQ(ctx.fd, 7) << "the call's descriptor decides the snapshot length";
			EXPECT_TRUE(ctx.enforce_snaplen);
		}
		EXPECT_EQ(storage[STRING_STORAGE_SIZE - 1], SENTINEL) << "the page's last byte stays unused";
	}
}

TEST_F(DecoderTest, IoVectorElementCountLimit)
{
	/* 256 elements of one byte each, all pointing at one readable byte. */
	const plat_uptr byte = user_string("x");
	std::vector<plat_u64> vec;
	for (int i = 0; i < 256; i++) {
		vec.push_back(byte);
		vec.push_back(1);
	}
	// All 256 entries are readable, so a refusal of 256 can only come from the limit and not from
	// a fault.
	const plat_uptr iov = user_bytes(vec.data(), vec.size() * 8);
	struct {
		plat_u64 count;
		int status;
	} cases[] = {
		{255, STATUS_OK},
		{256, STATUS_NO_ROOM},
		{1ULL << 60, STATUS_NO_ROOM},  /* count × 16 wraps to 0 */
		{0xFFFFFFFFULL, STATUS_NO_ROOM},
		{~0ULL, STATUS_NO_ROOM},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.count);
		start(SENDMMSG_X, 2);
		// Neither the limit of 1000 nor the snapshot length of 80 matters: 255 × 16 = 4080 bytes
		// of vector leave 15 for data, while the size still reports all 255.
		ASSERT_EQ(parse_readv_writev_bufs(&ctx, iov, k.count, 1000, WR), k.status);
		auto params = written();
		if (k.status != STATUS_OK) {
			EXPECT_TRUE(params.empty());
			continue;
		}
		ASSERT_EQ(params.size(), 2u);
		EXPECT_EQ(as_u64(params[0]), 255u);
		EXPECT_EQ(params[1].size(), 4095u - 255 * 16) << "the copied vector leaves 15 bytes of room";
	}
}

TEST_F(DecoderTest, IoVectorUnreadableVectorWritesNothing)
{
	start(SENDMMSG_X, 2);
	// The vector itself faults before any size is known, unlike an unreadable element, which
	// leaves the size behind.
	EXPECT_EQ(parse_readv_writev_bufs(&ctx, UNMAPPED, 2, 100, RW), STATUS_BAD_USER_MEMORY);
	EXPECT_TRUE(written().empty());
}

TEST_F(DecoderTest, IoVectorSizeWriteFailureStops)
{
	const std::string data = "hello";
	plat_u64 vec[2] = {user_string(data), data.size()};
	const plat_uptr iov = user_bytes(vec, sizeof(vec));

	start(SENDMMSG_X, 2);
	// Set after start(), which would put it back to ROOM.
	ctx.data_room = 3; /* not enough for the 4-byte size */
	EXPECT_EQ(parse_readv_writev_bufs(&ctx, iov, 1, 100, RW), STATUS_NO_ROOM);
	// A size that does not fit is not counted, and the data must not be tried, as it would land in
	// the size's slot.
	EXPECT_EQ(ctx.params_written, 2u);
}

/* ---- poll arrays ---------------------------------------------------------- */

struct pollfd_bytes {
	plat_s32 fd;
	plat_u16 events;
	plat_u16 revents;
};

struct fdlist_entry {
	// In the record an entry takes 10 bytes, but this struct is padded to more, so its fields are
	// copied one by one.
	plat_s64 fd;
	plat_u16 flags;
};

std::vector<fdlist_entry> parse_fdlist(const std::vector<plat_u8> &p, plat_u16 *count)
{
	std::vector<fdlist_entry> out;
	// The caller has to make sure that at least the 2-byte count is there.
	memcpy(count, p.data(), 2);
	// Goes by the bytes present and not by the count, so a test can compare the two.
	for (size_t off = 2; off + 10 <= p.size(); off += 10) {
		fdlist_entry e;
		memcpy(&e.fd, p.data() + off, 8);
		memcpy(&e.flags, p.data() + off + 8, 2);
		out.push_back(e);
	}
	return out;
}

TEST_F(DecoderTest, PollFlagTranslation)
{
	struct {
		plat_u16 kernel;
		plat_u16 code;
	} cases[] = {
		{0x0001, 0x001}, {0x0002, 0x002}, {0x0004, 0x004}, {0x2000, 0x008},
		{0x0008, 0x010}, {0x0010, 0x020}, {0x0020, 0x040}, {0x0040, 0x080},
		{0x0080, 0x100}, {0x0100, 0x200}, {0x0200, 0x400},
		{0x2001, 0x009}, {0x0400, 0}, {0x1000, 0}, {0x8000, 0}, {0xFFFF, 0x7FF},
	};
	// Bits without a code are dropped: 0xFFFF gives the eleven known codes, 0x7FF. Combined bits
	// add up, so 0x2001 gives 0x1 | 0x8 = 0x9.
	for (const auto &k : cases)
		EXPECT_EQ(poll_events_to_codes(k.kernel), k.code) << std::hex << k.kernel;
}

TEST_F(DecoderTest, PollArrayWithReturnedEvents)
{
	// The requested events differ while the returned ones are equal, so flags taken from the wrong
	// field would show. Three entries make 2 + 3 × 10 = 32 bytes.
	const pollfd_bytes fds[3] = {{3, 0x1, 0x2001}, {-1, 0x4, 0x2001}, {1000, 0, 0x2001}};
	start(POLL_X, 1);
	ctx.args[0] = user_bytes(fds, sizeof(fds));
	ctx.args[1] = 3;
	ASSERT_EQ(poll_parse_fds(&ctx), STATUS_OK);
	auto params = written();
	ASSERT_EQ(params.size(), 1u);
	ASSERT_EQ(params[0].size(), 32u);
	plat_u16 count;
	auto entries = parse_fdlist(params[0], &count);
	EXPECT_EQ(count, 3);
	ASSERT_EQ(entries.size(), 3u);
	const plat_s64 want_fd[3] = {3, -1, 1000};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(entries[i].fd, want_fd[i]) << "sign-extended";
		EXPECT_EQ(entries[i].flags, 0x9) << "POLLIN | POLLRDHUP";
	}
}

TEST_F(DecoderTest, PollCountLimitAndUnreadableArray)
{
	// One entry more than fits. Each descriptor takes 8 bytes of staging for the input and 10 for
	// the output, plus 2 for the count: 227 need 4088 bytes, 228 need 4106, more than a page.
	std::vector<pollfd_bytes> fds(228);
	for (size_t i = 0; i < fds.size(); i++)
		fds[i] = {(plat_s32)i, 0, 0x4};
	const plat_uptr array = user_bytes(fds.data(), fds.size() * sizeof(pollfd_bytes));
	struct {
		const char *name;
		plat_uptr array;
		plat_u64 count;
		int status;
		plat_u32 length;  /* of the parameter, when written */
	} cases[] = {
		{"the most that fit", array, 227, STATUS_OK, 2 + 10 * 227},
		{"one more", array, 228, STATUS_NO_ROOM, 0},
		/* 18·n + 2 wraps to 4 and n × 8 to 8: only a comparison of n itself
		 * refuses these. */
		{"18n + 2 wraps to a small number", array, 0x0E38E38E38E38E39ULL, STATUS_NO_ROOM, 0},
		{"n × 8 wraps to 0", array, 1ULL << 61, STATUS_NO_ROOM, 0},
		{"2^63", array, 1ULL << 63, STATUS_NO_ROOM, 0},
		{"unreadable array", UNMAPPED, 3, STATUS_OK, 2},
		{"null array", 0, 3, STATUS_OK, 2},
		{"no descriptors", array, 0, STATUS_OK, 2},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		start(POLL_X, 1);
		ctx.args[0] = k.array;
		ctx.args[1] = k.count;
		ASSERT_EQ(poll_parse_fds(&ctx), k.status);
		auto params = written();
		if (k.status != STATUS_OK) {
			EXPECT_TRUE(params.empty());
			continue;
		}
		ASSERT_EQ(params.size(), 1u);
		ASSERT_EQ(params[0].size(), k.length);
		plat_u16 count;
		auto entries = parse_fdlist(params[0], &count);
		// An array that cannot be read is no fault here, unlike an I/O vector: the parameter is
		// just the count 0, and (2 - 2) / 10 matches it.
		EXPECT_EQ(count, (k.length - 2) / 10);
		for (size_t i = 0; i < entries.size(); i++) {
			EXPECT_EQ(entries[i].fd, (plat_s64)i);
			EXPECT_EQ(entries[i].flags, 0x4);
		}
	}
}

/* ---- timespec values --------------------------------------------------------- */

TEST_F(DecoderTest, TimespecAsNanoseconds)
{
	struct {
		const char *name;
		bool readable;
		plat_s64 sec, nsec;
		// Seconds × 1000000000 + nanoseconds, so -1 and 500000000 give -500000000. The overflow
		// row is computed unsigned, where wrapping is defined; as 1000000000 is a multiple of 4,
		// 2^62 times it wraps to exactly 0.
		plat_s64 ns;
	} cases[] = {
		{"negative seconds", true, -1, 500000000, -500000000},
		{"seconds and nanoseconds", true, 2, 5, 2000000005},
		{"zero", true, 0, 0, 0},
		{"unreadable", false, 7, 7, 0},
		{"seconds that overflow wrap", true, 1LL << 62, 0, (plat_s64)((1ULL << 62) * 1000000000ULL)},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		plat_s64 ts[2] = {k.sec, k.nsec};
		const plat_uptr p = k.readable ? user_bytes(ts, sizeof(ts)) : UNMAPPED;
		start(NANOSLEEP_X, 1);
		// An unreadable timespec is not an error either; it is recorded as 0.
		ASSERT_EQ(timespec_parse(&ctx, p), STATUS_OK);
		auto params = written();
		ASSERT_EQ(params.size(), 1u);
		ASSERT_EQ(params[0].size(), 8u);
		EXPECT_EQ((plat_s64)as_u64(params[0]), k.ns);
	}
}

/* ---- socket option values ------------------------------------------------- */

struct sockopt_case {
	const char *name;
	plat_s32 level, optname;
	std::vector<plat_u8> value;  /* the user bytes; empty: unreadable pointer */
	// Only the raw variant heeds this length; an integer is read as 4 bytes even when it says 1.
	plat_u32 len;
	// The first byte of the parameter, telling a reader which form the bytes after it have.
	plat_u8 index;
	std::vector<plat_u8> encoded;  /* after the index byte */
};

// Lowest byte first: le(111, 4) is 111, 0, 0, 0. The width may be at most 8, since a shift by 64
// is undefined.
std::vector<plat_u8> le(plat_u64 v, int width)
{
	std::vector<plat_u8> out;
	for (int i = 0; i < width; i++)
		out.push_back((plat_u8)(v >> (8 * i)));
	return out;
}

std::vector<plat_u8> timeval_bytes(plat_s64 sec, plat_s64 usec)
{
	auto out = le((plat_u64)sec, 8);
	auto u = le((plat_u64)usec, 8);
	out.insert(out.end(), u.begin(), u.end());
	return out;
}

// Two 32-bit integers, on = 1 and 5 seconds.
const std::vector<plat_u8> k_linger = {1, 0, 0, 0, 5, 0, 0, 0};

// Only level 1 has typed values; other levels keep raw bytes under index 0, even for the same
// option number. An error is stored negated in 64 bits, so 111 becomes -111. Timeouts become
// nanoseconds: 1 second and 500 microseconds give 1000500000. An unreadable typed value is 0 in
// its full width, while an unreadable raw value is empty.
const sockopt_case k_sockopt_cases[] = {
	{"SO_REUSEADDR, an integer", 1, 2, le(1, 4), 4, 2, le(1, 4)},
	{"SO_RCVBUF, an integer", 1, 8, le(212992, 4), 4, 2, le(212992, 4)},
	{"integer read whatever the length", 1, 2, le(0x01020304, 4), 1, 2, le(0x01020304, 4)},
	{"SO_ERROR 111 as a negative status", 1, 4, le(111, 4), 4, 1, le((plat_u64)-111LL, 8)},
	{"SO_COOKIE, 64 bits", 1, 57, le(0x1122334455667788ULL, 8), 8, 3, le(0x1122334455667788ULL, 8)},
	{"old receive timeout", 1, 20, timeval_bytes(1, 500), 16, 4, le(1000500000, 8)},
	{"old send timeout", 1, 21, timeval_bytes(0, 250000), 16, 4, le(250000000, 8)},
	{"new receive timeout", 1, 66, timeval_bytes(2, 0), 16, 4, le(2000000000, 8)},
	{"new send timeout", 1, 67, timeval_bytes(0, 1), 16, 4, le(1000, 8)},
	{"SO_LINGER keeps its bytes", 1, 13, k_linger, 8, 0, k_linger},
	{"TCP level keeps its bytes", 6, 1, le(1, 4), 4, 0, le(1, 4)},
	{"IP level keeps its bytes", 0, 1, le(0x40, 4), 4, 0, le(0x40, 4)},
	{"raw bytes, only the length given", 6, 1, {1, 2, 3, 4, 5, 6}, 3, 0, {1, 2, 3}},
	{"unreadable integer is 0", 1, 2, {}, 4, 2, le(0, 4)},
	{"unreadable error is 0", 1, 4, {}, 4, 1, le(0, 8)},
	{"unreadable cookie is 0", 1, 57, {}, 8, 3, le(0, 8)},
	{"unreadable timeout is 0", 1, 20, {}, 16, 4, le(0, 8)},
	{"unreadable raw bytes are empty", 6, 1, {}, 4, 0, {}},
	{"raw of length 0 is empty", 6, 1, le(1, 4), 0, 0, {}},
};

TEST_F(DecoderTest, SockoptValuesAsTable)
{
	for (const sockopt_case &k : k_sockopt_cases) {
		SCOPED_TRACE(k.name);
		const plat_uptr p = k.value.empty() ? UNMAPPED : user_bytes(k.value.data(), k.value.size());
		start(SETSOCKOPT_X, 4);
		ASSERT_EQ(parse_sockopt(&ctx, k.level, k.optname, p, k.len), STATUS_OK);
		auto params = written();
		ASSERT_EQ(params.size(), 1u);
		ASSERT_GE(params[0].size(), 1u);
		EXPECT_EQ(params[0][0], k.index);
		// Comparing everything after the index byte also checks the width, so a 4-byte 0 does not
		// pass for an 8-byte one.
		EXPECT_EQ(std::vector<plat_u8>(params[0].begin() + 1, params[0].end()), k.encoded);
	}
}

/* The variant of every socket-level option number, at the class bounds. */
TEST_F(DecoderTest, SockoptVariantBySocketLevelOption)
{
	// The numbers sit on both sides of each change of variant, for example 19, 20, 21 and 22
	// around the old timeouts.
	struct {
		plat_s32 optname;
		plat_u8 index;
	} cases[] = {
		{-1, 0}, {0, 0}, {1, 2}, {3, 2}, {4, 1}, {5, 2}, {12, 2}, {13, 0}, {14, 2},
		{16, 2}, {17, 0}, {18, 2}, {19, 2}, {20, 4}, {21, 4}, {22, 2}, {25, 2}, {26, 0},
		{27, 2}, {28, 0}, {29, 0}, {30, 2}, {34, 2}, {35, 0}, {36, 2}, {37, 0}, {38, 2},
		{49, 2}, {50, 0}, {56, 0}, {57, 3}, {58, 0}, {65, 0}, {66, 4}, {67, 4}, {68, 0},
		{1000, 0},
	};
	// Sixteen zero bytes suffice for the widest variant, a timeout, so every option can share this
	// one buffer.
	const plat_uptr p = user_bytes(timeval_bytes(0, 0).data(), 16);
	for (const auto &k : cases) {
		SCOPED_TRACE(k.optname);
		start(SETSOCKOPT_X, 4);
		ASSERT_EQ(parse_sockopt(&ctx, 1, k.optname, p, 4), STATUS_OK);
		auto params = written();
		ASSERT_EQ(params.size(), 1u);
		// The value is not compared here, as the table test covers the encodings.
		EXPECT_EQ(params[0][0], k.index);
	}
}

} // namespace
