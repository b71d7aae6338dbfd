/*
 * setsockopt and getsockopt exits: the result, the descriptor, the level
 * and option translated into the codes of the sockopt_levels and
 * sockopt_options tables, the value decoded by its type, and the length.
 *
 * The two differ only in the length: setsockopt's is an argument,
 * getsockopt's the word the kernel wrote back for the caller.
 */
#include "net_fillers.h"
#include "../ppm_events/arg_decoders.h"
#include "../ppm_events/param_writer.h"
#include "../tables/event_codes.h"

namespace {

constexpr plat_s32 KERNEL_SOL_SOCKET = 1;
constexpr plat_s32 KERNEL_SOL_TCP = 6;

/* Codes of the sockopt_levels table. */
constexpr plat_u8 LEVEL_UNKNOWN = 0;
constexpr plat_u8 LEVEL_SOL_SOCKET = 1;
constexpr plat_u8 LEVEL_SOL_TCP = 2;

plat_u8 level_code(plat_s32 level)
{
	if (level == KERNEL_SOL_SOCKET)
		return LEVEL_SOL_SOCKET;
	if (level == KERNEL_SOL_TCP)
		return LEVEL_SOL_TCP;
	return LEVEL_UNKNOWN;
}

/* Code of the sockopt_options table of a socket-level option number. The
 * numbers 1 to 50 are their own codes, except the timestamp options whose
 * old forms (29, 35, 37) the kernel reports under other numbers now; the
 * new-form timeouts share the codes of the old ones. */
plat_u8 socket_option_code(plat_s32 optname)
{
	switch (optname) {
	case 29: case 35: case 37:
		return 0;
	case 55: /* SO_MEMINFO */
		return 52;
	case 57: /* SO_COOKIE */
		return 53;
	case 59: /* SO_PEERGROUPS */
		return 51;
	case 66: /* SO_RCVTIMEO_NEW */
		return 20;
	case 67: /* SO_SNDTIMEO_NEW */
		return 21;
	default:
		return (optname >= 1 && optname <= 50) ? (plat_u8)optname : 0;
	}
}

int return_value(const filler_context *ctx, plat_s64 *out)
{
	if (!ctx->user_regs)
		return STATUS_BROKEN;
	*out = ctx->user_regs->ret;
	return STATUS_OK;
}

/* The two events have one layout: one copy of the writers below serves
 * both, checked against setsockopt's row. */
static_assert(catalogue_layout_is<PPME_SOCKET_SETSOCKOPT_X, VT_ERRNO, VT_FD, VT_ENUMFLAGS8,
				  VT_ENUMFLAGS8, VT_DYNAMIC, VT_UINT32>() &&
		      catalogue_layout_is<PPME_SOCKET_GETSOCKOPT_X, VT_ERRNO, VT_FD, VT_ENUMFLAGS8,
					  VT_ENUMFLAGS8, VT_DYNAMIC, VT_UINT32>(),
	      "setsockopt and getsockopt exits share their layout");
constexpr plat_u32 E = PPME_SOCKET_SETSOCKOPT_X;

/* res, fd, level and optname, common to both events. */
int write_option_head(filler_context *ctx, plat_s32 level, plat_s32 optname)
{
	plat_s64 ret;
	int res = return_value(ctx, &ret);

	if (res == STATUS_OK)
		res = write_number<E, 0>(ctx, (plat_u64)ret);
	if (res == STATUS_OK)
		res = write_number<E, 1>(ctx, (plat_u64)(plat_s64)(plat_s32)ctx->args[0]);
	if (res == STATUS_OK)
		res = write_number<E, 2>(ctx, level_code(level));
	if (res == STATUS_OK)
		res = write_number<E, 3>(ctx,
					 level == KERNEL_SOL_SOCKET ? socket_option_code(optname) : 0);
	return res;
}

/* val (the variant of the dynamic parameter its type selects, written by
 * parse_sockopt) and optlen. */
int write_option_value(filler_context *ctx, plat_s32 level, plat_s32 optname, plat_u32 optlen)
{
	int res = parse_sockopt(ctx, level, optname, (plat_uptr)ctx->args[3], optlen);

	if (res == STATUS_OK)
		res = write_number<E, 5>(ctx, optlen);
	return res;
}

} // namespace

int f_sys_setsockopt_x(filler_context *ctx)
{
	const plat_s32 level = (plat_s32)ctx->args[1];
	const plat_s32 optname = (plat_s32)ctx->args[2];
	int res = write_option_head(ctx, level, optname);

	if (res != STATUS_OK)
		return res;
	return write_option_value(ctx, level, optname, (plat_u32)ctx->args[4]);
}

int f_sys_getsockopt_x(filler_context *ctx)
{
	const plat_s32 level = (plat_s32)ctx->args[1];
	const plat_s32 optname = (plat_s32)ctx->args[2];
	int res = write_option_head(ctx, level, optname);

	if (res != STATUS_OK)
		return res;

	/* The length the kernel reported back; 0 when the word is unreadable. */
	plat_u32 optlen = 0;
	if (ppm_copy_from_user(&optlen, (plat_uptr)ctx->args[4], sizeof(optlen)) != 0)
		optlen = 0;
	return write_option_value(ctx, level, optname, optlen);
}
