/*
 * orvik-capture's output path, end to end on a replay: the lines its output
 * threads format and write are those of the records in time order, byte for
 * byte, however many jobs they fill; -n shows the first events in time
 * order and counts what it read; a closed pipe ends the tool.
 */
#include <gtest/gtest.h>

#ifdef ORVIK_CAPTURE_TOOL_PATH

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "format/event_line.h"
#include "lib_record_builder.h"
#include "orvik/capture_file.h"
#include "tables/ioctl_abi.h"

namespace {

using namespace orvik;

struct timed_record {
	uint32_t cpu;
	std::vector<uint8_t> bytes;
	uint64_t ts;
};

/* getuid exits on four CPUs, each CPU's records in order, the CPUs'
 * stamps interleaved; written a run of `run` records of one CPU at a time,
 * as the rings are read, so the file is not in time order. */
std::vector<timed_record> storm_records(uint32_t per_cpu, uint32_t run)
{
	std::vector<timed_record> recs;
	for (uint32_t start = 0; start < per_cpu; start += run)
		for (uint32_t cpu = 0; cpu < 4; cpu++)
			for (uint32_t i = start; i < std::min(per_cpu, start + run); i++) {
				test_record r(203);
				/* 10 us apart on a CPU, CPUs 2.5 us apart. */
				r.ts = 1700000000000000000ull + (uint64_t)i * 10000 + cpu * 2500;
				r.tid = 100 + cpu;
				r.u32(i);
				recs.push_back({ cpu, r.build(), r.ts });
			}
	return recs;
}

std::string write_capture(const std::vector<timed_record> &recs)
{
	char tmpl[] = "/tmp/orvik-tool-output-XXXXXX";
	int fd = mkstemp(tmpl);
	EXPECT_GE(fd, 0);
	close(fd);
	capture_writer w;
	capture_header h = capture_header_for(4);
	h.wall_ns = 1700000000000000000ull;
	EXPECT_TRUE(capture_create(&w, tmpl, h)) << w.error;
	for (const timed_record &r : recs)
		EXPECT_TRUE(capture_add_record(&w, r.cpu, r.bytes.data(), (uint32_t)r.bytes.size()));
	for (uint32_t cpu = 0; cpu < 4; cpu++) {
		ppm_ring_info c{};
		c.evt_count = recs.size() / 4;
		EXPECT_TRUE(capture_add_counters(&w, cpu, c));
	}
	EXPECT_TRUE(capture_close(&w)) << w.error;
	return tmpl;
}

/* The lines of the records in time order, as the library formats them. */
std::vector<std::string> expected_lines(std::vector<timed_record> recs, bool json)
{
	std::stable_sort(recs.begin(), recs.end(),
			 [](const timed_record &a, const timed_record &b) { return a.ts < b.ts; });
	std::vector<std::string> lines;
	time_column col;
	col.style = TS_EPOCH;
	format_options opt;
	for (const timed_record &r : recs) {
		record_view v;
		EXPECT_EQ(parse_record(r.bytes.data(), r.bytes.size(), &v), REC_OK);
		lines.push_back(json ? event_json_line(v, r.cpu, nullptr, opt)
				     : event_line(v, r.cpu, next_time_text(&col, r.ts), nullptr, opt));
	}
	return lines;
}

struct tool_run {
	int status = -1;
	std::vector<std::string> out;
	std::string err;
};

std::vector<std::string> split_lines(const std::string &s)
{
	std::vector<std::string> lines;
	size_t at = 0;
	while (at < s.size()) {
		size_t nl = s.find('\n', at);
		if (nl == std::string::npos)
			nl = s.size();
		lines.push_back(s.substr(at, nl - at));
		at = nl + 1;
	}
	return lines;
}

/* Runs the tool; with stop_after_bytes, closes its standard output after
 * reading that much (a `| head`); with stdout_path, its standard output is
 * that file instead. */
tool_run run_tool(const std::vector<std::string> &args, size_t stop_after_bytes = 0, const char *stdout_path = nullptr)
{
	tool_run r;
	int out[2], err[2];
	EXPECT_EQ(pipe(out), 0);
	EXPECT_EQ(pipe(err), 0);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		if (stdout_path) {
			const int f = open(stdout_path, O_WRONLY);
			if (f < 0 || dup2(f, 1) < 0)
				_exit(126);
		}
		dup2(err[1], 2);
		close(out[0]);
		close(err[0]);
		std::vector<char *> argv{ const_cast<char *>(ORVIK_CAPTURE_TOOL_PATH) };
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	close(out[1]);
	close(err[1]);
	std::string o;
	pollfd fds[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
	int open_fds = 2;
	char buf[65536];
	/* A hang is a failure, not a wait: two minutes at most. */
	for (int rounds = 0; open_fds > 0 && rounds < 1200; rounds++) {
		if (poll(fds, 2, 100) <= 0)
			continue;
		for (pollfd &p : fds) {
			if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP)))
				continue;
			ssize_t n = read(p.fd, buf, sizeof buf);
			if (n <= 0) {
				close(p.fd);
				p.fd = -1;
				open_fds--;
				continue;
			}
			(p.fd == out[0] ? o : r.err).append(buf, (size_t)n);
			if (p.fd == out[0] && stop_after_bytes && o.size() >= stop_after_bytes) {
				close(p.fd);
				p.fd = -1;
				open_fds--;
			}
		}
	}
	for (pollfd &p : fds)
		if (p.fd >= 0)
			close(p.fd);
	if (open_fds > 0)
		kill(pid, SIGKILL);
	int st = 0;
	waitpid(pid, &st, 0);
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	r.out = split_lines(o);
	return r;
}

