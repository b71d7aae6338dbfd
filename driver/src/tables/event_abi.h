/*
 * Record layouts and codes shared between the module and its consumers.
 * Consumers decode the bytes of the rings by these definitions, so every
 * size and offset is pinned by a static assertion.
 */
#ifndef ORVIK_EVENT_ABI_H
#define ORVIK_EVENT_ABI_H

#include "../platform/platform.h"
#include "tracepoint_table.h"

/* ---- event record -------------------------------------------------------- */

struct __attribute__((packed)) ppm_event_header {
	plat_u64 timestamp_ns;  /* wall clock, ns since the epoch */
	plat_u64 thread_id;     /* kernel pid of the task, sign-extended */
	plat_u32 record_length; /* 26 + 2 * param_count + sum of the lengths */
	plat_u16 event_type;    /* index into g_event_info */
	plat_u32 param_count;   /* always the catalogue's count */
};

static_assert(sizeof(ppm_event_header) == 26, "event header is 26 bytes");
static_assert(__builtin_offsetof(ppm_event_header, timestamp_ns) == 0, "");
static_assert(__builtin_offsetof(ppm_event_header, thread_id) == 8, "");
static_assert(__builtin_offsetof(ppm_event_header, record_length) == 16, "");
static_assert(__builtin_offsetof(ppm_event_header, event_type) == 20, "");
static_assert(__builtin_offsetof(ppm_event_header, param_count) == 22, "");

constexpr plat_u32 PPM_HEADER_LEN = 26;
constexpr plat_u32 PPM_MAX_EVENT_PARAMS = 32;
constexpr plat_u32 PPM_MAX_ARG_SIZE = 65000;  /* per parameter, index byte included */
/* Codes 0 to 453 are the base catalogue; codes from 454 on are opt-in
 * additions, written only to a consumer that asks for them (a placeholder
 * on 454 keeps the even-enter, odd-exit pairing). */
constexpr plat_u32 PPM_BASE_EVENT_COUNT = 454; /* codes 0 to 453 */
constexpr plat_u32 PPM_EVENT_COUNT = 456;      /* codes 0 to 455 */

/* Value type codes. */
enum ppm_value_type : plat_u32 {
	VT_NONE = 0,
	VT_INT8 = 1,
	VT_INT16 = 2,
	VT_INT32 = 3,
	VT_INT64 = 4,
	VT_UINT8 = 5,
	VT_UINT16 = 6,
	VT_UINT32 = 7,
	VT_UINT64 = 8,
	VT_STRING = 9,
	VT_BYTES = 10,
	VT_ERRNO = 11,
	VT_SOCKADDR = 12,
	VT_SOCKTUPLE = 13,
	VT_FD = 14,
	VT_PID = 15,
	VT_FDLIST = 16,
	VT_PATH = 17,
	VT_SYSCALLID = 18,
	VT_SIGNAL = 19,
	VT_RELTIME = 20,
	VT_ABSTIME = 21,
	VT_PORT = 22,
	VT_IPV4ADDR = 26,
	VT_DYNAMIC = 27,
	VT_FLAGS8 = 28,
	VT_FLAGS16 = 29,
	VT_FLAGS32 = 30,
	VT_UID = 31,
	VT_GID = 32,
	VT_SIGSET = 34,
	VT_STRINGARRAY = 35,
	VT_STRINGPAIRARRAY = 36,
	VT_IPV6ADDR = 38,
	VT_MODE = 42,
	VT_RELPATH = 43,
	VT_ENUMFLAGS8 = 44,
	VT_ENUMFLAGS16 = 45,
	VT_ENUMFLAGS32 = 46,
	VT_FD32 = 47,
	VT_PID32 = 48,
	VT_MAX = 48,
};

/* Width in bytes of a fixed-width value type, 0 for every other type: the
 * one table of widths that the module's parameter writer encodes by and
 * every decoder checks and reads by. */
constexpr plat_u32 ppm_fixed_width(plat_u32 type)
{
	switch (type) {
	case VT_INT8: case VT_UINT8: case VT_SIGNAL: case VT_FLAGS8: case VT_ENUMFLAGS8:
		return 1;
	case VT_INT16: case VT_UINT16: case VT_SYSCALLID: case VT_FLAGS16: case VT_ENUMFLAGS16:
		return 2;
	case VT_INT32: case VT_UINT32: case VT_FLAGS32: case VT_UID: case VT_GID:
	case VT_SIGSET: case VT_MODE: case VT_ENUMFLAGS32:
		return 4;
	case VT_INT64: case VT_UINT64: case VT_ERRNO: case VT_FD: case VT_PID:
	case VT_RELTIME: case VT_ABSTIME:
		return 8;
	default:
		return 0;
	}
}

