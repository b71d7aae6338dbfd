// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Descriptor facts of the current task on a real kernel: what a slot of its
 * descriptor table refers to (device, inode, created, overlay layer) and
 * the path of that same file, both read while one hold on the file keeps
 * it: an event's dev/ino and path never describe two files.
 *
 * Runs in the probes with preemption disabled, so nothing here may wait,
 * not even for a spin lock: on PREEMPT_RT kernels spin locks sleep. The
 * file is held the way the kernel's own system calls hold theirs (fdget):
 * borrowed without a reference while the task's descriptor table is not
 * shared, since no other task can then close the descriptor while this one
 * runs its probe, and otherwise with a reference taken under RCU by the
 * kernel's lockless look-up, which takes it only while the count is not 0
 * and checks that the slot still holds the file (on newer kernels a file's
 * memory is reused for new files without a grace period). The descriptor
 * table's lock is never taken.
 */
#include <linux/dcache.h>
#include <linux/err.h>
#include <linux/fdtable.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/fs_struct.h>
#include <linux/magic.h>
#include <linux/mount.h>
#include <linux/path.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/seqlock.h>
#include <linux/uaccess.h>

#include "platform/platform.h"
#include "fd_hold.h"
#include "plat_task.h"

/* ---- the path of a file ---- */

/*
 * The head of the kernel's mount record, which embeds the vfsmount the
 * file's path names: its parent mount and where it is mounted on it.
 * Unchanged from 6.1 to 6.12; read only with fault-tolerant copies.
 */
struct orvik_mount_head {
	struct hlist_node mnt_hash;
	void *mnt_parent;
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
};

/* The mount a mount is mounted on, where, and that mount's root. */
static int read_mount_up(const struct vfsmount *mnt, const struct vfsmount **parent,
			 struct dentry **mountpoint, struct dentry **parent_root)
{
	const struct orvik_mount_head *m = container_of(mnt, struct orvik_mount_head, mnt);
	const struct orvik_mount_head *up;
	void *p = NULL;
	struct dentry *d = NULL, *r = NULL;

	if (copy_from_kernel_nofault(&p, &m->mnt_parent, sizeof(p)) || !p ||
	    copy_from_kernel_nofault(&d, &m->mnt_mountpoint, sizeof(d)) || !d)
		return -EFAULT;
	up = p;
	if (copy_from_kernel_nofault(&r, &up->mnt.mnt_root, sizeof(r)) || !r)
		return -EFAULT;
	*parent = &up->mnt;
	*mountpoint = d;
	*parent_root = r;
	return 0;
}

/* A sequence count read without waiting for its writer: odd while one
 * writes. */
static __always_inline unsigned int seq_now(const seqcount_t *s)
{
	return smp_load_acquire(&s->sequence);
}

/* The deepest path walked: far beyond any name that fits the buffer. */
#define ORVIK_PATH_MAX_STEPS 4096

/*
 * d_path's walk without its locks: the names from the file up to the
 * task's root, crossing mounts, under RCU (dentries, their names and
 * mount records are freed only after a grace period), checked against
 * the rename and root sequence counts instead of waiting for their
 * writers. NULL when a rename or a change of the root ran meanwhile: the
 * path is then unknown. Not checked against mount changes (the mount
 * lock's count is the kernel's own): a mount moved meanwhile may give its
 * old place.
 */
static char *path_without_locks(const struct path *path, char *buf, int buflen)
{
	/* The bare counts: the seqlock's own readers would wait for a writer
	 * (on PREEMPT_RT by taking its lock). seqprop_ptr finds the count in
	 * both forms of the task's root count: a count beside a spin lock up
	 * to 6.12, a seqlock on 7.x. */
	const seqcount_t *renames = seqprop_ptr(&rename_lock.seqcount);
	struct fs_struct *fs = current->fs;
	const seqcount_t *roots;
	struct dentry *dentry = path->dentry;
	const struct vfsmount *mnt = path->mnt;
	struct dentry *mnt_root = mnt->mnt_root;
	struct path root;
	unsigned int rename_seq, root_seq;
	char *end = buf + buflen, *p = end, *start;
	int steps = 0;
	u32 i;

	if (!fs || buflen < 2)
		return NULL;
	rcu_read_lock();
	roots = seqprop_ptr(&fs->seq.seqcount);
	root_seq = seq_now(roots);
	root = fs->root;
	if ((root_seq & 1) || read_seqcount_retry(roots, root_seq))
		goto unknown;
	rename_seq = seq_now(renames);
	if (rename_seq & 1)
		goto unknown;
	if (d_unlinked(dentry)) {
		if (buflen < 12)
			goto unknown;
		p -= 11;
		memcpy(p, " (deleted)", 11);
	} else {
		*--p = '\0';
	}
	start = p;
	while (dentry != root.dentry || mnt != root.mnt) {
		const struct dentry *parent = READ_ONCE(dentry->d_parent);
		const unsigned char *name;
		u32 len;

		if (++steps > ORVIK_PATH_MAX_STEPS)
			goto unknown;
		if (dentry == mnt_root) {
			const struct vfsmount *up;
			struct dentry *at, *up_root;

			if (read_mount_up(mnt, &up, &at, &up_root))
				goto unknown;
			if (up == mnt)
				break; /* the global root */
			dentry = at;
			mnt = up;
			mnt_root = up_root;
			continue;
		}
		if (dentry == parent) {
			/* Outside the task's root: as the kernel writes it. */
			p = start;
			break;
		}
		name = smp_load_acquire(&dentry->d_name.name);
		len = READ_ONCE(dentry->d_name.len);
		if ((long)(p - buf) < (long)len + 1)
			goto unknown;
		p -= len + 1;
		p[0] = '/';
		/* A name and a length of two names (a rename meanwhile, which
		 * the count check below catches) stop at the first 0 byte. */
		for (i = 0; i < len && name[i]; i++)
			p[1 + i] = (char)name[i];
		dentry = (struct dentry *)parent;
	}
	if (p == start)
		*--p = '/';
	if (read_seqcount_retry(renames, rename_seq))
		goto unknown;
	rcu_read_unlock();
	return p;
unknown:
	rcu_read_unlock();
	return NULL;
}

