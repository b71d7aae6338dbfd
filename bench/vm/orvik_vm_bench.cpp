// The capture-overhead benchmark, run as root inside the arm64 VM with the
// module loaded: what a system call costs with no tracer, with orvik
// capturing every system call into a consumer that drains its rings while
// the loop runs, and with the kernel's own raw_syscalls trace events enabled
// into the ftrace ring buffer.
//
//   orvik-vm-bench [--iters N] [--reps R] [--drain-sleep-us US]
//
// Workloads: getppid() (the cheapest call there is) and read() of 64 bytes
// from /dev/zero. Scenarios: one loop on CPU 0, and one loop on every CPU at
// once (threads pinned with sched_setaffinity). Every repetition runs the
// three modes in a rotating order, so slow drifts of the emulator spread over
// all modes alike; the figures are medians over the repetitions.
//
// The consumer opens /dev/orvik<N> read-write, maps each ring's info page and
// its data area (twice the ring size, the double mapping), selects every
// system call, and attaches sys_enter and sys_exit only for the orvik mode,
// so the other modes run with no orvik probe registered. One drain thread
// reads the records in place and advances each tail; it makes no system call
// per record, and sleeps (1 ms by default) only when every ring is empty.
//
// The last lines, between "=== bench-vm table ===" markers, are the summary
// the host prints.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_shared.h"

using namespace bench_vm;

namespace {

constexpr unsigned kReadBytes = 64;
constexpr uint16_t kGenericExit = 1;
constexpr uint16_t kReadExit = 7;

enum mode { MODE_NONE, MODE_ORVIK, MODE_FTRACE, MODE_COUNT };
const char *const kModeName[MODE_COUNT] = {"none", "orvik", "ftrace"};

enum workload { WL_GETPPID, WL_READ, WL_COUNT };
const char *const kWorkloadName[WL_COUNT] = {"getppid", "read64"};
const uint16_t kWorkloadEvent[WL_COUNT] = {kGenericExit, kReadExit};
// Only getppid's generic exits count for that workload.
const uint16_t kWorkloadNative[WL_COUNT] = {(uint16_t)SYS_getppid, kNativeAny};

// ---- the loops --------------------------------------------------------------

// Runs n calls of the workload; returns the elapsed ns.
uint64_t run_loop(workload w, uint64_t n, int zero_fd)
{
	alignas(64) char buf[kReadBytes];
	uint64_t t0 = now_ns();
	if (w == WL_GETPPID) {
		for (uint64_t i = 0; i < n; i++)
			syscall(SYS_getppid);
	} else {
		for (uint64_t i = 0; i < n; i++) {
			if (read(zero_fd, buf, sizeof(buf)) != (ssize_t)sizeof(buf))
				abort();
		}
	}
	return now_ns() - t0;
}

// A start line for the loop threads that needs no system call to cross. The
// waiting threads spin in user space: a CPU that runs system calls while a
// probe is being registered sometimes never sees the probe under the
// emulator.
struct start_line {
	std::atomic<unsigned> ready{0};
	std::atomic<bool> go{false};
};

struct loop_thread_args {
	unsigned cpu;
	workload w;
	uint64_t n;
	int zero_fd;
	start_line *line;
	pid_t tid;
	uint64_t elapsed_ns;
	bool pinned;
};

void *loop_thread(void *p)
{
	auto *a = static_cast<loop_thread_args *>(p);
	a->pinned = pin_to_cpu(a->cpu);
	a->tid = gettid_raw();
	a->line->ready.fetch_add(1);
	while (!a->line->go.load(std::memory_order_acquire))
		__asm__ __volatile__("yield" ::: "memory");
	a->elapsed_ns = run_loop(a->w, a->n, a->zero_fd);
	return nullptr;
}

struct config {
	uint64_t iters = 20000;
	unsigned reps = 11;
	unsigned drain_sleep_us = 1000;  // 0: the drain thread never sleeps
};

struct sample_set {
	std::vector<double> ns_per_call;  // one per repetition that was kept
	std::vector<double> by_rep;       // the same by repetition, NaN where none was kept
	capture_counts counts;            // summed over the repetitions (orvik mode)
	uint64_t calls = 0;               // calls made in the orvik mode
	// Orvik mode: the loop's own exit events reached the rings but were
	// not written, so the figure is not a capture cost; measured once.
	bool not_written = false;
	// Orvik mode: runs discarded because no event reached the rings; set
	// `silent` when three in a row were.
	unsigned silent_runs = 0;
	bool silent = false;
};

class bench {
public:
	bench(const config &cfg, unsigned ncpus, consumer *orvik, bool have_ftrace)
		: cfg_(cfg), ncpus_(ncpus), orvik_(orvik), have_ftrace_(have_ftrace)
	{
		zero_fd_ = open("/dev/zero", O_RDONLY);
		if (zero_fd_ < 0) {
			perror("bench-vm: /dev/zero");
			exit(1);
		}
	}

