/*
 * The simulated descriptor tables behind plat_fd_facts_get.
 */
#include "sim_files.h"

#include <cstring>
#include <map>

namespace {

struct file_tables {
	std::map<const plat_task *, std::map<plat_s32, sim::open_file>> by_task;
	bool no_table = false;
	int path_lookups = 0;
};

file_tables &ft()
{
	static file_tables instance;
	return instance;
}

} // namespace

namespace sim {

void fd_install(plat_s32 fd, const open_file &f) { ft().by_task[plat_current()][fd] = f; }
void fd_close(plat_s32 fd) { ft().by_task[plat_current()].erase(fd); }
void set_no_file_table(bool none) { ft().no_table = none; }
int path_lookups() { return ft().path_lookups; }

void reset_files()
{
	ft().by_task.clear();
	ft().no_table = false;
	ft().path_lookups = 0;
}

} // namespace sim

extern "C" void plat_fd_facts_get(plat_s32 fd, plat_u32 want, struct plat_fd_facts *out, char *buf,
			      plat_size size)
{
	*out = plat_fd_facts{};
	if (want & PLAT_FD_PATH)
		ft().path_lookups++;
	if (fd < 0 || ft().no_table)
		return;
	auto &table = ft().by_task[plat_current()];
	auto it = table.find(fd);
	if (it == table.end())
		return;
	const sim::open_file &f = it->second;
	out->found = 1;
	out->created = f.created ? 1 : 0;
	out->overlay_layer = f.overlay_layer;
	out->dev = f.dev;
	out->ino = f.ino;
	/* The kernel writes the path at the end of the buffer and fails when
	 * it does not fit; so does this. */
	if ((want & PLAT_FD_PATH) && !f.path_fails && buf && f.path.size() + 1 <= size) {
		char *p = buf + size - (f.path.size() + 1);
		memcpy(p, f.path.c_str(), f.path.size() + 1);
		out->path = p;
	}
}

/* The slot's facts as plat_fd_facts_get reads them, without a path. */
extern "C" struct plat_fd_slot plat_fd_slot_get(plat_s32 fd)
{
	plat_fd_facts f;

	plat_fd_facts_get(fd, 0, &f, nullptr, 0);
	return plat_fd_slot{f.ino, f.dev, f.found, f.created, f.overlay_layer};
}
