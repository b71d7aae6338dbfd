/*
 * Replay: decode a saved capture, on any machine.
 */
#include <stdio.h>

#include <map>

#include "capture.h"
#include "orvik/capture_file.h"
#include "orvik/counters_text.h"
#include "orvik/process_filter.h"
#include "output.h"

int run_replay(const capture_options &o)
{
	orvik::capture_reader reader;
	if (!orvik::capture_open(&reader, o.read_path.c_str())) {
		fprintf(stderr, "orvik-capture: %s: %s\n", o.read_path.c_str(), reader.error.c_str());
		orvik::capture_end(&reader);
		return 1;
	}
	orvik::process_filter filter;
	filter.tids.insert(o.tids.begin(), o.tids.end());
	filter.pids.insert(o.pids.begin(), o.pids.end());

	event_output out;
	output_init(&out, o.json, o.print_bytes);
	std::map<uint32_t, ppm_ring_info> counters;
	uint64_t kept = 0;
	int rc = 0;
	orvik::capture_item item;
	while (!g_stop_requested && !out.broken && !(o.count && kept >= o.count)) {
		orvik::capture_status st = orvik::capture_next(&reader, &item);
		if (st == orvik::CAP_END)
			break;
		if (st == orvik::CAP_ERROR) {
			output_flush(&out);
			fprintf(stderr, "orvik-capture: %s: %s\n", o.read_path.c_str(), reader.error.c_str());
			rc = 1;
			break;
		}
		if (st == orvik::CAP_BAD_RECORD) {
			output_bad(&out, item.cpu, item.why);
			continue;
		}
		if (st == orvik::CAP_COUNTERS) {
			counters[item.cpu] = item.counters;
			continue;
		}
		if (!orvik::filter_accepts(&filter, item.view))
			continue;
		kept++;
		output_event(&out, item.view, item.cpu);
	}
	output_flush(&out);
	orvik::capture_end(&reader);
	fprintf(stderr, "orvik-capture: %llu events from %s (driver %s, kernel %s, %u CPUs)\n",
		(unsigned long long)out.printed, o.read_path.c_str(), reader.hdr.driver_version,
		reader.hdr.kernel_release, reader.hdr.cpu_count);
	for (auto &[cpu, c] : counters)
		fprintf(stderr, "orvik-capture: %s\n", orvik::counters_text(cpu, c).c_str());
	return rc;
}
