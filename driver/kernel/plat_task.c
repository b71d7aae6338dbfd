// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Task facts for the process fillers on a real kernel: identity and pid
 * namespaces, memory map figures, credentials, the controlling terminal,
 * cgroup paths, the executable file and the exit rule's family facts.
 *
 * Every function runs in a tracepoint probe with preemption disabled and
 * never sleeps. Task, credential, cgroup and pid-namespace pointers are
 * read under RCU (the kernel frees them only after a grace period); the
 * executable file is pinned by a counted reference while it is examined;
 * the terminal, which another task may tear down at any moment, is read
 * only with fault-tolerant copies. plat_task_mem is also called inside
 * the scheduler: it takes no lock and reads only counters.
 */
#include <linux/binfmts.h>
#include <linux/capability.h>
#include <linux/cgroup.h>
#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/fdtable.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/kernfs.h>
#include <linux/magic.h>
#include <linux/mm.h>
#include <linux/mm_types.h>
#include <linux/mount.h>
#include <linux/nsproxy.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>
#include <linux/string.h>
#include <linux/tty.h>
#include <linux/tty_driver.h>
#include <linux/uaccess.h>
#include <linux/uidgid.h>
#include <linux/version.h>
#include <linux/audit.h>

#include "platform/platform.h"
#include "plat_task.h"

/* ---- identity ---- */

/* pid_nr_ns without the call: the number of pid in ns, 0 when pid is not
 * seen there. */
static __always_inline pid_t orvik_pid_nr_ns(const struct pid *pid, const struct pid_namespace *ns)
{
	if (pid && ns && ns->level <= pid->level && pid->numbers[ns->level].ns == ns)
		return pid->numbers[ns->level].nr;
	return 0;
}

void plat_task_read_ids(const struct plat_task *pt, struct plat_task_ids *o)
{
	struct task_struct *t = (struct task_struct *)pt;
	struct pid_namespace *ns;
	struct task_struct *parent, *reaper;
	struct nsproxy *nsp;
	struct pid *pid;

	/* Every field is stored once (the callers do not clear the record):
	 * those the namespace walk may leave are 0 first. */
	o->pid = t->pid;
	o->tgid = t->tgid;
	o->vtid = o->vpid = o->vpgid = o->pgid = 0;
	o->has_pidns_reaper = 0;
	o->pidns_reaper_start_time = 0;
	memcpy(o->comm, t->comm, sizeof(o->comm));
	o->comm[sizeof(o->comm) - 1] = '\0';
	o->nofile_cur = task_rlimit(t, RLIMIT_NOFILE);
	o->files_id = (plat_u64)(unsigned long)READ_ONCE(t->files);

	rcu_read_lock();
	parent = rcu_dereference(t->real_parent);
	o->ptid = parent ? parent->pid : 0;

	/* The task's pids as task_pid_nr_ns and its kin read them (the
	 * callers' tasks are alive: the current task, a child that has not
	 * run yet). The active namespace is that of the task's own pid. */
	pid = READ_ONCE(t->thread_pid);
	ns = ns_of_pid(pid);
	o->pidns_is_init = ns == &init_pid_ns;
	if (pid) {
		const struct pid *tgid = rcu_dereference(t->signal->pids[PIDTYPE_TGID]);
		const struct pid *pgrp = rcu_dereference(t->signal->pids[PIDTYPE_PGID]);

		if (ns) {
			o->vtid = orvik_pid_nr_ns(pid, ns);
			o->vpid = orvik_pid_nr_ns(tgid, ns);
			o->vpgid = orvik_pid_nr_ns(pgrp, ns);
			reaper = READ_ONCE(ns->child_reaper);
			if (reaper) {
				o->has_pidns_reaper = 1;
				o->pidns_reaper_start_time = reaper->start_time;
			}
		}
		o->pgid = orvik_pid_nr_ns(pgrp, &init_pid_ns);
	}

	/* Only the task itself changes its namespace proxy; the callers ask
	 * for the current task or for a child that has not run yet. */
	nsp = READ_ONCE(t->nsproxy);
	o->children_pidns_is_init = !nsp || nsp->pid_ns_for_children == &init_pid_ns;
	rcu_read_unlock();
}

