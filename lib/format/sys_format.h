/*
 * Synchronisation values as people read them: futex operations as their
 * command and its option bits.
 *
 * Internal to liborvik: value_text asks it first and falls back to the
 * generic forms when it declines.
 */
#ifndef ORVIK_LIB_SYS_FORMAT_H
#define ORVIK_LIB_SYS_FORMAT_H

#include <stdint.h>

#include <string>

#include "format/text_out.h"

#include "orvik/decode.h"

namespace orvik {

/* "FUTEX_WAIT|FUTEX_PRIVATE_FLAG": the command (the low 7 bits, which
 * FUTEX_WAIT's 0 would lose among flags) and then the option bits. */
std::string futex_op_text(uint64_t op);

/* Appends the text of v when it is a futex operation; false (nothing
 * written) otherwise. */
bool append_sys_value_text(text_out *out, const param_value &v);

} // namespace orvik

#endif
