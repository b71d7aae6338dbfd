/*
 * setsockopt and getsockopt exits: the level and option translations, the
 * value by its type, the length from the argument or from the caller's
 * length word, and failed calls (a bad descriptor, bad pointers) decoded
 * the same way.
 */
#include "net_filler_fixture.h"

#include "ppm_fillers/fillers.h"

namespace {

// Feeds socket option exits to the recorder and compares the single record each publishes with the
// values it must carry. The tests of the two tables map the option value in user memory, or pass
// UNMAPPED, run the event and hand the record to one shared check. Further tests cover an
// unreadable length word, the socket level's option codes and a ring too full for the value. A
// record holds result, descriptor, level, option, value and length, in that order.
constexpr plat_u32 SETSOCKOPT_X = 45;
constexpr plat_u32 GETSOCKOPT_X = 47;
constexpr plat_u32 NR_SETSOCKOPT = 208;
constexpr plat_u32 NR_GETSOCKOPT = 209;

// A 64-bit timeval as user space lays it out: seconds, then microseconds, 16 bytes in all.
std::vector<plat_u8> tv_bytes(plat_s64 sec, plat_s64 usec)
{
	auto out = le_bytes((plat_u64)sec, 8);
	auto u = le_bytes((plat_u64)usec, 8);
	out.insert(out.end(), u.begin(), u.end());
	return out;
}

struct option_case {
	const char *name;
	plat_s64 ret;
	plat_u64 fd;
	plat_s32 level, optname;
	std::vector<plat_u8> value;  /* user bytes; empty: an unmapped pointer */
	plat_u32 len;                /* argument (set) or length word (get) */
	// In the tables below level 1 becomes 1, level 6 becomes 2 and level 0 stays 0; option_code is
	// nonzero only at level 1.
	plat_u8 level_code, option_code;
	std::vector<plat_u8> val;    /* the dynamic parameter: index byte, then the value */
};

// The index tells the form of the bytes after it: here 0 is raw bytes, 1 a negated error in 8
// bytes, 2 a 4-byte integer, 3 an 8-byte integer and 4 nanoseconds in 8 bytes.
std::vector<plat_u8> val(plat_u8 index, std::vector<plat_u8> bytes)
{
	bytes.insert(bytes.begin(), index);
	return bytes;
}

const std::vector<plat_u8> k_linger = {1, 0, 0, 0, 30, 0, 0, 0};

// Timeouts come out in nanoseconds: 1 s and 500 us give 1000000000 + 500 * 1000 = 1000500000. With
// an unmapped pointer an integer option still carries four zero bytes, while a raw one keeps just
// its index byte.
const option_case k_set_cases[] = {
	{"SO_REUSEADDR 1", 0, 3, 1, 2, le_bytes(1, 4), 4, 1, 2, val(2, le_bytes(1, 4))},
	{"TCP_NODELAY keeps its bytes", 0, 3, 6, 1, le_bytes(1, 4), 4, 2, 0, val(0, le_bytes(1, 4))},
	{"IP level keeps its bytes", 0, 3, 0, 1, le_bytes(0x10, 4), 4, 0, 0, val(0, le_bytes(0x10, 4))},
	{"new receive timeout", 0, 3, 1, 66, tv_bytes(1, 500), 16, 1, 20, val(4, le_bytes(1000500000, 8))},
	{"old send timeout", 0, 3, 1, 21, tv_bytes(0, 2), 16, 1, 21, val(4, le_bytes(2000, 8))},
	{"SO_LINGER", 0, 3, 1, 13, k_linger, 8, 1, 13, val(0, k_linger)},
	{"EBADF: decoded all the same", -9, 0xFFFFFFFFULL, 1, 2, le_bytes(1, 4), 4, 1, 2, val(2, le_bytes(1, 4))},
	{"EFAULT integer value is 0", -14, 3, 1, 2, {}, 4, 1, 2, val(2, le_bytes(0, 4))},
	{"EFAULT raw value is empty", -14, 3, 6, 1, {}, 4, 2, 0, val(0, {})},
	{"a fixed-size value ignores a huge length", -22, 3, 1, 8, le_bytes(7, 4), 0x7FFFFFFF, 1, 8,
	 val(2, le_bytes(7, 4))},
};

// SO_ERROR's positive 111 is expected as -111, widened to 8 bytes. The TCP_INFO case maps six
// bytes but its length word says 2, so just {9, 8} may appear.
const option_case k_get_cases[] = {
	{"SO_ERROR 111", 0, 4, 1, 4, le_bytes(111, 4), 4, 1, 4, val(1, le_bytes((plat_u64)-111LL, 8))},
	{"SO_COOKIE", 0, 4, 1, 57, le_bytes(0xABCDEF0123ULL, 8), 8, 1, 53, val(3, le_bytes(0xABCDEF0123ULL, 8))},
	{"SO_RCVBUF", 0, 4, 1, 8, le_bytes(212992, 4), 4, 1, 8, val(2, le_bytes(212992, 4))},
	{"SO_LINGER", 0, 4, 1, 13, k_linger, 8, 1, 13, val(0, k_linger)},
	{"SO_RCVTIMEO", 0, 4, 1, 20, tv_bytes(3, 0), 16, 1, 20, val(4, le_bytes(3000000000ULL, 8))},
	{"TCP_INFO cut to the reported length", 0, 4, 6, 11, {9, 8, 7, 6, 5, 4}, 2, 2, 0, val(0, {9, 8})},
	{"EBADF", -9, 0xFFFFFFFFULL, 1, 4, {}, 4, 1, 4, val(1, le_bytes(0, 8))},
};

class SockoptFillerTest : public NetFillerTest {
protected:
	void check(const option_case &k, const seen_record &r)
	{
		// Fatal, because the indexing below would run past a shorter record.
		ASSERT_EQ(r.params.size(), 6u);
		EXPECT_EQ(r.lengths[0], 8u);
		EXPECT_EQ(param_s64(r, 0), k.ret);
		EXPECT_EQ(param_s64(r, 1), (plat_s64)(plat_s32)k.fd) << "descriptor sign-extended";
		EXPECT_EQ(r.params[2], std::vector<plat_u8>({k.level_code}));
		EXPECT_EQ(r.params[3], std::vector<plat_u8>({k.option_code}));
		EXPECT_EQ(r.params[4], k.val);
		EXPECT_EQ(r.lengths[5], 4u);
		EXPECT_EQ(param_u64(r, 5), k.len);
	}
};

} // namespace

