/*
 * The parameter writer and the user-memory reads: encodings byte for byte,
 * the room and the per-parameter cap, user memory that cannot be read, the
 * snapshot-length cut of data buffers, dynamic parameters and the reports.
 *
 * Each case writes one parameter of a real catalogue event into a record
 * buffer filled with a sentinel byte, so that a write past the room or
 * before the data position shows up as a changed sentinel.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "main/consumer.h"
#include "platform/log.h"
#include "ppm_events/param_writer.h"
#include "sim/sim.h"
#include "tables/event_catalogue.h"
#include "tables/event_codes.h"
#include "tables/value_names.h"

namespace {

// The guard checks work by comparing with this value, so a stray write of 0xEE itself would go
// unnoticed.
constexpr plat_u8 SENTINEL = 0xEE;
// The guard lies inside the buffer, directly behind the data room. An overrun of up to 64 bytes
// lands in it and is reported by offset.
constexpr plat_u32 GUARD_BYTES = 64;
// A multiple of the page size, so USER_BASE + PAGE - k is exactly k bytes before the end of a
// page. The page-edge cases count on that.
constexpr plat_uptr USER_BASE = 0x400000;
constexpr plat_uptr PAGE = 4096;

// The place of one parameter in the catalogue: g_event_info[event].params[index]. It stays an
// aggregate so that tests can write a known place as {event, index}.
struct slot {
	plat_u32 event;
	plat_u32 index;
};

/* The first parameter of the catalogue declared with this type. */
bool find_slot(plat_u32 type, slot *out)
{
	// Lowest event code first, then lowest index. When nothing matches, *out keeps what it held,
	// so a caller must look at the result before it uses the slot.
	for (plat_u32 e = 0; e < PPM_EVENT_COUNT; e++) {
		for (plat_u32 i = 0; i < g_event_info[e].nparams; i++) {
			if (g_event_info[e].params[i].type == type) {
				*out = {e, i};
				return true;
			}
		}
	}
	return false;
}

/* The first dynamic parameter whose table is this one. */
slot dynamic_slot(const param_descriptor *table)
{
	// Tables are matched by address, not by content, so two tables with equal rows would still be
	// told apart.
	for (plat_u32 e = 0; e < PPM_EVENT_COUNT; e++)
		for (plat_u32 i = 0; i < g_event_info[e].nparams; i++)
			if (g_event_info[e].params[i].type == VT_DYNAMIC &&
			    g_event_info[e].params[i].info == table)
				return {e, i};
	// ADD_FAILURE marks the test as failed but does not leave it, so a usable slot has to be
	// returned for the caller to go on with.
	ADD_FAILURE() << "no event uses this dynamic table";
	return {0, 0};
}

// The low `width` bytes of v in the order the record stores them, lowest first:
// le_bytes(0xFFFF0005, 4) is 05 00 FF FF. The width must not exceed 8, since a shift by 64 bits or
// more is undefined.
std::vector<plat_u8> le_bytes(plat_u64 v, plat_u32 width)
{
	std::vector<plat_u8> out;
	for (plat_u32 i = 0; i < width; i++)
		out.push_back((plat_u8)(v >> (8 * i)));
	return out;
}

// The 0 byte is added on request because string parameters carry it and byte buffers do not.
std::vector<plat_u8> bytes_of(const std::string &s, bool with_nul)
{
	std::vector<plat_u8> out(s.begin(), s.end());
	if (with_nul)
		out.push_back(0);
	return out;
}

// Letters a to z repeated, so there is no 0 byte inside and the string ends exactly after n
// characters. A copy from a wrong offset shows unless it is off by a multiple of 26.
std::string pattern(size_t n)
{
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += (char)('a' + i % 26);
	return s;
}

// A test calls start() before each write it examines, then one of the writers on ctx, then one of
// the expect functions. Those compare ctx with data_start and room, which start() remembered and
// the writers do not touch. A second write without a new start() continues the same record.
class ParamWriterTest : public ::testing::Test {
protected:
	std::vector<plat_u8> buf;
	// Lives through all the start() calls of a test: a snaplen set here stays in force for the
	// next record, while everything set in ctx is lost at the next start().
	ppm_consumer consumer{};
	filler_context ctx{};
	plat_u32 data_start = 0;
	plat_u32 room = 0;

	void SetUp() override
	{
		sim::reset();
		// Reports are written once per event code, and that memory is not part of the fixture
		// object. Without this reset a report made by an earlier test could silence the one a
		// later test waits for.
		log_reports_reset();
		// Has an effect only where a test also sets ctx.enforce_snaplen, which start() leaves off.
		consumer.snap.snaplen = 80;
	}

	/* A record of `event` with parameter `index` next, `room` bytes of
	 * data room and a sentinel everywhere. */
	void start(slot s, plat_u32 data_room)
	{
		const plat_u32 nparams = g_event_info[s.event].nparams;

		room = data_room;
		// Layout: header, one 2-byte length per parameter, data room, guard. With 2 parameters the
		// data begins 4 bytes into the body. The assignment may move the storage, so
		// ctx.record_body has to be taken after it.
		buf.assign(PPM_HEADER_LEN + 2 * nparams + data_room + GUARD_BYTES, SENTINEL);
		// Clears enforce_snaplen, route_flags and ring_event_count as well, so tests that need
		// them set them after start().
		ctx = {};
		ctx.consumer = &consumer;
		ctx.snap = &consumer.snap;
		ctx.record_body = buf.data() + PPM_HEADER_LEN;
		ctx.event_type = s.event;
		ctx.params_expected = nparams;
		// The parameters before this one count as written although their length entries still hold
		// the sentinel. The data position below is that of a record in which they were all empty.
		ctx.params_written = s.index;
		ctx.data_offset = 2 * nparams;
		ctx.data_room = data_room;
		data_start = ctx.data_offset;
	}

	plat_u16 length_entry(plat_u32 index) const
	{
		// Copied rather than read through a pointer, because the entry need not be aligned for a
		// 16-bit load.
		plat_u16 v;
		memcpy(&v, ctx.record_body + 2 * index, 2);
		return v;
	}

	std::vector<plat_u8> data(plat_u32 n) const
	{
		// Counted from the start of the data area and not from ctx.data_offset, which has moved on
		// after a write. After several writes this therefore returns the values of all of them in
		// a row.
		const plat_u8 *p = ctx.record_body + data_start;
		return std::vector<plat_u8>(p, p + n);
	}

	/* Nothing behind the room was written. */
	void expect_guard_intact() const
	{
		// The end of the room comes from the remembered `room`: ctx.data_room shrinks with each
		// write and would place the guard too early.
		const plat_u8 *p = ctx.record_body + data_start + room;
		for (plat_u32 i = 0; i < GUARD_BYTES; i++)
			ASSERT_EQ(p[i], SENTINEL) << "byte " << i << " behind the room was written";
	}

	/* A successful write of n bytes to parameter `index`: the entry, the
	 * context and the untouched bytes after it. */
	void expect_committed(slot s, plat_u32 n, plat_u32 length)
	{
		// n is what the write took from the room, length what it stored in the length entry. They
		// are separate arguments so that the two effects are checked on their own, and a dynamic
		// parameter counts its index byte in both.
		EXPECT_EQ(length_entry(s.index), length);
		EXPECT_EQ(ctx.data_offset, data_start + n);
		EXPECT_EQ(ctx.data_room, room - n);
		EXPECT_EQ(ctx.params_written, s.index + 1);
		expect_guard_intact();
	}

