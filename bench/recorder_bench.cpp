/*
 * What one record costs the recorder, against the cheapest possible way to
 * put the same bytes into a ring: a plain memcpy.
 *
 * Each recorder benchmark writes one kind of event into a consumer's ring of
 * the simulated machine, over and over, with the consumer keeping up (tail
 * follows head after every record), so the ring never fills and every
 * record is published. Beside it, a floor benchmark copies the very bytes
 * the recorder produced for that event into a ring of the same geometry and
 * publishes the head the same way. The recorder benchmarks also time that
 * floor themselves, right before their own loop, and report:
 *
 *   ns/event   recorder time per published record
 *   floor_ns   memcpy floor for the same record bytes
 *   x_floor    ns/event / floor_ns
 *   bytes      record length
 *
 * Built without sanitizers (make bench); numbers from a sanitized build are
 * marked as such in the benchmark context.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_consumer.h"
#include "main/consumer.h"
#include "platform/log.h"
#include "main/recorder.h"
#include "platform/plat_atomic.h"
#include "ppm_events/param_writer.h"
#include "ppm_fillers/fillers.h"
#include "sim/sim.h"
#include "tables/event_catalogue.h"
#include "ppm_fillers/filler_table.h"
#include "tables/syscall_table.h"

namespace {

/* The module's default data size per ring. */
constexpr plat_u64 RING_BYTES = 8u << 20;

constexpr plat_u32 NR_READ = 63;
constexpr plat_u32 NR_GETPPID = 173;
constexpr plat_u32 PPME_READ_X = 7;
constexpr plat_uptr USER_BUF = 0x400000;
constexpr plat_u32 READ_BYTES = 64;
constexpr plat_u64 TS_STEP = 100;  /* simulated ns between two events */

/* A stand-in for read's exit filler, writing what it writes: res, the data
 * read (from the caller's buffer, cut by the snapshot length), fd, size.
 * g_read_from_user picks where the data comes from: the simulated user
 * memory (as in the module) or kernel memory, which leaves out the
 * simulation's page model. The user-memory case runs the table's own
 * f_sys_read_x once the table has one. */
const plat_u8 g_kernel_buf[READ_BYTES] = {1, 2, 3, 4, 5, 6, 7, 8};
bool g_read_from_user = true;

int bench_read_x(filler_context *ctx)
{
	const plat_s64 ret = ctx->user_regs->ret;
	const plat_u64 fd = (plat_u64)(plat_s64)(plat_s32)ctx->args[0];
	const plat_u64 buf = g_read_from_user ? ctx->args[1] : (plat_u64)(plat_uptr)g_kernel_buf;
	int res;

	ctx->fd = (plat_s32)fd;
	ctx->enforce_snaplen = true;
	const plat_u32 len = ret > 0 ? (plat_u32)ret : 0;
	res = write_number(ctx, (plat_u64)ret);
	if (res == STATUS_OK)
		res = g_read_from_user ? write_user_mem(ctx, (plat_uptr)buf, len)
				       : write_kernel_mem(ctx, (const void *)(plat_uptr)buf, len);
	if (res == STATUS_OK)
		res = write_number(ctx, fd);
	if (res == STATUS_OK)
		res = write_number(ctx, (plat_u32)ctx->args[2]);
	return res;
}

/* The module's filler table itself (the recorder takes its direct ways
 * only with that table), or a copy of it with the stand-in in the read
 * exit row where a case asks for it or the table has no filler there yet. */
filler_entry g_bench_fillers[PPM_EVENT_COUNT];

bool table_has_read_filler() { return g_ppm_events[PPME_READ_X].filler != nullptr; }

void install_fillers()
{
	g_filler_table = g_ppm_events;
}

void choose_read_filler(bool stand_in)
{
	if (!stand_in && table_has_read_filler()) {
		g_filler_table = g_ppm_events;
		return;
	}
	memcpy(g_bench_fillers, g_ppm_events, sizeof(g_bench_fillers));
	g_bench_fillers[PPME_READ_X] = {bench_read_x, 0, {}};
	g_filler_table = g_bench_fillers;
}

/* A consumer with rings on every simulated CPU, capturing every system call
 * on every tracepoint, as after a device open and the enabling ioctls. */
struct bench_consumer {
	ppm_consumer *c;

	bench_consumer()
	{
		sim::reset();
		g_verbose = false;
		install_fillers();
		c = new_bench_consumer(RING_BYTES);
		sim::user_map(USER_BUF, 4096);
		plat_u8 pattern[READ_BYTES];
		for (plat_u32 i = 0; i < READ_BYTES; i++)
			pattern[i] = (plat_u8)(i * 7);
		sim::user_write(USER_BUF, pattern, READ_BYTES);
	}

	~bench_consumer()
	{
		free_bench_consumer(c);
		g_filler_table = g_ppm_events;
	}

	ppm_ring_info *info() const { return c->ring_buffers[0].info; }

