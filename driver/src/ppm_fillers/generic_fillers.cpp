/*
 * The generic fillers: the table-driven filler of the simple system call
 * events, the generic system call event, and the few events whose bodies are
 * too small to deserve a file of their own.
 */
#include "fillers.h"
#include "../ppm_events/param_writer.h"
#include "../ppm_fillers/filler_table.h"
#include "generic_body.h"
#include "../tables/event_codes.h"
#include "../tables/syscall_table.h"

/* The return value of the call (the first saved register at exit). Only
 * system call events have registers; anything else has no return value. */
static inline int return_value(const filler_context *ctx, plat_s64 *out)
{
	if (!ctx->user_regs)
		return STATUS_BROKEN;
	*out = ctx->user_regs->ret;
	return STATUS_OK;
}

int f_sys_autofill(filler_context *ctx)
{
	const filler_entry *row = &g_filler_table[ctx->event_type];
	const plat_u16 count = row->autofill_count;
	constexpr plat_u16 max_args = sizeof(row->autofill_args) / sizeof(row->autofill_args[0]);

	if (count > max_args)
		return STATUS_BROKEN;

	for (plat_u16 i = 0; i < count; i++) {
		const autofill_arg *a = &row->autofill_args[i];
		int res;

		if (a->arg_id >= 0 && a->arg_id <= 5) {
			/* The table names an argument, whatever its type:
			 * strings and paths are read from the caller's memory. */
			res = write_arg_by_type(ctx, ctx->args[a->arg_id]);
		} else if (a->arg_id == AUTOFILL_RETVAL) {
			plat_s64 ret;
			res = return_value(ctx, &ret);
			if (res == STATUS_OK)
				res = write_number(ctx, (plat_u64)ret);
		} else if (a->arg_id == AUTOFILL_DEFAULT) {
			res = write_number(ctx, a->default_value);
		} else {
			res = STATUS_BROKEN;
		}
		if (res != STATUS_OK)
			return res;
	}
	return STATUS_OK;
}

/* Generic exit event: our code of the call, then the native number. */
int f_sys_generic(filler_context *ctx)
{
	const plat_s32 nr = ctx->syscall_nr;

	/* The exit probe refuses numbers above the table; anything else here
	 * is not a system call event. */
	if (nr < 0 || (plat_u32)nr >= SYSCALL_TABLE_SIZE)
		return STATUS_BROKEN;

	/* The generic events declare two 2-byte numbers (ID, nativeID): when
	 * both fit they are written in one go, the length table and the
	 * values. Anything else takes the writer's general way, which also
	 * reports what went wrong. */
	if (is_generic_event(ctx->event_type) && ctx->params_written == 0 &&
	    ctx->params_expected == GENERIC_BODY_PARAMS && ctx->data_room >= 4) {
		write_generic_body(ctx->record_body, ctx->data_offset, (plat_u32)nr);
		ctx->params_written = GENERIC_BODY_PARAMS;
		ctx->data_offset += 4;
		ctx->data_room -= 4;
		return STATUS_OK;
	}

	/* The generic events and the opt-in complete exit start with the
	 * same two numbers, written here as the generic exit's. */
	static_assert(catalogue_layout_is<PPME_GENERIC_X, VT_SYSCALLID, VT_UINT16>() &&
			      same_layout(PPME_GENERIC_E, PPME_GENERIC_X) &&
			      types_match_catalogue<PPME_GENERIC_COMPLETE_X, 0, VT_SYSCALLID,
						    VT_UINT16>(),
		      "the generic body: ID and nativeID");
	int res = write_number<PPME_GENERIC_X, 0>(ctx, (plat_u16)g_syscall_table[nr].syscall_code);
	if (res != STATUS_OK)
		return res;
	return write_number<PPME_GENERIC_X, 1>(ctx, (plat_u64)nr);
}

/* Events that declare no parameter. */
int f_sys_empty(filler_context *ctx)
{
	(void)ctx;
	return STATUS_OK;
}

/* Events whose only parameter is the return value. */
/* The events written by f_sys_single_x (filler_table.cpp): the result
 * alone. */
static_assert(numbers_at<PPME_FSTAT64_X, 0, 1>() && catalogue_nparams(PPME_FSTAT64_X) == 1 &&
		      numbers_at<PPME_SELECT_X, 0, 1>() && catalogue_nparams(PPME_SELECT_X) == 1 &&
		      numbers_at<PPME_UNLINK_OLD_X, 0, 1>() &&
		      catalogue_nparams(PPME_UNLINK_OLD_X) == 1 &&
		      numbers_at<PPME_UNLINKAT_OLD_X, 0, 1>() &&
		      catalogue_nparams(PPME_UNLINKAT_OLD_X) == 1,
	      "the events of the single-result filler hold the result alone");

int f_sys_single_x(filler_context *ctx)
{
	plat_s64 ret;
	int res = return_value(ctx, &ret);
	if (res != STATUS_OK)
		return res;
	return write_number(ctx, (plat_u64)ret);
}

/* close_range(first, last, flags): only CLOSE_RANGE_UNSHARE (2) and
 * CLOSE_RANGE_CLOEXEC (4) have names; other bits are not reported. */
int f_sys_close_range_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_CLOSE_RANGE_X;
	constexpr plat_u64 known_flags = 0x2 | 0x4;
	plat_s64 ret;
	int res = return_value(ctx, &ret);

	if (res == STATUS_OK)
		res = write_number<E, 0>(ctx, (plat_u64)ret);
	if (res == STATUS_OK)
		res = write_number<E, 1>(ctx, (plat_u32)ctx->args[0]);
	if (res == STATUS_OK)
		res = write_number<E, 2>(ctx, (plat_u32)ctx->args[1]);
	if (res == STATUS_OK)
		res = write_number<E, 3>(ctx, ctx->args[2] & known_flags);
	return res;
}

/* The seek origins that have names: SEEK_SET, SEEK_CUR, SEEK_END. */
static inline plat_u8 seek_origin(plat_u64 whence)
{
	return whence <= 2 ? (plat_u8)whence : 0;
}

/* A descriptor argument: its low 32 bits, sign-extended. */
static inline plat_u64 fd_arg(plat_u64 arg)
{
	return (plat_u64)(plat_s64)(plat_s32)arg;
}

/* _llseek(fd, offset_high, offset_low, result, whence): the four declared
 * parameters res, fd, offset and whence. No arm64 number routes to it, but
 * the row must write what the event declares, or every such event would be
 * refused for its parameter count. */
int f_sys_llseek_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_LLSEEK_X;
	const plat_u64 offset = (ctx->args[1] << 32) | (plat_u32)ctx->args[2];
	plat_s64 ret;
	int res = return_value(ctx, &ret);

	if (res == STATUS_OK)
		res = write_number<E, 0>(ctx, (plat_u64)ret);
	if (res == STATUS_OK)
		res = write_number<E, 1>(ctx, fd_arg(ctx->args[0]));
	if (res == STATUS_OK)
		res = write_number<E, 2>(ctx, offset);
	if (res == STATUS_OK)
		res = write_number<E, 3>(ctx, seek_origin(ctx->args[4]));
	return res;
}
