/*
 * Live capture: open the devices, steer the consumer, read the merged
 * stream, print or save it, and report the rings' counters at the end.
 */
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "capture.h"
#include "orvik/capture_file.h"
#include "orvik/counters_text.h"
#include "orvik/devices.h"
#include "orvik/process_filter.h"
#include "orvik/ring_reader.h"
#include "orvik/selection.h"
#include "output.h"
#include "tables/ioctl_abi.h"

namespace {

uint64_t clock_ns(clockid_t id)
{
	struct timespec ts;
	clock_gettime(id, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

int fail(const std::string &msg)
{
	fprintf(stderr, "orvik-capture: %s\n", msg.c_str());
	return 1;
}

/* The module must speak the interface and record the schema this build knows. */
bool check_versions(orvik::device_set &ds, std::string *driver, std::string *error)
{
	uint64_t api = 0, schema = 0;
	int r = orvik::query_api_version(ds, &api);
	if (r == 0)
		r = orvik::query_schema_version(ds, &schema);
	if (r == 0)
		r = orvik::query_driver_version(ds, driver);
	if (r != 0) {
		*error = std::string("cannot query the module's versions: ") + strerror(-r);
		return false;
	}
	if (ppm_version_major(api) != ppm_version_major(PPM_API_VERSION) ||
	    ppm_version_major(schema) != ppm_version_major(PPM_SCHEMA_VERSION)) {
		char buf[200];
		snprintf(buf, sizeof buf,
			 "the module (driver %s) speaks control interface %llu.%llu.%llu and event schema "
			 "%llu.%llu.%llu; this build expects %s and %s",
			 driver->c_str(), ppm_version_major(api), ppm_version_minor(api), ppm_version_patch(api),
			 ppm_version_major(schema), ppm_version_minor(schema), ppm_version_patch(schema),
			 PPM_API_VERSION_STRING, PPM_SCHEMA_VERSION_STRING);
		*error = buf;
		return false;
	}
	return true;
}

bool apply_settings(orvik::device_set &ds, const capture_options &o, std::string *error)
{
	int r = 0;
	const char *what = "";
	if (o.snaplen >= 0 && (r = orvik::set_snaplen(ds, (uint32_t)o.snaplen)) != 0)
		what = "snapshot length";
	else if (o.sampling > 1 && (r = orvik::enable_dropping_mode(ds, o.sampling)) != 0)
		what = "sampling ratio";
	else if (o.dynamic_snaplen && (r = orvik::enable_dynamic_snaplen(ds)) != 0)
		what = "dynamic snapshot length";
	else if (o.drop_failed && (r = orvik::drop_failed_calls(ds)) != 0)
		what = "dropping of failed calls";
	if (r != 0) {
		*error = std::string("the module refused the ") + what + ": " + strerror(-r);
		return false;
	}
	return true;
}

orvik::capture_header header_of(const orvik::device_set &ds, const std::string &driver)
{
	orvik::capture_header h = orvik::capture_header_for(ds.possible.back() + 1);
	/* The anchor: the same moment on both clocks. */
	h.boot_ns = clock_ns(CLOCK_BOOTTIME);
	h.wall_ns = clock_ns(CLOCK_REALTIME);
	h.ring_bytes = ds.ring_bytes;
	memcpy(h.driver_version, driver.data(), std::min(sizeof h.driver_version - 1, driver.size()));
	struct utsname u;
	if (uname(&u) == 0)
		memcpy(h.kernel_release, u.release, std::min(sizeof h.kernel_release - 1, strlen(u.release)));
	return h;
}

void print_statistics(const orvik::device_set &ds, const event_output &out, uint64_t written,
		      const orvik::process_filter &filter, const std::map<uint32_t, ppm_ring_info> &counters)
{
	if (written)
		fprintf(stderr, "orvik-capture: %llu events written", (unsigned long long)written);
	else
		fprintf(stderr, "orvik-capture: %llu events", (unsigned long long)out.printed);
	fprintf(stderr, " (%llu left out by the filters, %llu bad records)\n", (unsigned long long)filter.dropped,
		(unsigned long long)out.bad);
	for (auto &[cpu, c] : counters)
		fprintf(stderr, "orvik-capture: %s\n", orvik::counters_text(cpu, c).c_str());
	for (uint32_t cpu : ds.offline)
		fprintf(stderr, "orvik-capture: cpu %u: no ring (offline when the capture started)\n", cpu);
}

} // namespace

int run_live(const capture_options &o)
{
	/* Names first: a typo should not cost a device open. */
	orvik::capture_selection sel;
	std::string error;
	if (!orvik::resolve_selection(o.events, &sel, &error))
		return fail(error);

	orvik::device_set ds;
	orvik::open_result opened = orvik::open_devices(&ds);
	if (opened.failure != orvik::OPEN_OK)
		return fail(opened.message);
	for (uint32_t cpu : ds.offline)
		fprintf(stderr, "orvik-capture: cpu %u has no ring (it was offline when the capture started); "
				"its events are not captured\n", cpu);

	std::string driver;
	if (!check_versions(ds, &driver, &error) || !apply_settings(ds, o, &error) ||
	    !orvik::apply_selection(ds, sel, &error))
		return fail(error);

	orvik::capture_writer writer;
	bool writing = !o.write_path.empty();
	if (writing && !orvik::capture_create(&writer, o.write_path.c_str(), header_of(ds, driver)))
		return fail(writer.error);

	orvik::process_filter filter;
	filter.tids.insert(o.tids.begin(), o.tids.end());
	filter.pids.insert(o.pids.begin(), o.pids.end());
	/* Our own system calls (the writes of what we print, the sleeps) would
	 * otherwise come back as events; this program has one thread. */
	filter.self_tid = (int64_t)syscall(SYS_gettid);
	if (!filter.pids.empty())
		filter.lookup = orvik::proc_status_tgid;

	event_output out;
	output_init(&out, o.json, o.print_bytes);

	std::vector<orvik::ring_source> sources;
	for (const orvik::ring_map &r : ds.rings)
		sources.push_back(orvik::ring_source{ r.cpu, r.info, r.data, (uint32_t)ds.ring_bytes });
	orvik::event_stream stream;
	orvik::stream_init(&stream, sources);
	orvik::idle_backoff idle;

	fprintf(stderr, "orvik-capture: capturing on %zu CPUs%s; Ctrl-C stops\n", ds.rings.size(),
		writing ? (" to " + o.write_path).c_str() : "");
	const uint64_t start = clock_ns(CLOCK_MONOTONIC);
	const uint64_t limit_ns = o.duration > 0 ? (uint64_t)(o.duration * 1e9) : 0;
	uint64_t kept = 0;
	bool write_failed = false;
	while (!g_stop_requested && !out.broken && !write_failed) {
		if (o.count && kept >= o.count)
			break;
		if (limit_ns && clock_ns(CLOCK_MONOTONIC) - start >= limit_ns)
			break;
		orvik::stream_record rec;
		orvik::stream_problem bad;
		orvik::stream_status st = orvik::stream_next(&stream, &rec, &bad);
		if (st == orvik::STREAM_BAD) {
			output_bad(&out, bad.cpu, bad.why);
			continue;
		}
		if (st == orvik::STREAM_EMPTY) {
			output_flush(&out);
			orvik::backoff_wait(&idle);
			continue;
		}
		/* Our own sleep is an event too: it must not keep the interval
		 * short, or the idle capture would wake itself every 1 ms. */
		if ((int64_t)rec.view.hdr.thread_id != filter.self_tid)
			orvik::backoff_reset(&idle);
		if (!orvik::filter_accepts(&filter, rec.view))
			continue;
		kept++;
		if (writing)
			write_failed = !orvik::capture_add_record(&writer, rec.cpu, rec.view.bytes, rec.view.hdr.record_length);
		else
			output_event(&out, rec.view, rec.cpu);
	}
	orvik::stream_release(&stream);
	output_flush(&out);

	/* The counters before the devices close: the last close frees the rings. */
	std::map<uint32_t, ppm_ring_info> counters;
	for (const orvik::ring_map &r : ds.rings)
		counters[r.cpu] = orvik::read_counters(r);
	std::vector<uint64_t> hits;
	uint64_t total_hits = 0;
	bool have_hits = orvik::query_tracepoint_hits(ds, &hits) == 0;
	for (uint64_t h : hits)
		total_hits += h;
	int rc = 0;
	if (writing) {
		for (auto &[cpu, c] : counters)
			orvik::capture_add_counters(&writer, cpu, c);
		if (!orvik::capture_close(&writer))
			rc = fail(o.write_path + ": " + writer.error);
	}
	orvik::close_devices(&ds);
	print_statistics(ds, out, writing ? kept : 0, filter, counters);
	if (have_hits)
		fprintf(stderr, "orvik-capture: tracepoint hits %llu\n", (unsigned long long)total_hits);
	return rc;
}
