/*
 * The parameter writer: fillers hand every parameter, in catalogue order, to
 * an entry of its kind (write_number, write_user_*, write_kernel_*) or to
 * push_empty_param, which encode it by the catalogue's type into the record
 * being built, refusing a value of another kind. The user-memory helpers
 * never sleep.
 */
#ifndef ORVIK_PARAM_WRITER_H
#define ORVIK_PARAM_WRITER_H

#include "../ppm_events/filler_context.h"
#include "../tables/event_catalogue.h"
#include "catalogue_types.h"

/* Width of a fixed-width type, 0 for every other type: the one table the
 * writer and the decoders share (tables/event_abi.h). */
static inline plat_u32 param_fixed_width(plat_u32 type)
{
	return ppm_fixed_width(type);
}

/* What a filler hands the writer, which must agree with the catalogue's
 * type at the parameter's place: a number for a fixed-width type, the
 * address of a string, buffer or block (with its length) in user or in
 * kernel memory for the others. A value of the wrong kind is refused
 * (STATUS_BROKEN, with the writer's "invalid argument type" report): a
 * number is never read as an address, an address never written as a
 * number.
 *
 * PARAM_BY_TYPE leaves it to the catalogue: a number for a fixed-width
 * type, else the address of user memory. Only the table-driven fillers,
 * which write what their table names, use it (write_arg_by_type); a filler
 * that knows its value's kind uses the write_number, write_user_* and
 * write_kernel_* entries below. */
constexpr plat_u8 PARAM_MAY_BE_NUMBER = 0x1;  /* fits a fixed-width type */
constexpr plat_u8 PARAM_MAY_BE_MEMORY = 0x2;  /* fits a string, buffer or block type */
constexpr plat_u8 PARAM_IN_USER_MEMORY = 0x4; /* an address is the current task's */
enum param_kind : plat_u8 {
	PARAM_NUMBER = PARAM_MAY_BE_NUMBER,
	PARAM_USER_MEM = PARAM_MAY_BE_MEMORY | PARAM_IN_USER_MEMORY,
	PARAM_KERNEL_MEM = PARAM_MAY_BE_MEMORY,
	PARAM_BY_TYPE = PARAM_MAY_BE_NUMBER | PARAM_MAY_BE_MEMORY | PARAM_IN_USER_MEMORY,
};

/* The general writer: every type, every error and its report.
 * value: a number for fixed-width types, an address for strings, buffers
 * and blocks, as kind says; len: for VT_BYTES and the block types; dyn_idx:
 * variant of a VT_DYNAMIC parameter. Returns STATUS_OK, STATUS_NO_ROOM or
 * STATUS_BROKEN. The entries by kind below write through it. */
int val_to_ring_kind(filler_context *ctx, plat_u64 value, plat_u32 len, param_kind kind,
		     plat_u8 dyn_idx);

/* A string parameter at value (0: none), of one kind: PARAM_USER_MEM or
 * PARAM_KERNEL_MEM. Where the catalogue has a string type at this place it
 * is written without the general writer's dispatch, with the same bytes;
 * every other case goes to val_to_ring_kind. */
int put_string_kind(filler_context *ctx, plat_u64 value, param_kind kind);

/* A number of the fixed-width type at the writer's place, written inline
 * when it fits (most parameters are such numbers): true when written;
 * false leaves every other case, with the same bytes and errors, to the
 * general writer. */
static inline bool write_fixed_inline(filler_context *ctx, plat_u64 value)
{
	const plat_u32 i = ctx->params_written;

	if (i >= ctx->params_expected)
		return false;
	const plat_u32 width = param_fixed_width(g_event_info[ctx->event_type].params[i].type);
	if (width == 0 || ctx->data_room < width)
		return false;
	plat_u8 *dst = ctx->record_body + ctx->data_offset;
	const plat_u16 entry = (plat_u16)width;
	/* The low bytes of the value, in host order; the ring offers no
	 * alignment, so every store is a byte copy. */
	switch (width) {
	case 1: { const plat_u8 v = (plat_u8)value; __builtin_memcpy(dst, &v, 1); break; }
	case 2: { const plat_u16 v = (plat_u16)value; __builtin_memcpy(dst, &v, 2); break; }
	case 4: { const plat_u32 v = (plat_u32)value; __builtin_memcpy(dst, &v, 4); break; }
	default: __builtin_memcpy(dst, &value, 8); break;
	}
	__builtin_memcpy(ctx->record_body + 2 * i, &entry, sizeof(entry));
	ctx->data_offset += width;
	ctx->data_room -= width;
	ctx->params_written = i + 1;
	return true;
}

int push_empty_param(filler_context *ctx);

/* ---- the entries by kind ----------------------------------------------------
 * Each writes the next parameter and refuses a catalogue type of another
 * kind (see param_kind). */

/* A number of a fixed-width type: written inline when it fits (most
 * parameters are such numbers); every other case, and every case that
 * fails, goes to the general writer, which writes the same bytes. */
