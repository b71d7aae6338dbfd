/*
 * The forms of values written straight onto the end of one output string:
 * each appender adds its bytes and clears nothing, so a line (or a batch of
 * lines) is built in one buffer without a string per value. The string
 * forms of orvik/format.h are these, into a fresh string.
 *
 * Internal to liborvik. Every function is reentrant: the only state kept
 * is per thread and caches constant tables.
 */
#ifndef ORVIK_LIB_APPENDERS_H
#define ORVIK_LIB_APPENDERS_H

#include <stddef.h>
#include <stdint.h>

#include <charconv>
#include <string>

#include "format/text_out.h"

#include "orvik/decode.h"
#include "orvik/format.h"
#include "orvik/record.h"

namespace orvik {

template <typename T> inline void append_decimal(text_out *out, T v)
{
	char buf[24];
	out->append(buf, (size_t)(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

/* Decimal, "0x..." for FMT_HEX or "0..." for FMT_OCT (0 alone for zero). */
void append_unsigned(text_out *out, uint64_t v, uint32_t fmt);
/* "0x" and lower-case hex digits. */
void append_hex(text_out *out, uint64_t v);

/* escape_bytes, and the same between double quotes. */
void append_escaped(text_out *out, const uint8_t *p, size_t len, size_t limit);
void append_quoted(text_out *out, const uint8_t *p, size_t len, size_t limit);
/* name_text, appended. */
void append_name_text(text_out *out, const char *p, size_t len);
/* The JSON string of escape_bytes' text. */
void append_escaped_json(text_out *out, const uint8_t *p, size_t len, size_t limit);

/* Two hex digits a byte, "..." after a cut at limit (0: no cut). */
void append_hex_bytes(text_out *out, const uint8_t *p, size_t len, size_t limit);

void append_flags(text_out *out, const name_value *table, uint64_t value);
/* with_port false: the address alone ("10.0.0.1", "::1"). */
void append_sockaddr(text_out *out, const sockaddr_value &a, bool with_port = true);
void append_socktuple(text_out *out, const socktuple_value &t);

void append_value_text(text_out *out, const param_value &v, const format_options &opt);
/* The JSON value of a parameter in its generic form. */
void append_value_json(text_out *out, const param_value &v, const format_options &opt);
/* Parameter i's JSON unless it is a process parameter: its network form
 * or the generic one. */
void append_param_json(text_out *out, const record_view &view, uint32_t i, const param_value &v,
		       const format_options &opt);

} // namespace orvik

#endif
