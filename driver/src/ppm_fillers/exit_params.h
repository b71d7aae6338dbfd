/*
 * Small helpers of the system call exit fillers: the return value, the
 * usual readings of an argument register, and writing a run of plain
 * numbers in one call.
 */
#ifndef ORVIK_EXIT_PARAMS_H
#define ORVIK_EXIT_PARAMS_H

#include "../ppm_events/param_writer.h"

/* Only system call events carry saved registers; a filler of such an event
 * called without them has nothing to report. */
inline bool has_exit_regs(const filler_context *ctx)
{
	return ctx->user_regs != nullptr;
}

/* The return value, all 64 bits of the result register. */
inline plat_u64 ret_value(const filler_context *ctx)
{
	return (plat_u64)ctx->user_regs->ret;
}

/* The low 32 bits, sign-extended: descriptors, pids, ints. */
inline plat_u64 arg_int(plat_u64 arg)
{
	return (plat_u64)(plat_s64)(plat_s32)arg;
}

/* The low 32 bits, zero-extended. */
inline plat_u64 arg_u32(plat_u64 arg)
{
	return (plat_u32)arg;
}

inline int push_number(filler_context *ctx, plat_u64 v)
{
	return write_number(ctx, v);
}

/* Numbers in parameter order; the first failed write ends the run. */
template <plat_u32 N>
inline int push_numbers(filler_context *ctx, const plat_u64 (&v)[N])
{
	for (plat_u32 i = 0; i < N; i++) {
		int res = write_number(ctx, v[i]);
		if (res != STATUS_OK)
			return res;
	}
	return STATUS_OK;
}

/* The same at parameter I (or from First on) of event E, checked against
 * the catalogue when compiled; the same code. */
template <plat_u32 E, plat_u32 I>
inline int push_number(filler_context *ctx, plat_u64 v)
{
	return write_number<E, I>(ctx, v);
}

/* A string (or path) read from user memory; null or unreadable: empty. */
template <plat_u32 E, plat_u32 I>
inline int push_user_string(filler_context *ctx, plat_u64 uaddr)
{
	return write_user_string<E, I>(ctx, (plat_uptr)uaddr);
}

template <plat_u32 E, plat_u32 First, plat_u32 N>
inline int push_numbers(filler_context *ctx, const plat_u64 (&v)[N])
{
	static_assert(numbers_at<E, First, N>(), "numbers where the catalogue has no fixed-width type");
	return push_numbers(ctx, v);
}

/* Reads one plain value of user memory; false when it cannot be read. */
template <typename T>
inline bool read_user(T *out, plat_u64 uaddr)
{
	return ppm_copy_from_user(out, (plat_uptr)uaddr, sizeof(T)) == 0;
}

#endif
