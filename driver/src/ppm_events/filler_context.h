/*
 * What the recorder hands to a filler, and what a filler answers.
 */
#ifndef ORVIK_FILLER_CONTEXT_H
#define ORVIK_FILLER_CONTEXT_H

#include "../platform/platform.h"
#include "../tables/event_abi.h"

struct ppm_consumer;

/* A consumer's snapshot-length settings, read by the parameter writer and
 * by fillers that limit data to the snapshot length. Part of the consumer
 * record; the filler context points at them. */
struct snaplen_settings {
	plat_u32 snaplen;                      /* base snapshot length in bytes */
	bool dynamic_snaplen;                  /* raise it for traffic worth seeing */
	plat_u16 fullcapture_port_range_start;
	plat_u16 fullcapture_port_range_end;   /* 0: no full-capture range */
	plat_u16 statsd_port;
};

/* Filler and parameter-writer status codes. */
enum filler_status : int {
	STATUS_OK = 0,
	STATUS_NO_ROOM = -1,
	STATUS_BAD_USER_MEMORY = -2,
	STATUS_BROKEN = -3,
	STATUS_SKIP = -4,
};

/* What a probe hit is about: which fields of probe_data it fills. */
enum probe_category : plat_u32 {
	PC_NONE = 0,
	PC_SYSCALL,
	PC_CONTEXT,
	PC_SIGNAL,
	PC_EXEC,
	PC_FORK,
};

/* Source values of one event, cleared by the probe and then filled; each
 * category uses only its own fields. */
struct probe_data {
	plat_u32 category;
	/* PC_SYSCALL */
	const plat_syscall_regs *regs;
	plat_u32 syscall_nr;      /* native number, below SYSCALL_TABLE_SIZE when routed */
	plat_u64 message_index;   /* sendmmsg/recvmmsg exits: the message this event reports */
	plat_u64 message_count;   /* their loop bound; the recorder may lower it */
	/* PC_CONTEXT: the outgoing and incoming task of a switch, the exiting
	 * task twice for an exit; the hotplug report carries the CPU number in
	 * first_task and 0 in second_task. */
	plat_u64 first_task;
	plat_u64 second_task;
	/* PC_SIGNAL */
	plat_s32 signo;
	const plat_siginfo *siginfo; /* null for a signal without information */
	/* PC_EXEC */
	struct plat_binprm *binprm;
	/* PC_FORK */
	struct plat_task *child;
};

/* Built on the recorder's stack for one event, all zero at the start. */
struct filler_context {
	ppm_consumer *consumer;
	const snaplen_settings *snap; /* the consumer's snapshot-length settings */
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

constexpr plat_u32 STRING_STORAGE_SIZE = PPM_PAGE_SIZE;  /* one page */

#endif
