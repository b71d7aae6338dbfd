/*
 * The fillers of the calls that move data through descriptors.
 *
 * read, write, pread64 and pwrite64 capture a prefix of the caller's
 * buffer: the parameter writer reads at most the snapshot length of it
 * (decided on its first bytes and on the descriptor). sendfile, splice and
 * copy_file_range move data inside the kernel and carry only descriptors,
 * offsets and sizes.
 */
#include "file_fillers.h"
#include "file_filler_common.h"

using file_fill::put;
using file_fill::result;

namespace {

/* The data of a single-buffer call, cut by the snapshot length of the
 * call's descriptor. len is the low 32 bits of what the call moved. */
int put_data(filler_context *ctx, plat_u64 buf, plat_u64 len)
{
	ctx->fd = (plat_s32)ctx->args[0];
	ctx->enforce_snaplen = true;
	return val_to_ring(ctx, buf, (plat_u32)len, true, 0);
}

/* A read's data: what it returned, nothing for end of file or an error. */
int put_read_data(filler_context *ctx, plat_s64 ret)
{
	if (ret <= 0)
		return push_empty_param(ctx);
	return put_data(ctx, ctx->args[1], (plat_u64)ret);
}

/* A write's data: what it wrote, or, when it wrote nothing or failed, the
 * whole buffer it was given. */
int put_write_data(filler_context *ctx, plat_s64 ret)
{
	return put_data(ctx, ctx->args[1], ret > 0 ? (plat_u64)ret : ctx->args[2]);
}

int single_buffer_exit(filler_context *ctx, bool is_write, bool has_pos)
{
	plat_s64 ret;

	FILE_TRY(result(ctx, &ret));
	FILE_TRY(put(ctx, (plat_u64)ret));
	FILE_TRY(is_write ? put_write_data(ctx, ret) : put_read_data(ctx, ret));
	FILE_TRY(put(ctx, fd_value(ctx->args[0])));
	FILE_TRY(put(ctx, (plat_u32)ctx->args[2]));
	if (has_pos)
		FILE_TRY(put(ctx, ctx->args[3]));
	return STATUS_OK;
}

} // namespace

int f_sys_read_x(filler_context *ctx) { return single_buffer_exit(ctx, false, false); }
int f_sys_write_x(filler_context *ctx) { return single_buffer_exit(ctx, true, false); }
int f_sys_pread64_x(filler_context *ctx) { return single_buffer_exit(ctx, false, true); }
int f_sys_pwrite64_x(filler_context *ctx) { return single_buffer_exit(ctx, true, true); }

/* sendfile(out_fd, in_fd, offset *, count): the offset is the one the call
 * left behind in the caller's variable; none, or an unreadable one, is 0. */
int f_sys_sendfile_x(filler_context *ctx)
{
	plat_s64 ret;
	plat_u64 offset = 0;

	FILE_TRY(result(ctx, &ret));
	FILE_TRY(put(ctx, (plat_u64)ret));
	if (ctx->args[2] && ppm_copy_from_user(&offset, (plat_uptr)ctx->args[2], sizeof(offset)) != 0)
		offset = 0;
	FILE_TRY(put(ctx, offset));
	FILE_TRY(put(ctx, fd_value(ctx->args[0])));
	FILE_TRY(put(ctx, fd_value(ctx->args[1])));
	return put(ctx, ctx->args[3]);
}

/* splice(fd_in, off_in *, fd_out, off_out *, len, flags): the flags with a
 * name (SPLICE_F_MOVE, _NONBLOCK, _MORE, _GIFT) keep their kernel values. */
int f_sys_splice_x(filler_context *ctx)
{
	constexpr plat_u64 named_flags = 0xf;
	plat_s64 ret;

	FILE_TRY(result(ctx, &ret));
	FILE_TRY(put(ctx, (plat_u64)ret));
	FILE_TRY(put(ctx, fd_value(ctx->args[0])));
	FILE_TRY(put(ctx, fd_value(ctx->args[2])));
	FILE_TRY(put(ctx, ctx->args[4]));
	return put(ctx, ctx->args[5] & named_flags);
}

/* copy_file_range(fd_in, off_in *, fd_out, off_out *, len, flags): the
 * offsets are the caller's pointers as passed (0 for none). */
int f_sys_copy_file_range_x(filler_context *ctx)
{
	plat_s64 ret;

	FILE_TRY(result(ctx, &ret));
	FILE_TRY(put(ctx, (plat_u64)ret));
	FILE_TRY(put(ctx, fd_value(ctx->args[2])));
	FILE_TRY(put(ctx, ctx->args[3]));
	FILE_TRY(put(ctx, fd_value(ctx->args[0])));
	FILE_TRY(put(ctx, ctx->args[1]));
	return put(ctx, ctx->args[4]);
}
