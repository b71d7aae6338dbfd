/*
 * What a person asks to see of a capture: some threads, a process and its
 * descendants, a command name, a container, only failed or no failed
 * calls, some calls; and never the capture's own events (its system calls
 * would otherwise feed back into what it prints).
 *
 * The filter works on the process table, so it works the same live and on
 * a saved capture. A followed process brings its children: a clone of a
 * followed process, or a process whose parent is followed, joins the set.
 */
#ifndef ORVIK_LIB_CAPTURE_FILTER_H
#define ORVIK_LIB_CAPTURE_FILTER_H

#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "filters/expression.h"
#include "orvik/process_table.h"
#include "orvik/record.h"
#include "orvik/selection.h"

namespace orvik {

enum failed_filter : uint32_t {
	FAILED_ANY,  /* failed and succeeded calls */
	FAILED_ONLY, /* only exits whose result is an error */
	FAILED_NONE, /* leave out exits whose result is an error */
};

struct capture_filter {
	std::set<int64_t> tids;        /* only these threads (empty: all) */
	std::set<int64_t> pids;        /* only these processes and their descendants */
	std::string comm;              /* only processes of this command name */
	std::string container;         /* only processes of this container (id prefix) */
	failed_filter failed = FAILED_ANY;
	bool by_event = false;         /* only the events of `events` (a saved capture) */
	event_selection events;
	int64_t self_tid = -1;         /* the capture's own thread */
	const std::vector<int64_t> *helper_tids = nullptr; /* its other threads, when it has some */
	const expr_node *expr = nullptr; /* --filter, when given */
	fd_lookup fds = nullptr;       /* fd.path and fd.type of the expression */
	void *fds_ctx = nullptr;
	/* Set at the first event from pids: the ids asked for, kept through a
	 * birth seen from outside the set (the tool's own fork of its
	 * command), and whether the set filters at all (it may empty). */
	std::set<int64_t> roots;
	bool by_pid = false;

	uint64_t filtered = 0;         /* events left out by the filters */
	uint64_t own = 0;              /* events of the capture itself */
};

/* Whether the event passes; learns descendants of followed processes. The
 * table must already have learnt the event (process_learn). */
bool filter_accepts(capture_filter *f, process_table *t, const record_view &v);

/* True for an event of the capture's own threads. */
bool is_own_thread(const capture_filter &f, int64_t tid);

/* True when some filter needs the process of each event. */
bool filter_needs_processes(const capture_filter &f);

} // namespace orvik

#endif
