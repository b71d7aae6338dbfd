/*
 * Kernel file values turned into the codes of the value-name tables: open
 * flags, permission and node modes, openat2's resolve flags, device
 * numbers, and the small flag sets of the metadata calls. Pure functions;
 * the open flag and mode translations serve every filler that reports
 * open flags or permission modes.
 *
 * Kernel values are the arm64 ones (the generic fcntl.h values, with
 * O_DIRECTORY, O_NOFOLLOW, O_DIRECT and O_LARGEFILE of arm64).
 */
#ifndef ORVIK_FILE_TRANSLATIONS_H
#define ORVIK_FILE_TRANSLATIONS_H

#include "../platform/platform.h"

namespace kernel_open {
constexpr plat_u64 ACCMODE = 03;
constexpr plat_u64 WRONLY = 01;
constexpr plat_u64 RDWR = 02;
constexpr plat_u64 CREAT = 0100;
constexpr plat_u64 EXCL = 0200;
constexpr plat_u64 TRUNC = 01000;
constexpr plat_u64 APPEND = 02000;
constexpr plat_u64 NONBLOCK = 04000;
constexpr plat_u64 DSYNC = 010000;
constexpr plat_u64 DIRECTORY = 040000;
constexpr plat_u64 DIRECT = 0200000;
constexpr plat_u64 LARGEFILE = 0400000;
constexpr plat_u64 CLOEXEC = 02000000;
constexpr plat_u64 SYNC_BIT = 04000000;      /* __O_SYNC */
constexpr plat_u64 TMPFILE_BIT = 020000000;  /* __O_TMPFILE */
constexpr plat_u64 SYNC = SYNC_BIT | DSYNC;             /* O_SYNC */
constexpr plat_u64 TMPFILE = TMPFILE_BIT | DIRECTORY;   /* O_TMPFILE */
} // namespace kernel_open

/* Codes of the file_flags table. */
namespace file_flag {
constexpr plat_u32 RDONLY = 0x1, WRONLY = 0x2, RDWR = 0x3, CREAT = 0x4, APPEND = 0x8,
		   DSYNC = 0x10, EXCL = 0x20, NONBLOCK = 0x40, SYNC = 0x80, TRUNC = 0x100,
		   DIRECT = 0x200, DIRECTORY = 0x400, LARGEFILE = 0x800, CLOEXEC = 0x1000,
		   TMPFILE = 0x2000, F_CREATED = 0x4000, UPPER_LAYER = 0x8000,
		   LOWER_LAYER = 0x10000;
} // namespace file_flag

/* Kernel open flags to file_flags codes. The access mode always gives one
 * of O_RDONLY, O_WRONLY, O_RDWR (mode 3 counts as O_RDONLY); O_SYNC is
 * reported for any bit of its two-bit kernel mask; O_TMPFILE only for both
 * of its bits, since one of them is O_DIRECTORY, which alone opens a
 * directory and creates nothing. Flags
 * without a code (O_NOCTTY, FASYNC, O_NOFOLLOW, O_NOATIME, O_PATH, unknown
 * bits) are dropped. */
constexpr plat_u32 open_flags_to_event(plat_u64 flags)
{
	namespace k = kernel_open;
	namespace e = file_flag;
	const plat_u64 acc = flags & k::ACCMODE;
	plat_u32 r = acc == k::WRONLY ? e::WRONLY : acc == k::RDWR ? e::RDWR : e::RDONLY;

	if (flags & k::CREAT) r |= e::CREAT;
	if (flags & k::APPEND) r |= e::APPEND;
	if (flags & k::DSYNC) r |= e::DSYNC;
	if (flags & k::EXCL) r |= e::EXCL;
	if (flags & k::NONBLOCK) r |= e::NONBLOCK;
	if (flags & k::SYNC) r |= e::SYNC;
	if (flags & k::TRUNC) r |= e::TRUNC;
	if (flags & k::DIRECT) r |= e::DIRECT;
	if (flags & k::DIRECTORY) r |= e::DIRECTORY;
	if (flags & k::LARGEFILE) r |= e::LARGEFILE;
	if (flags & k::CLOEXEC) r |= e::CLOEXEC;
	if ((flags & k::TMPFILE) == k::TMPFILE) r |= e::TMPFILE;
	return r;
}

/* open_flags_to_event by table look-up, for the opens of the data path:
 * every code comes from one kernel bit or from the access mode, so the
 * translation is the union of three parts (the access mode, kernel bits 6
 * to 13, kernel bits 14 to 22; no other bit has a code), each read from a
 * table that open_flags_to_event itself fills when this is compiled. */
struct open_flag_tables {
	static constexpr plat_u32 LOW_SHIFT = 6, LOW_BITS = 8;
	static constexpr plat_u32 HIGH_SHIFT = 14, HIGH_BITS = 9;
	static constexpr plat_u32 ACCESS_CODES = 0x3;

	plat_u8 access[4];
	plat_u16 low[1u << LOW_BITS];
	plat_u16 high[1u << HIGH_BITS];

