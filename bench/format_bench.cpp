/*
 * What the tool's text and JSON lines cost per event: a fixed mix of
 * recorded events (read and write with payloads, openat, a generic call,
 * sendto with its tuple, an exec), each checked, looked up in the process
 * table and formatted the way orvik-capture shows it.
 *
 *   TextLines, JsonLines        a string per line (event_line, event_json_line)
 *   TextAppended, JsonAppended  the lines appended into one output buffer
 *   items_per_second            events formatted per second (one thread)
 *   bytes_per_second            output bytes per second
 *
 * Meaningful only in a build without sanitizers (Release).
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "../tests/unit/lib_record_builder.h"
#include "format/event_line.h"
#include "orvik/format.h"
#include "orvik/process_table.h"
#include "orvik/record.h"

namespace {

using namespace orvik;

std::string zs(const std::string &s) { return s + std::string(1, '\0'); }

const std::string k_http = "GET /index.html HTTP/1.1\r\nHost: example\r\nAccept: */*\r\n\r\n";

/* Relative weights follow a busy service: mostly reads and writes. */
std::vector<std::vector<uint8_t>> event_mix()
{
	std::vector<std::vector<uint8_t>> out;
	auto add = [&](const test_record &r, int times) { add_stamped_copies(&out, r, times); };
	test_record rd(7); /* read exit: res data fd size */
	rd.tid = 41;
	rd.s64(64).bytes(std::string("line of a log file\tnumber 17\n") + std::string(34, 'x') + '\n').s64(5).u32(4096);
	add(rd, 6);
	test_record wr(9); /* write exit */
	wr.tid = 42;
	wr.s64(12).bytes("hello world\n").s64(1).u32(12);
	add(wr, 6);
	test_record op(307); /* openat exit */
	op.tid = 41;
	op.s64(3).s64(-100).str("/etc/ld.so.cache").u32(0x80001).u32(0).u32(0x803).u64(1234567);
	add(op, 2);
	test_record err(307);
	err.tid = 41;
	err.s64(-2).s64(-100).str("/usr/lib/locale/C.UTF-8/LC_CTYPE").u32(1).u32(0).u32(0).u64(0);
	add(err, 1);
	test_record gen(1); /* generic exit: io_setup */
	gen.tid = 43;
	gen.u16(159).u16(0);
	add(gen, 2);
	test_record snd(31); /* sendto exit: res data fd size tuple */
	snd.tid = 44;
	snd.s64((int64_t)k_http.size()).bytes(k_http).s64(3).u32((uint32_t)k_http.size());
	snd.raw(tuple_in_block(ipv4(127, 0, 0, 1), 40000, ipv4(127, 0, 0, 1), 8080));
	add(snd, 2);
	test_record ex(293); /* execve exit */
	ex.tid = 45;
	ex.s64(0).str("ls").bytes(zs("-l") + zs("/tmp")).s64(45).s64(45).s64(1).empty();
	ex.u64(1024).u64(0).u64(10).u32(400).u32(100).u32(0).str("ls");
	ex.bytes(zs("cpuset=/") + zs("memory=/user.slice"));
	ex.bytes(zs("HOME=/root") + zs("TERM=xterm"));
	ex.u32(0x8803).s64(45).u32(1000).u32(0x1 | 0x4);
	ex.u64(0).u64((1ull << 0) | (1ull << 5)).u64(0x1ffffffffffull);
	ex.u64(77).u64(1).u64(2).u32(1000).str("/usr/bin/ls").s64(45).u32(1000).str("/bin/ls");
	add(ex, 1);
	return out;
}

struct fixture {
	std::vector<std::vector<uint8_t>> records = event_mix();
	process_table procs;
	format_options opt;
	fixture()
	{
		setenv("TZ", "UTC", 1);
		opt.max_bytes = 80;
		const char *names[] = { "nginx", "worker", "curl", "ls", "sh" };
		for (int64_t tid = 41; tid <= 45; tid++) {
			process_info p;
			p.pid = 40;
			p.comm = names[tid - 41];
			p.cwd = "/srv/www";
			process_add(&procs, tid, p);
		}
	}
};

/* As the tool's show_event: the process of the thread, its own name when
 * it has one, then the line. */
const process_info *process_for(fixture &f, const record_view &v, process_info *renamed)
{
	const int64_t tid = (int64_t)v.hdr.thread_id;
	const process_info *p = process_of(&f.procs, tid);
	if (const std::string *name = p ? thread_name_of(&f.procs, tid) : nullptr) {
		*renamed = *p;
		renamed->comm = *name;
		p = renamed;
	}
	return p;
}

/* lines: a string per line, as event_line and event_json_line return
 * them; else appended into one buffer, written out (here: dropped) at
 * 64 KiB, as a writer that batches its output. */
void run(benchmark::State &state, bool json, bool lines)
{
	fixture f;
	time_column clock;
	clock.style = TS_LOCAL;
	size_t bytes = 0;
	std::string batch;
	batch.reserve(1 << 17);
	for (auto _ : state) {
		for (const auto &r : f.records) {
			record_view v;
			if (parse_record(r.data(), r.size(), &v) != REC_OK) {
				state.SkipWithError("a record of the mix does not parse");
				return;
			}
			process_info renamed;
			const process_info *p = process_for(f, v, &renamed);
			if (lines) {
				std::string line = json ? event_json_line(v, 2, p, f.opt)
							: event_line(v, 2, next_time_text(&clock, v.hdr.timestamp_ns), p, f.opt);
				line += '\n';
				bytes += line.size();
				benchmark::DoNotOptimize(line.data());
				continue;
			}
			if (json)
				append_event_json_line(&batch, v, 2, p, f.opt);
			else
				append_event_line(&batch, &clock, v, 2, p, f.opt);
			batch += '\n';
			if (batch.size() >= (1 << 16)) {
				bytes += batch.size();
				benchmark::DoNotOptimize(batch.data());
				batch.clear();
			}
		}
	}
	bytes += batch.size();
	state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)f.records.size());
	state.SetBytesProcessed((int64_t)bytes);
}

void BM_TextLines(benchmark::State &state) { run(state, false, true); }
void BM_JsonLines(benchmark::State &state) { run(state, true, true); }
void BM_TextAppended(benchmark::State &state) { run(state, false, false); }
void BM_JsonAppended(benchmark::State &state) { run(state, true, false); }

BENCHMARK(BM_TextLines);
BENCHMARK(BM_JsonLines);
BENCHMARK(BM_TextAppended);
BENCHMARK(BM_JsonAppended);

} // namespace

BENCHMARK_MAIN();
