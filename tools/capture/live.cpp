/*
 * Live capture: open the devices, steer the consumer, read the merged
 * stream, print or save it, and report the rings' counters at the end.
 */
#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "capture.h"
#include "orvik/capture_file.h"
#include "format/counters_text.h"
#include "orvik/devices.h"
#include "filters/capture_filter.h"
#include "orvik/process_table.h"
#include "orvik/ring_reader.h"
#include "orvik/selection.h"
#include "output.h"
#include "statistics.h"
#include "tables/ioctl_abi.h"

namespace {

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
	int r = orvik::query_api_version(ds, &api);
	if (r == 0)
		r = orvik::query_schema_version(ds, &schema);
	if (r == 0)
		r = orvik::query_driver_version(ds, driver);
	if (r != 0) {
		*error = std::string("cannot query the module's versions: ") + strerror(-r);
		return false;
	}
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
	pid_t pid = -1;
	int go_fd = -1;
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
	if (c->go_fd >= 0) {
		ssize_t n = write(c->go_fd, "g", 1);
		(void)n;
		close(c->go_fd);
		c->go_fd = -1;
	}
}

bool command_done(held_command *c)
{
	if (c->pid < 0 || c->exited)
		return c->exited;
	int st;
	if (waitpid(c->pid, &st, WNOHANG) == c->pid) {
		c->exited = true;
		c->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	}
	return c->exited;
}

/* Losses of each ring as the module counts them, shown in the stream
 * where they are first seen. */
struct loss_watch {
	std::map<uint32_t, uint64_t> seen_full, seen_faults, seen_filler;
};

void report_losses(loss_watch *w, const orvik::ring_map &r, event_output *out)
{
	const volatile ppm_ring_info *info = r.info;
	uint64_t full = info->drop_buf, faults = info->drop_pf;
	uint64_t &f0 = w->seen_full[r.cpu], &p0 = w->seen_faults[r.cpu];
	if (full > f0)
		output_loss(out, r.cpu, full - f0, "ring full");
	if (faults > p0)
		output_loss(out, r.cpu, faults - p0, "page fault");
	const uint64_t filler = orvik::read_filler_drops(r);
	uint64_t &b0 = w->seen_filler[r.cpu];
	if (filler > b0)
		output_loss(out, r.cpu, filler - b0, "filler fault");
	f0 = full;
	p0 = faults;
	b0 = filler;
}

} // namespace