/* Category kinds and source bits. */
enum ppm_category : plat_u32 {
	CAT_OTHER = 1,
	CAT_FILE = 2,
	CAT_NET = 3,
	CAT_IPC = 4,
	CAT_MEMORY = 5,
	CAT_PROCESS = 6,
	CAT_SLEEP = 7,
	CAT_SYSTEM = 8,
	CAT_SIGNAL = 9,
	CAT_USER = 0xa,
	CAT_TIME = 0xb,
	CAT_IO_READ = 0x20,
	CAT_IO_WRITE = 0x21,
	CAT_IO_OTHER = 0x22,
	CAT_WAIT = 0x40,
	CAT_SCHEDULER = 0x80,
	CAT_INTERNAL = 0x100,
	CAT_SYSCALL = 0x200,
	CAT_TRACEPOINT = 0x400,
	CAT_PLUGIN = 0x800,
	CAT_META = 0x1000,
	CAT_TASK_STATE = 0x2000,
};

/* Event flag bits. 0x100, 0x400, 0x800 and 0x1000 carry no name. */
enum ppm_event_flags : plat_u32 {
	EVF_CREATES_FD = 0x1,
	EVF_DESTROYS_FD = 0x2,
	EVF_USES_FD = 0x4,
	EVF_READS_FD = 0x8,
	EVF_WRITES_FD = 0x10,
	EVF_MODIFIES_STATE = 0x20,
	EVF_PLACEHOLDER = 0x40,
	EVF_WAITS = 0x80,
	EVF_SUPERSEDED = 0x200,
};

/* Print formats: hints for consumers only. */
enum ppm_print_format : plat_u32 {
	FMT_NONE = 0,
	FMT_DEC = 1,
	FMT_HEX = 2,
	FMT_OCT = 6,
};

/* One row of a value-name table; a table ends with { nullptr, 0 }. */
struct name_value {
	const char *name;
	plat_u32 value;
};

struct param_descriptor {
	char name[32];
	plat_u32 type;       /* ppm_value_type */
	plat_u32 fmt;        /* ppm_print_format */
	const void *info;    /* name_value table, or param_descriptor table for VT_DYNAMIC */
	plat_u8 ninfo;       /* entries of the dynamic table, else 0 */
};

/* The per-category counter of the ring-info record that an event dropped
 * for a full ring, while its parameters were written, feeds besides
 * drop_buf (the drop_buf_<name> field). The module's own book-keeping, not
 * part of what consumers decode. */
enum ppm_drop_counter : plat_u8 {
	DROP_NONE = 0,
	DROP_CLONE_FORK_X,
	DROP_EXECVE_X,
	DROP_CONNECT_E,
	DROP_CONNECT_X,
	DROP_OPEN_E,
	DROP_OPEN_X,
	DROP_DIR_FILE_X,
	DROP_OTHER_X,
	DROP_CLOSE_EXIT,
	DROP_PROC_EXIT,
	DROP_COUNTERS,
};

struct event_descriptor {
	char name[32];
	plat_u32 category;
	plat_u32 flags;
	plat_u32 nparams;
	plat_u8 drop_counter; /* ppm_drop_counter */
	param_descriptor params[PPM_MAX_EVENT_PARAMS];
};

/* ---- routing --------------------------------------------------------------- */

enum ppm_route_flags : plat_u32 {
	UF_USED = 0x1,
	UF_KEEP = 0x2,
	UF_SKIP = 0x4,
	UF_QUIET = 0x10,
};

struct syscall_route {
	plat_u32 flags;
	plat_u32 enter_event;
	plat_u32 exit_event;
	plat_u32 syscall_code;
};

constexpr plat_u32 SYSCALL_TABLE_SIZE = 512;

/* ---- the ring-info record, shared with the consumer ------------------------ */

/* The ring's counters, one list for every place that names them: the
 * record's layout and offsets, the reset of an open, the module's log lines
 * and liborvik's text, JSON and snapshots. Each row: the field, its offset
 * in the record, its key in the module's log lines, its name for tools.
 * evt_count comes first; its key is "ev" in the statistics line and "evt"
 * in the closing line of a ring. */
#define PPM_RING_EVENT_COUNTER(X) \
	X(evt_count, 8, "ev", "events")