void plat_task_read_files(const struct plat_task *pt, struct plat_task_files *o)
{
	struct task_struct *t = (struct task_struct *)pt;

	o->nofile_cur = task_rlimit(t, RLIMIT_NOFILE);
	o->files_id = (plat_u64)(unsigned long)READ_ONCE(t->files);
}

/* ---- memory map ---- */

void plat_task_read_mem(const struct plat_task *pt, struct plat_task_mem *o)
{
	struct task_struct *t = (struct task_struct *)pt;
	struct mm_struct *mm = READ_ONCE(t->mm);

	/* Every field is stored once (the callers do not clear the record). */
	o->maj_flt = READ_ONCE(t->maj_flt);
	o->min_flt = READ_ONCE(t->min_flt);
	o->has_mm = mm != NULL;
	if (!mm) {
		o->total_vm = o->rss_file = o->rss_anon = o->rss_shmem = o->swap_ents = 0;
		o->arg_start = o->arg_end = o->env_start = o->env_end = 0;
		return;
	}
	o->total_vm = READ_ONCE(mm->total_vm);
	o->rss_file = get_mm_counter(mm, MM_FILEPAGES);
	o->rss_anon = get_mm_counter(mm, MM_ANONPAGES);
	o->rss_shmem = get_mm_counter(mm, MM_SHMEMPAGES);
	o->swap_ents = get_mm_counter(mm, MM_SWAPENTS);
	o->arg_start = READ_ONCE(mm->arg_start);
	o->arg_end = READ_ONCE(mm->arg_end);
	o->env_start = READ_ONCE(mm->env_start);
	o->env_end = READ_ONCE(mm->env_end);
}

/* ---- credentials ---- */

static plat_u64 orvik_caps(kernel_cap_t c)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	return c.val;
#else
	return ((plat_u64)c.cap[1] << 32) | c.cap[0];
#endif
}

/* An id of the initial user namespace: that namespace maps every id to
 * itself (its one extent covers 0 to 4294967294, and the one id it lacks,
 * 4294967295, reads as (uid_t)-1 = 4294967295), so this is
 * from_kuid(&init_user_ns, id) without the call. */
#define ORVIK_INIT_NS_UID(k) ((plat_u32)__kuid_val(k))
#define ORVIK_INIT_NS_GID(k) ((plat_u32)__kgid_val(k))

void plat_task_read_creds(const struct plat_task *pt, struct plat_task_creds *o)
{
	struct task_struct *t = (struct task_struct *)pt;
	const struct cred *cred, *real;

	/* Every field is stored once (the callers do not clear the record). */
	rcu_read_lock();
	cred = rcu_dereference(t->cred);
	real = rcu_dereference(t->real_cred);
	o->euid = ORVIK_INIT_NS_UID(cred->euid);
	o->egid = ORVIK_INIT_NS_GID(cred->egid);
	o->cap_inheritable = orvik_caps(cred->cap_inheritable);
	o->cap_permitted = orvik_caps(cred->cap_permitted);
	o->cap_effective = orvik_caps(cred->cap_effective);
	o->real_cred_euid = ORVIK_INIT_NS_UID(real->euid);
	rcu_read_unlock();
	o->loginuid = ORVIK_INIT_NS_UID(audit_get_loginuid(t));
}

/* ---- controlling terminal ---- */

