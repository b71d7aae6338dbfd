/*
 * The control interface of the devices: ioctl command codes, the records a
 * command exchanges with user memory, and the version encodings. Shared by
 * the module and by liborvik, so every layout is pinned by a static
 * assertion.
 *
 * A command code is (type letter 's' << 8) | number, with no size and no
 * direction bits. The argument is the ioctl's unsigned long; commands that
 * take a value use its low 32 bits unless noted.
 */
#ifndef ORVIK_IOCTL_ABI_H
#define ORVIK_IOCTL_ABI_H

#include "../platform/platform.h"
#include "event_abi.h"
#include "versions.h"

constexpr plat_u32 PPM_IOCTL_TYPE = 0x73; /* 's' */

constexpr plat_u32 ppm_ioctl_code(plat_u32 n)
{
	return (PPM_IOCTL_TYPE << 8) | n;
}

/* Commands that act on the caller's consumer (found by the file). */
constexpr plat_u32 PPM_IOCTL_DISABLE_DROPPING_MODE = ppm_ioctl_code(2);      /* no argument */
constexpr plat_u32 PPM_IOCTL_ENABLE_DROPPING_MODE = ppm_ioctl_code(3);       /* sampling ratio */
constexpr plat_u32 PPM_IOCTL_SET_SNAPLEN = ppm_ioctl_code(4);                /* bytes, <= 65000 */
constexpr plat_u32 PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN = ppm_ioctl_code(8);    /* no argument */
constexpr plat_u32 PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN = ppm_ioctl_code(9);     /* no argument */
constexpr plat_u32 PPM_IOCTL_QUERY_VTID = ppm_ioctl_code(10);                /* tid in the initial pid ns */
constexpr plat_u32 PPM_IOCTL_QUERY_VPID = ppm_ioctl_code(11);                /* tid in the initial pid ns */
constexpr plat_u32 PPM_IOCTL_QUERY_CURRENT_TID = ppm_ioctl_code(12);         /* no argument */
constexpr plat_u32 PPM_IOCTL_QUERY_CURRENT_PID = ppm_ioctl_code(13);         /* no argument */
constexpr plat_u32 PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE = ppm_ioctl_code(22); /* start | end << 16 */
constexpr plat_u32 PPM_IOCTL_SET_STATSD_PORT = ppm_ioctl_code(23);           /* port, low 16 bits */
constexpr plat_u32 PPM_IOCTL_ENABLE_SYSCALL = ppm_ioctl_code(29);            /* native number, <= 511 */
constexpr plat_u32 PPM_IOCTL_DISABLE_SYSCALL = ppm_ioctl_code(30);           /* native number, <= 511 */
constexpr plat_u32 PPM_IOCTL_ATTACH_TRACEPOINT = ppm_ioctl_code(31);         /* tracepoint code, < TP_COUNT */
constexpr plat_u32 PPM_IOCTL_DETACH_TRACEPOINT = ppm_ioctl_code(32);         /* tracepoint code, < TP_COUNT */
constexpr plat_u32 PPM_IOCTL_DROP_FAILED_CALLS = ppm_ioctl_code(33);         /* no argument */
constexpr plat_u32 PPM_IOCTL_KEEP_FAILED_CALLS = ppm_ioctl_code(34);         /* no argument */
/* Opt-in capture beyond the default, per consumer: the argument is the
 * whole set of PPM_EXTRA_ bits wanted (an unknown bit: -EINVAL, nothing
 * changed); the query returns the set. Kept while the consumer lives, like
 * every other setting. */
constexpr plat_u32 PPM_IOCTL_SET_CAPTURE_EXTRAS = ppm_ioctl_code(35);        /* PPM_EXTRA_ bits */
constexpr plat_u32 PPM_IOCTL_QUERY_CAPTURE_EXTRAS = ppm_ioctl_code(36);      /* no argument */

/* Global queries: no consumer needed, no lock taken. The argument is a user
 * address. */
