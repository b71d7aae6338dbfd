/*
 * The simulated kernel's side of the devices: character-device region,
 * class, character devices and nodes with their file operations, memory
 * mappings through a fake memory area, the consumer mutex, grace periods,
 * control-path user copies, task references, the thread list with pid
 * namespaces, and tracepoint probe registration. Every creating call can
 * be made to fail, so the core's unwinding runs in tests.
 */
#ifndef ORVIK_SIM_DEVICES_H
#define ORVIK_SIM_DEVICES_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../src/platform/platform.h"

/* Memory-area flags, with the kernel's values. */
constexpr plat_u64 SIM_VM_READ = 0x1;
constexpr plat_u64 SIM_VM_WRITE = 0x2;
constexpr plat_u64 SIM_VM_SHARED = 0x8;
constexpr plat_u64 SIM_VM_MAYREAD = 0x10;
constexpr plat_u64 SIM_VM_MAYWRITE = 0x20;

/* A user memory area being mapped: what the caller asked for, and the
 * kernel page every user page was mapped to. */
struct plat_vma {
	plat_uptr start = 0;
	plat_uptr end = 0;
	plat_u64 pgoff = 0;
	plat_u64 flags = 0;
	std::map<plat_uptr, const plat_u8 *> pages; /* user page address -> kernel page */
};

namespace sim {

/* Back to no region, class, devices, open files, mappings, threads,
 * registered probes or injected failures; the mutex free. */
void devices_reset();

/* ---- failure injection: the next call of that kind fails ---------------- */
void fail_chrdev_region(int err);        /* alloc_chrdev_region returns err */
void fail_class_create();
void fail_cdev_add(plat_u32 minor);      /* cdev of this minor */
void fail_device_create(plat_u32 minor); /* node of this minor */
/* The nth page mapping from now on (1 = the next one) fails with err. */
void fail_remap(int nth, int err);
/* Registration of this tracepoint code fails with err, until cleared with 0. */
void fail_tp_register(plat_u32 code, int err);

/* ---- what the devices look like ------------------------------------------ */
struct device_node {
	plat_u32 major;
	plat_u32 minor;
	plat_u16 mode;
};
/* Nodes by name ("orvik0", ...). */
const std::map<std::string, device_node> &device_nodes();
bool chrdev_region_allocated();
plat_u32 chrdev_region_count();
bool class_exists();
std::string class_name();
int cdev_count();
/* Every call that creates or removes a device object, in order:
 * "region_alloc orvik 4", "class_create orvik", "cdev_add 0",
 * "device_create orvik0", "device_destroy 0", "cdev_del 0",
 * "class_destroy", "region_free 4". */
const std::vector<std::string> &device_calls();
void clear_device_calls();

/* ---- files: the file operations as the kernel would call them ------------ */
struct file {
	plat_u32 minor = 0;
	void *private_data = nullptr;
};
/* Opens /dev/<node> as the current task. 0 with *out set, or the error of
 * the open (-PLAT_ENOENT: no such node; -PLAT_ENODEV: no character device). */
int open_node(const std::string &node, file **out);
/* The open of a file of minor whose node may not exist (a minor the module
 * made no device for). */
int open_minor(plat_u32 minor, file **out);
/* The last close: calls release, whatever it returns the file is gone. */
int close_file(file *f);
long ioctl(file *f, plat_u32 cmd, plat_u64 arg);
/* Maps len bytes at start with that page offset, writable or not. */
int mmap(file *f, plat_vma *vma, plat_uptr start, plat_u64 len, plat_u64 pgoff, bool write);
/* The byte at user address addr of the area, or -1 when no page is mapped there. */
int vma_byte(const plat_vma &vma, plat_uptr addr);
int open_files();

/* ---- the mutex and grace periods ------------------------------------------- */
bool consumer_mutex_held();
int rcu_sync_count();

/* Readers of the consumers and their rings: a probe's run, as grace periods
 * see it. A grace period (plat_synchronize_rcu, plat_grace_period_wait)
 * returns only once no reader is inside; readers and waiters may be on
 * different threads. */
void reader_enter();
void reader_exit();
struct reader_scope {
	reader_scope() { reader_enter(); }
	~reader_scope() { reader_exit(); }
	reader_scope(const reader_scope &) = delete;
	reader_scope &operator=(const reader_scope &) = delete;
};
/* Threads blocked in a grace period right now. */
int grace_waiters();
/* Blocks until a thread waits in a grace period (true) or done() holds
 * (false); done is checked again after every notify_readers(). */
bool wait_for_grace_waiter_or(const std::function<bool()> &done);
void notify_readers();

/* ---- tasks ------------------------------------------------------------------- */
/* References the module holds on the task. */
int task_refs(const plat_task *t);

/* A thread on the simulated machine: its ids in the initial pid namespace,
 * in its own innermost namespace, and its CPU times. */
struct thread_info {
	plat_s32 pid;
	plat_s32 tgid;
	plat_s32 vtid;
	plat_s32 vpid;
	plat_u64 utime_ns;
	plat_u64 stime_ns;
};
/* The thread list in the kernel's order (the initial task is not on it). */
void add_thread(const thread_info &t);
void clear_threads();

/* ---- tracepoint probes ------------------------------------------------------ */
/* The record the probe of code is registered on, or null. */
plat_tp *registered_probe(plat_u32 code);
int tp_register_calls();
int tp_unregister_calls();

} // namespace sim

#endif