int plat_task_read_tty(const struct plat_task *pt, struct plat_task_tty *o)
{
	struct task_struct *t = (struct task_struct *)pt;
	struct signal_struct *sig = READ_ONCE(t->signal);
	struct tty_struct *tty = NULL;
	struct tty_driver *driver = NULL;
	int index, major, minor_start;

	if (!sig)
		return -1;
	if (copy_from_kernel_nofault(&tty, &sig->tty, sizeof(tty)) || !tty)
		return -1;
	if (copy_from_kernel_nofault(&index, &tty->index, sizeof(index)))
		return -1;
	if (copy_from_kernel_nofault(&driver, &tty->driver, sizeof(driver)) || !driver)
		return -1;
	if (copy_from_kernel_nofault(&major, &driver->major, sizeof(major)) ||
	    copy_from_kernel_nofault(&minor_start, &driver->minor_start, sizeof(minor_start)))
		return -1;
	o->index = (plat_u32)index;
	o->major = (plat_u32)major;
	o->minor_start = (plat_u32)minor_start;
	return 0;
}

/* ---- cgroups ---- */

#define ORVIK_NO_SUBSYS (-1)

static const plat_s32 orvik_subsys_ids[14] = {
#if IS_ENABLED(CONFIG_CPUSETS)
	cpuset_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_SCHED)
	cpu_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_CPUACCT)
	cpuacct_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_BLK_CGROUP)
	io_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_MEMCG)
	memory_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_DEVICE)
	devices_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_FREEZER)
	freezer_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_NET_CLASSID)
	net_cls_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_PERF)
	perf_event_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_NET_PRIO)
	net_prio_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_HUGETLB)
	hugetlb_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_PIDS)
	pids_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_RDMA)
	rdma_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
#if IS_ENABLED(CONFIG_CGROUP_MISC)
	misc_cgrp_id,
#else
	ORVIK_NO_SUBSYS,
#endif
};

/* The task's state of subsystem ssid in cset, and its identity: the
 * state's serial number, counted up for every state made and never reused
 * (a state belongs to one cgroup for its life). */
static __always_inline struct cgroup_subsys_state *orvik_css(const struct css_set *cset, plat_s32 ssid)
{
	return cset ? READ_ONCE(cset->subsys[ssid]) : NULL;
}

static __always_inline plat_u64 orvik_css_id(const struct cgroup_subsys_state *css)
{
	return css ? READ_ONCE(css->serial_nr) : 0;
}

void plat_task_read_cgroups(const struct plat_task *pt, struct plat_task_cgroups *o)
{
	struct task_struct *t = (struct task_struct *)pt;
	struct css_set *cset;
	int i;

	BUILD_BUG_ON(ARRAY_SIZE(orvik_subsys_ids) != PLAT_CGROUP_LIST_LEN);
	o->lacking = 0;
	o->stable = 1;
	rcu_read_lock();
	cset = task_css_set(t);
	for (i = 0; i < PLAT_CGROUP_LIST_LEN; i++) {
		const plat_s32 ssid = orvik_subsys_ids[i];
		struct cgroup_subsys_state *css;
		struct cgroup *cgrp;

		if (ssid == ORVIK_NO_SUBSYS) {
			o->lacking |= 1U << i;
			o->cgroup[i] = NULL;
			o->id[i] = PLAT_CGROUP_LACKING;
			continue;
		}
		css = orvik_css(cset, ssid);
		cgrp = css ? READ_ONCE(css->cgroup) : NULL;
		o->cgroup[i] = cgrp;
		o->id[i] = orvik_css_id(css);
		if (cgrp && cgrp->root != &cgrp_dfl_root)
			o->stable = 0;
	}
	rcu_read_unlock();
}

/* The difference of entry i's id from id (0: the same). The table is
 * constant: unrolled, each entry is two loads and a compare, and a
 * subsystem the kernel lacks is no load at all. */
static __always_inline plat_u64 orvik_css_id_differs(const struct css_set *cset, int i, plat_u64 id)
{
	const plat_s32 ssid = orvik_subsys_ids[i];

	if (ssid == ORVIK_NO_SUBSYS)
		return PLAT_CGROUP_LACKING ^ id;
	return orvik_css_id(READ_ONCE(cset->subsys[ssid])) ^ id;
}

/* Runs on every process event whose list is kept: one pass without a
 * branch per entry (the answer is wanted only when all agree). A css set
 * never changes its states; the task's own, read under RCU, lives while
 * the probe runs. */
