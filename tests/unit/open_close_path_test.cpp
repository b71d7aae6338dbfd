/*
 * The short cuts of the open and close events write exactly what the
 * general writer writes: the table look-up of the open flags equals the
 * translation for every flag bit, the string writer equals the general one
 * for every type, room and kind of address, and the openat and close
 * fillers, which write with the writer's place in registers or in runs of
 * known widths, equal the general writer's parameter-by-parameter record
 * at every room, for readable, unreadable, missing and long paths, and
 * under another event's code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "consumer_fixture.h"
#include "ppm_events/param_run.h"
#include "ppm_events/param_writer.h"
#include "ppm_fillers/fillers.h"
#include "ppm_fillers/file_translations.h"
#include "sim/sim_files.h"
#include "tables/event_codes.h"

namespace {

TEST(OpenFlagCode, TableLookUpEqualsTheTranslationForEveryFlagBit)
{
	/* Every combination of the 23 low bits, which hold every flag with a
	 * code... */
	for (plat_u64 f = 0; f < (1ull << 23); f++)
		ASSERT_EQ(open_flags_to_event(f), open_flags_code(f)) << std::oct << f;
	/* ...and bits above them, which have none. */
	const plat_u64 high[] = {1ull << 23, 1ull << 31, 1ull << 32, 0xffffffff00000000ull,
				 ~0ull, 0x8000000000000000ull | 0101, 0x123456789abcdefull};
	for (plat_u64 f : high)
		EXPECT_EQ(open_flags_to_event(f), open_flags_code(f)) << std::hex << f;
}

/* A context over a buffer of its own at the start of an event, as the
 * recorder prepares it, with `room` bytes for the values. */
struct writer_setup {
	/* The record's header before its body: a report of the writer shows
	 * the record's first bytes. */
	plat_u8 record[PPM_HEADER_LEN + 256];
	plat_u8 *body = record + PPM_HEADER_LEN;
	plat_syscall_regs regs;
	filler_context ctx;

	writer_setup(plat_u32 event_type, plat_u32 room, plat_s64 ret,
		     const std::vector<plat_u64> &args)
	{
		memset(record, 0xee, sizeof(record));
		memset(&regs, 0, sizeof(regs));
		memset(&ctx, 0, sizeof(ctx));
		const plat_u32 n = g_event_info[event_type].nparams;
		regs.ret = ret;
		for (size_t i = 0; i < args.size(); i++)
			regs.args[i] = args[i];
		memcpy(ctx.args, regs.args, sizeof(ctx.args));
		ctx.user_regs = &regs;
		ctx.record_body = body;
		ctx.event_type = event_type;
		ctx.params_expected = n;
		ctx.data_offset = 2 * n;
		ctx.data_room = room;
		ctx.body_room = 2 * n + room;
		ctx.fd = -1;
	}
};

/* Same answer, same record bytes (the length table and the values written),
 * same place of the writer. */
void expect_same(int got, const writer_setup &a, int want, const writer_setup &b)
{
	EXPECT_EQ(got, want);
	EXPECT_EQ(a.ctx.params_written, b.ctx.params_written);
	EXPECT_EQ(a.ctx.data_offset, b.ctx.data_offset);
	EXPECT_EQ(a.ctx.data_room, b.ctx.data_room);
	const plat_u32 end = a.ctx.data_offset < b.ctx.data_offset ? a.ctx.data_offset
								  : b.ctx.data_offset;
	EXPECT_EQ(0, memcmp(a.body, b.body, end));
}

/* One value of the reference record: a number, or an address of user
 * memory holding a string. */
struct ref_value {
	plat_u64 value;
	bool user_string;
};

/* The record as the general writer writes it, one parameter after the
 * other; the first error ends it. */
int general_record(writer_setup &w, const std::vector<ref_value> &values)
{
	for (const ref_value &v : values) {
		const int s = val_to_ring_kind(&w.ctx, v.value, 0,
					       v.user_string ? PARAM_USER_MEM : PARAM_NUMBER, 0);
		if (s != STATUS_OK)
			return s;
	}
	return STATUS_OK;
}

class OpenClosePathTest : public SimTest {
protected:
	static constexpr plat_uptr USER = 0x400000;
	static constexpr plat_uptr UNREADABLE = 0x900000;

	void SetUp() override
	{
		SimTest::SetUp();
		sim::user_map(USER, 4 * 4096);
		sim::user_map(UNREADABLE, 4096, false);
	}

	/* A string whose 0 byte is the last byte of the mapped area. */
	plat_uptr string_at_end(const std::string &s)
	{
		const plat_uptr at = USER + 4 * 4096 - s.size() - 1;
		sim::user_write(at, s.c_str(), s.size() + 1);
		return at;
	}
	plat_uptr string_at_start(const std::string &s)
	{
		sim::user_write(USER, s.c_str(), s.size() + 1);
		return USER;
	}

	/* The paths a filler meets: ordinary, empty, missing, unreadable,
	 * longer than most rooms, ending at the end of readable memory. */
	std::vector<plat_uptr> paths()
	{
		return {string_at_start("/tmp/icount-bench-file"), USER + 4096 + 8, 0, UNREADABLE,
			string_at_end(std::string(100, 'p')), string_at_end("/etc/passwd")};
	}
};

