/*
 * The simulated kernel's tracepoint registry: the records that
 * plat_for_each_tracepoint walks, and a count of the grace-period waits.
 */
#ifndef ORVIK_SIM_TRACEPOINTS_H
#define ORVIK_SIM_TRACEPOINTS_H

#include <string>
#include <vector>

#include "../src/platform/platform.h"

/* A simulated tracepoint record. */
struct plat_tp {
	std::string name;
};

namespace sim {

/* The tracepoints a Debian arm64 kernel has that matter here (the seven the
 * module hooks, the page-fault ones it does not have, and a few others),
 * each once; the wait count back to 0. */
void tracepoints_reset();
/* Removes every record of that name; true if there was one. */
bool tracepoint_remove(const std::string &name);
/* Adds one more record (duplicates allowed), returns it. */
plat_tp *tracepoint_add(const std::string &name);
/* The record of that name (the first one), or null. */
plat_tp *tracepoint_find(const std::string &name);
/* Names in walk order. */
std::vector<std::string> tracepoint_names();
/* Calls of plat_tp_sync so far. */
int tp_sync_count();

} // namespace sim

#endif
