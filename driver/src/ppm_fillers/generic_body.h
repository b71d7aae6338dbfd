/*
 * The body of the generic system-call events (PPME_GENERIC_E/X): our code of
 * the call and its native number, two 2-byte numbers. Written by the
 * generic filler and, straight into the ring, by the recorder's direct way
 * for these events; one layout for both.
 */
#ifndef ORVIK_GENERIC_BODY_H
#define ORVIK_GENERIC_BODY_H

#include "../tables/event_codes.h"
#include "../tables/syscall_table.h"

constexpr plat_u32 GENERIC_BODY_PARAMS = 2;
/* The length table (two entries) and the two values. */
constexpr plat_u32 GENERIC_BODY_BYTES = 2 * GENERIC_BODY_PARAMS + 2 + 2;

static inline bool is_generic_event(plat_u32 event_type)
{
	return event_type == PPME_GENERIC_E || event_type == PPME_GENERIC_X;
}

/* The length table at body, the values data_offset bytes further (the
 * table's own size when nothing else was written): the code and the native
 * number, or call nr's (below SYSCALL_TABLE_SIZE). */
static inline void write_generic_values(plat_u8 *body, plat_u32 data_offset, plat_u16 code,
					plat_u16 native)
{
	const plat_u16 length = 2;

	/* The ring offers no alignment: byte copies. (Scalars rather than
	 * arrays: a local array would cost the caller a stack canary.) */
	__builtin_memcpy(body, &length, 2);
	__builtin_memcpy(body + 2, &length, 2);
	__builtin_memcpy(body + data_offset, &code, 2);
	__builtin_memcpy(body + data_offset + 2, &native, 2);
}

static inline void write_generic_body(plat_u8 *body, plat_u32 data_offset, plat_u32 nr)
{
	write_generic_values(body, data_offset, (plat_u16)g_syscall_table[nr].syscall_code,
			     (plat_u16)nr);
}

#endif
