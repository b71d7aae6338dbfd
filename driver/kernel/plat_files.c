// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Descriptor facts of the current task on a real kernel: what a slot of its
 * descriptor table refers to (device, inode, created, overlay layer), read
 * under the table's spin lock, and the path of the file, resolved while a
 * counted reference pins it.
 *
 * Runs in the probes with preemption disabled: nothing here sleeps. The
 * exit probe runs in the task's own context at the end of its system call,
 * where it holds no lock of its descriptor table.
 *
 * The slot is read under the lock, not only under RCU: another thread of
 * the task may close the descriptor meanwhile, and then neither the file
 * (its memory is reused for new files without a grace period on newer
 * kernels) nor its dentry (freed at once for pseudo files such as pipes and
 * sockets) may be read. The lock keeps the file in the table, and so
 * referenced, while its facts are read; it costs two atomic instructions.
 */
#include <linux/dcache.h>
#include <linux/err.h>
#include <linux/fdtable.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/path.h>
#include <linux/sched.h>
#include <linux/spinlock.h>

#include "platform/platform.h"
#include "plat_task.h"

/* The facts of one slot, all 0 when it holds no file. */
static __always_inline struct plat_fd_slot slot_facts(plat_s32 fd)
{
	struct plat_fd_slot out = { 0 };
	struct files_struct *files = current->files;
	struct file *file;
	struct inode *inode;

	if (fd < 0 || !files)
		return out;
	spin_lock(&files->file_lock);
	/* Checks the descriptor against the current table's max_fds. */
	file = files_lookup_fd_locked(files, (unsigned int)fd);
	if (file) {
		const struct dentry *d = file->f_path.dentry;

		out.found = 1;
		/* Only a file of an overlay mount has a layer: the common
		 * case is decided here without a call. */
		if (d && d->d_sb && d->d_sb->s_magic == OVERLAYFS_SUPER_MAGIC)
			out.overlay_layer = (plat_u8)orvik_overlay_layer(file);
		inode = file->f_inode;
		if (inode) {
			out.ino = inode->i_ino;
			if (inode->i_sb)
				out.dev = (plat_u32)inode->i_sb->s_dev;
		}
		out.created = (file->f_mode & FMODE_CREATED) ? 1 : 0;
	}
	spin_unlock(&files->file_lock);
	return out;
}

/* Out of line: the look-up of the slot alone keeps a small frame. */
static noinline const char *pinned_path(plat_s32 fd, char *buf, plat_size size)
{
	struct file *file;
	char *p;

	if (!buf || size == 0 || size > INT_MAX)
		return NULL;
	file = fget((unsigned int)fd);
	if (!file)
		return NULL;
	p = d_path(&file->f_path, buf, (int)size);
	fput(file);
	return IS_ERR(p) ? NULL : p;
}

struct plat_fd_slot plat_fd_slot_get(plat_s32 fd)
{
	return slot_facts(fd);
}

void plat_fd_facts_get(plat_s32 fd, plat_u32 want, struct plat_fd_facts *out, char *buf,
		   plat_size size)
{
	const struct plat_fd_slot s = slot_facts(fd);

	out->found = s.found;
	out->created = s.created;
	out->overlay_layer = s.overlay_layer;
	out->dev = s.dev;
	out->ino = s.ino;
	out->path = NULL;
	if (fd >= 0 && (want & PLAT_FD_PATH))
		out->path = pinned_path(fd, buf, size);
}
