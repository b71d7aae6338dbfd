/*
 * The simulated kernel behind the device, mapping, locking, control-path
 * copy, task and probe-registration functions of platform.h.
 */
#include "sim_devices.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

#include "sim.h"

/* A simulated class and character device. */
struct plat_class {
	std::string name;
};

struct plat_cdev {
	plat_u32 major;
	plat_u32 minor;
};

namespace {

/* The file operations the glue binds to every character device. */
struct file_operations {
	int (*open)(plat_u32 minor, void **private_data);
	int (*release)(plat_u32 minor, void *private_data);
	int (*mmap)(plat_u32 minor, void *private_data, struct plat_vma *vma);
	long (*ioctl)(void *private_data, plat_u32 cmd, plat_u64 arg);
};

const file_operations k_fops = {ppm_open, ppm_release, ppm_mmap, ppm_ioctl};

constexpr plat_u32 k_major = 240;
// Stands for "no failure armed". plat_cdev_add aborts on a minor at or above region_count before
// it compares, so this value never matches there.
constexpr plat_u32 k_no_minor = ~0U;

// One object holds the whole device side, so devices_reset can replace it with a default one. A
// new field needs its default initializer here to come back clean. No lock covers these fields;
// what threads share lives in readers_state.
struct devices_state {
	/* region */
	bool region = false;
	plat_u32 region_count = 0;
	int fail_region_err = 0;
	/* class */
	std::unique_ptr<plat_class> cls;
	bool fail_class = false;
	/* character devices and nodes */
	std::map<plat_u32, std::unique_ptr<plat_cdev>> cdevs;
	std::map<std::string, sim::device_node> nodes;
	plat_u32 fail_cdev_minor = k_no_minor;
	plat_u32 fail_device_minor = k_no_minor;
	std::vector<std::string> calls;
	/* files */
	std::set<sim::file *> files;
	/* mappings */
	int fail_remap_countdown = 0;
	int fail_remap_err = 0;
	/* mutex and grace periods */
	bool mutex_held = false;
	int rcu_syncs = 0;
	plat_u64 grace_periods = 0; /* completed */
	/* tasks */
	std::map<const plat_task *, int> task_refs;
	std::vector<sim::thread_info> threads;
	/* probes */
	std::map<plat_u32, plat_tp *> registered;
	// Unlike the other injected failures, an entry here is not used up by the call it fails.
	std::map<plat_u32, int> fail_register;
	int register_calls = 0;
	int unregister_calls = 0;
};

devices_state &d()
{
	static devices_state s;
	return s;
}

// Returns the first match in list order. The pointer leads into the threads vector, so it is good
// only until add_thread or clear_threads changes that vector.
const sim::thread_info *find_thread(plat_s32 pid)
{
	for (const sim::thread_info &t : d().threads)
		if (t.pid == pid)
			return &t;
	return nullptr;
}

int open_cdev_of_minor(plat_u32 minor, sim::file **out)
{
	// Owned here until the open succeeds, so a refused open frees the file and never enters it in
	// the open set.
	auto f = std::make_unique<sim::file>();
	f->minor = minor;
	int err = k_fops.open(minor, &f->private_data);
	if (err) {
		*out = nullptr;
		return err;
	}
	*out = f.release();
	d().files.insert(*out);
	return 0;
}

} // namespace

