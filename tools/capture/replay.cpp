/*
 * Replay: decode a saved capture, on any machine, with the same filters as
 * a live capture. The file holds the process events the table needs even
 * when they were not chosen; the saved choice decides what is shown unless
 * -e asks otherwise.
 */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "capture.h"
#include "orvik/capture_file.h"
#include "filters/capture_filter.h"
#include "orvik/process_table.h"
#include "rings/reorder.h"
#include "output.h"
#include "statistics.h"
#include "tables/ioctl_abi.h"

int run_replay(const capture_options &o)
{
	orvik::capture_selection sel;
	std::string error;
	std::unique_ptr<orvik::expr_node> expr;
	std::vector<std::string> names;
	if (!compile_filter(o, &expr, &names))
		return 2;
	if (!orvik::resolve_selection(names, &sel, &error)) {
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
	filter.expr = expr.get();
	orvik::fd_table fds;
	const bool track_fds = o.fd_paths || o.filter.find("fd.") != std::string::npos;
	filter.fds = fd_lookup_of_table;
	filter.fds_ctx = &fds;
	/* The settings the capture was made with. */
	sel.complete_exits = reader.hdr.flags & PPM_EXTRA_COMPLETE_EXITS;
	sel.entry_events = reader.hdr.flags & PPM_EXTRA_ENTRY_EVENTS;
	if (o.durations && !sel.entry_events)
		fprintf(stderr, "orvik-capture: %s: saved without entry events (capture with -T for them): "
				"durations only of openat, connect and openat2\n", name);
	if (!names.empty()) {
		filter.by_event = true;
		filter.events = orvik::events_of_selection(sel);
	}

	event_output out;
	output_init(&out, o.json, o.print_bytes, o.time);
	out.fmt.print_env = o.print_env;
	call_summary calls;
	calls.per_process = o.per_process;
	parse_call_sort(o.sort, &calls.sort);
	/* -c's time columns where the capture has its entries. */
	out.durations = o.durations || (o.summary && sel.entry_events);
	out.min_duration_ns = (uint64_t)(o.min_duration_ms * 1e6);
	capture_totals totals;
	int rc = 0;
	auto handle = [&](uint32_t cpu, const orvik::record_view &v) {
		orvik::process_learn(&procs, v);
		if (track_fds)
			orvik::fd_learn(&fds, &procs, v);
		if (orvik::filter_accepts(&filter, &procs, v)) {
			if (o.count && totals.shown >= o.count) {
				totals.after_limit++;
			} else {
				if (show_event(&out, &calls, o.summary, v, cpu, &procs, o.fd_paths ? &fds : nullptr))
					totals.shown++;
				else
					filter.filtered++; /* paired into its exit's duration, or below --min-duration */
			}
		}
		orvik::process_forget_exited(&procs);
	};
	orvik::reorder_buffer window;
	window.window_ns = (uint64_t)(o.merge_window_ms * 1e6);
	uint64_t newest = 0;
	orvik::held_record held;
	/* -n: the count is of the first events in time order, so the window
	 * is read a window past the last one shown; what it holds then is
	 * left unread (neither shown nor counted). */
	auto limit_reached = [&] { return o.count && totals.shown >= o.count && !o.summary; };
	auto drain_window = [&](bool flush) {
		while (!limit_reached() && orvik::reorder_pop(&window, newest, flush, &held)) {
			totals.read++;
			orvik::record_view hv;
			if (orvik::parse_record(held.bytes.data(), held.bytes.size(), &hv) == orvik::REC_OK)
				handle(held.cpu, hv);
		}
	};
	orvik::capture_item item;
	/* A file stops at Ctrl-C. Standard input is most often a live
	 * capture's pipe, which the same Ctrl-C ends cleanly: it is read to
	 * its end, unless Ctrl-C comes twice. */
	const int stops_at = o.read_path == "-" ? 2 : 1;
	while (g_stop_requested < stops_at && !out.broken) {
		orvik::capture_status st = orvik::capture_next(&reader, &item);
		if (st == orvik::CAP_END)
			break;
		if (st == orvik::CAP_ERROR) {
			output_wait_written(&out);
			fprintf(stderr, "orvik-capture: %s: %s\n", name, reader.error.c_str());
			rc = 1;
			break;
		}
		if (st == orvik::CAP_BAD_RECORD) {
			totals.read++;
			totals.damaged_bytes += item.skipped;
			output_bad(&out, item.cpu, nullptr, 0, item.why);
			continue;
		}
		if (st == orvik::CAP_COUNTERS) {
			totals.counters[item.cpu] = item.counters;
			continue;
		}
		if (st == orvik::CAP_SELECTION) {
			/* What was chosen live, unless -e chooses now. */
			if (names.empty()) {
				orvik::capture_selection saved;
				saved.tracepoints = item.tracepoints;
				saved.syscalls = item.calls;
				saved.complete_exits = sel.complete_exits;
				saved.entry_events = sel.entry_events;
				filter.by_event = !orvik::covers_process_tracking(saved);
				filter.events = orvik::events_of_selection(saved);
			}
			continue;
		}
		if (st == orvik::CAP_MORE_COUNTERS) {
			totals.filler_drops += item.more.drop_filler;
			continue;
		}
		if (st == orvik::CAP_DESCRIPTORS) {
			if (!orvik::fd_table_load(&fds, item.descriptors.data(), item.descriptors.size()))
				fprintf(stderr, "orvik-capture: %s: the saved descriptor table is damaged; descriptors "
						"are learnt from the events only\n", name);
			continue;
		}
		if (st == orvik::CAP_PROCESSES) {
			if (!orvik::process_table_load(&procs, item.processes.data(), item.processes.size()))
				fprintf(stderr, "orvik-capture: %s: the saved process table is damaged; processes "
						"are learnt from the events only\n", name);
			continue;
		}
		/* Each CPU's records come in blocks: the window puts them in
		 * time order, the newest stamp seen being the clock. */
		newest = std::max(newest, (uint64_t)item.view.hdr.timestamp_ns);
		orvik::reorder_push(&window, item.cpu, item.view.bytes, item.view.hdr.record_length,
				    item.view.hdr.timestamp_ns);
		drain_window(false);
		if (limit_reached())
			break;
	}
	drain_window(true);
	totals.out_of_order = window.out_of_order;
	totals.window_ms = o.merge_window_ms;
	if (o.summary)
		output_summary_table(&out, calls);
	output_wait_written(&out);
	if (const int e = output_write_error(&out)) {
		fprintf(stderr, "orvik-capture: cannot write the output: %s (the replay stopped there; the lines after "
				"it are not written)\n", strerror(e));
		rc = 1;
	}
	orvik::capture_end(&reader);
	fprintf(stderr, "orvik-capture: %s: driver %s, kernel %s, %u CPUs\n", name, reader.hdr.driver_version,
		reader.hdr.kernel_release, reader.hdr.cpu_count);
	const bool stopped_early = g_stop_requested >= stops_at || out.broken || (o.count && totals.shown >= o.count);
	if (rc == 0 && !stopped_early && !reader.counters_seen) {
		fprintf(stderr, "orvik-capture: %s: cut short: the file ends without its closing statistics "
				"(the capture was not ended cleanly); what it holds is shown\n", name);
		rc = 1;
	}
	if (reader.bad_records)
		fprintf(stderr, "orvik-capture: %s: %llu damaged stretches, %llu bytes skipped\n", name,
			(unsigned long long)reader.bad_records, (unsigned long long)reader.skipped_bytes);
	totals.filtered = filter.filtered;
	totals.undecodable = out.undecodable;
	print_summary(totals, o.verbose, o.json && !o.summary, &out);
	output_end(&out, g_stop_requested >= 2);
	return rc != 0 ? rc : reader.bad_records ? 1 : 0;
}
