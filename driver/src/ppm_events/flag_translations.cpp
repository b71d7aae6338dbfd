/*
 * Kernel flag words to the event encoding: one table of (kernel bits, event
 * value) per translation.
 */
#include "flag_translations.h"

namespace {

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

plat_u32 clone_flags_to_event(plat_u64 flags)
{
	return translate_flags(CLONE_FLAGS, (plat_u32)flags);
}
