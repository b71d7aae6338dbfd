/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * A descriptor's file of the current task, held while a probe reads it,
 * without a lock or a sleep, by the kernel's own rules for its lockless
 * look-ups (fdget), and inline up to 6.12:
 *
 * - a table no other task shares (its count is 1): the file is borrowed
 *   without a reference, as fdget borrows it; no other task can close the
 *   descriptor while this one runs its probe;
 * - a shared table: the file is looked up under RCU, counted only while
 *   its count is not 0, and kept only when the slot and the table still
 *   hold it after that. Since 6.7 a file's memory is reused for new files
 *   without a grace period: only a count taken and checked this way keeps
 *   it this file. The count is given back by a plain decrement unless it
 *   is the last one, which only fput may release;
 * - from 6.13 on (the count's own type, whose last put only fput may
 *   make): fdget and fdput.
 *
 * fd_hold_get and fd_hold_put are the whole way. fd_hold_try and
 * fd_hold_try_put are its common cases without a call, for a caller that
 * keeps the rare ones out of line: fd_hold_try answers FD_TRY_AGAIN where
 * fd_hold_get would have to retry or call (the file's count at 0, or
 * always from 6.13 on), FD_TRY_STALE (a count held on a file that left the
 * slot meanwhile, to be given back by fd_hold_put before the whole way);
 * fd_hold_try_put answers false for the last reference, which fd_hold_put
 * releases.
 *
 * O_PATH files are held as any other: the callers decide what they read
 * of them.
 */
#ifndef ORVIK_FD_HOLD_H
#define ORVIK_FD_HOLD_H

#include <linux/atomic.h>
#include <linux/fdtable.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/nospec.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/version.h>

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 13, 0)
#define ORVIK_FD_HOLD_BY_FDGET 1
#endif

#ifndef fd_file
/* 6.1's struct fd names its file; 6.12 packs it into a word. */
#define fd_file(f) ((f).file)
#endif

struct fd_hold {
	struct file *file; /* null: no file at the descriptor */
#ifdef ORVIK_FD_HOLD_BY_FDGET
	struct fd f;
	struct file *path_only; /* an O_PATH file, which fdget leaves out */
#else
	bool counted; /* a reference was taken, to be given back */
#endif
};

enum fd_try { FD_TRY_HELD, FD_TRY_AGAIN, FD_TRY_STALE };

#ifdef ORVIK_FD_HOLD_BY_FDGET

static __always_inline enum fd_try fd_hold_try(unsigned int fd, struct fd_hold *h)
{
	return FD_TRY_AGAIN;
}

static __always_inline bool fd_hold_try_put(struct fd_hold *h)
{
	return false;
}

static __always_inline struct file *fd_hold_get(unsigned int fd, struct fd_hold *h)
{
	h->path_only = NULL;
	h->f = fdget(fd);
	h->file = fd_file(h->f);
	if (!h->file)
		h->file = h->path_only = fget_raw(fd);
	return h->file;
}

static __always_inline void fd_hold_put(struct fd_hold *h)
{
	if (h->path_only)
		fput(h->path_only);
	else
		fdput(h->f);
}

#else

/* One look at the table; FD_TRY_AGAIN only for a count found at 0. */
static __always_inline enum fd_try fd_hold_try(unsigned int fd, struct fd_hold *h)
{
	struct files_struct *files = current->files;
	struct fdtable *fdt;
	struct file __rcu **slot;
	struct file *file;

	h->counted = false;
	h->file = NULL;
	if (!files)
		return FD_TRY_HELD;
	/* As fdget: the acquire pairs with the decrement of the table's
	 * last other user, so that its closes are seen. */
	if (likely(atomic_read_acquire(&files->count) == 1)) {
		h->file = files_lookup_fd_raw(files, fd);
		return FD_TRY_HELD;
	}
	rcu_read_lock();
	fdt = rcu_dereference_raw(files->fdt);
	if (fd >= fdt->max_fds)
		goto held;
	slot = fdt->fd + array_index_nospec(fd, fdt->max_fds);
	file = rcu_dereference_raw(*slot);
	if (!file)
		goto held;
	/* A full barrier: the loads below see the slot as it is with the
	 * count taken. */
	if (unlikely(!atomic_long_inc_not_zero(&file->f_count))) {
		rcu_read_unlock();
		return FD_TRY_AGAIN;
	}
	h->file = file;
	h->counted = true;
	if (unlikely(file != rcu_dereference_raw(*slot) ||
		     fdt != rcu_dereference_raw(files->fdt))) {
		rcu_read_unlock();
		return FD_TRY_STALE;
	}
held:
	rcu_read_unlock();
	return FD_TRY_HELD;
}

static __always_inline bool fd_hold_try_put(struct fd_hold *h)
{
	/* Not the last reference: fput would only decrement it. */
	return !h->counted || atomic_long_add_unless(&h->file->f_count, -1, 1);
}

static __always_inline void fd_hold_put(struct fd_hold *h)
{
	if (!fd_hold_try_put(h))
		fput(h->file);
}

static __always_inline struct file *fd_hold_get(unsigned int fd, struct fd_hold *h)
{
	for (;;) {
		const enum fd_try t = fd_hold_try(fd, h);

		if (t == FD_TRY_HELD)
			return h->file;
		if (t == FD_TRY_STALE)
			fd_hold_put(h);
	}
}

#endif

#endif
