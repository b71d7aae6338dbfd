/*
 * The only door out of the core.
 *
 * The C++ core under driver/src includes nothing from the kernel or from a C
 * library; everything it needs from its host comes through the functions
 * declared here. Two hosts implement them: the kernel glue (driver/kernel)
 * and the user-space simulation (driver/sim). The header is plain C so that
 * the kernel glue can include it next to the kernel's own headers.
 *
 * Layout of this file: types and handles, then one section per service.
 * New services are added as new functions in their section; existing
 * signatures stay as they are.
 */
#ifndef ORVIK_PLATFORM_H
#define ORVIK_PLATFORM_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- fixed-width types ------------------------------------------------
 * Own names, so that the header never meets the kernel's or libc's typedefs.
 * plat_u64 is unsigned long long as the kernel's u64 on arm64. */
typedef unsigned char plat_u8;
typedef signed char plat_s8;
typedef unsigned short plat_u16;
typedef short plat_s16;
typedef unsigned int plat_u32;
typedef int plat_s32;
typedef unsigned long long plat_u64;
typedef long long plat_s64;
typedef unsigned long plat_size;  /* size_t on LP64 */
typedef unsigned long plat_uptr;  /* an address in the current task's user space */

/* Linux error numbers the core returns (as negatives). */
#define PLAT_ENOENT 2
#define PLAT_ESRCH 3
#define PLAT_EIO 5
#define PLAT_ENOMEM 12
#define PLAT_EFAULT 14
#define PLAT_EBUSY 16
#define PLAT_ENODEV 19
#define PLAT_EINVAL 22
#define PLAT_ENOTTY 25
#define PLAT_ENOSPC 28

/* ---- opaque handles ---------------------------------------------------- */
struct plat_task;   /* a kernel task (task_struct) */
struct plat_binprm; /* the exec tracepoint's linux_binprm */
struct plat_tp;     /* a kernel tracepoint record */
struct plat_vma;    /* a user memory area being mapped */

/* Saved user registers of a system call, as the recorder and the fillers need
 * them: the return value (the first register at exit) and the six arguments,
 * the first one as saved at entry. Filled by the glue from the kernel's
 * pt_regs, so the core never sees the kernel's layout. */
struct plat_syscall_regs {
	plat_s64 ret;
	plat_u64 args[6];
};

/* What a signal's information record tells the recorder: its si_pid and
 * si_code (named apart from the C library's si_* macros). */
struct plat_siginfo {
	plat_s32 sender_pid;
	plat_s32 code;
};

/* One tracepoint hit, filled by the glue's probe and handed to the core. */
struct plat_hit {
	plat_u8 is_compat;  /* current task runs in 32-bit mode */
	plat_u8 is_kthread; /* current task has PF_KTHREAD */
	plat_s64 sc_nr;     /* enter: id argument; exit: syscall number from the registers */
	struct plat_syscall_regs regs;
	struct plat_task *t1; /* exit: the task; switch: prev; fork: child */
	struct plat_task *t2; /* switch: next */
	struct plat_binprm *bprm;    /* exec */
	plat_s32 sig;                /* signal number */
	struct plat_siginfo *info;   /* signal information, or null for none */
};

/* ---- time and CPUs ----------------------------------------------------- */
plat_u64 plat_time_real_ns(void);    /* wall clock, ns since the epoch */
plat_u32 plat_current_cpu(void);     /* CPU the caller runs on */
plat_u32 plat_nr_cpu_ids(void);      /* one past the highest possible CPU */
plat_u32 plat_num_possible_cpus(void);
int plat_cpu_possible(plat_u32 cpu);
int plat_cpu_online(plat_u32 cpu);

/* ---- the current task and task facts ------------------------------------ */
struct plat_task *plat_current(void);
plat_s32 plat_current_pid(void);     /* the kernel pid (thread id) of current */
plat_s32 plat_task_pid(const struct plat_task *t);
plat_s32 plat_task_tgid(const struct plat_task *t);

/* ---- logging ------------------------------------------------------------
 * The core writes the "orvik: " prefix itself. Formats used: %d %u %ld %lu
 * %lld %llu %x %lx %s %p %*ph %%. Never called from the scheduler. */
#define PLAT_LOG_ERR 3
#define PLAT_LOG_INFO 6
void plat_log(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- memory (control path only) ---------------------------------------- */
void *plat_vmalloc(plat_size n);   /* virtually contiguous, not cleared */
void *plat_vzalloc(plat_size n);   /* virtually contiguous, zeroed, page aligned */
void plat_vfree(void *p);          /* null is fine */
void *plat_page_alloc(void);       /* one 4096-byte page */
void plat_page_free(void *p);      /* null is fine */

/* ---- user memory ---------------------------------------------------------
 * Copies from the current task's user memory without sleeping (page faults
 * disabled); returns the number of bytes NOT copied, n when the range is not
 * user memory at all. Safe on the data path. */
plat_size plat_copy_from_user_nofault(void *dst, plat_uptr src, plat_size n);

/* ---- tracepoints (control path only) --------------------------------------
 * Calls cb once for every tracepoint record the kernel has, with the
 * record's name; ctx is handed through. */
void plat_for_each_tracepoint(void (*cb)(void *ctx, struct plat_tp *tp, const char *name),
			      void *ctx);
/* Returns once no tracepoint probe can still be running: the tracepoint
 * SRCU grace period, then an RCU grace period. May sleep. */
void plat_tp_sync(void);

/* ---- entry points the glue calls ------------------------------------------
 * Implemented by the core. */

/* One tracepoint hit. tp_code is the tracepoint's code: 0 sys_enter,
 * 1 sys_exit, 2 sched_process_exit, 3 sched_switch, 6 signal_deliver,
 * 7 sched_process_fork, 8 sched_process_exec. Called by the glue's probe
 * with preemption disabled; never sleeps, never allocates. */
void core_tp_hit(plat_u32 tp_code, const struct plat_hit *h);

#ifdef __cplusplus
}
#endif

#endif
