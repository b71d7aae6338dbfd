/*
 * f_proc_startupdate: the snapshot of a process at the exit of clone,
 * fork, vfork, clone3, execve and execveat. The exit probe hands over the
 * parent's side of a successful clone and every failure; a successful
 * exec and the child's own side come from the scheduler's tracepoints.
 */
#include "process_fillers.h"
#include "process_snapshot.h"
#include "../ppm_events/flag_translations.h"
#include "../ppm_events/param_writer.h"
#include "../tables/event_codes.h"

namespace {

bool is_exec_event(plat_u32 event_type)
{
	return event_type == PPME_EXECVE_X || event_type == PPME_EXECVEAT_X;
}

bool is_clone_event(plat_u32 event_type)
{
	return event_type == PPME_CLONE_X || event_type == PPME_FORK_X ||
	       event_type == PPME_VFORK_X || event_type == PPME_CLONE3_X;
}

/* The flags field of clone3's argument record: only its first 8 bytes
 * (or as many as the caller said the record has), so that a short record
 * at the end of a page still gives them. 0 when unreadable. */
plat_u64 clone3_flags(plat_uptr args, plat_u64 size)
{
	plat_u64 flags = 0;
	plat_u64 n = size < sizeof(flags) ? size : sizeof(flags);

	if (n == 0 || ppm_copy_from_user(&flags, args, n) != 0)
		return 0;
	return flags;
}

plat_u64 kernel_clone_flags(const filler_context *ctx)
{
	switch (ctx->event_type) {
	case PPME_CLONE_X:
		return ctx->args[0];
	case PPME_CLONE3_X:
		return clone3_flags((plat_uptr)ctx->args[0], ctx->args[1]);
	default: /* fork and vfork take no flags */
		return 0;
	}
}

/* One filler writes the six events by the code it is called for, each
 * write naming clone's or execve's place: the clone events share clone's
 * layout, execveat's is execve's without the filename, and the result is
 * a number in both. */
#define SAME_LAYOUT_AS_CLONE(e) same_layout(e, PPME_CLONE_X) &&
static_assert(CLONE_SNAPSHOT_EVENTS(SAME_LAYOUT_AS_CLONE) true, "the clone events are written as clone");
#undef SAME_LAYOUT_AS_CLONE

constexpr bool execveat_is_execve_without_filename()
{
	if (catalogue_nparams(PPME_EXECVEAT_X) + 1 != catalogue_nparams(PPME_EXECVE_X))
		return false;
	for (plat_u32 i = 0; i < catalogue_nparams(PPME_EXECVEAT_X); i++)
		if (catalogue_param_type(PPME_EXECVEAT_X, i) != catalogue_param_type(PPME_EXECVE_X, i))
			return false;
	return true;
}
static_assert(execveat_is_execve_without_filename(), "execveat is written as execve");
static_assert(numbers_at<PPME_EXECVE_X, 0, 1>(), "the result is a number in the exec events too");

} // namespace

int f_proc_startupdate(filler_context *ctx)
{
	const plat_s64 retval = ctx->user_regs ? ctx->user_regs->ret : 0;
	const bool exec = is_exec_event(ctx->event_type);
	plat_task *task = plat_current();
	plat_task_mem mem SET_BY_INITIALISER; /* filled whole by its door */
	int res;

	if (retval == 0 && exec)
		return STATUS_SKIP;

	ORVIK_TRY((write_number<PPME_CLONE_X, 0>(ctx, (plat_u64)retval)));

	/* Executable name and arguments. */
	plat_task_read_mem(task, &mem);
	if (retval < 0) {
		plat_u32 len = 0;
		if (exec) {
			const plat_u64 argv = ctx->event_type == PPME_EXECVE_X ? ctx->args[1] : ctx->args[2];
			len = accumulate_argv_or_env((plat_uptr)argv, ctx->string_storage);
		}
		res = write_argument_block(ctx, ctx->string_storage, len);
	} else {
		res = check_snapshot_mm(ctx, &mem, "f_proc_startupdate");
		if (res != STATUS_OK)
			return res;
		res = write_argument_area(ctx, mem.arg_start, mem.arg_end);
	}
	if (res != STATUS_OK)
		return res;

	/* Identity and counters. */
	plat_task_ids ids SET_BY_INITIALISER;
	plat_task_read_ids(task, &ids);
	res = write_ids_to_cgroups(ctx, &ids, ids.nofile_cur, &mem, task);
	if (res != STATUS_OK)
		return res;

	if (is_clone_event(ctx->event_type)) {
		plat_task_creds creds SET_BY_INITIALISER;
		plat_task_read_creds(task, &creds);
		plat_u32 flags = clone_flags_to_event(kernel_clone_flags(ctx));
		if (!ids.pidns_is_init || !ids.children_pidns_is_init)
			flags |= PPM_CL_CHILD_IN_PIDNS;
		const clone_tail tail = {flags, creds.euid, creds.egid, ids.vtid, ids.vpid,
					 retval == 0 && ids.has_pidns_reaper ? ids.pidns_reaper_start_time : 0};
		return write_clone_tail(ctx, &tail);
	}
	if (!exec)
		return STATUS_OK;

	/* Environment. */
	if (retval < 0) {
		const plat_u64 envp = ctx->event_type == PPME_EXECVE_X ? ctx->args[2] : ctx->args[3];
		res = write_kernel_mem<PPME_EXECVE_X, 15>(
			ctx, ctx->string_storage, accumulate_argv_or_env((plat_uptr)envp, ctx->string_storage));
	} else {
		res = write_environment_area(ctx, mem.env_start, mem.env_end);
	}
	if (res != STATUS_OK || (res = write_exec_tail(ctx, task)) != STATUS_OK)
		return res;
	if (ctx->event_type == PPME_EXECVE_X)
		return write_user_string<PPME_EXECVE_X, 30>(ctx, (plat_uptr)ctx->args[0]);
	return STATUS_OK;
}
