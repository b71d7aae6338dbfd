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
struct plat_class;  /* the module's device class */
struct plat_cdev;   /* a character device bound to the module's file operations */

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

/* One tracepoint hit, filled by the glue's probe and handed to the core.
 * Each probe sets the fields of its tracepoint; the core reads nothing else
 * of a hit:
 *   sys_enter, sys_exit: is_compat, sc_nr, regs
 *   sched_process_exit:  is_kthread, exiting
 *   sched_switch:        prev, next
 *   signal_deliver:      sig, info
 *   sched_process_fork:  is_kthread, child
 *   sched_process_exec:  is_kthread, bprm
 * A probe starts from PLAT_EMPTY_HIT, so that no field is ever left to
 * the stack's old contents. No padding (the core checks it): the kernel's
 * stack initialisation would clear the holes of each hit on every call. */
struct plat_hit {
	plat_s64 sc_nr;     /* enter: id argument; exit: syscall number from the registers */
	struct plat_syscall_regs regs;
	struct plat_task *exiting;   /* the task that exits */
	struct plat_task *prev;      /* the task switched out */
	struct plat_task *next;      /* the task switched in */
	struct plat_task *child;     /* the new task of a fork */
	struct plat_binprm *bprm;    /* exec */
	struct plat_siginfo *info;   /* signal information, or null for none */
	plat_s32 sig;                /* signal number */
	plat_u16 is_compat;          /* current task runs in 32-bit mode */
	plat_u16 is_kthread;         /* current task has PF_KTHREAD */
};

/* A zero the compiler cannot see through. An initialisation of mostly
 * constant zeros is compiled as a clear of the whole struct (in the kernel
 * a call to memset, on every hit) before the other stores; from this zero
 * each field is stored once, and not at all where a later store replaces
 * it. */
static inline __attribute__((__always_inline__)) plat_u64 plat_opaque_zero(void)
{
	plat_u64 zero = 0;
	__asm__("" : "+r"(zero));
	return zero;
}

/* The initialiser of a system call hit, every other field at its neutral
 * value, zero (plat_opaque_zero), and of a hit with every field neutral.
 * Each field is named: the C++ core compiles both (probes.cpp) with
 * -Werror=missing-field-initializers, which refuses a field added above
 * and not here. */
#define PLAT_SYSCALL_HIT(zero, is_compat_, sc_nr_, ret_, a0, a1, a2, a3, a4, a5) \
	{                                                                        \
		.sc_nr = (plat_s64)(sc_nr_),                                     \
		.regs = { .ret = (plat_s64)(ret_),                               \
			  .args = { (plat_u64)(a0), (plat_u64)(a1), (plat_u64)(a2), \
				    (plat_u64)(a3), (plat_u64)(a4), (plat_u64)(a5) } }, \
		.exiting = (struct plat_task *)(plat_uptr)(zero),                \
		.prev = (struct plat_task *)(plat_uptr)(zero),                   \
		.next = (struct plat_task *)(plat_uptr)(zero),                   \
		.child = (struct plat_task *)(plat_uptr)(zero),                  \
		.bprm = (struct plat_binprm *)(plat_uptr)(zero),                 \
		.info = (struct plat_siginfo *)(plat_uptr)(zero),                \
		.sig = (plat_s32)(zero),                                         \
		.is_compat = (plat_u16)(is_compat_),                             \
		.is_kthread = (plat_u16)(zero),                                  \
	}
#define PLAT_EMPTY_HIT(zero) \
	PLAT_SYSCALL_HIT(zero, zero, zero, zero, zero, zero, zero, zero, zero, zero)

/* ---- time and CPUs ----------------------------------------------------- */
/* The wall clock, ns since the epoch. In the module the core calls the
 * kernel's exported fast reader of that clock itself: a wrapper in the glue
 * would cost every event a frame of its own. */
