/*
 * The command line of orvik-capture.
 */
#ifndef ORVIK_CAPTURE_OPTIONS_H
#define ORVIK_CAPTURE_OPTIONS_H

#include <stdint.h>

#include <string>
#include <vector>

struct capture_options {
	std::vector<std::string> events;  /* -e: calls and tracepoints by name */
	bool json = false;
	int64_t snaplen = -1;             /* -1: the module's default */
	uint32_t sampling = 1;
	bool dynamic_snaplen = false;
	bool drop_failed = false;
	std::vector<int64_t> tids, pids;
	uint64_t count = 0;               /* 0: no limit */
	double duration = 0;              /* seconds, 0: no limit */
	std::string write_path, read_path;
	bool list_events = false, list_tables = false, list_syscalls = false;
	uint64_t print_bytes = 80;
};

/* Parses argv. Returns -1 to go on, otherwise the exit status (0 after
 * --help, 2 after a usage error, with its message printed). */
int parse_options(int argc, char **argv, capture_options *o);

#endif
