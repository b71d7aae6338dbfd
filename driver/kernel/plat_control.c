// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Control-path services of the core on a real kernel: the consumer mutex,
 * grace periods, user copies, task references and the task look-ups of the
 * control commands.
 */
#include <linux/mutex.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/cputime.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>
#include <linux/uaccess.h>

#include "platform/platform.h"

/* ---- consumer mutex and grace periods ---- */

static DEFINE_MUTEX(orvik_consumer_mutex);

void plat_consumer_lock(void)
{
	mutex_lock(&orvik_consumer_mutex);
}

void plat_consumer_unlock(void)
{
	mutex_unlock(&orvik_consumer_mutex);
}

void plat_synchronize_rcu(void)
{
	synchronize_rcu();
}

// Only takes a snapshot of RCU's state and neither waits nor requests a grace period; the cookie
// is for plat_grace_period_wait.
plat_u64 plat_grace_period_start(void)
{
	return get_state_synchronize_rcu();
}

void plat_grace_period_wait(plat_u64 cookie)
{
	// Returns at once if a full grace period has passed since the cookie was taken, else blocks
	// for one, so the caller must be able to sleep.
	cond_synchronize_rcu((unsigned long)cookie);
}

/* ---- user copies ---- */

int plat_copy_from_user(void *dst, plat_uptr src, plat_size n)
{
	return copy_from_user(dst, (const void __user *)src, n) ? -EFAULT : 0;
}

int plat_copy_to_user(plat_uptr dst, const void *src, plat_size n)
{
	// The kernel returns the number of bytes left uncopied: 4 left of 16 gives -EFAULT, though the
	// first 12 may already be written.
	return copy_to_user((void __user *)dst, src, n) ? -EFAULT : 0;
}

int plat_put_user_u64(plat_uptr dst, plat_u64 v)
{
	u64 val = v;

	return put_user(val, (u64 __user *)dst) ? -EFAULT : 0;
}

/* ---- tasks ---- */

void plat_task_get(struct plat_task *t)
{
	get_task_struct((struct task_struct *)t);
}

void plat_task_put(struct plat_task *t)
{
	put_task_struct((struct task_struct *)t);
}

// Looks the thread up by its id in the initial pid namespace and gives its ids as its own
// namespace numbers them. On -ESRCH the outputs are left unwritten.
int plat_query_vids(plat_s32 init_pid, plat_s32 *vtid, plat_s32 *vpid)
{
	struct task_struct *t;
	struct pid_namespace *ns;
	int err = -ESRCH;

	rcu_read_lock();
	t = pid_task(find_pid_ns(init_pid, &init_pid_ns), PIDTYPE_PID);
	if (t) {
		// Null once an exiting task has been detached from its pid.
		ns = task_active_pid_ns(t);
		if (ns) {
			*vtid = task_pid_nr_ns(t, ns);
			*vpid = task_tgid_nr_ns(t, ns);
			err = 0;
		}
	}
	rcu_read_unlock();
	return err;
}

// The callback runs inside an RCU read section, so it must not sleep; returning 0 ends the walk.
void plat_for_each_thread(int (*cb)(void *ctx, plat_s32 pid, plat_u64 utime_ns,
				    plat_u64 stime_ns),
			  void *ctx)
{
	struct task_struct *g, *t;
	u64 utime, stime;

	rcu_read_lock();
	for_each_process_thread(g, t) {
		task_cputime_adjusted(t, &utime, &stime);
		if (!cb(ctx, t->pid, utime, stime))
			break;
	}
	rcu_read_unlock();
}
