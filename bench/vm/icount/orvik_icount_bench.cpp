// The instruction-count benchmark, run as root inside a one-CPU VM whose
// emulator counts instructions exactly (qemu -icount): user and kernel
// instructions retired per system call with no tracer, with orvik capturing
// every system call into a consumer that drains its rings, with ftrace's
// raw_syscalls events, and with a BPF peer on the same two tracepoints in
// two variants (the same content as orvik's events; every entry and exit
// with six arguments, as common BPF agents record).
//
//   orvik-icount-bench [--iters N] [--reps R] [--drain-sleep-us US] [--calls a,b] [--modes a,b]
//
// --calls and --modes keep only the named calls and modes (none is always
// kept), for quick looks at one path.
//
// Calls: getppid(); read() of 64 bytes from /dev/zero; openat()+close() of
// a file; sendto() of 100 bytes over UDP on loopback. Each count runs in a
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
#include <sys/utsname.h>

#include <algorithm>

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include "../bench_shared.h"
#include "peer.skel.h"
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

enum workload { WL_GETPPID, WL_READ, WL_OPENAT, WL_SENDTO, WL_COUNT };
const char *const kWorkloadName[WL_COUNT] = {"getppid", "read64", "openat+close", "sendto100"};
// The event of each loop that shows the capture took place (the exit; for
// openat+close the openat exit), and for the generic exit the native number.
const uint16_t kWorkloadEvent[WL_COUNT] = {1, 7, 307, 31};
const uint16_t kWorkloadNative[WL_COUNT] = {(uint16_t)SYS_getppid, kNativeAny, kNativeAny,
					     kNativeAny};
const long kWorkloadNr[WL_COUNT] = {SYS_getppid, SYS_read, SYS_openat, SYS_sendto};

struct fixtures {
	int zero_fd = -1;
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

struct count_args {
	workload w;
	uint64_t n;
	const fixtures *f;
	start_line *line;
	pid_t tid;
	uint64_t instructions;
	bool ok;
};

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

	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(0, &set);
	a->ok = sched_setaffinity(0, sizeof(set), &set) == 0;
	a->tid = gettid_raw();
	const int fd = (int)syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0);
	a->line->ready.store(true, std::memory_order_release);
	while (!a->line->go.load(std::memory_order_acquire))
		sched_yield();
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

struct bpf_counts {
	uint64_t records = 0;
	uint64_t loop_records = 0;
	uint32_t loop_record_bytes = 0;
};

struct bpf_peer {
	peer *skel = nullptr;
	ring_buffer *rb = nullptr;
	std::vector<int> ring_fds;
	bool agent = false;
	std::string error;

	// Loads one variant; attaches nothing yet.
	bool load(bool agent_style, unsigned ncpus)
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
		int err = peer__load(skel);
		if (err) {
			error = "load: " + std::string(strerror(-err));
			return false;
		}
		for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
			uint16_t code = (uint16_t)g_syscall_table[nr].syscall_code;
			bpf_map__update_elem(skel->maps.syscall_code, &nr, sizeof(nr), &code, sizeof(code), 0);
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

	bool attach()
	{
		int err = peer__attach(skel);
		if (err)
			fprintf(stderr, "bench-icount: BPF attach: %s\n", strerror(-err));
		return err == 0;
	}

	void detach() { peer__detach(skel); }

	void unload()
	{
		if (skel)
			peer__destroy(skel);
		for (int fd : ring_fds)
			close(fd);
		skel = nullptr;
		ring_fds.clear();
	}
};

// Drains the peer's ring buffers from one thread, as orvik's drainer does:
// without wakeups, sleeping when every buffer is empty.
class bpf_drainer {
public:
	bpf_drainer(bpf_peer *p, workload w, pid_t loop_tid, unsigned sleep_us)
		: agent_(p->agent), event_(kWorkloadEvent[w]), native_(kWorkloadNative[w]),
		  nr_((uint32_t)kWorkloadNr[w]), tid_(loop_tid), sleep_us_(sleep_us)
	{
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
			uint32_t tid, nr;
			memcpy(&tid, r + 8, 4);
			memcpy(&nr, r + 12, 4);
			if ((pid_t)tid == d->tid_ && nr == d->nr_) {
				d->counts_.loop_records++;
				d->counts_.loop_record_bytes =
					std::max(d->counts_.loop_record_bytes, (uint32_t)size);
			}
			return 0;
		}
		ppm_event_header h;
		memcpy(&h, r, sizeof(h));
		if ((pid_t)h.thread_id != d->tid_ || h.event_type != d->event_)
			return 0;
		if (d->native_ != kNativeAny) {
			uint16_t native;
			memcpy(&native, r + PPM_HEADER_LEN + 4 + 2, 2);
			if (native != d->native_)
				return 0;
		}
		d->counts_.loop_records++;
		d->counts_.loop_record_bytes = std::max(d->counts_.loop_record_bytes, h.record_length);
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
	ring_buffer *rb_ = nullptr;
	std::atomic<bool> stop_{false};
	std::thread thread_;
	bpf_counts counts_;
};

