// The instruction-count benchmark, run as root inside a one-CPU VM whose
// emulator counts instructions exactly (qemu -icount): user and kernel
// instructions retired per system call with no tracer, with orvik capturing
// every system call into a consumer that drains its rings, with ftrace's
// raw_syscalls events, and with a BPF peer on the same two tracepoints in
// two variants (the same content as orvik's events; every entry and exit
// with six arguments, as common BPF agents record).
//
//   orvik-icount-bench [--iters N] [--proc-iters N] [--reps R] [--drain-sleep-us US]
//                      [--calls a,b] [--modes a,b] [--tables a,b]
//
// --calls and --modes keep only the named calls and modes (none is always
// kept), --tables the named tables (calls, process, settings), for quick
// looks at one path.
//
// Calls: getppid(); read() of 64 bytes from /dev/zero; openat()+close() of
// a file; sendto() of 100 bytes over UDP on loopback; a read() that fails
// (a closed descriptor); vfork() with the child's _exit(), and vfork()
// with the child's execve() of /bin/true (the process table: orvik and
// ftrace also with the fork, exec and exit tracepoints, the BPF peers with
// a program on each). The settings table has orvik alone with 1, 2, 4 and
// 8 consumers, the floor (bench/vm/floor's module: a probe that returns at
// once on sys_enter and on sys_exit, no orvik consumer), a consumer that
// selects openat only, sampling at ratio 8 in its kept and its dropped
// window, and failed calls dropped.
//
// Byte equality: the first record of each kind the loop thread wrote is
// kept from orvik and from the same-content peer, and compared byte for
// byte but the timestamp and the thread id (the loops run in different
// threads). Ring space is what a record takes in its ring: orvik's records
// follow each other unpadded, a BPF ring record has an 8-byte header and is
// padded to 8 bytes.
//
// Each count runs in a
// fresh thread pinned to CPU 0 that has made no other call (a thread that
// has used stdio or libbpf pays more per call), once with N calls and once
// with none, and the difference over N is the figure: the counter's own
// switching cancels out. The median over the repetitions is reported.
//
// The last lines, between "=== bench-icount table ===" markers, are the
// summary the host prints.
#include <arpa/inet.h>
#include <linux/perf_event.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/utsname.h>

#include <algorithm>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include "../bench_shared.h"
#include "peer.skel.h"
#include "tables/event_codes.h"
#include "tables/syscall_table.h"

using namespace bench_vm;

namespace {

constexpr unsigned kReadBytes = 64;
constexpr unsigned kSendBytes = 100;
constexpr const char *kOpenPath = "/tmp/icount-bench-file";
constexpr uint16_t kUdpPort = 40961;
constexpr uint32_t kBpfRingBytes = 8u << 20;

enum mode { MODE_NONE, MODE_ORVIK, MODE_FTRACE, MODE_BPF_SAME, MODE_BPF_AGENT, MODE_COUNT };
const char *const kModeName[MODE_COUNT] = {"none", "orvik", "ftrace", "bpf-same", "bpf-agent"};

enum workload {
	WL_GETPPID, WL_READ, WL_OPENAT, WL_SENDTO, WL_CALLS,
	WL_READ_FAIL = WL_CALLS, WL_VFORK_EXIT, WL_VFORK_EXEC, WL_COUNT
};
const char *const kWorkloadName[WL_COUNT] = {"getppid",   "read64",     "openat+close",
					     "sendto100", "read-fail",  "vfork+exit",
					     "vfork+execve"};
// The event of each loop that shows the capture took place (the exit; for
// openat+close the openat exit; for the vforks the parent's clone exit),
// and for the generic exit the native number.
const uint16_t kWorkloadEvent[WL_COUNT] = {PPME_GENERIC_X, PPME_READ_X, PPME_OPENAT_X,
					    PPME_SOCKET_SENDTO_X, PPME_READ_X, PPME_CLONE_X,
					    PPME_CLONE_X};
const uint16_t kWorkloadNative[WL_COUNT] = {(uint16_t)SYS_getppid, kNativeAny, kNativeAny,
					     kNativeAny, kNativeAny, kNativeAny, kNativeAny};
const long kWorkloadNr[WL_COUNT] = {SYS_getppid, SYS_read, SYS_openat, SYS_sendto,
				    SYS_read, SYS_clone, SYS_clone};
// The process workloads: their tracers also take the process events.
bool is_process_workload(int w) { return w == WL_VFORK_EXIT || w == WL_VFORK_EXEC; }
constexpr int kClosedFd = 999;  // the failing read's descriptor: never open

struct fixtures {
	int zero_fd = -1;
	int window = 0;  // the sampling window the counts start in (window_*)
	int udp_tx = -1;
	int udp_rx = -1;
	sockaddr_in udp_to = {};
};

// Loopback is down in a fresh VM.
bool loopback_up()
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	ifreq ifr = {};
	bool ok = false;
	if (s < 0)
		return false;
	strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
	if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
		ifr.ifr_flags |= IFF_UP;
		ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
	}
	close(s);
	return ok;
}

bool setup_fixtures(fixtures *f)
{
	f->zero_fd = open("/dev/zero", O_RDONLY);
	int fd = open(kOpenPath, O_CREAT | O_WRONLY | O_TRUNC, 0644);
	if (f->zero_fd < 0 || fd < 0) {
		perror("bench-icount: fixtures");
		return false;
	}
	close(fd);
	if (!loopback_up()) {
		perror("bench-icount: loopback up");
		return false;
	}
	f->udp_rx = socket(AF_INET, SOCK_DGRAM, 0);
	f->udp_tx = socket(AF_INET, SOCK_DGRAM, 0);
	f->udp_to.sin_family = AF_INET;
	f->udp_to.sin_port = htons(kUdpPort);
	f->udp_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Room for every datagram of one loop, so none is dropped on the way.
	int big = 64 << 20;
	if (f->udp_rx < 0 || f->udp_tx < 0 ||
	    setsockopt(f->udp_rx, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big)) != 0 ||
	    bind(f->udp_rx, (sockaddr *)&f->udp_to, sizeof(f->udp_to)) != 0) {
		perror("bench-icount: udp sockets");
		return false;
	}
	return true;
}

