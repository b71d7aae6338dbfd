/*
 * The cgroup list of the last process snapshot, kept per CPU: every
 * process event of a task writes the same list while the task stays in
 * its cgroups, and making it (a path walk per cgroup) is the dearest step
 * of a snapshot. A list is kept only when its cgroups' paths never change
 * (plat_task_cgroups.stable) and is written again only while the task's
 * entries keep the same ids (plat_task_cgroups_unchanged).
 *
 * Each CPU's entry is used only by the probe running on that CPU, with
 * preemption disabled, and process events never nest: no lock.
 */
#ifndef ORVIK_CGROUP_LIST_CACHE_H
#define ORVIK_CGROUP_LIST_CACHE_H

#include "../ppm_events/filler_context.h"

struct cgroup_list_cache {
	plat_u64 id[PLAT_CGROUP_LIST_LEN];
	plat_u32 len;
	plat_u8 filled;
	plat_u8 list[STRING_STORAGE_SIZE];
};

/* The entries of every possible CPU, made at load (a load step) and freed
 * at unload; creating them again empties them. Without them every list is
 * made afresh. */
int cgroup_list_cache_create(void);
void cgroup_list_cache_destroy(void);

/* The entry of the running CPU, or null. */
cgroup_list_cache *cgroup_list_cache_here(void);

/* Whether the entry holds the list of task t's cgroups. */
bool cgroup_list_cache_holds(const cgroup_list_cache *c, const plat_task *t);

/* Keeps the list of len bytes made from set, when set is stable. */
void cgroup_list_cache_keep(cgroup_list_cache *c, const plat_task_cgroups *set,
			    const plat_u8 *list, plat_u32 len);

#endif