TEST(CaptureToolOutput, ReplayLinesAreTheRecordsInTimeOrderByteForByte)
{
	/* Enough records for many jobs of the output queue, formatted by
	 * several threads at once. */
	const std::vector<timed_record> recs = storm_records(5000, 37);
	const std::string file = write_capture(recs);
	struct form {
		bool json;
		std::vector<std::string> args;
	};
	for (const form &f : { form{ false, { "-r", file, "-t", "epoch" } }, form{ true, { "-r", file, "--json" } } }) {
		SCOPED_TRACE(f.json ? "json" : "text");
		tool_run r = run_tool(f.args);
		EXPECT_EQ(r.status, 0) << r.err;
		std::vector<std::string> want = expected_lines(recs, f.json);
		std::vector<std::string> got = r.out;
		if (f.json) {
			/* The statistics close the stream. */
			ASSERT_FALSE(got.empty());
			EXPECT_NE(got.back().find("\"statistics\""), std::string::npos) << got.back();
			got.pop_back();
		}
		ASSERT_EQ(got.size(), want.size());
		for (size_t i = 0; i < want.size(); i++)
			ASSERT_EQ(got[i], want[i]) << "line " << i;
		EXPECT_NE(r.err.find("20000 events captured, 20000 shown, none lost"), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("out of time order"), std::string::npos) << r.err;
	}
	unlink(file.c_str());
}

TEST(CaptureToolOutput, ReplayCountStopsAtTheFirstEventsInTimeOrder)
{
	const std::vector<timed_record> recs = storm_records(400, 50);
	const std::string file = write_capture(recs);
	const std::vector<std::string> all = expected_lines(recs, false);
	/* The window holds records a window past the last one shown: they are
	 * neither shown nor counted, whatever the window. */
	struct limit_case {
		const char *count;
		const char *window_ms;
		size_t shown;
	};
	for (const limit_case &c : { limit_case{ "1", "100", 1 }, limit_case{ "5", "100", 5 },
				     limit_case{ "1500", "1", 1500 }, limit_case{ "1600", "100", 1600 } }) {
		SCOPED_TRACE(std::string("-n ") + c.count + " --merge-window " + c.window_ms);
		tool_run r = run_tool({ "-r", file, "-t", "epoch", "-n", c.count, "--merge-window", c.window_ms });
		EXPECT_EQ(r.status, 0) << r.err;
		ASSERT_EQ(r.out.size(), c.shown);
		for (size_t i = 0; i < c.shown; i++)
			ASSERT_EQ(r.out[i], all[i]) << "line " << i;
		const std::string n = std::to_string(c.shown);
		EXPECT_NE(r.err.find("orvik-capture: " + n + " events captured, " + n + " shown, none lost"),
			  std::string::npos)
			<< r.err;
		EXPECT_EQ(r.err.find("after the count limit"), std::string::npos) << r.err;
		EXPECT_EQ(r.err.find("cut short"), std::string::npos) << r.err;
	}
	unlink(file.c_str());
}

TEST(CaptureToolOutput, AClosedPipeEndsTheReplay)
{
	const std::string file = write_capture(storm_records(20000, 100));
	tool_run r = run_tool({ "-r", file }, 4096);
	/* It ended by itself (not killed after the time limit), with its
	 * summary. */
	EXPECT_LT(r.status, 128) << r.err;
	EXPECT_NE(r.err.find(" events captured, "), std::string::npos) << r.err;
	unlink(file.c_str());
}

/* A write that fails for another reason than a closed pipe (a full disk)
 * is an error: said, and the exit status says the run failed. */
TEST(CaptureToolOutput, AFailedWriteIsReportedAndFailsTheRun)
{
	const std::string file = write_capture(storm_records(20000, 100));
	for (const char *form : { "text", "json" }) {
		std::vector<std::string> args{ "-r", file };
		if (std::string(form) == "json")
			args.push_back("--json");
		tool_run r = run_tool(args, 0, "/dev/full");
		EXPECT_EQ(r.status, 1) << form << ": " << r.err;
		EXPECT_NE(r.err.find("cannot write the output: No space left on device"), std::string::npos)
			<< form << ": " << r.err;
	}
	unlink(file.c_str());
}

} // namespace

#endif