	bool mode_available(mode m) const
	{
		return m == MODE_NONE || (m == MODE_ORVIK && orvik_) || (m == MODE_FTRACE && have_ftrace_);
	}

	// One scenario: loops on `threads` CPUs (0 .. threads-1) at once.
	void run_scenario(unsigned threads, sample_set out[WL_COUNT][MODE_COUNT])
	{
		for (int w = 0; w < WL_COUNT; w++) {
			for (unsigned rep = 0; rep < cfg_.reps; rep++) {
				for (int k = 0; k < MODE_COUNT; k++) {
					mode m = (mode)((k + rep) % MODE_COUNT);
					if (!mode_available(m))
						continue;
					sample_set &s = out[w][m];
					if (s.by_rep.empty())
						s.by_rep.assign(cfg_.reps, NAN);
					if (!s.not_written && !s.silent)
						run_checked((workload)w, m, threads, rep, &s);
				}
			}
		}
	}

private:
	// One repetition, kept only when the capture it measured took place.
	// A probe that was registered but never fired (seen now and then under
	// the emulator) makes no capture cost: that run is discarded and run
	// again, twice at most. Events that reached the rings but were not
	// written (a missing filler) are no capture cost either: the mode is
	// left out after that first run.
	void run_checked(workload w, mode m, unsigned threads, unsigned rep, sample_set *s)
	{
		const uint64_t calls = cfg_.iters * threads;
		for (int attempt = 0; attempt < 3; attempt++) {
			capture_counts got;
			double ns = run_once(w, m, threads, &got);
			if (m != MODE_ORVIK) {
				s->ns_per_call.push_back(ns);
				s->by_rep[rep] = ns;
				return;
			}
			if (got.loop_records < calls / 2 && got.evt < calls / 2) {
				s->silent_runs++;
				continue;
			}
			s->ns_per_call.push_back(ns);
			s->by_rep[rep] = ns;
			s->counts.records += got.records;
			s->counts.loop_records += got.loop_records;
			s->counts.bad_records += got.bad_records;
			s->counts.evt += got.evt;
			s->counts.drop_buf += got.drop_buf;
			s->counts.drop_pf += got.drop_pf;
			s->counts.busy += got.busy;
			s->calls += calls;
			if (got.loop_records < calls / 2)
				s->not_written = true;
			return;
		}
		s->silent = true;
	}

	// One run of every loop thread: the mean ns per call over the threads.
	// Orvik mode: what the consumer saw, in *got.
	double run_once(workload w, mode m, unsigned threads, capture_counts *got)
	{
		std::vector<loop_thread_args> args(threads);
		std::vector<pthread_t> tids(threads);
		std::vector<pid_t> loop_tids;
		start_line line;

		for (unsigned i = 0; i < threads; i++) {
			args[i] = {i, w, cfg_.iters, zero_fd_, &line, 0, 0, false};
			if (pthread_create(&tids[i], nullptr, loop_thread, &args[i]) != 0) {
				perror("bench-vm: pthread_create");
				exit(1);
			}
		}
		while (line.ready.load() != threads)
			sched_yield();
		for (unsigned i = 0; i < threads; i++) {
			if (!args[i].pinned) {
				fprintf(stderr, "bench-vm: cannot pin a loop to CPU %u\n", i);
				exit(1);
			}
			loop_tids.push_back(args[i].tid);
		}

		capture_counts before;
		drainer *d = nullptr;
		if (m == MODE_ORVIK) {
			orvik_->add_ring_counters(&before, -1);
			d = new drainer(orvik_, kWorkloadEvent[w], kWorkloadNative[w], &loop_tids,
				       cfg_.drain_sleep_us);
			d->start();
			if (!orvik_->capture(true))
				exit(1);
		} else if (m == MODE_FTRACE) {
			if (!ftrace_enable(true)) {
				perror("bench-vm: enabling raw_syscalls");
				exit(1);
			}
		}

		line.go.store(true, std::memory_order_release);
		for (unsigned i = 0; i < threads; i++)
			pthread_join(tids[i], nullptr);

		if (m == MODE_ORVIK) {
			orvik_->capture(false);
			d->stop();
			*got = before;
			orvik_->add_ring_counters(got, 1);
			got->records = d->counts().records;
			got->loop_records = d->counts().loop_records;
			got->bad_records = d->counts().bad_records;
			delete d;
		} else if (m == MODE_FTRACE) {
			ftrace_enable(false);
		}

		double sum = 0;
		for (const loop_thread_args &a : args)
			sum += (double)a.elapsed_ns / (double)cfg_.iters;
		return sum / threads;
	}

