/*
 * Thread and process filters.
 */
#include "orvik/process_filter.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "orvik/decode.h"

namespace orvik {

namespace {

/* The clone and execve exits name the writing thread and its process. */
void learn(process_filter *f, const record_view &v)
{
	// A pid mapping is stored only when the record gave both ids as positive numbers; -1 marks one
	// not seen.
	int64_t tid = -1, pid = -1;
	for (uint32_t i = 0; i < v.nparams; i++) {
		const param_descriptor &pd = v.event->params[i];
		if (pd.type != VT_PID || v.len[i] != 8)
			continue;
		param_value val = decode_param(v, i);
		if (!strcmp(pd.name, "tid"))
			tid = val.s;
		else if (!strcmp(pd.name, "pid"))
			pid = val.s;
	}
	if (tid > 0 && pid > 0)
		f->pid_of[tid] = pid;
}

// Answers from the cache, then from the lookup callback. A cached -1 is replaced once learn sees
// the thread in a clone or exec record.
int64_t pid_of(process_filter *f, int64_t tid)
{
	auto it = f->pid_of.find(tid);
	if (it != f->pid_of.end())
		return it->second;
	int64_t pid = f->lookup ? f->lookup(f->lookup_ctx, tid) : -1;
	f->pid_of[tid] = pid; /* unknown ones too: asked once */
	return pid;
}

} // namespace

// An empty set places no limit; when both sets are filled, a record must pass both.
bool filter_accepts(process_filter *f, const record_view &v)
{
	int64_t tid = (int64_t)v.hdr.thread_id;
	if (!f->pids.empty())
		learn(f, v);
	// Learning comes before this test, so a record about to be dropped still teaches which process
	// its thread belongs to.
	bool ok = tid != f->self_tid;
	if (ok && !f->tids.empty())
		ok = f->tids.count(tid) != 0;
	if (ok && !f->pids.empty())
		ok = f->pids.count(pid_of(f, tid)) != 0;
	if (!ok)
		f->dropped++;
	return ok;
}

int64_t proc_status_tgid(void *, int64_t tid)
{
	char path[48];
	snprintf(path, sizeof path, "/proc/%lld/status", (long long)tid);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	char buf[1024];
	ssize_t n = read(fd, buf, sizeof buf - 1);
	close(fd);
	if (n <= 0)
		return -1;
	buf[n] = 0;
	// The leading newline ties the match to the start of a line; the 6 skipped below are the
	// length of "\nTgid:".
	const char *t = strstr(buf, "\nTgid:");
	if (!t)
		return -1;
	return strtoll(t + 6, nullptr, 10);
}

} // namespace orvik
