/*
 * The fillers of the opt-in events: complete generic exits and the entry
 * events of every call.
 *
 * An entry event declares a subset of its exit event's parameters (the
 * exit repeats the entry's parameters after its own), written from the
 * arguments with the same translations. So the entry is built from the
 * exit's own filler: run at entry, with a zero result, into the space the
 * record will take, it writes every parameter the exit has; the entry
 * keeps those it declares (same name, same type), in its own order, and
 * moves them to the record's start. The few entries that declare a
 * parameter their exit does not have, or whose exit filler describes the
 * process after the call (exec), have fillers of their own below.
 */
#include "opt_in_fillers.h"

#include "exit_params.h"
#include "fillers.h"
#include "filler_table.h"
#include "../ppm_events/param_writer.h"
#include "../tables/event_catalogue.h"
#include "../tables/event_codes.h"
#include "../tables/syscall_table.h"

namespace {

/* A descriptor argument: its low 32 bits, sign-extended. */
plat_u64 fd_arg(plat_u64 arg)
{
	return (plat_u64)(plat_s64)(plat_s32)arg;
}

/* execveat's flags as the event names them: AT_EMPTY_PATH (0x1000) and
 * AT_SYMLINK_NOFOLLOW (0x100). */
plat_u64 execveat_flags_of(plat_u64 flags)
{
	return ((flags & 0x1000) ? 0x1 : 0) | ((flags & 0x100) ? 0x2 : 0);
}

/* dup and dup3 enter: the old descriptor. */
static_assert(same_layout(PPME_DUP3_E, PPME_DUP1_E), "dup3's entry is written as dup's");

int entry_old_fd(filler_context *ctx)
{
	return write_number<PPME_DUP1_E, 0>(ctx, fd_arg(ctx->args[0]));
}

/* bpf enter: the command, as a plain number. */
int entry_bpf(filler_context *ctx)
{
	return write_number<PPME_BPF_E, 0>(ctx, ctx->args[0]);
}

/* execve enter: the file name, from the caller's memory. */
int entry_execve(filler_context *ctx)
{
	return write_user_string<PPME_EXECVE_E, 0>(ctx, (plat_uptr)ctx->args[0]);
}

/* execveat enter: the directory, the path and the flags. */
int entry_execveat(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_EXECVEAT_E;
	ORVIK_TRY((write_number<E, 0>(ctx, fd_arg(ctx->args[0]))));
	ORVIK_TRY((write_user_string<E, 1>(ctx, (plat_uptr)ctx->args[1])));
	return write_number<E, 2>(ctx, execveat_flags_of(ctx->args[4]));
}

/* The entries with a filler of their own, by entry event code. */
filler_fn own_entry_filler(plat_u32 entry_event)
{
	switch (entry_event) {
	case PPME_DUP3_E:
	case PPME_DUP1_E:
		return entry_old_fd;
	case PPME_BPF_E:
		return entry_bpf;
	case PPME_EXECVE_E:
		return entry_execve;
	case PPME_EXECVEAT_E:
		return entry_execveat;
	default:
		return nullptr;
	}
}

bool same_name(const char *a, const char *b)
{
	for (plat_u32 i = 0; i < 32; i++) {
		if (a[i] != b[i])
			return false;
		if (!a[i])
			return true;
	}
	return true;
}

/* The index of the exit's parameter that the entry's parameter p repeats,
 * or -1. */
int exit_param_of(const event_descriptor *exit, const param_descriptor *p)
{
	for (plat_u32 j = 0; j < exit->nparams; j++) {
		const param_descriptor *q = &exit->params[j];
		if (q->type == p->type && same_name(q->name, p->name))
			return (int)j;
	}
	return -1;
}

plat_u16 load_u16(const plat_u8 *p)
{
	plat_u16 v;
	__builtin_memcpy(&v, p, 2);
	return v;
}

/* The entry's parameters, picked from the exit's, run into the same room. */
int entry_from_exit(filler_context *ctx, plat_u32 exit_event)
{
	const event_descriptor *entry = &g_event_info[ctx->event_type];
	const event_descriptor *exit = &g_event_info[exit_event];
	const filler_fn exit_filler = g_filler_table[exit_event].filler;
	if (!exit_filler)
		return STATUS_BROKEN;

	/* The exit's body first, where the entry's will be. */
	filler_context x = *ctx;
	x.event_type = exit_event;
	x.params_written = 0;
	x.params_expected = exit->nparams;
	x.data_offset = 2 * exit->nparams;
	if (x.body_room < x.data_offset)
		return STATUS_NO_ROOM;
	x.data_room = x.body_room - x.data_offset;
	ORVIK_TRY(exit_filler(&x));
	if (x.params_written != exit->nparams)
		return STATUS_BROKEN;

	/* The entry's body right after it, then moved to the start. */
	const plat_u32 exit_bytes = x.data_offset;
	plat_u8 *out = ctx->record_body + exit_bytes;
	const plat_u32 room = ctx->body_room - exit_bytes;
	plat_u32 used = 2 * entry->nparams;
	if (room < used)
		return STATUS_NO_ROOM;

	plat_u32 offsets[PPM_MAX_EVENT_PARAMS];
	plat_u32 at = 2 * exit->nparams;
	for (plat_u32 j = 0; j < exit->nparams; j++) {
		offsets[j] = at;
		at += load_u16(ctx->record_body + 2 * j);
	}
	for (plat_u32 i = 0; i < entry->nparams; i++) {
		const int j = exit_param_of(exit, &entry->params[i]);
		const plat_u16 len = j < 0 ? 0 : load_u16(ctx->record_body + 2 * j);
		if (room - used < len)
			return STATUS_NO_ROOM;
		if (len)
			__builtin_memcpy(out + used, ctx->record_body + offsets[j], len);
		__builtin_memcpy(out + 2 * i, &len, 2);
		used += len;
	}
	__builtin_memmove(ctx->record_body, out, used);
	ctx->params_written = entry->nparams;
	ctx->data_offset = used;
	ctx->data_room = ctx->body_room - used;
	return STATUS_OK;
}

} // namespace

int f_sys_generic_complete_x(filler_context *ctx)
{
	if (!ctx->user_regs)
		return STATUS_BROKEN;
	constexpr plat_u32 E = PPME_GENERIC_COMPLETE_X;
	ORVIK_TRY(f_sys_generic(ctx));
	ORVIK_TRY((write_number<E, 2>(ctx, (plat_u64)ctx->user_regs->ret)));
	static_assert(numbers_at<E, 3, 6>(), "the six argument registers are numbers");
	for (plat_u32 i = 0; i < 6; i++)
		ORVIK_TRY(write_number(ctx, ctx->args[i]));
	return STATUS_OK;
}

int fill_entry_params(filler_context *ctx, plat_u32 exit_event)
{
	if (ctx->event_type == PPME_GENERIC_E)
		return f_sys_generic(ctx);
	if (ctx->params_expected == 0)
		return STATUS_OK;
	const filler_fn own = own_entry_filler(ctx->event_type);
	if (own)
		return own(ctx);
	return entry_from_exit(ctx, exit_event);
}