/* The string writer against the general one: every string type, and
 * parameters of other types it must hand on, over every room up to beyond
 * the longest string, from user and kernel memory. */
TEST_F(OpenClosePathTest, StringWriterEqualsTheGeneralWriter)
{
	sim::user_write(USER + 4096 + 8, "", 1);
	static const char kernel_string[] = "kernel/side/name";
	struct place {
		plat_u32 event, index;
	};
	/* openat enter's name (relpath), open enter's name (path), openat
	 * exit's name, a number (which a string writer refuses), and a
	 * parameter past the count. */
	const place places[] = {{PPME_OPENAT_E, 1}, {PPME_OPEN_E, 0}, {PPME_OPENAT_X, 2},
				{PPME_OPENAT_X, 0}, {PPME_CLOSE_X, 2}};
	std::vector<plat_u64> addrs;
	for (plat_uptr p : paths())
		addrs.push_back(p);
	unsigned checked = 0;
	for (const place &pl : places) {
		for (plat_u64 addr : addrs) {
			for (bool from_user : {true, false}) {
				const plat_u64 value = from_user ? addr : (addr ? (plat_u64)(plat_uptr)kernel_string : 0);
				for (plat_u32 room = 0; room <= 110; room++) {
					SCOPED_TRACE(testing::Message() << "event " << pl.event << " param "
									<< pl.index << " addr " << std::hex
									<< addr << std::dec << " user "
									<< from_user << " room " << room);
					writer_setup fast(pl.event, room, 0, {}), general(pl.event, room, 0, {});
					fast.ctx.params_written = general.ctx.params_written = pl.index;
					const int got =
						from_user ? write_user_string(&fast.ctx, (plat_uptr)value)
							  : write_kernel_string(&fast.ctx, (const char *)(plat_uptr)value);
					checked++;
					if (pl.event == PPME_OPENAT_X && pl.index == 0) {
						/* A string for a number: refused, never
						 * written as the address. */
						EXPECT_EQ(got, room == 0 ? STATUS_NO_ROOM : STATUS_BROKEN);
						EXPECT_EQ(fast.ctx.params_written, pl.index);
						EXPECT_EQ(fast.ctx.data_offset, general.ctx.data_offset);
						continue;
					}
					const int want = val_to_ring_kind(
						&general.ctx, value, 0, from_user ? PARAM_USER_MEM : PARAM_KERNEL_MEM, 0);
					expect_same(got, fast, want, general);
				}
			}
		}
	}
	EXPECT_EQ(checked, 5u * 6u * 2u * 111u);
}

/* The values of an openat exit as the general writer takes them. */
std::vector<ref_value> openat_exit_values(plat_s64 ret, const std::vector<plat_u64> &a)
{
	plat_fd_facts f = {};
	if (ret >= 0)
		plat_fd_facts_get((plat_s32)ret, 0, &f, nullptr, 0);
	return {{(plat_u64)ret, false},
		{fd_value(a[0]), false},
		{a[1], true},
		{open_flags_to_event(a[2]) | open_exit_bits(f.created, f.overlay_layer), false},
		{open_mode(a[2], a[3]), false},
		{new_encode_dev(f.dev), false},
		{f.ino, false}};
}

std::vector<ref_value> openat_enter_values(const std::vector<plat_u64> &a)
{
	return {{fd_value(a[0]), false},
		{a[1], true},
		{open_flags_to_event(a[2]), false},
		{open_mode(a[2], a[3]), false}};
}

std::vector<ref_value> close_exit_values(plat_s64 ret, const std::vector<plat_u64> &a)
{
	return {{(plat_u64)ret, false}, {fd_value(a[0]), false}};
}

/* openat's enter and exit and close's exit against the general writer at
 * every room from none to more than the record needs, for every kind of
 * path, results that open a file (created, on an overlay layer), that fail,
 * and a descriptor no longer there. Each filler also runs under an event
 * whose layout differs (its runs must then take the general way). */