#ifdef ORVIK_MODULE_BUILD
plat_u64 ktime_get_real_fast_ns(void);
static inline plat_u64 plat_time_real_ns(void) { return ktime_get_real_fast_ns(); }
#else
plat_u64 plat_time_real_ns(void);
#endif
/* The time of an event, ns since the epoch: the clock the probes stamp
 * every record with, read with preemption disabled. In the module it is
 * the CPU's counter calibrated against the wall clock above
 * (event_clock.h: within a documented bound of it, a step of it seen within
 * a millisecond), or the wall clock itself where the counter cannot be read
 * the kernel's way; in the simulation, the simulated wall clock. */
plat_u64 plat_event_clock_ns(void);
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
/* The kernel's page size: 4096, 16384 or 65536 bytes on arm64. The unit of
 * every memory mapping; the event formats' own sizes (the 4096-byte string
 * storage, the overflow area) do not follow it. */
plat_size plat_page_size(void);
void *plat_vmalloc(plat_size n);   /* virtually contiguous, not cleared */
void *plat_vzalloc(plat_size n);   /* virtually contiguous, zeroed, page aligned */
void plat_vfree(void *p);          /* null is fine */
void *plat_page_alloc(void);       /* one page (plat_page_size(), at least 4096 bytes) */
void plat_page_free(void *p);      /* null is fine */
/* A ring's data area: size bytes (a multiple of the page size) followed by
 * the first alias bytes of the same memory again, page by page, so that a
 * record written across the end is already at the start. Not cleared.
 * *backing receives what plat_ring_data_unmap needs besides the address.
 * Null when out of memory. */
plat_u8 *plat_ring_data_map(plat_size size, plat_size alias, void **backing);
void plat_ring_data_unmap(plat_u8 *data, void *backing); /* null is fine */

/* ---- user memory ---------------------------------------------------------
 * Copies from the current task's user memory without sleeping (page faults
 * disabled); returns the number of bytes NOT copied, n when the range is not
 * user memory at all. Safe on the data path. */
plat_size plat_copy_from_user_nofault(void *dst, plat_uptr src, plat_size n);
/* The same copy into a ring's record, written no further than the room the
 * writer measured. It leaves out the kernel's check that the destination
 * lies inside one object: for a ring that object is its own vmalloc
 * mapping, which the room already keeps the copy inside, and the check
 * costs about a hundred instructions per copy. Safe on the data path. */
plat_size plat_copy_from_user_to_ring_nofault(void *dst, plat_uptr src, plat_size n);
/* Copies a string from the current task's user memory without sleeping, up
 * to its 0 byte or n bytes, and up to the exact end of the readable memory:
 * a string whose 0 byte lies before an unreadable page is read whole.
 * Returns the bytes copied including the 0 byte; n when none was found
 * within n bytes (dst is then not terminated); -1 when the memory ends, or
 * is not user memory, before a 0 byte; 0 when n is 0. Writes no byte past
 * dst + n. Safe on the data path. */
plat_s64 plat_strncpy_from_user_nofault(char *dst, plat_uptr src, plat_size n);

/* ---- tracepoints (control path only) --------------------------------------
 * Calls cb once for every tracepoint record the kernel has, with the
 * record's name; ctx is handed through. */
void plat_for_each_tracepoint(void (*cb)(void *ctx, struct plat_tp *tp, const char *name),
			      void *ctx);
/* Returns once no tracepoint probe can still be running: the tracepoint
 * SRCU grace period, then an RCU grace period. May sleep. */
void plat_tp_sync(void);
/* Registers the glue's probe of tracepoint code `code` (0 to 3, 6 to 8) on
 * the record; 0 or the kernel's negative error. */
int plat_tp_register(struct plat_tp *tp, plat_u32 code);
/* Removes it again; the kernel's result is of no use to the caller. */
void plat_tp_unregister(struct plat_tp *tp, plat_u32 code);

/* ---- character devices (control path only) --------------------------------
 * The module's devices: one region of minors, one class, and per minor a
 * character device and a device node. Every creating call returns 0 or a
 * negative error (or null); its undo never fails. */
