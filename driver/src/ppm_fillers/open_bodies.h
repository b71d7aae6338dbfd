/*
 * The bodies of openat's entry and exit events, written in one go from the
 * call's arguments and result: by their fillers and, without a filler
 * context, by the recorder's direct way (direct_bodies.h); one writer for
 * both, so both give the same bytes.
 *
 * Entry: dirfd, name, flags, mode. Exit: fd, dirfd, name, flags (with the
 * bits of what the open found: created, overlay layer), mode, dev, ino of
 * the new descriptor, all 0 when the call failed or the descriptor is no
 * longer there.
 *
 * Each writes only what a room that could not cut it gives: the name is
 * cut by the longest parameter alone, and every parameter after it fits.
 * For any other room it answers STATUS_SKIP, and the filler's general way
 * writes what fits and answers for it.
 */
#ifndef ORVIK_OPEN_BODIES_H
#define ORVIK_OPEN_BODIES_H

#include "../ppm_events/param_run.h"
#include "../tables/event_codes.h"
#include "file_translations.h"

namespace open_body {

constexpr plat_u32 ENTER_PARAMS = 4;
constexpr plat_u32 ENTER_HEAD = 8; /* dirfd */
constexpr plat_u32 ENTER_TAIL = 8; /* flags, mode */
constexpr plat_u32 EXIT_PARAMS = 7;
constexpr plat_u32 EXIT_HEAD = 16; /* fd, dirfd */
constexpr plat_u32 EXIT_TAIL = 20; /* flags, mode, dev, ino */

static_assert(catalogue_nparams(PPME_OPENAT_E) == ENTER_PARAMS &&
		      catalogue_nparams(PPME_OPENAT_X) == EXIT_PARAMS,
	      "openat's events as the catalogue has them");

/* What an exit reports of the opened file; all 0 when the call failed or
 * the descriptor is no longer there. */
__attribute__((always_inline)) inline plat_fd_slot opened_file(plat_s64 ret)
{
	return ret >= 0 ? plat_fd_slot_get((plat_s32)ret) : plat_fd_slot{};
}

/* The entry's body at body (its length table of nparams entries first),
 * room bytes usable from body on: the bytes written after the length
 * table, or STATUS_SKIP. */
__attribute__((always_inline)) inline int openat_enter(plat_u8 *body, plat_u32 nparams,
						       plat_u32 room, const plat_u64 *args)
{
	constexpr plat_u32 lengths = 2 * ENTER_PARAMS;

	if (nparams != ENTER_PARAMS || room <= lengths + ENTER_HEAD + ENTER_TAIL)
		return STATUS_SKIP;
	param_cursor<PPME_OPENAT_E> c(body, lengths, room - lengths);
	c.fixed<0, VT_FD>(fd_value(args[0]));
	if (!c.user_string_before<1>(args[1], ENTER_TAIL))
		return STATUS_SKIP;
	c.fixed<2, VT_FLAGS32, VT_UINT32>(open_flags_code(args[2]), open_mode(args[2], args[3]));
	return (int)(c.offset - lengths);
}

/* The exit's body, the same way; ret is the call's result. The new
 * descriptor is looked up after the name is written, as its filler always
 * did. */
__attribute__((always_inline)) inline int openat_exit(plat_u8 *body, plat_u32 nparams,
						      plat_u32 room, plat_s64 ret,
						      const plat_u64 *args)
{
	constexpr plat_u32 lengths = 2 * EXIT_PARAMS;

	if (nparams != EXIT_PARAMS || room <= lengths + EXIT_HEAD + EXIT_TAIL)
		return STATUS_SKIP;
	param_cursor<PPME_OPENAT_X> c(body, lengths, room - lengths);
	c.fixed<0, VT_FD, VT_FD>((plat_u64)ret, fd_value(args[0]));
	if (!c.user_string_before<2>(args[1], EXIT_TAIL))
		return STATUS_SKIP;
	const plat_fd_slot f = opened_file(ret);
	c.fixed<3, VT_FLAGS32, VT_UINT32, VT_UINT32, VT_UINT64>(
		open_flags_code(args[2]) | open_exit_bits(f.created, f.overlay_layer),
		open_mode(args[2], args[3]), new_encode_dev(f.dev), f.ino);
	return (int)(c.offset - lengths);
}

/* A filler's one go: the body at the start of the context's event, with
 * the room the context has. STATUS_SKIP leaves the context as it was. */
template <plat_u32 Event, typename Body>
__attribute__((always_inline)) inline int in_context(filler_context *ctx, Body body)
{
	if (ctx->event_type != Event || ctx->params_written != 0 ||
	    ctx->params_expected != catalogue_nparams(Event))
		return STATUS_SKIP;
	const int n = body(ctx->record_body, ctx->params_expected, ctx->data_offset + ctx->data_room);
	if (n < 0)
		return n;
	ctx->data_offset += (plat_u32)n;
	ctx->data_room -= (plat_u32)n;
	ctx->params_written = ctx->params_expected;
	return STATUS_OK;
}

} // namespace open_body

#endif
