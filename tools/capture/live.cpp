/*
 * Live capture: open the devices, steer the consumer, read the merged
 * stream, print or save it, and report the rings' counters at the end.
 */
#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <stddef.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>

#include "capture.h"
#include "orvik/capture_file.h"
#include "records/capture_rotation.h"
#include "format/counters_text.h"
#include "orvik/devices.h"
#include "filters/capture_filter.h"
#include "orvik/process_table.h"
#include "orvik/ring_reader.h"
#include "rings/reorder.h"
#include "orvik/selection.h"
#include "output.h"
#include "output_queue.h"
#include "call_summary.h"
#include "statistics.h"
#include "tables/ioctl_abi.h"

namespace {

// Runs a live capture from opening the devices to the closing summary. Setup checks the module's
// versions, applies settings and selection, seeds the process table, and forks the optional
// command, which waits on a pipe until the stream is ready. The loop in run_live then takes one
// merged record at a time, updates the process table from it, filters it, and prints or saves it.
// It ends on a signal, a limit, an output failure or the command's exit; the counters are read
// before the devices close.
uint64_t clock_ns(clockid_t id)
{
	struct timespec ts;
	clock_gettime(id, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

int fail(const std::string &msg)
{
	fprintf(stderr, "orvik-capture: %s\n", msg.c_str());
	return 1;
}

/* The module must speak the interface and record the schema this build knows. */
bool check_versions(orvik::device_set &ds, std::string *driver, std::string *error)
{
	uint64_t api = 0, schema = 0;
	// Each query runs only if the one before succeeded, so r keeps the first failure as a negative
	// errno.
	int r = orvik::query_api_version(ds, &api);
	if (r == 0)
		r = orvik::query_schema_version(ds, &schema);
	if (r == 0)
		r = orvik::query_driver_version(ds, driver);
	if (r != 0) {
		*error = std::string("cannot query the module's versions: ") + strerror(-r);
		return false;
	}
	// Only the major numbers must agree: a module at 3.1.0 suits a build that expects 3.4.2, one
	// at 4.0.0 does not.
	if (ppm_version_major(api) != ppm_version_major(PPM_API_VERSION) ||
	    ppm_version_major(schema) != ppm_version_major(PPM_SCHEMA_VERSION)) {
		char buf[200];
		snprintf(buf, sizeof buf,
			 "the module (driver %s) speaks control interface %llu.%llu.%llu and event schema "
			 "%llu.%llu.%llu; this build expects %s and %s",
			 driver->c_str(), ppm_version_major(api), ppm_version_minor(api), ppm_version_patch(api),
			 ppm_version_major(schema), ppm_version_minor(schema), ppm_version_patch(schema),
			 PPM_API_VERSION_STRING, PPM_SCHEMA_VERSION_STRING);
		*error = buf;
		return false;
	}
	return true;
}

bool apply_settings(orvik::device_set &ds, const capture_options &o, std::string *error)
{
	int r = 0;
	const char *what = "";
	// A condition in this chain holds only when its setting was asked for and the module refused
	// it. A setting that succeeds leaves r at 0 and falls through to the next test, so all
	// requested settings are tried in turn until the first refusal, and what names the one that r
	// belongs to. A negative snaplen or statsd_port, or a sampling of 0 or 1, sends nothing.
	if (o.snaplen >= 0 && (r = orvik::set_snaplen(ds, (uint32_t)o.snaplen)) != 0)
		what = "snapshot length";
	else if (o.sampling > 1 && (r = orvik::enable_dropping_mode(ds, o.sampling)) != 0)
		what = "sampling ratio";
	else if (o.dynamic_snaplen && (r = orvik::enable_dynamic_snaplen(ds)) != 0)
		what = "dynamic snapshot length";
	else if (!o.fullcapture_ports.empty() &&
		 (r = orvik::set_fullcapture_port_range(ds, o.fullcapture_start, o.fullcapture_end)) != 0)
		what = "full-capture port range";
	else if (o.statsd_port >= 0 && (r = orvik::set_statsd_port(ds, (uint16_t)o.statsd_port)) != 0)
		what = "statsd port";
	else if (o.failed == orvik::FAILED_NONE && (r = orvik::drop_failed_calls(ds)) != 0)
		what = "dropping of failed calls";
	if (r != 0) {
		*error = std::string("the module refused the ") + what + ": " + strerror(-r);
		return false;
	}
	return true;
}

orvik::capture_header header_of(const orvik::device_set &ds, const std::string &driver, uint32_t extras)
{
	orvik::capture_header h = orvik::capture_header_for(ds.possible.back() + 1);
	h.flags = extras;
	/* The anchor: the same moment on both clocks. */
	h.boot_ns = clock_ns(CLOCK_BOOTTIME);
	h.wall_ns = clock_ns(CLOCK_REALTIME);
	h.ring_bytes = ds.ring_bytes;
	memcpy(h.driver_version, driver.data(), std::min(sizeof h.driver_version - 1, driver.size()));
	struct utsname u;
	if (uname(&u) == 0)
		memcpy(h.kernel_release, u.release, std::min(sizeof h.kernel_release - 1, strlen(u.release)));
	return h;
}

/* A command to run under capture: forked now, held until the capture is
 * ready, so that not even its first system call is missed. */
struct held_command {
	// Stays -1 when no command was given; the other functions test for that.
	pid_t pid = -1;
	// Write end of the pipe the child waits on; -1 once the child has been released.
	int go_fd = -1;
	// Exit code, or 128 plus the signal number; valid once the child has been reaped.
	int status = 0;
	bool exited = false;
};

bool start_command(const std::vector<std::string> &argv, held_command *c, std::string *error)
{
	int p[2];
	if (pipe2(p, O_CLOEXEC) != 0) {
		*error = std::string("pipe: ") + strerror(errno);
		return false;
	}
	pid_t pid = fork();
	if (pid < 0) {
		*error = std::string("fork: ") + strerror(errno);
		return false;
	}
	if (pid == 0) {
		close(p[1]);
		/* The tool's own handlers are not the command's. */
		signal(SIGINT, SIG_DFL);
		signal(SIGTERM, SIG_DFL);
		signal(SIGPIPE, SIG_DFL);
		char go;
		if (read(p[0], &go, 1) != 1)
			_exit(127);
		std::vector<char *> args;
		for (const std::string &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execvp(args[0], args.data());
		fprintf(stderr, "orvik-capture: %s: %s\n", args[0], strerror(errno));
		_exit(errno == ENOENT ? 127 : 126);
	}
	close(p[0]);
	c->pid = pid;
	c->go_fd = p[1];
	return true;
}

void release_command(held_command *c)
{
	// A second call does nothing, so run_live can call this again at the end.
	if (c->go_fd >= 0) {
		ssize_t n = write(c->go_fd, "g", 1);
		(void)n;
		close(c->go_fd);
		c->go_fd = -1;
	}
}

void note_status(held_command *c, int st)
{
	c->exited = true;
	c->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool command_done(held_command *c)
{
	if (c->pid < 0 || c->exited)
		return c->exited;
	int st;
	if (waitpid(c->pid, &st, WNOHANG) == c->pid)
		note_status(c, st);
	return c->exited;
}

/* The capture ended first (-d, -n, a signal, a write error): the command
 * is asked to end, then made to after the grace period. */
void end_command(held_command *c, double grace_s)
{
	if (c->pid <= 0 || command_done(c))
		return;
	kill(c->pid, SIGTERM);
	const uint64_t until = clock_ns(CLOCK_MONOTONIC) + (uint64_t)(grace_s * 1e9);
	while (!command_done(c) && clock_ns(CLOCK_MONOTONIC) < until) {
		struct timespec ts = { 0, 10 * 1000 * 1000 };
		nanosleep(&ts, nullptr);
	}
	if (!command_done(c)) {
		kill(c->pid, SIGKILL);
		int st;
		if (waitpid(c->pid, &st, 0) == c->pid)
			note_status(c, st);
	}
}

/* Losses of each ring as the module counts them, merged into at most one
 * line per CPU and cause a second: "-- N events lost on cpu K in the last
 * 1.0 s (ring full)". */
struct loss_state {
	uint64_t seen_full = 0, seen_faults = 0, seen_filler = 0;    /* counted so far */
	uint64_t shown_full = 0, shown_faults = 0, shown_filler = 0; /* reported in lines */
	uint64_t last_line_ns = 0;
};
constexpr uint64_t LOSS_LINE_INTERVAL_NS = 1000000000ull;

void report_losses(std::map<uint32_t, loss_state> *w, const orvik::ring_map &r, event_output *out, uint64_t now,
		   bool force)
{
	loss_state &l = (*w)[r.cpu];
	if (!l.last_line_ns)
		l.last_line_ns = now;
	const volatile ppm_ring_info *info = r.info;
	l.seen_full = info->drop_buf;
	l.seen_faults = info->drop_pf;
	l.seen_filler = orvik::read_filler_drops(r);
	bool pending = l.seen_full > l.shown_full || l.seen_faults > l.shown_faults || l.seen_filler > l.shown_filler;
	if (!pending || (!force && now - l.last_line_ns < LOSS_LINE_INTERVAL_NS))
		return;
	double period = (double)(now - l.last_line_ns) / 1e9;
	if (l.seen_full > l.shown_full)
		output_loss(out, r.cpu, l.seen_full - l.shown_full, "ring full", period);
	if (l.seen_faults > l.shown_faults)
		output_loss(out, r.cpu, l.seen_faults - l.shown_faults, "page fault", period);
	if (l.seen_filler > l.shown_filler)
		output_loss(out, r.cpu, l.seen_filler - l.shown_filler, "filler fault", period);
	l.shown_full = l.seen_full;
	l.shown_faults = l.seen_faults;
	l.shown_filler = l.seen_filler;
	l.last_line_ns = now;
}

/* Stops capture for this consumer in the module: nothing more comes into
 * its rings, so draining them reaches an end. */
void stop_in_module(orvik::device_set &ds, const orvik::capture_selection &sel)
{
	/* Every tracepoint the selection attached, sys_enter of the entry
	 * events included: one left attached keeps filling the rings, and the
	 * drain would never find them empty. */
	const uint32_t tracepoints = orvik::tracepoints_of_selection(sel);
	for (uint32_t code = 0; code < TP_COUNT; code++)
		if (tracepoints & (1u << code))
			orvik::detach_tracepoint(ds, code);
}

/* The rings' losses over the reader's waits for the decoding thread. */
struct output_waits {
	const std::vector<orvik::ring_map> *rings = nullptr;
	uint64_t at_start = 0;
	uint64_t lost = 0;
};

uint64_t ring_losses(const std::vector<orvik::ring_map> &rings)
{
	uint64_t n = 0;
	for (const orvik::ring_map &r : rings)
		n += r.info->drop_buf;
	return n;
}

void note_output_wait(void *ctx, bool begins)
{
	output_waits *w = static_cast<output_waits *>(ctx);
	const uint64_t now = ring_losses(*w->rings);
	if (begins)
		w->at_start = now;
	else
		w->lost += now - w->at_start;
}

/* Records as the reader took them from the rings, for the decoding
 * thread: each a stretch of the arena, or a refused record. */
struct taken_item {
	uint32_t cpu;
	uint32_t offset, length;
	int32_t problem; /* index into problems, -1 for a record */
};

struct taken_chunk {
	uint64_t taken_ns = 0; /* the wall clock when it was handed over */
	std::vector<uint8_t> arena;
	std::vector<taken_item> items;
	std::vector<orvik::stream_problem> problems;
};

/* A chunk goes to the decoding thread at this size, or when the rings are
 * found empty; the reader waits when every chunk is taken. */
constexpr size_t CHUNK_MAX_RECORDS = 512;
constexpr size_t CHUNK_MAX_BYTES = 128 * 1024;
constexpr unsigned DECODE_SLOTS = 128;
/* A chunk that is not full waits this long for more (the merge window is
 * longer). */
constexpr uint64_t HAND_OVER_NS = 10 * 1000 * 1000;

struct decode_stage {
	std::function<void(taken_chunk &)> decode;
	output_waits *waits = nullptr;
};

void *make_chunk(void *) { return new taken_chunk; }
void free_chunk(void *, void *c) { delete static_cast<taken_chunk *>(c); }

void reset_chunk(void *, void *job)
{
	taken_chunk *c = static_cast<taken_chunk *>(job);
	c->arena.clear();
	c->items.clear();
	c->problems.clear();
}

void decode_chunk_job(void *ctx, void *job, std::string *)
{
	static_cast<decode_stage *>(ctx)->decode(*static_cast<taken_chunk *>(job));
}

bool nothing_to_write(void *, const std::string &) { return true; }

void decoder_waits(void *ctx, bool begins)
{
	note_output_wait(static_cast<decode_stage *>(ctx)->waits, begins);
}

/* One thread decodes the chunks in order (a queue without formatters). */
output_queue_ops decode_stage_ops(decode_stage *stage, output_waits *waits)
{
	stage->waits = waits;
	output_queue_ops ops{};
	ops.make_job = make_chunk;
	ops.free_job = free_chunk;
	ops.reset_job = reset_chunk;
	ops.format = decode_chunk_job;
	ops.write = nothing_to_write;
	ops.waiting = decoder_waits;
	ops.ctx = stage;
	return ops;
}

bool is_own(const std::vector<int64_t> &tids, int64_t tid)
{
	for (int64_t t : tids)
		if (t == tid)
			return true;
	return false;
}

enum stop_reason : uint32_t { RUNNING, STOP_SIGNAL, STOP_LIMIT, STOP_DURATION, STOP_COMMAND, STOP_BROKEN };

} // namespace

int run_live(const capture_options &o)
{
	/* Names first: a typo should not cost a device open. */
	orvik::capture_selection chosen;
	std::string error;
	std::unique_ptr<orvik::expr_node> expr;
	std::vector<std::string> names;
	if (!compile_filter(o, &expr, &names))
		return 2;
	if (!orvik::resolve_selection(names, &chosen, &error))
		return fail(error);
	/* The process table needs the process events whatever is chosen;
	 * they are shown only when chosen. */
	orvik::capture_selection sel = chosen;
	orvik::add_process_tracking(&sel);
	if (o.fd_paths || o.filter.find("fd.") != std::string::npos)
		orvik::add_descriptor_tracking(&sel);
	const bool extra_events = sel.syscalls != chosen.syscalls || sel.tracepoints != chosen.tracepoints;

	orvik::device_set ds;
	orvik::open_result opened = orvik::open_devices(&ds);
	if (opened.failure != orvik::OPEN_OK)
		return fail(opened.message);
	for (uint32_t cpu : ds.offline)
		fprintf(stderr, "orvik-capture: cpu %u has no ring (it was offline when the capture started); "
				"its events are not captured\n", cpu);

	/* Complete generic exits unless asked not to; entry events for the
	 * durations. A module without the settings still serves the default
	 * records, unless durations were asked for. */
	sel.complete_exits = !o.no_complete_exits;
	/* -c's time columns need them as -T does. */
	sel.entry_events = o.durations || o.summary;
	std::string driver;
	if (!check_versions(ds, &driver, &error) || !apply_settings(ds, o, &error))
		return fail(error);
	if (orvik::extras_of_selection(sel) && orvik::set_capture_extras(ds, orvik::extras_of_selection(sel)) != 0) {
		if (o.durations)
			return fail("the loaded module cannot record the entry events of every call (-T, --min-duration): "
				    "it is older than this tool");
		/* -c without its time columns. */
		sel.complete_exits = false;
		sel.entry_events = false;
	}
	const uint32_t extras = orvik::extras_of_selection(sel);
	/* What is shown follows the same settings. */
	chosen.complete_exits = sel.complete_exits;
	chosen.entry_events = sel.entry_events;
	if (!orvik::apply_selection(ds, sel, &error))
		return fail(error);

	/* Who is who, before the first event. */
	orvik::process_table procs;
	orvik::process_seed_from_proc(&procs);
	procs.source = orvik::proc_thread_source;

	orvik::capture_filter filter;
	filter.tids.insert(o.tids.begin(), o.tids.end());
	filter.pids.insert(o.pids.begin(), o.pids.end());
	filter.comm = o.comm;
	filter.container = o.container;
	/* The module already leaves failed calls out for --no-failed. */
	filter.failed = o.failed == orvik::FAILED_ONLY ? orvik::FAILED_ONLY : orvik::FAILED_ANY;
	if (extra_events) {
		filter.by_event = true;
		filter.events = orvik::events_of_selection(chosen);
	}
	/* Our own system calls (the sleeps here, the output threads' writes
	 * of what we print) would otherwise come back as events. */
	filter.self_tid = (int64_t)syscall(SYS_gettid);
	filter.expr = expr.get();
	orvik::fd_table fds;
	fds.seed = orvik::proc_fd_source;
	const bool track_fds = o.fd_paths || o.filter.find("fd.") != std::string::npos;
	orvik::capture_selection fd_calls;
	orvik::add_descriptor_tracking(&fd_calls);
	const orvik::event_selection fd_events = orvik::events_of_selection(fd_calls);
	filter.fds = fd_lookup_of_table;
	filter.fds_ctx = &fds;

	held_command cmd;
	if (!o.command.empty()) {
		if (!start_command(o.command, &cmd, &error))
			return fail(error);
		filter.pids.insert(cmd.pid);
	}

	/* Each file (one, or each of a rotation) opens with the process
	 * table of its moment, the descriptors (-y) and the choice, and
	 * closes with the counters of its own stretch: what changed since
	 * the file before it closed (for the first, since the start). */
	orvik::rotating_writer writer;
	std::map<uint32_t, ppm_ring_info> counters_then;
	std::map<uint32_t, uint64_t> filler_then;
	writer.on_open = [&](orvik::capture_writer *w) {
		if (track_fds)
			orvik::fd_seed_all(&fds, procs);
		return orvik::capture_add_processes(w, orvik::process_table_save(procs)) &&
		       (!track_fds || orvik::capture_add_descriptors(w, orvik::fd_table_save(fds))) &&
		       orvik::capture_add_selection(w, chosen.tracepoints, chosen.syscalls);
	};
	writer.on_close = [&](orvik::capture_writer *w) {
		bool ok = true;
		for (const orvik::ring_map &r : ds.rings) {
			const ppm_ring_info now = orvik::read_counters(r);
			orvik::capture_more_counters more;
			more.drop_filler = orvik::read_filler_drops(r);
			ok = orvik::capture_add_counters(w, r.cpu, orvik::counters_since(now, counters_then[r.cpu])) && ok;
			const uint64_t filler_now = more.drop_filler;
			more.drop_filler -= filler_then[r.cpu];
			ok = orvik::capture_add_more_counters(w, r.cpu, more) && ok;
			counters_then[r.cpu] = now;
			filler_then[r.cpu] = filler_now;
		}
		return ok;
	};
	orvik::rotation_limits limits;
	limits.max_bytes = o.rotate_bytes;
	limits.max_ns = (uint64_t)(o.rotate_seconds * 1e9);
	limits.keep = o.rotate_keep;
	bool writing = !o.write_path.empty();
	const bool rotating = limits.max_bytes || limits.max_ns;
	const bool raw_write = writing && !orvik::filter_needs_processes(filter) && !filter.expr && filter.tids.empty() &&
			       filter.failed == orvik::FAILED_ANY;
	if (writing && !orvik::rotating_open(&writer, o.write_path, header_of(ds, driver, extras), limits, 0))
		return fail(writer.error);

	event_output out;
	output_init(&out, o.json, o.print_bytes, o.time);
	out.fmt.print_env = o.print_env;
	call_summary calls;
	calls.per_process = o.per_process;
	parse_call_sort(o.sort, &calls.sort);
	out.durations = o.durations || (o.summary && sel.entry_events);
	out.min_duration_ns = (uint64_t)(o.min_duration_ms * 1e6);
	/* The threads of the tool: their calls are its own events. */
	std::vector<int64_t> own_tids{ filter.self_tid };
	if (!writing) {
		output_start(&out);
		own_tids.insert(own_tids.end(), output_thread_ids(&out)->begin(), output_thread_ids(&out)->end());
	}
	filter.helper_tids = &own_tids;
	/* What the rings lose while the reader waits for the decoding thread
	 * is the tool's doing: counted apart. */
	output_waits waits;
	waits.rings = &ds.rings;

	std::vector<orvik::ring_source> sources;
	for (const orvik::ring_map &r : ds.rings)
		sources.push_back(orvik::ring_source{ r.cpu, r.info, r.data, (uint32_t)ds.ring_bytes });
	orvik::event_stream stream;
	orvik::stream_init(&stream, sources);
	orvik::idle_backoff idle;
	std::map<uint32_t, loss_state> losses;

	if (cmd.pid > 0)
		fprintf(stderr, "orvik-capture: capturing %s (pid %d) on %zu CPUs\n", o.command[0].c_str(), (int)cmd.pid,
			ds.rings.size());
	else
		fprintf(stderr, "orvik-capture: capturing on %zu CPUs%s; Ctrl-C stops\n", ds.rings.size(),
			writing ? (" to " + (o.write_path == "-" ? std::string("standard output") : o.write_path)).c_str()
				: "");
	release_command(&cmd);
	const uint64_t start = clock_ns(CLOCK_MONOTONIC);
	const uint64_t limit_ns = o.duration > 0 ? (uint64_t)(o.duration * 1e9) : 0;
	capture_totals totals;
	totals.saved = writing;
	bool write_failed = false;
	stop_reason stop = RUNNING;
	bool stopped_in_module = false;
	uint32_t empty_after_stop = 0;
	/* What the decoding side has shown so far, and whether its output or
	 * file failed: the reading side stops on them. */
	std::atomic<uint64_t> shown_now{ 0 };
	std::atomic<bool> output_failed{ false };
	auto handle = [&](uint32_t cpu, const orvik::record_view &v) {
	const int64_t tid = (int64_t)v.hdr.thread_id;
	if (raw_write) {
		/* -w without filters on processes: the records are saved
		 * as they are, not decoded; a rotation still keeps the
		 * table for each file's preamble. */
		if (orvik::is_own_thread(filter, tid)) {
			filter.own++;
			return;
		}
		if (rotating) {
			orvik::process_learn(&procs, v);
			if (track_fds)
				orvik::fd_learn(&fds, &procs, v);
			orvik::process_forget_exited(&procs);
		}
		const bool was_chosen = !filter.by_event || orvik::selection_matches(filter.events, v);
		if (o.count && totals.shown >= o.count) {
			if (was_chosen)
				totals.after_limit++;
			else
				filter.filtered++;
			return;
		}
		if (was_chosen)
			totals.shown++;
		else
			filter.filtered++;
		write_failed = !orvik::rotating_add_record(&writer, cpu, v.bytes, v.hdr.record_length,
							   v.hdr.timestamp_ns);
		return;
	}
	orvik::process_learn(&procs, v);
	if (track_fds)
		orvik::fd_learn(&fds, &procs, v);
	const bool limit_reached = o.count && totals.shown >= o.count;
	if (orvik::filter_accepts(&filter, &procs, v)) {
		if (limit_reached) {
			totals.after_limit++;
		} else {
			if (writing) {
				totals.shown++;
				write_failed = !orvik::rotating_add_record(&writer, cpu, v.bytes, v.hdr.record_length,
								   v.hdr.timestamp_ns);
			} else if (show_event(&out, &calls, o.summary, v, cpu, &procs, o.fd_paths ? &fds : nullptr)) {
				totals.shown++;
			} else {
				filter.filtered++; /* paired into its exit's duration, or below --min-duration */
			}
		}
	} else if (writing && extra_events && !orvik::is_own_thread(filter, tid) &&
		   (orvik::is_process_event(v) || (track_fds && orvik::selection_matches(fd_events, v)))) {
		/* Not chosen, but the replay's process or descriptor table
		 * needs it. */
		write_failed = !orvik::rotating_add_record(&writer, cpu, v.bytes, v.hdr.record_length,
								   v.hdr.timestamp_ns);
	}
	orvik::process_forget_exited(&procs);
	shown_now.store(totals.shown, std::memory_order_relaxed);
	};
	orvik::reorder_buffer window;
	window.window_ns = (uint64_t)(o.merge_window_ms * 1e6);
	orvik::held_record held;
	/* The window's clock is the reader's: a record is due once the reader
	 * has taken everything up to a window past its stamp, however far the
	 * decoding lags behind. */
	uint64_t window_clock = 0;
	auto drain_window = [&](bool flush) {
		const uint64_t now = raw_write ? clock_ns(CLOCK_REALTIME) : window_clock;
		while (orvik::reorder_pop(&window, now, flush, &held)) {
			orvik::record_view hv;
			if (orvik::parse_record(held.bytes.data(), held.bytes.size(), &hv) == orvik::REC_OK)
				handle(held.cpu, hv);
		}
	};
	/* Decoding, on its own thread unless the records are saved undecoded:
	 * the reader hands it what it takes from the rings in chunks. */
	std::atomic<bool> tick_pending{ false };
	uint64_t flushed_ns = 0;
	auto decode_chunk = [&](taken_chunk &c) {
		/* A second Ctrl-C: what is still to decode is counted, not shown. */
		if (g_stop_requested >= 2) {
			totals.not_decoded += c.items.size();
			return;
		}
		for (const taken_item &it : c.items) {
			if (it.problem >= 0) {
				const orvik::stream_problem &bad = c.problems[(uint32_t)it.problem];
				output_bad(&out, bad.cpu, bad.has_header ? &bad.header : nullptr, 0, bad.why);
				continue;
			}
			/* Into the merge window; out in time order once a window old.
			 * The tool's own records never go in: they are never shown,
			 * so they must not count as late nor move the window's last
			 * stamp (the summary's "out of time order" counts lines). */
			const uint8_t *rec = c.arena.data() + it.offset;
			uint64_t ts, tid;
			memcpy(&ts, rec + offsetof(ppm_event_header, timestamp_ns), sizeof ts);
			memcpy(&tid, rec + offsetof(ppm_event_header, thread_id), sizeof tid);
			if (orvik::is_own_thread(filter, (int64_t)tid)) {
				/* The tables still learn from them (the fork of the
				 * command, its inherited descriptors), as before. */
				orvik::record_view own;
				if (!raw_write && orvik::parse_record(rec, it.length, &own) == orvik::REC_OK) {
					orvik::process_learn(&procs, own);
					if (track_fds)
						orvik::fd_learn(&fds, &procs, own);
					orvik::process_forget_exited(&procs);
				}
				filter.own++;
				continue;
			}
			orvik::reorder_push(&window, it.cpu, rec, it.length, ts);
		}
		if (c.items.empty())
			tick_pending.store(false, std::memory_order_relaxed);
		window_clock = c.taken_ns;
		drain_window(false);
		if (!writing && !o.summary)
			for (const orvik::ring_map &r : ds.rings)
				report_losses(&losses, r, &out, clock_ns(CLOCK_MONOTONIC), false);
		/* The lines so far go out when the reader found the rings empty
		 * (a chunk not full) or every 10 ms; else they fill the
		 * output's jobs. */
		const uint64_t now = clock_ns(CLOCK_MONOTONIC);
		if ((c.items.size() < CHUNK_MAX_RECORDS && c.arena.size() < CHUNK_MAX_BYTES) ||
		    now - flushed_ns >= HAND_OVER_NS) {
			output_flush(&out);
			flushed_ns = now;
		}
		if (out.broken || write_failed)
			output_failed.store(true, std::memory_order_relaxed);
	};
	decode_stage stage;
	stage.decode = decode_chunk;
	output_queue decoding;
	queue_slot *chunk_slot = nullptr;
	uint64_t handed_ns = 0;
	auto hand_over = [&] {
		if (chunk_slot) {
			static_cast<taken_chunk *>(chunk_slot->job)->taken_ns = clock_ns(CLOCK_REALTIME);
			queue_submit(&decoding, chunk_slot);
		}
		chunk_slot = nullptr;
	};
	auto chunk = [&]() -> taken_chunk * {
		if (!chunk_slot)
			chunk_slot = queue_acquire(&decoding);
		return static_cast<taken_chunk *>(chunk_slot->job);
	};
	if (!raw_write) {
		queue_start(&decoding, decode_stage_ops(&stage, &waits), 0, DECODE_SLOTS);
		own_tids.insert(own_tids.end(), decoding.thread_ids.begin(), decoding.thread_ids.end());
	}
	for (;;) {
		if (stop == RUNNING) {
			if (g_stop_requested)
				stop = STOP_SIGNAL;
			else if (output_failed.load(std::memory_order_relaxed) || (raw_write && write_failed))
				stop = STOP_BROKEN;
			else if (o.count && shown_now.load(std::memory_order_relaxed) >= o.count)
				stop = STOP_LIMIT;
			else if (limit_ns && clock_ns(CLOCK_MONOTONIC) - start >= limit_ns)
				stop = STOP_DURATION;
		}
		if (stop != RUNNING && !stopped_in_module) {
			/* Nothing new from here on; what the rings hold is
			 * drained and counted. */
			stop_in_module(ds, sel);
			stopped_in_module = true;
		}
		/* A second Ctrl-C ends at once, with the summary. */
		if (g_stop_requested >= 2)
			break;
		orvik::stream_record rec;
		orvik::stream_problem bad;
		orvik::stream_status st = orvik::stream_next(&stream, &rec, &bad);
		if (st == orvik::STREAM_BAD) {
			totals.read++;
			if (raw_write) {
				output_bad(&out, bad.cpu, bad.has_header ? &bad.header : nullptr, 0, bad.why);
				continue;
			}
			taken_chunk *c = chunk();
			c->items.push_back(taken_item{ bad.cpu, 0, 0, (int32_t)c->problems.size() });
			c->problems.push_back(bad);
			continue;
		}
		if (st == orvik::STREAM_EMPTY) {
			if (raw_write) {
				output_flush(&out);
			} else if ((chunk_slot || !tick_pending.load(std::memory_order_relaxed)) &&
				   (stopped_in_module || clock_ns(CLOCK_MONOTONIC) - handed_ns >= HAND_OVER_NS)) {
				/* What was taken goes to the decoding thread, a few
				 * times a second at most when little comes (each
				 * hand-over wakes it: calls of the tool's own); an
				 * empty chunk still lets it empty the window. */
				if (!chunk_slot)
					tick_pending.store(true, std::memory_order_relaxed);
				chunk();
				hand_over();
				handed_ns = clock_ns(CLOCK_MONOTONIC);
			}
			if (stopped_in_module) {
				/* A record reserved before the stop may still be
				 * committing on another CPU: the rings must stay
				 * empty over a short wait. */
				if (++empty_after_stop >= 3)
					break;
				struct timespec ts = { 0, 5 * 1000 * 1000 };
				nanosleep(&ts, nullptr);
				continue;
			}
			/* The command's last events are in the rings once it has
			 * been reaped. */
			if (command_done(&cmd)) {
				stop = STOP_COMMAND;
				continue;
			}
			orvik::backoff_wait(&idle);
			continue;
		}
		empty_after_stop = 0;
		totals.read++;
		/* Our own sleep is an event too: it must not keep the interval
		 * short, or the idle capture would wake itself every 1 ms. */
		if (!is_own(own_tids, (int64_t)rec.view.hdr.thread_id))
			orvik::backoff_reset(&idle);
		if (raw_write) {
			handle(rec.cpu, rec.view);
			continue;
		}
		taken_chunk *c = chunk();
		const uint32_t len = rec.view.hdr.record_length;
		c->items.push_back(taken_item{ rec.cpu, (uint32_t)c->arena.size(), len, -1 });
		c->arena.insert(c->arena.end(), rec.view.bytes, rec.view.bytes + len);
		if (c->items.size() >= CHUNK_MAX_RECORDS || c->arena.size() >= CHUNK_MAX_BYTES)
			hand_over();
	}
	orvik::stream_release(&stream);
	hand_over();
	queue_stop(&decoding);
	if (g_stop_requested >= 2)
		totals.not_decoded += window.held;
	else
		drain_window(true);
	totals.out_of_order = window.out_of_order;
	totals.window_ms = o.merge_window_ms;
	if (!writing && !o.summary)
		for (const orvik::ring_map &r : ds.rings)
			report_losses(&losses, r, &out, clock_ns(CLOCK_MONOTONIC), true);
	if (o.summary)
		output_summary_table(&out, calls);
	/* Every line out before the summary on stderr. */
	output_wait_written(&out);
	int rc = 0;
	if (const int e = output_write_error(&out))
		rc = fail(std::string("cannot write the output: ") + strerror(e) +
			  " (the capture stopped there; the lines after it are not written)");

	/* The counters before the devices close: the last close frees the rings. */
	for (const orvik::ring_map &r : ds.rings) {
		totals.counters[r.cpu] = orvik::read_counters(r);
		totals.filler_drops += orvik::read_filler_drops(r);
	}
	if (writing && !orvik::rotating_close(&writer))
		rc = fail(o.write_path + ": " + writer.error);
	orvik::close_devices(&ds);
	end_command(&cmd, o.grace);
	totals.filtered = filter.filtered;
	totals.own = filter.own;
	totals.undecodable = out.undecodable;
	totals.offline = ds.offline;
	totals.reader_waits = decoding.stats.waits;
	totals.reader_wait_ns = decoding.stats.wait_ns;
	totals.output_waits = out.queue.stats.waits;
	totals.output_wait_ns = out.queue.stats.wait_ns;
	totals.lost_while_waiting = waits.lost;
	print_summary(totals, o.verbose, o.json && !writing && !o.summary, &out);
	output_end(&out, g_stop_requested >= 2);
	if (cmd.pid > 0) {
		release_command(&cmd);
		if (!cmd.exited) {
			int st;
			if (waitpid(cmd.pid, &st, 0) == cmd.pid)
				note_status(&cmd, st);
		}
		if (rc == 0)
			rc = cmd.status;
	}
	return rc;
}

int print_version()
{
	printf("orvik-capture %s (control interface %s, event schema %s)\n", ORVIK_CAPTURE_VERSION,
	       PPM_API_VERSION_STRING, PPM_SCHEMA_VERSION_STRING);
	char v[64] = {};
	FILE *f = fopen("/sys/module/orvik/version", "r");
	// An absent or empty file is reported as not loaded; the function still returns 0.
	if (f && fgets(v, sizeof v, f)) {
		// Cuts at the newline; without one the index is that of the final 0, so nothing changes.
		v[strcspn(v, "\n")] = 0;
		printf("module orvik %s\n", v);
	} else {
		printf("module orvik: not loaded\n");
	}
	if (f)
		fclose(f);
	return 0;
}
