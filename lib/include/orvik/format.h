/*
 * Text and JSON forms of decoded events.
 *
 * Text: one line per event,
 *   HH:MM:SS.nnnnnnnnn cpu=C tid=T <event> <enter|exit> name=value ...
 * with the time in UTC, so a capture reads the same on every machine.
 * JSON: one object per line,
 *   {"ts":N,"cpu":N,"tid":N,"code":N,"event":S,"dir":S,"params":{...}}
 * where numbers stay numbers and named values (flags, enumerations, modes,
 * errors, signals, addresses) are their text.
 *
 * Strings and byte buffers are escaped in the text (printable ASCII as it
 * is, \n \t \r \\ \" \0 and \xHH for the rest), and byte buffers are cut
 * at a byte limit with "..." after them, so no capture content can disturb
 * a terminal. JSON strings carry the characters themselves, with invalid
 * UTF-8 replaced, so every line stays valid JSON.
 */
#ifndef ORVIK_LIB_FORMAT_H
#define ORVIK_LIB_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "orvik/decode.h"
#include "orvik/record.h"

namespace orvik {

struct format_options {
	size_t max_bytes = 80; /* bytes shown of a byte buffer; 0 means all */
	bool print_env = false; /* show the environment of exec events */
	/* What a descriptor is ("/etc/hostname"), shown after it as
	 * fd=3</etc/hostname>; "" or no function: the number alone. */
	std::string (*fd_text)(void *ctx, int64_t fd) = nullptr;
	void *fd_ctx = nullptr;
};

/* "O_WRONLY|O_CREAT|O_TRUNC": the rows whose bits are all set, widest
 * first, shown in value order; leftover bits as a trailing hex number.
 * A value of 0 is the table's name for 0, or "0". */
std::string flags_text(const name_value *table, uint64_t value);

/* Escaped bytes (see above), without quotes. */
std::string escape_bytes(const uint8_t *p, size_t len, size_t limit);

/* A name from the capture (a thread's name, what a descriptor is) as the
 * text lines show it: as it is, or escape_bytes' text of it when it holds a
 * control character (below 0x20, or DEL) a terminal would act on. */
std::string name_text(const std::string &name);

/* Address forms: "10.0.0.1:5000", "[::1]:80", "/run/sock". */
std::string sockaddr_text(const sockaddr_value &a);
/* "10.0.0.1:5000->10.0.0.2:80", "0x1->0x2 /run/sock". */
std::string socktuple_text(const socktuple_value &t);

/* Text of one value, as it appears after "name=". */
std::string value_text(const param_value &v, const format_options &opt);

/* UTC wall-clock time of a timestamp: "23:05:01.123456789". */
std::string time_text(uint64_t ts_ns);

/* The text line and the JSON object of a checked record seen on a CPU. */
std::string event_text(const record_view &view, uint32_t cpu, const format_options &opt);
std::string event_json(const record_view &view, uint32_t cpu, const format_options &opt);

/* The line for a record that failed the check. */
std::string bad_record_text(uint32_t cpu, const record_problem &why);
std::string bad_record_json(uint32_t cpu, const record_problem &why);

} // namespace orvik

#endif
