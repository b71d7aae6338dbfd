// What the VM benchmarks share: an orvik consumer that maps every ring and
// drains it in place from one thread, and the switches of ftrace's
// raw_syscalls events.
#ifndef ORVIK_BENCH_VM_SHARED_H
#define ORVIK_BENCH_VM_SHARED_H

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tables/event_abi.h"
#include "tables/event_codes.h"
#include "tables/ioctl_abi.h"

namespace bench_vm {

constexpr const char *kTracefs = "/sys/kernel/tracing";
constexpr const char *kRingSizeParam = "/sys/module/orvik/parameters/g_buffer_bytes_dim";
// The generic exit event names the call by its native number (second
// parameter, after the call id); kNativeAny counts every record of the type.
constexpr uint16_t kNativeAny = 0xffff;

inline uint64_t now_ns()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

inline pid_t gettid_raw() { return (pid_t)syscall(SYS_gettid); }

inline bool pin_to_cpu(unsigned cpu)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	return sched_setaffinity(0, sizeof(set), &set) == 0;
}

// The median of v (0 for none).
inline double median(std::vector<double> v)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	size_t m = v.size() / 2;
	return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

inline bool write_text(const std::string &path, const char *text)
{
	int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
	if (fd < 0)
		return false;
	ssize_t n = write(fd, text, strlen(text));
	close(fd);
	return n == (ssize_t)strlen(text);
}

inline std::string read_text(const std::string &path)
{
	char buf[256];
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0)
		return "";
	ssize_t n = read(fd, buf, sizeof(buf) - 1);
	close(fd);
	if (n <= 0)
		return "";
	buf[n] = 0;
	return std::string(buf);
}

// ---- the orvik consumer ------------------------------------------------

struct ring_map {
	int fd = -1;
	ppm_ring_info *info = nullptr;
	const uint8_t *data = nullptr;  // 2 * size bytes: the area twice in a row
};

// What the drain thread saw and what the rings counted, over one window.
struct capture_counts {
	uint64_t records = 0;        // records read
	uint64_t loop_records = 0;   // of them: the workload's exit events by the loop threads
	uint64_t bad_records = 0;    // records whose length made no sense
	uint64_t evt = 0;            // ring-info evt_count
	uint64_t drop_buf = 0;
	uint64_t drop_pf = 0;
	uint64_t busy = 0;
	uint32_t loop_record_bytes = 0; // the longest such record
};

// The first record of each kind a loop thread wrote, by kind (the event
// type, and for the generic exit the native number: type << 16 | native).
using record_samples = std::map<uint32_t, std::vector<uint8_t>>;

inline uint32_t record_kind(const uint8_t *rec, uint32_t len)
{
	ppm_event_header h;
	memcpy(&h, rec, sizeof(h));
	uint32_t kind = (uint32_t)h.event_type << 16;
	// The generic entry and exit (two parameters) and the complete exit
	// (nine): their native number, the second parameter, after the code.
	const uint32_t nparams = h.event_type <= 1 ? 2 : h.event_type == PPME_GENERIC_COMPLETE_X ? 9 : 0;
	if (nparams && len >= PPM_HEADER_LEN + 2 * nparams + 4) {
		uint16_t native;
		memcpy(&native, rec + PPM_HEADER_LEN + 2 * nparams + 2, 2);
		kind |= native;
	}
	return kind;
}

inline void keep_sample(record_samples *s, const uint8_t *rec, uint32_t len)
{
	if (!s || len < PPM_HEADER_LEN)
		return;
	const uint32_t kind = record_kind(rec, len);
	if (!s->count(kind))
		(*s)[kind].assign(rec, rec + len);
}

// What a consumer selects beyond the default (every system call, the two
// system-call tracepoints).
struct consumer_settings {
	std::vector<long> only_calls;  // empty: every call
	unsigned sampling_ratio = 0;   // 0: no sampling
	bool drop_failed = false;
	bool sched = false;            // also the fork, exec and exit tracepoints
	unsigned extras = 0;           // opt-in settings (PPM_EXTRA_ bits), 0: the default
};

struct consumer {
	std::vector<ring_map> rings;
	uint32_t size = 0;
	std::string error;
	consumer_settings settings;