int plat_chrdev_region_alloc(plat_u32 count, const char *name, plat_u32 *major);
void plat_chrdev_region_free(plat_u32 major, plat_u32 count);
/* The class's nodes get their mode from ppm_devnode. Null on failure. */
struct plat_class *plat_class_create(const char *name);
void plat_class_destroy(struct plat_class *cls);
/* A character device whose file operations forward to ppm_open,
 * ppm_release, ppm_mmap and ppm_ioctl, added as (major, minor). The module
 * owns the operations, so an open device keeps it loaded. Null on failure. */
struct plat_cdev *plat_cdev_add(plat_u32 major, plat_u32 minor);
void plat_cdev_del(struct plat_cdev *cdev);
/* The device (major, minor) in the class, its node named by fmt with one
 * %d or %u for index. 0 or a negative error. */
int plat_device_create(struct plat_class *cls, plat_u32 major, plat_u32 minor,
		       const char *fmt, plat_u32 index);
void plat_device_destroy(struct plat_class *cls, plat_u32 major, plat_u32 minor);

/* ---- memory mappings (control path only) ----------------------------------
 * What ppm_mmap needs to know of the area a consumer maps. */
struct plat_vma_facts {
	plat_uptr start;
	plat_uptr end;        /* one past the last byte */
	plat_u64 pgoff;       /* page offset into the device */
	plat_u64 flags;       /* the area's flags as the kernel keeps them, for the log */
	plat_u8 write;        /* mapped with write access */
};
void plat_vma_facts_get(const struct plat_vma *vma, struct plat_vma_facts *out);
/* Takes away the right to make the area writable later (mprotect). */
void plat_vma_deny_write(struct plat_vma *vma);
/* Maps the one page (plat_page_size()) of virtually contiguous kernel memory at kaddr
 * at the user address uaddr of the area, shared; 0 or the kernel's error. */
int plat_remap_vmalloc_page(struct plat_vma *vma, plat_uptr uaddr, const void *kaddr);

/* ---- the consumer mutex and grace periods (control path only) ------------- */
void plat_consumer_lock(void);    /* the one sleeping mutex of the control path */
void plat_consumer_unlock(void);
/* Returns once every probe that might still see an unlinked consumer has
 * finished (readers run with preemption disabled). May sleep. */
void plat_synchronize_rcu(void);
/* A grace period that starts now, as a cookie for plat_grace_period_wait,
 * which returns at once when a whole grace period has passed since the
 * cookie was taken and otherwise waits for one. May sleep. */
plat_u64 plat_grace_period_start(void);
void plat_grace_period_wait(plat_u64 cookie);

/* ---- user copies of the control path -------------------------------------
 * May sleep. 0, or -PLAT_EFAULT for an address outside the user range or a
 * copy that did not complete. */
int plat_copy_from_user(void *dst, plat_uptr src, plat_size n);
int plat_copy_to_user(plat_uptr dst, const void *src, plat_size n);
int plat_put_user_u64(plat_uptr dst, plat_u64 v);

/* ---- tasks of the control path ---------------------------------------------
 * A reference keeps a task's record (and so its address) from being reused. */
void plat_task_get(struct plat_task *t);
void plat_task_put(struct plat_task *t);
/* The thread whose id in the initial pid namespace is init_pid: its thread
 * id and process id in its own innermost pid namespace. 0, or -PLAT_ESRCH
 * when there is no such thread. */
int plat_query_vids(plat_s32 init_pid, plat_s32 *vtid, plat_s32 *vpid);
/* Calls cb for every thread of every process after the initial task, in the
 * kernel's list order, with its pid and its user and system CPU times in
 * nanoseconds, until cb answers 0. cb must not sleep (the walk is one RCU
 * read-side section). */
void plat_for_each_thread(int (*cb)(void *ctx, plat_s32 pid, plat_u64 utime_ns,
				    plat_u64 stime_ns),
			  void *ctx);

