/*
 * The filters of a capture.
 */
#include "filters/capture_filter.h"

#include <string.h>

#include "orvik/decode.h"
#include "format/event_line.h"

namespace orvik {

namespace {

constexpr int MAX_ANCESTRY = 64;

int64_t signed_param(const record_view &v, const char *name)
{
	int i = param_index(v, name);
	if (i < 0)
		return -1;
	param_value p = decode_param(v, (uint32_t)i);
	return p.cls == VAL_SIGNED ? p.s : p.cls == VAL_UNSIGNED ? (int64_t)p.u : -1;
}

/* A clone by a followed thread brings its child into the set at once, so
 * the child's first events are kept even before it speaks for itself; a
 * clone by any other thread takes its child out (the id was followed
 * before, and that process's exit was lost). */
void follow_clone(capture_filter *f, const record_view &v, bool followed)
{
	if (!is_clone_event(v))
		return;
	int64_t res = signed_param(v, "res");
	if (res <= 0)
		return;
	if (followed)
		f->pids.insert(res);
	else
		f->pids.erase(res);
}

bool is_followed(capture_filter *f, process_table *t, int64_t tid);

/* The child's side of a clone names its parent: a followed id born of a
 * parent outside the set is a reused id. */
void check_birth(capture_filter *f, process_table *t, const record_view &v, int64_t tid)
{
	if (!is_clone_event(v) || signed_param(v, "res") != 0 || !f->pids.count(tid) || f->roots.count(tid))
		return;
	int64_t ptid = signed_param(v, "ptid");
	if (signed_param(v, "pid") == tid && ptid > 0 && ptid != tid && !is_followed(f, t, ptid))
		f->pids.erase(tid);
}

bool is_followed(capture_filter *f, process_table *t, int64_t tid)
{
	if (f->pids.count(tid))
		return true;
	const process_info *p = process_of(t, tid);
	for (int depth = 0; p && depth < MAX_ANCESTRY; depth++) {
		if (f->pids.count(p->pid)) {
			f->pids.insert(tid);
			return true;
		}
		if (p->ppid <= 0 || p->ppid == p->pid)
			return false;
		if (f->pids.count(p->ppid)) {
			f->pids.insert(p->pid);
			return true;
		}
		p = process_of(t, p->ppid);
	}
	return false;
}

/* An id given in full (64 digits) or as a prefix matches the 12 digits kept. */
bool container_matches(const std::string &have, const std::string &want)
{
	size_t n = want.size() < have.size() ? want.size() : have.size();
	return n > 0 && have.compare(0, n, want, 0, n) == 0;
}

} // namespace

bool filter_needs_processes(const capture_filter &f)
{
	return !f.pids.empty() || f.by_pid || !f.comm.empty() || !f.container.empty();
}

bool is_own_thread(const capture_filter &f, int64_t tid)
{
	if (tid == f.self_tid)
		return true;
	if (f.helper_tids)
		for (int64_t t : *f.helper_tids)
			if (t == tid)
				return true;
	return false;
}

bool filter_accepts(capture_filter *f, process_table *t, const record_view &v)
{
	const int64_t tid = (int64_t)v.hdr.thread_id;
	if (is_own_thread(*f, tid)) {
		f->own++;
		return false;
	}
	bool ok = true;
	if (!f->tids.empty())
		ok = f->tids.count(tid) != 0;
	if (!f->by_pid && !f->pids.empty()) {
		f->by_pid = true;
		f->roots = f->pids;
	}
	if (ok && f->by_pid) {
		check_birth(f, t, v, tid);
		ok = is_followed(f, t, tid);
		follow_clone(f, v, ok);
		/* A followed thread that ends leaves the set: a later process
		 * that reuses its id is someone else. */
		if (ok && v.event && !strcmp(v.event->name, "procexit")) {
			f->pids.erase(tid);
			f->roots.erase(tid);
		}
	}
	if (ok && (!f->comm.empty() || !f->container.empty())) {
		const process_info *p = process_of(t, tid);
		if (!f->comm.empty())
			ok = p && p->comm == f->comm;
		if (ok && !f->container.empty())
			ok = p && container_matches(p->container, f->container);
	}
	if (ok && f->failed != FAILED_ANY) {
		event_result r = result_of(v);
		ok = f->failed == FAILED_ONLY ? r.is_error : !r.is_error;
	}
	if (ok && f->by_event)
		ok = selection_matches(f->events, v);
	if (ok && f->expr) {
		expr_context c;
		c.view = &v;
		c.proc = process_of(t, tid);
		c.thread_name = thread_name_of(t, tid);
		c.fds = f->fds;
		c.fds_ctx = f->fds_ctx;
		ok = evaluate(*f->expr, c);
	}
	if (!ok)
		f->filtered++;
	return ok;
}

} // namespace orvik