	// Looks at the parameter count and the guard. Tests that also require an unmoved data position
	// or an untouched room compare those themselves.
	void expect_not_committed(slot s)
	{
		EXPECT_EQ(ctx.params_written, s.index);
		expect_guard_intact();
	}

	plat_uptr map_user(plat_uptr addr, const void *bytes, plat_size n)
	{
		// An empty block is still given one mapped byte, so the returned address is a mapped one.
		sim::user_map(addr, n ? n : 1);
		sim::user_write(addr, bytes, n);
		return addr;
	}
};

/* The entries that take the same kind of value, each held to the same
 * bytes: the entry by kind (inline where it can be) and the general writer
 * with that kind. */
struct number_writer {
	// Gives writers with different signatures one shape, so that a test can loop over them and
	// hold each to the same expectations. `what` goes into the trace to tell which one failed.
	const char *what;
	int (*write)(filler_context *, plat_u64);
};

// The lambdas capture nothing and so convert to plain function pointers. In the general writer's
// call the first 0 is a length and the last 0 a variant index, neither of which a plain number
// needs.
const number_writer k_number_writers[] = {
	{"write_number", [](filler_context *c, plat_u64 v) { return write_number(c, v); }},
	{"write_arg_by_type", [](filler_context *c, plat_u64 v) { return write_arg_by_type(c, v); }},
	{"general writer",
	 [](filler_context *c, plat_u64 v) { return val_to_ring_kind(c, v, 0, PARAM_NUMBER, 0); }},
};

// The address travels as an integer so that user and kernel strings fit the same signature; the
// kernel wrappers cast it back to a pointer.
struct string_writer {
	const char *what;
	int (*write)(filler_context *, plat_uptr);
};

const string_writer k_user_string_writers[] = {
	{"write_user_string", [](filler_context *c, plat_uptr a) { return write_user_string(c, a); }},
	{"general writer",
	 [](filler_context *c, plat_uptr a) { return val_to_ring_kind(c, a, 0, PARAM_USER_MEM, 0); }},
};

// Must have as many entries as the user table: a test selects between the two arrays with a
// conditional expression, which yields an array to loop over only if both have the same type.
const string_writer k_kernel_string_writers[] = {
	{"write_kernel_string",
	 [](filler_context *c, plat_uptr a) { return write_kernel_string(c, (const char *)a); }},
	{"general writer",
	 [](filler_context *c, plat_uptr a) { return val_to_ring_kind(c, a, 0, PARAM_KERNEL_MEM, 0); }},
};

/* len bytes at addr, in user memory or in the kernel's. */
int write_mem(filler_context *ctx, bool from_user, plat_uptr addr, plat_u32 len)
{
	// Lets one loop run the same block through both entries. The length is explicit here, unlike
	// for strings, whose end is found by their 0 byte.
	return from_user ? write_user_mem(ctx, addr, len)
			 : write_kernel_mem(ctx, (const void *)addr, len);
}

/* ---- fixed widths -------------------------------------------------------- */

struct fixed_case {
	// The type a parameter is declared with and the number of bytes it must take, whatever the
	// width of the number handed over.
	plat_u32 type;
	plat_u32 width;
};

const fixed_case k_fixed_types[] = {
	{VT_INT8, 1}, {VT_UINT8, 1}, {VT_SIGNAL, 1}, {VT_FLAGS8, 1}, {VT_ENUMFLAGS8, 1},
	{VT_INT16, 2}, {VT_UINT16, 2}, {VT_SYSCALLID, 2}, {VT_FLAGS16, 2}, {VT_ENUMFLAGS16, 2},
	{VT_INT32, 4}, {VT_UINT32, 4}, {VT_FLAGS32, 4}, {VT_UID, 4}, {VT_GID, 4},
	{VT_SIGSET, 4}, {VT_MODE, 4}, {VT_ENUMFLAGS32, 4},
	{VT_INT64, 8}, {VT_UINT64, 8}, {VT_ERRNO, 8}, {VT_FD, 8}, {VT_PID, 8},
	{VT_RELTIME, 8}, {VT_ABSTIME, 8},
};

TEST_F(ParamWriterTest, FixedWidthsAtExactRoomAndOneByteShort)
{
	// Eight different bytes with the top bit set, so that a wrong width, byte order or end shows.
	// Stored in 2 bytes it must give 11 22; keeping the high end would give 88 or 77.
	const plat_u64 value = 0x8877665544332211ULL;

	for (const fixed_case &c : k_fixed_types) {
		slot s;
		if (!find_slot(c.type, &s)) {
			/* No event of the catalogue declares a signed byte. */
			EXPECT_EQ(c.type, VT_INT8) << "type " << c.type << " not in the catalogue";
			// find_slot left s unset, so there is no place to test this type at.
			continue;
		}
		for (const number_writer &w : k_number_writers) {
			SCOPED_TRACE("type " + std::to_string(c.type) + " event " + std::to_string(s.event) +
				     ", " + w.what);
			// A number may fill the room to its last byte. Blocks differ: they need at least one
			// byte more than their length.
			start(s, c.width);
			ASSERT_EQ(w.write(&ctx, value), STATUS_OK);
			EXPECT_EQ(data(c.width), le_bytes(value, c.width));
			expect_committed(s, c.width, c.width);

			start(s, c.width - 1);
			EXPECT_EQ(w.write(&ctx, value), STATUS_NO_ROOM);
			expect_not_committed(s);
			// A refused number leaves no partial bytes. For the 1-byte types the room is 0 here
			// and both sides are empty.
			EXPECT_EQ(data(c.width - 1), std::vector<plat_u8>(c.width - 1, SENTINEL));
		}
	}
	// Running out of room is an ordinary result and is not reported in the log.
	EXPECT_EQ(sim::log().size(), 0u);
}

TEST_F(ParamWriterTest, NoRoomAtAllRefusesEvenAnEmptyValue)
{
	slot s;
	ASSERT_TRUE(find_slot(VT_STRING, &s));
	// A null string normally gives an empty parameter and STATUS_OK, but with a room of 0 the
	// writers refuse before they look at the value. push_empty_param is the one that still
	// succeeds there.
	start(s, 0);
	EXPECT_EQ(write_kernel_string(&ctx, nullptr), STATUS_NO_ROOM);
	expect_not_committed(s);
	start(s, 0);
	EXPECT_EQ(write_user_string(&ctx, 0), STATUS_NO_ROOM);
	expect_not_committed(s);
}

