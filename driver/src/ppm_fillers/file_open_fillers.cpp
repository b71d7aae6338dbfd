/*
 * The fillers of the calls that open files: openat, openat2 and
 * open_by_handle_at, and open and creat, which have events but no arm64
 * system call.
 *
 * An exit event looks the new descriptor up in the task's table: its
 * device and inode, whether this open created the file, and the overlay
 * layer it comes from. A failed open, or a descriptor closed by another
 * thread before the look-up, reports zeros and no exit-only flag.
 */
#include "file_fillers.h"
#include "file_filler_common.h"
#include "open_bodies.h"
#include "../tables/event_codes.h"

using file_fill::result;
using open_body::opened_file;

namespace {

/* openat2's struct open_how, as the kernel reads it. */
struct open_how_record {
	plat_u64 flags;
	plat_u64 mode;
	plat_u64 resolve;
};

/* The record is read with its fixed size of 24 bytes; an unreadable one
 * drops the event. */
int read_open_how(filler_context *ctx, open_how_record *how)
{
	if (ppm_copy_from_user(how, (plat_uptr)ctx->args[2], sizeof(*how)) != 0)
		return STATUS_BAD_USER_MEMORY;
	return STATUS_OK;
}

static_assert(sizeof(plat_fd_slot) == 16, "the slot's facts come back in two registers");

/* The same with the file's path, resolved into the string storage. */
plat_fd_facts opened_file_and_path(filler_context *ctx, plat_s64 ret)
{
	plat_fd_facts f __attribute__((__uninitialized__));

	if (ret < 0)
		return plat_fd_facts{};
	/* Sets every field. */
	plat_fd_facts_get((plat_s32)ret, PLAT_FD_PATH, &f, (char *)ctx->string_storage,
			  ctx->string_storage ? STRING_STORAGE_SIZE : 0);
	return f;
}

/* The device and inode at parameters I and I + 1 of event E. */
template <plat_u32 E, plat_u32 I>
int put_dev_ino(filler_context *ctx, plat_u32 dev, plat_u64 ino)
{
	ORVIK_TRY((push_number<E, I>(ctx, new_encode_dev(dev))));
	return push_number<E, I + 1>(ctx, ino);
}

} // namespace

/* open(name, flags, mode) */
int f_sys_open_e(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_OPEN_E;

	ORVIK_TRY((push_user_string<E, 0>(ctx, ctx->args[0])));
	ORVIK_TRY((push_number<E, 1>(ctx, open_flags_to_event(ctx->args[1]))));
	return push_number<E, 2>(ctx, open_mode(ctx->args[1], ctx->args[2]));
}

int f_sys_open_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_OPEN_X;
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	ORVIK_TRY((push_user_string<E, 1>(ctx, ctx->args[0])));
	const plat_fd_slot f = opened_file(ret);
	const plat_u64 flags = ctx->args[1];
	ORVIK_TRY((push_number<E, 2>(ctx, open_flags_to_event(flags) |
				      open_exit_bits(f.created, f.overlay_layer))));
	ORVIK_TRY((push_number<E, 3>(ctx, open_mode(flags, ctx->args[2]))));
	return put_dev_ino<E, 4>(ctx, f.dev, f.ino);
}

/* creat(name, mode): always reports its mode; its layer goes into
 * creat_flags. */
int f_sys_creat_e(filler_context *ctx)
{
	ORVIK_TRY((push_user_string<PPME_CREAT_E, 0>(ctx, ctx->args[0])));
	return push_number<PPME_CREAT_E, 1>(ctx, permission_mode(ctx->args[1]));
}

int f_sys_creat_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_CREAT_X;
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	ORVIK_TRY((push_user_string<E, 1>(ctx, ctx->args[0])));
	const plat_fd_slot f = opened_file(ret);
	ORVIK_TRY((push_number<E, 2>(ctx, permission_mode(ctx->args[1]))));
	ORVIK_TRY((put_dev_ino<E, 3>(ctx, f.dev, f.ino)));
	return push_number<E, 5>(ctx, creat_layer_flags(f.overlay_layer));
}

/* openat(dirfd, name, flags, mode). openat is among the most frequent
 * calls: a record whose room cannot cut it is written in one go
 * (open_bodies.h); any other goes parameter by parameter. */