int plat_task_cgroups_unchanged(const struct plat_task *pt, const plat_u64 id[PLAT_CGROUP_LIST_LEN])
{
	struct task_struct *t = (struct task_struct *)pt;
	const struct css_set *cset;
	plat_u64 diff = 0;
	int i;

	rcu_read_lock();
	cset = task_css_set(t);
	if (!cset) {
		diff = 1;
	} else {
#pragma GCC unroll 14
		for (i = 0; i < PLAT_CGROUP_LIST_LEN; i++)
			diff |= orvik_css_id_differs(cset, i, id[i]);
	}
	rcu_read_unlock();
	return diff == 0;
}

/* A kernfs node's parent and name: RCU pointers from 6.15 on. */
static __always_inline const struct kernfs_node *kn_parent(const struct kernfs_node *kn)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 15, 0)
	return rcu_dereference(kn->__parent);
#else
	return kn->parent;
#endif
}

static __always_inline const char *kn_name(const struct kernfs_node *kn)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 15, 0)
	return rcu_dereference(kn->name);
#else
	return kn->name;
#endif
}

/* The deepest cgroup walked: far beyond any path that fits the buffer. */
#define ORVIK_CGROUP_MAX_DEPTH 4096

/*
 * The cgroup's path from its hierarchy's root ("/" for the root), as
 * kernfs_path_from_node writes it, without the kernfs rename lock, which
 * sleeps where spin locks do (PREEMPT_RT). Only a v2 cgroup can be read
 * so: its name and parent never change (only v1 hierarchies rename), and
 * the node and its ancestors live while the task's css set, read under
 * RCU, holds the cgroup. A v1 cgroup's name may be freed by a rename at
 * any moment: its path is unknown (-EAGAIN, written "NA"). Returns the
 * length, or more than size - 2 when it does not fit.
 */
static int cgroup_path_without_locks(const struct cgroup *cgrp, char *buf, plat_size size)
{
	const struct kernfs_node *kn = cgrp->kn, *k;
	plat_size len = 0, l;
	int depth = 0;
	char *p;

	if (cgrp->root != &cgrp_dfl_root)
		return -EAGAIN;
	if (size < 2)
		return (int)size;
	for (k = kn; k && kn_parent(k); k = kn_parent(k)) {
		if (++depth > ORVIK_CGROUP_MAX_DEPTH)
			return -EAGAIN;
		len += 1 + strlen(kn_name(k));
	}
	if (depth == 0) {
		buf[0] = '/';
		buf[1] = '\0';
		return 1;
	}
	if (len >= size)
		return (int)size;
	p = buf + len;
	*p = '\0';
	for (k = kn; kn_parent(k); k = kn_parent(k)) {
		l = strlen(kn_name(k));
		p -= l;
		memcpy(p, kn_name(k), l);
		*--p = '/';
	}
	return (int)len;
}

int plat_cgroup_path(const void *cg, char *buf, plat_size size)
{
	const struct cgroup *cgrp = cg;
	int n;

	rcu_read_lock();
	n = IS_ENABLED(CONFIG_PREEMPT_RT) ? cgroup_path_without_locks(cgrp, buf, size)
					  : kernfs_path_from_node(cgrp->kn, NULL, buf, size);
	rcu_read_unlock();
	/* Newer kernels report a path cut to the buffer as -E2BIG or as the
	 * length written; the caller needs to know that it did not fit. */
	if (n == -E2BIG || (n >= 0 && (plat_size)n >= size - 1))
		return (int)size;
	return n;
}

/* ---- the executable file ---- */