/* Whole records as a consumer decodes them. */
TEST_F(ParamWriterTest, ValuesLandByteForByte)
{
	/* close exit: res -2, fd 3. */
	start({PPME_CLOSE_X, 0}, 100);
	// The template arguments name the event and the parameter, and they must match ctx.event_type
	// and the parameter that is next. The second write starts where the first left
	// ctx.data_offset, 8 bytes further on.
	ASSERT_EQ((write_number<PPME_CLOSE_X, 0>(&ctx, (plat_u64)-2LL)), STATUS_OK);
	ASSERT_EQ((write_number<PPME_CLOSE_X, 1>(&ctx, 3)), STATUS_OK);
	EXPECT_EQ(length_entry(0), 8);
	EXPECT_EQ(length_entry(1), 8);
	const std::vector<plat_u8> close_data = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
						 0x03, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(data(16), close_data);
	EXPECT_EQ(ctx.params_written, 2u);

	/* generic exit: a 64-bit number handed over, two bytes stored each. */
	start({PPME_GENERIC_X, 0}, 100);
	// The declared type decides the width: of 0xABCD1234 the low two bytes stay, stored as 34 12.
	// The high half is dropped without an error.
	ASSERT_EQ((write_number<PPME_GENERIC_X, 0>(&ctx, 0xABCD1234ULL)), STATUS_OK);
	ASSERT_EQ((write_number<PPME_GENERIC_X, 1>(&ctx, 0xFFFF00C8ULL)), STATUS_OK);
	EXPECT_EQ(length_entry(0), 2);
	EXPECT_EQ(length_entry(1), 2);
	EXPECT_EQ(data(4), (std::vector<plat_u8>{0x34, 0x12, 0xC8, 0x00}));
	EXPECT_EQ(ctx.data_offset, data_start + 4);

	/* read exit: res, user data, fd -1, size; an empty parameter in
	 * between leaves no bytes. */
	const std::string payload = "hello";
	plat_uptr p = map_user(USER_BASE, payload.data(), payload.size());
	start({PPME_READ_X, 0}, 100);
	ASSERT_EQ((write_number<PPME_READ_X, 0>(&ctx, 5)), STATUS_OK);
	ASSERT_EQ((write_user_mem<PPME_READ_X, 1>(&ctx, p, 5)), STATUS_OK);
	// Takes a length entry of 0 and no data, so the next value follows the payload directly.
	ASSERT_EQ((push_empty_param<PPME_READ_X, 2>(&ctx)), STATUS_OK);
	// A 64-bit value for a 4-byte parameter: 0xFFFFFFFFFFFF0005 is stored as 05 00 FF FF.
	ASSERT_EQ((write_number<PPME_READ_X, 3>(&ctx, 0xFFFFFFFFFFFF0005ULL)), STATUS_OK);
	EXPECT_EQ(length_entry(0), 8);
	EXPECT_EQ(length_entry(1), 5);
	EXPECT_EQ(length_entry(2), 0);
	EXPECT_EQ(length_entry(3), 4);
	std::vector<plat_u8> expect = le_bytes(5, 8);
	for (char ch : payload)
		expect.push_back((plat_u8)ch);
	for (plat_u8 b : le_bytes(0xFFFF0005, 4))
		expect.push_back(b);
	// The values lie without gaps or padding: 8 for the result, 5 for the payload, 0 for the empty
	// parameter and 4 for the size make 17.
	EXPECT_EQ(data(17), expect);
	EXPECT_EQ(ctx.data_offset, data_start + 17);
	EXPECT_EQ(ctx.data_room, room - 17);
	expect_guard_intact();
}

/* ---- strings ------------------------------------------------------------- */

struct string_case {
	// The expected length n counts the 0 byte, so kept is n - 1 in each row.
	const char *what;
	size_t chars;     /* length of the source string */
	plat_u32 room;
	plat_u32 n;       /* expected parameter length */
	size_t kept;      /* characters before the 0 byte */
};

// The limit is the smaller of the room and 65000 bytes, and the 0 byte lies within it. Eight
// characters in 8 bytes of room would need 9, so 7 stay and the 0 byte takes the last place. A cut
// string is still a success.
const string_case k_string_cases[] = {
	{"abc", 3, 100, 4, 3},
	{"empty string", 0, 100, 1, 0},
	{"max - 1 characters, whole", 7, 8, 8, 7},
	{"max characters, cut", 8, 8, 8, 7},
	{"far too long, cut", 50, 8, 8, 7},
	{"one byte of room", 5, 1, 1, 0},
	{"cap of 65000 bytes", 66000, 70000, 65000, 64999},
	{"64999 characters under the cap", 64999, 70000, 65000, 64999},
	{"cap one byte under the room", 65000, 65001, 65000, 64999},
};

TEST_F(ParamWriterTest, KernelStrings)
{
	// The three types are declared differently in the catalogue but must be encoded alike.
	for (plat_u32 type : {VT_STRING, VT_PATH, VT_RELPATH}) {
		slot s;
		ASSERT_TRUE(find_slot(type, &s));
		for (const string_case &c : k_string_cases) {
			for (const string_writer &w : k_kernel_string_writers) {
				SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(type) + ", " +
					     w.what);
				const std::string str = pattern(c.chars);
				start(s, c.room);
				ASSERT_EQ(w.write(&ctx, (plat_uptr)str.c_str()), STATUS_OK);
				// The expected bytes end in 0 for the cut strings too, so a consumer can rely on
				// the terminator.
				EXPECT_EQ(data(c.n), bytes_of(str.substr(0, c.kept), true));
				expect_committed(s, c.n, c.n);
			}
		}
	}
}

TEST_F(ParamWriterTest, UserStrings)
{
	slot s;
	ASSERT_TRUE(find_slot(VT_PATH, &s));
	for (const string_case &c : k_string_cases) {
		for (const string_writer &w : k_user_string_writers) {
			SCOPED_TRACE(std::string(c.what) + ", " + w.what);
			// The strings differ in length by orders of magnitude. Starting over keeps a short one
			// from leaning on memory set up for a longer one before it.
			sim::reset();
			const std::string str = pattern(c.chars);
			sim::user_map(USER_BASE, str.size() + 1);
			sim::user_write_string(USER_BASE, str);
			start(s, c.room);
			ASSERT_EQ(w.write(&ctx, USER_BASE), STATUS_OK);
			EXPECT_EQ(data(c.n), bytes_of(str.substr(0, c.kept), true));
			expect_committed(s, c.n, c.n);
		}
	}
}

struct empty_string_case {
	const char *what;
	bool from_user;
	plat_uptr addr;
};

// An empty parameter (length 0) stands for a string that could not be had, while a string that is
// really empty has length 1, its 0 byte. The status is STATUS_OK in both cases, so that the rest
// of the record can still be written.
TEST_F(ParamWriterTest, StringsThatGiveAnEmptyParameter)
{
	sim::user_map(USER_BASE, PAGE, false);  /* mapped, unreadable */
	const empty_string_case cases[] = {
		{"null kernel pointer", false, 0},
		{"null user pointer", true, 0},
		{"unmapped user memory", true, USER_BASE + 16 * PAGE},
		{"unreadable user page", true, USER_BASE},
		{"above the user address limit", true, sim::USER_LIMIT + 64},
	};
	slot s;
	ASSERT_TRUE(find_slot(VT_STRING, &s));
	for (const empty_string_case &c : cases) {
		// Null is tried on both sides, but the memory faults on the user side alone.
		for (const string_writer &w : c.from_user ? k_user_string_writers : k_kernel_string_writers) {
			SCOPED_TRACE(std::string(c.what) + ", " + w.what);
			start(s, 100);
			ASSERT_EQ(w.write(&ctx, c.addr), STATUS_OK);
			expect_committed(s, 0, 0);
		}
	}
	// Unreadable memory is the caller's affair and leaves no message in the log.
	EXPECT_EQ(sim::log().size(), 0u);
}

/* A string whose 0 byte lies before an unmapped page is read whole, however
 * close to the page end it sits; one that runs into the unmapped page
 * without a 0 byte gives an empty parameter. */
