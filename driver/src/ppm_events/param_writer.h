/*
 * The parameter writer: fillers hand every parameter, in catalogue order, to
 * val_to_ring or push_empty_param, which encode it by the catalogue's type
 * into the record being built. The user-memory helpers never sleep.
 */
#ifndef ORVIK_PARAM_WRITER_H
#define ORVIK_PARAM_WRITER_H

#include "../ppm_events/filler_context.h"
#include "../tables/event_catalogue.h"

/* Width of a fixed-width type, 0 for every other type: the one table the
 * writer and the decoders share (tables/event_abi.h). */
static inline plat_u32 param_fixed_width(plat_u32 type)
{
	return ppm_fixed_width(type);
}

/* The general writer behind val_to_ring: every type, every error and its
 * report. */
int val_to_ring_general(filler_context *ctx, plat_u64 value, plat_u32 len, bool from_user,
			plat_u8 dyn_idx);

/* value: a number for fixed-width types, an address for strings, buffers and
 * blocks; len: for VT_BYTES and the block types; from_user: the address is in
 * the current task's user memory; dyn_idx: variant of a VT_DYNAMIC parameter.
 * Returns STATUS_OK, STATUS_NO_ROOM or STATUS_BROKEN.
 *
 * A number of a fixed-width type that fits is written inline (most
 * parameters are such numbers); everything else, and every case that fails,
 * goes through val_to_ring_general, which writes the same bytes. */
static inline int val_to_ring(filler_context *ctx, plat_u64 value, plat_u32 len, bool from_user,
			      plat_u8 dyn_idx)
{
	const plat_u32 i = ctx->params_written;

	if (i < ctx->params_expected) {
		const plat_u32 width = param_fixed_width(g_event_info[ctx->event_type].params[i].type);
		if (width != 0 && ctx->data_room >= width) {
			plat_u8 *dst = ctx->record_body + ctx->data_offset;
			const plat_u16 entry = (plat_u16)width;
			/* The low bytes of the value, in host order; the ring
			 * offers no alignment, so every store is a byte copy. */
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
			return STATUS_OK;
		}
	}
	return val_to_ring_general(ctx, value, len, from_user, dyn_idx);
}

int push_empty_param(filler_context *ctx);

/* Bytes not copied; 0 is success. */
plat_u64 ppm_copy_from_user(void *dst, plat_uptr src, plat_u64 n);
/* Bytes copied including the 0 byte; n when none within n; -1 unreadable; 0 for n = 0. */
plat_s64 ppm_strncpy_from_user(char *dst, plat_uptr src, plat_u64 n);

/* Bytes of a data buffer to keep: the consumer's snapshot length, raised in
 * dynamic mode by the ports of the socket behind ctx->fd (-1 for none) and
 * by the first lookahead_size bytes of buf (kernel memory). Called by the
 * writer for VT_BYTES data when ctx->enforce_snaplen is set. */
plat_u32 compute_snaplen(filler_context *ctx, const plat_u8 *buf, plat_u32 lookahead_size);

#endif
