/*
 * Event lines to stdout.
 */
#include "output.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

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

void output_loss(event_output *out, uint32_t cpu, uint64_t n, const char *cause)
{
	if (out->json) {
		nlohmann::ordered_json j;
		j["cpu"] = cpu;
		j["lost"] = n;
		j["cause"] = cause;
		put(out, j.dump());
		return;
	}
	char buf[96];
	snprintf(buf, sizeof buf, "-- %llu event%s lost on cpu %u (%s)", (unsigned long long)n, n == 1 ? "" : "s", cpu,
		 cause);
	put(out, buf);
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
