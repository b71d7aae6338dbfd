/*
 * JSON written straight into a string, byte for byte as the JSON library's
 * compact dump writes the same values (invalid UTF-8 replaced), without a
 * document per value. Internal to liborvik.
 */
#ifndef ORVIK_LIB_JSON_WRITER_H
#define ORVIK_LIB_JSON_WRITER_H

#include <stddef.h>

#include <string>

#include "format/text_out.h"
#include <string_view>

namespace orvik {

/* A JSON string of the bytes: quote, backslash and the control characters
 * escaped; bytes outside ASCII checked as UTF-8 and replaced where invalid. */
void append_json_string(text_out *out, const char *p, size_t n);
inline void append_json_string(text_out *out, std::string_view s) { append_json_string(out, s.data(), s.size()); }

/* A JSON string whose characters a text appender writes: begin_json_text
 * opens it and returns where the characters start; end_json_text escapes
 * what was written since, in place, and closes it. */
size_t begin_json_text(text_out *out);
void end_json_text(text_out *out, size_t begin);

/* Object keys and separators: `"key":` after a comma unless the object or
 * array was just opened. */
void append_json_key(text_out *out, const char *key, size_t n);
template <size_t N> inline void append_json_key(text_out *out, const char (&key)[N]) { append_json_key(out, key, N - 1); }

} // namespace orvik

#endif