int orvik_overlay_layer(const struct file *f)
{
	struct dentry *d = f->f_path.dentry;
	struct inode *inode, *upper_inode = NULL;
	struct dentry *upper = NULL;
	unsigned long ino = 0;

	if (!d || !d->d_sb || d->d_sb->s_magic != OVERLAYFS_SUPER_MAGIC)
		return 0;
	inode = d_inode(d);
	if (!inode)
		return 2;
	/* The overlay file system's inode record keeps its upper dentry right
	 * after the embedded VFS inode; read it without trusting it. */
	if (copy_from_kernel_nofault(&upper, (const char *)inode + sizeof(struct inode),
				     sizeof(upper)) || !upper)
		return 2;
	if (copy_from_kernel_nofault(&upper_inode, &upper->d_inode, sizeof(upper_inode)) ||
	    !upper_inode)
		return 2;
	if (copy_from_kernel_nofault(&ino, &upper_inode->i_ino, sizeof(ino)))
		return 2;
	return ino ? 1 : 2;
}

static struct file *orvik_exe_file_get(struct mm_struct *mm)
{
	struct file *f;

	rcu_read_lock();
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 7, 0)
	f = get_file_rcu(&mm->exe_file);
#else
	f = rcu_dereference(mm->exe_file);
	if (f && !get_file_rcu(f))
		f = NULL;
#endif
	rcu_read_unlock();
	return f;
}

/* Whether a credential's supplementary groups hold gid: the kernel keeps
 * them sorted (groups_search, which is not exported). */
static bool orvik_groups_hold(const struct group_info *gi, kgid_t gid)
{
	unsigned int left = 0, right;

	if (!gi)
		return false;
	right = gi->ngroups;
	while (left < right) {
		unsigned int mid = (left + right) / 2;

		if (gid_gt(gid, gi->gid[mid]))
			left = mid + 1;
		else if (gid_lt(gid, gi->gid[mid]))
			right = mid;
		else
			return true;
	}
	return false;
}

/* A capability in the credential's own user namespace (what cap_capable
 * grants there) over an inode whose owner that namespace maps. */
static bool orvik_cap_over(const struct cred *cred, int cap, vfsuid_t uid)
{
	return cap_raised(cred->cap_effective, cap) &&
	       kuid_has_mapping(cred->user_ns, vfsuid_into_kuid(uid));
}

/*
 * Whether the task may change its executable: it may write it (mode bits,
 * or CAP_DAC_OVERRIDE, on a writable, mutable inode) or it owns it (or
 * holds CAP_FOWNER over it), as inode_permission(MAY_WRITE) and
 * inode_owner_or_capable decide for a task with these credentials. Those
 * functions are not called: they judge the current task, and their
 * capability checks are audited and mark the task as having used a
 * privilege (PF_SUPERPRIV), which an observer must not do. The credentials
 * are the traced task's own subjective ones, those it opens files with
 * (fsuid, fsgid, supplementary groups, effective capabilities). Security
 * modules and access control lists are not consulted: the group bits of
 * the mode stand for an ACL's mask.
 */
static int orvik_may_write(struct file *f, struct inode *inode, const struct cred *cred)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	struct mnt_idmap *idmap = file_mnt_idmap(f);
#else
	struct user_namespace *idmap = file_mnt_user_ns(f);
#endif
	const vfsuid_t uid = i_uid_into_vfsuid(idmap, inode);
	const vfsgid_t gid = i_gid_into_vfsgid(idmap, inode);
	const umode_t mode = READ_ONCE(inode->i_mode);
	umode_t bits;

	if (vfsuid_eq_kuid(uid, cred->fsuid) || orvik_cap_over(cred, CAP_FOWNER, uid))
		return 1;
	if (IS_RDONLY(inode) || IS_IMMUTABLE(inode) || !vfsuid_valid(uid) || !vfsgid_valid(gid))
		return 0;
	/* CAP_DAC_OVERRIDE also needs the group mapped. */
	if (orvik_cap_over(cred, CAP_DAC_OVERRIDE, uid) &&
	    kgid_has_mapping(cred->user_ns, vfsgid_into_kgid(gid)))
		return 1;
	if (vfsgid_eq_kgid(gid, cred->fsgid) || orvik_groups_hold(cred->group_info, vfsgid_into_kgid(gid)))
		bits = mode >> 3;
	else
		bits = mode;
	return (bits & S_IWOTH) ? 1 : 0;
}

