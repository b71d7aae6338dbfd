/*
 * parse_readv_writev_bufs: the size and the gathered data of a user I/O
 * vector.
 *
 * The vector is copied to the start of the string storage and the data of
 * its elements gathered right behind it, so the page bounds both: at most
 * IOV_MAX_ELEMENTS elements, and the gathered bytes never reach the page's
 * last byte. The gathered buffer is then written as kernel memory, which
 * the parameter writer cuts by the snapshot length with the whole buffer
 * as lookahead.
 */
#include "arg_decoders.h"
#include "param_writer.h"

namespace {

struct user_iovec {
	plat_u64 base;
	plat_u64 len;
};

static_assert(sizeof(user_iovec) == IOVEC_BYTES, "iovec layout");

/* Last usable offset of the string storage: its final byte stays unused. */
constexpr plat_u32 STAGING_END = STRING_STORAGE_SIZE - 1;

plat_u64 min_u64(plat_u64 a, plat_u64 b)
{
	return a < b ? a : b;
}

user_iovec element(const filler_context *ctx, plat_u64 i)
{
	user_iovec v;

	/* The staging page has no alignment promise for the copied array. */
	__builtin_memcpy(&v, ctx->string_storage + i * IOVEC_BYTES, sizeof(v));
	return v;
}

/* Gathers the elements' data behind the copied vector; the byte count, or
 * STATUS_BAD_USER_MEMORY. */
plat_s64 gather(filler_context *ctx, plat_u64 count, plat_u32 vector_bytes, plat_s64 limit,
		bool is_write)
{
	plat_u8 *target = ctx->string_storage + vector_bytes;
	const plat_u64 room = STAGING_END - vector_bytes;
	const plat_u64 read_limit = (plat_u64)limit; /* only used when positive */
	plat_u64 gathered = 0;

	for (plat_u64 i = 0; i < count; i++) {
		const user_iovec v = element(ctx, i);
		plat_u64 amount = min_u64(room - gathered, v.len);

		if (!is_write) {
			if (gathered >= read_limit)
				break;
			amount = min_u64(amount, read_limit - gathered);
		}
		if (amount && ppm_copy_from_user(target + gathered, (plat_uptr)v.base, amount) != 0)
			return STATUS_BAD_USER_MEMORY;
		gathered += amount;
		/* Room or limit reached inside this element. */
		if (amount < v.len)
			break;
	}
	return (plat_s64)gathered;
}

} // namespace

int parse_readv_writev_bufs(filler_context *ctx, plat_uptr iov, plat_u64 count, plat_s64 limit,
			    plat_u32 flags)
{
	const bool is_write = flags & IOV_IS_WRITE;

	/* Compared before any product is formed, so no count can wrap it. */
	if (count > IOV_MAX_ELEMENTS)
		return STATUS_NO_ROOM;

	const plat_u32 vector_bytes = (plat_u32)count * IOVEC_BYTES;
	if (vector_bytes && ppm_copy_from_user(ctx->string_storage, iov, vector_bytes) != 0)
		return STATUS_BAD_USER_MEMORY;

	if (flags & IOV_PUSH_SIZE) {
		plat_u64 size = 0;

		for (plat_u64 i = 0; i < count; i++)
			size += element(ctx, i).len;
		if (!is_write)
			size = min_u64(size, (plat_u64)limit);
		int res = write_number(ctx, size);
		if (res != STATUS_OK)
			return res;
	}

	if (!(flags & IOV_PUSH_DATA))
		return STATUS_OK;
	if (limit <= 0 || count == 0)
		return push_empty_param(ctx);

	ctx->fd = (flags & IOV_NOT_A_DESCRIPTOR) ? -1 : (plat_s32)ctx->args[0];
	const plat_s64 gathered = gather(ctx, count, vector_bytes, limit, is_write);
	if (gathered < 0)
		return (int)gathered;

	ctx->enforce_snaplen = true;
	return write_kernel_mem(ctx, ctx->string_storage + vector_bytes, (plat_u32)gathered);
}