void drain_udp(const fixtures &f)
{
	char buf[256];
	while (recv(f.udp_rx, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
	}
}

// ---- the counting thread ------------------------------------------------

struct start_line {
	std::atomic<bool> ready{false};
	std::atomic<bool> go{false};
};

// The sampling windows of ratio 8: of every second, the first eighth is
// kept, the rest dropped. A count starts well inside its window, and the
// loops are short enough to end in it (the emulator's clock runs with the
// instructions).
enum { WINDOW_ANY, WINDOW_KEPT, WINDOW_DROPPED };

void wait_for_window(int window)
{
	if (window == WINDOW_ANY)
		return;
	const uint64_t lo = window == WINDOW_KEPT ? 5000000 : 300000000;
	const uint64_t hi = window == WINDOW_KEPT ? 40000000 : 700000000;
	for (;;) {
		timespec ts;
		clock_gettime(CLOCK_REALTIME, &ts);  // the vDSO: no system call
		const uint64_t p = (uint64_t)ts.tv_nsec;
		if (p >= lo && p < hi)
			return;
	}
}

struct count_args {
	workload w;
	uint64_t n;
	const fixtures *f;
	start_line *line;
	pid_t tid;
	uint64_t instructions;
	bool ok;
};

// A child that shares the parent's memory until it exits or execs: no copy
// of the page tables (the mapped rings' among them) per call.
__attribute__((noinline)) void vfork_once(bool exec)
{
	static char *const argv[] = {(char *)"true", nullptr};
	static char *const envp[] = {nullptr};
	const pid_t p = vfork();
	if (p == 0) {
		if (exec)
			execve("/bin/true", argv, envp);
		_exit(0);
	}
	if (p < 0 || waitpid(p, nullptr, 0) != p)
		abort();
}

void run_calls(workload w, uint64_t n, const fixtures &f)
{
	alignas(64) char buf[kSendBytes];
	memset(buf, 'x', sizeof(buf));
	for (uint64_t i = 0; i < n; i++) {
		switch (w) {
		case WL_GETPPID:
			syscall(SYS_getppid);
			break;
		case WL_READ:
			if (read(f.zero_fd, buf, kReadBytes) != (ssize_t)kReadBytes)
				abort();
			break;
		case WL_OPENAT: {
			int fd = openat(AT_FDCWD, kOpenPath, O_RDONLY);
			if (fd < 0)
				abort();
			close(fd);
			break;
		}
		case WL_READ_FAIL:
			if (read(kClosedFd, buf, kReadBytes) != -1)
				abort();
			break;
		case WL_VFORK_EXIT:
		case WL_VFORK_EXEC:
			vfork_once(w == WL_VFORK_EXEC);
			break;
		default:
			if (sendto(f.udp_tx, buf, kSendBytes, 0, (const sockaddr *)&f.udp_to,
				   sizeof(f.udp_to)) != (ssize_t)kSendBytes)
				abort();
			break;
		}
	}
}

// Makes no call of its own between the counter's switches but the loop's.
void *count_thread(void *p)
{
	auto *a = static_cast<count_args *>(p);
	perf_event_attr attr;

	memset(&attr, 0, sizeof(attr));
	attr.type = PERF_TYPE_HARDWARE;
	attr.size = sizeof(attr);
	attr.config = PERF_COUNT_HW_INSTRUCTIONS;
	attr.disabled = 1;
	attr.exclude_hv = 1;
	// The vfork children's instructions (their exit, their exec) count
	// too: their counts join the parent's when they exit.
	attr.inherit = 1;

	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(0, &set);
	a->ok = sched_setaffinity(0, sizeof(set), &set) == 0;
	a->tid = gettid_raw();
	const int fd = (int)syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
	a->line->ready.store(true, std::memory_order_release);
	while (!a->line->go.load(std::memory_order_acquire))
		sched_yield();
	wait_for_window(a->f->window);
	if (fd < 0) {
		a->ok = false;
		return nullptr;
	}
	ioctl(fd, PERF_EVENT_IOC_RESET, 0);
	ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
	run_calls(a->w, a->n, *a->f);
	ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
	uint64_t v = 0;
	if (read(fd, &v, sizeof(v)) != (ssize_t)sizeof(v))
		a->ok = false;
	close(fd);
	a->instructions = v;
	return nullptr;
}

// ---- the BPF peer -------------------------------------------------------

// The agent-style peer's record: time, thread, number, entry (0) or exit
// (1), result (0 at entry), the six argument registers.
constexpr size_t kAgentRecordBytes = 72;
struct agent_values {
	uint16_t nr;
	int64_t ret;
	uint64_t args[6];
};
agent_values agent_values_of(const std::vector<uint8_t> &r)
{
	agent_values v;
	memcpy(&v.nr, &r[12], 2);
	memcpy(&v.ret, &r[16], 8);
	memcpy(v.args, &r[24], 48);
	return v;
}

struct bpf_counts {
	uint64_t records = 0;
	uint64_t loop_records = 0;
	uint32_t loop_record_bytes = 0;  // the record as the program wrote it
};

// What a BPF ring record takes in its ring: an 8-byte header, padded to 8.
uint32_t bpf_ring_bytes(uint32_t size) { return (size + 8 + 7) & ~7u; }

struct bpf_peer {
	peer *skel = nullptr;
	std::vector<int> ring_fds;  // one per CPU, or the shared ring alone
	std::vector<bpf_link *> links;
	bool agent = false;
	std::string error;

	// Loads one variant; attaches nothing yet.
	bool load(bool agent_style, unsigned ncpus, bool per_cpu_rings)
	{
		agent = agent_style;
		skel = peer__open();
		if (!skel) {
			error = "open of the BPF object failed";
			return false;
		}
		bpf_program__set_autoload(skel->progs.same_enter, !agent);
		bpf_program__set_autoload(skel->progs.same_exit, !agent);
		bpf_program__set_autoload(skel->progs.agent_enter, agent);
		bpf_program__set_autoload(skel->progs.agent_exit, agent);
		bpf_map__set_max_entries(skel->maps.rings, ncpus);
		bpf_map__set_max_entries(skel->maps.ring, kBpfRingBytes);
		skel->rodata->per_cpu_rings = per_cpu_rings;
		static_assert(sizeof(skel->rodata->syscall_code) / sizeof(skel->rodata->syscall_code[0]) ==
				      SYSCALL_TABLE_SIZE,
			      "the peer's code table has a row per call");
		for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			skel->rodata->syscall_code[nr] = (uint16_t)g_syscall_table[nr].syscall_code;
		int err = peer__load(skel);
		if (err) {
			error = "load: " + std::string(strerror(-err));
			return false;
		}
		if (!per_cpu_rings) {
			ring_fds.push_back(bpf_map__fd(skel->maps.ring));
			return true;
		}
		for (unsigned cpu = 0; cpu < ncpus; cpu++) {
			int fd = bpf_map_create(BPF_MAP_TYPE_RINGBUF, nullptr, 0, 0, kBpfRingBytes, nullptr);
			if (fd < 0 || bpf_map__update_elem(skel->maps.rings, &cpu, sizeof(cpu), &fd,
							   sizeof(fd), 0) != 0) {
				error = "ring buffer of CPU " + std::to_string(cpu) + ": " + strerror(errno);
				return false;
			}
			ring_fds.push_back(fd);
		}
		return true;
	}

	// The two system-call programs, and with sched the process ones.
	bool attach(bool sched)
	{
		std::vector<bpf_program *> progs;
		if (agent)
			progs = {skel->progs.agent_enter, skel->progs.agent_exit};
		else
			progs = {skel->progs.same_enter, skel->progs.same_exit};
		if (sched)
			progs.insert(progs.end(), {skel->progs.proc_fork, skel->progs.proc_exec,
						   skel->progs.proc_exit});
		for (bpf_program *p : progs) {
			bpf_link *l = bpf_program__attach(p);
			if (!l) {
				fprintf(stderr, "bench-icount: BPF attach of %s: %s\n", bpf_program__name(p),
					strerror(errno));
				detach();
				return false;
			}
			links.push_back(l);
		}
		return true;
	}

	void detach()
	{
		for (bpf_link *l : links)
			bpf_link__destroy(l);
		links.clear();
	}

	void unload()
	{
		detach();
		const bool own_fds = skel && ring_fds.size() && ring_fds[0] != bpf_map__fd(skel->maps.ring);
		if (own_fds)
			for (int fd : ring_fds)
				close(fd);
		if (skel)
			peer__destroy(skel);
		skel = nullptr;
		ring_fds.clear();
	}
};

// Drains the peer's ring buffers from one thread, as orvik's drainer does:
// without wakeups, sleeping when every buffer is empty.
class bpf_drainer {
public:
	bpf_drainer(bpf_peer *p, workload w, pid_t loop_tid, unsigned sleep_us, record_samples *samples)
		: agent_(p->agent), event_(kWorkloadEvent[w]), native_(kWorkloadNative[w]),
		  nr_((uint32_t)kWorkloadNr[w]), tid_(loop_tid), sleep_us_(sleep_us), samples_(samples)
	{
		// The same-content peer has no clone event: the parent's clone
		// exit is its generic exit.
		if (!agent_ && event_ == PPME_CLONE_X) {
			event_ = PPME_GENERIC_X;
			native_ = (uint16_t)SYS_clone;
		}
		rb_ = ring_buffer__new(p->ring_fds[0], on_record, this, nullptr);
		for (size_t i = 1; rb_ && i < p->ring_fds.size(); i++)
			ring_buffer__add(rb_, p->ring_fds[i], on_record, this);
	}

	bool ok() const { return rb_ != nullptr; }

	void start() { thread_ = std::thread([this] { run(); }); }

	void stop()
	{
		stop_.store(true, std::memory_order_release);
		thread_.join();
		ring_buffer__free(rb_);
	}

	const bpf_counts &counts() const { return counts_; }

private:
	static int on_record(void *ctx, void *data, size_t size)
	{
		auto *d = static_cast<bpf_drainer *>(ctx);
		const uint8_t *r = static_cast<const uint8_t *>(data);
		d->counts_.records++;
		if (d->agent_) {
			uint32_t tid;
			uint16_t nr, exit;
			if (size < kAgentRecordBytes)
				return 0;
			memcpy(&tid, r + 8, 4);
			memcpy(&nr, r + 12, 2);
			memcpy(&exit, r + 14, 2);
			if ((pid_t)tid == d->tid_ && nr == d->nr_) {
				// The first entry and exit of the loop's call.
				if (d->samples_ && !d->samples_->count(exit))
					(*d->samples_)[exit].assign(r, r + size);
				d->counts_.loop_records++;
				d->counts_.loop_record_bytes =
					std::max(d->counts_.loop_record_bytes, (uint32_t)size);
			}
			return 0;
		}
		ppm_event_header h;
		if (size < sizeof(h))
			return 0;  // a process record
		memcpy(&h, r, sizeof(h));
		if ((pid_t)h.thread_id != d->tid_)
			return 0;
		keep_sample(d->samples_, r, (uint32_t)size);
		if (h.event_type != d->event_)
			return 0;
		if (d->native_ != kNativeAny) {
			uint16_t native;
			memcpy(&native, r + PPM_HEADER_LEN + 4 + 2, 2);
			if (native != d->native_)
				return 0;
		}
		d->counts_.loop_records++;
		d->counts_.loop_record_bytes = std::max(d->counts_.loop_record_bytes, (uint32_t)size);
		return 0;
	}

	void run()
	{
		for (;;) {
			const bool last = stop_.load(std::memory_order_acquire);
			int got = ring_buffer__consume(rb_);
			if (last)
				return;
			if (got <= 0 && sleep_us_) {
				timespec ts = {(time_t)(sleep_us_ / 1000000), (long)(sleep_us_ % 1000000) * 1000};
				nanosleep(&ts, nullptr);
			}
		}
	}

	bool agent_;
	uint16_t event_;
	uint16_t native_;
	uint32_t nr_;
	pid_t tid_;
	unsigned sleep_us_;
	record_samples *samples_;
	ring_buffer *rb_ = nullptr;
	std::atomic<bool> stop_{false};
	std::thread thread_;
	bpf_counts counts_;
};

// ---- one measurement ------------------------------------------------------

struct config {
	uint64_t iters = 4000;
	uint64_t proc_iters = 300;
	unsigned reps = 3;
	unsigned drain_sleep_us = 1000;
	std::string calls;   // comma-separated names; empty: every call
	std::string modes;   // the same for the modes
	std::string tables;  // the same for the tables
};

bool listed(const std::string &list, const char *name)
{
	if (list.empty())
		return true;
	const std::string l = "," + list + ",";
	return l.find("," + std::string(name) + ",") != std::string::npos;
}

struct result {
	std::vector<double> per_call;  // one per repetition
	uint64_t calls = 0;
	uint64_t loop_records = 0;     // the loop's capture events the consumer read
	uint32_t record_bytes = 0;     // the longest of them (the thread's own reads are shorter)
	uint64_t drops = 0;            // orvik: drop_buf + drop_pf over the runs
	bool failed = false;
	record_samples samples;        // orvik and bpf-same: the loop thread's first records
};

// What one count runs under: a mode, and for orvik the consumers that
// capture (each drained by its own thread).
struct tracer {
	mode m = MODE_NONE;
	std::vector<consumer *> consumers;
	bpf_peer *peer = nullptr;
	bool sched = false;
};

class bench {
public:
	bench(const config &cfg, fixtures *f) : cfg_(cfg), f_(f) {}

	// Instructions per call of workload w under t, one repetition, into *r.
	void measure(workload w, const tracer &t, result *r)
	{
		const uint64_t n = is_process_workload(w) ? cfg_.proc_iters : cfg_.iters;
		uint64_t zero = 0, full = 0;
		if (!count(w, t, 0, &zero, r) || !count(w, t, n, &full, r)) {
			fprintf(stderr, "bench-icount: %s under %s could not be counted\n", kWorkloadName[w],
				kModeName[t.m]);
			r->failed = true;
			return;
		}
		r->calls += n;
		r->per_call.push_back(((double)full - (double)zero) / (double)n);
	}

private:
	// Instructions of a fresh thread making n calls under t; the
	// consumers' view in *r.
	bool count(workload w, const tracer &t, uint64_t n, uint64_t *instructions, result *r)
	{
		// Records of the loop's calls come from the count with calls.
		record_samples *samples = n ? &r->samples : nullptr;
		start_line line;
		count_args a = {w, n, f_, &line, 0, 0, false};
		pthread_t th;

		if (pthread_create(&th, nullptr, count_thread, &a) != 0)
			return false;
		while (!line.ready.load(std::memory_order_acquire))
			sched_yield();
		std::vector<pid_t> tids = {a.tid};

		capture_counts before;
		std::vector<drainer *> ods;
		bpf_drainer *bd = nullptr;
		bool ok = true;
		if (t.m == MODE_ORVIK) {
			for (size_t i = 0; i < t.consumers.size(); i++) {
				consumer *c = t.consumers[i];
				c->settings.sched = t.sched;
				c->add_ring_counters(&before, -1);
				ods.push_back(new drainer(c, kWorkloadEvent[w], kWorkloadNative[w], &tids,
							  cfg_.drain_sleep_us, i == 0 ? samples : nullptr));
				ods.back()->start();
			}
			for (consumer *c : t.consumers)
				ok = c->capture(true) && ok;
		} else if (t.m == MODE_FTRACE) {
			ok = ftrace_enable(true, t.sched);
		} else if (t.peer) {
			bd = new bpf_drainer(t.peer, w, a.tid, cfg_.drain_sleep_us, samples);
			ok = bd->ok() && t.peer->attach(t.sched);
			if (bd->ok())
				bd->start();
		}

		line.go.store(true, std::memory_order_release);
		pthread_join(th, nullptr);

		if (t.m == MODE_ORVIK) {
			for (consumer *c : t.consumers)
				c->capture(false);
			capture_counts got = before;
			for (size_t i = 0; i < ods.size(); i++) {
				ods[i]->stop();
				t.consumers[i]->add_ring_counters(&got, 1);
				// The first consumer speaks for the records.
				if (i == 0) {
					r->loop_records += ods[i]->counts().loop_records;
					r->record_bytes = std::max(r->record_bytes, ods[i]->counts().loop_record_bytes);
				}
				delete ods[i];
			}
			r->drops += got.drop_buf + got.drop_pf;
		} else if (t.m == MODE_FTRACE) {
			ftrace_enable(false);
		} else if (t.peer) {
			t.peer->detach();
			if (bd->ok()) {
				bd->stop();
				r->loop_records += bd->counts().loop_records;
				r->record_bytes = std::max(r->record_bytes, bd->counts().loop_record_bytes);
			}
			delete bd;
		}
		if (w == WL_SENDTO)
			drain_udp(*f_);
		*instructions = a.instructions;
		return ok && a.ok;
	}

	config cfg_;
	fixtures *f_;
};

// A capture that did not deliver the loop's events is no capture cost.
bool not_written(const result &r) { return r.calls && r.loop_records < r.calls / 2; }

// The ring space of one record of r's loop event under mode m.
uint32_t ring_bytes(const result &r, int m)
{
	if (!r.record_bytes)
		return 0;
	return m == MODE_ORVIK ? r.record_bytes : bpf_ring_bytes(r.record_bytes);
}

template <int N>
void print_details(const char *table, result res[WL_COUNT][N], const char *const *names, int nmodes)
{
	for (int w = 0; w < WL_COUNT; w++)
		for (int m = 0; m < nmodes; m++) {
			const result &r = res[w][m];
			if (r.per_call.empty())
				continue;
			printf("detail %s %-12s %-14s instructions per call:", table, kWorkloadName[w], names[m]);
			for (double v : r.per_call)
				printf(" %.1f", v);
			if (r.calls && m != MODE_NONE)
				printf("; calls %llu, their events read %llu, bytes per event %u, ring drops %llu",
				       (unsigned long long)r.calls, (unsigned long long)r.loop_records,
				       r.record_bytes, (unsigned long long)r.drops);
			printf("\n");
		}
}

// The kinds of record each loop's calls make (record_kind).
std::vector<uint32_t> loop_kinds(int w)
{
	switch (w) {
	case WL_GETPPID: return {PPME_GENERIC_X << 16 | (uint32_t)SYS_getppid};
	case WL_READ: return {PPME_READ_X << 16};
	case WL_OPENAT: return {PPME_OPENAT_E << 16, PPME_OPENAT_X << 16, PPME_CLOSE_X << 16};
	case WL_SENDTO: return {PPME_SOCKET_SENDTO_X << 16};
	default: return {};
	}
}

// orvik's and the peer's first record of each kind the loop makes, byte
// for byte but the timestamp and the thread id: "equal (kinds)" or where
// they part.
std::string compare_records(int w, const record_samples &orvik, const record_samples &peer)
{
	std::string kinds;
	for (uint32_t kind : loop_kinds(w)) {
		const uint16_t type = (uint16_t)(kind >> 16);
		auto mine = orvik.find(kind);
		auto it = peer.find(kind);
		char name[32];
		if (type == 1)
			snprintf(name, sizeof(name), "generic/%u", kind & 0xffff);
		else
			snprintf(name, sizeof(name), "%u", type);
		if (mine == orvik.end())
			return std::string("no orvik record of kind ") + name;
		if (it == peer.end())
			return std::string("DIFFER: no peer record of kind ") + name;
		const std::vector<uint8_t> &a = mine->second, &b = it->second;
		if (a.size() != b.size())
			return std::string("DIFFER: kind ") + name + " length " + std::to_string(a.size()) +
			       " vs " + std::to_string(b.size());
		// The descriptor openat returns and close takes is the lowest free
		// one, and each mode holds descriptors of its own (the BPF
		// consumer's epoll): those 8 bytes are compared with each
		// other instead.
		size_t fd_at = type == PPME_OPENAT_X ? PPM_HEADER_LEN + 14 : type == PPME_CLOSE_X ? PPM_HEADER_LEN + 12 : 0;
		for (size_t i = 16; i < a.size(); i++)
			if (a[i] != b[i] && !(fd_at && i >= fd_at && i < fd_at + 8)) {
				char why[96];
				snprintf(why, sizeof(why), "DIFFER: kind %s byte %zu: orvik %02x, peer %02x", name,
					 i, a[i], b[i]);
				return why;
			}
		kinds += (kinds.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(a.size()) +
			 " bytes";
	}
	if (w == WL_OPENAT) {
		// Each side's openat result is the descriptor its close took.
		const auto &ox = orvik.at(PPME_OPENAT_X << 16), &oc = orvik.at(PPME_CLOSE_X << 16);
		const auto &px = peer.at(PPME_OPENAT_X << 16), &pc = peer.at(PPME_CLOSE_X << 16);
		if (memcmp(&ox[PPM_HEADER_LEN + 14], &oc[PPM_HEADER_LEN + 12], 8) ||
		    memcmp(&px[PPM_HEADER_LEN + 14], &pc[PPM_HEADER_LEN + 12], 8))
			return "DIFFER: an openat result is not the descriptor its close took";
		kinds += "; the descriptor numbers are each mode's own";
	}
	return "equal but the timestamp (" + kinds + ")";
}

// Parameter i of an orvik record as a number of its length (at most 8).
uint64_t orvik_param(const std::vector<uint8_t> &rec, unsigned i)
{
	uint32_t nparams;
	uint16_t len;
	memcpy(&nparams, &rec[__builtin_offsetof(ppm_event_header, param_count)], 4);
	size_t at = PPM_HEADER_LEN + 2 * (size_t)nparams;
	for (unsigned j = 0; j < i; j++) {
		memcpy(&len, &rec[PPM_HEADER_LEN + 2 * j], 2);
		at += len;
	}
	memcpy(&len, &rec[PPM_HEADER_LEN + 2 * i], 2);
	uint64_t v = 0;
	memcpy(&v, &rec[at], len < 8 ? len : 8);
	if (len == 4)
		v = (uint64_t)(int64_t)(int32_t)v;
	return v;
}

// orvik with complete exits and entry events against the agent-style
// peer: both record, for the loop's first call, the same facts (the peer
// more: six arguments at entry too). getppid: the number at entry, the
// number, the result and six registers at exit; read64: the descriptor and
// size at entry, the result, descriptor and size at exit. The registers
// the call does not use and the buffer's address are each run's own.
std::string compare_agent(int w, const record_samples &orvik, const record_samples &agent)
{
	if (!agent.count(0) || !agent.count(1))
		return "no peer entry or exit of the loop's call";
	const agent_values e = agent_values_of(agent.at(0)), x = agent_values_of(agent.at(1));
	char why[160];
	auto differ = [&](const char *what, uint64_t mine, uint64_t peer) {
		snprintf(why, sizeof(why), "DIFFER: %s orvik %llx, peer %llx", what,
			 (unsigned long long)mine, (unsigned long long)peer);
		return std::string(why);
	};
	if (e.nr != x.nr || e.ret != 0)
		return "DIFFER: the peer's entry and exit are not one call's";
	if (w == WL_GETPPID) {
		auto en = orvik.find(PPME_GENERIC_E << 16 | (uint32_t)SYS_getppid);
		auto ex = orvik.find(PPME_GENERIC_COMPLETE_X << 16 | (uint32_t)SYS_getppid);
		if (en == orvik.end() || ex == orvik.end())
			return "no orvik generic entry or complete exit";
		if (orvik_param(en->second, 1) != e.nr)
			return differ("entry number", orvik_param(en->second, 1), e.nr);
		if (orvik_param(ex->second, 1) != x.nr)
			return differ("exit number", orvik_param(ex->second, 1), x.nr);
		if ((int64_t)orvik_param(ex->second, 2) != x.ret)
			return differ("result", orvik_param(ex->second, 2), (uint64_t)x.ret);
		uint32_t nparams;
		memcpy(&nparams, &ex->second[__builtin_offsetof(ppm_event_header, param_count)], 4);
		if (nparams != 3 + 6)
			return "DIFFER: orvik's complete exit has no six arguments";
		return "the same values (number at entry; number and result at exit; six arguments "
		       "each, their values each run's own)";
	}
	// read's entry is its exit's even twin, as every entry.
	auto en = orvik.find((PPME_READ_X - 1) << 16), ex = orvik.find(PPME_READ_X << 16);
	if (en == orvik.end() || ex == orvik.end())
		return "no orvik read entry or exit";
	if (orvik_param(en->second, 0) != (uint64_t)(int64_t)(int32_t)e.args[0] ||
	    orvik_param(en->second, 1) != (uint32_t)e.args[2])
		return differ("entry descriptor or size", orvik_param(en->second, 0), e.args[0]);
	if ((int64_t)orvik_param(ex->second, 0) != x.ret)
		return differ("result", orvik_param(ex->second, 0), (uint64_t)x.ret);
	if (orvik_param(ex->second, 2) != (uint64_t)(int64_t)(int32_t)x.args[0] ||
	    orvik_param(ex->second, 3) != (uint32_t)x.args[2])
		return differ("exit descriptor or size", orvik_param(ex->second, 2), x.args[0]);
	return "the same values (descriptor and size at entry; result, descriptor and size at exit)";
}

std::string ratio_cell(double num, double den)
{
	char c[16];
	if (den > 0)
		snprintf(c, sizeof(c), "%.2f", num / den);
	else
		snprintf(c, sizeof(c), "-");
	return c;
}

// The calls table (and, with first_w and last_w, the process table).
void print_table(const char *title, result res[WL_COUNT][MODE_COUNT], int first_w,
		 int last_w, bool equality)
{
	printf("%s\n", title);
	printf("  %-12s %7s %8s %8s %9s %10s %9s %9s %10s  %s\n", "call", "none", "+orvik", "+ftrace",
	       "+bpf-same", "+bpf-agent", "o/ftrace", "o/bpf-sm", "o/bpf-agt",
	       "ring bytes/event orvik,bpf-same,bpf-agent");
	for (int w = first_w; w < last_w; w++) {
		if (res[w][MODE_NONE].per_call.empty())
			continue;
		const double none = median(res[w][MODE_NONE].per_call);
		double over[MODE_COUNT];
		char cell[MODE_COUNT][16];
		for (int m = 0; m < MODE_COUNT; m++) {
			over[m] = median(res[w][m].per_call) - none;
			if (res[w][m].per_call.empty())
				snprintf(cell[m], sizeof(cell[m]), "-");
			else
				snprintf(cell[m], sizeof(cell[m]), "%.0f", m == MODE_NONE ? none : over[m]);
		}
		const bool orvik_ok = !res[w][MODE_ORVIK].per_call.empty() && !not_written(res[w][MODE_ORVIK]);
		std::string ratio[3];
		const int against[3] = {MODE_FTRACE, MODE_BPF_SAME, MODE_BPF_AGENT};
		for (int i = 0; i < 3; i++) {
			const result &o = res[w][against[i]];
			const bool o_ok = !o.per_call.empty() && (against[i] == MODE_FTRACE || !not_written(o));
			ratio[i] = orvik_ok && o_ok ? ratio_cell(over[MODE_ORVIK], over[against[i]]) : "-";
		}
		char bytes[64];
		snprintf(bytes, sizeof(bytes), "%u,%u,%u%s", ring_bytes(res[w][MODE_ORVIK], MODE_ORVIK),
			 ring_bytes(res[w][MODE_BPF_SAME], MODE_BPF_SAME),
			 ring_bytes(res[w][MODE_BPF_AGENT], MODE_BPF_AGENT),
			 res[w][MODE_ORVIK].per_call.empty() ? ""
			 : not_written(res[w][MODE_ORVIK]) ? "  NOT WRITTEN" : "");
		printf("  %-12s %7s %8s %8s %9s %10s %9s %9s %10s  %s\n", kWorkloadName[w], cell[MODE_NONE],
		       cell[MODE_ORVIK], cell[MODE_FTRACE], cell[MODE_BPF_SAME], cell[MODE_BPF_AGENT],
		       ratio[0].c_str(), ratio[1].c_str(), ratio[2].c_str(), bytes);
	}
	for (int w = first_w; w < last_w; w++) {
		if (res[w][MODE_NONE].per_call.empty())
			continue;
		if (equality && !res[w][MODE_ORVIK].samples.empty() && !res[w][MODE_BPF_SAME].per_call.empty())
			printf("  records %-12s orvik vs bpf-same: %s\n", kWorkloadName[w],
			       compare_records(w, res[w][MODE_ORVIK].samples, res[w][MODE_BPF_SAME].samples).c_str());
		if (not_written(res[w][MODE_ORVIK]))
			printf("  NOT WRITTEN: orvik did not deliver the %s loop's events; its figure is no "
			       "capture cost\n",
			       kWorkloadName[w]);
		if (not_written(res[w][MODE_BPF_SAME]) || not_written(res[w][MODE_BPF_AGENT]))
			printf("  BPF MISSED: the BPF peer did not deliver every %s event\n", kWorkloadName[w]);
	}
}

// ---- the settings table: orvik with other consumers and settings -----------

struct setting_row {
	const char *name;
	unsigned consumers;
	consumer_settings settings;
	int window;
	std::vector<workload> calls;
	int records_expected;  // 1: the loop's events reach the consumer, 0: none does, -1: either
	bool floor = false;    // no consumer: the floor module's empty probes instead
};

// The floor: bench/vm/floor's module, whose probes on sys_enter and
// sys_exit return at once, loaded for the count only.
constexpr const char *kFloorModule = "/orvik_floor.ko";

bool floor_load()
{
	const int fd = open(kFloorModule, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	const long r = syscall(SYS_finit_module, fd, "", 0);
	close(fd);
	return r == 0;
}

void floor_unload()
{
	syscall(SYS_delete_module, "orvik_floor", O_NONBLOCK);
}

constexpr int kMaxSettingRows = 16;

// Opens a consumer from a thread of its own: a consumer is its opener.
bool open_consumer_in_thread(consumer *c, unsigned ncpus, const consumer_settings &s)
{
	bool ok = false;
	std::thread t([&] { ok = c->open_all(ncpus, s); });
	t.join();
	return ok;
}

int libbpf_quiet(enum libbpf_print_level level, const char *fmt, va_list ap)
{
	if (level == LIBBPF_DEBUG)
		return 0;
	return vfprintf(stderr, fmt, ap);
}

} // namespace

int main(int argc, char **argv)
{
	config cfg;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "--iters") && i + 1 < argc)
			cfg.iters = strtoull(argv[++i], nullptr, 10);
		else if (!strcmp(argv[i], "--proc-iters") && i + 1 < argc)
			cfg.proc_iters = strtoull(argv[++i], nullptr, 10);
		else if (!strcmp(argv[i], "--reps") && i + 1 < argc)
			cfg.reps = (unsigned)strtoul(argv[++i], nullptr, 10);
		else if (!strcmp(argv[i], "--drain-sleep-us") && i + 1 < argc)
			cfg.drain_sleep_us = (unsigned)strtoul(argv[++i], nullptr, 10);
		else if (!strcmp(argv[i], "--calls") && i + 1 < argc)
			cfg.calls = argv[++i];
		else if (!strcmp(argv[i], "--modes") && i + 1 < argc)
			cfg.modes = argv[++i];
		else if (!strcmp(argv[i], "--tables") && i + 1 < argc)
			cfg.tables = argv[++i];
		else {
			fprintf(stderr,
				"usage: %s [--iters N] [--proc-iters N] [--reps R] [--drain-sleep-us US] "
				"[--calls a,b] [--modes a,b] [--tables a,b]\n",
				argv[0]);
			return 2;
		}
	}
	setvbuf(stdout, nullptr, _IOLBF, 0);
	libbpf_set_print(libbpf_quiet);

	const unsigned ncpus = (unsigned)sysconf(_SC_NPROCESSORS_ONLN);
	utsname u;
	uname(&u);

	fixtures f;
	if (!setup_fixtures(&f))
		return 1;

	consumer orvik;
	bool have_orvik = orvik.open_all(ncpus);
	if (!have_orvik)
		printf("bench-icount: orvik mode left out: %s\n", orvik.error.c_str());
	const bool have_ftrace = ftrace_available();
	if (!have_ftrace)
		printf("bench-icount: ftrace mode left out: no %s/events/raw_syscalls\n", kTracefs);
	else
		ftrace_enable(false);
	// One shared ring: on one CPU it spares the per-CPU ring's look-up
	// (ORVIK_BENCH_BPF_PER_CPU=1 measures per-CPU rings anyway).
	const bool per_cpu_rings = ncpus > 1 || getenv("ORVIK_BENCH_BPF_PER_CPU");
	bpf_peer same, agent;
	bool have_same = same.load(false, ncpus, per_cpu_rings);
	if (!have_same)
		printf("bench-icount: bpf-same mode left out: %s\n", same.error.c_str());
	bool have_agent = agent.load(true, ncpus, per_cpu_rings);
	if (!have_agent)
		printf("bench-icount: bpf-agent mode left out: %s\n", agent.error.c_str());

	printf("bench-icount: kernel %s, %u CPUs, %llu calls (process calls %llu) x %u reps per mode, "
	       "BPF rings %s\n",
	       u.release, ncpus, (unsigned long long)cfg.iters, (unsigned long long)cfg.proc_iters,
	       cfg.reps, per_cpu_rings ? "per CPU" : "shared");

	auto mode_on = [&](int m) {
		if (m != MODE_NONE && !listed(cfg.modes, kModeName[m]))
			return false;
		switch (m) {
		case MODE_ORVIK: return have_orvik;
		case MODE_FTRACE: return have_ftrace;
		case MODE_BPF_SAME: return have_same;
		case MODE_BPF_AGENT: return have_agent;
		default: return true;
		}
	};
	auto tracer_of = [&](int m, bool sched) {
		tracer t;
		t.m = (mode)m;
		t.sched = sched;
		if (m == MODE_ORVIK)
			t.consumers = {&orvik};
		t.peer = m == MODE_BPF_SAME ? &same : m == MODE_BPF_AGENT ? &agent : nullptr;
		return t;
	};

	static result res[WL_COUNT][MODE_COUNT];
	bench b(cfg, &f);
	// The calls, then the process calls: the modes of one repetition back
	// to back, rotating their order.
	for (int phase = 0; phase < 2; phase++) {
		const bool proc = phase == 1;
		if (!listed(cfg.tables, proc ? "process" : "calls"))
			continue;
		for (unsigned rep = 0; rep < cfg.reps; rep++)
			for (int w = proc ? WL_VFORK_EXIT : 0; w < (proc ? WL_COUNT : WL_CALLS); w++)
				for (int k = 0; listed(cfg.calls, kWorkloadName[w]) && k < MODE_COUNT; k++) {
					const int m = (k + (int)rep) % MODE_COUNT;
					if (mode_on(m) && !res[w][m].failed)
						b.measure((workload)w, tracer_of(m, proc), &res[w][m]);
				}
	}
	print_details<MODE_COUNT>("calls", res, kModeName, MODE_COUNT);
	if (getenv("ORVIK_BENCH_DUMP"))
		for (int w = WL_VFORK_EXIT; w < WL_COUNT; w++)
			for (const auto &kv : res[w][MODE_ORVIK].samples) {
				printf("dump %s kind %u/%u len %zu:", kWorkloadName[w], kv.first >> 16,
				       kv.first & 0xffff, kv.second.size());
				for (size_t i = 16; i < kv.second.size(); i++)
					printf("%02x", kv.second[i]);
				printf("\n");
			}

	// The settings table: orvik's default consumer closed, each row with
	// consumers of its own, so that none idles on the list.
	static result sres[WL_COUNT][kMaxSettingRows + 1];
	std::vector<setting_row> rows;
	if (have_orvik && listed(cfg.tables, "settings")) {
		orvik.close_all();
		const std::vector<workload> basic = {WL_GETPPID, WL_READ};
		const std::vector<workload> all = {WL_GETPPID, WL_READ, WL_OPENAT, WL_SENDTO};
		consumer_settings openat_only;
		openat_only.only_calls = {SYS_openat};
		consumer_settings sampled;
		sampled.sampling_ratio = 8;
		consumer_settings drop_failed;
		drop_failed.drop_failed = true;
		// Opt-in: complete generic exits and every call's entry event,
		// against the agent-style peer's every entry and exit.
		consumer_settings complete;
		complete.extras = PPM_EXTRA_COMPLETE_EXITS | PPM_EXTRA_ENTRY_EVENTS;
		consumer_settings complete_exits;
		complete_exits.extras = PPM_EXTRA_COMPLETE_EXITS;
		consumer_settings entry_events;
		entry_events.extras = PPM_EXTRA_ENTRY_EVENTS;
		rows = {
			{"1 consumer", 1, {}, WINDOW_ANY, all, true},
			{"2 consumers", 2, {}, WINDOW_ANY, all, true},
			{"4 consumers", 4, {}, WINDOW_ANY, all, true},
			{"8 consumers", 8, {}, WINDOW_ANY, all, true},
			// (The per-consumer figures take the first row as one consumer.)
			{"two empty probes", 0, {}, WINDOW_ANY, basic, false, true},
			{"openat only", 1, openat_only, WINDOW_ANY, basic, false},
			{"sampling 8, kept", 1, sampled, WINDOW_KEPT, basic, -1},
			{"sampling 8, dropped", 1, sampled, WINDOW_DROPPED, basic, false},
			{"failed kept", 1, {}, WINDOW_ANY, {WL_READ_FAIL}, true},
			{"failed dropped", 1, drop_failed, WINDOW_ANY, {WL_READ_FAIL}, false},
			{"complete exits", 1, complete_exits, WINDOW_ANY, basic, true},
			{"entry events", 1, entry_events, WINDOW_ANY, basic, true},
			{"complete+entries", 1, complete, WINDOW_ANY, basic, true},
		};
		for (unsigned rep = 0; rep < cfg.reps; rep++)
			for (size_t i = 0; i < rows.size(); i++) {
				const setting_row &row = rows[i];
				std::vector<consumer> cs(row.consumers);
				tracer t;
				t.m = MODE_ORVIK;
				bool ok = true;
				for (consumer &c : cs) {
					ok = ok && open_consumer_in_thread(&c, ncpus, row.settings);
					t.consumers.push_back(&c);
				}
				if (!ok) {
					printf("bench-icount: settings row \"%s\" left out: %s\n", row.name,
					       cs.back().error.c_str());
				}
				f.window = row.window;
				for (workload w : row.calls) {
					if (!listed(cfg.calls, kWorkloadName[w]))
						continue;
					if (row.floor && ok && !sres[w][i + 1].failed) {
						if (floor_load()) {
							b.measure(w, tracer(), &sres[w][i + 1]);
							floor_unload();
						} else {
							printf("bench-icount: no floor module %s: %s\n", kFloorModule,
							       strerror(errno));
							sres[w][i + 1].failed = true;
						}
					} else if (ok && !sres[w][i + 1].failed) {
						b.measure(w, t, &sres[w][i + 1]);
					}
					// The figure without capture, in the same window.
					if (!sres[w][0].failed)
						b.measure(w, tracer(), &sres[w][0]);
				}
				f.window = WINDOW_ANY;
				for (consumer &c : cs)
					c.close_all();
			}
		std::vector<const char *> names = {"none"};
		for (const setting_row &row : rows)
			names.push_back(row.name);
		print_details<kMaxSettingRows + 1>("settings", sres, names.data(), (int)names.size());
	}

	printf("=== bench-icount table ===\n");
	char title[256];
	snprintf(title, sizeof(title),
		 "instructions: kernel %s, 1 CPU, qemu -icount; user+kernel instructions per call, median of "
		 "%u reps x %llu calls",
		 u.release, cfg.reps, (unsigned long long)cfg.iters);
	print_table(title, res, 0, WL_CALLS, true);
	if (listed(cfg.tables, "process")) {
		snprintf(title, sizeof(title),
			 "process calls (%llu per rep; orvik and ftrace also with the fork, exec and exit "
			 "tracepoints, the BPF peers with a program on each)",
			 (unsigned long long)cfg.proc_iters);
		print_table(title, res, WL_VFORK_EXIT, WL_COUNT, false);
	}
	if (!rows.empty()) {
		printf("orvik settings: instructions per call over none (extra: per consumer past the first)\n");
		printf("  %-20s", "setting");
		for (int w = 0; w < WL_COUNT; w++)
			if (!sres[w][0].per_call.empty())
				printf(" %13s", kWorkloadName[w]);
		printf("\n");
		for (size_t i = 0; i < rows.size(); i++) {
			printf("  %-20s", rows[i].name);
			for (int w = 0; w < WL_COUNT; w++) {
				if (sres[w][0].per_call.empty())
					continue;
				const result &r = sres[w][i + 1];
				char cell[32] = "-";
				if (!r.per_call.empty()) {
					const double over = median(r.per_call) - median(sres[w][0].per_call);
					const bool missing = rows[i].records_expected == 1 && not_written(r);
					// (A count's own read of its counter is one read exit.)
					const bool leaked = rows[i].records_expected == 0 && r.loop_records > r.calls / 2;
					if (rows[i].consumers > 1 && !sres[w][1].per_call.empty()) {
						const double one = median(sres[w][1].per_call) - median(sres[w][0].per_call);
						snprintf(cell, sizeof(cell), "%.0f (+%.0f)%s", over,
							 (over - one) / (rows[i].consumers - 1), missing ? "!" : "");
					} else {
						snprintf(cell, sizeof(cell), "%.0f%s", over,
							 missing ? " MISSING" : leaked ? " LEAKED" : "");
					}
				}
				printf(" %13s", cell);
			}
			printf("\n");
		}
	}
	// The opt-in row against the agent-style peer: the same facts recorded.
	for (size_t i = 0; i < rows.size(); i++) {
		if (rows[i].settings.extras != (PPM_EXTRA_COMPLETE_EXITS | PPM_EXTRA_ENTRY_EVENTS))
			continue;
		for (workload w : {WL_GETPPID, WL_READ})
			if (!sres[w][i + 1].samples.empty() && !res[w][MODE_BPF_AGENT].samples.empty())
				printf("  records %-12s orvik %s vs bpf-agent: %s\n", kWorkloadName[w],
				       rows[i].name,
				       compare_agent(w, sres[w][i + 1].samples, res[w][MODE_BPF_AGENT].samples).c_str());
	}
	printf("=== bench-icount table end ===\n");
	same.unload();
	agent.unload();
	return 0;
}