int f_sys_openat_e(filler_context *ctx)
{
	const plat_u64 *args = ctx->args;
	const int n = open_body::in_context<PPME_OPENAT_E>(
		ctx, [args](plat_u8 *body, plat_u32 nparams, plat_u32 room) {
			return open_body::openat_enter(body, nparams, room, args);
		});

	if (n != STATUS_SKIP)
		return n;
	ORVIK_TRY((param_run<PPME_OPENAT_E, 0, VT_FD>::put(ctx, fd_value(args[0]))));
	ORVIK_TRY((param_user_string<PPME_OPENAT_E, 1>::put(ctx, args[1])));
	return param_run<PPME_OPENAT_E, 2, VT_FLAGS32, VT_UINT32>::put(
		ctx, open_flags_code(args[2]), open_mode(args[2], args[3]));
}

int f_sys_openat_x(filler_context *ctx)
{
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	const plat_u64 *args = ctx->args;
	const int n = open_body::in_context<PPME_OPENAT_X>(
		ctx, [ret, args](plat_u8 *body, plat_u32 nparams, plat_u32 room) {
			return open_body::openat_exit(body, nparams, room, ret, args);
		});

	if (n != STATUS_SKIP)
		return n;
	ORVIK_TRY((param_run<PPME_OPENAT_X, 0, VT_FD, VT_FD>::put(ctx, (plat_u64)ret, fd_value(args[0]))));
	ORVIK_TRY((param_user_string<PPME_OPENAT_X, 2>::put(ctx, args[1])));
	const plat_fd_slot f = opened_file(ret);
	return param_run<PPME_OPENAT_X, 3, VT_FLAGS32, VT_UINT32, VT_UINT32, VT_UINT64>::put(
		ctx, open_flags_code(args[2]) | open_exit_bits(f.created, f.overlay_layer),
		open_mode(args[2], args[3]), new_encode_dev(f.dev), f.ino);
}

/* openat2(dirfd, name, how, size): flags, mode and resolve come from the
 * open_how record; its size argument is not consulted. */
int f_sys_openat2_e(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_OPENAT2_E;
	open_how_record how;

	ORVIK_TRY((push_number<E, 0>(ctx, fd_value(ctx->args[0]))));
	ORVIK_TRY((push_user_string<E, 1>(ctx, ctx->args[1])));
	ORVIK_TRY(read_open_how(ctx, &how));
	ORVIK_TRY((push_number<E, 2>(ctx, open_flags_to_event(how.flags))));
	ORVIK_TRY((push_number<E, 3>(ctx, open_mode(how.flags, how.mode))));
	return push_number<E, 4>(ctx, openat2_resolve_to_event(how.resolve));
}

int f_sys_openat2_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_OPENAT2_X;
	open_how_record how;
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	ORVIK_TRY((push_number<E, 1>(ctx, fd_value(ctx->args[0]))));
	ORVIK_TRY((push_user_string<E, 2>(ctx, ctx->args[1])));
	ORVIK_TRY(read_open_how(ctx, &how));
	const plat_fd_slot f = opened_file(ret);
	ORVIK_TRY((push_number<E, 3>(ctx, open_flags_to_event(how.flags) |
				      open_exit_bits(f.created, f.overlay_layer))));
	ORVIK_TRY((push_number<E, 4>(ctx, open_mode(how.flags, how.mode))));
	ORVIK_TRY((push_number<E, 5>(ctx, openat2_resolve_to_event(how.resolve))));
	return put_dev_ino<E, 6>(ctx, f.dev, f.ino);
}

/* open_by_handle_at(mountfd, handle, flags): the path is the kernel's path
 * of the new descriptor, for every descriptor the call returned, 0
 * included. */
int f_sys_open_by_handle_at_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_OPEN_BY_HANDLE_AT_X;
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	ORVIK_TRY((push_number<E, 1>(ctx, fd_value(ctx->args[0]))));
	const plat_fd_facts f = opened_file_and_path(ctx, ret);
	ORVIK_TRY((push_number<E, 2>(ctx, open_flags_to_event(ctx->args[2]) |
				      open_exit_bits(f.created, f.overlay_layer))));
	ORVIK_TRY((write_kernel_string<E, 3>(ctx, f.path)));
	return put_dev_ino<E, 4>(ctx, f.dev, f.ino);
}
