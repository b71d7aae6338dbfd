/*
 * The simulated kernel's process facts behind the task section of
 * platform.h. A task without a task_state has its pid and tgid and
 * nothing else: no memory map, no terminal, no cgroups, no executable.
 */
#include "sim_task.h"

#include <cstring>
#include <set>
#include <string>

namespace {

plat_s32 g_subsys_ids[14] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

} // namespace

namespace sim {

void set_cgroup_subsys_id(plat_u32 list_index, plat_s32 id)
{
	if (list_index < 14)
		g_subsys_ids[list_index] = id;
}

void cgroup_subsys_reset()
{
	for (plat_s32 i = 0; i < 14; i++)
		g_subsys_ids[i] = i;
}

} // namespace sim

extern "C" {

void plat_task_read_ids(const struct plat_task *t, struct plat_task_ids *out)
{
	*out = t->state ? t->state->ids : plat_task_ids{};
	out->pid = t->pid;
	out->tgid = t->tgid;
	out->comm[sizeof(out->comm) - 1] = '\0';
	if (!t->state) {
		out->pidns_is_init = 1;
		out->children_pidns_is_init = 1;
	}
}

void plat_task_read_mem(const struct plat_task *t, struct plat_task_mem *out)
{
	*out = plat_task_mem{};
	if (!t->state)
		return;
	if (t->state->mem.has_mm)
		*out = t->state->mem;
	out->maj_flt = t->state->mem.maj_flt;
	out->min_flt = t->state->mem.min_flt;
}

void plat_task_read_creds(const struct plat_task *t, struct plat_task_creds *out)
{
	*out = t->state ? t->state->creds : plat_task_creds{};
}

int plat_task_read_tty(const struct plat_task *t, struct plat_task_tty *out)
{
	if (!t->state || !t->state->has_tty)
		return -1;
	*out = t->state->tty;
	return 0;
}

plat_s32 plat_cgroup_subsys_id(plat_u32 list_index)
{
	return list_index < 14 ? g_subsys_ids[list_index] : -1;
}

namespace {

/* The path of the task's cgroup of subsystem id, or null without one. */
const std::string *cgroup_of(const struct plat_task *t, plat_s32 subsys_id)
{
	if (!t->state)
		return nullptr;
	auto it = t->state->cgroups.find(subsys_id);
	return it == t->state->cgroups.end() ? nullptr : &it->second;
}

} // namespace

int plat_task_cgroup_path(const struct plat_task *t, plat_s32 subsys_id, char *buf,
			  plat_size size)
{
	const std::string *path = cgroup_of(t, subsys_id);
	if (!path)
		return PLAT_CGROUP_ABSENT;
	if (t->state->cgroup_errors.count(subsys_id))
		return -36; /* ENAMETOOLONG, as the kernel may answer */
	/* Like the kernel's: as much as fits, always terminated, and the full
	 * length. */
	if (size) {
		size_t n = path->size() < size - 1 ? path->size() : size - 1;
		memcpy(buf, path->data(), n);
		buf[n] = '\0';
	}
	return (int)path->size();
}

/* The simulation's cgroups are their paths: subsystems with equal paths
 * share a key (the interned path); a subsystem whose path fails has a key
 * of its own. */
const void *plat_task_cgroup_key(const struct plat_task *t, plat_s32 subsys_id)
{
	static std::set<std::string> interned;
	const std::string *path = cgroup_of(t, subsys_id);
	if (!path || t->state->cgroup_errors.count(subsys_id))
		return path;
	return &*interned.insert(*path).first;
}

void plat_task_read_exe(const struct plat_task *t, struct plat_exe_facts *out, char *buf,
		   plat_size size)
{
	*out = plat_exe_facts{};
	out->path_off = -1;
	if (!t->state || !t->state->mem.has_mm || !t->state->exe.present)
		return;
	*out = t->state->exe;
	out->path_off = -1;
	out->path_len = 0;
	const std::string &path = t->state->exe_path;
	/* Like d_path: the name at the end of the buffer. */
	if (!t->state->exe_path_fails && buf && path.size() + 1 <= size) {
		size_t off = size - path.size() - 1;
		memcpy(buf + off, path.c_str(), path.size() + 1);
		out->path_off = (plat_s32)off;
		out->path_len = (plat_u32)path.size();
	}
}

void plat_task_read_family(const struct plat_task *t, struct plat_task_family *out)
{
	*out = t->state ? t->state->family : plat_task_family{};
	out->pid = t->pid;
}

const char *plat_binprm_filename(const struct plat_binprm *b)
{
	return b ? b->filename : nullptr;
}

} // extern "C"
