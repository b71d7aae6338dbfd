// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The platform functions of the memory, IPC and administration fillers on
 * a real kernel: the inode of a descriptor of the current task. Runs on the
 * data path, with preemption disabled.
 */
#include <linux/fdtable.h>
#include <linux/fs.h>
#include <linux/sched.h>
#include <linux/spinlock.h>

#include "platform/platform.h"

int plat_current_fd_ino(plat_s32 fd, plat_u64 *ino)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;
	struct file *f;
	int res = -ENOENT;

	if (!files || fd < 0)
		return -ENOENT;
	spin_lock(&files->file_lock);
	fdt = files_fdtable(files);
	if ((unsigned int)fd < fdt->max_fds) {
		f = rcu_dereference_protected(fdt->fd[fd], lockdep_is_held(&files->file_lock));
		if (f && f->f_inode) {
			*ino = f->f_inode->i_ino;
			res = 0;
		}
	}
	spin_unlock(&files->file_lock);
	return res;
}
