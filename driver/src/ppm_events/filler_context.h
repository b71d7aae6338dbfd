/*
 * What the recorder hands to a filler, and what a filler answers.
 */
#ifndef ORVIK_FILLER_CONTEXT_H
#define ORVIK_FILLER_CONTEXT_H

#include "../platform/platform.h"
#include "../platform/plat_atomic.h"
#include "../tables/event_abi.h"

struct ppm_consumer;

/* A consumer's snapshot-length settings, read by the parameter writer and
 * by fillers that limit data to the snapshot length. Part of the consumer
 * record; the filler context points at them. The control commands change
 * them while fillers on every CPU read them: each field is read and written
 * once (plat_atomic.h), and a record reads each at most once. */
struct snaplen_settings {
	plat_u32 snaplen;                      /* base snapshot length in bytes */
	bool dynamic_snaplen;                  /* raise it for traffic worth seeing */
	plat_u16 fullcapture_port_range_start;
	plat_u16 fullcapture_port_range_end;   /* 0: no full-capture range */
	plat_u16 statsd_port;
};

static inline plat_u32 snap_length(const snaplen_settings *s)
{
	return plat_read_once_u32(&s->snaplen);
}

static inline bool snap_is_dynamic(const snaplen_settings *s)
{
	return plat_read_once_bool(&s->dynamic_snaplen);
}

/* Filler and parameter-writer status codes. */
enum filler_status : int {
	STATUS_OK = 0,
	STATUS_NO_ROOM = -1,
	STATUS_BAD_USER_MEMORY = -2,
	STATUS_BROKEN = -3,
	STATUS_SKIP = -4,
};

/* Ends the calling filler or writer step with the status of expr, unless
 * it is STATUS_OK: the one way a filler stops at its first failed write. */
#define ORVIK_TRY(expr)                                          \
	do {                                                     \
		const int orvik_try_status_ = (expr);            \
		if (orvik_try_status_ != STATUS_OK)              \
			return orvik_try_status_;                \
	} while (0)

/* What a probe hit is about: which fields of probe_data it fills. */
enum probe_category : plat_u32 {
	PC_NONE = 0,
	PC_SYSCALL,
	PC_CONTEXT,
	PC_SIGNAL,
	PC_EXEC,
	PC_FORK,
};

/* Source values of one event; each category uses only its own fields.
 * Made by probe_data_of, then the category's fields are set. No padding:
 * the kernel's stack initialisation would clear the holes on every hit. */
struct probe_data {
	plat_u32 category;
	/* PC_SYSCALL */
	plat_u32 syscall_nr;      /* native number, below SYSCALL_TABLE_SIZE when routed */
	const plat_syscall_regs *regs;
	plat_u64 message_index;   /* sendmmsg/recvmmsg exits: the message this event reports */
	plat_u64 message_count;   /* their loop bound; the recorder may lower it */
	/* PC_CONTEXT: the outgoing and incoming task of a switch, the exiting
	 * task twice for an exit; the hotplug report carries the CPU number in
	 * first_task and 0 in second_task. */
	plat_u64 first_task;
	plat_u64 second_task;
	/* PC_SIGNAL */
	const plat_siginfo *siginfo; /* null for a signal without information */
	plat_s64 signo;              /* the signal number, widened */
	/* PC_EXEC */
	struct plat_binprm *binprm;
	/* PC_FORK */
	struct plat_task *child;
};
static_assert(__has_unique_object_representations(probe_data), "probe_data has no padding");

/* Probe data of a category with every other field at its neutral value.
 * Every field is named: a field added to probe_data and not here fails the
 * build (-Werror=missing-field-initializers). The fields the caller sets
 * next are stored once, the compiler dropping the zero they replace.
 * The neutral values come from plat_opaque_zero: without it the compiler
 * would clear the whole struct first, a call to memset on every hit. */
inline __attribute__((__always_inline__)) probe_data probe_data_of(plat_u32 category)
{
	const plat_u64 none = plat_opaque_zero();
	return probe_data{
		.category = category,
		.syscall_nr = (plat_u32)none,
		.regs = (const plat_syscall_regs *)(plat_uptr)none,
		.message_index = none,
		.message_count = none,
		.first_task = none,
		.second_task = none,
		.siginfo = (const plat_siginfo *)(plat_uptr)none,
		.signo = (plat_s64)none,
		.binprm = (struct plat_binprm *)(plat_uptr)none,
		.child = (struct plat_task *)(plat_uptr)none,
	};
}

/* Built on the recorder's stack for one event by one initialisation that
 * names every field (recorder.cpp, prepare_context). */
struct filler_context {
	ppm_consumer *consumer;
	const snaplen_settings *snap; /* the consumer's snapshot-length settings */
	plat_u8 *record_body;      /* the length table, 26 bytes after the record start */
	plat_u8 *string_storage;   /* one page of scratch space */
	const plat_syscall_regs *user_regs; /* ret is the return value at exit */
	plat_u64 args[6];
	plat_u64 sched_prev;
	plat_u64 sched_next;
	struct plat_task *fork_child;
	struct plat_binprm *exec_binprm;
	plat_u64 message_index;
	plat_u64 message_count;
	plat_u32 body_room;        /* bytes usable from record_body on */
	plat_u32 params_written;
	plat_u32 params_expected;
	plat_u32 data_offset;      /* next parameter's data, from record_body */
	plat_u32 data_room;        /* bytes left for parameter data */
	plat_u32 event_type;
	plat_s32 syscall_nr;       /* native number, -1 for non-syscall events */
	plat_u32 ring_event_count; /* diagnostics only */
	plat_u32 route_flags;      /* the flags of the recorder call (UF_QUIET keeps fillers quiet) */
	plat_u32 sampling_ratio;   /* the consumer's, for the drop markers */
	plat_s32 fd;               /* descriptor for the snapshot-length policy */
	plat_s32 signo;
	plat_s32 spid;
	plat_s32 dpid;
	bool enforce_snaplen;      /* cut VT_BYTES data to the snapshot length */
};

/* For a local set by a call that returns one of the structs above: the
 * call's initialisation names every field, so the kernel's stack
 * initialisation (which the compiler applies to a local set by a call)
 * would only clear it first. */
#define SET_BY_INITIALISER __attribute__((__uninitialized__))

typedef int (*filler_fn)(filler_context *ctx);

constexpr plat_u32 STRING_STORAGE_SIZE = PPM_PAGE_SIZE;  /* one page */

#endif
