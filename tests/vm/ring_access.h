// The consumer side of the devices for the VM tests: open the device of
// every possible CPU, map its ring-info page and its data area, issue the
// control commands, and walk the published records in place.
//
// Reading a ring makes no system call (the records are read through the
// mappings and the tail is a plain store), so a test can read while
// capture is on without causing events of its own.
#ifndef ORVIK_VM_RING_ACCESS_H
#define ORVIK_VM_RING_ACCESS_H

#include <cstdint>
#include <string>
#include <vector>

#include "tables/event_abi.h"

namespace vm {

// The possible CPUs, from /sys/devices/system/cpu/possible ("0-3").
int possible_cpus();

// ioctl on fd: its result, or -errno.
long ctl(int fd, unsigned cmd, unsigned long arg = 0);
inline long ctl(int fd, unsigned cmd, const void *arg)
{
	return ctl(fd, cmd, reinterpret_cast<unsigned long>(arg));
}

// PPM_IOCTL_QUERY_TRACEPOINT_HITS: one count per possible CPU, or empty
// when the command failed.
std::vector<uint64_t> tracepoint_hits(int fd);
uint64_t sum(const std::vector<uint64_t> &v);

// The consumer on fd has sys_enter and sys_exit attached and selects a call
// with an entry event, so that the module has just registered its sys_enter
// probe. Under the emulator a freshly registered probe now and then never
// fires until it is registered again (about one registration in a few
// hundred, the emulator's code patching, not the module): this checks it with
// calls of its own, from a thread of its own (its records carry that
// thread's id), and registers the probe once more when it stayed silent,
// saying so on stdout. False when it is silent still: the test should then
// request a retried boot.
bool sys_enter_fires(int fd);

// One published record, decoded by the catalogue's shape.
struct event {
	int cpu;
	uint32_t offset; // where the record starts in the data area
	uint64_t ts;
	uint64_t tid;
	uint32_t length;
	uint16_t type;
	std::vector<std::string> params; // raw bytes of each parameter
};

// What one ring's counters get wrong after read records were taken from
// it, a line for each fault, "" when none: every event counted in
// evt_count was published or dropped, by a full ring (drop_buf, which also
// holds the per-category drops), by unreadable user memory (drop_pf) or by
// its filler (drop_filler, after the record in the ring-info page; i must
// be the mapped page).
std::string counter_mismatch(int cpu, const ppm_ring_info &i, uint64_t read);

// Little-endian reads of a parameter.
uint64_t le(const std::string &bytes);

// One CPU's ring as the consumer sees it.
struct ring_view {
	int cpu = -1;
	int fd = -1;
	int open_errno = 0;
	ppm_ring_info *info = nullptr;
	const uint8_t *data = nullptr; // 2 * size bytes: the area twice
	uint64_t read_count = 0;       // records taken since the device was opened
};

// The devices of one consumer (the calling task).
class consumer_rings {
public:
	explicit consumer_rings(uint64_t data_bytes);
	~consumer_rings();
	consumer_rings(const consumer_rings &) = delete;
	consumer_rings &operator=(const consumer_rings &) = delete;

	// Opens /dev/orvik<i> for every possible CPU, read-write (the ring-info
	// page is mapped writable for the tail). A device that fails keeps its
	// errno in open_errno. Returns the number opened.
	int open_all();
	// Maps the ring-info page and the data area of every open device;
	// 0 or the first errno.
	int map_all();
	// Unmaps and closes everything (the destructor does it too).
	void close_all();

	// A descriptor for the commands: the first open device.
	int fd() const;
	long ctl(unsigned cmd, unsigned long arg = 0) const { return vm::ctl(fd(), cmd, arg); }

	// Takes every published record of one ring (or of all rings) and
	// advances the tail. Records that break the layout are counted in
	// malformed() and end the walk of that ring.
	std::vector<event> drain(int cpu);
	std::vector<event> drain_all();
	int malformed() const { return malformed_; }

	// "" when evt_count, the drop counters and the records read from the
	// ring agree for every ring, else what disagrees.
	std::string counters_consistent() const;

	ring_view &ring(int cpu) { return rings_[static_cast<size_t>(cpu)]; }
	int cpus() const { return static_cast<int>(rings_.size()); }
	uint64_t data_bytes() const { return size_; }

private:
	uint64_t size_;
	std::vector<ring_view> rings_;
	int malformed_ = 0;
};

// The events of one thread, in ring order per CPU and then by timestamp.
std::vector<event> of_thread(const std::vector<event> &all, uint64_t tid);

// Pins the calling thread to one CPU; true when it now runs there.
bool pin_to_cpu(int cpu);
// Lets the calling thread run on every CPU again.
void unpin();

} // namespace vm

#endif
