/*
 * Opening, mapping and steering the module's devices.
 */
#include "orvik/devices.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orvik {

/* ---- the real system ------------------------------------------------------ */

namespace {

// Gives a consumer access to the orvik module's per-CPU rings and sends the module commands.
// open_devices reads the list of possible CPUs, opens a device for each, learns the ring size and
// maps an info page and a data area per ring; close_devices undoes whatever part of that was
// reached. Opening, mapping and ioctls go through a device_ops table, whose functions, unmap
// aside, answer a failure with a negative errno. The device_set holds handles, sizes and mappings,
// and commands use its first ring, so open_devices must succeed before them.
int sys_open_cpu(void *, uint32_t cpu, intptr_t *handle)
{
	char path[32];
	snprintf(path, sizeof path, "/dev/orvik%u", cpu);
	int fd = ::open(path, O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	*handle = fd;
	return 0;
}

int sys_close(void *, intptr_t handle)
{
	return ::close((int)handle) == 0 ? 0 : -errno;
}

int sys_map(void *, intptr_t handle, size_t len, bool writable, void **addr)
{
	// Both areas of a device are mapped at offset 0, so only length and protection tell the two
	// requests apart.
	void *p = ::mmap(nullptr, len, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, (int)handle, 0);
	if (p == MAP_FAILED)
		return -errno;
	*addr = p;
	return 0;
}

void sys_unmap(void *, void *addr, size_t len)
{
	::munmap(addr, len);
}

long sys_ioctl(void *, intptr_t handle, uint32_t cmd, unsigned long arg)
{
	long r = ::ioctl((int)handle, (unsigned long)cmd, arg);
	return r < 0 ? -errno : r;
}

int sys_read_file(void *, const char *path, std::string *out)
{
	int fd = ::open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	out->clear();
	char buf[512];
	for (;;) {
		ssize_t n = ::read(fd, buf, sizeof buf);
		if (n < 0) {
			int e = errno;
			::close(fd);
			return -e;
		}
		if (n == 0)
			break;
		out->append(buf, (size_t)n);
		if (out->size() > 65536)
			break; /* sysfs files are small; anything else is not ours */
	}
	::close(fd);
	return 0;
}

} // namespace

const device_ops g_system_device_ops = {
	sys_open_cpu, sys_close, sys_map, sys_unmap, sys_ioctl, sys_read_file, nullptr,
};

/* ---- opening -------------------------------------------------------------- */

constexpr const char *MODULE_STATE_PATH = "/sys/module/orvik/initstate";

// This calls through ops, so the table passed to open_devices must outlive the set.
device_set::~device_set()
{
	close_devices(this);
}

// Reads a list such as "0-3,8" into 0, 1, 2, 3, 8. Numbers must rise strictly, so overlaps and
// duplicates are refused and the last one is the highest, which query_tracepoint_hits relies on.
// On false, out may hold the part read so far.
bool parse_cpu_list(const std::string &text, std::vector<uint32_t> *out)
{
	out->clear();
	size_t i = 0, n = text.size();
	while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' '))
		n--;
	if (n == 0)
		return false;
	auto number = [&](uint32_t *v) {
		if (i >= n || text[i] < '0' || text[i] > '9')
			return false;
		uint64_t x = 0;
		while (i < n && text[i] >= '0' && text[i] <= '9') {
			x = x * 10 + (uint64_t)(text[i++] - '0');
			// Tested at each digit, so a long run of digits cannot wrap x, and the range loop
			// below stays bounded.
			if (x > 65535)
				return false;
		}
		*v = (uint32_t)x;
		return true;
	};
	while (i < n) {
		uint32_t a, b;
		if (!number(&a))
			return false;
		b = a;
		if (i < n && text[i] == '-') {
			i++;
			if (!number(&b) || b < a)
				return false;
		}
		for (uint32_t c = a; c <= b; c++) {
			if (!out->empty() && c <= out->back())
				return false;
			out->push_back(c);
		}
		if (i < n) {
			if (text[i] != ',')
				return false;
			i++;
			if (i == n)
				return false;
		}
	}
	return true;
}

