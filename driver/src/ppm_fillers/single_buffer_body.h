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
 * does not fit (what the general writer answers then), or STATUS_SKIP
 * when the snapshot length depends on the data, which the general writer
 * decides on the data's first bytes. A read that returned nothing has no
 * data; a write keeps what it wrote, or, when it wrote nothing or failed,
 * the whole buffer it was given. Inline, so that is_write and has_pos are
 * constants where it is used. */
__attribute__((always_inline)) inline int write_body(plat_u8 *body, plat_u32 data_offset,
						     plat_u32 room, plat_s64 ret,
						     const plat_u64 *args,
						     const snaplen_settings *snap, bool is_write,
						     bool has_pos)
{
	const bool has_data = is_write || ret > 0;

	if (has_data && snaplen_depends_on_data(snap, (plat_s32)args[0]))
		return STATUS_SKIP;
	if (room < RES_BYTES)
		return STATUS_NO_ROOM;

	plat_u8 *const res_at = body + data_offset;
	plat_u8 *const data_at = res_at + RES_BYTES;
	const plat_u32 data_room = room - RES_BYTES;
	const plat_uptr buf = (plat_uptr)args[1];
	const plat_u32 len = (plat_u32)(is_write && ret <= 0 ? args[2] : (plat_u64)ret);
	int n = 0;

	if (has_data && buf && len) {
		n = encode_user_bytes_known_snaplen(data_at, buf, len, snap->snaplen,
						    data_room < PPM_MAX_ARG_SIZE ? data_room
										 : PPM_MAX_ARG_SIZE);
		if (n < 0)
			return n;
	}
	const plat_u32 tail = FD_BYTES + SIZE_BYTES + (has_pos ? POS_BYTES : 0);
	if (data_room - (plat_u32)n < tail)
		return STATUS_NO_ROOM;

	/* The ring offers no alignment: every store is a byte copy. */
	const plat_u64 res = (plat_u64)ret;
	const plat_u64 fd = fd_value(args[0]);
	const plat_u32 size = (plat_u32)args[2];
	plat_u8 *const at = data_at + n;
	__builtin_memcpy(res_at, &res, RES_BYTES);
	__builtin_memcpy(at, &fd, FD_BYTES);
	__builtin_memcpy(at + FD_BYTES, &size, SIZE_BYTES);
	if (has_pos)
		__builtin_memcpy(at + FD_BYTES + SIZE_BYTES, &args[3], POS_BYTES);

	store_length(body, 0, RES_BYTES);
	store_length(body, 1, (plat_u16)n);
	store_length(body, 2, FD_BYTES);
	store_length(body, 3, SIZE_BYTES);
	if (has_pos)
		store_length(body, 4, POS_BYTES);
	return (int)(RES_BYTES + (plat_u32)n + tail);
}

} // namespace single_buffer

#endif
