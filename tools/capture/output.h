/*
 * Where decoded events go: stdout, as text or JSON lines. The reading
 * thread decides what is shown and takes what each line needs at the
 * moment of its event (the record, its process, its descriptors, its
 * duration); the output queue's threads format the lines and write them
 * in that order, in large writes (each write is an event of the machine).
 * Losses and undecodable records appear in the stream where they happen.
 */
#ifndef ORVIK_CAPTURE_OUTPUT_H
#define ORVIK_CAPTURE_OUTPUT_H

#include <stdint.h>

#include <string>

#include "format/event_line.h"
#include "orvik/format.h"
#include "orvik/process_table.h"
#include "orvik/record.h"
#include <atomic>

#include "records/call_timing.h"

#include "call_summary.h"
#include "descriptors.h"
#include "output_queue.h"

struct line_job;

struct event_output {
	bool json = false;
	orvik::format_options fmt;
	orvik::time_column time;
	uint64_t shown = 0;
	uint64_t undecodable = 0;
	bool broken = false; /* stdout failed (a closed pipe): stop */
	/* The error of the write that failed (the writing thread's), 0 if none. */
	std::atomic<int> write_errno{ 0 };
	int fd = 1;          /* where the lines go */
	output_queue queue;
	output_queue_ops queue_ops{};
	unsigned formatters = 1;
	queue_slot *filling = nullptr; /* the job being filled, with its batch's process cache */
	fd_view fds;         /* -y: the descriptors of the event shown */
	/* -T and --min-duration: entries are paired with their exits, and
	 * only the exits shown, with the duration; the entries of openat,
	 * connect and openat2, which the module always writes, stay. */
	bool durations = false;
	uint64_t min_duration_ns = 0;
	orvik::call_timing timing;
};

/* Sets the output up; its threads start with the first line (formatters:
 * 0 for the machine's default). */
void output_init(event_output *out, bool json, uint64_t print_bytes, orvik::time_style time, unsigned formatters = 0);
/* False when the event is not shown (an entry kept only for its call's
 * duration, a call faster than --min-duration). */
bool output_event(event_output *out, const orvik::record_view &v, uint32_t cpu, const orvik::process_info *proc);
/* A refused record: shown with its raw header, counted. */
void output_bad(event_output *out, uint32_t cpu, const ppm_event_header *header, uint64_t ts_ns,
		const orvik::record_problem &why);
/* "-- N events lost on cpu K in the last S s (cause)" */
void output_loss(event_output *out, uint32_t cpu, uint64_t n, const char *cause, double period_s);
/* An event that passed the filters: its line, or a row of the call
 * summary with -c (with its duration under -T). The thread's own name,
 * when it has one, is shown. False when it is not shown (an entry kept
 * only for its call's duration, a call faster than --min-duration). */
bool show_event(event_output *out, call_summary *calls, bool summary, const orvik::record_view &v, uint32_t cpu,
		orvik::process_table *procs, orvik::fd_table *fds);
/* The -c table at the end (text, or one JSON object). */
void output_summary_table(event_output *out, const call_summary &calls);
/* A final line of the stream (the JSON statistics). */
void output_line(event_output *out, const std::string &line);
/* Starts the output's threads now (before the first line). */
void output_start(event_output *out);
/* Hands what is gathered to the output threads (lines appear soon after). */
void output_flush(event_output *out);
/* Everything handed over is written (before the summary on stderr). */
void output_wait_written(event_output *out);
/* The error a write of the lines met, other than a closed pipe (which ends
 * the output as a reader that has seen enough): the lines after it were
 * not written, so the run failed. 0 if none. */
int output_write_error(const event_output *out);
/* Writes the rest and ends the output's threads; with abandon (the tool
 * ends at once), drops what is not written yet. */
void output_end(event_output *out, bool abandon = false);
/* The kernel ids of the output's threads (once they run): their calls are
 * the tool's own. */
const std::vector<int64_t> *output_thread_ids(const event_output *out);

#endif
