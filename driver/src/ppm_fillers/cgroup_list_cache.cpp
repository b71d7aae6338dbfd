/*
 * The per-CPU cgroup list entries (see cgroup_list_cache.h).
 */
#include "cgroup_list_cache.h"
#include "../platform/log.h"

namespace {

cgroup_list_cache *g_cgroup_list_caches;
plat_u32 g_cgroup_list_cache_cpus;

} // namespace

int cgroup_list_cache_create(void)
{
	const plat_u32 cpus = plat_nr_cpu_ids();

	if (g_cgroup_list_caches) {
		__builtin_memset(g_cgroup_list_caches, 0, cpus * sizeof(cgroup_list_cache));
		return 0;
	}
	g_cgroup_list_caches =
		static_cast<cgroup_list_cache *>(plat_vzalloc(cpus * sizeof(cgroup_list_cache)));
	if (!g_cgroup_list_caches) {
		ORVIK_ERR("allocating the cgroup lists of %u CPUs failed", cpus);
		return -PLAT_ENOMEM;
	}
	g_cgroup_list_cache_cpus = cpus;
	return 0;
}

void cgroup_list_cache_destroy(void)
{
	plat_vfree(g_cgroup_list_caches);
	g_cgroup_list_caches = nullptr;
	g_cgroup_list_cache_cpus = 0;
}

cgroup_list_cache *cgroup_list_cache_here(void)
{
	const plat_u32 cpu = plat_current_cpu();

	if (!g_cgroup_list_caches || cpu >= g_cgroup_list_cache_cpus)
		return nullptr;
	return &g_cgroup_list_caches[cpu];
}

bool cgroup_list_cache_holds(const cgroup_list_cache *c, const plat_task *t)
{
	return c->filled && plat_task_cgroups_unchanged(t, c->id);
}

void cgroup_list_cache_keep(cgroup_list_cache *c, const plat_task_cgroups *set,
			    const plat_u8 *list, plat_u32 len)
{
	if (!set->stable || len > sizeof(c->list))
		return;
	__builtin_memcpy(c->id, set->id, sizeof(c->id));
	__builtin_memcpy(c->list, list, len);
	c->len = len;
	c->filled = 1;
}
