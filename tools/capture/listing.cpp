/*
 * --list-events, --list-tables, --list-syscalls.
 */
#include <stdio.h>

#include "capture.h"
#include "format/listing.h"

// Gathers the requested listings, always in the order events, tables, syscalls, and prints them
// one entry per line.
int run_listing(const capture_options &o)
{
	std::vector<std::string> lines;
	if (o.list_events)
		for (std::string &l : orvik::list_events(o.json))
			lines.push_back(std::move(l));
	if (o.list_tables)
		for (std::string &l : orvik::list_tables(o.json))
			lines.push_back(std::move(l));
	if (o.list_syscalls)
		for (std::string &l : orvik::list_syscalls(o.json))
			lines.push_back(std::move(l));
	for (const std::string &l : lines)
		fprintf(stdout, "%s\n", l.c_str());
	// Output is buffered, so a write error may only show at the flush.
	if (fflush(stdout) != 0 || ferror(stdout))
		return 1;
	return 0;
}
