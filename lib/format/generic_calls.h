/*
 * The arguments of the generic calls as a person reads them: the complete
 * generic exit (opt-in) carries the six argument registers of a call that
 * has no event of its own; these are its arguments by the call's C
 * signature, strace-like.
 */
#ifndef ORVIK_LIB_GENERIC_CALLS_H
#define ORVIK_LIB_GENERIC_CALLS_H

#include <stdint.h>

#include <string>

#include "format/text_out.h"

#include "orvik/record.h"

namespace orvik {

/* The kinds of a call's arguments by its native number, one letter each
 * ("dxxx" for wait4), or null for a call this table does not know: d a
 * signed int, l a signed 64-bit number, u an unsigned size or count, o a
 * mode (octal), p a pointer (hex; NULL for 0, as strace shows it), x
 * anything else (flags, handles, masks: hex). */
const char *generic_call_signature(uint32_t nr);

/* Appends "-1, 0xffffc0de, 0, 0": the arguments of a complete generic
 * exit by the call's signature, all six in hex for a call without one.
 * False, with nothing written, when v is not a complete generic exit. */
bool append_generic_call_args(text_out *out, const record_view &v);

} // namespace orvik

#endif