	config cfg_;
	unsigned ncpus_;
	consumer *orvik_;
	bool have_ftrace_;
	int zero_fd_ = -1;
};

void print_details(const char *scenario, sample_set sets[WL_COUNT][MODE_COUNT])
{
	for (int w = 0; w < WL_COUNT; w++) {
		for (int m = 0; m < MODE_COUNT; m++) {
			const sample_set &s = sets[w][m];
			if (s.ns_per_call.empty())
				continue;
			std::vector<double> v = s.ns_per_call;
			std::sort(v.begin(), v.end());
			printf("detail %-7s %-8s %-7s median %8.1f  min %8.1f  max %8.1f ns/call (%zu reps)\n",
			       scenario, kWorkloadName[w], kModeName[m], median(v), v.front(), v.back(),
			       v.size());
		}
		for (int m = MODE_ORVIK; m < MODE_COUNT; m++) {
			const sample_set &t = sets[w][m], &n = sets[w][MODE_NONE];
			if (t.ns_per_call.empty())
				continue;
			printf("detail %-7s %-8s %-7s minus none, by repetition:", scenario, kWorkloadName[w],
			       kModeName[m]);
			for (size_t r = 0; r < t.by_rep.size() && r < n.by_rep.size(); r++)
				printf(" %.0f", t.by_rep[r] - n.by_rep[r]);
			printf("\n");
		}
		const sample_set &o = sets[w][MODE_ORVIK];
		if (o.calls) {
			printf("detail %-7s %-8s orvik   calls %llu, their exit records read %llu, records read %llu, "
			       "bad %llu, ring evt %llu, drop_buf %llu, drop_pf %llu, busy %llu, "
			       "runs discarded (probe silent) %u\n",
			       scenario, kWorkloadName[w], (unsigned long long)o.calls,
			       (unsigned long long)o.counts.loop_records,
			       (unsigned long long)o.counts.records,
			       (unsigned long long)o.counts.bad_records, (unsigned long long)o.counts.evt,
			       (unsigned long long)o.counts.drop_buf, (unsigned long long)o.counts.drop_pf,
			       (unsigned long long)o.counts.busy, o.silent_runs);
		}
	}
}

// The overhead of a mode over no tracer: the median over the repetitions of
// the difference within each repetition (the modes of one repetition run
// back to back, so slow drifts of the emulator cancel out).
double paired_overhead(const sample_set &traced, const sample_set &none)
{
	std::vector<double> d;
	for (size_t r = 0; r < traced.by_rep.size() && r < none.by_rep.size(); r++) {
		if (!std::isnan(traced.by_rep[r]) && !std::isnan(none.by_rep[r]))
			d.push_back(traced.by_rep[r] - none.by_rep[r]);
	}
	return median(d);
}

void print_row(const char *scenario, int w, sample_set sets[WL_COUNT][MODE_COUNT])
{
	const double a = median(sets[w][MODE_NONE].ns_per_call);
	const bool have_b = !sets[w][MODE_ORVIK].ns_per_call.empty();
	const bool have_c = !sets[w][MODE_FTRACE].ns_per_call.empty();
	const double b = median(sets[w][MODE_ORVIK].ns_per_call);
	const double c = median(sets[w][MODE_FTRACE].ns_per_call);
	const double ob = paired_overhead(sets[w][MODE_ORVIK], sets[w][MODE_NONE]);
	const double oc = paired_overhead(sets[w][MODE_FTRACE], sets[w][MODE_NONE]);
	char bs[16] = "-", cs[16] = "-", bo[16] = "-", co[16] = "-", ratio[16] = "-", drops[48] = "-";

	if (have_b) {
		snprintf(bs, sizeof(bs), "%.0f", b);
		snprintf(bo, sizeof(bo), "%.0f", ob);
		const capture_counts &k = sets[w][MODE_ORVIK].counts;
		const sample_set &o = sets[w][MODE_ORVIK];
		snprintf(drops, sizeof(drops), "%llu/%llu%s", (unsigned long long)(k.drop_buf + k.drop_pf),
			 (unsigned long long)k.evt,
			 o.not_written ? "  NOT WRITTEN" : o.silent ? "  PROBE SILENT" : "");
	}
	if (sets[w][MODE_ORVIK].silent && !have_b)
		snprintf(drops, sizeof(drops), "PROBE SILENT");
	if (have_c) {
		snprintf(cs, sizeof(cs), "%.0f", c);
		snprintf(co, sizeof(co), "%.0f", oc);
	}
	if (have_b && have_c && oc > 0 && !sets[w][MODE_ORVIK].not_written)
		snprintf(ratio, sizeof(ratio), "%.2f", ob / oc);
	printf("  %-7s %-8s %7.0f %7s %7s %9s %10s %8s  %s\n", scenario, kWorkloadName[w], a, bs, cs,
	       bo, co, ratio, drops);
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
		else {
			fprintf(stderr, "usage: %s [--iters N] [--reps R] [--drain-sleep-us US]\n", argv[0]);
			return 2;
		}
	}
	setvbuf(stdout, nullptr, _IOLBF, 0);