TEST_F(ParamWriterTest, UserStringNearAnUnmappedPage)
{
	// A read in larger steps might touch the next page before it sees the 0 byte. These cases
	// require that such a fault does not lose a string that ended in time.
	struct near_case {
		const char *str;
		plat_u32 gap;   /* bytes between the 0 byte and the page end */
		bool terminated;
	};
	const near_case cases[] = {
		{"", 0, true},
		{"a", 0, true},
		{"ab", 0, true},
		{"abc", 0, true},
		{"abcdefg", 0, true},
		{"abcdef", 1, true},
		{"abcdef", 2, true},
		{"abcdef", 3, true},
		{"abcdefghijklmnop", 0, true},
		{"abc", 0, false},  /* its last byte is the page's last byte */
	};
	slot s;
	ASSERT_TRUE(find_slot(VT_STRING, &s));
	for (const near_case &c : cases) {
		const std::string str = c.str;
		SCOPED_TRACE("\"" + str + "\" " + std::to_string(c.gap) + " bytes before the page end" +
			     (c.terminated ? "" : ", without its 0 byte"));
		sim::reset();
		sim::user_map(USER_BASE, PAGE);
		// The first byte behind the string's 0 byte. For "abcdef" with a gap of 1 it is offset
		// 4095, so the string begins at 4088 and its 0 byte is at 4094, with one mapped byte after
		// it.
		const plat_uptr end = USER_BASE + PAGE - c.gap;
		if (c.terminated) {
			sim::user_write_string(end - (str.size() + 1), str);
			for (const string_writer &w : k_user_string_writers) {
				SCOPED_TRACE(w.what);
				start(s, 100);
				ASSERT_EQ(w.write(&ctx, end - (str.size() + 1)), STATUS_OK);
				EXPECT_EQ(data(str.size() + 1), bytes_of(str, true));
				expect_committed(s, str.size() + 1, str.size() + 1);
			}
		} else {
			// Written without a terminator, so "abc" takes the last three bytes of the page and
			// the search for its end must leave the mapping.
			sim::user_write(end - str.size(), str.data(), str.size());
			for (const string_writer &w : k_user_string_writers) {
				SCOPED_TRACE(w.what);
				start(s, 100);
				ASSERT_EQ(w.write(&ctx, end - str.size()), STATUS_OK);
				// The three characters that could be read are given up: a part of a string is not
				// passed on as if it were whole.
				expect_committed(s, 0, 0);
			}
		}
	}
}

// The result is the number of bytes stored, the 0 byte included if it was reached, or -1 when the
// memory cannot be read. A string cut at n has no 0 byte, so the caller has to terminate it.
TEST_F(ParamWriterTest, StrncpyFromUser)
{
	sim::user_map(USER_BASE, PAGE);
	sim::user_write_string(USER_BASE, "abcdef");
	sim::user_write_string(USER_BASE + 64, "xy");
	char dst[16];

	memset(dst, 'Z', sizeof(dst));
	EXPECT_EQ(ppm_strncpy_from_user(dst, USER_BASE, 5), 5);
	EXPECT_EQ(std::string(dst, 5), "abcde");
	EXPECT_EQ(dst[5], 'Z') << "nothing is written past n";

	memset(dst, 'Z', sizeof(dst));
	// Two characters and the 0 byte make 3, although 5 were allowed: copying stops at the 0 byte.
	EXPECT_EQ(ppm_strncpy_from_user(dst, USER_BASE + 64, 5), 3);
	EXPECT_EQ(std::string(dst, 3), std::string("xy\0", 3));

	EXPECT_EQ(ppm_strncpy_from_user(dst, USER_BASE, 7), 7);
	EXPECT_EQ(std::string(dst, 7), std::string("abcdef\0", 7));
	// All six characters but no 0 byte. A result equal to n does not tell whether the string
	// ended: with n = 7 above it did, here it did not.
	EXPECT_EQ(ppm_strncpy_from_user(dst, USER_BASE, 6), 6);

	memset(dst, 'Z', sizeof(dst));
	EXPECT_EQ(ppm_strncpy_from_user(dst, USER_BASE, 0), 0);
	EXPECT_EQ(dst[0], 'Z');
	EXPECT_EQ(ppm_strncpy_from_user(dst, USER_BASE + 8 * PAGE, 5), -1);
	// Starts 2 bytes below the user limit and asks for 8, so the range crosses it.
	EXPECT_EQ(ppm_strncpy_from_user(dst, sim::USER_LIMIT - 2, 8), -1);
	// Address plus length wraps around to 6. A check that compared just the sum with the limit
	// would let this pass.
	EXPECT_EQ(ppm_strncpy_from_user(dst, ~0UL - 1, 8), -1);
}

// The result is the count of bytes that were not copied, so 0 is success and a result equal to the
// length means that nothing arrived.
TEST_F(ParamWriterTest, CopyFromUserReportsBytesNotCopied)
{
	sim::user_map(USER_BASE, PAGE);
	std::vector<plat_u8> src(PAGE);
	for (size_t i = 0; i < src.size(); i++)
		src[i] = (plat_u8)i;
	sim::user_write(USER_BASE, src.data(), src.size());
	std::vector<plat_u8> dst(64, SENTINEL);

	EXPECT_EQ(ppm_copy_from_user(dst.data(), USER_BASE + 10, 20), 0u);
	EXPECT_EQ(std::vector<plat_u8>(dst.begin(), dst.begin() + 20),
		  std::vector<plat_u8>(src.begin() + 10, src.begin() + 30));

	/* Across the end of the mapping: what was copied stays. */
	dst.assign(64, SENTINEL);
	// Eight of the 20 bytes are mapped, which leaves 12 uncopied.
	EXPECT_EQ(ppm_copy_from_user(dst.data(), USER_BASE + PAGE - 8, 20), 12u);
	EXPECT_EQ(std::vector<plat_u8>(dst.begin(), dst.begin() + 8),
		  std::vector<plat_u8>(src.end() - 8, src.end()));

	EXPECT_EQ(ppm_copy_from_user(dst.data(), USER_BASE + 4 * PAGE, 20), 20u);
	// A range that crosses the user limit is refused as a whole, not copied up to the limit.
	EXPECT_EQ(ppm_copy_from_user(dst.data(), sim::USER_LIMIT - 4, 20), 20u);
	// The destination has 64 bytes, so the length must be turned down before anything is copied.
	// The full length comes back as uncopied.
	EXPECT_EQ(ppm_copy_from_user(dst.data(), USER_BASE, sim::USER_LIMIT + 1),
		  sim::USER_LIMIT + 1);
	EXPECT_EQ(ppm_copy_from_user(dst.data(), USER_BASE, 0), 0u);
}

/* ---- blocks -------------------------------------------------------------- */

TEST_F(ParamWriterTest, BlocksMustBeStrictlySmallerThanTheRoom)
{
	std::vector<plat_u8> block(16);
	for (size_t i = 0; i < block.size(); i++)
		block[i] = (plat_u8)(0xA0 + i);
	const plat_uptr user_block = map_user(USER_BASE, block.data(), block.size());
	// The second page exists but cannot be read. It serves the last case of each type.
	sim::user_map(USER_BASE + PAGE, PAGE, false);

	for (plat_u32 type : {VT_SOCKADDR, VT_SOCKTUPLE, VT_FDLIST}) {
		slot s;
		ASSERT_TRUE(find_slot(type, &s));
		for (bool from_user : {false, true}) {
			SCOPED_TRACE("type " + std::to_string(type) + (from_user ? " user" : " kernel"));
			const plat_uptr addr = from_user ? user_block : (plat_uptr)block.data();

			// 16 bytes do not go into a room of 16 but do go into 17, whether they come from user
			// or kernel memory.
			start(s, 16);
			EXPECT_EQ(write_mem(&ctx, from_user, addr, 16), STATUS_NO_ROOM);
			expect_not_committed(s);

			start(s, 17);
			ASSERT_EQ(write_mem(&ctx, from_user, addr, 16), STATUS_OK);
			EXPECT_EQ(data(16), block);
			expect_committed(s, 16, 16);

			start(s, 17);
			// A null address is not an error: the length asked for is ignored and the parameter is
			// empty.
			ASSERT_EQ(write_mem(&ctx, from_user, 0, 16), STATUS_OK);
			expect_committed(s, 0, 0);
		}
		start(s, 100);
		// An unreadable user block also gives an empty parameter with STATUS_OK. A user address
		// thus has two bad outcomes to tell apart: no room refuses the write, no memory empties
		// it.
		ASSERT_EQ(write_user_mem(&ctx, USER_BASE + PAGE, 16), STATUS_OK);
		expect_committed(s, 0, 0);
	}
}