constexpr plat_u32 PPM_IOCTL_GET_PROCLIST = ppm_ioctl_code(16);              /* ppm_proclist_info */
constexpr plat_u32 PPM_IOCTL_QUERY_TRACEPOINT_HITS = ppm_ioctl_code(20);     /* u64 per possible CPU */
constexpr plat_u32 PPM_IOCTL_QUERY_DRIVER_VERSION = ppm_ioctl_code(21);      /* >= 14 bytes */
constexpr plat_u32 PPM_IOCTL_QUERY_API_VERSION = ppm_ioctl_code(24);         /* u64 */
constexpr plat_u32 PPM_IOCTL_QUERY_SCHEMA_VERSION = ppm_ioctl_code(25);      /* u64 */

static_assert(PPM_IOCTL_DISABLE_DROPPING_MODE == 0x7302, "");
static_assert(PPM_IOCTL_ENABLE_DROPPING_MODE == 0x7303, "");
static_assert(PPM_IOCTL_SET_SNAPLEN == 0x7304, "");
static_assert(PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN == 0x7308, "");
static_assert(PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN == 0x7309, "");
static_assert(PPM_IOCTL_QUERY_VTID == 0x730a, "");
static_assert(PPM_IOCTL_QUERY_VPID == 0x730b, "");
static_assert(PPM_IOCTL_QUERY_CURRENT_TID == 0x730c, "");
static_assert(PPM_IOCTL_QUERY_CURRENT_PID == 0x730d, "");
static_assert(PPM_IOCTL_GET_PROCLIST == 0x7310, "");
static_assert(PPM_IOCTL_QUERY_TRACEPOINT_HITS == 0x7314, "");
static_assert(PPM_IOCTL_QUERY_DRIVER_VERSION == 0x7315, "");
static_assert(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE == 0x7316, "");
static_assert(PPM_IOCTL_SET_STATSD_PORT == 0x7317, "");
static_assert(PPM_IOCTL_QUERY_API_VERSION == 0x7318, "");
static_assert(PPM_IOCTL_QUERY_SCHEMA_VERSION == 0x7319, "");
static_assert(PPM_IOCTL_ENABLE_SYSCALL == 0x731d, "");
static_assert(PPM_IOCTL_DISABLE_SYSCALL == 0x731e, "");
static_assert(PPM_IOCTL_ATTACH_TRACEPOINT == 0x731f, "");
static_assert(PPM_IOCTL_DETACH_TRACEPOINT == 0x7320, "");
static_assert(PPM_IOCTL_DROP_FAILED_CALLS == 0x7321, "");
static_assert(PPM_IOCTL_KEEP_FAILED_CALLS == 0x7322, "");
static_assert(PPM_IOCTL_SET_CAPTURE_EXTRAS == 0x7323, "");
static_assert(PPM_IOCTL_QUERY_CAPTURE_EXTRAS == 0x7324, "");

/* The opt-in settings. Complete exits: a generic call's exit is written as
 * PPME_GENERIC_COMPLETE_X (code, number, result, six arguments) instead of
 * PPME_GENERIC_X. Entry events: every selected call also gets its entry
 * event at sys_enter (the generic entry for a generic call), not only
 * openat, connect and openat2. */
constexpr plat_u32 PPM_EXTRA_COMPLETE_EXITS = 1U << 0;
constexpr plat_u32 PPM_EXTRA_ENTRY_EVENTS = 1U << 1;
constexpr plat_u32 PPM_EXTRAS_KNOWN = PPM_EXTRA_COMPLETE_EXITS | PPM_EXTRA_ENTRY_EVENTS;

/* ---- limits of the argument values ------------------------------------------ */

constexpr plat_u32 PPM_MAX_SNAPLEN = 65000;
constexpr plat_u32 PPM_MAX_SYSCALL_NR = SYSCALL_TABLE_SIZE - 1;
constexpr plat_u32 PPM_MAX_TP_CODE = TP_COUNT - 1;
constexpr plat_u64 PPM_PROCLIST_MAX_ENTRIES = 1000000;