/* ---- sockets of the current task (data path) -----------------------------
 * Socket facts of a descriptor, addresses and peers. */

#define PLAT_EBADF 9
#define PLAT_ENOTSOCK 88
#define PLAT_ENOTCONN 107
#define PLAT_EINPROGRESS 115

#define PLAT_AF_UNIX 1
#define PLAT_AF_INET 2
#define PLAT_AF_INET6 10

/* The bound name of a UNIX socket: the first len bytes of its sockaddr_un
 * (family included), len at most 128; len 0 for a socket without a name. */
struct plat_sock_name {
	plat_u32 len;
	plat_u8 bytes[128];
};

/* What plat_sock_lookup reads, by group. */
#define PLAT_SI_INET 1    /* addresses and ports of an IPv4 or IPv6 socket */
#define PLAT_SI_UNIX 2    /* ids of a socket and its UNIX peer, own and peer names */
#define PLAT_SI_BACKLOG 4 /* accept queue of a listening socket */

/* One socket's facts, read at one moment. has_sk and family are always
 * set. Every field of an asked group that applies to the socket's family
 * is set (an IPv4 address fills the first 4 bytes of its field, a name
 * its first len bytes), so a caller that reads only those needs no
 * cleared record. Fields of a group not asked for are left as they were;
 * the rest is undefined. */
struct plat_sock_info {
	plat_u8 has_sk;             /* the socket has its sock; nothing else is set without it */
	plat_u16 family;            /* the sock's family, kernel numbering */
	/* PLAT_SI_INET; addresses in network order, IPv4 in the first 4 bytes */
	plat_u8 rcv_saddr[16];      /* bound local address */
	plat_u8 src_saddr[16];      /* source address the socket chose (IPv4 socket, IPv6 record) */
	plat_u8 daddr[16];          /* peer address */
	plat_u16 sport_be;          /* local port, network order */
	plat_u16 dport_be;          /* peer port, network order; 0 when not connected */
	/* PLAT_SI_UNIX (for a UNIX socket; sk_id and peer_id for every family) */
	plat_u64 sk_id;             /* kernel address of the sock, an opaque key */
	plat_u64 peer_id;           /* kernel address of its UNIX peer, 0 for none or not UNIX */
	struct plat_sock_name own_name;
	struct plat_sock_name peer_name; /* the peer's bound name; length 0 also when it could
					  * not be read without waiting (PREEMPT_RT, a connect
					  * of the socket meanwhile) */
	/* PLAT_SI_BACKLOG */
	plat_u32 ack_backlog;       /* connections waiting to be accepted */
	plat_u32 max_ack_backlog;   /* the listen backlog */
};

/* Looks up descriptor fd of the current task and reads the groups of want
 * into *out; holds the socket only during the call (without a counted
 * reference when the task's descriptor table is not shared). 0,
 * -PLAT_EBADF for no such descriptor, -PLAT_ENOTSOCK when it is not a
 * socket. The UNIX peer and its name are read under the socket's state
 * lock, so a peer that another thread disconnects cannot be freed while
 * it is read. Never sleeps; safe on the data path (not in the scheduler). */
int plat_sock_lookup(plat_s32 fd, plat_u32 want, struct plat_sock_info *out);

/* Copies the socket address a caller handed to a socket call: len bytes
 * (at most 128) of the current task's user memory at src into dst, which
 * holds 128 bytes. Bytes not copied, 0 on success, as
 * plat_copy_from_user_nofault; never sleeps. */
plat_size plat_sockaddr_from_user(plat_u8 *dst, plat_uptr src, plat_u32 len);

/* ---- files and descriptors of the current task (data path) ---------------
 * Facts of an open descriptor: inode, device, flags, layer, path. */

/* What the descriptor table slot of one descriptor of the current task
 * refers to. Everything not found is 0 (path: null). */
