/*
 * The fillers of the calls that move data through descriptors.
 *
 * read, write, pread64 and pwrite64 capture a prefix of the caller's
 * buffer: at most the snapshot length of it is read (decided, in dynamic
 * mode, on its first bytes and on the descriptor); their record is written
 * in one go unless that decision needs the data. The vectored forms
 * gather the data of their elements into the string storage first, then
 * cut it the same way. sendfile, splice and
 * copy_file_range move data inside the kernel and carry only descriptors,
 * offsets and sizes.
 */
#include "file_fillers.h"
#include "file_filler_common.h"
#include "single_buffer_body.h"
#include "../ppm_events/arg_decoders.h"
#include "../tables/event_codes.h"

using file_fill::result;

namespace {

/* The one-go body writes the catalogue's layout of the four events. */
static_assert(catalogue_layout_is<PPME_READ_X, VT_ERRNO, VT_BYTES, VT_FD, VT_UINT32>() &&
		      catalogue_layout_is<PPME_WRITE_X, VT_ERRNO, VT_BYTES, VT_FD, VT_UINT32>() &&
		      catalogue_layout_is<PPME_PREAD_X, VT_ERRNO, VT_BYTES, VT_FD, VT_UINT32,
					  VT_UINT64>() &&
		      catalogue_layout_is<PPME_PWRITE_X, VT_ERRNO, VT_BYTES, VT_FD, VT_UINT32,
					  VT_UINT64>(),
	      "single_buffer_body.h writes res, data, fd, size and pos");
static_assert(single_buffer::RES_BYTES == ppm_fixed_width(VT_ERRNO) &&
		      single_buffer::FD_BYTES == ppm_fixed_width(VT_FD) &&
		      single_buffer::SIZE_BYTES == ppm_fixed_width(VT_UINT32) &&
		      single_buffer::POS_BYTES == ppm_fixed_width(VT_UINT64),
	      "the one-go body's widths are the catalogue types'");

/* The data of a single-buffer call (parameter 1), cut by the snapshot
 * length of the call's descriptor. len is the low 32 bits of what the call
 * moved. */
template <plat_u32 E>
int put_data(filler_context *ctx, plat_u64 buf, plat_u64 len)
{
	ctx->fd = (plat_s32)ctx->args[0];
	ctx->enforce_snaplen = true;
	return write_user_mem<E, 1>(ctx, (plat_uptr)buf, (plat_u32)len);
}

/* A read's data: what it returned, nothing for end of file or an error. */
template <plat_u32 E>
int put_read_data(filler_context *ctx, plat_s64 ret)
{
	if (ret <= 0)
		return push_empty_param<E, 1>(ctx);
	return put_data<E>(ctx, ctx->args[1], (plat_u64)ret);
}

/* A write's data: what it wrote, or, when it wrote nothing or failed, the
 * whole buffer it was given. */
template <plat_u32 E>
int put_write_data(filler_context *ctx, plat_s64 ret)
{
	return put_data<E>(ctx, ctx->args[1], ret > 0 ? (plat_u64)ret : ctx->args[2]);
}

/* The parameters one by one through the general writer, for the cases the
 * one-go body leaves to it (out of line: the recorder writes the others
 * straight into the ring). The four events share the layout checked above,
 * so one copy serves them. */
__attribute__((noinline)) int single_buffer_exit_general(filler_context *ctx, plat_s64 ret,
							 bool is_write, bool has_pos)
{
	constexpr plat_u32 E = PPME_PREAD_X; /* the layout with pos */

	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	ORVIK_TRY(is_write ? put_write_data<E>(ctx, ret) : put_read_data<E>(ctx, ret));
	ORVIK_TRY((push_number<E, 2>(ctx, fd_value(ctx->args[0]))));
	ORVIK_TRY((push_number<E, 3>(ctx, (plat_u32)ctx->args[2])));
	if (has_pos)
		ORVIK_TRY((push_number<E, 4>(ctx, ctx->args[3])));
	return STATUS_OK;
}

/* res, data, fd, size[, pos], written in one go (single_buffer_body.h)
 * when the filler starts the record and the snapshot length does not
 * depend on the data, else parameter by parameter. Inline in each filler:
 * the call's kind is then a constant. */
__attribute__((always_inline)) inline int single_buffer_exit(filler_context *ctx, bool is_write,
							     bool has_pos)
{
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	if (ctx->params_written != 0 || ctx->params_expected != single_buffer::params(has_pos))
		return single_buffer_exit_general(ctx, ret, is_write, has_pos);

	const int n = single_buffer::write_body(ctx->record_body, ctx->data_offset, ctx->data_room,
						ret, ctx->args, ctx->snap, is_write, has_pos);
	if (n == STATUS_SKIP)
		return single_buffer_exit_general(ctx, ret, is_write, has_pos);
	if (n < 0)
		return n;
	ctx->data_offset += (plat_u32)n;
	ctx->data_room -= (plat_u32)n;
	ctx->params_written = single_buffer::params(has_pos);
	return STATUS_OK;
}

} // namespace

int f_sys_read_x(filler_context *ctx) { return single_buffer_exit(ctx, false, false); }
int f_sys_write_x(filler_context *ctx) { return single_buffer_exit(ctx, true, false); }
int f_sys_pread64_x(filler_context *ctx) { return single_buffer_exit(ctx, false, true); }
int f_sys_pwrite64_x(filler_context *ctx) { return single_buffer_exit(ctx, true, true); }

