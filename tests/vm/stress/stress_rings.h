// The consumer side of the stress and fuzz tests: one consumer's devices,
// opened, mapped, closed and reopened ring by ring, drained in place with
// liborvik's ring reader, every record checked as it is taken, and the
// ring's counters checked against what was read.
//
// Taking records makes no system call, so draining while capture runs
// causes no events of its own.
#ifndef ORVIK_VM_STRESS_RINGS_H
#define ORVIK_VM_STRESS_RINGS_H

#include <bitset>
#include <new>
#include <cstdint>
#include <string>
#include <vector>

#include "orvik/ring_reader.h"
#include "tables/event_abi.h"

namespace stress {

// Native arm64 numbers of the calls the stress programs make or select.
constexpr unsigned NR_openat = 56, NR_close = 57, NR_read = 63, NR_write = 64, NR_ppoll = 73,
		   NR_nanosleep = 101, NR_getpid = 172, NR_getppid = 173, NR_clone = 220;

// ---- settings of a run --------------------------------------------------------

// A whole number from the environment (the suite script exports the
// kernel command line's values), or the default.
long env_number(const char *name, long dflt);
// The seed of this run: ORVIK_STRESS_SEED, else one made from the clock.
// Printed with the way to replay it.
uint64_t run_seed(const char *what);

// Wall-clock nanoseconds, the clock the module stamps records with.
uint64_t now_ns();
void sleep_ms(unsigned ms);

// Memory shared by the processes a test forks (zero-filled).
void *shared_alloc(size_t bytes);
template <typename T> T *shared_new()
{
	return new (shared_alloc(sizeof(T))) T();
}

// ---- what a consumer selects --------------------------------------------------

struct selection {
	std::vector<unsigned> syscalls;
	std::vector<unsigned> tracepoints;
};

// The event codes the module may write for this selection (the routing
// table's events of the selected calls, the tracepoints' events, and the
// CPU-hotplug report).
std::bitset<PPM_EVENT_COUNT> expected_events(const selection &sel);

// Enables the calls and attaches the tracepoints through fd: 0 or the first
// -errno.
long apply(int fd, const selection &sel);
// Detaches the tracepoints.
void detach(int fd, const selection &sel);

// Waits until no probe that started before can still be writing: a
// grace period (membarrier's global command waits for one).
void wait_for_writers();

// ---- one consumer -------------------------------------------------------------

struct ring {
	int cpu = -1;
	int fd = -1;
	int open_errno = 0;
	ppm_ring_info *info = nullptr;
	const uint8_t *data = nullptr;
	orvik::ring_cursor cur{};
	uint64_t last_ts = 0;  // stamp of the last record taken
	uint64_t floor_ts = 0; // no record of this opening may be older
	uint64_t watched = 0;  // records of the watched thread (see watch())
};

class consumer {
public:
	consumer(uint32_t data_bytes, selection sel);
	~consumer();
	consumer(const consumer &) = delete;
	consumer &operator=(const consumer &) = delete;

	// Opens and maps one CPU's device; 0 or the errno (kept in
	// open_errno). Records of this opening must be stamped after
	// not_before.
	int open_ring(int cpu, uint64_t not_before = 0);
	void close_ring(int cpu);
	// Every possible CPU; returns how many opened.
	int open_all(uint64_t not_before = 0);
	void close_all();
	int fd() const; // the first open device, for commands

	// Takes and checks every published record of one ring (or of all);
	// returns how many.
	uint64_t drain(int cpu);
	uint64_t drain_all();

	// Records read since the ring's last opening never exceed its
	// evt_count (read after them): "" or what broke it.
	std::string check_running(int cpu);
	// After capture stopped and the rings are drained: evt_count of every
	// open ring equals the records read plus every counted drop.
	std::string check_exact() const;

	// Problems of the records read so far (first ones described).
	uint64_t bad() const { return bad_; }
	const std::string &problems() const { return problems_; }

	uint64_t records() const { return records_; }
	uint64_t count_of(unsigned type) const { return by_type_[type]; }
	uint64_t getppid_records() const { return getppid_; }
	// Counts, per ring, the records of one thread stamped from `since` on.
	void watch(uint64_t tid, uint64_t since)
	{
		watch_tid_ = tid;
		watch_since_ = since;
	}
	// Sums over the open rings.
	uint64_t evt_count() const;
	uint64_t drops() const; // drop_buf + drop_pf
	uint64_t busy() const;

	int cpus() const { return static_cast<int>(rings_.size()); }
	ring &at(int cpu) { return rings_[static_cast<size_t>(cpu)]; }
	const selection &sel() const { return sel_; }

private:
	void note(const std::string &what);

	uint32_t size_;
	selection sel_;
	std::bitset<PPM_EVENT_COUNT> expected_;
	std::vector<ring> rings_;
	uint64_t records_ = 0, bad_ = 0, getppid_ = 0;
	uint64_t watch_tid_ = 0, watch_since_ = ~0ull;
	std::vector<uint64_t> by_type_;
	std::string problems_;
	int described_ = 0;
};

} // namespace stress

#endif
