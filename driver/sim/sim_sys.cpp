/*
 * Simulated memory figures, descriptor inodes and capability sets.
 */
#include "sim_sys.h"

#include <map>

namespace {

struct sys_state {
	sim::mm_pages mm = {false, 0, 0, 0, 0, 0};
	/* fd -> inode number, 0 for a file without inode. */
	std::map<plat_s32, plat_u64> fds;
	plat_cap_sets caps = {0, 0, 0};
};

sys_state &st()
{
	static sys_state s;
	return s;
}

constexpr unsigned SIM_PAGE_SHIFT = 12;

plat_u64 non_negative(plat_s64 v)
{
	return v < 0 ? 0 : (plat_u64)v;
}

} // namespace

namespace sim {

void sys_reset() { st() = sys_state(); }
void set_mm(const mm_pages &mm) { st().mm = mm; }
void set_fd_ino(plat_s32 fd, plat_u64 ino) { st().fds[fd] = ino; }
void clear_fd(plat_s32 fd) { st().fds.erase(fd); }
void set_caps(const plat_cap_sets &caps) { st().caps = caps; }

} // namespace sim

void plat_current_mm_kib(struct plat_mm_kib *out)
{
	const sim::mm_pages &mm = st().mm;
	const unsigned shift = SIM_PAGE_SHIFT - 10;

	*out = {0, 0, 0};
	if (!mm.has_mm)
		return;
	out->vm_size = mm.total_vm << shift;
	out->vm_rss = (non_negative(mm.rss_file) + non_negative(mm.rss_anon) +
		       non_negative(mm.rss_shmem))
		      << shift;
	out->vm_swap = non_negative(mm.swapents) << shift;
}

int plat_current_fd_ino(plat_s32 fd, plat_u64 *ino)
{
	auto it = st().fds.find(fd);
	if (it == st().fds.end() || it->second == 0)
		return -PLAT_ENOENT;
	*ino = it->second;
	return 0;
}

void plat_current_caps(struct plat_cap_sets *out)
{
	*out = st().caps;
}