	bool open_all(unsigned ncpus, const consumer_settings &s = consumer_settings())
	{
		settings = s;
		size = (uint32_t)strtoul(read_text(kRingSizeParam).c_str(), nullptr, 10);
		if (size == 0) {
			error = "no ring size in " + std::string(kRingSizeParam);
			return false;
		}
		for (unsigned cpu = 0; cpu < ncpus; cpu++) {
			ring_map r;
			std::string dev = "/dev/orvik" + std::to_string(cpu);
			r.fd = open(dev.c_str(), O_RDWR);
			if (r.fd < 0) {
				error = "open " + dev + ": " + strerror(errno);
				return false;
			}
			rings.push_back(r);
		}
		// Every open resets the consumer's settings: map and steer only
		// once all of them are open.
		for (unsigned cpu = 0; cpu < ncpus; cpu++) {
			ring_map &r = rings[cpu];
			void *info = mmap(nullptr, PPM_RING_INFO_MAP_BYTES, PROT_READ | PROT_WRITE,
					  MAP_SHARED, r.fd, 0);
			if (info == MAP_FAILED) {
				error = "mmap ring info of CPU " + std::to_string(cpu) + ": " + strerror(errno);
				return false;
			}
			void *data = mmap(nullptr, 2 * (size_t)size, PROT_READ, MAP_SHARED, r.fd, 0);
			if (data == MAP_FAILED) {
				error = "mmap data of CPU " + std::to_string(cpu) + ": " + strerror(errno);
				return false;
			}
			r.info = static_cast<ppm_ring_info *>(info);
			r.data = static_cast<const uint8_t *>(data);
		}
		std::vector<long> calls = s.only_calls;
		if (calls.empty())
			for (unsigned nr = 0; nr <= PPM_MAX_SYSCALL_NR; nr++)
				calls.push_back(nr);
		for (long nr : calls) {
			if (ioctl(rings[0].fd, PPM_IOCTL_ENABLE_SYSCALL, (unsigned long)nr) != 0) {
				error = "enable system call " + std::to_string(nr) + ": " + strerror(errno);
				return false;
			}
		}
		if (s.sampling_ratio &&
		    ioctl(rings[0].fd, PPM_IOCTL_ENABLE_DROPPING_MODE, (unsigned long)s.sampling_ratio) != 0) {
			error = "sampling: " + std::string(strerror(errno));
			return false;
		}
		if (s.drop_failed && ioctl(rings[0].fd, PPM_IOCTL_DROP_FAILED_CALLS, 0) != 0) {
			error = "drop failed calls: " + std::string(strerror(errno));
			return false;
		}
		if (s.extras && ioctl(rings[0].fd, PPM_IOCTL_SET_CAPTURE_EXTRAS, (unsigned long)s.extras) != 0) {
			error = "complete exits and entry events: " + std::string(strerror(errno));
			return false;
		}
		return true;
	}

	// Unmaps and closes every ring: the last close removes the consumer.
	void close_all()
	{
		for (ring_map &r : rings) {
			if (r.info)
				munmap(r.info, PPM_RING_INFO_MAP_BYTES);
			if (r.data)
				munmap(const_cast<uint8_t *>(r.data), 2 * (size_t)size);
			if (r.fd >= 0)
				close(r.fd);
		}
		rings.clear();
	}

	bool capture(bool on)
	{
		const unsigned long cmd = on ? PPM_IOCTL_ATTACH_TRACEPOINT : PPM_IOCTL_DETACH_TRACEPOINT;
		std::vector<unsigned long> tps = {TP_SYS_ENTER, TP_SYS_EXIT};
		if (settings.sched)
			tps.insert(tps.end(), {TP_SCHED_PROCESS_EXIT, TP_SCHED_PROC_FORK, TP_SCHED_PROC_EXEC});
		for (unsigned long tp : tps) {
			if (ioctl(rings[0].fd, cmd, tp) != 0) {
				fprintf(stderr, "bench-vm: %s tracepoint %lu: %s\n", on ? "attach" : "detach",
					tp, strerror(errno));
				return false;
			}
		}
		return true;
	}

	void add_ring_counters(capture_counts *c, int sign) const
	{
		for (const ring_map &r : rings) {
			const volatile ppm_ring_info *i = r.info;
			c->evt += sign * i->evt_count;
			c->drop_buf += sign * i->drop_buf;
			c->drop_pf += sign * i->drop_pf;
			c->busy += sign * i->busy_count;
		}
	}
};

// Reads every ring from tail to head in place, the way a consumer does.
class drainer {
public:
	// Counts the records of type loop_event (and, for the generic exit,
	// native number loop_native) written by the threads of loop_tids.
	// samples, when given, gets the first record of each kind of those
	// threads.
	drainer(consumer *c, uint16_t loop_event, uint16_t loop_native,
		const std::vector<pid_t> *loop_tids, unsigned sleep_us,
		record_samples *samples = nullptr)
		: c_(c), loop_event_(loop_event), loop_native_(loop_native), loop_tids_(loop_tids),
		  sleep_us_(sleep_us), samples_(samples)
	{
	}

