/*
 * The exit body of read, write, pread64 and pwrite64: res, data, fd, size
 * and, for the positional two, pos. Written in one go by their fillers,
 * from the call's result and arguments and the consumer's settings only,
 * so that a reserved record can take it without a filler context.
 *
 * The catalogue gives res the type VT_ERRNO, data VT_BYTES, fd VT_FD, size
 * VT_UINT32 and pos VT_UINT64; the widths below are theirs, and the
 * fillers' tests hold this body to what the general writer writes for
 * those types.
 */
#ifndef ORVIK_SINGLE_BUFFER_BODY_H
#define ORVIK_SINGLE_BUFFER_BODY_H

#include "../ppm_events/param_writer.h"
#include "file_translations.h"

namespace single_buffer {

constexpr plat_u32 RES_BYTES = 8;
constexpr plat_u32 FD_BYTES = 8;
constexpr plat_u32 SIZE_BYTES = 4;
constexpr plat_u32 POS_BYTES = 8;

constexpr plat_u32 params(bool has_pos)
{
	return has_pos ? 5 : 4;
}

/* Entry i of the record's length table. */
static inline void store_length(plat_u8 *lengths, plat_u32 i, plat_u16 len)
{
	__builtin_memcpy(lengths + 2 * i, &len, sizeof(len));
}

/* The body of one of the four events at body: the length table first, the
 * values data_offset bytes in, room bytes left for them. ret and args are
 * the call's result and arguments, snap the consumer's settings.
 *
 * Returns the bytes of values written, STATUS_NO_ROOM when a parameter
 * does not fit (what the general writer answers then), or STATUS_SKIP for
 * the cases it leaves to the general writer, which writes what fits and
 * answers for them: a snapshot length that depends on the data, data that
 * cannot be read, a room that holds the parameters only without the data,
 * and a snapshot length shorter than the bytes read to decide success. A
 * read that returned nothing has no data; a write keeps what it wrote, or,
 * when it wrote nothing or failed, the whole buffer it was given.
 *
 * The data is copied last, after every other byte of the body, so that
 * little is live across the copy. Inline, so that is_write and has_pos are
 * constants where it is used. */
__attribute__((always_inline)) inline int write_body(plat_u8 *body, plat_u32 data_offset,
						     plat_u32 room, plat_s64 ret,
						     const plat_u64 *args,
						     const snaplen_settings *snap, bool is_write,
						     bool has_pos)
{
	const bool has_data = is_write || ret > 0;
	const plat_u32 tail = FD_BYTES + SIZE_BYTES + (has_pos ? POS_BYTES : 0);

	if (has_data && snaplen_depends_on_data(snap, (plat_s32)args[0]))
		return STATUS_SKIP;
	if (room < RES_BYTES)
		return STATUS_NO_ROOM;

	const plat_u32 data_room = room - RES_BYTES;
	const plat_uptr buf = (plat_uptr)args[1];
	const plat_u32 len = (plat_u32)(is_write && ret <= 0 ? args[2] : (plat_u64)ret);
	plat_u32 keep = 0, read = 0;

	if (has_data && buf && len) {
		const int k = user_bytes_to_keep(len, snap_length(snap),
						 data_room < PPM_MAX_ARG_SIZE ? data_room
									      : PPM_MAX_ARG_SIZE,
						 &read);
		if (k < 0)
			return k;
		keep = (plat_u32)k;
		/* read != keep, without read: a buffer cut below the bytes
		 * read first (only a longer one is ever cut). */
		if ((keep != len && keep < USER_BYTES_LOOKAHEAD) || data_room - keep < tail)
			return STATUS_SKIP;
	} else if (data_room < tail) {
		return STATUS_NO_ROOM;
	}

	/* The ring offers no alignment: every store is a byte copy. */
	plat_u8 *const res_at = body + data_offset;
	plat_u8 *const data_at = res_at + RES_BYTES;
	plat_u8 *const at = data_at + keep;
	const plat_u64 res = (plat_u64)ret;
	const plat_u64 fd = fd_value(args[0]);
	const plat_u32 size = (plat_u32)args[2];
	__builtin_memcpy(res_at, &res, RES_BYTES);
	__builtin_memcpy(at, &fd, FD_BYTES);
	__builtin_memcpy(at + FD_BYTES, &size, SIZE_BYTES);
	if (has_pos)
		__builtin_memcpy(at + FD_BYTES + SIZE_BYTES, &args[3], POS_BYTES);

	/* The first four entries in one store. */
	static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "length entries in host order");
	const plat_u64 lengths = (plat_u64)RES_BYTES | (plat_u64)keep << 16 |
				 (plat_u64)FD_BYTES << 32 | (plat_u64)SIZE_BYTES << 48;
	__builtin_memcpy(body, &lengths, sizeof(lengths));
	if (has_pos)
		store_length(body, 4, POS_BYTES);

	if (keep && ppm_copy_user_to_ring(data_at, buf, keep) != 0)
		return STATUS_SKIP;
	return (int)(RES_BYTES + keep + tail);
}

} // namespace single_buffer

#endif
