/*
 * poll_parse_fds: the descriptors of a poll array and the events the call
 * returned for them, as one VT_FDLIST parameter.
 *
 * The array is copied to the start of the string storage and the list
 * built right behind it: a count, then per descriptor its number widened
 * to 64 bits and its translated returned events.
 */
#include "arg_decoders.h"
#include "param_writer.h"

namespace {

/* Kernel poll bit and the code the poll_flags table names it by. */
struct poll_bit {
	plat_u16 kernel;
	plat_u16 code;
};

constexpr poll_bit POLL_BITS[] = {
	{0x0001, 0x001}, /* POLLIN */
	{0x0002, 0x002}, /* POLLPRI */
	{0x0004, 0x004}, /* POLLOUT */
	{0x2000, 0x008}, /* POLLRDHUP */
	{0x0008, 0x010}, /* POLLERR */
	{0x0010, 0x020}, /* POLLHUP */
	{0x0020, 0x040}, /* POLLNVAL */
	{0x0040, 0x080}, /* POLLRDNORM */
	{0x0080, 0x100}, /* POLLRDBAND */
	{0x0100, 0x200}, /* POLLWRNORM */
	{0x0200, 0x400}, /* POLLWRBAND */
};

constexpr plat_u32 FDLIST_COUNT_BYTES = 2;
constexpr plat_u32 FDLIST_ENTRY_BYTES = 10;

struct user_pollfd {
	plat_s32 fd;
	plat_u16 events;
	plat_u16 revents;
};

static_assert(sizeof(user_pollfd) == POLLFD_BYTES, "pollfd layout");

} // namespace

plat_u16 poll_events_to_codes(plat_u16 events)
{
	plat_u16 codes = 0;

	for (const poll_bit &b : POLL_BITS)
		if (events & b.kernel)
			codes |= b.code;
	return codes;
}

int poll_parse_fds(filler_context *ctx)
{
	const plat_u64 n = ctx->args[1];

	/* The count comes from the caller: it is compared with the limit as
	 * it stands, so no product of it can wrap and let the loop below
	 * run past the page. */
	if (n > POLL_MAX_FDS)
		return STATUS_NO_ROOM;

	const plat_u32 array_bytes = (plat_u32)n * POLLFD_BYTES;
	plat_u8 *out = ctx->string_storage + array_bytes;
	plat_u16 count = (plat_u16)n;

	if (ppm_copy_from_user(ctx->string_storage, (plat_uptr)ctx->args[0], array_bytes) != 0)
		count = 0;

	for (plat_u32 i = 0; i < count; i++) {
		user_pollfd p;
		__builtin_memcpy(&p, ctx->string_storage + i * POLLFD_BYTES, sizeof(p));

		const plat_s64 fd = p.fd;
		const plat_u16 codes = poll_events_to_codes(p.revents);
		plat_u8 *entry = out + FDLIST_COUNT_BYTES + i * FDLIST_ENTRY_BYTES;
		__builtin_memcpy(entry, &fd, sizeof(fd));
		__builtin_memcpy(entry + sizeof(fd), &codes, sizeof(codes));
	}
	__builtin_memcpy(out, &count, sizeof(count));

	return write_kernel_mem(ctx, out, FDLIST_COUNT_BYTES + (plat_u32)count * FDLIST_ENTRY_BYTES);
}
