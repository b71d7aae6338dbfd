/*
 * The simulated kernel's memory, descriptor and credential facts of the
 * current task, for the memory, IPC and administration fillers.
 */
#ifndef ORVIK_SIM_SYS_H
#define ORVIK_SIM_SYS_H

#include "../src/platform/platform.h"

namespace sim {

/* Back to a task without memory map, with an empty descriptor table and
 * no capabilities. */
void sys_reset();

/* The memory map's figures in pages (the simulated pages are 4 KiB) and
 * its signed counters, as the kernel keeps them; has_mm false: no map. */
struct mm_pages {
	bool has_mm = true;
	plat_u64 total_vm = 0;
	plat_s64 rss_file = 0;
	plat_s64 rss_anon = 0;
	plat_s64 rss_shmem = 0;
	plat_s64 swapents = 0;
};
void set_mm(const mm_pages &mm);

/* A descriptor slot holding a file with this inode number; ino 0 leaves a
 * file without inode in the slot. */
void set_fd_ino(plat_s32 fd, plat_u64 ino);
void clear_fd(plat_s32 fd);

void set_caps(const plat_cap_sets &caps);

} // namespace sim

#endif
