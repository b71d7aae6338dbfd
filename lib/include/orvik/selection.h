/*
 * What a consumer asks the module for, by name: system calls (by the
 * platform's names, or by the names of their events), tracepoints (by the
 * kernel's names or by the names of the events they write), and the
 * tracepoints a chosen call needs to be seen whole.
 */
#ifndef ORVIK_LIB_SELECTION_H
#define ORVIK_LIB_SELECTION_H

#include <stdint.h>

#include <string>
#include <vector>

#include "orvik/devices.h"
#include "orvik/record.h"

namespace orvik {

struct capture_selection {
	std::vector<uint32_t> syscalls; /* native numbers, ascending */
	uint32_t tracepoints = 0;       /* bit set of tracepoint codes */
	/* Opt-in: the complete exit of every selected generic call (its
	 * result and six arguments), and the entry event of every selected
	 * call (which needs sys_enter, attached then). Off by default: the
	 * module's default records. */
	bool complete_exits = false;
	bool entry_events = false;
};

/* The PPM_EXTRA_ bits of a selection's opt-in settings. */
uint32_t extras_of_selection(const capture_selection &sel);

/* The tracepoint codes (a bit per code) apply_selection attaches for a
 * selection: its own, and sys_enter when it asks for entry events. Detaching
 * these stops everything the selection records. */
uint32_t tracepoints_of_selection(const capture_selection &sel);

/* Every system call, and every tracepoint but the context switch (which
 * fires on every schedule; ask for it by name). */
capture_selection default_selection();

/* Resolves names, case-insensitively; an empty list gives the default.
 * Besides names: classes of calls by the catalogue's categories ("%file",
 * "%net", "%process", "%memory", "%signal", "%ipc", "%user", "%system",
 * "%sleep", "%time"), and a list whose first name starts with "!" selects
 * everything of the default but the names and classes listed. An unknown
 * name's error suggests the nearest known one. A call brings the
 * tracepoints that report it: sys_exit always, sys_enter for the calls
 * also recorded at entry (openat, connect, openat2), the exec tracepoint
 * for execve and execveat, the fork tracepoint for clone and clone3, the
 * process-exit tracepoint for exit and exit_group. False with *error
 * naming the first unknown name. */
bool resolve_selection(const std::vector<std::string> &names, capture_selection *out, std::string *error);

/* Adds what the process table needs whatever is chosen: the clone,
 * clone3, execve, execveat, prctl and chdir exits, the process exit and
 * the fork and exec tracepoints. The tool shows these only when chosen
 * (the chosen selection's events_of_selection filters them). */
void add_process_tracking(capture_selection *s);

/* Adds the calls that make, copy and end descriptors (the open family,
 * socket, accept, connect, pipe, socketpair, the dup family, fcntl,
 * close, close_range, and the other descriptor makers), for -y. */
void add_descriptor_tracking(capture_selection *s);

/* True when the selection is everything of the default (no event is
 * added by add_process_tracking). */
bool covers_process_tracking(const capture_selection &s);

/* The events a selection gives, for filtering a saved capture the way the
 * module would have filtered it live. */
struct event_selection {
	bool codes[PPM_EVENT_COUNT] = {};  /* event codes of the selected calls and tracepoints */
	bool generic_ids[1024] = {};       /* the generic event's "ID" values of selected calls */
};
/* The event codes (and generic call ids) the selection's calls and
 * tracepoints write. */
event_selection events_of_selection(const capture_selection &sel);
/* Whether a checked record is one of the selection's events. */
bool selection_matches(const event_selection &es, const record_view &v);

/* Enables the calls, attaches the tracepoints and sets the opt-in
 * settings (only when one is on) on the consumer of ds (after the last
 * open). False with *error naming the call or tracepoint
 * the module refused and why; what was applied before it stays. */
bool apply_selection(device_set &ds, const capture_selection &sel, std::string *error);

} // namespace orvik

#endif
