/*
 * Event lines to stdout: gathered on the reading thread, formatted and
 * written by the output queue's threads.
 */
#include "output.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "capture.h"
#include "tables/event_catalogue.h"

/* A line to be: an event's record and what its line needs from the moment
 * it happened, or a text made on the reading thread (losses, refused
 * records, the summary). */
enum line_kind : uint8_t { LINE_EVENT, LINE_TEXT };

struct line_item {
	line_kind kind;
	uint32_t cpu;
	uint32_t offset, length;  /* of the record, or of the text, in the arena */
	int32_t proc;             /* index into procs, -1: unknown */
	int64_t duration_ns;
	uint64_t first_ns, prev_ns; /* the time column before this line */
	uint32_t fd_begin, fd_end;  /* its descriptors' texts, -y */
};

struct fd_note {
	int64_t fd;
	std::string text;
};

struct line_job {
	bool json = false;
	orvik::format_options fmt;
	orvik::time_style style = orvik::TS_LOCAL;
	std::vector<uint8_t> arena;
	std::vector<line_item> items;
	std::vector<orvik::process_info> procs;
	std::vector<fd_note> fds;
	/* The reading thread's: the process each thread had in this job. */
	std::unordered_map<int64_t, int32_t> proc_of_tid;
};

namespace {

/* A job goes out at this size, or when the reader finds the rings empty. */
constexpr size_t JOB_MAX_ITEMS = 1024;
constexpr size_t JOB_MAX_BYTES = 256 * 1024;
/* Jobs in all: what the queue holds before the reader waits. */
constexpr unsigned QUEUE_SLOTS = 64;

struct fd_lookup_ctx {
	const line_job *job;
	const line_item *item;
};

std::string noted_fd_text(void *ctx, int64_t fd)
{
	const fd_lookup_ctx *c = static_cast<const fd_lookup_ctx *>(ctx);
	for (uint32_t i = c->item->fd_begin; i < c->item->fd_end; i++)
		if (c->job->fds[i].fd == fd)
			return c->job->fds[i].text;
	return "";
}

void format_item(const line_job &job, const line_item &it, std::string *text)
{
	const uint8_t *p = job.arena.data() + it.offset;
	if (it.kind == LINE_TEXT) {
		text->append(reinterpret_cast<const char *>(p), it.length);
		*text += '\n';
		return;
	}
	orvik::record_view v;
	if (orvik::parse_record(p, it.length, &v) != orvik::REC_OK)
		return; /* checked before it was queued */
	const orvik::process_info *proc = it.proc >= 0 ? &job.procs[(uint32_t)it.proc] : nullptr;
	orvik::format_options fmt = job.fmt;
	fd_lookup_ctx fc{ &job, &it };
	if (it.fd_end > it.fd_begin) {
		fmt.fd_text = noted_fd_text;
		fmt.fd_ctx = &fc;
	}
	if (job.json) {
		orvik::append_event_json_line(text, v, it.cpu, proc, fmt, it.duration_ns);
	} else {
		/* One column per formatting thread, kept (its clock text is
		 * cached for the second); the line's place in the stream is
		 * the item's. */
		thread_local orvik::time_column col;
		col.style = job.style;
		col.first_ns = it.first_ns;
		col.prev_ns = it.prev_ns;
		orvik::append_event_line(text, &col, v, it.cpu, proc, fmt, it.duration_ns);
	}
	*text += '\n';
}

void *make_job(void *)
{
	return new line_job;
}

void free_job(void *, void *job)
{
	delete static_cast<line_job *>(job);
}

void reset_job(void *ctx, void *job)
{
	const event_output *out = static_cast<const event_output *>(ctx);
	line_job *j = static_cast<line_job *>(job);
	j->json = out->json;
	j->fmt = out->fmt;
	j->fmt.fd_text = nullptr;
	j->fmt.fd_ctx = nullptr;
	j->style = out->time.style;
	j->arena.clear();
	j->items.clear();
	j->procs.clear();
	j->fds.clear();
	j->proc_of_tid.clear();
}

void format_job(void *, void *job, std::string *text)
{
	const line_job *j = static_cast<const line_job *>(job);
	text->reserve(j->items.size() * 160);
	for (const line_item &it : j->items)
		format_item(*j, it, text);
}

bool write_text(void *ctx, const std::string &text)
{
	event_output *out = static_cast<event_output *>(ctx);
	size_t done = 0;
	while (done < text.size()) {
		ssize_t n = write(out->fd, text.data() + done, text.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			out->write_errno.store(n < 0 ? errno : EIO, std::memory_order_relaxed);
			return false;
		}
		done += (size_t)n;
	}
	return true;
}

bool ending_at_once(void *)
{
	return g_stop_requested >= 2;
}



/* The job being filled, a fresh one when there is none. */
line_job *filling_job(event_output *out)
{
	if (!out->queue.started && !out->broken)
		output_start(out);
	if (!out->filling) {
		out->filling = queue_acquire(&out->queue);
		if (!out->filling) {
			out->broken = true;
			return nullptr;
		}
	}
	return static_cast<line_job *>(out->filling->job);
}

void submit_if_full(event_output *out, const line_job *j)
{
	if (j->items.size() >= JOB_MAX_ITEMS || j->arena.size() >= JOB_MAX_BYTES) {
		queue_submit(&out->queue, out->filling);
		out->filling = nullptr;
	}
	if (queue_broken(&out->queue))
		out->broken = true;
}

uint32_t add_bytes(line_job *j, const void *p, size_t len)
{
	const uint32_t at = (uint32_t)j->arena.size();
	const uint8_t *b = static_cast<const uint8_t *>(p);
	j->arena.insert(j->arena.end(), b, b + len);
	return at;
}

void put(event_output *out, const std::string &line)
{
	line_job *j = filling_job(out);
	if (!j)
		return;
	line_item it{};
	it.kind = LINE_TEXT;
	it.offset = add_bytes(j, line.data(), line.size());
	it.length = (uint32_t)line.size();
	it.proc = -1;
	j->items.push_back(it);
	submit_if_full(out, j);
}

bool same_process(const orvik::process_info &a, const orvik::process_info &b, const std::string &comm)
{
	return a.pid == b.pid && a.ppid == b.ppid && a.uid == b.uid && a.comm == comm && a.exe == b.exe &&
	       a.container == b.container && a.cgroup == b.cgroup && a.cwd == b.cwd;
}

/* The process of the event as it is now, kept once per thread and job
 * (again when it changed within the job). */
int32_t noted_process(line_job *j, int64_t tid, const orvik::process_info *p, const std::string *thread_name)
{
	if (!p)
		return -1;
	const std::string &comm = thread_name ? *thread_name : p->comm;
	auto at = j->proc_of_tid.find(tid);
	if (at != j->proc_of_tid.end() && same_process(j->procs[(uint32_t)at->second], *p, comm))
		return at->second;
	j->procs.push_back(*p);
	j->procs.back().comm = comm;
	const int32_t i = (int32_t)(j->procs.size() - 1);
	j->proc_of_tid[tid] = i;
	return i;
}

/* -y: the texts of the event's descriptors, as the table has them now. */
void note_descriptors(event_output *out, line_job *j, const orvik::record_view &v, line_item *it)
{
	it->fd_begin = it->fd_end = (uint32_t)j->fds.size();
	if (!out->fmt.fd_text)
		return;
	for (uint32_t i = 0; i < v.nparams; i++) {
		const uint32_t type = v.event->params[i].type;
		if (type != VT_FD && type != VT_DYNAMIC)
			continue; /* decoded only when it may be a descriptor */
		orvik::param_value p = orvik::decode_param(v, i);
		if (p.type != VT_FD || p.cls != orvik::VAL_SIGNED || p.s < 0)
			continue;
		std::string t = out->fmt.fd_text(out->fmt.fd_ctx, p.s);
		if (!t.empty())
			j->fds.push_back(fd_note{ p.s, std::move(t) });
	}
	it->fd_end = (uint32_t)j->fds.size();
}

/* The event's line, to be formatted by the output threads. */
bool queue_event(event_output *out, const orvik::record_view &v, uint32_t cpu, const orvik::process_info *proc,
		 const std::string *thread_name, int64_t duration)
{
	line_job *j = filling_job(out);
	if (!j)
		return false;
	line_item it{};
	it.kind = LINE_EVENT;
	it.cpu = cpu;
	it.offset = add_bytes(j, v.bytes, v.hdr.record_length);
	it.length = v.hdr.record_length;
	it.proc = noted_process(j, (int64_t)v.hdr.thread_id, proc, thread_name);
	it.duration_ns = duration;
	/* The time column as next_time_text keeps it. */
	orvik::time_column &c = out->time;
	if (c.first_ns == 0)
		c.first_ns = c.prev_ns = v.hdr.timestamp_ns;
	it.first_ns = c.first_ns;
	it.prev_ns = c.prev_ns;
	c.prev_ns = v.hdr.timestamp_ns;
	note_descriptors(out, j, v, &it);
	j->items.push_back(it);
	submit_if_full(out, j);
	return true;
}

bool output_event_of(event_output *out, const orvik::record_view &v, uint32_t cpu, const orvik::process_info *proc,
		     const std::string *thread_name)
{
	int64_t duration = -1;
	if (out->durations) {
		duration = orvik::call_duration(&out->timing, v);
		if (orvik::is_opt_in_entry(v))
			return false;
		/* Only calls that took that long: an entry the module always
		 * writes (openat's <enter>) is no such call. */
		if (out->min_duration_ns && v.event && (v.event->category & CAT_SYSCALL) &&
		    (!orvik::is_exit_event(v.hdr.event_type) || duration < 0 ||
		     (uint64_t)duration < out->min_duration_ns))
			return false;
	}
	queue_event(out, v, cpu, proc, thread_name, duration);
	out->shown++;
	return true;
}

} // namespace