static inline int write_number(filler_context *ctx, plat_u64 value)
{
	if (write_fixed_inline(ctx, value))
		return STATUS_OK;
	return val_to_ring_kind(ctx, value, 0, PARAM_NUMBER, 0);
}

/* A number as the variant dyn_idx of a VT_DYNAMIC parameter. */
static inline int write_number_variant(filler_context *ctx, plat_u64 value, plat_u8 dyn_idx)
{
	return val_to_ring_kind(ctx, value, 0, PARAM_NUMBER, dyn_idx);
}

/* User memory at addr as the variant dyn_idx of a VT_DYNAMIC parameter:
 * len bytes for a buffer or block variant, the string there for a string
 * variant; addr 0: the index byte alone. */
static inline int write_user_variant(filler_context *ctx, plat_uptr addr, plat_u32 len,
				     plat_u8 dyn_idx)
{
	return val_to_ring_kind(ctx, (plat_u64)addr, len, PARAM_USER_MEM, dyn_idx);
}

/* len bytes (a buffer or a block) at addr in the current task's user
 * memory; addr 0 or len 0: empty. */
static inline int write_user_mem(filler_context *ctx, plat_uptr addr, plat_u32 len)
{
	return val_to_ring_kind(ctx, (plat_u64)addr, len, PARAM_USER_MEM, 0);
}

/* A 0-terminated string at addr in user memory; null or unreadable: empty. */
static inline int write_user_string(filler_context *ctx, plat_uptr addr)
{
	return put_string_kind(ctx, (plat_u64)addr, PARAM_USER_MEM);
}

/* len bytes (a buffer or a block) at p in kernel memory; null: empty. */
static inline int write_kernel_mem(filler_context *ctx, const void *p, plat_u32 len)
{
	return val_to_ring_kind(ctx, (plat_u64)(plat_uptr)p, len, PARAM_KERNEL_MEM, 0);
}

/* A 0-terminated string in kernel memory; null: empty. */
static inline int write_kernel_string(filler_context *ctx, const char *s)
{
	return put_string_kind(ctx, (plat_u64)(plat_uptr)s, PARAM_KERNEL_MEM);
}

/* A system call argument as the table-driven fillers write it: a number
 * for a fixed-width type, else the address of user memory. */
static inline int write_arg_by_type(filler_context *ctx, plat_u64 arg)
{
	return val_to_ring_kind(ctx, arg, 0, PARAM_BY_TYPE, 0);
}

/* ---- the entries checked when compiled --------------------------------------
 * A filler that knows its event and the place of the parameter names them,
 * write_number<Event, Index>(ctx, value) and so on: an entry whose kind is
 * not the catalogue's type at that place does not compile. Each writes as
 * the entry of its kind above, with the same code. */

#define PARAM_ENTRY_INLINE inline __attribute__((always_inline))

/* The catalogue's type at parameter Index of Event. */
template <plat_u32 Event, plat_u32 Index>
struct catalogue_place {
	static_assert(Event < PPM_EVENT_COUNT, "an event code of the catalogue");
	static_assert(Index < catalogue_nparams(Event), "a parameter the event has");
	static constexpr plat_u32 type = catalogue_param_type(Event, Index);
};

template <plat_u32 Event, plat_u32 Index>
PARAM_ENTRY_INLINE int write_number(filler_context *ctx, plat_u64 value)
{
	static_assert(ppm_fixed_width(catalogue_place<Event, Index>::type) != 0,
		      "a number where the catalogue has no fixed-width type");
	return write_number(ctx, value);
}

template <plat_u32 Event, plat_u32 Index>
PARAM_ENTRY_INLINE int write_number_variant(filler_context *ctx, plat_u64 value, plat_u8 dyn_idx)
{
	static_assert(catalogue_place<Event, Index>::type == VT_DYNAMIC,
		      "a variant where the catalogue has no dynamic type");
	return write_number_variant(ctx, value, dyn_idx);
}

template <plat_u32 Event, plat_u32 Index>
PARAM_ENTRY_INLINE int write_user_variant(filler_context *ctx, plat_uptr addr, plat_u32 len,
					  plat_u8 dyn_idx)
{
	static_assert(catalogue_place<Event, Index>::type == VT_DYNAMIC,
		      "a variant where the catalogue has no dynamic type");
	return write_user_variant(ctx, addr, len, dyn_idx);
}

template <plat_u32 Event, plat_u32 Index>
PARAM_ENTRY_INLINE int write_user_mem(filler_context *ctx, plat_uptr addr, plat_u32 len)
{
	static_assert(type_is_memory(catalogue_place<Event, Index>::type),
		      "memory where the catalogue has no buffer or block type");
	return write_user_mem(ctx, addr, len);
}

template <plat_u32 Event, plat_u32 Index>
PARAM_ENTRY_INLINE int write_user_string(filler_context *ctx, plat_uptr addr)
{
	static_assert(type_is_string(catalogue_place<Event, Index>::type),
		      "a string where the catalogue has no string type");
	return write_user_string(ctx, addr);
}

