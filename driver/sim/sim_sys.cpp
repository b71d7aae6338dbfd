/*
 * Simulated descriptor inodes.
 */
#include "sim_sys.h"

#include <map>

namespace {

struct sys_state {
	/* fd -> inode number, 0 for a file without inode. */
	std::map<plat_s32, plat_u64> fds;
};

sys_state &st()
{
	static sys_state s;
	return s;
}

} // namespace

namespace sim {

void sys_reset() { st() = sys_state(); }
void set_fd_ino(plat_s32 fd, plat_u64 ino) { st().fds[fd] = ino; }
void clear_fd(plat_s32 fd) { st().fds.erase(fd); }

} // namespace sim

int plat_current_fd_ino(plat_s32 fd, plat_u64 *ino)
{
	auto it = st().fds.find(fd);
	if (it == st().fds.end() || it->second == 0)
		return -PLAT_ENOENT;
	*ino = it->second;
	return 0;
}
