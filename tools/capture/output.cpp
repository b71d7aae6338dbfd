/*
 * Event lines to stdout.
 */
#include "output.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "tables/event_catalogue.h"

namespace {

void put(event_output *out, std::string line)
{
	line += '\n';
	if (fwrite(line.data(), 1, line.size(), stdout) != line.size())
		out->broken = true;
}

} // namespace

void output_init(event_output *out, bool json, uint64_t print_bytes, orvik::time_style time)
{
	out->json = json;
	out->fmt.max_bytes = (size_t)print_bytes;
	out->time.style = time;
	static char buf[1 << 16];
	setvbuf(stdout, buf, _IOFBF, sizeof buf);
}

bool output_event(event_output *out, const orvik::record_view &v, uint32_t cpu, const orvik::process_info *proc)
{
	int64_t duration = -1;
	if (out->durations) {
		duration = orvik::call_duration(&out->timing, v);
		if (orvik::is_opt_in_entry(v))
			return false;
		if (out->min_duration_ns && v.event && (v.event->category & CAT_SYSCALL) &&
		    orvik::is_exit_event(v.hdr.event_type) && (duration < 0 || (uint64_t)duration < out->min_duration_ns))
			return false;
	}
	if (out->json)
		put(out, orvik::event_json_line(v, cpu, proc, out->fmt, duration));
	else
		put(out, orvik::event_line(v, cpu, orvik::next_time_text(&out->time, v.hdr.timestamp_ns), proc, out->fmt,
					   duration));
	out->shown++;
	return true;
}

void output_bad(event_output *out, uint32_t cpu, const ppm_event_header *header, uint64_t ts_ns,
		const orvik::record_problem &why)
{
	out->undecodable++;
	if (out->json) {
		nlohmann::ordered_json j;
		j["cpu"] = cpu;
		j["undecodable"] = orvik::describe_problem(why);
		if (header) {
			j["ts"] = (uint64_t)header->timestamp_ns;
			j["tid"] = (int64_t)header->thread_id;
			j["code"] = (uint32_t)header->event_type;
			j["length"] = (uint32_t)header->record_length;
		}
		put(out, j.dump());
		return;
	}
	uint64_t ts = header ? (uint64_t)header->timestamp_ns : ts_ns;
	put(out, orvik::bad_record_line(orvik::next_time_text(&out->time, ts), cpu, header, why));
}

void output_loss(event_output *out, uint32_t cpu, uint64_t n, const char *cause, double period_s)
{
	if (out->json) {
		nlohmann::ordered_json j;
		j["cpu"] = cpu;
		j["lost"] = n;
		j["cause"] = cause;
		j["period_s"] = (double)(int64_t)(period_s * 10 + 0.5) / 10;
		put(out, j.dump());
		return;
	}
	char buf[128];
	snprintf(buf, sizeof buf, "-- %llu event%s lost on cpu %u in the last %.1f s (%s)", (unsigned long long)n,
		 n == 1 ? "" : "s", cpu, period_s, cause);
	put(out, buf);
}

bool show_event(event_output *out, call_summary *calls, bool summary, const orvik::record_view &v, uint32_t cpu,
		orvik::process_table *procs, orvik::fd_table *fds)
{
	const int64_t tid = (int64_t)v.hdr.thread_id;
	const orvik::process_info *p = orvik::process_of(procs, tid);
	orvik::process_info renamed;
	if (const std::string *name = p ? orvik::thread_name_of(procs, tid) : nullptr) {
		renamed = *p;
		renamed.comm = *name;
		p = &renamed;
	}
	if (!summary) {
		if (fds) {
			out->fds.table = fds;
			out->fds.pid = p ? p->pid : -1;
			out->fmt.fd_text = fd_view_text;
			out->fmt.fd_ctx = &out->fds;
		}
		return output_event(out, v, cpu, p);
	}
	/* -T gives each call its duration from its entry. */
	const int64_t duration = out->durations ? orvik::call_duration(&out->timing, v) : -1;
	if (!orvik::is_exit_event(v.hdr.event_type) || !(v.event->category & CAT_SYSCALL))
		return true;
	orvik::event_result r = orvik::result_of(v);
	summary_add(calls, p ? p->pid : -1, p ? p->comm : std::string(), orvik::event_shown_name(v), r.is_error,
		    duration);
	return true;
}

void output_summary_table(event_output *out, const call_summary &calls)
{
	if (out->json) {
		put(out, summary_json(calls));
		return;
	}
	std::string t = summary_text(calls);
	if (fwrite(t.data(), 1, t.size(), stdout) != t.size())
		out->broken = true;
}

void output_line(event_output *out, const std::string &line)
{
	put(out, line);
}

void output_flush(event_output *out)
{
	if (fflush(stdout) != 0 || ferror(stdout))
		out->broken = true;
}
