/*
 * The body of sendto's exit event, res, data, fd, size and tuple, written
 * in one go by the recorder without a filler context (direct_bodies.h):
 * write's four parameters (single_buffer_body.h), then the tuple in place.
 * Whatever the general writer would decide otherwise (a room that would
 * cut the record, a snapshot length that depends on the data) is left to
 * the filler, which writes the same bytes and answers for them.
 */
#ifndef ORVIK_SEND_BODY_H
#define ORVIK_SEND_BODY_H

#include "../ppm_events/sock_addr.h"
#include "../tables/event_catalogue.h"
#include "../tables/event_codes.h"
#include "single_buffer_body.h"

namespace send_body {

constexpr plat_u32 PARAMS = single_buffer::params(false) + 1;
constexpr plat_u32 TUPLE_INDEX = single_buffer::params(false);

static_assert(catalogue_layout_is<PPME_SOCKET_SENDTO_X, VT_ERRNO, VT_BYTES, VT_FD, VT_UINT32,
				  VT_SOCKTUPLE>(),
	      "sendto's exit: write's body, then the tuple");

/* sendto's body at body (its length table of nparams entries first), room
 * bytes usable from body on; the bytes written after the length table, or
 * STATUS_SKIP / a status as single_buffer::write_body answers. A failed
 * call has an empty tuple, as in the filler; a room the longest tuple of
 * the socket's family does not fit behind the data leaves the whole event
 * to the filler. */
__attribute__((always_inline)) inline int write_sendto(plat_u8 *body, plat_u32 nparams,
						       plat_u32 room,
						       const plat_syscall_regs *regs,
						       const snaplen_settings *snap)
{
	if (nparams != PARAMS || room < 2 * PARAMS)
		return STATUS_SKIP;
	const plat_u32 values_room = room - 2 * PARAMS;
	const int n = single_buffer::write_body(body, 2 * PARAMS, values_room, regs->ret, regs->args,
						snap, true, false);
	if (n < 0)
		return n;

	int tuple = 0;
	if (regs->ret >= 0) {
		tuple = socktuple_in_place((plat_s32)regs->args[0], (plat_uptr)regs->args[4],
					   (plat_u32)regs->args[5], false,
					   body + 2 * PARAMS + (plat_u32)n, values_room - (plat_u32)n);
		if (tuple < 0)
			return tuple;
	}
	single_buffer::store_length(body, TUPLE_INDEX, (plat_u16)tuple);
	return n + tuple;
}

} // namespace send_body

#endif
