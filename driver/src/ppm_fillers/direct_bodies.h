/*
 * The events whose bodies the recorder writes straight into a reserved
 * record, without a filler context: the generic exit, the single-buffer
 * data calls, close, sendto, and openat's entry and exit. Each body is the
 * one its filler writes in one go (generic_body.h, single_buffer_body.h,
 * close_body.h, open_bodies.h; sendto's head and tuple, send_body.h), so
 * both ways give the same bytes; the recorder takes this way only with the module's own table,
 * which names those fillers for these events.
 */
#ifndef ORVIK_DIRECT_BODIES_H
#define ORVIK_DIRECT_BODIES_H

#include "close_body.h"
#include "file_translations.h"
#include "generic_body.h"
#include "open_bodies.h"
#include "opt_in_bodies.h"
#include "send_body.h"
#include "single_buffer_body.h"
#include "../platform/plat_atomic.h"
#include "../tables/event_codes.h"

/* Whether the event may be written directly at all: the recorder tests
 * this before anything else, so that every other event pays one switch. */
static inline bool has_direct_body(plat_u32 event_type)
{
	switch (event_type) {
	case PPME_GENERIC_X:
	case PPME_READ_X:
	case PPME_WRITE_X:
	case PPME_PREAD_X:
	case PPME_PWRITE_X:
	case PPME_CLOSE_X:
	case PPME_SOCKET_SENDTO_X:
	case PPME_GENERIC_COMPLETE_X:
	case PPME_OPENAT_E:
	case PPME_OPENAT_X:
		return true;
	default:
		return false;
	}
}

/* A single-buffer call's body; inline in each case below, so that the
 * call's kind is a constant there. */
__attribute__((always_inline)) inline int single_buffer_direct_body(plat_u8 *body, plat_u32 nparams,
								   plat_u32 room,
								   const plat_syscall_regs *regs,
								   const snaplen_settings *snap,
								   bool is_write, bool has_pos)
{
	if (nparams != single_buffer::params(has_pos) || room < 2 * nparams)
		return STATUS_SKIP;
	return single_buffer::write_body(body, 2 * nparams, room - 2 * nparams, regs->ret,
					 regs->args, snap, is_write, has_pos);
}

/* The body of a system call's event at body (its length table of
 * nparams entries first), room bytes usable from body on. Returns the bytes
 * written after the length table, or STATUS_SKIP to leave the event to its
 * filler (which then writes what fits and answers for it), or the status
 * the filler would answer. nr is below SYSCALL_TABLE_SIZE, and taken past
 * the speculation barrier (plat_array_index_nospec) by the caller. */
__attribute__((always_inline)) inline int write_direct_body(plat_u32 event_type, plat_u8 *body,
							    plat_u32 nparams, plat_u32 room,
							    const plat_syscall_regs *regs,
							    plat_u32 nr,
							    const snaplen_settings *snap)
{
	switch (event_type) {
	case PPME_GENERIC_X:
		/* The generic filler writes in one go only when both numbers
		 * fit; else it takes the writer's general way. */
		if (nparams != GENERIC_BODY_PARAMS || room < GENERIC_BODY_BYTES)
			return STATUS_SKIP;
		/* The number comes from user space: the recorder hands it
		 * past the speculation barrier already (its probes and
		 * record_event_consumer), so it indexes as it is. */
		write_generic_body(body, 2 * GENERIC_BODY_PARAMS, nr);
		return GENERIC_BODY_BYTES - 2 * GENERIC_BODY_PARAMS;
	case PPME_READ_X:
		return single_buffer_direct_body(body, nparams, room, regs, snap, false, false);
	case PPME_WRITE_X:
		return single_buffer_direct_body(body, nparams, room, regs, snap, true, false);
	case PPME_PREAD_X:
		return single_buffer_direct_body(body, nparams, room, regs, snap, false, true);
	case PPME_PWRITE_X:
		return single_buffer_direct_body(body, nparams, room, regs, snap, true, true);
	case PPME_CLOSE_X:
		return close_exit_run::put_whole_body(body, nparams, room, (plat_u64)regs->ret,
						      fd_value(regs->args[0]));
	case PPME_SOCKET_SENDTO_X:
		return send_body::write_sendto(body, nparams, room, regs, snap);
	case PPME_GENERIC_COMPLETE_X:
		return opt_in_body::complete_exit(body, nparams, room, regs, nr);
	case PPME_OPENAT_E:
		return open_body::openat_enter(body, nparams, room, regs->args);
	case PPME_OPENAT_X:
		return open_body::openat_exit(body, nparams, room, regs->ret, regs->args);
	default:
		return STATUS_SKIP;
	}
}

#endif