template <plat_u32 Event, plat_u32 Index>
PARAM_ENTRY_INLINE int write_kernel_mem(filler_context *ctx, const void *p, plat_u32 len)
{
	static_assert(type_is_memory(catalogue_place<Event, Index>::type),
		      "memory where the catalogue has no buffer or block type");
	return write_kernel_mem(ctx, p, len);
}

template <plat_u32 Event, plat_u32 Index>
PARAM_ENTRY_INLINE int write_kernel_string(filler_context *ctx, const char *s)
{
	static_assert(type_is_string(catalogue_place<Event, Index>::type),
		      "a string where the catalogue has no string type");
	return write_kernel_string(ctx, s);
}

/* An empty parameter, of any type, at a place the event has. */
template <plat_u32 Event, plat_u32 Index>
PARAM_ENTRY_INLINE int push_empty_param(filler_context *ctx)
{
	(void)catalogue_place<Event, Index>::type;
	return push_empty_param(ctx);
}

#undef PARAM_ENTRY_INLINE

/* Bytes not copied; 0 is success. */
static inline plat_u64 ppm_copy_from_user(void *dst, plat_uptr src, plat_u64 n)
{
	return plat_copy_from_user_nofault(dst, src, (plat_size)n);
}

/* The same into the record being built (dst inside its room). */
static inline plat_u64 ppm_copy_user_to_ring(void *dst, plat_uptr src, plat_u64 n)
{
	return plat_copy_from_user_to_ring_nofault(dst, src, (plat_size)n);
}
/* Bytes copied including the 0 byte; n when none within n; -1 unreadable; 0 for n = 0. */
plat_s64 ppm_strncpy_from_user(char *dst, plat_uptr src, plat_u64 n);

/* Whether the snapshot length of a call's data may depend on the data:
 * only in dynamic mode, for a call with a descriptor (fd, or ctx->fd; -1
 * for none). */
static inline bool snaplen_depends_on_data(const snaplen_settings *snap, plat_s32 fd)
{
	return snap_is_dynamic(snap) && fd != -1;
}

static inline bool snaplen_depends_on_data(const filler_context *ctx)
{
	return snaplen_depends_on_data(ctx->snap, ctx->fd);
}

/* compute_snaplen in dynamic mode for a call with a descriptor. */
plat_u32 compute_dynamic_snaplen(filler_context *ctx, const plat_u8 *buf, plat_u32 lookahead_size);

/* Bytes of a data buffer to keep: the consumer's snapshot length, raised in
 * dynamic mode by the ports of the socket behind ctx->fd (-1 for none) and
 * by the first lookahead_size bytes of buf (kernel memory). Called by the
 * writer for VT_BYTES data when ctx->enforce_snaplen is set. Outside dynamic
 * mode it is one load. */
static inline plat_u32 compute_snaplen(filler_context *ctx, const plat_u8 *buf,
				       plat_u32 lookahead_size)
{
	if (!snaplen_depends_on_data(ctx))
		return snap_length(ctx->snap);
	return compute_dynamic_snaplen(ctx, buf, lookahead_size);
}

/* Bytes of user data read before a snapshot-length decision that depends
 * on the data; a shorter buffer is kept whole. */
constexpr plat_u32 USER_BYTES_LOOKAHEAD = 16;

/* How much of len bytes of user data a VT_BYTES value with room max keeps
 * when the snapshot length is known before the data is read (snaplen; ~0U
 * for data not cut to it): a buffer of at most USER_BYTES_LOOKAHEAD bytes
 * whole, a longer one cut to the snapshot length and the room. Returns the
 * bytes kept, or STATUS_NO_ROOM when not even the first bytes fit; *read
 * is set to the bytes to read for it: at least the USER_BYTES_LOOKAHEAD
 * bytes a data-dependent decision reads first, so that the same memory
 * decides success. */
static inline int user_bytes_to_keep(plat_u32 len, plat_u32 snaplen, plat_u32 max, plat_u32 *read)
{
	plat_u32 keep = len;

	*read = len;
	if (len <= USER_BYTES_LOOKAHEAD)
		return max <= len ? STATUS_NO_ROOM : (int)len;
	if (max <= USER_BYTES_LOOKAHEAD)
		return STATUS_NO_ROOM;
	if (keep > snaplen)
		keep = snaplen;
	if (keep > max)
		keep = max;
	*read = keep > USER_BYTES_LOOKAHEAD ? keep : USER_BYTES_LOOKAHEAD;
	return (int)keep;
}

/* len bytes of user data at src as a VT_BYTES value at dst, with room max,
 * when the snapshot length is known before the data is read (see
 * user_bytes_to_keep): the bytes kept, 0 when the memory cannot be read,
 * STATUS_NO_ROOM when not even the first bytes fit. */
static inline int encode_user_bytes_known_snaplen(plat_u8 *dst, plat_uptr src, plat_u32 len,
						  plat_u32 snaplen, plat_u32 max)
{
	plat_u32 read;
	const int keep = user_bytes_to_keep(len, snaplen, max, &read);

	if (keep < 0)
		return keep;
	if (ppm_copy_user_to_ring(dst, src, read) != 0)
		return 0;
	return keep;
}

#endif