struct plat_fd_facts {
	plat_u8 found;         /* the slot held a file */
	plat_u8 created;       /* the open that made it created the file */
	plat_u8 overlay_layer; /* 0 not on an overlay mount, 1 upper layer, 2 lower layer */
	plat_u32 dev;          /* device of the inode's super block, major << 20 | minor */
	plat_u64 ino;          /* the inode's number */
	const char *path;      /* PLAT_FD_PATH: the file's path, 0-terminated, inside buf */
};
#define PLAT_FD_PATH 0x1 /* also resolve the path, of the same file */
/* The slot's file is held once (borrowed as the kernel's own calls do, or
 * referenced), without a lock or a sleep, and its facts and path are both
 * read from it; the path goes into buf (size bytes), null when it does not
 * fit or cannot be read without waiting. Never fails: a descriptor that
 * is not open gives found = 0. */
void plat_fd_facts_get(plat_s32 fd, plat_u32 want, struct plat_fd_facts *out, char *buf,
		   plat_size size);
/* The same facts of the slot without the path, read the same way: a record
 * of 16 bytes, which comes back in registers (the form for the exits of the
 * opens, which need no path). */
struct plat_fd_slot {
	plat_u64 ino;
	plat_u32 dev;
	plat_u8 found, created, overlay_layer;
};
struct plat_fd_slot plat_fd_slot_get(plat_s32 fd);

/* ---- task identity, credentials, memory map, namespaces, cgroups ---------
 * Facts of the current task and its family, for the process fillers. Each
 * call fills one plain record of facts of one task, so a filler makes few
 * calls. Safe on the data path unless marked otherwise; t is the current
 * task, or a task that the tracepoint keeps alive (the fork child, the two
 * tasks of a switch). */

/* Identity, namespaces and limits. Ids are those of the initial pid
 * namespace unless named v...: those are seen from the task's own (active)
 * pid namespace. */
struct plat_task_ids {
	plat_s32 pid, tgid;
	plat_s32 ptid;                    /* pid of real_parent, 0 when none */
	plat_s32 vtid, vpid, vpgid;
	plat_s32 pgid;
	plat_u8 pidns_is_init;            /* the active pid namespace is the initial one */
	plat_u8 children_pidns_is_init;   /* so is the one its children are made in (1 if unknown) */
	plat_u8 has_pidns_reaper;         /* its pid namespace has a child_reaper */
	plat_u64 pidns_reaper_start_time; /* that reaper's start_time, ns */
	plat_u64 nofile_cur;              /* rlim_cur of RLIMIT_NOFILE */
	plat_u64 files_id;                /* identity of the open-files table, 0 when none */
	char comm[16];                    /* always 0-terminated */
};
void plat_task_read_ids(const struct plat_task *t, struct plat_task_ids *out);

/* Of plat_task_ids, only nofile_cur and files_id (what a new child's
 * record takes from its parent), read as plat_task_read_ids reads them. */
struct plat_task_files {
	plat_u64 nofile_cur;
	plat_u64 files_id;
};
void plat_task_read_files(const struct plat_task *t, struct plat_task_files *out);

/* The task's page-fault counters and its memory map figures, in pages;
 * every counter is the kernel's non-negative reading. The map figures are 0
 * when the task has no memory map. Safe inside the scheduler (no lock, no
 * log). */
struct plat_task_mem {
	plat_u64 maj_flt, min_flt;
	plat_u8 has_mm;
	plat_u64 total_vm;
	plat_u64 rss_file, rss_anon, rss_shmem, swap_ents;
	plat_uptr arg_start, arg_end, env_start, env_end;
};
void plat_task_read_mem(const struct plat_task *t, struct plat_task_mem *out);

/* Credentials, ids mapped into the initial user namespace. cred is the
 * task's subjective credentials, real_cred its objective ones. */
struct plat_task_creds {
	plat_u32 euid, egid;              /* of cred */
	plat_u32 real_cred_euid;          /* of real_cred */
	plat_u32 loginuid;                /* (u32)-1 when unset */
	plat_u64 cap_inheritable, cap_permitted, cap_effective; /* bit n = capability n */
};
void plat_task_read_creds(const struct plat_task *t, struct plat_task_creds *out);