/* ---- byte buffers -------------------------------------------------------- */

struct bytes_case {
	// One call and its expected result. snaplen_on becomes ctx.enforce_snaplen, snaplen the
	// consumer's limit, and n the expected length, which counts only if the status is STATUS_OK.
	const char *what;
	plat_u32 len;
	plat_u32 room;
	bool snaplen_on;
	plat_u32 snaplen;
	int status;
	plat_u32 n;
};

TEST_F(ParamWriterTest, UserByteBuffers)
{
	// Buffers of up to 16 bytes must be strictly smaller than the room and are not cut. Longer
	// ones are cut to the smallest of their length, the room, 65000 and, if enforced, the snapshot
	// length. So 16 bytes in a room of 16 are refused, while 17 in a room of 17 are written whole.
	const bytes_case cases[] = {
		{"10 bytes, 10 of room", 10, 10, false, 80, STATUS_NO_ROOM, 0},
		{"10 bytes, 11 of room", 10, 11, false, 80, STATUS_OK, 10},
		{"16 bytes, 16 of room", 16, 16, false, 80, STATUS_NO_ROOM, 0},
		{"16 bytes, 17 of room", 16, 17, false, 80, STATUS_OK, 16},
		{"17 bytes, 17 of room", 17, 17, false, 80, STATUS_OK, 17},
		{"cut to the room", 100, 50, false, 80, STATUS_OK, 50},
		{"100000 bytes, 70000 of room", 100000, 70000, false, 80, STATUS_OK, 65000},
		{"100000 bytes, 65001 of room", 100000, 65001, false, 80, STATUS_OK, 65000},
		{"100000 bytes, 64999 of room", 100000, 64999, false, 80, STATUS_OK, 64999},
		{"cut by the snapshot length", 1000, 5000, true, 80, STATUS_OK, 80},
		{"snapshot length beyond the room", 1000, 50, true, 80, STATUS_OK, 50},
		{"snapshot length beyond the data", 60, 5000, true, 80, STATUS_OK, 60},
		{"snapshot length under the look-ahead", 1000, 5000, true, 10, STATUS_OK, 10},
		{"short buffers are never cut", 12, 5000, true, 4, STATUS_OK, 12},
		{"snapshot length off keeps the data", 1000, 5000, false, 10, STATUS_OK, 1000},
	};
	std::vector<plat_u8> src(100000);
	// Neighbouring bytes differ and the sequence repeats after 256 bytes, so a cut or shifted copy
	// shows in the comparison.
	for (size_t i = 0; i < src.size(); i++)
		src[i] = (plat_u8)(i * 7 + 1);
	const plat_uptr p = map_user(USER_BASE, src.data(), src.size());

	slot s;
	ASSERT_TRUE(find_slot(VT_BYTES, &s));
	for (const bytes_case &c : cases) {
		SCOPED_TRACE(c.what);
		// May be set before start(), because ctx holds a pointer to consumer.snap. The switch
		// below is a member of ctx itself and has to come after it.
		consumer.snap.snaplen = c.snaplen;
		start(s, c.room);
		ctx.enforce_snaplen = c.snaplen_on;
		ASSERT_EQ(write_user_mem(&ctx, p, c.len), c.status);
		if (c.status == STATUS_OK) {
			EXPECT_EQ(data(c.n), std::vector<plat_u8>(src.begin(), src.begin() + c.n));
			expect_committed(s, c.n, c.n);
		} else {
			expect_not_committed(s);
		}
	}
}

/* Only the first 16 bytes are read before the snapshot-length decision;
 * the rest only as far as it is kept. */
TEST_F(ParamWriterTest, UserByteBufferLookaheadSplit)
{
	// Of these 24 characters the first 16 are placed in user memory. The rest would lie on the
	// unmapped page, and no expected result contains them.
	const std::vector<plat_u8> head = bytes_of("GET /index.html HTTP/1.1", false);
	const plat_uptr p = USER_BASE + PAGE - 16;  /* 16 readable bytes, then nothing */
	sim::user_map(USER_BASE, PAGE);
	sim::user_write(p, head.data(), 16);

	slot s;
	ASSERT_TRUE(find_slot(VT_BYTES, &s));

	struct split_case {
		const char *what;
		plat_u32 snaplen;
		plat_u32 len;
		plat_u32 n;
	};
	// With 17 bytes to keep, the one byte beyond the look-ahead lies on the unmapped page. That
	// failed read empties the whole parameter, and the 16 bytes already read are not kept.
	const split_case cases[] = {
		{"kept within the look-ahead: the rest is never read", 16, 4000, 16},
		{"kept under the look-ahead", 5, 4000, 5},
		{"kept beyond the look-ahead: the second read fails", 17, 4000, 0},
		{"16 bytes exactly", 80, 16, 16},
	};
	for (const split_case &c : cases) {
		SCOPED_TRACE(c.what);
		consumer.snap.snaplen = c.snaplen;
		start(s, 5000);
		ctx.enforce_snaplen = true;
		ASSERT_EQ(write_user_mem(&ctx, p, c.len), STATUS_OK);
		EXPECT_EQ(data(c.n), std::vector<plat_u8>(head.begin(), head.begin() + c.n));
		expect_committed(s, c.n, c.n);
	}

	/* The first 16 bytes unreadable. */
	start(s, 5000);
	ASSERT_EQ(write_user_mem(&ctx, USER_BASE + 2 * PAGE, 100), STATUS_OK);
	expect_committed(s, 0, 0);
	start(s, 5000);
	// Eight bytes are readable and 12 are asked for. A short buffer is taken whole or not at all,
	// so the parameter is empty.
	ASSERT_EQ(write_user_mem(&ctx, p + 8, 12), STATUS_OK);
	expect_committed(s, 0, 0);
}