TEST_F(SockoptFillerTest, SetsockoptAsTable)
{
	for (const option_case &k : k_set_cases) {
		SCOPED_TRACE(k.name);
		const plat_uptr p = k.value.empty() ? UNMAPPED : user_bytes(k.value.data(), k.value.size());
		/* The upper halves of the 32-bit arguments are not looked at. */
		ASSERT_EQ(exit_event(SETSOCKOPT_X, NR_SETSOCKOPT, k.ret,
				     {k.fd, 0xFFFFFFFF00000000ULL | (plat_u32)k.level,
				      0x100000000ULL | (plat_u32)k.optname, p, 0x500000000ULL | k.len}),
			  1);
		check(k, only_record());
	}
}

TEST_F(SockoptFillerTest, GetsockoptTakesTheReportedLength)
{
	for (const option_case &k : k_get_cases) {
		SCOPED_TRACE(k.name);
		const plat_uptr p = k.value.empty() ? UNMAPPED : user_bytes(k.value.data(), k.value.size());
		// Unlike setsockopt, the last argument is an address: the length has to be read from user
		// memory.
		const plat_uptr lenp = user_value(k.len);
		ASSERT_EQ(exit_event(GETSOCKOPT_X, NR_GETSOCKOPT, k.ret,
				     {k.fd, (plat_u32)k.level, (plat_u32)k.optname, p, lenp}),
			  1);
		check(k, only_record());
	}
}