static plat_u64 orvik_ts_ns(struct timespec64 ts)
{
	return (plat_u64)ts.tv_sec * 1000000000ULL + (plat_u64)ts.tv_nsec;
}

void plat_task_read_exe(const struct plat_task *pt, struct plat_exe_facts *o, char *buf,
		   plat_size size)
{
	struct task_struct *t = (struct task_struct *)pt;
	struct mm_struct *mm = READ_ONCE(t->mm);
	struct file *f;
	struct inode *inode;
	struct dentry *d;
	char *p;

	memset(o, 0, sizeof(*o));
	o->path_off = -1;
	if (!mm)
		return;
	f = orvik_exe_file_get(mm);
	if (!f)
		return;
	o->present = 1;
	inode = file_inode(f);
	if (inode) {
		o->has_inode = 1;
		rcu_read_lock();
		o->writable = orvik_may_write(f, inode, rcu_dereference(t->cred));
		rcu_read_unlock();
		o->overlay_layer = orvik_overlay_layer(f);
		d = f->f_path.dentry;
		if (d) {
			const char *name;
			size_t n;

			/* A rename may replace the name at any time; the old
			 * one is freed only after a grace period. */
			rcu_read_lock();
			o->dentry_is_root = READ_ONCE(d->d_parent) == d;
			name = (const char *)READ_ONCE(d->d_name.name);
			/* A 0-padded prefix, not a C string (7.x has no strncpy). */
			n = strnlen(name, sizeof(o->name_prefix));
			memcpy(o->name_prefix, name, n);
			memset(o->name_prefix + n, 0, sizeof(o->name_prefix) - n);
			rcu_read_unlock();
		}
		o->ino = inode->i_ino;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 6, 0)
		o->ctime_ns = orvik_ts_ns(inode_get_ctime(inode));
#else
		o->ctime_ns = orvik_ts_ns(inode->i_ctime);
#endif
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 7, 0)
		o->mtime_ns = orvik_ts_ns(inode_get_mtime(inode));
#else
		o->mtime_ns = orvik_ts_ns(inode->i_mtime);
#endif
	}
	if (buf && size && size <= INT_MAX) {
		p = orvik_file_path(&f->f_path, buf, (int)size);
		if (p) {
			o->path_off = (plat_s32)(p - buf);
			o->path_len = (plat_u32)strlen(p);
		}
	}
	fput(f);
}

/* ---- the exit rule's family facts ---- */

void plat_task_read_family(const struct plat_task *pt, struct plat_task_family *o)
{
	struct task_struct *t = (struct task_struct *)pt;
	struct task_struct *th, *reaper;
	struct pid_namespace *ns;
	struct pid *pid;

	memset(o, 0, sizeof(*o));
	o->pid = t->pid;
	o->exit_code = t->exit_code;
	o->is_init_task = t == &init_task;

	/* The caller runs with preemption disabled, which keeps every task
	 * reached here (and the real_parent handed back) from being freed
	 * until it returns; the lock only marks the reads. */
	rcu_read_lock();
	o->children_empty = list_empty(&t->children);
	for_each_thread(t, th) {
		if (!(READ_ONCE(th->flags) & PF_EXITING)) {
			o->live_thread_found = 1;
			o->live_thread_pid = th->pid;
			break;
		}
	}
	ns = task_active_pid_ns(t);
	reaper = ns ? READ_ONCE(ns->child_reaper) : NULL;
	o->is_pidns_reaper = reaper == t;
	o->pidns_reaper_pid = reaper ? reaper->pid : 0;
	o->has_child_subreaper = t->signal->has_child_subreaper;
	o->is_child_subreaper = t->signal->is_child_subreaper;
	pid = task_pid(t);
	o->pid_level = pid ? pid->level : 0;
	o->real_parent = (struct plat_task *)rcu_dereference(t->real_parent);
	rcu_read_unlock();
}

/* ---- exec ---- */

const char *plat_binprm_filename(const struct plat_binprm *b)
{
	return b ? ((const struct linux_binprm *)b)->filename : NULL;
}