namespace sim {

// Files still open are freed without calling release, so whatever the module keeps for them is not
// undone here. The reader counts are a separate object and keep their values.
void devices_reset()
{
	devices_state &s = d();
	for (file *f : s.files)
		delete f;
	s = devices_state{};
}

void fail_chrdev_region(int err) { d().fail_region_err = err; }
void fail_class_create() { d().fail_class = true; }
void fail_cdev_add(plat_u32 minor) { d().fail_cdev_minor = minor; }
void fail_device_create(plat_u32 minor) { d().fail_device_minor = minor; }

// With nth = 3 two page mappings go through, the third returns err, and later ones succeed again.
// An nth of 0 disarms it.
void fail_remap(int nth, int err)
{
	d().fail_remap_countdown = nth;
	d().fail_remap_err = err;
}

void fail_tp_register(plat_u32 code, int err)
{
	if (err)
		d().fail_register[code] = err;
	else
		d().fail_register.erase(code);
}

const std::map<std::string, device_node> &device_nodes() { return d().nodes; }
bool chrdev_region_allocated() { return d().region; }
plat_u32 chrdev_region_count() { return d().region_count; }
bool class_exists() { return d().cls != nullptr; }
std::string class_name() { return d().cls ? d().cls->name : std::string(); }
int cdev_count() { return static_cast<int>(d().cdevs.size()); }
const std::vector<std::string> &device_calls() { return d().calls; }
void clear_device_calls() { d().calls.clear(); }

int open_node(const std::string &node, file **out)
{
	*out = nullptr;
	auto it = d().nodes.find(node);
	if (it == d().nodes.end())
		return -PLAT_ENOENT;
	/* The node leads to the character device of its number. */
	if (!d().cdevs.count(it->second.minor))
		return -PLAT_ENODEV;
	return open_cdev_of_minor(it->second.minor, out);
}

int open_minor(plat_u32 minor, file **out)
{
	// Skips both the node and the character-device look-up, so the result is the module's own
	// answer for that minor.
	return open_cdev_of_minor(minor, out);
}

int close_file(file *f)
{
	// The file leaves the set before release runs, so a second close of the same pointer aborts
	// here without reading freed memory.
	if (!d().files.erase(f))
		abort(); /* closing a file that is not open is a bug in the test */
	int ret = k_fops.release(f->minor, f->private_data);
	delete f;
	return ret;
}

long ioctl(file *f, plat_u32 cmd, plat_u64 arg)
{
	return k_fops.ioctl(f->private_data, cmd, arg);
}

int mmap(file *f, plat_vma *vma, plat_uptr start, plat_u64 len, plat_u64 pgoff, bool write)
{
	/* As the kernel hands the area over: page-rounded, shared, with the
	 * may-write right a read-write descriptor gives. */
	vma->start = start;
	const plat_u64 page = plat_page_size();
	// Rounds len up to whole pages of the current kernel page size: 5000 bytes become 8192 with
	// 4096-byte pages and 16384 with 16 KiB pages. A len of 0 gives an empty area.
	vma->end = start + ((len + page - 1) & ~(page - 1));
	vma->pgoff = pgoff;
	vma->flags = SIM_VM_READ | SIM_VM_SHARED | SIM_VM_MAYREAD | SIM_VM_MAYWRITE |
		     (write ? SIM_VM_WRITE : 0);
	// A reused area must start without pages, since plat_remap_vmalloc_page refuses an address
	// that is already mapped.
	vma->pages.clear();
	return k_fops.mmap(f->minor, f->private_data, vma);
}

int vma_byte(const plat_vma &vma, plat_uptr addr)
{
	// Keys are 4096-byte pieces whatever the kernel's page size: address 0x10005 looks up 0x10000
	// and reads byte 5. The map holds pointers and no copies, so the result shows what the kernel
	// page contains now.
	auto it = vma.pages.find(addr & ~4095UL);
	if (it == vma.pages.end())
		return -1;
	return it->second[addr & 4095];
}

int open_files() { return static_cast<int>(d().files.size()); }

bool consumer_mutex_held() { return d().mutex_held; }
int rcu_sync_count() { return d().rcu_syncs; }

/* Readers live apart from the rest of the machine: a probe on one thread
 * and the control path on another meet only here. */
struct readers_state {
	std::mutex lock;
	std::condition_variable changed;
	int inside = 0;
	int waiting = 0;
};

readers_state &readers()
{
	static readers_state r;
	return r;
}

void reader_enter()
{
	std::lock_guard<std::mutex> g(readers().lock);
	// No notification is needed: a higher count cannot end a grace period's wait.
	readers().inside++;
}

void reader_exit()
{
	std::lock_guard<std::mutex> g(readers().lock);
	readers().inside--;
	// Grace periods and wait_for_grace_waiter_or sleep on the same condition variable with
	// different conditions, so all of them are woken to check their own.
	readers().changed.notify_all();
}

int grace_waiters()
{
	std::lock_guard<std::mutex> g(readers().lock);
	return readers().waiting;
}

bool wait_for_grace_waiter_or(const std::function<bool()> &done)
{
	std::unique_lock<std::mutex> g(readers().lock);
	// done runs with the readers' lock held, so it must not call reader_enter, reader_exit,
	// grace_waiters or notify_readers, which take the same non-recursive lock.
	readers().changed.wait(g, [&] { return readers().waiting > 0 || done(); });
	// A waiting grace period wins: the result is true even when done() holds as well.
	return readers().waiting > 0;
}

void notify_readers()
{
	// Change what done() reads before calling this. Taking the lock means a waiter is either
	// asleep and gets the wake-up, or has yet to check and sees the change.
	std::lock_guard<std::mutex> g(readers().lock);
	readers().changed.notify_all();
}

int task_refs(const plat_task *t)
{
	auto it = d().task_refs.find(t);
	return it == d().task_refs.end() ? 0 : it->second;
}

void add_thread(const thread_info &t) { d().threads.push_back(t); }
void clear_threads() { d().threads.clear(); }

plat_tp *registered_probe(plat_u32 code)
{
	auto it = d().registered.find(code);
	return it == d().registered.end() ? nullptr : it->second;
}

int tp_register_calls() { return d().register_calls; }
int tp_unregister_calls() { return d().unregister_calls; }

} // namespace sim

