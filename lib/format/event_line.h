/*
 * Event lines as a person reads them, with the process behind each event:
 *
 *   HH:MM:SS.nnnnnnnnn cpu comm pid/tid name(arg=value, ...) = result
 *
 * The result comes last; an error result reads "= -1 ENOENT (No such file
 * or directory)". Events recorded at entry (the calls whose arguments may
 * change before they are used) end in "<enter>". An unknown process shows
 * as "?". The JSON form carries the same facts as keys of one style.
 */
#ifndef ORVIK_LIB_EVENT_LINE_H
#define ORVIK_LIB_EVENT_LINE_H

#include <stdint.h>

#include <string>

#include "orvik/format.h"
#include "orvik/process_table.h"
#include "orvik/record.h"

namespace orvik {

enum time_style : uint32_t {
	TS_LOCAL, /* wall clock in the local time zone (TZ) */
	TS_UTC,   /* wall clock in UTC */
	TS_REL,   /* seconds since the first event shown */
	TS_DELTA, /* seconds since the previous event shown */
	TS_EPOCH, /* seconds since the epoch */
};

/* Parses "abs", "local", "utc", "rel", "delta" or "epoch"; false otherwise. */
bool parse_time_style(const std::string &s, time_style *out);

/* One column's state: each thread that writes lines keeps its own. */
struct time_column {
	time_style style = TS_LOCAL;
	uint64_t first_ns = 0; /* 0 until the first event */
	uint64_t prev_ns = 0;
	/* The wall clock's "HH:MM:SS" of the second last shown, so the time
	 * zone conversion runs once a second of events, not once an event. */
	int64_t clock_second = -1;
	bool clock_utc = false;
	char clock_hms[8] = {};
};

/* The time column of the next event shown (and remembers it). */
std::string next_time_text(time_column *c, uint64_t ts_ns);
/* The same, appended to *out. */
void append_time_text(std::string *out, time_column *c, uint64_t ts_ns);

/* The result of an exit event: its "res" parameter, the new descriptor of
 * the calls that name it "fd", or the one value of getuid and its kin. */
struct event_result {
	bool present = false;
	bool is_error = false;  /* res in [-4095, -1] of an error-number type */
	int64_t error = 0;      /* the error number, positive */
	int index = -1;         /* the parameter that holds it */
	param_value value{};
};
event_result result_of(const record_view &view);

/* "ENOENT (No such file or directory)", or the number alone. */
std::string error_text(int64_t err);

/* duration_ns: the call's duration (its exit's time less its entry's),
 * shown as strace's " <0.000123>" at the end of the line and as
 * "duration_ns" in JSON; negative for none. */
std::string event_line(const record_view &view, uint32_t cpu, const std::string &time,
		       const process_info *proc, const format_options &opt, int64_t duration_ns = -1);
std::string event_json_line(const record_view &view, uint32_t cpu, const process_info *proc,
			    const format_options &opt, int64_t duration_ns = -1);

/* The same lines appended to *out (nothing cleared, no newline), so that
 * many lines are built in one buffer: the text line with its time column
 * (next_time_text of the clock), the JSON line.
 *
 * The line functions build in a buffer of the calling thread; opt.fd_text,
 * which they call, must not call them in turn. */
void append_event_line(std::string *out, time_column *clock, const record_view &view, uint32_t cpu,
		       const process_info *proc, const format_options &opt, int64_t duration_ns = -1);
void append_event_json_line(std::string *out, const record_view &view, uint32_t cpu, const process_info *proc,
			    const format_options &opt, int64_t duration_ns = -1);

/* " <0.000123>": seconds with six decimals, as strace -T prints them. */
std::string duration_text(uint64_t ns);

/* The call's name as the lines show it (the generic event's real call). */
std::string event_shown_name(const record_view &view);

/* A record that failed the check: its raw header, never hidden. */
std::string bad_record_line(const std::string &time, uint32_t cpu, const ppm_event_header *header,
			    const record_problem &why);

} // namespace orvik

#endif