TEST_F(OpenClosePathTest, OpenatAndCloseEqualTheGeneralWriterAtEveryRoom)
{
	sim::user_write(USER + 4096 + 8, "", 1);
	sim::open_file created;
	created.dev = (8u << 20) | 0x123456;
	created.ino = 0x1122334455667788ull;
	created.created = true;
	created.overlay_layer = 1;
	sim::fd_install(3, created);
	sim::open_file lower;
	lower.dev = (259u << 20) | 7;
	lower.ino = 42;
	lower.overlay_layer = 2;
	sim::fd_install(4, lower);

	struct call {
		plat_s64 ret;
		plat_u64 dirfd, flags, mode;
	};
	const call calls[] = {
		{3, 0xffffff9c, 0101 | 01000 | 02000000, 0644},  /* created, O_CLOEXEC */
		{4, 7, 0, 0755},                                  /* lower layer, mode unused */
		{-2, 0xffffff9c, 020200000 | 02, 0600},           /* failed, O_TMPFILE */
		{9, 0x100000005, 04010000, 0},                    /* descriptor gone, O_SYNC */
	};
	unsigned checked = 0;
	for (const call &k : calls) {
		for (plat_uptr path : paths()) {
			const std::vector<plat_u64> args = {k.dirfd, path, k.flags, k.mode};
			for (plat_u32 room = 0; room <= 150; room++) {
				SCOPED_TRACE(testing::Message() << "ret " << k.ret << " path " << std::hex
								<< path << std::dec << " room " << room);
				{
					writer_setup fast(PPME_OPENAT_E, room, 0, args),
						general(PPME_OPENAT_E, room, 0, args);
					const int got = f_sys_openat_e(&fast.ctx);
					expect_same(got, fast, general_record(general, openat_enter_values(args)),
						    general);
				}
				{
					writer_setup fast(PPME_OPENAT_X, room, k.ret, args),
						general(PPME_OPENAT_X, room, k.ret, args);
					const int got = f_sys_openat_x(&fast.ctx);
					expect_same(got, fast,
						    general_record(general, openat_exit_values(k.ret, args)),
						    general);
				}
				{
					writer_setup fast(PPME_CLOSE_X, room, k.ret, args),
						general(PPME_CLOSE_X, room, k.ret, args);
					const int got = f_sys_close_x(&fast.ctx);
					expect_same(got, fast,
						    general_record(general, close_exit_values(k.ret, args)),
						    general);
				}
				/* Another event's code, whose first parameters have
				 * the same kinds: openat2's exit has a resolve field
				 * where openat's has dev, its enter one more field,
				 * fstat's exit is close's under another code. */
				{
					writer_setup fast(PPME_OPENAT2_X, room, k.ret, args),
						general(PPME_OPENAT2_X, room, k.ret, args);
					const int got = f_sys_openat_x(&fast.ctx);
					expect_same(got, fast,
						    general_record(general, openat_exit_values(k.ret, args)),
						    general);
				}
				{
					writer_setup fast(PPME_OPENAT2_E, room, 0, args),
						general(PPME_OPENAT2_E, room, 0, args);
					const int got = f_sys_openat_e(&fast.ctx);
					expect_same(got, fast, general_record(general, openat_enter_values(args)),
						    general);
				}
				{
					writer_setup fast(71u /* fstat exit */, room, k.ret, args),
						general(71u /* fstat exit */, room, k.ret, args);
					const int got = f_sys_close_x(&fast.ctx);
					expect_same(got, fast,
						    general_record(general, close_exit_values(k.ret, args)),
						    general);
				}
				checked++;
			}
		}
	}
	EXPECT_EQ(checked, 4u * 6u * 151u);
}

/* A run written in one go equals its values written one by one, at its own
 * place and at later ones (where it must take the general way, up to past
 * the event's count), with every room around its size, for each width. */
TEST_F(OpenClosePathTest, ARunEqualsOneByOneWritesAtEveryPlaceAndRoom)
{
	/* close exit: res, fd; openat exit: fd, dirfd, name, flags, mode, dev,
	 * ino; generic exit: ID (2 bytes), nativeID (2 bytes). */
	using pair = param_run<PPME_CLOSE_X, 0, VT_ERRNO, VT_FD>;
	using tail = param_run<PPME_OPENAT_X, 3, VT_FLAGS32, VT_UINT32, VT_UINT32, VT_UINT64>;
	using small = param_run<PPME_GENERIC_X, 0, VT_SYSCALLID, VT_UINT16>;
	const plat_u64 a = 0x8877665544332211ull, b = 0xfffffffffffffff7ull;

	auto general_writes = [](writer_setup &w, std::initializer_list<plat_u64> values) {
		int status = STATUS_OK;
		for (plat_u64 v : values)
			if (status == STATUS_OK)
				status = val_to_ring_kind(&w.ctx, v, 0, PARAM_NUMBER, 0);
		return status;
	};
	for (plat_u32 shift = 0; shift <= 4; shift++) {
		for (plat_u32 room = 0; room <= 40; room++) {
			SCOPED_TRACE(testing::Message() << "shift " << shift << " room " << room);
			if (shift <= 2) {
				writer_setup fast(PPME_CLOSE_X, room, 0, {}), general(PPME_CLOSE_X, room, 0, {});
				fast.ctx.params_written = general.ctx.params_written = shift;
				const int got = pair::put(&fast.ctx, a, b);
				expect_same(got, fast, general_writes(general, {a, b}), general);

				writer_setup fast2(PPME_GENERIC_X, room, 0, {}),
					general2(PPME_GENERIC_X, room, 0, {});
				fast2.ctx.params_written = general2.ctx.params_written = shift;
				const int got2 = small::put(&fast2.ctx, a, b);
				expect_same(got2, fast2, general_writes(general2, {a, b}), general2);
			}
			writer_setup fast(PPME_OPENAT_X, room, 0, {}), general(PPME_OPENAT_X, room, 0, {});
			fast.ctx.params_written = general.ctx.params_written = 3 + shift;
			const int got = tail::put(&fast.ctx, a, b, a, b);
			expect_same(got, fast, general_writes(general, {a, b, a, b}), general);
		}
	}
}

} // namespace
