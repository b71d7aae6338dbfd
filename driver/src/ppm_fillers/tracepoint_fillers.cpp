/*
 * The fillers of the exec and fork tracepoint events. A successful exec is
 * reported as an execve exit of the current task after it replaced its
 * program; a new task as a clone exit of the child, seen while its parent
 * (the current task) is still inside the fork. The probe gives the two
 * their event codes: execve's exit and clone's.
 */
#include "filler_table.h"
#include "process_fillers.h"
#include "process_snapshot.h"
#include "../ppm_events/param_writer.h"
#include "../tables/event_codes.h"

int f_sched_prog_exec(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_EXECVE_X;
	plat_task *task = plat_current();
	/* Each filled whole by its door. */
	plat_task_mem mem SET_BY_INITIALISER;
	plat_task_ids ids SET_BY_INITIALISER;
	int res;

	ORVIK_TRY((write_number<E, 0>(ctx, 0)));

	plat_task_read_mem(task, &mem);
	res = check_snapshot_mm(ctx, &mem, "'f_sched_prog_exec'");
	if (res != STATUS_OK)
		return res;
	if ((res = write_argument_area(ctx, mem.arg_start, mem.arg_end)) != STATUS_OK)
		return res;

	plat_task_read_ids(task, &ids);
	res = write_ids_to_cgroups(ctx, &ids, ids.nofile_cur, &mem, task);
	if (res != STATUS_OK)
		return res;

	if ((res = write_environment_area(ctx, mem.env_start, mem.env_end)) != STATUS_OK ||
	    (res = write_exec_tail(ctx, task)) != STATUS_OK)
		return res;
	return write_kernel_string<E, 30>(ctx, plat_binprm_filename(ctx->exec_binprm));
}

namespace {

/* The fork tracepoint carries no clone flags: what the child shows of
 * them. */
plat_u32 fork_flags(const plat_task_ids &child, const plat_task_files &parent)
{
	plat_u32 flags = 0;

	if (child.pid != child.tgid)
		flags |= 0xa800; /* CLONE_THREAD | CLONE_SIGHAND | CLONE_VM */
	if (child.files_id && child.files_id == parent.files_id)
		flags |= 0x1; /* CLONE_FILES */
	if (!child.pidns_is_init)
		flags |= PPM_CL_CHILD_IN_PIDNS;
	return flags;
}

} // namespace

int f_sched_prog_fork(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_CLONE_X;
	const plat_task *child = ctx->fork_child;
	plat_task *parent = plat_current();
	/* Each filled whole by its door. */
	plat_task_mem mem SET_BY_INITIALISER;
	plat_task_ids ids SET_BY_INITIALISER;
	plat_task_files parent_files SET_BY_INITIALISER;
	plat_task_creds creds SET_BY_INITIALISER;
	int res;

	ORVIK_TRY((write_number<E, 0>(ctx, 0)));

	plat_task_read_mem(child, &mem);
	res = check_snapshot_mm(ctx, &mem, "'f_sched_prog_fork'");
	if (res != STATUS_OK)
		return res;
	/* The child's map is a copy of the parent's (or the same map): its
	 * argument area is read through the current address space. */
	if ((res = write_argument_area(ctx, mem.arg_start, mem.arg_end)) != STATUS_OK)
		return res;

	plat_task_read_ids(child, &ids);
	plat_task_read_files(parent, &parent_files);
	plat_task_read_creds(child, &creds);
	res = write_ids_to_cgroups(ctx, &ids, parent_files.nofile_cur, &mem, parent);
	if (res != STATUS_OK)
		return res;

	const clone_tail tail = {fork_flags(ids, parent_files), creds.real_cred_euid, creds.egid, ids.vtid,
				 ids.vpid, ids.has_pidns_reaper ? ids.pidns_reaper_start_time : 0};
	return write_clone_tail(ctx, &tail);
}


const tracepoint_fillers g_sched_prog_fillers = {f_sched_prog_exec, f_sched_prog_fork};
#ifdef ORVIK_SIM_BUILD
const tracepoint_fillers *g_tracepoint_fillers = &g_sched_prog_fillers;
#endif