int run_live(const capture_options &o)
{
	/* Names first: a typo should not cost a device open. */
	orvik::capture_selection sel;
	std::string error;
	if (!orvik::resolve_selection(o.events, &sel, &error))
		return fail(error);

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
	sel.entry_events = o.durations;
	std::string driver;
	if (!check_versions(ds, &driver, &error) || !apply_settings(ds, o, &error))
		return fail(error);
	if (orvik::extras_of_selection(sel) && orvik::set_capture_extras(ds, orvik::extras_of_selection(sel)) != 0) {
		if (sel.entry_events)
			return fail("the loaded module cannot record the entry events of every call (-T, --min-duration): "
				    "it is older than this tool");
		sel.complete_exits = false;
	}
	const uint32_t extras = orvik::extras_of_selection(sel);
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
	/* Our own system calls (the writes of what we print, the sleeps) would
	 * otherwise come back as events; this program has one thread. */
	filter.self_tid = (int64_t)syscall(SYS_gettid);

	held_command cmd;
	if (!o.command.empty()) {
		if (!start_command(o.command, &cmd, &error))
			return fail(error);
		filter.pids.insert(cmd.pid);
	}

	orvik::capture_writer writer;
	bool writing = !o.write_path.empty();
	if (writing && (!orvik::capture_create(&writer, o.write_path.c_str(), header_of(ds, driver, extras)) ||
			!orvik::capture_add_processes(&writer, orvik::process_table_save(procs))))
		return fail(writer.error);

	event_output out;
	output_init(&out, o.json, o.print_bytes, o.time);
	out.fmt.print_env = o.print_env;
	out.durations = o.durations;
	out.min_duration_ns = (uint64_t)(o.min_duration_ms * 1e6);

	std::vector<orvik::ring_source> sources;
	for (const orvik::ring_map &r : ds.rings)
		sources.push_back(orvik::ring_source{ r.cpu, r.info, r.data, (uint32_t)ds.ring_bytes });
	std::map<uint32_t, const orvik::ring_map *> ring_of;
	for (const orvik::ring_map &r : ds.rings)
		ring_of[r.cpu] = &r;
	orvik::event_stream stream;
	orvik::stream_init(&stream, sources);
	orvik::idle_backoff idle;
	loss_watch losses;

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
	bool draining = false;
	while (!g_stop_requested && !out.broken && !write_failed) {
		if (o.count && totals.shown >= o.count)
			break;
		if (limit_ns && clock_ns(CLOCK_MONOTONIC) - start >= limit_ns)
			break;
		orvik::stream_record rec;
		orvik::stream_problem bad;
		orvik::stream_status st = orvik::stream_next(&stream, &rec, &bad);
		if (st == orvik::STREAM_BAD) {
			totals.captured++;
			output_bad(&out, bad.cpu, bad.has_header ? &bad.header : nullptr, 0, bad.why);
			continue;
		}
		if (st == orvik::STREAM_EMPTY) {
			if (!writing)
				for (const orvik::ring_map &r : ds.rings)
					report_losses(&losses, r, &out);
			output_flush(&out);
			/* The command's last events are in the rings once it has
			 * been reaped: one more empty pass and we are done. */
			if (draining)
				break;
			if (command_done(&cmd)) {
				draining = true;
				continue;
			}
			orvik::backoff_wait(&idle);
			continue;
		}
		totals.captured++;
		if (!writing)
			report_losses(&losses, *ring_of[rec.cpu], &out);
		/* Our own sleep is an event too: it must not keep the interval
		 * short, or the idle capture would wake itself every 1 ms. */
		if ((int64_t)rec.view.hdr.thread_id != filter.self_tid)
			orvik::backoff_reset(&idle);
		orvik::process_learn(&procs, rec.view);
		if (orvik::filter_accepts(&filter, &procs, rec.view)) {
			if (writing) {
				totals.shown++;
				write_failed = !orvik::capture_add_record(&writer, rec.cpu, rec.view.bytes,
									 rec.view.hdr.record_length);
			} else if (output_event(&out, rec.view, rec.cpu,
						orvik::process_of(&procs, (int64_t)rec.view.hdr.thread_id))) {
				totals.shown++;
			}
		}
		orvik::process_forget_exited(&procs);
	}
	orvik::stream_release(&stream);
	output_flush(&out);

	/* The counters before the devices close: the last close frees the rings. */
	for (const orvik::ring_map &r : ds.rings) {
		totals.counters[r.cpu] = orvik::read_counters(r);
		totals.filler_drops += orvik::read_filler_drops(r);
	}
	int rc = 0;
	if (writing) {
		for (auto &[cpu, c] : totals.counters)
			orvik::capture_add_counters(&writer, cpu, c);
		if (!orvik::capture_close(&writer))
			rc = fail(o.write_path + ": " + writer.error);
	}
	orvik::close_devices(&ds);
	totals.filtered = filter.filtered;
	totals.own = filter.own;
	totals.undecodable = out.undecodable;
	totals.offline = ds.offline;
	print_summary(totals, o.verbose, o.json && !writing, &out);
	output_flush(&out);
	if (cmd.pid > 0) {
		release_command(&cmd);
		if (!cmd.exited) {
			int st;
			if (waitpid(cmd.pid, &st, 0) == cmd.pid)
				cmd.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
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
	if (f && fgets(v, sizeof v, f)) {
		v[strcspn(v, "\n")] = 0;
		printf("module orvik %s\n", v);
	} else {
		printf("module orvik: not loaded\n");
	}
	if (f)
		fclose(f);
	return 0;
}
