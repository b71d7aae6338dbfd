/*
 * Event lines with their process, as a person reads them. Each line is
 * written straight onto the end of one string.
 */
#include "format/event_line.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "format/appenders.h"
#include "format/file_format.h"
#include "format/generic_calls.h"
#include "format/json_writer.h"
#include "format/linux_names.h"
#include "format/net_format.h"
#include "format/param_roles.h"
#include "format/process_format.h"
#include "orvik/decode.h"
#include "records/syscall_names.h"

namespace orvik {

namespace {

// Turns an event record, with what is known of its process, into one text or JSON line. The
// event-line functions take the thread's single buffer, emptied, write the line into it piece by
// piece and then copy it out, so the caller's string gets a line only once it is complete. In a
// text line the time comes first, and writing it moves the time_column forward, so a column must
// see each shown event once and in the order shown. Wall-clock digits are kept both in the column
// and per thread, which spares zone conversions.
constexpr int64_t MAX_ERRNO = 4095;
constexpr uint64_t NS = 1000000000ull;

// Fills exactly n places from the right, with leading zeros and no terminator. 7 in two places
// gives "07"; a value too long loses its high digits, so 123 in two places gives "23".
void put_digits(char *p, uint64_t v, int n)
{
	for (int i = n - 1; i >= 0; i--) {
		p[i] = (char)('0' + v % 10);
		v /= 10;
	}
}

/* "." and nine digits of nanoseconds. */
void append_nanoseconds(text_out *out, uint64_t ns)
{
	char buf[10];
	buf[0] = '.';
	// Only the part below a second counts: 1500000000 ns gives ".500000000".
	put_digits(buf + 1, ns % NS, 9);
	out->append(buf, sizeof buf);
}

/* "HH:MM:SS" of a second in UTC or the local zone; false when the hours
 * do not fit two digits. The conversion is kept per thread for the last
 * second asked, keyed by the zone (TZ may change), so that columns made
 * afresh for each line share it. */
bool clock_hms(time_t secs, bool utc, char hms[8])
{
	struct second_cache {
		time_t secs = -1;
		bool utc = false;
		std::string tz;
		char hms[8];
	};
	static thread_local second_cache cache;
	const char *tz = utc ? "" : getenv("TZ");
	// A null pointer could be neither compared with the cached string nor stored in it, so an
	// unset TZ gets a marker text as its key.
	if (!tz)
		tz = "\x01unset";
	if (cache.secs != secs || cache.utc != utc || cache.tz != tz) {
		struct tm tm;
		if (utc)
			gmtime_r(&secs, &tm);
		else
			localtime_r(&secs, &tm);
		// Tested before the cache is touched, so a refused second leaves the previous entry whole
		// and usable.
		if (tm.tm_hour < 0 || tm.tm_hour > 99 || tm.tm_min < 0 || tm.tm_min > 99 || tm.tm_sec < 0 ||
		    tm.tm_sec > 99)
			return false;
		put_digits(cache.hms, (unsigned)tm.tm_hour, 2);
		cache.hms[2] = ':';
		put_digits(cache.hms + 3, (unsigned)tm.tm_min, 2);
		cache.hms[5] = ':';
		put_digits(cache.hms + 6, (unsigned)tm.tm_sec, 2);
		cache.secs = secs;
		cache.utc = utc;
		cache.tz = tz;
	}
	// Exactly eight characters and no terminator: callers must append them by length.
	memcpy(hms, cache.hms, 8);
	return true;
}

/* The column keeps its own second too, so a column kept from line to line
 * skips even the zone check. */
void append_clock(text_out *out, time_column *c, uint64_t ts_ns, bool utc)
{
	const time_t secs = (time_t)(ts_ns / NS);
	// TZ is not part of this test, so a column that is kept sees a changed zone only when the
	// second or the utc choice changes.
	if (c->clock_second != (int64_t)secs || c->clock_utc != utc) {
		if (!clock_hms(secs, utc, c->clock_hms)) {
			// The fallback for fields that two digits cannot hold: here snprintf widens a field as
			// needed instead of cutting it.
			struct tm tm;
			if (utc)
				gmtime_r(&secs, &tm);
			else
				localtime_r(&secs, &tm);
			char buf[48];
			snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
			*out += buf;
			// The digits of this second were not kept, so the column is marked as holding none and
			// the next event converts afresh.
			c->clock_second = -1;
			return append_nanoseconds(out, ts_ns);
		}
		c->clock_second = (int64_t)secs;
		c->clock_utc = utc;
	}
	out->append(c->clock_hms, sizeof c->clock_hms);
	append_nanoseconds(out, ts_ns);
}

// Whole seconds without padding, then nine digits: 1500000000 ns gives "1.500000000".
void append_seconds(text_out *out, uint64_t ns)
{
	append_decimal(out, ns / NS);
	append_nanoseconds(out, ns);
}

// Only results of these types read as errors when negative. A small negative value of another type
// is printed as the plain number it is.
bool is_error_type(uint32_t type) { return type == VT_ERRNO || type == VT_FD || type == VT_PID; }

/* The name a person knows the event by: the generic event names its call
 * by its "ID" parameter, which the line then leaves out (*skip). */
void append_shown_name(text_out *out, const record_view &v, int *skip)
{
	*skip = -1;
	const int id = roles_of(v.hdr.event_type).id;
	if (id >= 0) {
		param_value p = decode_param(v, (uint32_t)id);
		// A code without a known name falls through to the event's own name; *skip then stays -1
		// and the line still shows the parameter with the code.
		if (p.cls == VAL_UNSIGNED || p.cls == VAL_SIGNED)
			if (const char *n = syscall_name_of_code((uint32_t)p.u)) {
				*skip = id;
				*out += n;
				return;
			}
	}
	out->append(v.event->name, roles_of(v.hdr.event_type).name_len);
}

/* "<what it is>" after a descriptor, when the caller knows. */
void append_fd_text(text_out *s, const param_value &p, const format_options &opt)
{
	// Negative values, such as a failed call's result or AT_FDCWD, are no open descriptors, so the
	// callback is not asked about them.
	if (!opt.fd_text || p.type != VT_FD || p.cls != VAL_SIGNED || p.s < 0)
		return;
	std::string what = opt.fd_text(opt.fd_ctx, p.s);
	if (!what.empty()) {
		*s += '<';
		// The callback's text may hold control characters; this form escapes them, so a newline in
		// a file name cannot split the line.
		append_name_text(s, what.data(), what.size());
		*s += '>';
	}
}

// Takes the positive error number, while errno_name wants the negative value as records carry it.
// For 2 it looks up -2 and gives "ENOENT (No such file or directory)".
void append_error_text(text_out *out, int64_t err)
{
	if (const char *name = errno_name(-err))
		*out += name;
	else
		append_decimal(out, err);
	/* The generic numbering below 134 is the C library's too. */
	if (err > 0 && err < 134)
		if (const char *msg = strerrordesc_np((int)err)) {
			*out += " (";
			*out += msg;
			*out += ')';
		}
}

void append_duration(text_out *out, uint64_t ns)
{
	*out += " <";
	append_decimal(out, ns / NS);
	char buf[8];
	buf[0] = '.';
	// Cuts to microseconds and does not round: 1500000999 ns gives " <1.500000>", and anything
	// under 1000 ns shows as zero.
	put_digits(buf + 1, ns % NS / 1000, 6);
	buf[7] = '>';
	out->append(buf, sizeof buf);
}

/* The table's working directory stands in for a record's empty one. */
bool shows_table_cwd(const record_view &v, uint32_t i, const param_value &p, const process_info *proc)
{
	// All three must hold: the table knows a directory, the record's value is empty in either of
	// its two forms, and the parameter has the working-directory role. A directory in the record
	// itself therefore wins.
	return proc && !proc->cwd.empty() && (p.cls == VAL_EMPTY || (p.cls == VAL_STRING && p.len == 0)) &&
	       (roles_of(v.hdr.event_type).param[i] & ROLE_CWD);
}

/* Everything of a text line after its time column. */
void append_line_body(text_out *s, const record_view &v, uint32_t cpu, const process_info *proc,
		      const format_options &opt, int64_t duration_ns)
{
	*s += ' ';
	append_decimal(s, cpu);
	*s += ' ';
	if (proc && proc->pid > 0) {
		if (proc->comm.empty())
			*s += '?';
		else
			append_name_text(s, proc->comm.data(), proc->comm.size());
		*s += ' ';
		append_decimal(s, proc->pid);
	} else {
		*s += "? ?";
	}
	*s += '/';
	// The thread id comes from the record's header, so it appears even when the process is
	// unknown: "? ?/1234".
	append_decimal(s, (int64_t)v.hdr.thread_id);
	*s += ' ';
	int skip;
	append_shown_name(s, v, &skip);
	*s += '(';
	// Worked out before the arguments, because the loop below must leave out the parameter that is
	// shown after the "=".
	event_result res = result_of(v);
	bool first = true;
	const event_roles &roles = roles_of(v.hdr.event_type);
	/* A complete generic exit reads as the call: its arguments in order. */
	const bool positional = append_generic_call_args(s, v);
	for (uint32_t i = 0; i < v.nparams && !positional; i++) {
		if ((int)i == skip || (res.present && (int)i == res.index))
			continue;
		param_value p = decode_param(v, i);
		/* A parameter of no role of its own takes the generic forms. */
		const param_form form = roles.param[i] ? process_param_form(v, i, p, opt) : param_form::generic;
		if (form == param_form::hidden)
			continue;
		// The comma depends on what has been written and not on i, since the first parameters may
		// be skipped or hidden.
		if (!first)
			*s += ", ";
		first = false;
		s->append(p.name, roles.param_name_len[i]);
		*s += '=';
		if (!roles.param[i]) {
			// The special forms are tried before the generic one, and each returns false when it
			// does not apply. The generic form has to come last, as it takes whatever it is given.
			if (!append_net_value_text(s, v, i, p, opt))
				append_value_text(s, p, opt);
		} else if (form == param_form::custom) {
			append_process_param_text(s, v, i, p);
		} else if (shows_table_cwd(v, i, p, proc)) {
			append_quoted(s, reinterpret_cast<const uint8_t *>(proc->cwd.data()), proc->cwd.size(), 0);
		} else if (!append_file_value_text(s, v, i, p) && !append_net_value_text(s, v, i, p, opt)) {
			append_value_text(s, p, opt);
		}
		// Adds to the value just written, as in "fd=3<name>", and does nothing for other types.
		append_fd_text(s, p, opt);
	}
	*s += ')';
	// An entry event outside the system call category gets no mark here, though its JSON form
	// still says "enter".
	if (!is_exit_event(v.hdr.event_type) && (v.event->category & CAT_SYSCALL))
		*s += " <enter>";
	if (res.present) {
		*s += " = ";
		if (res.is_error) {
			*s += "-1 ";
			append_error_text(s, res.error);
		} else {
			append_value_text(s, res.value, opt);
			append_fd_text(s, res.value, opt);
		}
	}
	// Zero is a real duration and prints as " <0.000000>"; only a negative one is left out.
	if (duration_ns >= 0)
		append_duration(s, (uint64_t)duration_ns);
}

// The key is written even when there is no value, so a reader finds the same keys in each line.
template <size_t N> void append_json_null_or_string(text_out *out, const char (&key)[N], const std::string *s)
{
	append_json_key(out, key);
	if (s)
		append_json_string(out, *s);
	else
		*out += "null";
}

template <size_t N, typename T> void append_json_number(text_out *out, const char (&key)[N], T v)
{
	append_json_key(out, key);
	append_decimal(out, v);
}

} // namespace

// The match is exact, case included. On false *out is untouched, so a default set beforehand
// survives.
bool parse_time_style(const std::string &s, time_style *out)
{
	struct named_style { const char *name; time_style style; };
	static const named_style styles[] = {
		{ "abs", TS_LOCAL }, { "local", TS_LOCAL }, { "utc", TS_UTC },
		{ "rel", TS_REL },   { "delta", TS_DELTA }, { "epoch", TS_EPOCH },
	};
	for (auto &st : styles)
		if (s == st.name) {
			*out = st.style;
			return true;
		}
	return false;
}

static void write_time(text_out *out, time_column *c, uint64_t ts)
{
	// Zero marks a column without events, so an event stamped 0 leaves it unstarted. Setting both
	// fields makes the first delta zero.
	if (c->first_ns == 0)
		c->first_ns = c->prev_ns = ts;
	switch (c->style) {
	case TS_LOCAL: append_clock(out, c, ts, false); break;
	case TS_UTC: append_clock(out, c, ts, true); break;
	// An event older than the first would wrap the unsigned difference into a huge number, so it
	// shows as zero; the delta style does the same.
	case TS_REL: append_seconds(out, ts >= c->first_ns ? ts - c->first_ns : 0); break;
	case TS_DELTA: append_seconds(out, ts >= c->prev_ns ? ts - c->prev_ns : 0); break;
	case TS_EPOCH: append_seconds(out, ts); break;
	}
	// Moves on in every style, and also backwards. Delta times for events at 10 s, 8 s and 9 s are
	// 0, 0 and 1.
	c->prev_ns = ts;
}

/* The thread's buffer for the lines of the string forms. */
static text_out &line_buffer()
{
	static thread_local text_out buf;
	// Clearing on each call means a reference from an earlier call on the same thread loses its
	// text. Copy the text out before anything asks for the buffer again.
	buf.clear();
	return buf;
}

void append_time_text(std::string *out, time_column *c, uint64_t ts)
{
	text_out &b = line_buffer();
	write_time(&b, c, ts);
	out->append(b.data(), b.size());
}

std::string next_time_text(time_column *c, uint64_t ts)
{
	text_out &b = line_buffer();
	write_time(&b, c, ts);
	return b.str();
}

event_result result_of(const record_view &v)
{
	event_result r;
	const int i = roles_of(v.hdr.event_type).result;
	if (i < 0)
		return r;
	r.present = true;
	r.index = i;
	r.value = decode_param(v, (uint32_t)i);
	// Results from -4095 to -1 are errors: -2 gives error 2, while -5000 stays a plain value.
	// r.value keeps the raw number in both cases.
	if (r.value.cls == VAL_SIGNED && is_error_type(r.value.type) && r.value.s < 0 && r.value.s >= -MAX_ERRNO) {
		r.is_error = true;
		r.error = -r.value.s;
	}
	return r;
}

std::string error_text(int64_t err)
{
	// A buffer of its own, not the thread's, so this can be called while a line is being built.
	text_out s;
	append_error_text(&s, err);
	return s.str();
}

std::string duration_text(uint64_t ns)
{
	text_out s;
	append_duration(&s, ns);
	return s.str();
}

void append_event_line(std::string *out, time_column *clock, const record_view &v, uint32_t cpu,
		       const process_info *proc, const format_options &opt, int64_t duration_ns)
{
	text_out &b = line_buffer();
	// Advances the clock, so calling this twice for one event would make the second delta zero.
	write_time(&b, clock, v.hdr.timestamp_ns);
	append_line_body(&b, v, cpu, proc, opt, duration_ns);
	out->append(b.data(), b.size());
}

std::string event_line(const record_view &v, uint32_t cpu, const std::string &time, const process_info *proc,
		       const format_options &opt, int64_t duration_ns)
{
	text_out &b = line_buffer();
	// The time was made by the caller and is its own string, so emptying the shared buffer does
	// not harm it, and no column moves here.
	b += time;
	append_line_body(&b, v, cpu, proc, opt, duration_ns);
	return b.str();
}

namespace {

void write_json_line(text_out *s, const record_view &v, uint32_t cpu, const process_info *proc,
		     const format_options &opt, int64_t duration_ns)
{
	*s += "{\"ts\":";
	append_decimal(s, (uint64_t)v.hdr.timestamp_ns);
	append_json_number(s, "cpu", cpu);
	append_json_key(s, "pid");
	if (proc && proc->pid > 0)
		append_decimal(s, (int64_t)proc->pid);
	else
		*s += "null";
	append_json_number(s, "tid", (int64_t)v.hdr.thread_id);
	append_json_null_or_string(s, "comm", proc && !proc->comm.empty() ? &proc->comm : nullptr);
	append_json_null_or_string(s, "container", proc && !proc->container.empty() ? &proc->container : nullptr);
	append_json_key(s, "event");
	int skip;
	const size_t name_at = begin_json_text(s);
	// The skip index is not used afterwards: JSON keeps the parameter that gave the name, where
	// the text line drops it.
	append_shown_name(s, v, &skip);
	end_json_text(s, name_at);
	append_json_key(s, "dir");
	*s += is_exit_event(v.hdr.event_type) ? "\"exit\"" : "\"enter\"";
	append_json_number(s, "code", (uint32_t)v.hdr.event_type);
	/* The catalogue names no parameter twice, so each is one key. */
	append_json_key(s, "params");
	*s += '{';
	const event_roles &roles = roles_of(v.hdr.event_type);
	// The result parameter is not skipped either, so its value appears under "params" and again as
	// "res" below.
	for (uint32_t i = 0; i < v.nparams; i++) {
		param_value p = decode_param(v, i);
		const param_form form = roles.param[i] ? process_param_form(v, i, p, opt) : param_form::generic;
		if (form == param_form::hidden)
			continue;
		append_json_key(s, p.name, roles.param_name_len[i]);
		if (form == param_form::custom)
			append_process_param_json(s, v, i, p);
		else if (shows_table_cwd(v, i, p, proc))
			append_json_string(s, proc->cwd);
		else
			append_param_json(s, v, i, p, opt);
	}
	*s += '}';
	event_result res = result_of(v);
	if (res.present) {
		// A raw result of -2 becomes "res":-1,"errno":2,"errno_name":"ENOENT"; a number without a
		// name keeps the key, with null.
		if (res.is_error) {
			append_json_number(s, "res", (int64_t)-1);
			append_json_number(s, "errno", (int64_t)res.error);
			append_json_key(s, "errno_name");
			if (const char *n = errno_name(-res.error))
				append_json_string(s, n);
			else
				*s += "null";
		} else {
			append_json_key(s, "res");
			append_value_json(s, res.value, opt);
		}
	}
	if (duration_ns >= 0)
		append_json_number(s, "duration_ns", (int64_t)duration_ns);
	*s += '}';
}

} // namespace

void append_event_json_line(std::string *out, const record_view &v, uint32_t cpu, const process_info *proc,
			    const format_options &opt, int64_t duration_ns)
{
	text_out &b = line_buffer();
	write_json_line(&b, v, cpu, proc, opt, duration_ns);
	out->append(b.data(), b.size());
}

std::string event_json_line(const record_view &v, uint32_t cpu, const process_info *proc,
			    const format_options &opt, int64_t duration_ns)
{
	text_out &b = line_buffer();
	write_json_line(&b, v, cpu, proc, opt, duration_ns);
	return b.str();
}

std::string event_shown_name(const record_view &v)
{
	text_out s;
	int skip;
	append_shown_name(&s, v, &skip);
	return s.str();
}

std::string bad_record_line(const std::string &time, uint32_t cpu, const ppm_event_header *h,
			    const record_problem &why)
{
	char head[200];
	// Without a header only the CPU can be told. With one, its fields are printed raw, since the
	// record did not decode.
	if (h)
		snprintf(head, sizeof head, "%s %u ? ?/%lld <undecodable event %u, %u bytes, %u parameters: ",
			 time.c_str(), cpu, (long long)h->thread_id, (unsigned)h->event_type,
			 (unsigned)h->record_length, (unsigned)h->param_count);
	else
		snprintf(head, sizeof head, "%s %u ? ? <undecodable record: ", time.c_str(), cpu);
	// The reason is joined as a string outside the fixed buffer, so head's size never cuts it.
	return head + describe_problem(why) + ">";
}

} // namespace orvik
