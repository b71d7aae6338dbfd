/*
 * The pieces of a process snapshot that the clone/exec exit filler and the
 * exec and fork tracepoint fillers share: the argument and environment
 * blocks, the cgroup list, the terminal, the translated flags and the
 * parameter groups written in the same way by all three.
 *
 * Every block is built in the recorder's one-page string_storage and
 * written to the ring before the page is used for the next one.
 */
#ifndef ORVIK_PROCESS_SNAPSHOT_H
#define ORVIK_PROCESS_SNAPSHOT_H

#include "../ppm_events/filler_context.h"

/* The events written by the process snapshot, and those of them with the
 * clone parameters. */
#define CLONE_SNAPSHOT_EVENTS(X) X(PPME_CLONE_X) X(PPME_FORK_X) X(PPME_VFORK_X) X(PPME_CLONE3_X)
#define PROCESS_SNAPSHOT_EVENTS(X) CLONE_SNAPSHOT_EVENTS(X) X(PPME_EXECVE_X) X(PPME_EXECVEAT_X)

/* At most this many pointers of a user string array are looked at. */
constexpr plat_u32 MAX_ARRAY_POINTERS = 4096;

/* Exe flags of the exec events. */
constexpr plat_u32 PPM_EXE_WRITABLE = 0x1;
constexpr plat_u32 PPM_EXE_UPPER_LAYER = 0x2;
constexpr plat_u32 PPM_EXE_FROM_MEMFD = 0x4;
constexpr plat_u32 PPM_EXE_LOWER_LAYER = 0x8;

/* The computed clone flag: the task's children are made in a pid
 * namespace other than the initial one. */
constexpr plat_u32 PPM_CL_CHILD_IN_PIDNS = 0x20000000;

/* Capability sets keep capabilities 0 to 40. */
constexpr plat_u64 CAP_SET_MASK = 0x1ffffffffffULL;

/* Gathers the strings of a user array of 64-bit string pointers into dst
 * (STRING_STORAGE_SIZE bytes) as a run of 0-terminated strings; returns
 * the bytes placed. The walk ends at a null pointer, at a pointer or a
 * string that cannot be read, and after MAX_ARRAY_POINTERS pointers. */
plat_u32 accumulate_argv_or_env(plat_uptr array, plat_u8 *dst);

/* The cgroup list of task t as the next parameter: the list this CPU kept
 * when it is that of t's cgroups, else made in string_storage (and kept
 * when its paths never change). */
int write_cgroup_list(filler_context *ctx, const plat_task *t);

/* The controlling terminal of t as a user-space device number, or 0. */
plat_u32 ppm_get_tty(const plat_task *t);

/* Memory figures in KiB from pages of the kernel's size. */
inline plat_u64 pages_to_kib(plat_u64 pages)
{
	return pages * (plat_page_size() / 1024);
}

/* Writes exe and args from an argument block of len bytes at block
 * (len 0: an empty block, block[0] is set to 0). */
int write_argument_block(filler_context *ctx, plat_u8 *block, plat_u32 len);

/* exe and args from the argument area [start, end) of the current address
 * space (cut to STRING_STORAGE_SIZE bytes, its last byte set to 0; empty
 * when unreadable), read straight into the record when its room holds the
 * whole area; else through string_storage and write_argument_block, with
 * the same bytes. */
int write_argument_area(filler_context *ctx, plat_uptr start, plat_uptr end);

/* The environment area [start, end) as the next parameter, in the same
 * way, written as one block. */
int write_environment_area(filler_context *ctx, plat_uptr start, plat_uptr end);

/* The three memory sizes in table order (vm_size, vm_rss, vm_swap). */
int write_memory_sizes(filler_context *ctx, const plat_task_mem *mem);

/* The parameters from pid to cgroups that every process snapshot writes
 * alike: the ids of the task, nofile_cur (the limit of the task, or of
 * its parent for a new child), the fault counters and sizes of mem, the
 * command name, and the cgroup list of cgroup_task. */
int write_ids_to_cgroups(filler_context *ctx, const plat_task_ids *ids, plat_u64 nofile_cur,
			 const plat_task_mem *mem, const plat_task *cgroup_task);

/* The clone events' parameters after the cgroups (flags to
 * pidns_init_start_ts). */
struct clone_tail {
	plat_u32 flags, uid, gid;
	plat_s32 vtid, vpid;
	plat_u64 pidns_init_start_ts;
};
int write_clone_tail(filler_context *ctx, const clone_tail *t);

/* The exec events' parameters from tty to gid (17 to 30) for task t. */
int write_exec_tail(filler_context *ctx, const plat_task *t);

/* The check of a snapshot that reads the argument area of a memory map:
 * STATUS_OK, or STATUS_BROKEN after one informational line naming the
 * filler (who), with the first byte of string_storage set to 0. */
int check_snapshot_mm(filler_context *ctx, const plat_task_mem *mem, const char *who);

#endif