	const unsigned ncpus = (unsigned)sysconf(_SC_NPROCESSORS_ONLN);
	utsname u;
	uname(&u);

	consumer orvik;
	consumer *orvik_ptr = &orvik;
	if (!orvik.open_all(ncpus)) {
		printf("bench-vm: orvik mode left out: %s\n", orvik.error.c_str());
		orvik_ptr = nullptr;
	}
	const bool have_ftrace = ftrace_available();
	if (!have_ftrace)
		printf("bench-vm: ftrace mode left out: no %s/events/raw_syscalls\n", kTracefs);
	else
		ftrace_enable(false);

	printf("bench-vm: kernel %s, %u CPUs, ring %u bytes, %llu calls x %u reps per mode\n", u.release,
	       ncpus, orvik.size, (unsigned long long)cfg.iters, cfg.reps);

	bench b(cfg, ncpus, orvik_ptr, have_ftrace);
	static sample_set one[WL_COUNT][MODE_COUNT], all[WL_COUNT][MODE_COUNT];

	// The main thread and the drain thread stay free to run anywhere: while
	// a loop runs, the main thread only waits for it.
	uint64_t t0 = now_ns();
	b.run_scenario(1, one);
	b.run_scenario(ncpus, all);
	const double secs = (double)(now_ns() - t0) / 1e9;

	char all_name[16];
	snprintf(all_name, sizeof(all_name), "%u CPUs", ncpus);
	print_details("1 CPU", one);
	print_details(all_name, all);

	printf("=== bench-vm table ===\n");
	printf("VM: kernel %s, %u CPUs; ns per call, median of %u reps x %llu calls (%.0f s)\n", u.release,
	       ncpus, cfg.reps, (unsigned long long)cfg.iters, secs);
	printf("overheads: median of the differences within each repetition; "
	       "orvik: every system call, one drain thread, %u us sleep when all rings are empty\n",
	       cfg.drain_sleep_us);
	printf("  %-7s %-8s %7s %7s %7s %9s %10s %8s  %s\n", "loops", "call", "none", "orvik", "ftrace",
	       "orvik-no", "ftrace-no", "ratio", "orvik drops/events");
	for (int w = 0; w < WL_COUNT; w++)
		print_row("1 CPU", w, one);
	for (int w = 0; w < WL_COUNT; w++)
		print_row(all_name, w, all);
	for (int w = 0; w < WL_COUNT; w++) {
		if (one[w][MODE_ORVIK].not_written || all[w][MODE_ORVIK].not_written)
			printf("  NOT WRITTEN: orvik did not deliver the %s loop's exit events (see the kernel "
			       "log); its orvik column is no capture cost and was measured once\n",
			       kWorkloadName[w]);
		if (one[w][MODE_ORVIK].silent || all[w][MODE_ORVIK].silent)
			printf("  PROBE SILENT: three %s runs in a row got no event at all from the attached "
			       "probes; the orvik figure stands on the runs before\n",
			       kWorkloadName[w]);
	}
	printf("=== bench-vm table end ===\n");
	return 0;
}
