/*
 * Bodies of opt-in events written straight into a reserved record, as the
 * generic exit's is: the complete generic exit, the generic entry and the
 * entries of the single-buffer data calls (read, write, pread64,
 * pwrite64). The same bytes their fillers write (opt_in_fillers.cpp), in
 * one go; the recorder takes this way only with the module's own table.
 */
#ifndef ORVIK_OPT_IN_BODIES_H
#define ORVIK_OPT_IN_BODIES_H

#include "file_translations.h"
#include "generic_body.h"
#include "../platform/plat_atomic.h"
#include "../tables/event_codes.h"

/* The complete generic exit: ID and nativeID (2 bytes each), res and the
 * six arguments (8 bytes each). */
constexpr plat_u32 COMPLETE_BODY_PARAMS = 9;
constexpr plat_u32 COMPLETE_BODY_BYTES = 2 * COMPLETE_BODY_PARAMS + 2 + 2 + 8 + 6 * 8;

/* A call's six arguments as the probes have them: the first one apart
 * (saved at entry; the first register holds the result at exit) and the
 * next five consecutive, as in the saved registers. Two words, so that
 * they travel in registers. */
struct call_args {
	plat_u64 first;
	const plat_u64 *rest; /* arguments 1 to 5 */
};

static inline call_args call_args_of(const plat_syscall_regs *regs)
{
	return {regs->args[0], &regs->args[1]};
}

namespace opt_in_body {

/* The bodies' layouts, written after the header: the length table, then
 * the values. Each is written by the short way (short_records.h) and by
 * the recorder's direct way (below), the same bytes. nr is below
 * SYSCALL_TABLE_SIZE. */

static inline void complete_exit_values(plat_u8 *body, plat_u32 nr, plat_s64 ret, call_args a)
{
	static constexpr plat_u16 lengths[COMPLETE_BODY_PARAMS] = {2, 2, 8, 8, 8, 8, 8, 8, 8};
	__builtin_memcpy(body, lengths, sizeof(lengths));
	plat_u8 *at = body + sizeof(lengths);
	/* The mask keeps even a speculated number inside the table. */
	const plat_u16 code = (plat_u16)g_syscall_table[nr % SYSCALL_TABLE_SIZE].syscall_code;
	const plat_u16 native = (plat_u16)nr;
	__builtin_memcpy(at, &code, 2);
	__builtin_memcpy(at + 2, &native, 2);
	__builtin_memcpy(at + 4, &ret, 8);
	__builtin_memcpy(at + 12, &a.first, 8);
	__builtin_memcpy(at + 20, a.rest, 40);
}

/* read and write (fd, size); pread64 and pwrite64 (fd, size, pos). */
template <bool HAS_POS>
static inline void data_entry_values(plat_u8 *body, call_args a)
{
	constexpr plat_u32 n = HAS_POS ? 3 : 2;
	static constexpr plat_u16 lengths[3] = {8, 4, 8};
	__builtin_memcpy(body, lengths, 2 * n);
	plat_u8 *at = body + 2 * n;
	const plat_u64 fd = fd_value(a.first);
	const plat_u32 size = (plat_u32)a.rest[1];
	__builtin_memcpy(at, &fd, 8);
	__builtin_memcpy(at + 8, &size, 4);
	if (HAS_POS)
		__builtin_memcpy(at + 12, &a.rest[2], 8);
}

template <bool HAS_POS>
constexpr plat_u32 data_entry_params = HAS_POS ? 3 : 2;
template <bool HAS_POS>
constexpr plat_u32 data_entry_bytes = 2 * data_entry_params<HAS_POS> + 8 + 4 + (HAS_POS ? 8 : 0);

/* Bytes written after the length table, or STATUS_SKIP when the record is
 * not the expected shape or room is short (the filler then writes it). */
static inline int complete_exit(plat_u8 *body, plat_u32 nparams, plat_u32 room,
				const plat_syscall_regs *regs, plat_u32 nr)
{
	if (nparams != COMPLETE_BODY_PARAMS || room < COMPLETE_BODY_BYTES)
		return STATUS_SKIP;
	complete_exit_values(body, nr, regs->ret, call_args_of(regs));
	return (int)(COMPLETE_BODY_BYTES - 2 * COMPLETE_BODY_PARAMS);
}

template <bool HAS_POS>
static inline int data_entry(plat_u8 *body, plat_u32 nparams, plat_u32 room,
			     const plat_syscall_regs *regs)
{
	constexpr plat_u32 n = data_entry_params<HAS_POS>;
	if (nparams != n || room < data_entry_bytes<HAS_POS>)
		return STATUS_SKIP;
	data_entry_values<HAS_POS>(body, call_args_of(regs));
	return (int)(data_entry_bytes<HAS_POS> - 2 * n);
}

} // namespace opt_in_body

/* The entry events written directly. */
static inline bool has_direct_entry_body(plat_u32 event_type)
{
	switch (event_type) {
	case PPME_GENERIC_E:
	case PPME_READ_E:
	case PPME_WRITE_E:
	case PPME_PREAD_E:
	case PPME_PWRITE_E:
		return true;
	default:
		return false;
	}
}

/* An entry event's body, as write_direct_body for exits. */
static inline int write_direct_entry_body(plat_u32 event_type, plat_u8 *body, plat_u32 nparams,
					  plat_u32 room, const plat_syscall_regs *regs, plat_u32 nr)
{
	switch (event_type) {
	case PPME_GENERIC_E:
		if (nparams != GENERIC_BODY_PARAMS || room < GENERIC_BODY_BYTES)
			return STATUS_SKIP;
		write_generic_body(body, 2 * GENERIC_BODY_PARAMS, plat_array_index_nospec(nr, SYSCALL_TABLE_SIZE));
		return GENERIC_BODY_BYTES - 2 * GENERIC_BODY_PARAMS;
	case PPME_READ_E:
	case PPME_WRITE_E:
		return opt_in_body::data_entry<false>(body, nparams, room, regs);
	case PPME_PREAD_E:
	case PPME_PWRITE_E:
		return opt_in_body::data_entry<true>(body, nparams, room, regs);
	default:
		return STATUS_SKIP;
	}
}

#endif