TEST_F(SockoptFillerTest, GetsockoptWithUnreadableLength)
{
	const auto value = le_bytes(1, 4);
	const plat_uptr p = user_bytes(value.data(), value.size());
	for (plat_uptr lenp : {(plat_uptr)0, UNMAPPED}) {
		SCOPED_TRACE(lenp);
		ASSERT_EQ(exit_event(GETSOCKOPT_X, NR_GETSOCKOPT, -14, {5, 6, 1, p, lenp}), 1);
		seen_record r = only_record();
		ASSERT_EQ(r.params.size(), 6u);
		EXPECT_EQ(param_u64(r, 5), 0u) << "optlen";
		EXPECT_EQ(r.params[4], std::vector<plat_u8>({0})) << "no raw bytes without a length";

		// The size of this integer comes from the option, so the readable value 1 still shows.
		ASSERT_EQ(exit_event(GETSOCKOPT_X, NR_GETSOCKOPT, -14, {5, 1, 2, p, lenp}), 1);
		r = only_record();
		EXPECT_EQ(r.params[4], val(2, le_bytes(1, 4))) << "fixed-size values ignore the length";
	}
}

TEST_F(SockoptFillerTest, SocketLevelOptionCodes)
{
	// 55, 57 and 59 become 52, 53 and 51, while 66 and 67 share 20 and 21 with the old timeouts.
	// The rows expecting 0 lie between or outside the translated numbers.
	struct {
		plat_s32 kernel;
		plat_u8 code;
	} cases[] = {
		{-5, 0}, {0, 0}, {1, 1}, {20, 20}, {21, 21}, {28, 28}, {29, 0}, {30, 30}, {34, 34},
		{35, 0}, {36, 36}, {37, 0}, {38, 38}, {50, 50}, {51, 0}, {54, 0}, {55, 52},
		{56, 0}, {57, 53}, {58, 0}, {59, 51}, {60, 0}, {65, 0}, {66, 20}, {67, 21}, {68, 0},
	};
	// 16 bytes, so that the timeout options among the cases have a whole timeval to read.
	const plat_uptr p = user_bytes(tv_bytes(0, 0).data(), 16);
	for (const auto &k : cases) {
		SCOPED_TRACE(k.kernel);
		ASSERT_EQ(exit_event(SETSOCKOPT_X, NR_SETSOCKOPT, 0, {3, 1, (plat_u32)k.kernel, p, 4}), 1);
		seen_record r = only_record();
		ASSERT_EQ(r.params.size(), 6u);
		EXPECT_EQ(r.params[3], std::vector<plat_u8>({k.code}));
	}
	/* Only the socket level translates the option. */
	ASSERT_EQ(exit_event(SETSOCKOPT_X, NR_SETSOCKOPT, 0, {3, 6, 2, p, 4}), 1);
	EXPECT_EQ(only_record().params[3], std::vector<plat_u8>({0}));
}

/* A record without room for the value: the event is dropped and counted,
 * never published half written. */
TEST_F(SockoptFillerTest, NoRoomForTheValueDropsTheEvent)
{
	// 56 bytes go before the value, which itself needs 5: its index and a 4-byte integer. A tail
	// of 59 leaves 3, so the room runs out at the value and not earlier.
	const auto value = le_bytes(1, 4);
	const plat_uptr p = user_bytes(value.data(), value.size());
	/* Header, six lengths, res, fd, level, optname, and 2 bytes. */
	info().tail = 26 + 12 + 8 + 8 + 1 + 1 + 2 + 1;
	EXPECT_EQ(exit_event(SETSOCKOPT_X, NR_SETSOCKOPT, 0, {3, 1, 2, p, 4}), 0);
	EXPECT_EQ(info().drop_buf, 1u);
	EXPECT_EQ(info().head, 0u);
}
