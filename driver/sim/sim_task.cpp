/*
 * The simulated kernel's process facts behind the task section of
 * platform.h. A task without a task_state has its pid and tgid and
 * nothing else: no memory map, no terminal, no cgroups, no executable.
 */
#include "sim_task.h"

#include <cstring>
#include <map>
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

namespace {

/* A simulated cgroup: its path, whether the path cannot be made, and an id
 * of its own. Equal paths (with equal failure) are one cgroup. */
struct sim_cgroup {
	std::string path;
	bool fails;
	plat_u64 id;
};

const sim_cgroup *intern_cgroup(const std::string &path, bool fails)
{
	static std::map<std::pair<std::string, bool>, sim_cgroup> interned;
	auto it = interned.find({path, fails});
	if (it == interned.end())
		it = interned.emplace(std::make_pair(path, fails),
				      sim_cgroup{path, fails, interned.size() + 1}).first;
	return &it->second;
}

plat_u64 g_cgroup_path_reads;

} // namespace

namespace sim {

plat_u64 cgroup_path_reads()
{
	return g_cgroup_path_reads;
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

void plat_task_read_files(const struct plat_task *t, struct plat_task_files *out)
{
	plat_task_ids ids;

	plat_task_read_ids(t, &ids);
	*out = {ids.nofile_cur, ids.files_id};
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

void plat_task_read_cgroups(const struct plat_task *t, struct plat_task_cgroups *out)
{
	*out = plat_task_cgroups{};
	out->stable = 1;
	for (plat_u32 i = 0; i < PLAT_CGROUP_LIST_LEN; i++) {
		const plat_s32 subsys_id = g_subsys_ids[i];
		if (subsys_id < 0) {
			out->lacking |= 1U << i;
			out->id[i] = PLAT_CGROUP_LACKING;
			continue;
		}
		if (!t->state)
			continue;
		auto it = t->state->cgroups.find(subsys_id);
		if (it == t->state->cgroups.end())
			continue;
		const bool fails = t->state->cgroup_errors.count(subsys_id) != 0;
		const sim_cgroup *cg = intern_cgroup(it->second, fails);
		auto id = t->state->cgroup_ids.find(subsys_id);
		out->cgroup[i] = cg;
		out->id[i] = id == t->state->cgroup_ids.end() ? cg->id : id->second;
		if (fails || t->state->cgroups_renamable)
			out->stable = 0;
	}
}

int plat_task_cgroups_unchanged(const struct plat_task *t, const plat_u64 id[PLAT_CGROUP_LIST_LEN])
{
	plat_task_cgroups now;

	plat_task_read_cgroups(t, &now);
	for (plat_u32 i = 0; i < PLAT_CGROUP_LIST_LEN; i++)
		if (now.id[i] != id[i])
			return 0;
	return 1;
}

int plat_cgroup_path(const void *cgroup, char *buf, plat_size size)
{
	const sim_cgroup *cg = static_cast<const sim_cgroup *>(cgroup);

	g_cgroup_path_reads++;
	if (cg->fails)
		return -36; /* ENAMETOOLONG, as the kernel may answer */
	/* Like the kernel's: as much as fits, always terminated, and the full
	 * length. */
	if (size) {
		size_t n = cg->path.size() < size - 1 ? cg->path.size() : size - 1;
		memcpy(buf, cg->path.data(), n);
		buf[n] = '\0';
	}
	return (int)cg->path.size();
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