#define PPM_RING_LATER_COUNTERS(X) \
	X(drop_buf, 16, "dr_buf", "drop_buf") \
	X(drop_buf_clone_fork_x, 24, "dr_buf_clone_fork_x", "drop_buf_clone_fork_x") \
	X(drop_buf_execve_x, 32, "dr_buf_execve_x", "drop_buf_execve_x") \
	X(drop_buf_connect_e, 40, "dr_buf_connect_e", "drop_buf_connect_e") \
	X(drop_buf_connect_x, 48, "dr_buf_connect_x", "drop_buf_connect_x") \
	X(drop_buf_open_e, 56, "dr_buf_open_e", "drop_buf_open_e") \
	X(drop_buf_open_x, 64, "dr_buf_open_x", "drop_buf_open_x") \
	X(drop_buf_dir_file_x, 72, "dr_buf_dir_file_x", "drop_buf_dir_file_x") \
	X(drop_buf_other_x, 80, "dr_buf_other_x", "drop_buf_other_x") \
	X(drop_buf_close_exit, 88, "dr_buf_close_exit", "drop_buf_close_exit") \
	X(drop_buf_proc_exit, 96, "dr_buf_proc_exit", "drop_buf_proc_exit") \
	X(drop_pf, 104, "dr_pf", "drop_pf") \
	X(busy_count, 112, "pr", "busy") \
	X(switch_count, 120, "cs", "switches")
#define PPM_RING_COUNTERS(X) PPM_RING_EVENT_COUNTER(X) PPM_RING_LATER_COUNTERS(X)

/* Pieces for the log lines: ", key:%llu" per counter, and its argument. */
#define PPM_RING_COUNTER_LOG_FORMAT(field, offset, key, name) ", " key ":%llu"
#define PPM_RING_COUNTER_LOG_ARG(field, offset, key, name) , (unsigned long long)(info)->field

struct ppm_ring_info {
	plat_u32 head;  /* written by the module */
	plat_u32 tail;  /* written by the consumer */
#define PPM_RING_COUNTER_FIELD(field, offset, key, name) plat_u64 field;
	PPM_RING_COUNTERS(PPM_RING_COUNTER_FIELD)
#undef PPM_RING_COUNTER_FIELD
};

static_assert(sizeof(ppm_ring_info) == 128, "ring info is 128 bytes");
static_assert(__builtin_offsetof(ppm_ring_info, head) == 0, "");
static_assert(__builtin_offsetof(ppm_ring_info, tail) == 4, "");
#define PPM_RING_COUNTER_OFFSET(field, offset, key, name) \
	static_assert(__builtin_offsetof(ppm_ring_info, field) == offset, #field);
PPM_RING_COUNTERS(PPM_RING_COUNTER_OFFSET)
#undef PPM_RING_COUNTER_OFFSET

/* ---- the spare room of the ring-info page --------------------------------
 * The record above starts its own page, which every consumer maps whole.
 * Counters added since live after it, at PPM_RING_INFO_SPARE_OFFSET: none
 * moves a field of the record, and a consumer that knows only the record
 * never sees them. */
constexpr plat_u32 PPM_RING_INFO_SPARE_OFFSET = 128;

struct ppm_ring_info_spare {
	/* Events dropped because their filler failed (a broken filler, a task
	 * it was handed that is not there, a wrong parameter count): faults
	 * of the module, not a full ring, so not in drop_buf. */
	plat_u64 drop_filler;
};

static inline ppm_ring_info_spare *ring_info_spare(ppm_ring_info *info)
{
	return reinterpret_cast<ppm_ring_info_spare *>(reinterpret_cast<plat_u8 *>(info) +
						       PPM_RING_INFO_SPARE_OFFSET);
}

static inline const ppm_ring_info_spare *ring_info_spare(const ppm_ring_info *info)
{
	return reinterpret_cast<const ppm_ring_info_spare *>(
		reinterpret_cast<const plat_u8 *>(info) + PPM_RING_INFO_SPARE_OFFSET);
}

/* The record formats' page: the string storage's capacity and the unit of
 * the overflow area. The kernel's own page may be larger (plat_page_size()):
 * the ring-info page is then larger too, and the spare counters still fit. */
constexpr plat_u32 PPM_PAGE_SIZE = 4096;
static_assert(PPM_RING_INFO_SPARE_OFFSET == sizeof(ppm_ring_info) &&
		      PPM_RING_INFO_SPARE_OFFSET + sizeof(ppm_ring_info_spare) <= PPM_PAGE_SIZE,
	      "the spare counters follow the record in its page");
/* The smallest ring is larger; the module maps at least this much of the
 * data area again behind it (ring_alias_bytes). */
constexpr plat_u32 RING_OVERFLOW_BYTES = 2 * PPM_PAGE_SIZE;
constexpr plat_u64 RING_DEFAULT_BYTES = 8388608;
constexpr plat_u64 RING_MAX_BYTES = 1ULL << 31;  /* 32-bit offsets */

#endif
