/*
 * -c: a table of the calls seen instead of one line per event: per call,
 * how many, how many failed, and, for events that carry their duration,
 * the total, average and longest time. --per-process gives one table per
 * process. A duration is handed in per exit (duration_ns, -1 when the
 * event has none), so a source of durations plugs in without changing the
 * table; the time columns show once any call of the table has one.
 */
#ifndef ORVIK_CAPTURE_CALL_SUMMARY_H
#define ORVIK_CAPTURE_CALL_SUMMARY_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

struct call_row {
	uint64_t calls = 0;
	uint64_t errors = 0;
	uint64_t timed = 0;    /* calls with a duration */
	uint64_t total_ns = 0;
	uint64_t max_ns = 0;
};

enum call_sort : uint32_t { SORT_BY_COUNT, SORT_BY_TIME, SORT_BY_NAME };

struct call_summary {
	bool per_process = false;
	call_sort sort = SORT_BY_COUNT;
	/* (pid, comm) -> call -> row; pid -1 and no comm without --per-process */
	std::map<std::pair<int64_t, std::string>, std::map<std::string, call_row>> tables;
};

/* Parses "count", "time" or "name". */
bool parse_call_sort(const std::string &s, call_sort *out);

/* One finished call. */
void summary_add(call_summary *s, int64_t pid, const std::string &comm, const std::string &call, bool failed,
		 int64_t duration_ns);

/* The rows of one table in the order asked for. */
std::vector<std::pair<std::string, call_row>> sorted_rows(const call_summary &s,
							   const std::map<std::string, call_row> &table);

/* The tables as text (strace -c style columns) or as one JSON object. */
std::string summary_text(const call_summary &s);
std::string summary_json(const call_summary &s);

#endif
