/*
 * Reads a driver's per-CPU event rings from user space and checks the driver's own counters
 * against what was read. A consumer_rings object is opened first, then mapped, then drained.
 * Draining turns raw records into event values that own their parameter bytes, and moves the tail
 * the driver shares. It also raises the per-ring read_count, which the counter check needs, so
 * that check belongs after a drain. The free functions probe tracepoints through the same device
 * descriptors, filter drained events by thread, and pin the calling thread to a CPU.
 */
#include "ring_access.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "tables/event_catalogue.h"
#include "tables/ioctl_abi.h"
#include "tables/tracepoint_table.h"
#include "vm_support.h"

namespace vm {

int possible_cpus()
{
	// "0-3" or "0"; the possible CPUs are numbered without gaps here.
	std::string s = trim(read_file("/sys/devices/system/cpu/possible"));
	size_t dash = s.find('-');
	if (dash == std::string::npos)
		return s.empty() ? 0 : 1;
	// atoi reads the last CPU number, so "0-3" gives 3 + 1 = 4.
	return atoi(s.c_str() + dash + 1) + 1;
}

// Folds errno into the result: a negative value is the error code, anything else is the ioctl's
// own return value.
long ctl(int fd, unsigned cmd, unsigned long arg)
{
	long r = ioctl(fd, cmd, arg);
	return r < 0 ? -errno : r;
}

std::vector<uint64_t> tracepoint_hits(int fd)
{
	// One slot per possible CPU, prefilled with the maximum so that a slot the call leaves alone
	// can't pass for a count of zero.
	std::vector<uint64_t> hits(static_cast<size_t>(possible_cpus()), ~0ull);
	if (ctl(fd, PPM_IOCTL_QUERY_TRACEPOINT_HITS, hits.data()) != 0)
		hits.clear();
	return hits;
}

uint64_t sum(const std::vector<uint64_t> &v)
{
	uint64_t s = 0;
	for (uint64_t x : v)
		s += x;
	return s;
}

namespace {

// Hits of n failing connects (an entry-event call) from a thread of its
// own, which also reads the counters (reading them opens a file): each
// connect is a sys_exit hit and, while sys_enter fires, a sys_enter hit.
// What else runs meanwhile adds fewer than n.
bool entries_counted(int fd)
{
	constexpr int n = 64;
	bool counted = false;
	std::thread t([fd, &counted] {
		const uint64_t before = sum(tracepoint_hits(fd));
		for (int i = 0; i < n; i++)
			syscall(SYS_connect, -1, nullptr, 0);
		// With n = 64 the threshold is 128: sys_exit alone gives 64, and fewer than 64 stray hits
		// can't make up the rest.
		counted = sum(tracepoint_hits(fd)) - before >= 2 * n;
	});
	t.join();
	return counted;
}

} // namespace

bool sys_enter_fires(int fd)
{
	if (entries_counted(fd))
		return true;
	// Said and done from the helper's thread too: the caller's thread
	// makes no call of its own here.
	bool again = false;
	std::thread t([fd, &again] {
		printf("orvik-vm: sys_enter registered but silent: registering it again\n");
		// The attach runs only if the detach succeeded; if either fails, the result is false
		// without a second count.
		again = ctl(fd, PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_ENTER) == 0 &&
			ctl(fd, PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_ENTER) == 0;
	});
	t.join();
	return again && entries_counted(fd);
}

// Decodes a little-endian integer by starting from the last byte: the bytes 34 12 (hex) give
// 0x1234. An empty string gives 0.
uint64_t le(const std::string &bytes)
{
	uint64_t v = 0;
	for (size_t i = bytes.size(); i-- > 0;)
		v = (v << 8) | static_cast<uint8_t>(bytes[i]);
	return v;
}

consumer_rings::consumer_rings(uint64_t data_bytes) : size_(data_bytes)
{
	rings_.resize(static_cast<size_t>(possible_cpus()));
	for (size_t i = 0; i < rings_.size(); i++)
		rings_[i].cpu = static_cast<int>(i);
}

consumer_rings::~consumer_rings()
{
	close_all();
}

// Can be called again: rings already open are counted and keep their read_count. A failed open
// doesn't stop the loop; its errno stays in open_errno and the ring is left out of the returned
// count.
int consumer_rings::open_all()
{
	int n = 0;
	for (auto &r : rings_) {
		if (r.fd >= 0) {
			n++;
			continue;
		}
		char path[32];
		snprintf(path, sizeof(path), "/dev/orvik%d", r.cpu);
		r.fd = open(path, O_RDWR | O_CLOEXEC);
		r.open_errno = r.fd < 0 ? errno : 0;
		r.read_count = 0;
		if (r.fd >= 0)
			n++;
	}
	return n;
}

int consumer_rings::map_all()
{
	for (auto &r : rings_) {
		if (r.fd < 0 || r.info)
			continue;
		// Writable because drain() stores the tail here. Both mappings use the same descriptor and
		// offset 0, so only length and protection tell the two requests apart.
		void *info = mmap(nullptr, PPM_RING_INFO_MAP_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED,
				  r.fd, 0);
		if (info == MAP_FAILED)
			return errno;
		r.info = static_cast<ppm_ring_info *>(info);
		void *data = mmap(nullptr, 2 * size_, PROT_READ, MAP_SHARED, r.fd, 0);
		if (data == MAP_FAILED)
			return errno;
		r.data = static_cast<const uint8_t *>(data);
	}
	return 0;
}

void consumer_rings::close_all()
{
	for (auto &r : rings_) {
		if (r.data)
			munmap(const_cast<uint8_t *>(r.data), 2 * size_);
		if (r.info)
			munmap(r.info, PPM_RING_INFO_MAP_BYTES);
		if (r.fd >= 0)
			close(r.fd);
		// Clearing the fields makes a second call harmless, as when the destructor follows an
		// explicit close, and lets open_all() open the ring again.
		r.data = nullptr;
		r.info = nullptr;
		r.fd = -1;
	}
}

int consumer_rings::fd() const
{
	for (const auto &r : rings_)
		if (r.fd >= 0)
			return r.fd;
	return -1;
}

std::vector<event> consumer_rings::drain(int cpu)
{
	std::vector<event> out;
	ring_view &r = ring(cpu);
	if (!r.info || !r.data)
		return out;

	const uint32_t size = static_cast<uint32_t>(size_);
	// The acquire load keeps the record reads below from moving ahead of it. Head is read once, so
	// events added during the loop wait for the next drain.
	const uint32_t head = __atomic_load_n(&r.info->head, __ATOMIC_ACQUIRE);
	uint32_t tail = r.info->tail;

	while (tail != head) {
		// Unread bytes, counting past the wrap: with size 4096, tail 4000 and head 100 this is 96
		// + 100 = 196. Equal head and tail mean an empty ring.
		const uint32_t avail = head >= tail ? head - tail : size - tail + head;
		ppm_event_header h;
		if (avail < PPM_HEADER_LEN) {
			malformed_++;
			break;
		}
		// The second copy of the area makes a record that crosses the end
		// one block.
		const uint8_t *rec = r.data + tail;
		memcpy(&h, rec, sizeof(h));
		// The type is checked first because it indexes g_event_info. The length must cover the
		// header and the 16-bit length array, yet stay within the unread bytes.
		if (h.event_type >= PPM_EVENT_COUNT || h.param_count != g_event_info[h.event_type].nparams ||
		    h.record_length < PPM_HEADER_LEN + 2 * h.param_count || h.record_length > avail) {
			malformed_++;
			break;
		}
		event e{cpu, tail, h.timestamp_ns, h.thread_id, h.record_length, h.event_type, {}};
		uint32_t off = PPM_HEADER_LEN + 2 * h.param_count;
		bool ok = true;
		for (uint32_t i = 0; i < h.param_count; i++) {
			uint16_t len;
			memcpy(&len, rec + PPM_HEADER_LEN + 2 * i, 2);
			if (off + len > h.record_length) {
				ok = false;
				break;
			}
			e.params.emplace_back(reinterpret_cast<const char *>(rec + off), len);
			off += len;
		}
		// The parameters must fill the record exactly: two of 4 and 8 bytes need a record_length
		// of PPM_HEADER_LEN + 4 + 12.
		if (!ok || off != h.record_length) {
			malformed_++;
			break;
		}
		out.push_back(std::move(e));
		r.read_count++;
		tail = (tail + h.record_length) % size;
	}
	// The release store hands the space back only after the records were copied out. After a
	// malformed record the tail still points at it, since only accepted records advance it.
	__atomic_store_n(&r.info->tail, tail, __ATOMIC_RELEASE);
	return out;
}

// Events come grouped by CPU, not in time order across CPUs.
std::vector<event> consumer_rings::drain_all()
{
	std::vector<event> out;
	for (auto &r : rings_) {
		auto part = drain(r.cpu);
		out.insert(out.end(), part.begin(), part.end());
	}
	return out;
}

std::string counter_mismatch(int cpu, const ppm_ring_info &i, uint64_t read)
{
	std::string why;
	char line[256];
	const uint64_t filler = ring_info_spare(&i)->drop_filler;
	// Each counted event must be either read or dropped for one of three reasons: 10 events match
	// 7 read, 2 in drop_buf and 1 filler drop.
	if (i.evt_count != read + i.drop_buf + i.drop_pf + filler) {
		snprintf(line, sizeof(line),
			 "CPU %d: evt_count %llu != read %llu + drop_buf %llu + drop_pf %llu + drop_filler %llu\n",
			 cpu, (unsigned long long)i.evt_count, (unsigned long long)read,
			 (unsigned long long)i.drop_buf, (unsigned long long)i.drop_pf,
			 (unsigned long long)filler);
		why += line;
	}
	const uint64_t per_category = i.drop_buf_clone_fork_x + i.drop_buf_execve_x + i.drop_buf_connect_e +
				      i.drop_buf_connect_x + i.drop_buf_open_e + i.drop_buf_open_x +
				      i.drop_buf_dir_file_x + i.drop_buf_other_x + i.drop_buf_close_exit +
				      i.drop_buf_proc_exit;
	// The categories may add up to less than drop_buf, but not to more.
	if (per_category > i.drop_buf) {
		snprintf(line, sizeof(line), "CPU %d: category drops %llu above drop_buf %llu\n", cpu,
			 (unsigned long long)per_category, (unsigned long long)i.drop_buf);
		why += line;
	}
	return why;
}

std::string consumer_rings::counters_consistent() const
{
	std::string why;
	for (const auto &r : rings_) {
		if (!r.info)
			continue;
		const ppm_ring_info &i = *r.info;
		// No filler of the events these tests select skips an event.
		why += counter_mismatch(r.cpu, i, r.read_count);
		char line[256];
		if (i.head >= size_ || i.tail >= size_) {
			snprintf(line, sizeof(line), "CPU %d: head %u tail %u outside the area\n", r.cpu,
				 i.head, i.tail);
			why += line;
		}
	}
	return why;
}

std::vector<event> of_thread(const std::vector<event> &all, uint64_t tid)
{
	std::vector<event> out;
	for (const auto &e : all)
		if (e.tid == tid)
			out.push_back(e);
	// A thread may have run on several CPUs, so its events are merged by timestamp; the stable
	// sort keeps the input order for equal ones.
	std::stable_sort(out.begin(), out.end(),
			 [](const event &a, const event &b) { return a.ts < b.ts; });
	return out;
}

bool pin_to_cpu(int cpu)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	if (sched_setaffinity(0, sizeof(set), &set) != 0)
		return false;
	// Confirms that the calling thread really runs on the requested CPU.
	return sched_getcpu() == cpu;
}

// Allows every possible CPU rather than restoring the mask held before pin_to_cpu().
void unpin()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	for (int i = 0; i < possible_cpus(); i++)
		CPU_SET(i, &set);
	sched_setaffinity(0, sizeof(set), &set);
}

} // namespace vm
