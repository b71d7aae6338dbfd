/*
 * What -y costs the tool per event: a busy service's calls (reads and
 * writes on its descriptors, an openat and close of a file, a sendto on a
 * connected socket), each learnt by the process table, and with -y also by
 * the descriptor table, then formatted as a text line the way
 * orvik-capture shows it: with -y each descriptor carries what it is
 * (fd=5</var/log/app.log>), without it only its number.
 *
 *   items_per_second   events learnt and formatted per second (one thread)
 *
 * The module's side of -y is the descriptor calls it adds to a narrow -e
 * selection (open, close, dup, ...); the VM benchmark of the README shows
 * that part. Meaningful only in a build without sanitizers (Release).
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "../tests/unit/lib_record_builder.h"
#include "../tools/capture/descriptors.h"
#include "format/event_line.h"
#include "orvik/format.h"
#include "orvik/process_table.h"
#include "orvik/record.h"
#include "process/fd_table.h"

namespace {

using namespace orvik;

constexpr int64_t PID = 40;

/* One round of the service: mostly reads and writes. */
std::vector<std::vector<uint8_t>> event_mix()
{
	std::vector<std::vector<uint8_t>> out;
	auto add = [&](const test_record &r, int times) { add_stamped_copies(&out, r, times); };
	test_record op(307); /* openat exit: fd dirfd name flags mode dev ino */
	op.tid = PID;
	op.s64(7).s64(-100).str("/srv/www/index.html").u32(0x1).u32(0).u32(0x803).u64(1234567);
	add(op, 1);
	for (int64_t fd : { 3, 4, 5, 7 }) {
		test_record rd(7); /* read exit: res data fd size */
		rd.tid = PID;
		rd.s64(32).bytes(std::string("GET /index.html HTTP/1.1\r\n") + std::string(6, 'x')).s64(fd).u32(4096);
		add(rd, 3);
	}
	test_record wr(9); /* write exit */
	wr.tid = PID;
	wr.s64(12).bytes("log line 17\n").s64(5).u32(12);
	add(wr, 4);
	test_record snd(31); /* sendto exit: res data fd size tuple */
	snd.tid = PID;
	snd.s64(16).bytes("HTTP/1.1 200 OK\r").s64(4).u32(16);
	snd.raw(tuple_in_block(ipv4(127, 0, 0, 1), 8080, ipv4(127, 0, 0, 1), 40000));
	add(snd, 2);
	test_record cl(5); /* close exit: res fd */
	cl.tid = PID;
	cl.s64(0).s64(7);
	add(cl, 1);
	return out;
}

/* The service's descriptors before the capture, as /proc shows them. */
bool service_fds(void *, int64_t, std::map<int64_t, fd_info> *out)
{
	fd_info f;
	f.kind = FDK_FILE;
	f.path = "/var/log/app.log";
	(*out)[5] = f;
	fd_info s;
	s.kind = FDK_SOCKET;
	s.sock_type = 1;
	s.path = "socket:[4242]";
	(*out)[4] = s;
	fd_info p;
	p.kind = FDK_PIPE;
	p.ino = 777;
	(*out)[3] = p;
	return true;
}

void run(benchmark::State &state, bool fd_paths)
{
	setenv("TZ", "UTC", 1);
	const std::vector<std::vector<uint8_t>> records = event_mix();
	process_table procs;
	process_info p;
	p.pid = PID;
	p.comm = "nginx";
	p.cwd = "/srv/www";
	process_add(&procs, PID, p);
	fd_table fds;
	fds.seed = service_fds;
	fd_view view;
	format_options opt;
	opt.max_bytes = 80;
	if (fd_paths) {
		view.table = &fds;
		opt.fd_text = fd_view_text;
		opt.fd_ctx = &view;
	}
	time_column clock;
	clock.style = TS_LOCAL;
	for (auto _ : state) {
		for (const auto &r : records) {
			record_view v;
			if (parse_record(r.data(), r.size(), &v) != REC_OK) {
				state.SkipWithError("a record of the mix does not parse");
				return;
			}
			process_learn(&procs, v);
			if (fd_paths)
				fd_learn(&fds, &procs, v);
			const process_info *who = process_of(&procs, (int64_t)v.hdr.thread_id);
			view.pid = who ? who->pid : -1;
			std::string line = event_line(v, 2, next_time_text(&clock, v.hdr.timestamp_ns), who, opt);
			line += '\n';
			benchmark::DoNotOptimize(line.data());
			process_forget_exited(&procs);
		}
	}
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)records.size());
}

void BM_LinesWithoutFdPaths(benchmark::State &state) { run(state, false); }
void BM_LinesWithFdPaths(benchmark::State &state) { run(state, true); }

BENCHMARK(BM_LinesWithoutFdPaths);
BENCHMARK(BM_LinesWithFdPaths);

} // namespace

BENCHMARK_MAIN();