void output_init(event_output *out, bool json, uint64_t print_bytes, orvik::time_style time, unsigned formatters)
{
	out->json = json;
	out->fmt.max_bytes = (size_t)print_bytes;
	out->time.style = time;
	output_queue_ops &ops = out->queue_ops;
	ops.make_job = make_job;
	ops.free_job = free_job;
	ops.reset_job = reset_job;
	ops.format = format_job;
	ops.write = write_text;
	ops.give_up = ending_at_once;
	ops.ctx = out;
	/* The threads start with the first line: a capture to a file has none. */
	out->formatters = formatters ? formatters : queue_default_formatters();
}

bool output_event(event_output *out, const orvik::record_view &v, uint32_t cpu, const orvik::process_info *proc)
{
	return output_event_of(out, v, cpu, proc, nullptr);
}

void output_bad(event_output *out, uint32_t cpu, const ppm_event_header *header, uint64_t ts_ns,
		const orvik::record_problem &why)
{
	// Counted in both formats, and apart from shown; a replay copies this number into its totals.
	out->undecodable++;
	if (out->json) {
		nlohmann::ordered_json j;
		j["cpu"] = cpu;
		j["undecodable"] = orvik::describe_problem(why);
		if (header) {
			j["ts"] = (uint64_t)header->timestamp_ns;
			j["tid"] = (int64_t)header->thread_id;
			j["code"] = (uint32_t)header->event_type;
			j["length"] = (uint32_t)header->record_length;
		}
		put(out, j.dump());
		return;
	}
	// Without a header the caller's ts_ns fills the time column; the JSON form leaves the header
	// fields out instead.
	uint64_t ts = header ? (uint64_t)header->timestamp_ns : ts_ns;
	put(out, orvik::bad_record_line(orvik::next_time_text(&out->time, ts), cpu, header, why));
}