namespace {

/* readv and preadv: size and data of what the call read, gathered element
 * by element up to its result (readv's layout is preadv's without pos). */
static_assert(types_match_catalogue<PPME_READV_X, 0, VT_ERRNO, VT_UINT32, VT_BYTES, VT_FD>(),
	      "readv's layout is preadv's without pos");

int vectored_read_exit(filler_context *ctx, bool has_pos)
{
	constexpr plat_u32 E = PPME_PREADV_X;
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	if (ret <= 0) {
		ORVIK_TRY((push_number<E, 1>(ctx, 0)));
		ORVIK_TRY((push_empty_param<E, 2>(ctx)));
	} else {
		ORVIK_TRY(parse_readv_writev_bufs(ctx, (plat_uptr)ctx->args[1], ctx->args[2], ret,
						 IOV_PUSH_SIZE | IOV_PUSH_DATA));
	}
	ORVIK_TRY((push_number<E, 3>(ctx, fd_value(ctx->args[0]))));
	if (has_pos)
		ORVIK_TRY((push_number<E, 4>(ctx, ctx->args[3])));
	return STATUS_OK;
}

/* writev and pwritev: the data of every element, whatever the call
 * returned, and the size the caller asked to write. A vector that cannot
 * be read gives empty data and size 0; the event is still written. */
static_assert(types_match_catalogue<PPME_WRITEV_X, 0, VT_ERRNO, VT_BYTES, VT_FD, VT_UINT32>(),
	      "writev's layout is pwritev's without pos");

int vectored_write_exit(filler_context *ctx, bool has_pos)
{
	constexpr plat_u32 E = PPME_PWRITEV_X;
	const plat_uptr iov = (plat_uptr)ctx->args[1];
	const plat_u64 count = ctx->args[2];
	plat_s64 ret;
	int res;

	ORVIK_TRY(result(ctx, &ret));
	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	res = parse_readv_writev_bufs(ctx, iov, count, (plat_s64)snap_length(ctx->snap),
				      IOV_PUSH_DATA | IOV_IS_WRITE);
	if (res == STATUS_BAD_USER_MEMORY)
		res = push_empty_param<E, 1>(ctx);
	ORVIK_TRY(res);
	ORVIK_TRY((push_number<E, 2>(ctx, fd_value(ctx->args[0]))));
	res = parse_readv_writev_bufs(ctx, iov, count, (plat_s64)snap_length(ctx->snap),
				      IOV_PUSH_SIZE | IOV_IS_WRITE);
	if (res == STATUS_BAD_USER_MEMORY)
		res = push_number<E, 3>(ctx, 0);
	ORVIK_TRY(res);
	if (has_pos)
		ORVIK_TRY((push_number<E, 4>(ctx, ctx->args[3])));
	return STATUS_OK;
}

} // namespace

int f_sys_readv_x(filler_context *ctx) { return vectored_read_exit(ctx, false); }
int f_sys_preadv_x(filler_context *ctx) { return vectored_read_exit(ctx, true); }
int f_sys_writev_x(filler_context *ctx) { return vectored_write_exit(ctx, false); }
int f_sys_pwritev_x(filler_context *ctx) { return vectored_write_exit(ctx, true); }

/* sendfile(out_fd, in_fd, offset *, count): the offset is the one the call
 * left behind in the caller's variable; none, or an unreadable one, is 0. */
int f_sys_sendfile_x(filler_context *ctx)
{
	plat_s64 ret;
	plat_u64 offset = 0;

	constexpr plat_u32 E = PPME_SENDFILE_X;

	ORVIK_TRY(result(ctx, &ret));
	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	if (ctx->args[2] && ppm_copy_from_user(&offset, (plat_uptr)ctx->args[2], sizeof(offset)) != 0)
		offset = 0;
	ORVIK_TRY((push_number<E, 1>(ctx, offset)));
	ORVIK_TRY((push_number<E, 2>(ctx, fd_value(ctx->args[0]))));
	ORVIK_TRY((push_number<E, 3>(ctx, fd_value(ctx->args[1]))));
	return push_number<E, 4>(ctx, ctx->args[3]);
}

/* splice(fd_in, off_in *, fd_out, off_out *, len, flags): the flags with a
 * name (SPLICE_F_MOVE, _NONBLOCK, _MORE, _GIFT) keep their kernel values. */
int f_sys_splice_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SPLICE_X;
	constexpr plat_u64 named_flags = 0xf;
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	ORVIK_TRY((push_number<E, 1>(ctx, fd_value(ctx->args[0]))));
	ORVIK_TRY((push_number<E, 2>(ctx, fd_value(ctx->args[2]))));
	ORVIK_TRY((push_number<E, 3>(ctx, ctx->args[4])));
	return push_number<E, 4>(ctx, ctx->args[5] & named_flags);
}

/* copy_file_range(fd_in, off_in *, fd_out, off_out *, len, flags): the
 * offsets are the caller's pointers as passed (0 for none). */
int f_sys_copy_file_range_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_COPY_FILE_RANGE_X;
	plat_s64 ret;

	ORVIK_TRY(result(ctx, &ret));
	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)ret)));
	ORVIK_TRY((push_number<E, 1>(ctx, fd_value(ctx->args[2]))));
	ORVIK_TRY((push_number<E, 2>(ctx, ctx->args[3])));
	ORVIK_TRY((push_number<E, 3>(ctx, fd_value(ctx->args[0]))));
	ORVIK_TRY((push_number<E, 4>(ctx, ctx->args[1])));
	return push_number<E, 5>(ctx, ctx->args[4]);
}