// ---- one measurement ------------------------------------------------------

struct config {
	uint64_t iters = 4000;
	unsigned reps = 3;
	unsigned drain_sleep_us = 1000;
	std::string calls;  // comma-separated names; empty: every call
	std::string modes;  // the same for the modes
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
};

class bench {
public:
	bench(const config &cfg, const fixtures *f, consumer *orvik, bool have_ftrace,
	      bpf_peer *same, bpf_peer *agent)
		: cfg_(cfg), f_(f), orvik_(orvik), have_ftrace_(have_ftrace), same_(same), agent_(agent)
	{
	}

	bool available(mode m) const
	{
		if (m != MODE_NONE && !listed(cfg_.modes, kModeName[m]))
			return false;
		switch (m) {
		case MODE_ORVIK: return orvik_ != nullptr;
		case MODE_FTRACE: return have_ftrace_;
		case MODE_BPF_SAME: return same_ != nullptr;
		case MODE_BPF_AGENT: return agent_ != nullptr;
		default: return true;
		}
	}

	// The modes of one repetition run back to back, rotating their order.
	void run(result out[WL_COUNT][MODE_COUNT])
	{
		for (unsigned rep = 0; rep < cfg_.reps; rep++)
			for (int w = 0; w < WL_COUNT; w++)
				for (int k = 0; listed(cfg_.calls, kWorkloadName[w]) && k < MODE_COUNT; k++) {
					mode m = (mode)((k + rep) % MODE_COUNT);
					if (available(m) && !out[w][m].failed)
						measure((workload)w, m, &out[w][m]);
				}
	}

private:
	// Instructions of a fresh thread making n calls under mode m; the
	// consumer's view in *r.
	bool count(workload w, mode m, uint64_t n, uint64_t *instructions, result *r)
	{
		start_line line;
		count_args a = {w, n, f_, &line, 0, 0, false};
		pthread_t t;

		if (pthread_create(&t, nullptr, count_thread, &a) != 0)
			return false;
		while (!line.ready.load(std::memory_order_acquire))
			sched_yield();
		std::vector<pid_t> tids = {a.tid};

		capture_counts before;
		drainer *od = nullptr;
		bpf_drainer *bd = nullptr;
		bpf_peer *peer = m == MODE_BPF_SAME ? same_ : m == MODE_BPF_AGENT ? agent_ : nullptr;
		bool ok = true;
		if (m == MODE_ORVIK) {
			orvik_->add_ring_counters(&before, -1);
			od = new drainer(orvik_, kWorkloadEvent[w], kWorkloadNative[w], &tids,
					 cfg_.drain_sleep_us);
			od->start();
			ok = orvik_->capture(true);
		} else if (m == MODE_FTRACE) {
			ok = ftrace_enable(true);
		} else if (peer) {
			bd = new bpf_drainer(peer, w, a.tid, cfg_.drain_sleep_us);
			ok = bd->ok() && peer->attach();
			if (bd->ok())
				bd->start();
		}

		line.go.store(true, std::memory_order_release);
		pthread_join(t, nullptr);

		if (m == MODE_ORVIK) {
			orvik_->capture(false);
			od->stop();
			capture_counts got = before;
			orvik_->add_ring_counters(&got, 1);
			r->loop_records += od->counts().loop_records;
			r->record_bytes = std::max(r->record_bytes, od->counts().loop_record_bytes);
			r->drops += got.drop_buf + got.drop_pf;
			delete od;
		} else if (m == MODE_FTRACE) {
			ftrace_enable(false);
		} else if (peer) {
			peer->detach();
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

	void measure(workload w, mode m, result *r)
	{
		uint64_t zero = 0, full = 0;
		if (!count(w, m, 0, &zero, r) || !count(w, m, cfg_.iters, &full, r)) {
			fprintf(stderr, "bench-icount: %s under %s could not be counted\n", kWorkloadName[w],
				kModeName[m]);
			r->failed = true;
			return;
		}
		r->calls += cfg_.iters;
		r->per_call.push_back(((double)full - (double)zero) / (double)cfg_.iters);
	}

	config cfg_;
	const fixtures *f_;
	consumer *orvik_;
	bool have_ftrace_;
	bpf_peer *same_;
	bpf_peer *agent_;
};

// A capture that did not deliver the loop's events is no capture cost.
bool not_written(const result &r) { return r.calls && r.loop_records < r.calls / 2; }

void print_details(result res[WL_COUNT][MODE_COUNT])
{
	for (int w = 0; w < WL_COUNT; w++)
		for (int m = 0; m < MODE_COUNT; m++) {
			const result &r = res[w][m];
			if (r.per_call.empty())
				continue;
			printf("detail %-12s %-9s instructions per call:", kWorkloadName[w], kModeName[m]);
			for (double v : r.per_call)
				printf(" %.1f", v);
			if (m != MODE_NONE && m != MODE_FTRACE)
				printf("; calls %llu, their events read %llu, bytes per event %u",
				       (unsigned long long)r.calls, (unsigned long long)r.loop_records,
				       r.record_bytes);
			if (m == MODE_ORVIK)
				printf(", ring drops %llu", (unsigned long long)r.drops);
			printf("\n");
		}
}

void print_table(const char *release, const config &cfg, result res[WL_COUNT][MODE_COUNT])
{
	printf("=== bench-icount table ===\n");
	printf("instructions: kernel %s, 1 CPU, qemu -icount; user+kernel instructions per call, median of "
	       "%u reps x %llu calls\n",
	       release, cfg.reps, (unsigned long long)cfg.iters);
	printf("  %-12s %7s %8s %8s %9s %10s %9s %9s %10s  %s\n", "call", "none", "+orvik", "+ftrace",
	       "+bpf-same", "+bpf-agent", "o/ftrace", "o/bpf-sm", "o/bpf-agt", "bytes/event orvik,bpf-same");
	for (int w = 0; w < WL_COUNT; w++) {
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
		char ratio[3][16];
		const int against[3] = {MODE_FTRACE, MODE_BPF_SAME, MODE_BPF_AGENT};
		for (int i = 0; i < 3; i++) {
			const result &o = res[w][against[i]];
			if (orvik_ok && !o.per_call.empty() && over[against[i]] > 0 &&
			    (against[i] == MODE_FTRACE || !not_written(o)))
				snprintf(ratio[i], sizeof(ratio[i]), "%.2f", over[MODE_ORVIK] / over[against[i]]);
			else
				snprintf(ratio[i], sizeof(ratio[i]), "-");
		}
		char bytes[48];
		snprintf(bytes, sizeof(bytes), "%u,%u%s", res[w][MODE_ORVIK].record_bytes,
			 res[w][MODE_BPF_SAME].record_bytes,
			 res[w][MODE_ORVIK].per_call.empty() ? ""
			 : not_written(res[w][MODE_ORVIK]) ? "  NOT WRITTEN" : "");
		printf("  %-12s %7s %8s %8s %9s %10s %9s %9s %10s  %s\n", kWorkloadName[w], cell[MODE_NONE],
		       cell[MODE_ORVIK], cell[MODE_FTRACE], cell[MODE_BPF_SAME], cell[MODE_BPF_AGENT],
		       ratio[0], ratio[1], ratio[2], bytes);
	}
	for (int w = 0; w < WL_COUNT; w++) {
		if (not_written(res[w][MODE_ORVIK]))
			printf("  NOT WRITTEN: orvik did not deliver the %s loop's events (no filler yet); its "
			       "figure is no capture cost\n",
			       kWorkloadName[w]);
		if (not_written(res[w][MODE_BPF_SAME]) || not_written(res[w][MODE_BPF_AGENT]))
			printf("  BPF MISSED: the BPF peer did not deliver every %s event\n", kWorkloadName[w]);
	}
	printf("=== bench-icount table end ===\n");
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
		else if (!strcmp(argv[i], "--reps") && i + 1 < argc)
			cfg.reps = (unsigned)strtoul(argv[++i], nullptr, 10);
		else if (!strcmp(argv[i], "--drain-sleep-us") && i + 1 < argc)
			cfg.drain_sleep_us = (unsigned)strtoul(argv[++i], nullptr, 10);
		else if (!strcmp(argv[i], "--calls") && i + 1 < argc)
			cfg.calls = argv[++i];
		else if (!strcmp(argv[i], "--modes") && i + 1 < argc)
			cfg.modes = argv[++i];
		else {
			fprintf(stderr,
				"usage: %s [--iters N] [--reps R] [--drain-sleep-us US] [--calls a,b] [--modes a,b]\n",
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
	consumer *orvik_ptr = &orvik;
	if (!orvik.open_all(ncpus)) {
		printf("bench-icount: orvik mode left out: %s\n", orvik.error.c_str());
		orvik_ptr = nullptr;
	}
	const bool have_ftrace = ftrace_available();
	if (!have_ftrace)
		printf("bench-icount: ftrace mode left out: no %s/events/raw_syscalls\n", kTracefs);
	else
		ftrace_enable(false);
	bpf_peer same, agent;
	bpf_peer *same_ptr = &same, *agent_ptr = &agent;
	if (!same.load(false, ncpus)) {
		printf("bench-icount: bpf-same mode left out: %s\n", same.error.c_str());
		same_ptr = nullptr;
	}
	if (!agent.load(true, ncpus)) {
		printf("bench-icount: bpf-agent mode left out: %s\n", agent.error.c_str());
		agent_ptr = nullptr;
	}

	printf("bench-icount: kernel %s, %u CPUs, %llu calls x %u reps per mode\n", u.release, ncpus,
	       (unsigned long long)cfg.iters, cfg.reps);

	static result res[WL_COUNT][MODE_COUNT];
	bench b(cfg, &f, orvik_ptr, have_ftrace, same_ptr, agent_ptr);
	b.run(res);
	print_details(res);
	print_table(u.release, cfg, res);
	same.unload();
	agent.unload();
	return 0;
}
