/*
 * For the tests of fillers that write a record in one go: a filler context
 * at the start of an event's record, and the comparison of the filler with
 * the same event written parameter by parameter through the general writer.
 */
#ifndef ORVIK_TEST_ONE_GO_RECORD_FIXTURE_H
#define ORVIK_TEST_ONE_GO_RECORD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppm_events/param_writer.h"
#include "ppm_fillers/file_translations.h"
#include "sim/sim.h"
#include "tables/event_catalogue.h"

/* Returns the status of expr when it is not STATUS_OK. */
#define ONE_GO_TRY(expr)                        \
	do {                                    \
		const int status_ = (expr);     \
		if (status_ != STATUS_OK)       \
			return status_;         \
	} while (0)

/* res, data, fd and size of a single-buffer call (read and recv as a
 * reader, write and send as a writer) parameter by parameter through the
 * general writer: a reader has no data for a result of 0 or an error, a
 * writer that wrote nothing or failed keeps the whole buffer it gave. */
inline int general_single_buffer_head(filler_context *ctx, bool is_write)
{
	if (!ctx->user_regs)
		return STATUS_BROKEN;
	const plat_s64 ret = ctx->user_regs->ret;
	ONE_GO_TRY(val_to_ring_kind(ctx, (plat_u64)ret, 0, PARAM_NUMBER, 0));
	if (!is_write && ret <= 0) {
		ONE_GO_TRY(push_empty_param(ctx));
	} else {
		ctx->fd = (plat_s32)ctx->args[0];
		ctx->enforce_snaplen = true;
		const plat_u64 len = is_write && ret <= 0 ? ctx->args[2] : (plat_u64)ret;
		ONE_GO_TRY(val_to_ring_kind(ctx, ctx->args[1], (plat_u32)len, PARAM_USER_MEM, 0));
	}
	ONE_GO_TRY(val_to_ring_kind(ctx, fd_value(ctx->args[0]), 0, PARAM_NUMBER, 0));
	return val_to_ring_kind(ctx, (plat_u32)ctx->args[2], 0, PARAM_NUMBER, 0);
}

/* A page of a pattern at page, readable up to its end, and an unreadable
 * page at unreadable. */
inline void map_pattern_page(plat_uptr page, plat_uptr unreadable)
{
	sim::user_map(page, 4096);
	sim::user_map(unreadable, 4096, false);
	std::vector<plat_u8> pattern(4096);
	for (plat_u32 i = 0; i < pattern.size(); i++)
		pattern[i] = (plat_u8)(i * 13 + 1);
	sim::user_write(page, pattern.data(), pattern.size());
}

/* A context at the start of an event's record, over a buffer of its own
 * with room for the record's header before it (the writer's reports dump
 * the header), and string storage of its own. args are the call's first
 * arguments, nr its native number. */
struct one_go_record {
	std::vector<plat_u8> buffer = std::vector<plat_u8>(2048, 0xee);
	std::vector<plat_u8> storage = std::vector<plat_u8>(STRING_STORAGE_SIZE, 0x5a);
	plat_syscall_regs regs = {};
	snaplen_settings snap = {};
	filler_context ctx;

	template <size_t N>
	one_go_record(plat_u32 ev, plat_u32 room, const snaplen_settings &s, plat_s64 ret,
		      const plat_u64 (&args)[N], plat_s32 nr)
	{
		static_assert(N <= 6, "six arguments at most");
		memset(&ctx, 0, sizeof(ctx));
		snap = s;
		regs.ret = ret;
		memcpy(regs.args, args, sizeof(args));
		const plat_u32 n = g_event_info[ev].nparams;
		ctx.snap = &snap;
		ctx.record_body = buffer.data() + PPM_HEADER_LEN;
		ctx.event_type = ev;
		ctx.params_expected = n;
		ctx.data_offset = 2 * n;
		ctx.data_room = room;
		ctx.body_room = 2 * n + room;
		ctx.user_regs = &regs;
		ctx.string_storage = storage.data();
		memcpy(ctx.args, regs.args, sizeof(ctx.args));
		ctx.syscall_nr = nr;
	}
	one_go_record(const one_go_record &) = delete;
};

/* The event's filler and the general writer, each on its own copy of one
 * set-up (change: what the case alters in it): the same answer, and on
 * success the same counts and record bytes. */
template <size_t N, typename Change>
void expect_same_one_go_record(filler_fn filler, int (*general)(filler_context *, plat_u32),
			       plat_u32 ev, plat_s32 nr, plat_u32 room, const snaplen_settings &s,
			       plat_s64 ret, const plat_u64 (&args)[N], Change change)
{
	one_go_record fast(ev, room, s, ret, args, nr), slow(ev, room, s, ret, args, nr);
	change(fast.ctx);
	change(slow.ctx);
	const int got = filler(&fast.ctx);
	const int want = general(&slow.ctx, ev);
	ASSERT_EQ(got, want);
	if (want != STATUS_OK)
		return;
	EXPECT_EQ(fast.ctx.params_written, slow.ctx.params_written);
	ASSERT_EQ(fast.ctx.data_offset, slow.ctx.data_offset);
	EXPECT_EQ(fast.ctx.data_room, slow.ctx.data_room);
	EXPECT_EQ(std::vector<plat_u8>(fast.ctx.record_body, fast.ctx.record_body + fast.ctx.data_offset),
		  std::vector<plat_u8>(slow.ctx.record_body, slow.ctx.record_body + slow.ctx.data_offset));
}

#endif