	void start() { thread_ = std::thread([this] { run(); }); }

	// Stops after one more pass over every ring.
	void stop()
	{
		stop_.store(true, std::memory_order_release);
		thread_.join();
	}

	const capture_counts &counts() const { return counts_; }

private:
	void run()
	{
		for (;;) {
			const bool last = stop_.load(std::memory_order_acquire);
			uint64_t got = 0;
			for (ring_map &r : c_->rings)
				got += drain(r);
			if (last)
				return;
			if (got == 0) {
				timespec ts = {(time_t)(sleep_us_ / 1000000), (long)(sleep_us_ % 1000000) * 1000};
				if (sleep_us_)
					nanosleep(&ts, nullptr);
			}
		}
	}

	uint64_t drain(ring_map &r)
	{
		const uint32_t size = c_->size;
		const uint32_t head = __atomic_load_n(&r.info->head, __ATOMIC_ACQUIRE);
		uint32_t tail = __atomic_load_n(&r.info->tail, __ATOMIC_RELAXED);
		uint64_t n = 0;

		while (tail != head) {
			ppm_event_header h;
			memcpy(&h, r.data + tail, sizeof(h));  // the double mapping: never split
			const uint32_t used = head >= tail ? head - tail : size - tail + head;
			if (h.record_length < PPM_HEADER_LEN || h.record_length > used) {
				counts_.bad_records++;
				tail = head;  // lost sync: skip what is there
				break;
			}
			n++;
			if (samples_ && is_loop_tid((pid_t)h.thread_id))
				keep_sample(samples_, r.data + tail, h.record_length);
			if (is_loop_record(r.data + tail, h)) {
				counts_.loop_records++;
				if (h.record_length > counts_.loop_record_bytes)
					counts_.loop_record_bytes = h.record_length;
			}
			tail += h.record_length;
			if (tail >= size)
				tail -= size;
		}
		__atomic_store_n(&r.info->tail, tail, __ATOMIC_RELEASE);
		counts_.records += n;
		return n;
	}

	bool is_loop_record(const uint8_t *rec, const ppm_event_header &h) const
	{
		// A consumer with complete exits gets the generic call's complete
		// exit instead (ID and nativeID first, then nine parameters' worth).
		const bool complete = loop_event_ == PPME_GENERIC_X && h.event_type == PPME_GENERIC_COMPLETE_X;
		if ((h.event_type != loop_event_ && !complete) || !is_loop_tid((pid_t)h.thread_id))
			return false;
		if (loop_native_ == kNativeAny)
			return true;
		// Generic exit: lengths of ID and nativeID, ID (u16), nativeID (u16).
		const uint32_t n = complete ? 9 : 2;
		uint16_t len[2], native;
		if (h.param_count != n || h.record_length < PPM_HEADER_LEN + 2 * n + 4)
			return false;
		memcpy(len, rec + PPM_HEADER_LEN, sizeof(len));
		if (len[0] != 2 || len[1] != 2)
			return false;
		memcpy(&native, rec + PPM_HEADER_LEN + 2 * n + 2, sizeof(native));
		return native == loop_native_;
	}

	bool is_loop_tid(pid_t tid) const
	{
		for (pid_t t : *loop_tids_)
			if (t == tid)
				return true;
		return false;
	}

	consumer *c_;
	uint16_t loop_event_;
	uint16_t loop_native_;
	const std::vector<pid_t> *loop_tids_;
	unsigned sleep_us_;
	record_samples *samples_;
	std::atomic<bool> stop_{false};
	std::thread thread_;
	capture_counts counts_;
};

// ---- ftrace -----------------------------------------------------------------

inline bool ftrace_available()
{
	return access((std::string(kTracefs) + "/events/raw_syscalls/enable").c_str(), W_OK) == 0;
}

// The raw_syscalls events, and with sched the process fork, exec and exit
// events too.
inline bool ftrace_enable(bool on, bool sched = false)
{
	const std::string t = kTracefs;
	if (on && !write_text(t + "/tracing_on", "1"))
		return false;
	if (sched || !on)
		for (const char *e : {"sched_process_fork", "sched_process_exec", "sched_process_exit"})
			if (!write_text(t + "/events/sched/" + e + "/enable", on ? "1" : "0") && on)
				return false;
	return write_text(t + "/events/raw_syscalls/enable", on ? "1" : "0");
}

} // namespace bench_vm

#endif