	/* The consumer has read everything: consumed space is free at once. */
	void consume() const { plat_write_once_u32(&info()->tail, plat_read_once_u32(&info()->head)); }
};

/* One kind of event, as a probe hands it to the recorder. */
struct event_case {
	const char *name;
	plat_u32 event_type;
	plat_u32 flags;
	plat_u32 tp_code;
	plat_u32 category;
	plat_u32 nr;
	plat_s64 ret;
	plat_u64 args[6];
	bool read_from_user;
};

const event_case k_generic_exit = {"generic_exit", PPME_GENERIC_X, UF_SKIP, TP_SYS_EXIT,
				   PC_SYSCALL, NR_GETPPID, 1, {0, 0, 0, 0, 0, 0}, true};
const event_case k_read_exit = {"read_exit_64B_user", PPME_READ_X, UF_USED, TP_SYS_EXIT,
				PC_SYSCALL, NR_READ, READ_BYTES,
				{3, USER_BUF, READ_BYTES, 0, 0, 0}, true};
const event_case k_read_exit_kernel = {"read_exit_64B_kernel", PPME_READ_X, UF_USED, TP_SYS_EXIT,
				       PC_SYSCALL, NR_READ, READ_BYTES,
				       {3, USER_BUF, READ_BYTES, 0, 0, 0}, false};
const event_case k_drop_marker = {"drop_marker", PPME_DROP_E, UF_KEEP, TP_INTERNAL, PC_NONE, 0, 0,
				  {0, 0, 0, 0, 0, 0}, true};

struct event_source {
	plat_syscall_regs regs;
	probe_data pd;
	const event_case *ec;

	explicit event_source(const event_case &e) : regs{}, pd{}, ec(&e)
	{
		regs.ret = e.ret;
		memcpy(regs.args, e.args, sizeof(regs.args));
		g_read_from_user = e.read_from_user;
		/* Kernel-memory data needs the stand-in: a real filler reads
		 * the caller's buffer. */
		choose_read_filler(!e.read_from_user);
	}

	/* The probe data as the probes fill it: a system call's probe sets
	 * only the fields of its category, the recorder's own events start
	 * from a cleared one. */
	int record(ppm_consumer *c, plat_u64 ts)
	{
		if (ec->category == PC_SYSCALL) {
			pd.category = PC_SYSCALL;
			pd.regs = &regs;
			pd.syscall_nr = ec->nr;
			pd.message_index = 0;
			pd.message_count = 0;
		} else {
			pd = {};
			pd.category = ec->category;
		}
		return record_event_consumer(c, ec->event_type, ec->flags, ts, &pd, ec->tp_code);
	}
};

/* The bytes the recorder writes for one event: recorded once into a fresh
 * consumer and copied out of its ring. */
std::vector<plat_u8> record_bytes(const event_case &e)
{
	bench_consumer bc;
	event_source src(e);
	if (src.record(bc.c, 1000) != 1) {
		fprintf(stderr, "%s: the recorder refused the event\n", e.name);
		abort();
	}
	const ppm_event_header *hdr = reinterpret_cast<const ppm_event_header *>(bc.c->ring_buffers[0].data);
	return std::vector<plat_u8>(bc.c->ring_buffers[0].data,
				    bc.c->ring_buffers[0].data + hdr->record_length);
}

/* The floor: a ring of the recorder's geometry (the data area mapped
 * again behind itself) into which records are copied with
 * memcpy and published by a barrier and a head store, with the same
 * wrap-around as the recorder. */
struct floor_ring {
	void *backing = nullptr;
	plat_u8 *data = plat_ring_data_map(RING_BYTES, ring_alias_bytes(RING_BYTES), &backing);
	ppm_ring_info info = {};
	plat_u32 head = 0;

	floor_ring()
	{
		if (!data)
			abort();
	}
	~floor_ring() { plat_ring_data_unmap(data, backing); }
	floor_ring(const floor_ring &) = delete;
	floor_ring &operator=(const floor_ring &) = delete;

	void put(const plat_u8 *rec, size_t len)
	{
		const plat_u32 size = (plat_u32)RING_BYTES;
		memcpy(data + head, rec, len);
		plat_u32 next = head + (plat_u32)len;
		if (next >= size)
			next -= size;
		plat_smp_wmb();
		head = next;
		plat_write_once_u32(&info.head, next);
		/* The reader keeps up, as in the recorder benchmarks. */
		plat_write_once_u32(&info.tail, plat_read_once_u32(&info.head));
	}
};

/* ns per record of the floor over n records. */
double time_floor(const std::vector<plat_u8> &rec, benchmark::IterationCount n)
{
	floor_ring fr;
	size_t len = rec.size();
	benchmark::DoNotOptimize(len);  /* a copy of run-time length, as in a ring */
	/* Touch the whole ring once, as the recorder's ring was touched by
	 * its set-up. */
	memset(fr.data, 0, RING_BYTES);
	auto t0 = std::chrono::steady_clock::now();
	for (benchmark::IterationCount i = 0; i < n; i++) {
		fr.put(rec.data(), len);
		benchmark::ClobberMemory();
	}
	auto t1 = std::chrono::steady_clock::now();
	return std::chrono::duration<double, std::nano>(t1 - t0).count() / (double)n;
}

