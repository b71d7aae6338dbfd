/*
 * What the recorder hands to a filler, and what a filler answers.
 */
#ifndef ORVIK_FILLER_CONTEXT_H
#define ORVIK_FILLER_CONTEXT_H

#include "../platform/platform.h"

struct ppm_consumer;

/* Filler and parameter-writer status codes. */
enum filler_status : int {
	STATUS_OK = 0,
	STATUS_NO_ROOM = -1,
	STATUS_BAD_USER_MEMORY = -2,
	STATUS_BROKEN = -3,
	STATUS_SKIP = -4,
};

/* What a probe hit is about, and the meaning of the four slots. */
enum probe_category : plat_u32 {
	PC_NONE = 0,
	PC_SYSCALL,
	PC_CONTEXT,
	PC_SIGNAL,
	PC_EXEC,
	PC_FORK,
};

/* Source values of one event, cleared by the probe and then filled.
 *   PC_SYSCALL: slot1 = plat_syscall_regs *, slot2 = native number,
 *               slot3 = message index, slot4 = message count (written back)
 *   PC_CONTEXT: slot1 = first task (or the CPU of a hotplug event), slot2 = second task
 *   PC_SIGNAL:  slot1 = signal number, slot2 = plat_siginfo * or 0
 *   PC_EXEC:    slot1 = plat_binprm *
 *   PC_FORK:    slot1 = child plat_task * */
struct probe_data {
	plat_u32 category;
	plat_u64 slot1;
	plat_u64 slot2;
	plat_u64 slot3;
	plat_u64 slot4;
};

/* Built on the recorder's stack for one event, all zero at the start. */
struct filler_context {
	ppm_consumer *consumer;
	plat_u8 *record_body;      /* the length table, 26 bytes after the record start */
	plat_u32 body_room;        /* bytes usable from record_body on */
	plat_s32 syscall_nr;       /* native number, -1 for non-syscall events */
	plat_u32 ring_event_count; /* diagnostics only */
	plat_u32 params_written;
	plat_u32 params_expected;
	plat_u32 data_offset;      /* next parameter's data, from record_body */
	plat_u32 data_room;        /* bytes left for parameter data */
	plat_u32 event_type;
	const plat_syscall_regs *user_regs; /* ret is the return value at exit */
	plat_u64 sched_prev;
	plat_u64 sched_next;
	struct plat_task *fork_child;
	struct plat_binprm *exec_binprm;
	plat_u8 *string_storage;   /* one page of scratch space */
	plat_u64 args[6];
	plat_s32 fd;               /* descriptor for the snapshot-length policy */
	bool enforce_snaplen;      /* cut VT_BYTES data to the snapshot length */
	plat_s32 signo;
	plat_s32 spid;
	plat_s32 dpid;
	plat_u64 message_index;
	plat_u64 message_count;
	plat_u32 route_flags;      /* the flags of the recorder call (UF_QUIET keeps fillers quiet) */
};

typedef int (*filler_fn)(filler_context *ctx);

constexpr plat_u32 STRING_STORAGE_SIZE = 4096;

#endif
