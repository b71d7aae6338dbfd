/*
 * read, write, pread64 and pwrite64 at exit write their record in one go
 * when the snapshot length does not depend on the data. That path must
 * answer and write what the parameters written one by one through the
 * general writer give: over results, buffers that end early or cannot be
 * read, sizes, snapshot lengths, dynamic mode with and without a
 * descriptor, and every room around the widths of the parameters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "one_go_record_fixture.h"
#include "ppm_events/param_writer.h"
#include "ppm_fillers/file_fillers.h"
#include "ppm_fillers/file_translations.h"
#include "sim/sim.h"
#include "tables/event_catalogue.h"

namespace {

constexpr plat_u32 READ_X = 7, WRITE_X = 9, PREAD_X = 113, PWRITE_X = 115;
constexpr plat_uptr PAGE = 0x700000;
constexpr plat_uptr UNREADABLE = 0x900000;

bool is_write(plat_u32 ev) { return ev == WRITE_X || ev == PWRITE_X; }
bool has_pos(plat_u32 ev) { return ev == PREAD_X || ev == PWRITE_X; }

filler_fn filler_of(plat_u32 ev)
{
	switch (ev) {
	case READ_X: return f_sys_read_x;
	case WRITE_X: return f_sys_write_x;
	case PREAD_X: return f_sys_pread64_x;
	default: return f_sys_pwrite64_x;
	}
}

/* The event parameter by parameter through the general writer. */
int general_filler(filler_context *ctx, plat_u32 ev)
{
	ONE_GO_TRY(general_single_buffer_head(ctx, is_write(ev)));
	if (has_pos(ev))
		ONE_GO_TRY(val_to_ring_kind(ctx, ctx->args[3], 0, PARAM_NUMBER, 0));
	return STATUS_OK;
}

/* The event's filler against the general writer (one_go_record_fixture.h). */
template <typename Change>
void expect_same_record(plat_u32 ev, plat_u32 room, const snaplen_settings &s, plat_s64 ret,
			const plat_u64 (&args)[4], Change change)
{
	expect_same_one_go_record(filler_of(ev), general_filler, ev, 63, room, s, ret, args, change);
}

void no_change(filler_context &) {}

class SingleBufferFastTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::reset();
		map_pattern_page(PAGE, UNREADABLE);
	}
	void TearDown() override { sim::reset(); }
};

TEST_F(SingleBufferFastTest, OneGoRecordMatchesTheGeneralWriter)
{
	/* Where the buffer starts: readable throughout, 10, 16 or 30 bytes
	 * before the end of the readable memory, unreadable, none. */
	const plat_uptr buffers[] = {PAGE, PAGE + 4096 - 10, PAGE + 4096 - 16, PAGE + 4096 - 30,
				     UNREADABLE, 0};
	/* Errors, end of file, around the 16 bytes read first, past the
	 * snapshot length, and results whose low 32 bits are 64 or 0. */
	const plat_s64 results[] = {-14, 0, 5, 16, 17, 64, 100, 0x100000040LL, 0x100000000LL};
	const plat_u32 rooms[] = {0, 7, 8, 9, 12, 19, 20, 21, 24, 27, 28, 29, 36, 40, 90, 100, 200};
	/* Settings: a base length; dynamic mode on a descriptor that is no
	 * socket (the general path, which keeps the base length); dynamic
	 * mode without a descriptor (the one-go path). */
	struct mode {
		const char *name;
		bool dynamic;
		plat_u64 fd_arg;
	} modes[] = {{"fixed", false, 0xffffffff00000005ull},
		     {"dynamic, no socket", true, 5},
		     {"dynamic, no descriptor", true, 0xffffffffull}};

	for (plat_u32 ev : {READ_X, WRITE_X, PREAD_X, PWRITE_X})
		for (const mode &m : modes)
			for (plat_u32 snaplen : {0u, 8u, 20u, 80u, 1000u})
				for (plat_uptr buf : buffers)
					for (plat_s64 ret : results)
						for (plat_u64 size : {0ull, 100ull})
							for (plat_u32 room : rooms) {
								SCOPED_TRACE(testing::Message()
									     << "event " << ev << " " << m.name
									     << " snaplen " << snaplen << " buf "
									     << std::hex << buf << std::dec << " ret "
									     << ret << " size " << size << " room "
									     << room);
								const snaplen_settings s = {snaplen, m.dynamic, 0, 0, 8125};
								const plat_u64 args[4] = {m.fd_arg, buf, size,
											  0x1122334455667788ull};
								expect_same_record(ev, room, s, ret, args, no_change);
								if (HasFatalFailure())
									return;
							}
}

/* A context that does not start the record, counts other parameters or
 * has no registers goes the general way: the same answers, the report of
 * too many parameters included. */
TEST_F(SingleBufferFastTest, AContextOffTheRecordStartGoesTheGeneralWay)
{
	const snaplen_settings s = {80, false, 0, 0, 8125};
	const plat_u64 args[4] = {3, PAGE, 64, 0};
	struct {
		const char *name;
		void (*change)(filler_context &);
		int status;
	} cases[] = {
		/* The last parameter then falls past the catalogue's row. */
		{"a parameter already written",
		 [](filler_context &c) { c.params_written = 1, c.params_expected += 1, c.data_offset += 2; },
		 STATUS_BROKEN},
		{"a count one short", [](filler_context &c) { c.params_expected -= 1; }, STATUS_BROKEN},
		{"no registers", [](filler_context &c) { c.user_regs = nullptr; }, STATUS_BROKEN},
	};
	for (plat_u32 ev : {READ_X, PWRITE_X}) {
		for (const auto &k : cases) {
			SCOPED_TRACE(testing::Message() << "event " << ev << ": " << k.name);
			expect_same_record(ev, 200, s, 64, args, k.change);
			one_go_record one(ev, 200, s, 64, args, 63);
			k.change(one.ctx);
			EXPECT_EQ(k.status, filler_of(ev)(&one.ctx));
		}
	}
}

} // namespace
