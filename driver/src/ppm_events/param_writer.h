/*
 * The parameter writer: fillers hand every parameter, in catalogue order, to
 * val_to_ring or push_empty_param, which encode it by the catalogue's type
 * into the record being built. The user-memory helpers never sleep.
 */
#ifndef ORVIK_PARAM_WRITER_H
#define ORVIK_PARAM_WRITER_H

#include "../ppm_events/filler_context.h"

/* value: a number for fixed-width types, an address for strings, buffers and
 * blocks; len: for VT_BYTES and the block types; from_user: the address is in
 * the current task's user memory; dyn_idx: variant of a VT_DYNAMIC parameter.
 * Returns STATUS_OK, STATUS_NO_ROOM or STATUS_BROKEN. */
int val_to_ring(filler_context *ctx, plat_u64 value, plat_u32 len, bool from_user, plat_u8 dyn_idx);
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
