/*
 * The opt-in settings of a consumer (PPM_IOCTL_SET_CAPTURE_EXTRAS) and the
 * entry events they may ask for.
 */
#ifndef ORVIK_CAPTURE_EXTRAS_H
#define ORVIK_CAPTURE_EXTRAS_H

#include "consumer.h"

/* Consumers whose settings ask for entry events; while there is one, the
 * glue's sys_enter probe hands the core every call's entry
 * (core_syscalls_entering). Under the consumer mutex. */
extern plat_u32 g_entry_event_consumers;

/* The command: the whole set of settings wanted. -EINVAL for an unknown
 * bit; the settings are unchanged then. Under the consumer mutex. */
long set_capture_extras(ppm_consumer *c, plat_u64 wanted);

/* Load step: nobody asks yet. */
int capture_extras_clear(void);

/* A consumer going away gives up its share of the entry events. */
void release_capture_extras(ppm_consumer *c);

/* The gate word of call nr's opt-in entry (core_syscall_entry_gate): the
 * entry's event, the call's code (the generic entry's first value), the
 * flags its records go with and its writer's index in core_entry_writers,
 * in one word that is never 0 or PLAT_ENTRY_DEFAULT (entry_probe.cpp), so
 * that the writer reads none of them from the tables. nr is below
 * SYSCALL_TABLE_SIZE. Bits: 0 to 8 the event, 9 to 17 the code, 18 to 27
 * the flags, 28 to 30 the writer, 31 set. */
plat_u32 opt_in_entry_word(plat_u32 nr);
constexpr plat_u32 ENTRY_WORD_TAG = 1U << 31;
constexpr plat_u32 ENTRY_WORD_VALUE_MASK = 0x1ff;
static_assert((ENTRY_WORD_TAG & PLAT_ENTRY_DEFAULT) == 0, "an entry word is never the default's");
static_assert(PPM_EVENT_COUNT <= ENTRY_WORD_VALUE_MASK + 1, "every event fits its bits");
static inline plat_u32 entry_word(plat_u32 event, plat_u32 code, plat_u32 flags, plat_u32 writer)
{
	return ENTRY_WORD_TAG | (writer << 28) | (flags << 18) | (code << 9) | event;
}
static inline plat_u32 entry_word_event(plat_u32 word)
{
	return word & ENTRY_WORD_VALUE_MASK;
}
static inline plat_u16 entry_word_code(plat_u32 word)
{
	return (plat_u16)((word >> 9) & ENTRY_WORD_VALUE_MASK);
}
static inline plat_u32 entry_word_flags(plat_u32 word)
{
	return (word >> 18) & 0x3ff;
}

#endif