namespace {

// Common exit of a failed open: it releases what was opened and mapped so far. msg is taken by
// value, so its text is complete before close_devices clears the rings it was built from.
open_result fail(device_set *ds, open_failure f, int err, std::string msg)
{
	close_devices(ds);
	open_result r;
	r.failure = f;
	r.err = err;
	r.message = std::move(msg);
	return r;
}

std::string device_path(uint32_t cpu)
{
	return "/dev/orvik" + std::to_string(cpu);
}

open_result open_error(device_set *ds, const device_ops *ops, uint32_t cpu, int err)
{
	std::string path = device_path(cpu);
	switch (-err) {
	case ENOENT: {
		std::string state;
		if (ops->read_file(ops->ctx, MODULE_STATE_PATH, &state) != 0)
			return fail(ds, OPEN_NO_MODULE, err,
				    "the orvik module is not loaded (no " + std::string(MODULE_DIR_PATH) +
					    "); load it with insmod orvik.ko");
		return fail(ds, OPEN_NO_DEVICE, err,
			    path + " does not exist although the orvik module is loaded (no devtmpfs or udev?)");
	}
	case EACCES:
	case EPERM:
		return fail(ds, OPEN_NOT_ROOT, err,
			    "permission denied opening " + path +
				    ": the devices are readable by root only and are opened read-write; run as root");
	case EBUSY:
		return fail(ds, OPEN_BUSY, err,
			    path + " is busy: the module already serves its maximum number of consumers "
				   "(module parameter max_consumers), or this thread has it open already");
	default:
		return fail(ds, OPEN_OTHER, err, "cannot open " + path + ": " + strerror(-err));
	}
}

// Accepts digits followed only by newlines or blanks. With 4096-byte pages 16384 passes, while
// 12288 fails the power-of-two test, since 12288 & 12287 is 8192.
bool parse_ring_bytes(const std::string &text, uint64_t page, uint64_t *out)
{
	uint64_t v = 0;
	size_t i = 0;
	while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
		v = v * 10 + (uint64_t)(text[i++] - '0');
		if (v > RING_MAX_BYTES)
			return false;
	}
	while (i < text.size() && (text[i] == '\n' || text[i] == ' '))
		i++;
	if (i == 0 || i != text.size())
		return false;
	/* What the module accepts: a power of two above 8192, within 2^31,
	 * a multiple of the kernel's page (16 KiB or 64 KiB pages exist). */
	if (v <= RING_OVERFLOW_BYTES || (v & (v - 1)) != 0 || v % page != 0)
		return false;
	*out = v;
	return true;
}

} // namespace

open_result open_devices(device_set *ds, const device_ops *ops)
{
	// Closing comes before ops is replaced, because old rings must be released through the
	// functions and sizes they were opened with.
	close_devices(ds);
	ds->ops = ops;
	ds->possible.clear();
	ds->offline.clear();

	std::string text;
	int r = ops->read_file(ops->ctx, CPU_POSSIBLE_PATH, &text);
	if (r != 0)
		return fail(ds, OPEN_BAD_SYSTEM, r,
			    std::string("cannot read ") + CPU_POSSIBLE_PATH + ": " + strerror(-r));
	if (!parse_cpu_list(text, &ds->possible))
		return fail(ds, OPEN_BAD_SYSTEM, -EINVAL,
			    std::string("cannot parse ") + CPU_POSSIBLE_PATH + ": '" + text + "'");

	/* Every open from this thread: the module keys the consumer by task. */
	for (uint32_t cpu : ds->possible) {
		intptr_t h = -1;
		r = ops->open_cpu(ops->ctx, cpu, &h);
		// ENODEV is taken as an offline CPU, which is noted and skipped; another failure gives up
		// the whole set.
		if (r == -ENODEV) {
			ds->offline.push_back(cpu);
			continue;
		}
		if (r != 0)
			return open_error(ds, ops, cpu, r);
		// The null mappings tell close_devices that only the handle needs releasing if a later
		// step fails.
		ds->rings.push_back(ring_map{ cpu, h, nullptr, nullptr });
	}
	if (ds->rings.empty())
		return fail(ds, OPEN_NO_CPU, -ENODEV,
			    "no device could be opened: every one answered ENODEV (were all CPUs offline?)");

	/* Read after the first open: the consumer took its ring size then, and
	 * the parameter may be changed for later consumers. */
	r = ops->read_file(ops->ctx, RING_BYTES_PATH, &text);
	if (r != 0)
		return fail(ds, OPEN_BAD_SYSTEM, r,
			    std::string("cannot read ") + RING_BYTES_PATH + ": " + strerror(-r));
	/* The page size of the running kernel, never assumed 4096. */
	ds->page_bytes = ops->page_size ? ops->page_size : (uint64_t)sysconf(_SC_PAGESIZE);
	if (!parse_ring_bytes(text, ds->page_bytes, &ds->ring_bytes))
		return fail(ds, OPEN_BAD_SYSTEM, -EINVAL,
			    std::string("unusable ring size in ") + RING_BYTES_PATH + ": '" + text + "'");

	for (ring_map &ring : ds->rings) {
		void *info = nullptr, *data = nullptr;
		r = ops->map(ops->ctx, ring.handle, ds->page_bytes, true, &info);
		if (r != 0)
			return fail(ds, OPEN_MAP_FAILED, r,
				    "cannot map the ring-info page of " + device_path(ring.cpu) + ": " + strerror(-r));
		// Stored before the data area is mapped, so that a failure there still unmaps this page.
		ring.info = static_cast<ppm_ring_info *>(info);
		r = ops->map(ops->ctx, ring.handle, 2 * ds->ring_bytes, false, &data);
		if (r != 0)
			return fail(ds, OPEN_MAP_FAILED, r,
				    "cannot map the data area of " + device_path(ring.cpu) + " (" +
					    std::to_string(2 * ds->ring_bytes) + " bytes): " + strerror(-r));
		ring.data = static_cast<const uint8_t *>(data);
	}
	return open_result{};
}

