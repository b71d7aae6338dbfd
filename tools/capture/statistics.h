/*
 * The summary at the end of a capture. Every event the module counted is
 * accounted for under one cause:
 *
 *   captured = shown (or saved) + filtered + of the tool itself
 *              + after the count limit + not decoded + lost
 *
 * where lost is what the rings could not hold (ring full, page fault) and
 * the records that did not decode. Only the causes that happened are
 * named; per-CPU detail on request.
 */
#ifndef ORVIK_CAPTURE_STATISTICS_H
#define ORVIK_CAPTURE_STATISTICS_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "output.h"
#include "tables/event_abi.h"

struct capture_totals {
	uint64_t read = 0;        /* records read from the rings or the file */
	uint64_t shown = 0;       /* printed, or saved with -w */
	uint64_t filtered = 0;    /* left out by the filters */
	uint64_t own = 0;         /* the capture's own events, always left out */
	uint64_t after_limit = 0; /* read after -n was reached, while draining */
	uint64_t undecodable = 0; /* records that failed the check (shown raw) */
	uint64_t not_decoded = 0; /* read, left when a second Ctrl-C ended the tool at once */
	uint64_t damaged_bytes = 0; /* of a capture file, passed over after a refused record */
	uint64_t out_of_order = 0; /* came later than the merge window */
	double window_ms = 0;
	uint64_t reader_waits = 0;       /* times the reader waited for the decoding thread */
	uint64_t reader_wait_ns = 0;     /* how long in all */
	uint64_t output_waits = 0;       /* times the decoding waited for the output threads */
	uint64_t output_wait_ns = 0;
	uint64_t lost_while_waiting = 0; /* ring-full losses over the reader's waits */
	bool saved = false;       /* -w: "saved" rather than "shown" */
	std::map<uint32_t, ppm_ring_info> counters; /* per CPU, at the end */
	uint64_t filler_drops = 0; /* the module's filler faults, all CPUs, at the end */
	std::vector<uint32_t> offline;              /* CPUs without a ring */
};

/* Lost events of a ring: what the module counted as not written. */
uint64_t lost_of(const ppm_ring_info &c);

/* Events captured: the records read and those the rings lost. */
uint64_t captured_of(const capture_totals &t);

/* The summary line ("orvik-capture: N events captured, ..."). */
std::string summary_line(const capture_totals &t);

/* The summary on stderr; with json, also as the stream's last line. */
void print_summary(const capture_totals &t, bool verbose, bool json, event_output *out);

#endif
