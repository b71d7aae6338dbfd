/*
 * Names of the platform's system calls and of the module's tracepoints.
 *
 * The routing table knows calls by native number and by the system's own
 * code; users know them by name. These tables let the decoder name the
 * generic event's code and let the capture tool select calls by name.
 */
#ifndef ORVIK_LIB_SYSCALL_NAMES_H
#define ORVIK_LIB_SYSCALL_NAMES_H

#include <stdint.h>

namespace orvik {

struct syscall_name {
	uint32_t nr;      /* native number, 0 to 511 */
	const char *name; /* the kernel's name for the call */
};

/* Every native number that has a system call, in number order. */
extern const syscall_name g_syscall_names[];
extern const unsigned g_syscall_name_count;

/* Name of a native number, or null when it has no system call. */
const char *syscall_name_of_nr(uint32_t nr);

/* Native number of a name, or -1 when the platform has no such call. */
int syscall_nr_of_name(const char *name);

/* Name of a call by the system's own code (the generic event's "ID"),
 * through the routing table; null when no native number carries the code. */
const char *syscall_name_of_code(uint32_t code);

/* Tracepoint names by tracepoint code 0 to 8 ("sys_enter" ... ), or null. */
const char *tracepoint_name_of_code(uint32_t code);

/* Tracepoint code of a name, or -1. Accepts the kernel's tracepoint names
 * and the names of the events they write ("switch", "procexit",
 * "signaldeliver"). */
int tracepoint_code_of_name(const char *name);

} // namespace orvik

#endif
