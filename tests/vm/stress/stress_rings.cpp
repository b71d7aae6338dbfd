/*
 * Opens per-CPU capture devices, maps their rings and drains them in user space, checking records
 * as they are taken and the ring counters afterwards. One selection drives both sides: apply()
 * sends it through an open descriptor, and expected_events() turns it into the set drain() tests
 * records against. A slot counts as open while its info pointer is set; drains, sums and checks
 * skip the others. The exact check needs this order: detach(), wait_for_writers(), drain until
 * empty, check_exact().
 */
#include "stress_rings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "orvik/record.h"
#include "ring_access.h"
#include "tables/event_catalogue.h"
#include "tables/event_codes.h"
#include "tables/ioctl_abi.h"
#include "tables/syscall_table.h"

namespace stress {

long env_number(const char *name, long dflt)
{
	const char *v = getenv(name);
	if (!v || !*v)
		return dflt;
	char *end = nullptr;
	long n = strtol(v, &end, 0);
	// The whole string must parse: "0x10" gives 16, but "20s" stops at the "s" and gives the
	// default.
	return end && *end == 0 ? n : dflt;
}

uint64_t run_seed(const char *what)
{
	const char *v = getenv("ORVIK_STRESS_SEED");
	// The pid goes into the upper 32 bits, so processes that read the same clock value still get
	// different seeds.
	uint64_t seed = v && *v ? strtoull(v, nullptr, 0) : now_ns() ^ (static_cast<uint64_t>(getpid()) << 32);
	printf("%s: seed %llu (replay: ORVIK_VM_APPEND=orvik.stress_seed=%llu)\n", what,
	       (unsigned long long)seed, (unsigned long long)seed);
	// Flushed at once, so the seed is not lost in the buffer if the run crashes.
	fflush(stdout);
	return seed;
}

uint64_t now_ns()
{
	timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

void sleep_ms(unsigned ms)
{
	timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
	// nanosleep stores the time left in t, so an interrupted sleep resumes with the remainder.
	while (nanosleep(&t, &t) != 0 && errno == EINTR) {
	}
}

void *shared_alloc(size_t bytes)
{
	void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		abort();
	return p;
}

std::bitset<PPM_EVENT_COUNT> expected_events(const selection &sel)
{
	std::bitset<PPM_EVENT_COUNT> e;
	bool enter = false, exit = false;
	for (unsigned tp : sel.tracepoints) {
		switch (tp) {
		case TP_SYS_ENTER: enter = true; break;
		case TP_SYS_EXIT: exit = true; break;
		case TP_SCHED_PROCESS_EXIT: e.set(PPME_PROCEXIT_E); break;
		case TP_SCHED_SWITCH: e.set(PPME_SCHEDSWITCH_E); break;
		case TP_SIGNAL_DELIVER: e.set(PPME_SIGNALDELIVER_E); break;
		// The fork and exec tracepoints yield exit-type codes, expected even when no such call is
		// selected.
		case TP_SCHED_PROC_FORK: e.set(PPME_CLONE_X); break;
		case TP_SCHED_PROC_EXEC: e.set(PPME_EXECVE_X); break;
		default: break;
		}
	}
	for (unsigned nr : sel.syscalls) {
		// The numbers index the table directly, so they must lie within it.
		const syscall_route &row = g_syscall_table[nr];
		if (row.flags & UF_USED) {
			if (enter)
				e.set(row.enter_event);
			if (exit)
				e.set(row.exit_event);
		} else if (exit) {
			// A call without UF_USED has only the generic exit event; with TP_SYS_ENTER alone it
			// adds nothing.
			e.set(PPME_GENERIC_X);
		}
	}
	e.set(PPME_CPU_HOTPLUG_E);
	return e;
}

long apply(int fd, const selection &sel)
{
	// Calls come first, so they are already enabled when the first probe fires. A failure returns
	// at once and leaves the earlier steps in effect.
	for (unsigned nr : sel.syscalls) {
		long r = vm::ctl(fd, PPM_IOCTL_ENABLE_SYSCALL, nr);
		if (r != 0)
			return r;
	}
	for (unsigned tp : sel.tracepoints) {
		long r = vm::ctl(fd, PPM_IOCTL_ATTACH_TRACEPOINT, tp);
		if (r != 0)
			return r;
	}
	return 0;
}

void detach(int fd, const selection &sel)
{
	for (unsigned tp : sel.tracepoints)
		vm::ctl(fd, PPM_IOCTL_DETACH_TRACEPOINT, tp);
}

// Falls back to a fixed sleep when the membarrier call fails.
void wait_for_writers()
{
	// MEMBARRIER_CMD_GLOBAL runs a grace period; the probes run with
	// preemption disabled, so every one that started before has left.
	if (syscall(SYS_membarrier, 1 /* MEMBARRIER_CMD_GLOBAL */, 0, 0) != 0)
		sleep_ms(200);
}

// expected_ is built from sel_, because sel has been moved from by then; sel_ must stay declared
// before expected_.
consumer::consumer(uint32_t data_bytes, selection sel)
	: size_(data_bytes), sel_(std::move(sel)), expected_(expected_events(sel_)),
	  by_type_(PPM_EVENT_COUNT, 0)
{
	// Slot index equals CPU number, which at() relies on.
	rings_.resize(static_cast<size_t>(vm::possible_cpus()));
	for (size_t i = 0; i < rings_.size(); i++)
		rings_[i].cpu = static_cast<int>(i);
}

consumer::~consumer()
{
	close_all();
}

int consumer::open_ring(int cpu, uint64_t not_before)
{
	ring &r = at(cpu);
	// An open ring keeps its cursor and its old floor; not_before is ignored.
	if (r.fd >= 0)
		return 0;
	char path[32];
	snprintf(path, sizeof(path), "/dev/orvik%d", cpu);
	r.fd = open(path, O_RDWR | O_CLOEXEC);
	r.open_errno = r.fd < 0 ? errno : 0;
	if (r.fd < 0)
		return r.open_errno;
	void *info = mmap(nullptr, PPM_RING_INFO_MAP_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
	// A 16384-byte ring gets a 32768-byte mapping; close_ring() must unmap the same length.
	void *data = info == MAP_FAILED ? MAP_FAILED
					: mmap(nullptr, 2 * static_cast<size_t>(size_), PROT_READ, MAP_SHARED, r.fd, 0);
	if (info == MAP_FAILED || data == MAP_FAILED) {
		// Saved first, since munmap and close may overwrite errno.
		int err = errno;
		if (info != MAP_FAILED)
			munmap(info, PPM_RING_INFO_MAP_BYTES);
		close(r.fd);
		r.fd = -1;
		r.open_errno = err;
		note("CPU " + std::to_string(cpu) + ": mapping failed: " + strerror(err));
		return err;
	}
	r.info = static_cast<ppm_ring_info *>(info);
	r.data = static_cast<const uint8_t *>(data);
	orvik::cursor_init(&r.cur, orvik::ring_source{static_cast<uint32_t>(cpu), r.info, r.data, size_});
	// Order checking restarts with each opening, while watched keeps adding up across openings.
	r.last_ts = 0;
	r.floor_ts = not_before;
	return 0;
}

void consumer::close_ring(int cpu)
{
	ring &r = at(cpu);
	if (r.data)
		munmap(const_cast<uint8_t *>(r.data), 2 * static_cast<size_t>(size_));
	if (r.info)
		munmap(r.info, PPM_RING_INFO_MAP_BYTES);
	if (r.fd >= 0)
		close(r.fd);
	r.data = nullptr;
	r.info = nullptr;
	r.fd = -1;
}

int consumer::open_all(uint64_t not_before)
{
	int n = 0;
	// A CPU that fails to open is not counted and does not stop the rest.
	for (auto &r : rings_)
		n += open_ring(r.cpu, not_before) == 0;
	return n;
}

void consumer::close_all()
{
	for (auto &r : rings_)
		close_ring(r.cpu);
}

int consumer::fd() const
{
	for (const auto &r : rings_)
		if (r.fd >= 0)
			return r.fd;
	return -1;
}

void consumer::note(const std::string &what)
{
	bad_++;
	// Every problem counts in bad_, but only the first 12 are described.
	if (described_++ < 12)
		problems_ += what + "\n";
}

uint64_t consumer::drain(int cpu)
{
	ring &r = at(cpu);
	if (!r.info)
		return 0;
	uint64_t n = 0;
	for (;;) {
		orvik::record_problem why{};
		orvik::peek_status st = orvik::cursor_peek(&r.cur, &why);
		if (st == orvik::PEEK_EMPTY)
			break;
		if (st == orvik::PEEK_BAD) {
			note("CPU " + std::to_string(cpu) + ": " + orvik::describe_problem(why));
			continue;
		}
		// h refers into the cursor's view, so it is used only before cursor_consume().
		const ppm_event_header &h = r.cur.view.hdr;
		const char *what = nullptr;
		// test() throws for a type of PPM_EVENT_COUNT or more, so the later lookups by type stay
		// in range.
		if (!expected_.test(h.event_type))
			what = "an event type the selection does not produce";
		else if (h.thread_id > 4194304) // 0 is the idle task, in a switch
			what = "a thread id that is no pid";
		else if (h.timestamp_ns < r.floor_ts)
			what = "a record stamped before the ring was last opened";
		else if (h.timestamp_ns < r.last_ts)
			what = "a stamp older than the record before it in the ring";
		if (what) {
			char line[256];
			snprintf(line, sizeof(line), "CPU %d: %s: type %u (%s) tid %llu ts %llu (last %llu, opened %llu)",
				 cpu, what, h.event_type, g_event_info[h.event_type].name,
				 (unsigned long long)h.thread_id, (unsigned long long)h.timestamp_ns,
				 (unsigned long long)r.last_ts, (unsigned long long)r.floor_ts);
			note(line);
		}
		// Keeps the highest stamp: after 100, 90 and 95, both later records are reported.
		if (h.timestamp_ns > r.last_ts)
			r.last_ts = h.timestamp_ns;
		by_type_[h.event_type]++;
		r.watched += h.thread_id == watch_tid_ && h.timestamp_ns >= watch_since_;
		// Only generic exit records count here, so a call is not counted again for its entry.
		if (h.event_type == PPME_GENERIC_X && r.cur.view.nparams == 2 && r.cur.view.len[1] == 2) {
			uint16_t nr;
			memcpy(&nr, r.cur.view.bytes + r.cur.view.off[1], 2);
			getppid_ += nr == NR_getppid;
		}
		// Flagged records are consumed and counted too, or the totals would not match evt_count.
		orvik::cursor_consume(&r.cur);
		records_++;
		n++;
	}
	return n;
}

uint64_t consumer::drain_all()
{
	uint64_t n = 0;
	for (auto &r : rings_)
		n += drain(r.cpu);
	return n;
}

std::string consumer::check_running(int cpu)
{
	ring &r = at(cpu);
	if (!r.info)
		return "";
	// Records published before the head we read were counted before it was
	// stored (store-release), so evt_count read now is at least as large.
	const uint64_t evt = __atomic_load_n(&r.info->evt_count, __ATOMIC_ACQUIRE);
	// Drops and undrained records may put evt_count ahead: 100 read against 103 passes, against 99
	// is reported.
	if (r.cur.stats.records <= evt)
		return "";
	char line[160];
	snprintf(line, sizeof(line), "CPU %d: %llu records read since the ring was opened, evt_count %llu", cpu,
		 (unsigned long long)r.cur.stats.records, (unsigned long long)evt);
	note(line);
	return line;
}

// Unlike check_running(), this does not add to bad_; the caller must look at the returned text.
std::string consumer::check_exact() const
{
	std::string why;
	for (const auto &r : rings_) {
		if (!r.info)
			continue;
		const ppm_ring_info &i = *r.info;
		why += vm::counter_mismatch(r.cpu, i, r.cur.stats.records);
		char line[256];
		// A drained ring has equal offsets, both below its size.
		if (i.head >= size_ || i.tail >= size_ || i.head != i.tail) {
			snprintf(line, sizeof(line), "CPU %d: head %u tail %u after the last drain\n", r.cpu, i.head,
				 i.tail);
			why += line;
		}
	}
	return why;
}

// Closed rings add nothing, so read the sums before close_all().
uint64_t consumer::evt_count() const
{
	uint64_t n = 0;
	for (const auto &r : rings_)
		n += r.info ? r.info->evt_count : 0;
	return n;
}

uint64_t consumer::drops() const
{
	uint64_t n = 0;
	// The filler drops sit in the spare area and are included; busy_count is not, and busy()
	// reports it separately.
	for (const auto &r : rings_)
		n += r.info ? r.info->drop_buf + r.info->drop_pf + ring_info_spare(r.info)->drop_filler : 0;
	return n;
}

uint64_t consumer::busy() const
{
	uint64_t n = 0;
	for (const auto &r : rings_)
		n += r.info ? r.info->busy_count : 0;
	return n;
}

} // namespace stress