void output_loss(event_output *out, uint32_t cpu, uint64_t n, const char *cause, double period_s)
{
	if (out->json) {
		nlohmann::ordered_json j;
		j["cpu"] = cpu;
		j["lost"] = n;
		j["cause"] = cause;
		j["period_s"] = (double)(int64_t)(period_s * 10 + 0.5) / 10;
		put(out, j.dump());
		return;
	}
	char buf[128];
	snprintf(buf, sizeof buf, "-- %llu event%s lost on cpu %u in the last %.1f s (%s)", (unsigned long long)n,
		 n == 1 ? "" : "s", cpu, period_s, cause);
	put(out, buf);
}

bool show_event(event_output *out, call_summary *calls, bool summary, const orvik::record_view &v, uint32_t cpu,
		orvik::process_table *procs, orvik::fd_table *fds)
{
	const int64_t tid = (int64_t)v.hdr.thread_id;
	const orvik::process_info *p = orvik::process_of(procs, tid);
	const std::string *name = p ? orvik::thread_name_of(procs, tid) : nullptr;
	if (!summary) {
		if (fds) {
			out->fds.table = fds;
			out->fds.pid = p ? p->pid : -1;
			out->fmt.fd_text = fd_view_text;
			out->fmt.fd_ctx = &out->fds;
		}
		return output_event_of(out, v, cpu, p, name);
	}
	/* -T gives each call its duration from its entry. */
	const int64_t duration = out->durations ? orvik::call_duration(&out->timing, v) : -1;
	if (!orvik::is_exit_event(v.hdr.event_type) || !(v.event->category & CAT_SYSCALL))
		return true;
	orvik::event_result r = orvik::result_of(v);
	summary_add(calls, p ? p->pid : -1, p ? (name ? *name : p->comm) : std::string(), orvik::event_shown_name(v),
		    r.is_error, duration);
	return true;
}

void output_summary_table(event_output *out, const call_summary &calls)
{
	if (out->json) {
		put(out, summary_json(calls));
		return;
	}
	std::string t = summary_text(calls);
	if (!t.empty() && t.back() == '\n')
		t.pop_back();
	if (!t.empty())
		put(out, t);
}

void output_line(event_output *out, const std::string &line)
{
	put(out, line);
}

void output_start(event_output *out)
{
	if (!out->queue.started)
		queue_start(&out->queue, out->queue_ops, out->formatters, QUEUE_SLOTS);
}

void output_flush(event_output *out)
{
	if (out->filling) {
		queue_submit(&out->queue, out->filling);
		out->filling = nullptr;
	}
	if (queue_broken(&out->queue))
		out->broken = true;
}

void output_wait_written(event_output *out)
{
	output_flush(out);
	queue_wait_written(&out->queue);
	if (queue_broken(&out->queue))
		out->broken = true;
}

int output_write_error(const event_output *out)
{
	const int e = out->write_errno.load(std::memory_order_relaxed);
	return e == EPIPE ? 0 : e;
}

void output_end(event_output *out, bool abandon)
{
	if (!abandon)
		output_flush(out);
	queue_stop(&out->queue, abandon);
	if (queue_broken(&out->queue))
		out->broken = true;
}

const std::vector<int64_t> *output_thread_ids(const event_output *out)
{
	return &out->queue.thread_ids;
}