/* The controlling terminal, read without faulting: its index and its
 * driver's major and minor_start. 0, or -1 when there is none or a read
 * failed. */
struct plat_task_tty {
	plat_u32 index, major, minor_start;
};
int plat_task_read_tty(const struct plat_task *t, struct plat_task_tty *out);

/* The cgroups of the process events' list (entry 0 "cpuset" .. 13 "misc"),
 * read in one go. For entry i: cgroup[i], the cgroup the task's subsystem
 * names as a handle for plat_cgroup_path (null when it names none), and
 * id[i], the identity of the subsystem's state the task is in, which names
 * that one cgroup and is never given to another during the boot (0 when
 * it names none, PLAT_CGROUP_LACKING when the running kernel has no such
 * subsystem). lacking: bit i set when the running kernel has no such
 * subsystem (its entry is left out of the list). stable: every cgroup
 * named is one whose path never changes (cgroup v2; only v1 hierarchies
 * rename), so a list made from these cgroups may be kept and written
 * again while plat_task_cgroups_unchanged holds. The probe's disabled
 * preemption keeps the cgroups from being freed until it returns. */
#define PLAT_CGROUP_LIST_LEN 14
#define PLAT_CGROUP_LACKING (~0ULL)
struct plat_task_cgroups {
	const void *cgroup[PLAT_CGROUP_LIST_LEN];
	plat_u64 id[PLAT_CGROUP_LIST_LEN];
	plat_u32 lacking;
	plat_u8 stable;
};
void plat_task_read_cgroups(const struct plat_task *t, struct plat_task_cgroups *out);
/* Whether every entry of the task's list has the id given (ids of
 * plat_task_read_cgroups): one pass that reads no cgroup and no path. */
int plat_task_cgroups_unchanged(const struct plat_task *t, const plat_u64 id[PLAT_CGROUP_LIST_LEN]);
/* Path of a cgroup of plat_task_read_cgroups into buf (size bytes): its
 * length, size or more when it did not fit; another negative value when
 * the path could not be made (also where it cannot be read without waiting:
 * a v1 cgroup's on PREEMPT_RT). */
int plat_cgroup_path(const void *cgroup, char *buf, plat_size size);

/* The executable file of the task's memory map, held by a counted
 * reference only during the call. The path is written into buf (size
 * bytes) at path_off, path_len characters and a 0 byte. */
struct plat_exe_facts {
	plat_u8 present;        /* there is a memory map with an executable file */
	plat_u8 has_inode;
	plat_u8 writable;       /* by the task's own credentials, it may write the inode or
				 * owns it (or may act as owner); no privilege is used */
	plat_u8 overlay_layer;  /* 0 not on an overlay file system, 1 upper layer, 2 lower layer */
	plat_u8 dentry_is_root; /* the dentry is its own parent */
	char name_prefix[8];    /* first characters of the dentry's name, 0-padded */
	plat_u64 ino;
	plat_u64 ctime_ns, mtime_ns;
	plat_s32 path_off;      /* -1 when the path could not be resolved (or not without
				 * waiting: PREEMPT_RT, a rename meanwhile) */
	plat_u32 path_len;
};
void plat_task_read_exe(const struct plat_task *t, struct plat_exe_facts *out, char *buf, plat_size size);

/* What the exit event's reaper rule needs of one task. */
struct plat_task_family {
	plat_s32 pid;
	plat_s32 exit_code;
	plat_u8 children_empty;
	plat_u8 live_thread_found;     /* a thread of the group without PF_EXITING */
	plat_s32 live_thread_pid;      /* the first such thread's pid */
	plat_u8 is_pidns_reaper;       /* the task is its pid namespace's child_reaper */
	plat_s32 pidns_reaper_pid;     /* pid of that child_reaper, 0 when none */
	plat_u8 has_child_subreaper;
	plat_u8 is_child_subreaper;
	plat_u8 is_init_task;
	plat_u32 pid_level;            /* level of the task's pid */
	struct plat_task *real_parent; /* null when none */
};
void plat_task_read_family(const struct plat_task *t, struct plat_task_family *out);