void bm_floor(benchmark::State &state, const event_case *e)
{
	const std::vector<plat_u8> rec = record_bytes(*e);
	floor_ring fr;
	size_t len = rec.size();
	benchmark::DoNotOptimize(len);
	memset(fr.data, 0, RING_BYTES);

	auto t0 = std::chrono::steady_clock::now();
	for (auto _ : state) {
		fr.put(rec.data(), len);
		benchmark::ClobberMemory();
	}
	auto t1 = std::chrono::steady_clock::now();

	const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() /
			  (double)state.iterations();
	state.counters["bytes"] = (double)rec.size();
	state.counters["ns/event"] = ns;
	state.counters["floor_ns"] = ns;
	state.counters["x_floor"] = 1.0;
}

void bm_recorder(benchmark::State &state, const event_case *e)
{
	const std::vector<plat_u8> rec = record_bytes(*e);
	const double floor_ns = time_floor(rec, state.max_iterations);

	bench_consumer bc;
	event_source src(*e);
	plat_u64 ts = 2 * NS_PER_SEC;
	plat_u64 published = 0;

	auto t0 = std::chrono::steady_clock::now();
	for (auto _ : state) {
		published += (plat_u64)src.record(bc.c, ts);
		bc.consume();
		ts += TS_STEP;
	}
	auto t1 = std::chrono::steady_clock::now();

	const double n = (double)state.iterations();
	if (published != (plat_u64)state.iterations() || bc.info()->drop_buf || bc.info()->drop_pf) {
		state.SkipWithError("records were dropped: the benchmark measured something else");
		return;
	}
	const double ns = std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
	state.counters["bytes"] = (double)rec.size();
	state.counters["ns/event"] = ns;
	state.counters["floor_ns"] = floor_ns;
	state.counters["x_floor"] = floor_ns > 0 ? ns / floor_ns : 0;
}

BENCHMARK_CAPTURE(bm_recorder, generic_exit, &k_generic_exit);
BENCHMARK_CAPTURE(bm_floor, generic_exit, &k_generic_exit);
BENCHMARK_CAPTURE(bm_recorder, read_exit_64B_user, &k_read_exit);
BENCHMARK_CAPTURE(bm_recorder, read_exit_64B_kernel, &k_read_exit_kernel);
BENCHMARK_CAPTURE(bm_floor, read_exit_64B, &k_read_exit);
BENCHMARK_CAPTURE(bm_recorder, drop_marker, &k_drop_marker);
BENCHMARK_CAPTURE(bm_floor, drop_marker, &k_drop_marker);

constexpr char k_recorder_prefix[] = "bm_recorder/";

/* Prints the usual console output, then one short table of the recorder
 * benchmarks (medians when repeated). */
class summary_reporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs) {
			const bool repeated = r.repetitions > 1;
			if (r.error_occurred)
				continue;
			if (repeated && !(r.run_type == Run::RT_Aggregate && r.aggregate_name == "median"))
				continue;
			if (r.run_name.function_name.rfind(k_recorder_prefix, 0) != 0)
				continue;
			rows_.push_back(r);
		}
	}

	void Finalize() override
	{
		ConsoleReporter::Finalize();
		if (rows_.empty())
			return;
		printf("\nhost recorder (simulation), per published record:\n");
		printf("  %-22s %6s %10s %10s %8s\n", "event", "bytes", "ns/event", "floor ns", "x floor");
		for (const Run &r : rows_) {
			std::string name = r.run_name.function_name.substr(sizeof(k_recorder_prefix) - 1);
			printf("  %-22s %6.0f %10.1f %10.1f %8.1f\n", name.c_str(), value(r, "bytes"),
			       value(r, "ns/event"), value(r, "floor_ns"), value(r, "x_floor"));
		}
		if (!table_has_read_filler())
			printf("  (read exit: a stand-in filler; the filler table has none yet)\n");
		fflush(stdout);
	}

private:
	static double value(const Run &r, const char *key)
	{
		auto it = r.counters.find(key);
		return it == r.counters.end() ? 0.0 : (double)it->second;
	}

	std::vector<Run> rows_;
};

} // namespace

int main(int argc, char **argv)
{
#if defined(__SANITIZE_ADDRESS__)
	benchmark::AddCustomContext("orvik build", "sanitized: figures are not representative");
#else
	benchmark::AddCustomContext("orvik build", "no sanitizers");
#endif
	benchmark::AddCustomContext("read exit filler", table_has_read_filler()
		? "f_sys_read_x of the filler table (read_exit_64B_kernel: a stand-in)"
		: "a stand-in writing res, data, fd, size (the table has none yet)");
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	summary_reporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	benchmark::Shutdown();
	return 0;
}