char *orvik_file_path(const struct path *path, char *buf, int size)
{
	const struct dentry *d = path->dentry;
	char *p;

	if (!IS_ENABLED(CONFIG_PREEMPT_RT)) {
		p = d_path(path, buf, size);
		return IS_ERR(p) ? NULL : p;
	}
	/* Where spin locks sleep, d_path may wait for a rename's, a mount
	 * change's or a root change's lock. Pseudo files (pipes, sockets,
	 * anonymous inodes) name themselves without a lock, save a DMA
	 * buffer's, whose name has a spin lock of its own. */
	if (d->d_op && d->d_op->d_dname && (!IS_ROOT(d) || d != path->mnt->mnt_root)) {
		if (d->d_sb->s_magic == DMA_BUF_MAGIC)
			return NULL;
		p = d->d_op->d_dname((struct dentry *)d, buf, size);
		return IS_ERR(p) ? NULL : p;
	}
	return path_without_locks(path, buf, size);
}

/* ---- descriptor facts ---- */

/* The facts of a file but its overlay layer. The overlay test reads the
 * inode's super block, which is the file's dentry's, and is read anyway
 * for the device. */
static __always_inline struct plat_fd_slot plain_facts(const struct file *file, bool *on_overlay)
{
	struct plat_fd_slot out = { 0 };
	const struct inode *inode = file->f_inode;

	out.found = 1;
	*on_overlay = false;
	if (inode) {
		const struct super_block *sb = inode->i_sb;

		out.ino = inode->i_ino;
		if (sb) {
			out.dev = (plat_u32)sb->s_dev;
			*on_overlay = sb->s_magic == OVERLAYFS_SUPER_MAGIC;
		}
	}
	out.created = (file->f_mode & FMODE_CREATED) ? 1 : 0;
	return out;
}

static __always_inline struct plat_fd_slot slot_facts(const struct file *file)
{
	bool on_overlay;
	struct plat_fd_slot out = plain_facts(file, &on_overlay);

	/* Only a file of an overlay mount has a layer. */
	if (on_overlay)
		out.overlay_layer = (plat_u8)orvik_overlay_layer(file);
	return out;
}

/* The whole way, for the rare cases of the common one below. */
static noinline struct plat_fd_slot slot_get_held(plat_s32 fd)
{
	struct plat_fd_slot out = { 0 };
	struct fd_hold h;

	if (!fd_hold_get((unsigned int)fd, &h))
		return out;
	out = slot_facts(h.file);
	fd_hold_put(&h);
	return out;
}

static noinline struct plat_fd_slot slot_give_back_and_retry(struct fd_hold h, plat_s32 fd)
{
	fd_hold_put(&h);
	return slot_get_held(fd);
}

static noinline struct plat_fd_slot slot_on_overlay(struct fd_hold h)
{
	const struct plat_fd_slot out = slot_facts(h.file);

	fd_hold_put(&h);
	return out;
}

static noinline struct plat_fd_slot slot_give_back_last(struct fd_hold h, struct plat_fd_slot out)
{
	fd_hold_put(&h);
	return out;
}

/* The common cases make no call (a frame of its own costs more than the
 * look-up): every other one is a tail call to a way that does. */
struct plat_fd_slot plat_fd_slot_get(plat_s32 fd)
{
	struct plat_fd_slot out = { 0 };
	struct fd_hold h;
	bool on_overlay;

	if (fd < 0)
		return out;
	switch (fd_hold_try((unsigned int)fd, &h)) {
	case FD_TRY_HELD:
		break;
	case FD_TRY_STALE:
		return slot_give_back_and_retry(h, fd);
	default:
		return slot_get_held(fd);
	}
	if (!h.file)
		return out;
	out = plain_facts(h.file, &on_overlay);
	if (unlikely(on_overlay))
		return slot_on_overlay(h);
	if (unlikely(!fd_hold_try_put(&h)))
		return slot_give_back_last(h, out);
	return out;
}

/* Out of line: the slot's facts alone keep a small frame. An O_PATH file
 * gets no path, as before the facts shared one hold. */
static noinline const char *held_path(const struct file *file, char *buf, plat_size size)
{
	if (!buf || size == 0 || size > INT_MAX || (file->f_mode & FMODE_PATH))
		return NULL;
	return orvik_file_path(&file->f_path, buf, (int)size);
}

void plat_fd_facts_get(plat_s32 fd, plat_u32 want, struct plat_fd_facts *out, char *buf,
		   plat_size size)
{
	struct plat_fd_slot s = { 0 };
	struct fd_hold h;

	out->path = NULL;
	if (fd >= 0 && fd_hold_get((unsigned int)fd, &h)) {
		s = slot_facts(h.file);
		if (want & PLAT_FD_PATH)
			out->path = held_path(h.file, buf, size);
		fd_hold_put(&h);
	}
	out->found = s.found;
	out->created = s.created;
	out->overlay_layer = s.overlay_layer;
	out->dev = s.dev;
	out->ino = s.ino;
}