extern "C" {

/* ---- character devices ---- */

int plat_chrdev_region_alloc(plat_u32 count, const char *name, plat_u32 *major)
{
	devices_state &s = d();
	if (s.region)
		abort(); /* the module allocates one region */
	// Misuse aborts, while an injected failure is returned like a kernel error. It is cleared
	// first, so a retry succeeds, and it leaves major and the call list untouched.
	if (s.fail_region_err) {
		int err = s.fail_region_err;
		s.fail_region_err = 0;
		return err;
	}
	s.region = true;
	s.region_count = count;
	*major = k_major;
	s.calls.push_back(std::string("region_alloc ") + name + " " + std::to_string(count));
	return 0;
}

void plat_chrdev_region_free(plat_u32 major, plat_u32 count)
{
	devices_state &s = d();
	if (!s.region || major != k_major || count != s.region_count)
		abort();
	s.region = false;
	s.calls.push_back("region_free " + std::to_string(count));
}

struct plat_class *plat_class_create(const char *name)
{
	devices_state &s = d();
	if (s.cls)
		abort();
	if (s.fail_class) {
		s.fail_class = false;
		return nullptr;
	}
	s.cls = std::make_unique<plat_class>(plat_class{name});
	s.calls.push_back(std::string("class_create ") + name);
	// The state keeps ownership; the pointer is good until plat_class_destroy or devices_reset.
	return s.cls.get();
}

void plat_class_destroy(struct plat_class *cls)
{
	devices_state &s = d();
	if (!cls || cls != s.cls.get())
		abort();
	/* A class goes only after its devices. */
	if (!s.nodes.empty())
		abort();
	s.cls.reset();
	s.calls.push_back("class_destroy");
}

struct plat_cdev *plat_cdev_add(plat_u32 major, plat_u32 minor)
{
	devices_state &s = d();
	if (!s.region || major != k_major || minor >= s.region_count || s.cdevs.count(minor))
		abort();
	// Only the armed minor fails, and it stays armed until tried. With minor 2 armed, 0 and 1 are
	// added first, which leaves the caller two devices to unwind.
	if (s.fail_cdev_minor == minor) {
		s.fail_cdev_minor = k_no_minor;
		return nullptr;
	}
	auto &slot = s.cdevs[minor];
	slot = std::make_unique<plat_cdev>(plat_cdev{major, minor});
	s.calls.push_back("cdev_add " + std::to_string(minor));
	return slot.get();
}

void plat_cdev_del(struct plat_cdev *cdev)
{
	devices_state &s = d();
	auto it = cdev ? s.cdevs.find(cdev->minor) : s.cdevs.end();
	if (it == s.cdevs.end() || it->second.get() != cdev)
		abort();
	// Recorded before the erase, which frees cdev.
	s.calls.push_back("cdev_del " + std::to_string(cdev->minor));
	s.cdevs.erase(it);
}

int plat_device_create(struct plat_class *cls, plat_u32 major, plat_u32 minor, const char *fmt,
		       plat_u32 index)
{
	devices_state &s = d();
	if (!cls || cls != s.cls.get() || major != k_major)
		abort();
	if (s.fail_device_minor == minor) {
		s.fail_device_minor = k_no_minor;
		return -PLAT_ENOMEM;
	}
	char name[64];
	snprintf(name, sizeof(name), fmt, index);
	if (s.nodes.count(name))
		abort();
	/* The node's mode comes from the class's callback. */
	plat_u16 mode = 0600;
	// The callback may overwrite the mode; if it leaves it alone, the node keeps 0600.
	ppm_devnode(nullptr, &mode);
	s.nodes[name] = sim::device_node{major, minor, mode};
	s.calls.push_back(std::string("device_create ") + name);
	return 0;
}

void plat_device_destroy(struct plat_class *cls, plat_u32 major, plat_u32 minor)
{
	devices_state &s = d();
	if (!cls || cls != s.cls.get() || major != k_major)
		abort();
	// Nodes are keyed by name, so the minor has to be searched for. The loop ends at the erase
	// because the iterator is invalid afterwards.
	for (auto it = s.nodes.begin(); it != s.nodes.end(); ++it) {
		if (it->second.minor == minor) {
			s.nodes.erase(it);
			s.calls.push_back("device_destroy " + std::to_string(minor));
			return;
		}
	}
	abort(); /* no such device */
}

/* ---- memory mappings ---- */

void plat_vma_facts_get(const struct plat_vma *vma, struct plat_vma_facts *out)
{
	out->start = vma->start;
	out->end = vma->end;
	out->pgoff = vma->pgoff;
	out->flags = vma->flags;
	// Follows the access asked for, not the may-write right: a read-only mapping through a
	// read-write descriptor gives 0 here with SIM_VM_MAYWRITE still set.
	out->write = (vma->flags & SIM_VM_WRITE) != 0;
}

void plat_vma_deny_write(struct plat_vma *vma)
{
	// Without the may-write right a later mprotect cannot make the mapping writable. SIM_VM_WRITE
	// itself is left as it was.
	vma->flags &= ~SIM_VM_MAYWRITE;
}

int plat_remap_vmalloc_page(struct plat_vma *vma, plat_uptr uaddr, const void *kaddr)
{
	devices_state &s = d();
	// The count drops on each call while armed and stops at 0, so exactly one call fails. Calls
	// refused by the checks below count too.
	if (s.fail_remap_countdown > 0 && --s.fail_remap_countdown == 0)
		return s.fail_remap_err;
	/* The kernel would refuse these too. One page of the kernel's size,
	 * kept as 4096-byte pieces for vma_byte. */
	const plat_u64 page = plat_page_size();
	// Both addresses must be page-aligned and the whole page must fit: in an area from 0x10000 to
	// 0x12000 with 4096-byte pages, 0x11000 is the last address accepted.
	if ((uaddr & (page - 1)) || (reinterpret_cast<plat_uptr>(kaddr) & (page - 1)) ||
	    uaddr < vma->start || uaddr > vma->end - page || vma->pages.count(uaddr))
		return -PLAT_EINVAL;
	// A 16384-byte page makes four entries, at offsets 0, 4096, 8192 and 12288.
	for (plat_u64 off = 0; off < page; off += 4096)
		vma->pages[uaddr + off] = static_cast<const plat_u8 *>(kaddr) + off;
	return 0;
}

/* ---- the consumer mutex and grace periods ---- */

void plat_consumer_lock(void)
{
	// A flag and not a real lock: a second lock call from another thread also aborts instead of
	// waiting.
	if (d().mutex_held)
		abort(); /* the mutex does not nest: this would deadlock */
	d().mutex_held = true;
}

void plat_consumer_unlock(void)
{
	if (!d().mutex_held)
		abort();
	d().mutex_held = false;
}

namespace {

/* A grace period: every reader inside when it began has left. (The
 * simulation waits for all readers, which is stronger and never wrong.) */
void full_grace_period()
{
	{
		sim::readers_state &r = sim::readers();
		std::unique_lock<std::mutex> g(r.lock);
		// Announced before sleeping, so a thread in wait_for_grace_waiter_or can wake and let its
		// reader leave.
		r.waiting++;
		r.changed.notify_all();
		// The wait gives up the lock, which lets reader_exit run. A thread that is itself inside a
		// reader would never return from here.
		r.changed.wait(g, [&] { return r.inside == 0; });
		r.waiting--;
		r.changed.notify_all();
	}
	d().rcu_syncs++;
	d().grace_periods++;
}

} // namespace

void plat_synchronize_rcu(void)
{
	full_grace_period();
}

plat_u64 plat_grace_period_start(void)
{
	// Starts nothing; the cookie is the completed count that satisfies the wait. With 3 completed
	// it is 4, so a plat_synchronize_rcu in between lets plat_grace_period_wait return at once.
	return d().grace_periods + 1;
}

void plat_grace_period_wait(plat_u64 cookie)
{
	if (d().grace_periods >= cookie)
		return;
	full_grace_period();
}

/* ---- control-path user copies ---- */

int plat_copy_from_user(void *dst, plat_uptr src, plat_size n)
{
	return plat_copy_from_user_nofault(dst, src, n) == 0 ? 0 : -PLAT_EFAULT;
}

int plat_copy_to_user(plat_uptr dst, const void *src, plat_size n)
{
	/* Every byte of the range must be mapped user memory before any is
	 * written, so a refused copy stores nothing. */
	std::vector<plat_u8> probe(n);
	// The bytes read are thrown away; only whether the whole range could be read matters.
	if (plat_copy_from_user_nofault(probe.data(), dst, n) != 0)
		return -PLAT_EFAULT;
	sim::user_write(dst, src, n);
	return 0;
}

int plat_put_user_u64(plat_uptr dst, plat_u64 v)
{
	return plat_copy_to_user(dst, &v, sizeof(v));
}

/* ---- tasks ---- */

void plat_task_get(struct plat_task *t)
{
	d().task_refs[t]++;
}

void plat_task_put(struct plat_task *t)
{
	auto it = d().task_refs.find(t);
	if (it == d().task_refs.end() || it->second <= 0)
		abort(); /* a put without its get */
	// The entry goes with the last reference, so one put too many finds nothing and aborts.
	if (--it->second == 0)
		d().task_refs.erase(it);
}

int plat_query_vids(plat_s32 init_pid, plat_s32 *vtid, plat_s32 *vpid)
{
	const sim::thread_info *t = find_thread(init_pid);
	// On failure neither output is written.
	if (!t)
		return -PLAT_ESRCH;
	*vtid = t->vtid;
	*vpid = t->vpid;
	return 0;
}

void plat_for_each_thread(int (*cb)(void *ctx, plat_s32 pid, plat_u64 utime_ns,
				    plat_u64 stime_ns),
			  void *ctx)
{
	// A callback result of 0 stops the walk. The callback must not add or clear threads, which
	// would invalidate the iteration.
	for (const sim::thread_info &t : d().threads)
		if (!cb(ctx, t.pid, t.utime_ns, t.stime_ns))
			return;
}

/* ---- tracepoint probes ---- */

int plat_tp_register(struct plat_tp *tp, plat_u32 code)
{
	devices_state &s = d();
	// Counted before anything can fail, so refused attempts are included.
	s.register_calls++;
	auto f = s.fail_register.find(code);
	if (f != s.fail_register.end())
		return f->second;
	if (!tp || s.registered.count(code))
		abort(); /* a probe is registered once */
	// Only the pointer is kept: the record stays the caller's and must outlive its registration.
	s.registered[code] = tp;
	return 0;
}

void plat_tp_unregister(struct plat_tp *tp, plat_u32 code)
{
	devices_state &s = d();
	s.unregister_calls++;
	// Both the code and the record must match the registration.
	auto it = s.registered.find(code);
	if (it == s.registered.end() || it->second != tp)
		abort(); /* unregistering a probe that is not there */
	s.registered.erase(it);
}

} // extern "C"
