/*
 * Event lines with their process, as a person reads them.
 */
#include "format/event_line.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <vector>

#include "format/format_json.h"
#include "format/net_format.h"
#include "orvik/decode.h"
#include "format/file_format.h"
#include "format/linux_names.h"
#include "format/process_format.h"
#include "records/syscall_names.h"
#include "format/generic_calls.h"

namespace orvik {

namespace {

using ojson = nlohmann::ordered_json;

constexpr int64_t MAX_ERRNO = 4095;

/* Two digits at a time, and the broken-down time reused within a second:
 * the time column costs a local-time conversion once a second, not once an
 * event. */
void put_digits(char *p, unsigned v, int n)
{
	for (int i = n - 1; i >= 0; i--) {
		p[i] = (char)('0' + v % 10);
		v /= 10;
	}
}

std::string clock_text(uint64_t ts_ns, bool utc)
{
	struct second_cache {
		time_t secs = -1;
		bool utc = false;
		std::string tz; /* the zone the entry was made in: TZ may change */
		char hms[9];
	};
	static thread_local second_cache cache;
	const time_t secs = (time_t)(ts_ns / 1000000000ull);
	const char *tz = utc ? "" : getenv("TZ");
	if (!tz)
		tz = "\x01unset";
	if (cache.secs != secs || cache.utc != utc || cache.tz != tz) {
		struct tm tm;
		if (utc)
			gmtime_r(&secs, &tm);
		else
			localtime_r(&secs, &tm);
		if (tm.tm_hour < 0 || tm.tm_hour > 99 || tm.tm_min < 0 || tm.tm_min > 99 || tm.tm_sec < 0 ||
		    tm.tm_sec > 99) {
			char buf[48];
			snprintf(buf, sizeof buf, "%02d:%02d:%02d.%09llu", tm.tm_hour, tm.tm_min, tm.tm_sec,
				 (unsigned long long)(ts_ns % 1000000000ull));
			return buf;
		}
		put_digits(cache.hms, (unsigned)tm.tm_hour, 2);
		cache.hms[2] = ':';
		put_digits(cache.hms + 3, (unsigned)tm.tm_min, 2);
		cache.hms[5] = ':';
		put_digits(cache.hms + 6, (unsigned)tm.tm_sec, 2);
		cache.secs = secs;
		cache.utc = utc;
		cache.tz = tz;
	}
	char buf[18];
	memcpy(buf, cache.hms, 8);
	buf[8] = '.';
	put_digits(buf + 9, (unsigned)(ts_ns % 1000000000ull), 9);
	return std::string(buf, sizeof buf);
}

std::string seconds_text(uint64_t ns)
{
	char buf[48];
	snprintf(buf, sizeof buf, "%llu.%09llu", (unsigned long long)(ns / 1000000000ull),
		 (unsigned long long)(ns % 1000000000ull));
	return buf;
}

template <typename T> void append_decimal(std::string *s, T v)
{
	char buf[24];
	*s += std::string_view(buf, (size_t)(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

bool is_error_type(uint32_t type) { return type == VT_ERRNO || type == VT_FD || type == VT_PID; }

/* The name a person knows the event by: the generic event names its call
 * by its "ID" parameter. */
std::string shown_name(const record_view &v, int *skip)
{
	*skip = -1;
	if (!strcmp(v.event->name, "syscall") || !strcmp(v.event->name, "syscall_complete")) {
		int i = param_index(v, "ID");
		if (i >= 0) {
			param_value id = decode_param(v, (uint32_t)i);
			if (id.cls == VAL_UNSIGNED || id.cls == VAL_SIGNED)
				if (const char *n = syscall_name_of_code((uint32_t)id.u)) {
					*skip = i;
					return n;
				}
		}
	}
	return v.event->name;
}

/* The result of an exit: "res"; or the new descriptor of the calls that
 * name it "fd" first; or the one value of getuid and its kin. */
int result_index(const record_view &v)
{
	int i = param_index(v, "res");
	if (i >= 0 || v.nparams == 0)
		return i;
	const param_descriptor &first = v.event->params[0];
	if (first.type == VT_FD && !strcmp(first.name, "fd"))
		return 0;
	if (v.nparams == 1 && (v.event->category & CAT_SYSCALL) && (first.type == VT_UID || first.type == VT_GID))
		return 0;
	return -1;
}

/* "<what it is>" after a descriptor, when the caller knows. */
void append_fd_text(std::string *s, const param_value &p, const format_options &opt)
{
	if (!opt.fd_text || p.type != VT_FD || p.cls != VAL_SIGNED || p.s < 0)
		return;
	std::string what = opt.fd_text(opt.fd_ctx, p.s);
	if (!what.empty())
		*s += "<" + what + ">";
}

} // namespace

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

std::string next_time_text(time_column *c, uint64_t ts)
{
	if (c->first_ns == 0)
		c->first_ns = c->prev_ns = ts;
	std::string s;
	switch (c->style) {
	case TS_LOCAL: s = clock_text(ts, false); break;
	case TS_UTC: s = clock_text(ts, true); break;
	case TS_REL: s = seconds_text(ts >= c->first_ns ? ts - c->first_ns : 0); break;
	case TS_DELTA: s = seconds_text(ts >= c->prev_ns ? ts - c->prev_ns : 0); break;
	case TS_EPOCH: s = seconds_text(ts); break;
	}
	c->prev_ns = ts;
	return s;
}

event_result result_of(const record_view &v)
{
	event_result r;
	if (!is_exit_event(v.hdr.event_type))
		return r;
	int i = result_index(v);
	if (i < 0)
		return r;
	r.present = true;
	r.index = i;
	r.value = decode_param(v, (uint32_t)i);
	if (r.value.cls == VAL_SIGNED && is_error_type(r.value.type) && r.value.s < 0 && r.value.s >= -MAX_ERRNO) {
		r.is_error = true;
		r.error = -r.value.s;
	}
	return r;
}

std::string error_text(int64_t err)
{
	const char *name = errno_name(-err);
	std::string s = name ? name : std::to_string(err);
	/* The generic numbering below 134 is the C library's too. */
	if (err > 0 && err < 134)
		if (const char *msg = strerrordesc_np((int)err))
			s += std::string(" (") + msg + ")";
	return s;
}

std::string duration_text(uint64_t ns)
{
	char buf[48];
	snprintf(buf, sizeof buf, " <%llu.%06llu>", (unsigned long long)(ns / 1000000000ull),
		 (unsigned long long)(ns % 1000000000ull / 1000));
	return buf;
}

std::string event_line(const record_view &v, uint32_t cpu, const std::string &time, const process_info *proc,
		       const format_options &opt, int64_t duration_ns)
{
	std::string s;
	s.reserve(time.size() + 160);
	s += time;
	s += ' ';
	append_decimal(&s, cpu);
	s += ' ';
	if (proc && proc->pid > 0) {
		s += proc->comm.empty() ? "?" : proc->comm.c_str();
		s += ' ';
		append_decimal(&s, proc->pid);
	} else {
		s += "? ?";
	}
	s += '/';
	append_decimal(&s, (int64_t)v.hdr.thread_id);
	s += ' ';
	int skip;
	s += shown_name(v, &skip);
	s += '(';
	event_result res = result_of(v);
	bool first = true;
	/* A complete generic exit reads as the call: its arguments in order. */
	std::string args;
	const bool positional = generic_call_args_text(v, &args);
	if (positional)
		s += args;
	for (uint32_t i = 0; i < v.nparams && !positional; i++) {
		if ((int)i == skip)
			continue;
		param_value p = decode_param(v, i);
		if (res.present && (int)i == res.index)
			continue;
		std::string custom;
		const param_form form = process_param_text(v, p, opt, &custom);
		if (form == param_form::hidden)
			continue;
		if (!first)
			s += ", ";
		first = false;
		s += p.name;
		s += '=';
		std::string t;
		if (form == param_form::custom)
			s += custom;
		else if (proc && !proc->cwd.empty() && (p.cls == VAL_EMPTY || (p.cls == VAL_STRING && p.len == 0)) && !strcmp(p.name, "cwd"))
			s += "\"" + escape_bytes(reinterpret_cast<const uint8_t *>(proc->cwd.data()), proc->cwd.size(), 0) + "\"";
		else if (std::string own = file_value_text(v.hdr.event_type, p); !own.empty())
			s += own;
		else
			s += net_value_text(v, p, opt, &t) ? t : value_text(p, opt);
		append_fd_text(&s, p, opt);
	}
	s += ')';
	if (!is_exit_event(v.hdr.event_type) && (v.event->category & CAT_SYSCALL))
		s += " <enter>";
	if (res.present) {
		s += " = ";
		if (res.is_error) {
			s += "-1 " + error_text(res.error);
		} else {
			s += value_text(res.value, opt);
			append_fd_text(&s, res.value, opt);
		}
	}
	if (duration_ns >= 0)
		s += duration_text((uint64_t)duration_ns);
	return s;
}

namespace {

std::string dump_json(const ojson &j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

/* A string as the serializer writes it: quote, backslash and the control
 * characters escaped, the rest as it is. A byte outside ASCII goes through
 * the serializer, which checks the UTF-8 and replaces what is invalid. */
void append_json_string(std::string *out, const std::string &s, const ojson *whole)
{
	static const char digits[] = "0123456789abcdef";
	const size_t start = out->size();
	*out += '"';
	for (unsigned char c : s) {
		if (c >= 0x80) {
			out->resize(start);
			*out += whole ? dump_json(*whole) : dump_json(ojson(s));
			return;
		}
		switch (c) {
		case '"': *out += "\\\""; break;
		case '\\': *out += "\\\\"; break;
		case '\b': *out += "\\b"; break;
		case '\f': *out += "\\f"; break;
		case '\n': *out += "\\n"; break;
		case '\r': *out += "\\r"; break;
		case '\t': *out += "\\t"; break;
		default:
			if (c < 0x20) {
				const char esc[6] = { '\\', 'u', '0', '0', digits[c >> 4], digits[c & 15] };
				out->append(esc, sizeof esc);
			} else {
				*out += (char)c;
			}
		}
	}
	*out += '"';
}

/* The same bytes as dump(-1) with invalid UTF-8 replaced, without the
 * serializer's setup per value for the common kinds. */
void append_json(std::string *out, const ojson &j)
{
	char buf[24];
	switch (j.type()) {
	case ojson::value_t::null:
		*out += "null";
		return;
	case ojson::value_t::boolean:
		*out += j.get<bool>() ? "true" : "false";
		return;
	case ojson::value_t::number_integer:
		out->append(buf, (size_t)(std::to_chars(buf, buf + sizeof buf, j.get<int64_t>()).ptr - buf));
		return;
	case ojson::value_t::number_unsigned:
		out->append(buf, (size_t)(std::to_chars(buf, buf + sizeof buf, j.get<uint64_t>()).ptr - buf));
		return;
	case ojson::value_t::string:
		append_json_string(out, j.get_ref<const std::string &>(), &j);
		return;
	case ojson::value_t::array: {
		*out += '[';
		bool first = true;
		for (const ojson &e : j) {
			if (!first)
				*out += ',';
			first = false;
			append_json(out, e);
		}
		*out += ']';
		return;
	}
	case ojson::value_t::object: {
		*out += '{';
		bool first = true;
		for (auto it = j.begin(); it != j.end(); ++it) {
			if (!first)
				*out += ',';
			first = false;
			append_json_string(out, it.key(), nullptr);
			*out += ':';
			append_json(out, it.value());
		}
		*out += '}';
		return;
	}
	default:
		*out += dump_json(j);
		return;
	}
}

template <typename T> void append_json_field(std::string *out, const char *key, const T &value)
{
	if (out->size() > 1)
		*out += ',';
	*out += '"';
	*out += key;
	*out += "\":";
	if constexpr (std::is_same_v<T, ojson>)
		append_json(out, value);
	else if constexpr (std::is_integral_v<T>)
		append_decimal(out, value);
	else
		append_json_string(out, std::string(value), nullptr);
}

} // namespace

/* Written field by field in the order of the keys below; each value is
 * the JSON value the document form gives it, so the bytes are those of a
 * dump of the whole object. */
std::string event_json_line(const record_view &v, uint32_t cpu, const process_info *proc,
			    const format_options &opt, int64_t duration_ns)
{
	std::string s;
	s.reserve(256);
	s += '{';
	append_json_field(&s, "ts", (uint64_t)v.hdr.timestamp_ns);
	append_json_field(&s, "cpu", cpu);
	if (proc && proc->pid > 0)
		append_json_field(&s, "pid", (int64_t)proc->pid);
	else
		append_json_field(&s, "pid", ojson(nullptr));
	append_json_field(&s, "tid", (int64_t)v.hdr.thread_id);
	if (proc && !proc->comm.empty())
		append_json_field(&s, "comm", proc->comm);
	else
		append_json_field(&s, "comm", ojson(nullptr));
	if (proc && !proc->container.empty())
		append_json_field(&s, "container", proc->container);
	else
		append_json_field(&s, "container", ojson(nullptr));
	int skip;
	append_json_field(&s, "event", shown_name(v, &skip));
	append_json_field(&s, "dir", is_exit_event(v.hdr.event_type) ? "exit" : "enter");
	append_json_field(&s, "code", (uint32_t)v.hdr.event_type);
	/* A name given twice keeps its first place and its last value, as
	 * in an ordered object. */
	std::vector<std::pair<const char *, ojson>> params;
	params.reserve(v.nparams);
	for (uint32_t i = 0; i < v.nparams; i++) {
		param_value p = decode_param(v, i);
		ojson custom;
		const param_form form = process_param_json(v, p, opt, &custom);
		if (form == param_form::hidden)
			continue;
		ojson value;
		ojson pj;
		if (form == param_form::custom)
			value = std::move(custom);
		else if (proc && !proc->cwd.empty() && (p.cls == VAL_EMPTY || (p.cls == VAL_STRING && p.len == 0)) && !strcmp(p.name, "cwd"))
			value = proc->cwd;
		else
			value = net_value_json(v, p, opt, &pj) ? std::move(pj) : param_json(p, opt);
		auto same = std::find_if(params.begin(), params.end(),
					 [&](const std::pair<const char *, ojson> &e) { return !strcmp(e.first, p.name); });
		if (same != params.end())
			same->second = std::move(value);
		else
			params.emplace_back(p.name, std::move(value));
	}
	s += ",\"params\":{";
	for (size_t i = 0; i < params.size(); i++) {
		if (i)
			s += ',';
		append_json_string(&s, params[i].first, nullptr);
		s += ':';
		append_json(&s, params[i].second);
	}
	s += '}';
	event_result res = result_of(v);
	if (res.present) {
		if (res.is_error) {
			append_json_field(&s, "res", (int64_t)-1);
			append_json_field(&s, "errno", (int64_t)res.error);
			const char *n = errno_name(-res.error);
			if (n)
				append_json_field(&s, "errno_name", n);
			else
				append_json_field(&s, "errno_name", ojson(nullptr));
		} else {
			append_json_field(&s, "res", param_json(res.value, opt));
		}
	}
	if (duration_ns >= 0)
		append_json_field(&s, "duration_ns", (int64_t)duration_ns);
	s += '}';
	return s;
}

std::string event_shown_name(const record_view &v)
{
	int skip;
	return shown_name(v, &skip);
}

std::string bad_record_line(const std::string &time, uint32_t cpu, const ppm_event_header *h,
			    const record_problem &why)
{
	char head[200];
	if (h)
		snprintf(head, sizeof head, "%s %u ? ?/%lld <undecodable event %u, %u bytes, %u parameters: ",
			 time.c_str(), cpu, (long long)h->thread_id, (unsigned)h->event_type,
			 (unsigned)h->record_length, (unsigned)h->param_count);
	else
		snprintf(head, sizeof head, "%s %u ? ? <undecodable record: ", time.c_str(), cpu);
	return head + describe_problem(why) + ">";
}

} // namespace orvik
