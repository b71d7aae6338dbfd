/*
 * The simulated kernel's descriptor inodes of the current task, for the
 * pipe fillers.
 */
#ifndef ORVIK_SIM_SYS_H
#define ORVIK_SIM_SYS_H

#include "../src/platform/platform.h"

namespace sim {

/* Back to an empty descriptor table. */
void sys_reset();

/* A descriptor slot holding a file with this inode number; ino 0 leaves a
 * file without inode in the slot. */
void set_fd_ino(plat_s32 fd, plat_u64 ino);
void clear_fd(plat_s32 fd);


} // namespace sim

#endif