// Works on a half-opened set, since a null pointer skips its unmap, and can be called twice, since
// the list is emptied. The unmap lengths are taken from ring_bytes and page_bytes, so those must
// not change while anything is mapped.
void close_devices(device_set *ds)
{
	if (ds->ops) {
		for (ring_map &ring : ds->rings) {
			if (ring.data)
				ds->ops->unmap(ds->ops->ctx, const_cast<uint8_t *>(ring.data), 2 * ds->ring_bytes);
			if (ring.info)
				ds->ops->unmap(ds->ops->ctx, ring.info, ds->page_bytes);
			ds->ops->close(ds->ops->ctx, ring.handle);
		}
	}
	ds->rings.clear();
}

ppm_ring_info read_counters(const ring_map &ring)
{
	ppm_ring_info c{};
	const ppm_ring_info *s = ring.info;
	// Acquire on head keeps later reads, of the counters here and of ring data by the caller, from
	// being moved ahead of it. The loads are separate, so the result is not a snapshot of one
	// instant.
	c.head = __atomic_load_n(&s->head, __ATOMIC_ACQUIRE);
	c.tail = __atomic_load_n(&s->tail, __ATOMIC_RELAXED);
#define ORVIK_READ_COUNTER(field, offset, key, name) \
	c.field = __atomic_load_n(&s->field, __ATOMIC_RELAXED);
	PPM_RING_COUNTERS(ORVIK_READ_COUNTER)
#undef ORVIK_READ_COUNTER
	return c;
}

uint64_t read_filler_drops(const ring_map &ring)
{
	return __atomic_load_n(&ring_info_spare(ring.info)->drop_filler, __ATOMIC_RELAXED);
}

/* ---- control commands ------------------------------------------------------ */

namespace {

long command(device_set &ds, uint32_t cmd, unsigned long arg)
{
	// A command goes out once, through the first open ring, not once per CPU. With nothing open
	// the answer is -ENODEV.
	if (ds.rings.empty() || ds.ops == nullptr)
		return -ENODEV;
	return ds.ops->ioctl(ds.ops->ctx, ds.rings[0].handle, cmd, arg);
}

// The setters report just success or failure, so a positive answer becomes 0; the queries that
// return long skip this and pass the number on.
int status(long r) { return r < 0 ? (int)r : 0; }

} // namespace

int disable_dropping_mode(device_set &ds) { return status(command(ds, PPM_IOCTL_DISABLE_DROPPING_MODE, 0)); }
int enable_dropping_mode(device_set &ds, uint32_t ratio) { return status(command(ds, PPM_IOCTL_ENABLE_DROPPING_MODE, ratio)); }
int set_snaplen(device_set &ds, uint32_t bytes) { return status(command(ds, PPM_IOCTL_SET_SNAPLEN, bytes)); }
int enable_dynamic_snaplen(device_set &ds) { return status(command(ds, PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0)); }
int disable_dynamic_snaplen(device_set &ds) { return status(command(ds, PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0)); }
// Going through uint32_t stops sign extension: where unsigned long has 64 bits, -1 is sent as
// 0xFFFFFFFF.
long query_vtid(device_set &ds, int32_t tid) { return command(ds, PPM_IOCTL_QUERY_VTID, (unsigned long)(uint32_t)tid); }
long query_vpid(device_set &ds, int32_t tid) { return command(ds, PPM_IOCTL_QUERY_VPID, (unsigned long)(uint32_t)tid); }
long query_current_tid(device_set &ds) { return command(ds, PPM_IOCTL_QUERY_CURRENT_TID, 0); }
long query_current_pid(device_set &ds) { return command(ds, PPM_IOCTL_QUERY_CURRENT_PID, 0); }
int set_statsd_port(device_set &ds, uint16_t port) { return status(command(ds, PPM_IOCTL_SET_STATSD_PORT, port)); }
int enable_syscall(device_set &ds, uint32_t nr) { return status(command(ds, PPM_IOCTL_ENABLE_SYSCALL, nr)); }
int disable_syscall(device_set &ds, uint32_t nr) { return status(command(ds, PPM_IOCTL_DISABLE_SYSCALL, nr)); }
int attach_tracepoint(device_set &ds, uint32_t code) { return status(command(ds, PPM_IOCTL_ATTACH_TRACEPOINT, code)); }
int detach_tracepoint(device_set &ds, uint32_t code) { return status(command(ds, PPM_IOCTL_DETACH_TRACEPOINT, code)); }
int drop_failed_calls(device_set &ds) { return status(command(ds, PPM_IOCTL_DROP_FAILED_CALLS, 0)); }
int keep_failed_calls(device_set &ds) { return status(command(ds, PPM_IOCTL_KEEP_FAILED_CALLS, 0)); }
int set_capture_extras(device_set &ds, uint32_t extras) { return status(command(ds, PPM_IOCTL_SET_CAPTURE_EXTRAS, extras)); }
long query_capture_extras(device_set &ds) { return command(ds, PPM_IOCTL_QUERY_CAPTURE_EXTRAS, 0); }

