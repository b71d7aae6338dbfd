/*
 * Kernel flag words turned into the event encoding of their value-name
 * tables, for the translations that several fillers share.
 */
#ifndef ORVIK_FLAG_TRANSLATIONS_H
#define ORVIK_FLAG_TRANSLATIONS_H

#include "../platform/platform.h"

/* One row of a flag translation: when any of the kernel bits is set, the
 * event value is added. */
struct flag_map {
	plat_u64 kernel_bits;
	plat_u32 event_value;
};

template <plat_u32 N>
inline plat_u32 translate_flags(const flag_map (&map)[N], plat_u64 flags)
{
	plat_u32 out = 0;
	/* Unrolled over the constant table: a test and a select per entry,
	 * no loads (clone's 22 entries are on every process event). */
#pragma GCC unroll 64
	for (plat_u32 i = 0; i < N; i++) {
		if (flags & map[i].kernel_bits)
			out |= map[i].event_value;
	}
	return out;
}

/* Clone flags (their low 32 bits) to the clone_flags values, without the
 * computed CLONE_CHILD_IN_PIDNS bit. */
plat_u32 clone_flags_to_event(plat_u64 flags);

#endif
