/*
 * Replay: decode a saved capture, on any machine, with the same filters as
 * a live capture.
 */
#include <stdio.h>

#include <map>

#include "capture.h"
#include "orvik/capture_file.h"
#include "filters/capture_filter.h"
#include "orvik/process_table.h"
#include "output.h"
#include "statistics.h"
#include "tables/ioctl_abi.h"

int run_replay(const capture_options &o)
{
	orvik::capture_selection sel;
	std::string error;
	if (!orvik::resolve_selection(o.events, &sel, &error)) {
		fprintf(stderr, "orvik-capture: %s\n", error.c_str());
		return 1;
	}
	orvik::capture_reader reader;
	const char *name = o.read_path == "-" ? "standard input" : o.read_path.c_str();
	if (!orvik::capture_open(&reader, o.read_path.c_str())) {
		fprintf(stderr, "orvik-capture: %s: %s\n", name, reader.error.c_str());
		orvik::capture_end(&reader);
		return 1;
	}
	orvik::process_table procs;
	orvik::capture_filter filter;
	filter.tids.insert(o.tids.begin(), o.tids.end());
	filter.pids.insert(o.pids.begin(), o.pids.end());
	filter.comm = o.comm;
	filter.container = o.container;
	filter.failed = o.failed;
	/* The settings the capture was made with. */
	sel.complete_exits = reader.hdr.flags & PPM_EXTRA_COMPLETE_EXITS;
	sel.entry_events = reader.hdr.flags & PPM_EXTRA_ENTRY_EVENTS;
	if (o.durations && !sel.entry_events)
		fprintf(stderr, "orvik-capture: %s: saved without entry events (capture with -T for them): "
				"durations only of openat, connect and openat2\n", name);
	if (!o.events.empty()) {
		filter.by_event = true;
		filter.events = orvik::events_of_selection(sel);
	}

	event_output out;
	output_init(&out, o.json, o.print_bytes, o.time);
	out.fmt.print_env = o.print_env;
	out.durations = o.durations;
	out.min_duration_ns = (uint64_t)(o.min_duration_ms * 1e6);
	capture_totals totals;
	int rc = 0;
	orvik::capture_item item;
	while (!g_stop_requested && !out.broken && !(o.count && totals.shown >= o.count)) {
		orvik::capture_status st = orvik::capture_next(&reader, &item);
		if (st == orvik::CAP_END)
			break;
		if (st == orvik::CAP_ERROR) {
			output_flush(&out);
			fprintf(stderr, "orvik-capture: %s: %s\n", name, reader.error.c_str());
			rc = 1;
			break;
		}
		if (st == orvik::CAP_BAD_RECORD) {
			totals.captured++;
			output_bad(&out, item.cpu, nullptr, 0, item.why);
			continue;
		}
		if (st == orvik::CAP_COUNTERS) {
			totals.counters[item.cpu] = item.counters;
			continue;
		}
		if (st == orvik::CAP_PROCESSES) {
			if (!orvik::process_table_load(&procs, item.processes.data(), item.processes.size()))
				fprintf(stderr, "orvik-capture: %s: the saved process table is damaged; processes "
						"are learnt from the events only\n", name);
			continue;
		}
		totals.captured++;
		orvik::process_learn(&procs, item.view);
		if (orvik::filter_accepts(&filter, &procs, item.view) &&
		    output_event(&out, item.view, item.cpu, orvik::process_of(&procs, (int64_t)item.view.hdr.thread_id)))
			totals.shown++;
		orvik::process_forget_exited(&procs);
	}
	output_flush(&out);
	orvik::capture_end(&reader);
	fprintf(stderr, "orvik-capture: %s: driver %s, kernel %s, %u CPUs\n", name, reader.hdr.driver_version,
		reader.hdr.kernel_release, reader.hdr.cpu_count);
	totals.filtered = filter.filtered;
	totals.undecodable = out.undecodable;
	print_summary(totals, o.verbose, o.json, &out);
	output_flush(&out);
	return rc;
}
