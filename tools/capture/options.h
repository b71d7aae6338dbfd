/*
 * The command line of orvik-capture.
 */
#ifndef ORVIK_CAPTURE_OPTIONS_H
#define ORVIK_CAPTURE_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "filters/capture_filter.h"
#include "format/event_line.h"
#include "orvik/version.h"

/* The tool's own version is the package's (liborvik's, orvik/version.h):
 * the interface and schema it speaks are those of the module sources it was
 * built with. */
#define ORVIK_CAPTURE_VERSION ORVIK_VERSION_STRING

struct capture_options {
	std::vector<std::string> events;  /* -e: calls, classes, tracepoints, or !exclusions */
	bool json = false;
	int64_t snaplen = -1;             /* -1: the module's default */
	uint32_t sampling = 1;
	bool dynamic_snaplen = false;
	std::string fullcapture_ports;    /* "A-B", empty: the module's default */
	uint16_t fullcapture_start = 0, fullcapture_end = 0; /* parsed from it */
	int32_t statsd_port = -1;         /* -1: the module's default */
	std::vector<int64_t> tids, pids;
	std::string comm, container;
	orvik::failed_filter failed = orvik::FAILED_ANY;
	uint64_t count = 0;               /* 0: no limit */
	double duration = 0;              /* seconds, 0: no limit */
	std::string write_path, read_path; /* "-" is standard output / input */
	bool list_events = false, list_tables = false, list_syscalls = false;
	uint64_t print_bytes = 80;
	bool print_env = false;           /* the environment of exec events */
	orvik::time_style time = orvik::TS_LOCAL;
	bool verbose = false;
	/* -T: each call's duration (needs the module's entry events);
	 * --min-duration: only calls at least this slow, in ms. Complete
	 * generic exits (result and arguments) are on unless
	 * --no-complete-exits. */
	bool durations = false;
	double min_duration_ms = 0;
	bool no_complete_exits = false;
	bool version = false;
	uint64_t rotate_bytes = 0;        /* -C: a new file after this many bytes (0: none) */
	double rotate_seconds = 0;        /* -G: a new file after this many seconds (0: none) */
	uint32_t rotate_keep = 0;         /* -W: keep the last N files (0: all) */
	double merge_window_ms = 100;     /* records held this long to be shown in time order across CPUs */
	bool fd_paths = true;             /* -y (the default): descriptors with what they are */
	bool summary = false;             /* -c: a table of calls at the end instead of lines */
	bool per_process = false;         /* -c per process */
	std::string sort = "count";       /* -c rows by count, time or name */
	double grace = 2.0;               /* seconds between SIGTERM and SIGKILL of the command */
	std::string filter;               /* --filter, a positional expression, -P and --port together */
	std::vector<std::string> command; /* after "--": run it and show its process tree */
};

/* "8000-8100" into its two ports; false unless FIRST-LAST with
 * FIRST <= LAST <= 65535. */
bool parse_port_range(const std::string &text, uint16_t *first, uint16_t *last);

/* Parses argv. Returns -1 to go on, otherwise the exit status (0 after
 * --help or --version, 2 after a usage error, with its message printed). */
int parse_options(int argc, char **argv, capture_options *o);

#endif
