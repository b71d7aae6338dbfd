/*
 * What the file fillers share: writing one plain or user-memory parameter,
 * the call's result, and ending a filler at the first write that fails.
 */
#ifndef ORVIK_FILE_FILLER_COMMON_H
#define ORVIK_FILE_FILLER_COMMON_H

#include "../ppm_events/param_run.h"
#include "../ppm_events/param_writer.h"
#include "file_translations.h"

namespace file_fill {

/* A number of a fixed-width type. */
inline int put(filler_context *ctx, plat_u64 value)
{
	return write_number(ctx, value);
}

/* A string at an address of the caller's memory; an unreadable one is
 * written empty. */
inline int put_user_string(filler_context *ctx, plat_u64 addr)
{
	return write_user_string(ctx, (plat_uptr)addr);
}

/* The same at parameter I of event E, checked against the catalogue when
 * compiled. */
template <plat_u32 E, plat_u32 I>
inline int put(filler_context *ctx, plat_u64 value)
{
	return write_number<E, I>(ctx, value);
}

template <plat_u32 E, plat_u32 I>
inline int put_user_string(filler_context *ctx, plat_u64 addr)
{
	return write_user_string<E, I>(ctx, (plat_uptr)addr);
}

/* The return value at exit. Only system call events carry registers. */
inline int result(const filler_context *ctx, plat_s64 *out)
{
	if (!ctx->user_regs)
		return STATUS_BROKEN;
	*out = ctx->user_regs->ret;
	return STATUS_OK;
}

} // namespace file_fill

#endif