// For kernel memory the snapshot length is applied first and the result must then be strictly
// smaller than the room and within the 65000-byte cap. 1000 bytes cut to 80 go into a room of 81
// but not of 80. Too much is refused where a user buffer would be cut.
TEST_F(ParamWriterTest, KernelByteBuffersAreNeverCutToTheRoom)
{
	// The last row is another difference from user memory: 12 bytes are cut to 4, with no
	// exception for buffers shorter than the look-ahead.
	const bytes_case cases[] = {
		{"larger than the room", 100, 50, false, 80, STATUS_NO_ROOM, 0},
		{"as large as the room", 100, 100, false, 80, STATUS_NO_ROOM, 0},
		{"one byte under the room", 100, 101, false, 80, STATUS_OK, 100},
		{"over the 65000-byte cap", 70000, 70001, false, 80, STATUS_NO_ROOM, 0},
		{"cut by the snapshot length", 1000, 5000, true, 80, STATUS_OK, 80},
		{"cut by the snapshot length, then fits", 1000, 81, true, 80, STATUS_OK, 80},
		{"snapshot length cut still too large", 1000, 80, true, 80, STATUS_NO_ROOM, 0},
		{"snapshot length beyond the data", 60, 5000, true, 80, STATUS_OK, 60},
		{"short buffers are cut too", 12, 5000, true, 4, STATUS_OK, 4},
	};
	std::vector<plat_u8> src(70000);
	for (size_t i = 0; i < src.size(); i++)
		src[i] = (plat_u8)(i * 13 + 5);

	slot s;
	ASSERT_TRUE(find_slot(VT_BYTES, &s));
	for (const bytes_case &c : cases) {
		SCOPED_TRACE(c.what);
		consumer.snap.snaplen = c.snaplen;
		start(s, c.room);
		ctx.enforce_snaplen = c.snaplen_on;
		ASSERT_EQ(write_kernel_mem(&ctx, src.data(), c.len), c.status);
		if (c.status == STATUS_OK) {
			EXPECT_EQ(data(c.n), std::vector<plat_u8>(src.begin(), src.begin() + c.n));
			expect_committed(s, c.n, c.n);
		} else {
			expect_not_committed(s);
		}
	}
}

TEST_F(ParamWriterTest, EmptyByteBuffers)
{
	std::vector<plat_u8> src(8, 1);
	slot s;
	ASSERT_TRUE(find_slot(VT_BYTES, &s));
	for (bool from_user : {false, true}) {
		start(s, 100);
		ASSERT_EQ(write_mem(&ctx, from_user, 0, 50), STATUS_OK);
		expect_committed(s, 0, 0);
		start(s, 100);
		// Nothing is mapped at USER_BASE in this test, so a length of 0 has to give an empty
		// parameter without needing the memory.
		ASSERT_EQ(write_mem(&ctx, from_user, from_user ? USER_BASE : (plat_uptr)src.data(), 0),
			  STATUS_OK);
		expect_committed(s, 0, 0);
	}
}

/* ---- dynamic parameters -------------------------------------------------- */