	constexpr open_flag_tables() : access(), low(), high()
	{
		for (plat_u32 a = 0; a < 4; a++)
			access[a] = (plat_u8)(open_flags_to_event(a) & ACCESS_CODES);
		for (plat_u32 i = 0; i < (1u << LOW_BITS); i++)
			low[i] = (plat_u16)(open_flags_to_event((plat_u64)i << LOW_SHIFT) & ~ACCESS_CODES);
		for (plat_u32 i = 0; i < (1u << HIGH_BITS); i++)
			high[i] = (plat_u16)(open_flags_to_event((plat_u64)i << HIGH_SHIFT) & ~ACCESS_CODES);
	}
};

inline constexpr open_flag_tables OPEN_FLAG_TABLES{};

static_assert(open_flags_to_event(~0ull) ==
		      (plat_u32)(OPEN_FLAG_TABLES.access[3] | OPEN_FLAG_TABLES.low[0xff] |
				 OPEN_FLAG_TABLES.high[0x1ff]) &&
	      open_flags_to_event(~0ull << 23) == open_flags_to_event(0) &&
	      open_flags_to_event(074) == open_flags_to_event(0),
	      "open flag codes come from kernel bits 0, 1 and 6 to 22 only");

__attribute__((always_inline)) inline plat_u32 open_flags_code(plat_u64 flags)
{
	const open_flag_tables &t = OPEN_FLAG_TABLES;
	constexpr plat_u32 low_mask = (1u << open_flag_tables::LOW_BITS) - 1;
	constexpr plat_u32 high_mask = (1u << open_flag_tables::HIGH_BITS) - 1;

	return (plat_u32)t.access[flags & 3] | t.low[(flags >> open_flag_tables::LOW_SHIFT) & low_mask] |
	       t.high[(flags >> open_flag_tables::HIGH_SHIFT) & high_mask];
}

/* The bits an open that created a file, or found it on an overlay layer,
 * adds to its translated flags at exit. */
constexpr plat_u32 open_exit_bits(bool created, plat_u8 overlay_layer)
{
	return (created ? file_flag::F_CREATED : 0) |
	       (overlay_layer == 1 ? file_flag::UPPER_LAYER : 0) |
	       (overlay_layer == 2 ? file_flag::LOWER_LAYER : 0);
}

/* The twelve permission bits (S_IXOTH .. S_ISUID) keep their places; the
 * file type and everything above is cleared. */
constexpr plat_u32 permission_mode(plat_u64 mode)
{
	return (plat_u32)(mode & 07777);
}

/* The mode an open reports: only an open that may create something uses
 * its mode argument, as the kernel decides it: O_CREAT or the __O_TMPFILE
 * bit (O_DIRECTORY alone creates nothing, and its mode argument is not
 * looked at). */
constexpr plat_u32 open_mode(plat_u64 flags, plat_u64 mode)
{
	return (flags & (kernel_open::CREAT | kernel_open::TMPFILE_BIT)) ? permission_mode(mode) : 0;
}

/* openat2 resolve flags (RESOLVE_*) to openat2_flags codes; others dropped. */
constexpr plat_u32 openat2_resolve_to_event(plat_u64 resolve)
{
	return ((resolve & 0x01) ? 0x10 : 0) |  /* RESOLVE_NO_XDEV */
	       ((resolve & 0x02) ? 0x04 : 0) |  /* RESOLVE_NO_MAGICLINKS */
	       ((resolve & 0x04) ? 0x08 : 0) |  /* RESOLVE_NO_SYMLINKS */
	       ((resolve & 0x08) ? 0x01 : 0) |  /* RESOLVE_BENEATH */
	       ((resolve & 0x10) ? 0x02 : 0) |  /* RESOLVE_IN_ROOT */
	       ((resolve & 0x20) ? 0x20 : 0);   /* RESOLVE_CACHED */
}

/* creat's layer flags (creat_flags codes). */
constexpr plat_u16 creat_layer_flags(plat_u8 overlay_layer)
{
	return overlay_layer == 1 ? 0x1 : overlay_layer == 2 ? 0x2 : 0;
}

/* A kernel device number (major << 20 | minor) in the user-space encoding
 * the kernel's new_encode_dev gives: minor's low byte, the major in bits 8
 * to 19, minor's high bits from bit 20 on. */
constexpr plat_u32 new_encode_dev(plat_u32 kdev)
{
	const plat_u32 major = kdev >> 20, minor = kdev & 0xfffff;
	return (minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12);
}

/* The other way round, for a caller's device argument (mknod): bits 0-7
 * stay, bits 8-19 move to 20-31, bits 20-31 move to 8-19. */
constexpr plat_u32 user_dev_to_kernel(plat_u64 arg)
{
	const plat_u32 d = (plat_u32)arg;
	return (d & 0xff) | ((d << 12) & 0xfff00000u) | ((d >> 20) << 8);
}