/* The file name of an exec, a kernel string, or null. */
const char *plat_binprm_filename(const struct plat_binprm *b);

/* ---- memory, IPC and system facts (data path) ----------------------------
 * What the memory, IPC and administration fillers read of the kernel. They
 * share the calls of the sections above: the memory figures and capability
 * sets of the task (plat_task_read_mem, plat_task_read_creds) and the inode
 * of a descriptor (plat_fd_facts_get). */

/* ---- entry points the glue calls ------------------------------------------
 * Implemented by the core. */

/* The system calls with an enter event, 1 per native number: the routing
 * table's ROUTE_AT_ENTRY rows (tables/syscall_routes.inc). The glue's
 * sys_enter probe hands the core no other entry. */
#define PLAT_SYSCALL_NUMBERS 512
extern const plat_u8 core_syscalls_at_entry[PLAT_SYSCALL_NUMBERS];
static inline int core_syscall_has_enter_event(plat_s64 nr)
{
	return (plat_u64)nr < PLAT_SYSCALL_NUMBERS && core_syscalls_at_entry[nr];
}

/* The calls whose entries the glue's sys_enter probe hands the core, one
 * word per native number (the core keeps it, under its consumer mutex, a
 * word at a time): 0 for none, PLAT_ENTRY_DEFAULT for the calls of
 * core_syscalls_at_entry, which go to core_sys_enter_hit; while some
 * consumer asks for entry events, every other call's word is its opt-in
 * entry, a value of the core's own (never 0 or PLAT_ENTRY_DEFAULT) that
 * the probe hands back to core_sys_enter_opt_in as it is. The probe reads
 * it in place of core_syscalls_at_entry, with the same one load. */
#define PLAT_ENTRY_DEFAULT 1u
extern plat_u32 core_syscalls_entering[PLAT_SYSCALL_NUMBERS];
static inline plat_u32 core_syscall_entry_gate(plat_s64 nr)
{
	/* Read once, as a volatile word: one indexed load and its test, where
	 * an atomic load takes an address of its own and a byte a test of its
	 * width. */
	return (plat_u64)nr < PLAT_SYSCALL_NUMBERS ? *(const volatile plat_u32 *)&core_syscalls_entering[nr]
						   : 0;
}
static inline int core_syscall_enters(plat_s64 nr)
{
	return core_syscall_entry_gate(nr) != 0;
}

/* One tracepoint hit. tp_code is the tracepoint's code (enum ppm_tp_code
 * of tables/tracepoint_table.h, a HOOKED row). Called by the glue's probe
 * with preemption disabled; never sleeps, never allocates. */
void core_tp_hit(plat_u32 tp_code, const struct plat_hit *h);

/* The two system-call tracepoints' own ways in, for the glue: the same as
 * core_tp_hit with code 0 or 1, with the current task's pid and the CPU
 * handed over, read by the glue where the kernel keeps them at hand, so
 * that the hot path calls no platform function for them. */
void core_sys_enter_hit(const struct plat_hit *h, plat_s32 pid, plat_u32 cpu);
/* The entry of a call whose gate word (core_syscall_entry_gate) is an
 * opt-in entry, of a native task, without a hit: nr below
 * PLAT_SYSCALL_NUMBERS, the first argument as saved at entry (orig_x0 on
 * arm64) and the next five, consecutive (the saved registers 1 to 5). The
 * word names the core's writer of the entry, which the glue calls
 * directly (core_entry_writer); core_sys_enter_opt_in calls it too. */
typedef void plat_entry_writer(plat_u32 gate, plat_s64 nr, plat_u64 arg0,
			       const plat_u64 *args_1_to_5, plat_s32 pid, plat_u32 cpu);
