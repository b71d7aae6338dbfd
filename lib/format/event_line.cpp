/*
 * Event lines with their process, as a person reads them.
 */
#include "format/event_line.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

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

std::string clock_text(uint64_t ts_ns, bool utc)
{
	time_t secs = (time_t)(ts_ns / 1000000000ull);
	struct tm tm;
	if (utc)
		gmtime_r(&secs, &tm);
	else
		localtime_r(&secs, &tm);
	char buf[48];
	snprintf(buf, sizeof buf, "%02d:%02d:%02d.%09llu", tm.tm_hour, tm.tm_min, tm.tm_sec,
		 (unsigned long long)(ts_ns % 1000000000ull));
	return buf;
}

std::string seconds_text(uint64_t ns)
{
	char buf[48];
	snprintf(buf, sizeof buf, "%llu.%09llu", (unsigned long long)(ns / 1000000000ull),
		 (unsigned long long)(ns % 1000000000ull));
	return buf;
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
	std::string s = time;
	char head[96];
	if (proc && proc->pid > 0)
		snprintf(head, sizeof head, " %u %s %lld/%lld ", cpu, proc->comm.empty() ? "?" : proc->comm.c_str(),
			 (long long)proc->pid, (long long)v.hdr.thread_id);
	else
		snprintf(head, sizeof head, " %u ? ?/%lld ", cpu, (long long)v.hdr.thread_id);
	s += head;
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

std::string event_json_line(const record_view &v, uint32_t cpu, const process_info *proc,
			    const format_options &opt, int64_t duration_ns)
{
	ojson j;
	j["ts"] = v.hdr.timestamp_ns;
	j["cpu"] = cpu;
	j["pid"] = proc && proc->pid > 0 ? ojson(proc->pid) : ojson(nullptr);
	j["tid"] = (int64_t)v.hdr.thread_id;
	j["comm"] = proc && !proc->comm.empty() ? ojson(proc->comm) : ojson(nullptr);
	j["container"] = proc && !proc->container.empty() ? ojson(proc->container) : ojson(nullptr);
	int skip;
	j["event"] = shown_name(v, &skip);
	j["dir"] = is_exit_event(v.hdr.event_type) ? "exit" : "enter";
	j["code"] = v.hdr.event_type;
	ojson params = ojson::object();
	for (uint32_t i = 0; i < v.nparams; i++) {
		param_value p = decode_param(v, i);
		ojson custom;
		const param_form form = process_param_json(v, p, opt, &custom);
		if (form == param_form::hidden)
			continue;
		ojson pj;
		if (form == param_form::custom)
			params[p.name] = std::move(custom);
		else if (proc && !proc->cwd.empty() && (p.cls == VAL_EMPTY || (p.cls == VAL_STRING && p.len == 0)) && !strcmp(p.name, "cwd"))
			params[p.name] = proc->cwd;
		else
			params[p.name] = net_value_json(v, p, opt, &pj) ? std::move(pj) : param_json(p, opt);
	}
	j["params"] = std::move(params);
	event_result res = result_of(v);
	if (res.present) {
		if (res.is_error) {
			j["res"] = -1;
			j["errno"] = res.error;
			const char *n = errno_name(-res.error);
			j["errno_name"] = n ? ojson(n) : ojson(nullptr);
		} else {
			j["res"] = param_json(res.value, opt);
		}
	}
	if (duration_ns >= 0)
		j["duration_ns"] = duration_ns;
	return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
