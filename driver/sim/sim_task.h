/*
 * Process facts of simulated tasks: identity, memory map, credentials,
 * terminal, cgroups, executable file and the exit rule's family facts, as
 * the task section of platform.h hands them out. A test builds a
 * task_state, hangs it on a plat_task and sets what its case needs.
 */
#ifndef ORVIK_SIM_TASK_H
#define ORVIK_SIM_TASK_H

#include <map>
#include <string>

#include "sim.h"

/* A simulated exec record. */
struct plat_binprm {
	const char *filename = nullptr;
};

namespace sim {

struct task_state {
	/* pid and tgid are taken from the plat_task. */
	plat_task_ids ids = {};
	plat_task_mem mem = {};
	plat_task_creds creds = {};
	bool has_tty = false;
	plat_task_tty tty = {};
	/* By kernel subsystem id: the cgroup path; a missing id has no entry. */
	std::map<plat_s32, std::string> cgroups;
	/* Subsystem ids whose path cannot be made. */
	std::map<plat_s32, bool> cgroup_errors;
	/* By kernel subsystem id: the cgroup's id, where a test sets it; else
	 * each distinct path (and failure) is a cgroup with an id of its own. */
	std::map<plat_s32, plat_u64> cgroup_ids;
	/* The cgroups are of a hierarchy that renames (cgroup v1): their
	 * lists are not stable. */
	bool cgroups_renamable = false;
	/* The executable; path_off and path_len are set by the simulation. */
	plat_exe_facts exe = {};
	std::string exe_path;
	bool exe_path_fails = false;
	/* pid is taken from the plat_task. */
	plat_task_family family = {};
};

/* The kernel's subsystem id of list entry i (0 "cpuset" .. 13 "misc"),
 * -1 for a subsystem the simulated kernel lacks. Reset: ids 0 to 13. */
void set_cgroup_subsys_id(plat_u32 list_index, plat_s32 id);
void cgroup_subsys_reset();
/* Calls of plat_cgroup_path so far (a path walk on a real kernel). */
plat_u64 cgroup_path_reads();

} // namespace sim

#endif
