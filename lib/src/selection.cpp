/*
 * Selection of calls and tracepoints by name.
 */
#include "orvik/selection.h"

#include <string.h>

#include <algorithm>

#include "orvik/syscall_names.h"
#include "tables/event_catalogue.h"
#include "tables/syscall_table.h"

namespace orvik {

namespace {

// Turns the names a user gives into call numbers and a mask of tracepoints, and those into the
// event codes that belong to them. resolve_selection passes each name to add_name, which tries
// classes, calls, tracepoints and event names in that order, and add_call brings in the
// tracepoints a call depends on. apply_selection switches the result on in the devices, while
// events_of_selection and selection_matches apply the same choice to records already read.
// Tracepoint codes are bit positions in a 32-bit mask, so they must stay below 32.
constexpr uint32_t bit(uint32_t code) { return 1u << code; }

/* Tracepoints that report a call beyond its exit. */
uint32_t tracepoints_of_call(uint32_t nr)
{
	const char *name = syscall_name_of_nr(nr);
	uint32_t tp = bit(TP_SYS_EXIT);
	if (g_syscall_table[nr].enter_event != 0 && (g_syscall_table[nr].flags & UF_USED) &&
	    (nr == 56 || nr == 203 || nr == 437))
		tp |= bit(TP_SYS_ENTER);
	if (name && (!strcmp(name, "execve") || !strcmp(name, "execveat")))
		tp |= bit(TP_SCHED_PROC_EXEC);
	if (name && (!strcmp(name, "clone") || !strcmp(name, "clone3")))
		tp |= bit(TP_SCHED_PROC_FORK);
	if (name && (!strcmp(name, "exit") || !strcmp(name, "exit_group")))
		tp |= bit(TP_SCHED_PROCESS_EXIT);
	return tp;
}

// Any non-zero field makes a row count, so calls without UF_USED, which are reported as generic
// events, are part of the default too. nr must be below SYSCALL_TABLE_SIZE.
bool row_used(uint32_t nr)
{
	const syscall_route &r = g_syscall_table[nr];
	return r.flags || r.enter_event || r.exit_event || r.syscall_code;
}

void add_call(capture_selection *s, uint32_t nr)
{
	s->syscalls.push_back(nr);
	s->tracepoints |= tracepoints_of_call(nr);
}

} // namespace

capture_selection default_selection()
{
	capture_selection s;
	// Ascending and without duplicates, so the result needs no normalise.
	for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		if (row_used(nr))
			s.syscalls.push_back(nr);
	s.tracepoints = bit(TP_SYS_ENTER) | bit(TP_SYS_EXIT) | bit(TP_SCHED_PROCESS_EXIT) |
			bit(TP_SIGNAL_DELIVER) | bit(TP_SCHED_PROC_FORK) | bit(TP_SCHED_PROC_EXEC);
	return s;
}

bool resolve_selection(const std::vector<std::string> &names, capture_selection *out, std::string *error)
{
	bool any = false;
	capture_selection s;
	for (const std::string &raw : names) {
		if (raw.empty())
			continue;
		any = true;
		int nr = syscall_nr_of_name(raw.c_str());
		if (nr >= 0) {
			add_call(&s, (uint32_t)nr);
			continue;
		}
		int tp = tracepoint_code_of_name(raw.c_str());
		if (tp >= 0) {
			s.tracepoints |= bit((uint32_t)tp);
			continue;
		}
		/* The name of an event the module writes for a call ("prlimit"
		 * for prlimit64). */
		bool found = false;
		for (uint32_t n = 0; n < SYSCALL_TABLE_SIZE; n++) {
			const syscall_route &r = g_syscall_table[n];
			if ((r.flags & UF_USED) && r.exit_event < PPM_EVENT_COUNT &&
			    raw == g_event_info[r.exit_event].name) {
				add_call(&s, n);
				found = true;
			}
		}
		if (!found) {
			*error = "unknown system call name '" + raw +
				 "' (see --list-syscalls; tracepoints: sys_enter, sys_exit, sched_process_exit, "
				 "sched_switch, signal_deliver, sched_process_fork, sched_process_exec)";
			return false;
		}
	}
	if (!any) {
		*out = default_selection();
		return true;
	}
	std::sort(s.syscalls.begin(), s.syscalls.end());
	s.syscalls.erase(std::unique(s.syscalls.begin(), s.syscalls.end()), s.syscalls.end());
	*out = s;
	return true;
}

bool apply_selection(device_set &ds, const capture_selection &sel, std::string *error)
{
	for (uint32_t nr : sel.syscalls) {
		// Both device functions return 0 or a negative errno. The first failure ends the work, and
		// what was enabled before it stays enabled.
		int r = enable_syscall(ds, nr);
		if (r != 0) {
			*error = "cannot enable system call " + std::to_string(nr) + ": " + strerror(-r);
			return false;
		}
	}
	for (uint32_t code = 0; code < TP_COUNT; code++) {
		if (!(sel.tracepoints & bit(code)))
			continue;
		int r = attach_tracepoint(ds, code);
		if (r != 0) {
			*error = std::string("cannot attach the ") + tracepoint_name_of_code(code) +
				 " tracepoint: " + strerror(-r);
			return false;
		}
	}
	return true;
}

} // namespace orvik