#define PLAT_ENTRY_WRITERS 8
extern plat_entry_writer *const core_entry_writers[PLAT_ENTRY_WRITERS];
static inline plat_entry_writer *core_entry_writer(plat_u32 gate)
{
	return core_entry_writers[(gate >> 28) & (PLAT_ENTRY_WRITERS - 1)];
}
void core_sys_enter_opt_in(plat_u32 gate, plat_s64 nr, plat_u64 arg0, const plat_u64 *args_1_to_5,
			   plat_s32 pid, plat_u32 cpu);
/* The exit takes no hit: only a native task's exit of a call some
 * consumer selects (core_syscall_selected(nr)) comes here, with its
 * registers and number (a 32-bit task's is counted by the glue,
 * core_count_compat_exit). */
void core_sys_exit_hit(const struct plat_syscall_regs *regs, plat_s64 nr, plat_s32 pid,
		       plat_u32 cpu);

/* The union of the consumers' system-call masks (512 bits, one cache
 * line), kept by the core: the glue's exit probe tests it before it builds
 * the hit, so that a call no consumer selects costs the least. */
extern plat_u64 g_core_selected_syscalls[8];
static inline int core_syscall_selected(plat_s64 nr)
{
	return nr >= 0 && nr < 512 &&
	       ((__atomic_load_n(&g_core_selected_syscalls[nr / 64], __ATOMIC_RELAXED) >> (nr % 64)) & 1);
}
/* The probes' hit counters, one per CPU on cache lines of their own (the
 * rings' line size), kept by the core (probes.h): the glue's exit probe
 * counts an exit it ends itself, a call no consumer selects, so that the
 * counter still counts every native exit with a number, without a call. */
#define PLAT_MAX_HIT_CPUS 512
struct plat_hit_counter {
	plat_u64 hits;
	/* System calls of 32-bit tasks that reached the exit probe: never
	 * captured (the records have no 32-bit numbering), only counted, so
	 * that an agent knows what it cannot see. Never reset. */
	plat_u64 compat_calls;
} __attribute__((__aligned__(128)));
extern struct plat_hit_counter g_n_tracepoint_hit[PLAT_MAX_HIT_CPUS];
/* The count of an exit the probe ends before the core: with preemption
 * disabled, on the CPU's own counter, which only that CPU writes. */
static inline void core_count_unselected_exit(plat_u32 cpu)
{
	if (cpu < PLAT_MAX_HIT_CPUS)
		__atomic_store_n(&g_n_tracepoint_hit[cpu].hits,
				 __atomic_load_n(&g_n_tracepoint_hit[cpu].hits, __ATOMIC_RELAXED) + 1,
				 __ATOMIC_RELAXED);
}

/* The same for a 32-bit task's exit of a selected number, on its own
 * counter (compat_calls). */
static inline void core_count_compat_exit(plat_u32 cpu)
{
	if (cpu < PLAT_MAX_HIT_CPUS)
		__atomic_store_n(&g_n_tracepoint_hit[cpu].compat_calls,
				 __atomic_load_n(&g_n_tracepoint_hit[cpu].compat_calls,
						 __ATOMIC_RELAXED) + 1,
				 __ATOMIC_RELAXED);
}

/* The file operations of the devices. minor is the inode's minor number;
 * *private_data is the file's private data word, which ppm_open sets.
 * Each returns 0 (ppm_ioctl: a non-negative result) or a negative error. */
int ppm_open(plat_u32 minor, void **private_data);
int ppm_release(plat_u32 minor, void *private_data);
int ppm_mmap(plat_u32 minor, void *private_data, struct plat_vma *vma);
long ppm_ioctl(void *private_data, plat_u32 cmd, plat_u64 arg);
/* The class's device-node callback: stores the nodes' mode when asked. */
void ppm_devnode(const void *device, plat_u16 *mode);

#ifdef __cplusplus
}
#endif

#endif
