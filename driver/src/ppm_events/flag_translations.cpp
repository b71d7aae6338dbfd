/*
 * Kernel flag words to the event encoding: one table of (kernel bits, event
 * value) per translation.
 */
#include "flag_translations.h"

namespace {

constexpr plat_u32 O_ACCMODE_BITS = 3;

/* O_SYNC and O_TMPFILE are two-bit kernel masks (with O_DSYNC and
 * O_DIRECTORY): any of their bits sets the name. */
constexpr flag_map OPEN_FLAGS[] = {
	{0x40, 0x4},          /* O_CREAT */
	{0x400, 0x8},         /* O_APPEND */
	{0x1000, 0x10},       /* O_DSYNC */
	{0x80, 0x20},         /* O_EXCL */
	{0x800, 0x40},        /* O_NONBLOCK */
	{0x101000, 0x80},     /* O_SYNC */
	{0x200, 0x100},       /* O_TRUNC */
	{0x10000, 0x200},     /* O_DIRECT */
	{0x4000, 0x400},      /* O_DIRECTORY */
	{0x20000, 0x800},     /* O_LARGEFILE */
	{0x80000, 0x1000},    /* O_CLOEXEC */
	{0x404000, 0x2000},   /* O_TMPFILE */
};

constexpr flag_map CLONE_FLAGS[] = {
	{0x400, 0x1},            /* CLONE_FILES */
	{0x200, 0x2},            /* CLONE_FS */
	{0x80000000, 0x4},       /* CLONE_IO */
	{0x8000000, 0x8},        /* CLONE_NEWIPC */
	{0x40000000, 0x10},      /* CLONE_NEWNET */
	{0x20000, 0x20},         /* CLONE_NEWNS */
	{0x20000000, 0x40},      /* CLONE_NEWPID */
	{0x4000000, 0x80},       /* CLONE_NEWUTS */
	{0x8000, 0x100},         /* CLONE_PARENT */
	{0x100000, 0x200},       /* CLONE_PARENT_SETTID */
	{0x2000, 0x400},         /* CLONE_PTRACE */
	{0x800, 0x800},          /* CLONE_SIGHAND */
	{0x40000, 0x1000},       /* CLONE_SYSVSEM */
	{0x10000, 0x2000},       /* CLONE_THREAD */
	{0x800000, 0x4000},      /* CLONE_UNTRACED */
	{0x100, 0x8000},         /* CLONE_VM */
	{0x10000000, 0x100000},  /* CLONE_NEWUSER */
	{0x200000, 0x800000},    /* CLONE_CHILD_CLEARTID */
	{0x1000000, 0x1000000},  /* CLONE_CHILD_SETTID */
	{0x80000, 0x2000000},    /* CLONE_SETTLS */
	{0x4000, 0x8000000},     /* CLONE_VFORK */
	{0x2000000, 0x10000000}, /* CLONE_NEWCGROUP */
};

} // namespace

plat_u32 open_flags_to_event(plat_u64 flags)
{
	static constexpr plat_u32 access_mode[4] = {0x1, 0x2, 0x3, 0x1};
	const plat_u32 f = (plat_u32)flags;

	return access_mode[f & O_ACCMODE_BITS] | translate_flags(OPEN_FLAGS, f);
}

plat_u32 clone_flags_to_event(plat_u64 flags)
{
	return translate_flags(CLONE_FLAGS, (plat_u32)flags);
}