TEST_F(ParamWriterTest, DynamicParameterEncodesTheChosenEntry)
{
	// Dynamic parameters store an index byte and then a value encoded by the type of that row of
	// the table. The length entry counts both.
	const slot sockopt = dynamic_slot(sockopt_dynamic_param);
	const slot ptrace = dynamic_slot(ptrace_dynamic_param);
	const slot keyctl = dynamic_slot(keyctl_dynamic_param);

	struct dyn_case {
		const char *what;
		slot s;
		plat_u8 index;
		plat_u64 value;
		std::vector<plat_u8> expect;  /* index byte included */
	};
	// The row decides the width. For the u32 row 0x11223344AABBCCDD keeps DD CC BB AA behind its
	// index 2, 5 bytes in all, and the signal row keeps 09 of 0x109.
	const dyn_case cases[] = {
		{"errno -2", sockopt, 1, (plat_u64)-2LL, {1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
		{"u32", sockopt, 2, 0x11223344AABBCCDDULL, {2, 0xDD, 0xCC, 0xBB, 0xAA}},
		{"u64", sockopt, 3, 0x0102030405060708ULL, {3, 8, 7, 6, 5, 4, 3, 2, 1}},
		{"reltime", sockopt, 4, 1000000000ULL, {4, 0x00, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0}},
		{"signal", ptrace, 1, 0x109, {1, 0x09}},
	};
	for (const dyn_case &c : cases) {
		SCOPED_TRACE(c.what);
		start(c.s, 100);
		ASSERT_EQ(write_number_variant(&ctx, c.value, c.index), STATUS_OK);
		EXPECT_EQ(data(c.expect.size()), c.expect);
		expect_committed(c.s, c.expect.size(), c.expect.size());
	}

	/* Bytes and strings behind the index byte, from user memory. */
	const std::string opt = "optval";
	const plat_uptr p = map_user(USER_BASE, opt.c_str(), opt.size() + 1);
	start(sockopt, 100);
	// The arguments after the address are the length and then the row. The six bytes are taken
	// without the 0 byte that follows them in memory, so the parameter has 7 bytes.
	ASSERT_EQ(write_user_variant(&ctx, p, 6, 0), STATUS_OK);
	EXPECT_EQ(data(7), (std::vector<plat_u8>{0, 'o', 'p', 't', 'v', 'a', 'l'}));
	expect_committed(sockopt, 7, 7);

	start(keyctl, 100);
	// This row is a string: the length handed over is 0 and the end is found by the 0 byte. Index,
	// six letters and terminator make 8.
	ASSERT_EQ(write_user_variant(&ctx, p, 0, 1), STATUS_OK);
	EXPECT_EQ(data(8), (std::vector<plat_u8>{1, 'o', 'p', 't', 'v', 'a', 'l', 0}));
	expect_committed(keyctl, 8, 8);

	/* A string behind the index byte is cut to the room left. */
	start(keyctl, 4);
	ASSERT_EQ(write_user_variant(&ctx, p, 0, 1), STATUS_OK);
	// The index takes one of the four bytes, which leaves two letters and the 0 byte.
	EXPECT_EQ(data(4), (std::vector<plat_u8>{1, 'o', 'p', 0}));
	expect_committed(keyctl, 4, 4);

	/* A null string behind the index byte: the index alone. */
	start(keyctl, 100);
	ASSERT_EQ(write_user_variant(&ctx, 0, 0, 1), STATUS_OK);
	EXPECT_EQ(data(1), (std::vector<plat_u8>{1}));
	expect_committed(keyctl, 1, 1);
}

TEST_F(ParamWriterTest, DynamicIndexOutOfRangeIsBrokenWithoutAMessage)
{
	const slot sockopt = dynamic_slot(sockopt_dynamic_param);
	// The first index past the table and two far beyond it, up to the largest that a byte can
	// hold.
	for (plat_u8 index : {(plat_u8)SOCKOPT_DYNAMIC_PARAM_COUNT, (plat_u8)200, (plat_u8)255}) {
		SCOPED_TRACE((int)index);
		start(sockopt, 100);
		EXPECT_EQ(write_number_variant(&ctx, 7, index), STATUS_BROKEN);
		expect_not_committed(sockopt);
		// The index is checked before it is written, so a refused variant leaves no index byte
		// behind.
		EXPECT_EQ(data(1), std::vector<plat_u8>{SENTINEL});
	}
	EXPECT_EQ(sim::log().size(), 0u);
}

/* The room runs out right behind the index byte: no value fits and nothing
 * is written, not even the index (a string would otherwise be terminated on
 * top of the index byte, and a kernel string cut to max - 1 = -1 bytes). */
TEST_F(ParamWriterTest, DynamicParameterWithRoomForTheIndexOnly)
{
	const slot keyctl = dynamic_slot(keyctl_dynamic_param);
	const slot sockopt = dynamic_slot(sockopt_dynamic_param);
	const std::string str = "a long kernel string";
	const plat_uptr p = map_user(USER_BASE, str.c_str(), str.size() + 1);

	struct one_byte_case {
		const char *what;
		slot s;
		plat_u8 index;
		plat_u64 value;
		plat_u32 len;
		// Selects how the general writer reads `value`: as a number, or as an address in kernel or
		// user memory.
		param_kind kind;
	};
	const one_byte_case cases[] = {
		{"kernel string", keyctl, 1, (plat_u64)str.c_str(), 0, PARAM_KERNEL_MEM},
		{"user string", keyctl, 1, p, 0, PARAM_USER_MEM},
		{"user bytes", sockopt, 0, p, 4, PARAM_USER_MEM},
		{"kernel bytes", sockopt, 0, (plat_u64)str.c_str(), 4, PARAM_KERNEL_MEM},
		{"errno", sockopt, 1, 5, 0, PARAM_NUMBER},
	};
	for (const one_byte_case &c : cases) {
		SCOPED_TRACE(c.what);
		// A plain string would succeed with this room and store its 0 byte. Here the index needs
		// the one byte, so the same strings have to be refused.
		start(c.s, 1);
		EXPECT_EQ(val_to_ring_kind(&ctx, c.value, c.len, c.kind, c.index), STATUS_NO_ROOM);
		expect_not_committed(c.s);
		// The index byte must not be charged to the record when the value fails. Otherwise the
		// next parameter would start one byte late.
		EXPECT_EQ(ctx.data_offset, data_start);
		EXPECT_EQ(ctx.data_room, 1u);
		EXPECT_EQ(data(1), std::vector<plat_u8>{SENTINEL});
	}

	/* One byte more and a 1-byte entry fits. */
	const slot ptrace = dynamic_slot(ptrace_dynamic_param);
	start(ptrace, 2);
	ASSERT_EQ(write_number_variant(&ctx, 15, 1), STATUS_OK);
	EXPECT_EQ(data(2), (std::vector<plat_u8>{1, 15}));
	expect_committed(ptrace, 2, 2);

	/* A 4-byte entry needs five bytes of room. */
	start(sockopt, 4);
	EXPECT_EQ(write_number_variant(&ctx, 9, 2), STATUS_NO_ROOM);
	expect_not_committed(sockopt);
	start(sockopt, 5);
	ASSERT_EQ(write_number_variant(&ctx, 9, 2), STATUS_OK);
	expect_committed(sockopt, 5, 5);
}

/* ---- reports --------------------------------------------------------------- */

std::string hex_line(const plat_u8 *p)
{
	char out[64];
	snprintf(out, sizeof(out), "orvik: %02x %02x %02x %02x %02x %02x %02x %02x",
		 p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
	return out;
}

TEST_F(ParamWriterTest, TooManyArgumentsReportsAndDumpsTheRecordStart)
{
	// The report names the thread and the CPU: 4242 and 2 come back in the expected text as
	// "tid:4242" and "(2)".
	plat_task task;
	task.pid = 4242;
	task.tgid = 4242;
	sim::set_current_task(&task);
	sim::set_current_cpu(2);

	// The case needs to start exactly one past the last parameter, so the count is checked first.
	// A changed catalogue then fails here and not in the text comparison.
	ASSERT_EQ(g_event_info[430].nparams, 32u);
	for (int use_push = 0; use_push < 2; use_push++) {
		SCOPED_TRACE(use_push ? "push_empty_param" : "write_number");
		sim::clear_log();
		// Without this the second round would find event 430 already reported and see an empty
		// log.
		log_reports_reset();
		start({430, 32}, 1000);
		ctx.ring_event_count = 77;
		// Filled from the start of buf, so the header is included: the dump begins at the record
		// and not at its body. The bytes 10 to 2f let each line be recognised.
		for (plat_u32 i = 0; i < 32; i++)
			buf[i] = (plat_u8)(0x10 + i);
		const int status = use_push ? push_empty_param(&ctx) : write_number(&ctx, 1);
		EXPECT_EQ(status, STATUS_BROKEN);
		EXPECT_EQ(ctx.params_written, 32u);
		EXPECT_EQ(ctx.data_offset, data_start);
		expect_guard_intact();

		const auto &log = sim::log();
		// One error line and four lines of eight bytes, which are the 32 bytes filled in above.
		ASSERT_EQ(log.size(), 5u);
		EXPECT_EQ(log[0].level, PLAT_LOG_ERR);
		EXPECT_EQ(log[0].text,
			  "orvik: (2)val_to_ring: too many arguments for event #77, type=430, curarg=32, nargs=32 tid:4242");
		for (int line = 0; line < 4; line++) {
			EXPECT_EQ(log[1 + line].level, PLAT_LOG_INFO);
			EXPECT_EQ(log[1 + line].text, hex_line(buf.data() + 8 * line));
		}
	}
	// Spelled out once, so that the expected text does not rest on hex_line alone.
	EXPECT_EQ(sim::log()[1].text, "orvik: 10 11 12 13 14 15 16 17");

	/* The report is written once per event code: the next one of the same
	 * event is refused just the same, silently. */
	sim::clear_log();
	start({430, 32}, 1000);
	EXPECT_EQ(push_empty_param(&ctx), STATUS_BROKEN);
	EXPECT_EQ(write_number(&ctx, 1), STATUS_BROKEN);
	EXPECT_TRUE(sim::log().empty());

	/* The same on an event with fewer than three parameters: the dump
	 * still reads 32 bytes from the record start. */
	sim::clear_log();
	// No reset is needed before this one: event 1 has not been reported yet, and the memory is
	// kept per event code.
	start({1, 2}, 100);
	EXPECT_EQ(write_number(&ctx, 1), STATUS_BROKEN);
	EXPECT_EQ(sim::log_count("too many arguments for event"), 1);
	EXPECT_EQ(sim::log().size(), 5u);
}

TEST_F(ParamWriterTest, InvalidTypesAreBrokenAndReported)
{
	/* Types that only events the module never writes declare. */
	const plat_u32 reserved[] = {VT_PORT, VT_IPV4ADDR, VT_STRINGARRAY, VT_STRINGPAIRARRAY,
				     VT_IPV6ADDR, VT_FD32, VT_PID32};
	for (plat_u32 type : reserved) {
		slot s;
		ASSERT_TRUE(find_slot(type, &s)) << type;
		SCOPED_TRACE("type " + std::to_string(type) + " event " + std::to_string(s.event));
		sim::clear_log();
		log_reports_reset();
		start(s, 1000);
		EXPECT_EQ(write_number(&ctx, 1), STATUS_BROKEN);
		expect_not_committed(s);
		// The text is built from the slot that was found, so the test does not depend on which
		// event happens to declare the type first.
		const std::string expect = "orvik: val_to_ring: invalid argument type " + std::to_string(type) +
			". Event " + std::to_string(s.event) + " (" + g_event_info[s.event].name +
			") might have less parameters than what has been declared in nparams";
		ASSERT_EQ(sim::log().size(), 1u);
		EXPECT_EQ(sim::log()[0].level, PLAT_LOG_ERR);
		EXPECT_EQ(sim::log()[0].text, expect);
		/* Memory is refused there too, and not reported again. */
		const plat_u32 word = 1;
		start(s, 1000);
		// Goes through another entry than the call before. The memory of reports is shared between
		// the entries, so the count stays at 1.
		EXPECT_EQ(write_kernel_mem(&ctx, &word, 4), STATUS_BROKEN);
		expect_not_committed(s);
		EXPECT_EQ(sim::log().size(), 1u) << "once per event code";
	}

	/* A filler that expects more parameters than the entry declares meets
	 * an unused slot, of type 0. */
	sim::clear_log();
	start({5, 2}, 1000);
	// Raises the expected count past the two declared parameters. The check for too many arguments
	// then lets the write through, and it is the type of the undeclared slot that stops it.
	ctx.params_expected = 3;
	EXPECT_EQ(write_number(&ctx, 1), STATUS_BROKEN);
	expect_not_committed({5, 2});
	ASSERT_EQ(sim::log().size(), 1u);
	EXPECT_EQ(sim::log()[0].text,
		  "orvik: val_to_ring: invalid argument type 0. Event 5 (close) might have less parameters "
		  "than what has been declared in nparams");
}

TEST_F(ParamWriterTest, QuietCallsWriteNoReports)
{
	slot reserved;
	ASSERT_TRUE(find_slot(VT_FD32, &reserved));

	start(reserved, 1000);
	// The flag silences the messages and not the refusals: the statuses are the same as without
	// it. SetUp cleared the report memory, so the silence cannot come from an earlier report.
	ctx.route_flags = UF_QUIET | UF_USED;
	EXPECT_EQ(write_number(&ctx, 1), STATUS_BROKEN);

	start({430, 32}, 1000);
	ctx.route_flags = UF_QUIET;
	EXPECT_EQ(write_number(&ctx, 1), STATUS_BROKEN);
	EXPECT_EQ(push_empty_param(&ctx), STATUS_BROKEN);

	EXPECT_EQ(sim::log().size(), 0u);
}

TEST_F(ParamWriterTest, PushEmptyParamUsesNoRoom)
{
	start({5, 0}, 0);
	ASSERT_EQ(push_empty_param(&ctx), STATUS_OK);
	ASSERT_EQ(push_empty_param(&ctx), STATUS_OK);
	EXPECT_EQ(length_entry(0), 0);
	EXPECT_EQ(length_entry(1), 0);
	EXPECT_EQ(ctx.params_written, 2u);
	EXPECT_EQ(ctx.data_offset, data_start);
	EXPECT_EQ(ctx.data_room, 0u);
	// Refused because both declared parameters are used up, not for lack of room: the two calls
	// before succeeded with a room of 0.
	EXPECT_EQ(push_empty_param(&ctx), STATUS_BROKEN);
}

/* ---- the entries by kind ------------------------------------------------------ */

/* Each entry refuses a catalogue type of another kind: a number is never
 * read as an address (here the number is the address of a kernel string,
 * which would show in the data), an address never written as a number;
 * the report names the declared type, once per event code. */
TEST_F(ParamWriterTest, EachEntryRefusesATypeOfAnotherKind)
{
	// A readable address is needed here. If an entry took the number for an address by mistake,
	// the test would find this text in the record and would not fault.
	static const char kernel_text[] = "kernel-side";
	const plat_uptr user = map_user(USER_BASE, "user-side", 10);
	const plat_u64 kernel_addr = (plat_u64)(plat_uptr)kernel_text;
	const slot fd_slot = {307, 0};   /* openat exit: fd, VT_FD */
	const slot name_slot = {307, 2}; /* its name, VT_RELPATH */
	const slot data_slot = {7, 1};   /* read exit: data, VT_BYTES */
	// The places are written as plain numbers, so their types are confirmed first. If the
	// catalogue changed, the cases below could otherwise pair an entry with a type it accepts.
	ASSERT_EQ(g_event_info[fd_slot.event].params[fd_slot.index].type, (plat_u32)VT_FD);
	ASSERT_EQ(g_event_info[name_slot.event].params[name_slot.index].type, (plat_u32)VT_RELPATH);
	ASSERT_EQ(g_event_info[data_slot.event].params[data_slot.index].type, (plat_u32)VT_BYTES);

	struct kind_case {
		const char *what;
		slot at;
		// Each case receives both the kernel address and the user address and uses the one it
		// needs, so a single loop can call them all.
		int (*write)(filler_context *, plat_u64, plat_uptr);
	};
	const kind_case cases[] = {
		{"a number for a path", name_slot,
		 [](filler_context *c, plat_u64 k, plat_uptr) { return write_number(c, k); }},
		{"a number for a buffer", data_slot,
		 [](filler_context *c, plat_u64 k, plat_uptr) { return write_number(c, k); }},
		{"a kernel buffer for a descriptor", fd_slot,
		 [](filler_context *c, plat_u64 k, plat_uptr) {
			 return write_kernel_mem(c, (const void *)(plat_uptr)k, 8);
		 }},
		{"a kernel string for a descriptor", fd_slot,
		 [](filler_context *c, plat_u64 k, plat_uptr) {
			 return write_kernel_string(c, (const char *)(plat_uptr)k);
		 }},
		{"a user buffer for a descriptor", fd_slot,
		 [](filler_context *c, plat_u64, plat_uptr u) { return write_user_mem(c, u, 8); }},
		{"a user string for a descriptor", fd_slot,
		 [](filler_context *c, plat_u64, plat_uptr u) { return write_user_string(c, u); }},
	};
	for (const kind_case &k : cases) {
		SCOPED_TRACE(k.what);
		sim::clear_log();
		log_reports_reset();
		// There is ample room, so a refusal can only come from the type.
		start(k.at, 100);
		EXPECT_EQ(k.write(&ctx, kernel_addr, user), STATUS_BROKEN);
		expect_not_committed(k.at);
		EXPECT_EQ(ctx.data_offset, data_start);
		EXPECT_EQ(data(8), std::vector<plat_u8>(8, SENTINEL)) << "nothing of the value written";
		ASSERT_EQ(sim::log().size(), 1u);
		// rfind with position 0 finds the text only at the very beginning, which makes this a
		// prefix test. The rest of the line, with the event's name, is checked elsewhere.
		EXPECT_EQ(sim::log()[0].text.rfind("orvik: val_to_ring: invalid argument type " +
							   std::to_string(g_event_info[k.at.event].params[k.at.index].type) +
							   ". Event " + std::to_string(k.at.event),
						   0),
			  0u)
			<< sim::log()[0].text;
	}

	/* The same entries at a place of their kind write what the general
	 * writer writes. */
	start(fd_slot, 100);
	ASSERT_EQ(write_number(&ctx, 7), STATUS_OK);
	expect_committed(fd_slot, 8, 8);
	EXPECT_EQ(data(8), le_bytes(7, 8));
	start(name_slot, 100);
	ASSERT_EQ(write_kernel_string(&ctx, kernel_text), STATUS_OK);
	// sizeof counts the 0 byte of the array, as the stored string does: 11 letters and the
	// terminator.
	EXPECT_EQ(data(sizeof(kernel_text)), bytes_of(kernel_text, true));
	start(name_slot, 100);
	ASSERT_EQ(write_user_string(&ctx, user), STATUS_OK);
	EXPECT_EQ(data(10), bytes_of("user-side", true));
}

/* A variant of a dynamic parameter is a number or memory by the variant's
 * own type: ptrace's word variant takes a number, not an address. */
TEST_F(ParamWriterTest, DynamicVariantsAreCheckedByTheirOwnType)
{
	const slot s = dynamic_slot(keyctl_dynamic_param);
	plat_u8 string_variant = 0;
	// The row is searched by its type so that the test does not depend on the order of the table.
	// The bound is tested first, because a row past the end must not be read.
	while (string_variant < KEYCTL_DYNAMIC_PARAM_COUNT && keyctl_dynamic_param[string_variant].type != VT_STRING)
		string_variant++;
	ASSERT_LT(string_variant, KEYCTL_DYNAMIC_PARAM_COUNT);
	start(s, 100);
	EXPECT_EQ(write_number_variant(&ctx, 5, string_variant), STATUS_BROKEN);
	expect_not_committed(s);
	start(s, 100);
	// Whichever of the first two rows is not the string found above has to accept the number, so
	// the refusal before it belongs to the row and not to the dynamic parameter as a whole.
	EXPECT_EQ(write_number_variant(&ctx, 5, string_variant == 0 ? 1 : 0), STATUS_OK);
}

} // namespace
