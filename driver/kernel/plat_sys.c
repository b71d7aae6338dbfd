// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The platform functions of the memory, IPC and administration fillers on
 * a real kernel: memory figures, descriptor inodes and capability sets of
 * the current task. All run on the data path, with preemption disabled.
 */
#include <linux/cred.h>
#include <linux/fdtable.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/mm_types.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/version.h>

#include "platform/platform.h"

/* A resident-set or swap counter as its non-negative reading. */
static u64 mm_counter_pages(struct mm_struct *mm, int member)
{
	long v = (long)get_mm_counter(mm, member);

	return v < 0 ? 0 : (u64)v;
}

void plat_current_mm_kib(struct plat_mm_kib *out)
{
	struct mm_struct *mm = current->mm;
	const unsigned int shift = PAGE_SHIFT - 10;

	out->vm_size = 0;
	out->vm_rss = 0;
	out->vm_swap = 0;
	if (!mm)
		return;
	/* The current task's own map cannot go away under its own probe. */
	out->vm_size = (u64)READ_ONCE(mm->total_vm) << shift;
	out->vm_rss = (mm_counter_pages(mm, MM_FILEPAGES) + mm_counter_pages(mm, MM_ANONPAGES) +
		       mm_counter_pages(mm, MM_SHMEMPAGES))
		      << shift;
	out->vm_swap = mm_counter_pages(mm, MM_SWAPENTS) << shift;
}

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

static u64 cap_word(kernel_cap_t c)
{
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 3, 0)
	return ((u64)c.cap[1] << 32) | c.cap[0];
#else
	return c.val;
#endif
}

void plat_current_caps(struct plat_cap_sets *out)
{
	const struct cred *cred = get_current_cred();

	out->inheritable = cap_word(cred->cap_inheritable);
	out->permitted = cap_word(cred->cap_permitted);
	out->effective = cap_word(cred->cap_effective);
	put_cred(cred);
}