/* mknod's mode: the permission bits and a node type. No type counts as a
 * regular file; FIFO, character and block devices and sockets keep their
 * type; any other type (directory, symbolic link, unknown) is dropped. */
constexpr plat_u32 node_mode(plat_u64 mode)
{
	const plat_u32 type = (plat_u32)(mode & 0170000);
	plat_u32 kept = 0;

	if (type == 0 || type == 0100000)
		kept = 0100000;
	else if (type == 0010000 || type == 0020000 || type == 0060000 || type == 0140000)
		kept = type;
	return permission_mode(mode) | kept;
}

/* SEEK_SET, SEEK_CUR and SEEK_END have codes equal to their values; any
 * other origin gives 0. */
constexpr plat_u8 seek_whence(plat_u64 whence)
{
	return whence <= 2 ? (plat_u8)whence : 0;
}

/* fcntl commands to fcntl_commands codes, compared as full 64-bit values;
 * unlisted commands give 0 (UNKNOWN). */
constexpr plat_u8 fcntl_command(plat_u64 cmd)
{
	switch (cmd) {
	case 0: return 1;       /* F_DUPFD */
	case 1: return 2;       /* F_GETFD */
	case 2: return 3;       /* F_SETFD */
	case 3: return 4;       /* F_GETFL */
	case 4: return 5;       /* F_SETFL */
	case 5: return 6;       /* F_GETLK */
	case 6: return 8;       /* F_SETLK */
	case 7: return 9;       /* F_SETLKW */
	case 8: return 10;      /* F_SETOWN */
	case 9: return 12;      /* F_GETOWN */
	case 10: return 13;     /* F_SETSIG */
	case 11: return 15;     /* F_GETSIG */
	case 15: return 21;     /* F_SETOWN_EX */
	case 16: return 22;     /* F_GETOWN_EX */
	case 36: return 30;     /* F_OFD_GETLK */
	case 37: return 31;     /* F_OFD_SETLK */
	case 38: return 32;     /* F_OFD_SETLKW */
	case 1024: return 23;   /* F_SETLEASE */
	case 1025: return 24;   /* F_GETLEASE */
	case 1026: return 27;   /* F_NOTIFY */
	case 1029: return 25;   /* F_CANCELLK */
	case 1030: return 26;   /* F_DUPFD_CLOEXEC */
	case 1031: return 28;   /* F_SETPIPE_SZ */
	case 1032: return 29;   /* F_GETPIPE_SZ */
	default: return 0;
	}
}

/* Kernel AT_* bits. */
namespace kernel_at {
constexpr plat_u64 SYMLINK_NOFOLLOW = 0x100;
constexpr plat_u64 REMOVEDIR = 0x200;
constexpr plat_u64 SYMLINK_FOLLOW = 0x400;
constexpr plat_u64 NO_AUTOMOUNT = 0x800;
constexpr plat_u64 EMPTY_PATH = 0x1000;
} // namespace kernel_at

constexpr plat_u32 access_mode(plat_u64 mode) { return (plat_u32)(mode & 07); }
constexpr plat_u32 flock_operation(plat_u64 op) { return (plat_u32)(op & 0xf); }
constexpr plat_u32 unlinkat_flags_of(plat_u64 f) { return (plat_u32)(f & kernel_at::REMOVEDIR); }

constexpr plat_u32 linkat_flags_of(plat_u64 f)
{
	return (plat_u32)(f & (kernel_at::SYMLINK_FOLLOW | kernel_at::EMPTY_PATH));
}

constexpr plat_u32 newfstatat_flags_of(plat_u64 f)
{
	return (plat_u32)(f & (kernel_at::SYMLINK_NOFOLLOW | kernel_at::NO_AUTOMOUNT |
			       kernel_at::EMPTY_PATH));
}

/* fchownat's flags: the fchownat_flags table keeps AT_SYMLINK_NOFOLLOW
 * under the code 0x400, while the kernel's AT_SYMLINK_NOFOLLOW is 0x100;
 * the caller's NOFOLLOW is moved to that code so that it is reported by its
 * name. The kernel's 0x400 (AT_SYMLINK_FOLLOW) is not a flag of this call
 * and would read as NOFOLLOW: it is dropped. */
constexpr plat_u32 fchownat_flags_of(plat_u64 f)
{
	constexpr plat_u32 nofollow_code = 0x400;
	return ((f & kernel_at::SYMLINK_NOFOLLOW) ? nofollow_code : 0) |
	       (plat_u32)(f & kernel_at::EMPTY_PATH);
}

/* dup3 knows only O_CLOEXEC. */
constexpr plat_u32 dup3_flags_of(plat_u64 f)
{
	return (f & kernel_open::CLOEXEC) ? file_flag::CLOEXEC : 0;
}

/* A descriptor argument: its low 32 bits, sign-extended. */
constexpr plat_u64 fd_value(plat_u64 arg)
{
	return (plat_u64)(plat_s64)(plat_s32)arg;
}

#endif