/* Sampling ratios the dropping mode accepts: powers of two from 1 to 128. */
constexpr bool ppm_sampling_ratio_valid(plat_u32 ratio)
{
	return ratio != 0 && ratio <= 128 && (ratio & (ratio - 1)) == 0;
}

/* ---- versions ---------------------------------------------------------------- */

/* A version as one u64: (major << 44) | (minor << 24) | patch. */
constexpr plat_u64 ppm_version_code(plat_u64 major, plat_u64 minor, plat_u64 patch)
{
	return (major << 44) | (minor << 24) | patch;
}

constexpr plat_u64 ppm_version_major(plat_u64 v) { return v >> 44; }
constexpr plat_u64 ppm_version_minor(plat_u64 v) { return (v >> 24) & 0xfffff; }
constexpr plat_u64 ppm_version_patch(plat_u64 v) { return v & 0xffffff; }

/* The numbers are in versions.h. */
constexpr plat_u64 PPM_API_VERSION =
	ppm_version_code(ORVIK_API_VERSION_MAJOR, ORVIK_API_VERSION_MINOR, ORVIK_API_VERSION_PATCH);
constexpr plat_u64 PPM_SCHEMA_VERSION = ppm_version_code(
	ORVIK_SCHEMA_VERSION_MAJOR, ORVIK_SCHEMA_VERSION_MINOR, ORVIK_SCHEMA_VERSION_PATCH);

/* The driver version record: the text with its terminating 0 byte. */
#define PPM_DRIVER_VERSION ORVIK_DRIVER_VERSION
#define PPM_API_VERSION_STRING ORVIK_API_VERSION
#define PPM_SCHEMA_VERSION_STRING ORVIK_SCHEMA_VERSION
constexpr plat_u32 PPM_DRIVER_VERSION_LEN = 14;

struct ppm_driver_version {
	char text[PPM_DRIVER_VERSION_LEN];
};
static_assert(sizeof(ppm_driver_version) == 14, "driver version record is 14 bytes");
static_assert(sizeof(PPM_DRIVER_VERSION) == PPM_DRIVER_VERSION_LEN, "");

/* ---- the process list --------------------------------------------------------- */

/* One thread: its kernel pid and its CPU times in ticks of 1/100 s. */
struct ppm_proc_info {
	plat_s64 pid;
	plat_u64 utime;
	plat_u64 stime;
};

/* The header of the process-list buffer; max_entries entries follow it.
 * The caller fills max_entries; the module stores n_entries, the number of
 * threads found, even when they did not all fit. */
struct ppm_proclist_info {
	plat_u64 n_entries;
	plat_u64 max_entries;
	ppm_proc_info entries[];
};

static_assert(sizeof(ppm_proc_info) == 24, "process-list entry is 24 bytes");
static_assert(__builtin_offsetof(ppm_proc_info, pid) == 0, "");
static_assert(__builtin_offsetof(ppm_proc_info, utime) == 8, "");
static_assert(__builtin_offsetof(ppm_proc_info, stime) == 16, "");
static_assert(sizeof(ppm_proclist_info) == 16, "process-list header is 16 bytes");
static_assert(__builtin_offsetof(ppm_proclist_info, n_entries) == 0, "");
static_assert(__builtin_offsetof(ppm_proclist_info, max_entries) == 8, "");
static_assert(__builtin_offsetof(ppm_proclist_info, entries) == 16, "");

constexpr plat_u64 ppm_proclist_bytes(plat_u64 entries)
{
	return sizeof(ppm_proclist_info) + entries * sizeof(ppm_proc_info);
}

/* Clock ticks of the process list: 1/100 s. */
constexpr plat_u64 ppm_nsec_to_clock_t(plat_u64 ns)
{
	return ns / 10000000;
}

/* ---- the memory mappings --------------------------------------------------------
 * A mapping of 1 byte up to one kernel page at offset 0 maps the ring-info page
 * (writable, for the tail); one of exactly twice the ring's data size maps
 * the data area twice in a row, read-only. */
constexpr plat_u64 PPM_RING_INFO_MAP_BYTES = PPM_PAGE_SIZE;

#endif