int set_fullcapture_port_range(device_set &ds, uint16_t start, uint16_t end)
{
	// start fills the low 16 bits and end the next 16: 80 and 443 give 443 * 65536 + 80 =
	// 29032528. The cast widens end before the shift; as an int, a port of 32768 or more would run
	// into the sign bit.
	return status(command(ds, PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, (unsigned long)start | (unsigned long)end << 16));
}

int query_driver_version(device_set &ds, std::string *out)
{
	char buf[64] = {};
	long r = command(ds, PPM_IOCTL_QUERY_DRIVER_VERSION, (unsigned long)buf);
	if (r < 0)
		return (int)r;
	// Guarantees a terminator whatever the module wrote, which limits the text to 63 characters.
	buf[sizeof buf - 1] = 0;
	*out = buf;
	return 0;
}

namespace {

/* A command that answers with one 64-bit number. */
int query_u64(device_set &ds, uint32_t cmd, uint64_t *out)
{
	uint64_t v = 0;
	long r = command(ds, cmd, (unsigned long)&v);
	if (r < 0)
		return (int)r;
	*out = v;
	return 0;
}

} // namespace

int query_api_version(device_set &ds, uint64_t *out)
{
	return query_u64(ds, PPM_IOCTL_QUERY_API_VERSION, out);
}

int query_schema_version(device_set &ds, uint64_t *out)
{
	return query_u64(ds, PPM_IOCTL_QUERY_SCHEMA_VERSION, out);
}

int query_tracepoint_hits(device_set &ds, std::vector<uint64_t> *out)
{
	// Sized by the highest CPU number, not by the count: possible CPUs 0-3 and 8 need 9 slots.
	size_t n = ds.possible.empty() ? 0 : ds.possible.back() + 1;
	std::vector<uint64_t> hits(n ? n : 1);
	long r = command(ds, PPM_IOCTL_QUERY_TRACEPOINT_HITS, (unsigned long)hits.data());
	if (r < 0)
		return (int)r;
	hits.resize(n);
	*out = std::move(hits);
	return 0;
}

// Asks again with a larger buffer while the answer is -ENOSPC, as the number of threads is not
// known beforehand. Other errors end it at once, and out is written only on success.
int get_proclist(device_set &ds, std::vector<ppm_proc_info> *out)
{
	uint64_t cap = 256;
	for (int attempt = 0; attempt < 12; attempt++) {
		std::vector<uint8_t> buf(ppm_proclist_bytes(cap));
		auto *list = reinterpret_cast<ppm_proclist_info *>(buf.data());
		list->n_entries = 0;
		list->max_entries = cap;
		long r = command(ds, PPM_IOCTL_GET_PROCLIST, (unsigned long)buf.data());
		if (r == 0) {
			// Capped at cap, so the copy stays inside buf.
			uint64_t n = list->n_entries < cap ? list->n_entries : cap;
			out->assign(list->entries, list->entries + n);
			return 0;
		}
		if (r != -ENOSPC)
			return (int)r;
		/* The module told us how many threads there were; leave room for
		 * the ones starting while we ask again. */
		uint64_t want = list->n_entries + list->n_entries / 4 + 64;
		// A reported 1000 gives 1000 + 250 + 64 = 1314, above the doubled 512. Doubling makes the
		// buffer grow even when the reported number is small, until the maximum is reached.
		cap = want > cap * 2 ? want : cap * 2;
		if (cap > PPM_PROCLIST_MAX_ENTRIES)
			cap = PPM_PROCLIST_MAX_ENTRIES;
	}
	return -ENOSPC;
}

} // namespace orvik
