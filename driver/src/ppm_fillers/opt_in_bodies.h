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

/* The entries of read and write (fd, size) and of pread64 and pwrite64
 * (fd, size, pos). */
constexpr plat_u32 PPME_READ_E = 6;
constexpr plat_u32 PPME_WRITE_E = 8;
constexpr plat_u32 PPME_PREAD_E = 112;
constexpr plat_u32 PPME_PWRITE_E = 114;

namespace opt_in_body {

static inline void put_lengths(plat_u8 *body, const plat_u16 *lengths, plat_u32 n)
{
	__builtin_memcpy(body, lengths, 2 * n);
}

/* Bytes written after the length table, or STATUS_SKIP when the record is
 * not the expected shape or room is short (the filler then writes it). nr
 * is below SYSCALL_TABLE_SIZE. */
static inline int complete_exit(plat_u8 *body, plat_u32 nparams, plat_u32 room,
				const plat_syscall_regs *regs, plat_u32 nr)
{
	if (nparams != COMPLETE_BODY_PARAMS || room < COMPLETE_BODY_BYTES)
		return STATUS_SKIP;
	static constexpr plat_u16 lengths[COMPLETE_BODY_PARAMS] = {2, 2, 8, 8, 8, 8, 8, 8, 8};
	put_lengths(body, lengths, COMPLETE_BODY_PARAMS);
	plat_u8 *at = body + 2 * COMPLETE_BODY_PARAMS;
	const plat_u16 code =
		(plat_u16)g_syscall_table[plat_array_index_nospec(nr, SYSCALL_TABLE_SIZE)].syscall_code;
	const plat_u16 native = (plat_u16)nr;
	__builtin_memcpy(at, &code, 2);
	__builtin_memcpy(at + 2, &native, 2);
	__builtin_memcpy(at + 4, &regs->ret, 8);
	__builtin_memcpy(at + 12, regs->args, 48);
	return (int)(COMPLETE_BODY_BYTES - 2 * COMPLETE_BODY_PARAMS);
}

static inline int data_entry(plat_u8 *body, plat_u32 nparams, plat_u32 room,
			     const plat_syscall_regs *regs, bool has_pos)
{
	const plat_u32 n = has_pos ? 3 : 2;
	const plat_u32 bytes = 2 * n + 8 + 4 + (has_pos ? 8 : 0);
	if (nparams != n || room < bytes)
		return STATUS_SKIP;
	const plat_u16 lengths[3] = {8, 4, 8};
	put_lengths(body, lengths, n);
	plat_u8 *at = body + 2 * n;
	const plat_u64 fd = fd_value(regs->args[0]);
	const plat_u32 size = (plat_u32)regs->args[2];
	__builtin_memcpy(at, &fd, 8);
	__builtin_memcpy(at + 8, &size, 4);
	if (has_pos)
		__builtin_memcpy(at + 12, &regs->args[3], 8);
	return (int)(bytes - 2 * n);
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
		return opt_in_body::data_entry(body, nparams, room, regs, false);
	case PPME_PREAD_E:
	case PPME_PWRITE_E:
		return opt_in_body::data_entry(body, nparams, room, regs, true);
	default:
		return STATUS_SKIP;
	}
}

#endif
