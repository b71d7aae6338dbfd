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

namespace orvik {

struct capture_selection {
	std::vector<uint32_t> syscalls; /* native numbers, ascending */
	uint32_t tracepoints = 0;       /* bit set of tracepoint codes */
};

/* Every system call, and every tracepoint but the context switch (which
 * fires on every schedule; ask for it by name). */
capture_selection default_selection();

/* Resolves names; an empty list gives the default. A call brings the
 * tracepoints that report it: sys_exit always, sys_enter for the calls
 * also recorded at entry (openat, connect, openat2), the exec tracepoint
 * for execve and execveat, the fork tracepoint for clone and clone3, the
 * process-exit tracepoint for exit and exit_group. False with *error
 * naming the first unknown name. */
bool resolve_selection(const std::vector<std::string> &names, capture_selection *out, std::string *error);

/* Enables the calls and attaches the tracepoints on the consumer of ds. */
bool apply_selection(device_set &ds, const capture_selection &sel, std::string *error);

} // namespace orvik

#endif
