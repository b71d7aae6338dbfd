/*
 * The process table: seeded from /proc or a capture file, kept current
 * from the clone, exec, exit and rename events.
 */
#include "orvik/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvik/decode.h"
#include "tables/event_catalogue.h"

namespace orvik {

namespace {

// Keeps two linked maps: threads by tid, each naming its process, and processes by pid, each
// counting the threads that point at it. process_learn sorts an event by kind_of and hands it to a
// learn function; those for clone and exec place threads through attach and replace_process, which
// maintain the counts. process_of looks a thread up and may ask t->source about one it has not
// met. An exit is only queued by process_learn and takes effect in process_forget_exited, which
// must run after whatever still needs the dead thread's facts. The rest reads /proc and saves or
// loads the table as lines of JSON.
bool is_hex_id(const std::string &s, size_t at)
{
	if (at + 64 > s.size())
		return false;
	for (size_t i = at; i < at + 64; i++)
		if (!isxdigit((unsigned char)s[i]))
			return false;
	// A longer run of hex digits is no id: with 65 in a row the character after the 64th is still
	// a digit and the test fails.
	return at + 64 == s.size() || !isxdigit((unsigned char)s[at + 64]);
}

// A missing parameter and one that is not a number both give dflt, so callers pass a value that
// reads as failure or unknown, such as -1 for res, pid and uid.
int64_t param_s(const record_view &v, const char *name, int64_t dflt)
{
	int i = param_index(v, name);
	if (i < 0)
		return dflt;
	param_value p = decode_param(v, (uint32_t)i);
	if (p.cls == VAL_SIGNED)
		return p.s;
	if (p.cls == VAL_UNSIGNED)
		return (int64_t)p.u;
	return dflt;
}

// On false *out keeps what it held.
bool param_str(const record_view &v, const char *name, std::string *out)
{
	int i = param_index(v, name);
	if (i < 0)
		return false;
	param_value p = decode_param(v, (uint32_t)i);
	if (p.cls != VAL_STRING && p.cls != VAL_BLOCK)
		return false;
	out->assign(reinterpret_cast<const char *>(p.data), p.len);
	return true;
}

/* What an event is to the table, by its code: looked up once per code
 * rather than by comparing names per event. */
enum process_event_kind : uint8_t { PK_NONE, PK_PROCEXIT, PK_CLONE, PK_EXEC, PK_PRCTL, PK_CHDIR, PK_FCHDIR };

process_event_kind kind_of(const record_view &v)
{
	// For the system calls just the exit event gets a kind, since the result is known only there;
	// their entry events stay PK_NONE.
	static const std::vector<uint8_t> kinds = [] {
		std::vector<uint8_t> k(PPM_EVENT_COUNT, PK_NONE);
		struct named_kind { const char *name; process_event_kind kind; };
		static const named_kind exits[] = { { "clone", PK_CLONE },   { "fork", PK_CLONE },    { "vfork", PK_CLONE },
						    { "clone3", PK_CLONE },  { "execve", PK_EXEC },   { "execveat", PK_EXEC },
						    { "prctl", PK_PRCTL },   { "chdir", PK_CHDIR },   { "fchdir", PK_FCHDIR } };
		for (uint32_t code = 0; code < PPM_EVENT_COUNT; code++) {
			const char *n = g_event_info[code].name;
			if (!n)
				continue;
			if (!strcmp(n, "procexit"))
				k[code] = PK_PROCEXIT;
			else if (is_exit_event(code))
				for (const named_kind &e : exits)
					if (!strcmp(n, e.name))
						k[code] = e.kind;
		}
		return k;
	}();
	return v.event && v.hdr.event_type < PPM_EVENT_COUNT ? (process_event_kind)kinds[v.hdr.event_type] : PK_NONE;
}

/* The facts every snapshot event carries about its own thread. */
void take_snapshot(process_info *p, const record_view &v)
{
	// A field that is missing or empty leaves the old value in place. learn_clone_child relies on
	// this when it starts from a copy of the parent, and learn_exec when the event brings no cwd.
	std::string s;
	if (param_str(v, "comm", &s) && !s.empty())
		p->comm = s;
	if (param_str(v, "exe", &s) && !s.empty())
		p->exe = s;
	if (param_str(v, "cwd", &s) && !s.empty())
		p->cwd = s;
	int64_t uid = param_s(v, "uid", -1);
	if (uid >= 0)
		p->uid = uid;
	int i = param_index(v, "cgroups");
	if (i >= 0) {
		param_value c = decode_param(v, (uint32_t)i);
		if (c.cls == VAL_BLOCK && c.len) {
			// container is derived from cgroup, so the two change together.
			p->cgroup = cgroup_of_list(c.data, c.len);
			p->container = container_id_of(p->cgroup);
		}
	}
}

void age_out(process_table *t);

void leave_process(process_table *t, int64_t pid)
{
	// The last thread to leave takes its process with it; a count already at 0 is not lowered
	// further.
	auto old = t->processes.find(pid);
	if (old != t->processes.end() && old->second.threads && --old->second.threads == 0)
		t->processes.erase(old);
}

// Makes tid a thread of pid, creating either entry when needed. A thread already in that process
// returns early, so repeated calls do not inflate the count by which leave_process knows that a
// process is empty.
thread_entry &attach(process_table *t, int64_t tid, int64_t pid)
{
	auto it = t->threads.find(tid);
	if (it != t->threads.end()) {
		if (it->second.pid == pid)
			return it->second;
		/* The thread changed process (a reused id whose exit was
		 * missed): leave the old one. */
		leave_process(t, it->second.pid);
		it->second.pid = pid;
		it->second.comm.clear();
	} else {
		// Room is made before the insert, so age_out cannot drop the thread being added. It may
		// erase processes, so a process_info pointer taken before attach may dangle afterwards;
		// callers copy what they need first.
		if (t->threads.size() >= t->max_threads)
			age_out(t);
		it = t->threads.emplace(tid, thread_entry{}).first;
		it->second.pid = pid;
		// The thread is known now, so it leaves the set of ids the source had no answer for.
		t->asked.erase(tid);
	}
	it->second.seen_ns = t->now_ns;
	process_info &p = t->processes[pid];
	p.pid = pid;
	p.threads++;
	return it->second;
}

/* The bound: the quarter of the threads seen least recently goes. */
void age_out(process_table *t)
{
	std::vector<uint64_t> stamps;
	stamps.reserve(t->threads.size());
	for (auto &[tid, e] : t->threads)
		stamps.push_back(e.seen_ns);
	// With 8 threads stamped 10, 20 and so on to 80, k is 2 and cut is 30, so the three stamped
	// 10, 20 and 30 go.
	size_t k = stamps.size() / 4;
	std::nth_element(stamps.begin(), stamps.begin() + (long)k, stamps.end());
	const uint64_t cut = stamps[k];
	size_t dropped = 0;
	// The limit on dropped matters when stamps tie: if all 8 threads share one stamp, each is <=
	// cut, yet the loop stops after k + 1 = 3.
	for (auto it = t->threads.begin(); it != t->threads.end() && dropped <= k;) {
		if (it->second.seen_ns <= cut) {
			leave_process(t, it->second.pid);
			it = t->threads.erase(it);
			dropped++;
		} else {
			++it;
		}
	}
	t->aged_out += dropped;
}

/* A new identity for pid (a new process, or a reused pid): the facts are
 * replaced, the count of threads that still point at it kept. */
process_info &replace_process(process_table *t, int64_t tid, const process_info &info)
{
	// attach comes first because it may create the entry and raise its count. The assignment
	// overwrites the whole struct, so the count is carried around it and info.threads is ignored.
	attach(t, tid, info.pid);
	process_info &p = t->processes[info.pid];
	uint32_t threads = p.threads;
	p = info;
	p.threads = threads;
	return p;
}

bool has_clone_thread_flag(const record_view &v)
{
	int i = param_index(v, "flags");
	if (i < 0)
		return false;
	param_value f = decode_param(v, (uint32_t)i);
	if (!f.names)
		return false;
	// The bit is found by name in the parameter's own flag table, so no numeric value is assumed
	// here.
	for (const name_value *n = f.names; n->name; n++)
		if (!strcmp(n->name, "CLONE_THREAD"))
			return (f.u & n->value) != 0;
	return false;
}

// Tells three cases apart: a thread joining its parent's process, a thread whose parent is unknown
// or in another process, and a new process (pid equals tid), which starts as a copy of its parent.
void learn_clone_child(process_table *t, const record_view &v, int64_t tid, int64_t pid)
{
	/* The child's side: the event describes the new thread. */
	int64_t ptid = param_s(v, "ptid", -1);
	// ptid is looked up as a thread id, since the caller need not be its process's main thread:
	// ptid 105 in process 100 gives parent->pid 100, which later becomes the ppid.
	const process_info *parent = ptid > 0 && ptid != tid ? process_of(t, ptid) : nullptr;
	if (parent && parent->pid == pid) {
		/* A new thread of its parent's process: its name is its own
		 * when it differs from the process's. */
		std::string comm;
		thread_entry &e = attach(t, tid, pid);
		if (param_str(v, "comm", &comm) && !comm.empty() && comm != t->processes[pid].comm)
			e.comm = comm;
		return;
	}
	if (pid != tid) {
		/* A thread of a process we know nothing else of. */
		process_info info;
		info.pid = pid;
		take_snapshot(&info, v);
		// A process already in the table keeps its facts; the thread's snapshot is used only to
		// describe an unknown one.
		if (!t->processes.count(pid))
			replace_process(t, tid, info);
		else
			attach(t, tid, pid);
		return;
	}
	process_info info;
	// What the snapshot lacks is inherited from the parent, as in a real fork.
	if (parent)
		info = *parent;
	info.threads = 0;
	info.pid = pid;
	info.ppid = parent ? parent->pid : ptid > 0 ? ptid : -1;
	info.born_ns = v.hdr.timestamp_ns;
	std::string cwd = info.cwd;
	take_snapshot(&info, v);
	if (info.cwd.empty())
		info.cwd = cwd;
	replace_process(t, tid, info);
	// The main thread goes by the process's name, and a reused tid may still hold an old one of
	// its own.
	t->threads[tid].comm.clear();
}

void learn_clone_parent(process_table *t, const record_view &v, int64_t tid, int64_t child)
{
	// tid made the call and child is the id it got back. With the caller's process unknown there
	// is nothing to copy, so nothing is learnt.
	const process_info *parent = process_of(t, tid);
	if (!parent)
		return;
	const int64_t parent_pid = parent->pid;
	if (has_clone_thread_flag(v)) {
		thread_entry &e = attach(t, child, parent_pid);
		// A new thread starts with the name of the thread that created it.
		if (const std::string *n = thread_name_of(t, tid))
			e.comm = *n;
		return;
	}
	/* The child's own side may have come first: it is the better
	 * source. An entry of another parent, or an old one, is a process
	 * whose exit was lost: the pid now names the new one. */
	auto it = t->processes.find(child);
	// The entry counts as this very clone's when the parent matches and it was born less than a
	// second before: born at 5.0 s, it is kept for a parent's event at 5.2 s and replaced for one
	// at 9.0 s. An entry with born_ns 0 is replaced too.
	if (it != t->processes.end() && it->second.ppid == parent_pid && it->second.born_ns &&
	    v.hdr.timestamp_ns - it->second.born_ns < 1000000000ull && v.hdr.timestamp_ns >= it->second.born_ns)
		return;
	/* Until the child speaks for itself it runs the parent's program. */
	process_info info = *parent;
	info.threads = 0;
	info.pid = child;
	info.ppid = parent_pid;
	info.born_ns = v.hdr.timestamp_ns;
	// The calling thread's own name goes to the child, ahead of the name of its process.
	if (const std::string *n = thread_name_of(t, tid))
		info.comm = *n;
	replace_process(t, child, info);
	t->threads[child].comm.clear();
}

void learn_exec(process_table *t, const record_view &v, int64_t tid)
{
	// An exec keeps the process and changes its program: ppid, born_ns and the thread count stay.
	// Without a pid in the event, the thread must be known already or be found by the source.
	int64_t pid = param_s(v, "pid", -1);
	if (pid > 0)
		attach(t, tid, pid);
	else if (!process_of(t, tid))
		return;
	thread_entry &e = t->threads[tid];
	// The new program's comm names the process, so a name the thread had before must not hide it.
	e.comm.clear();
	process_info &p = t->processes[e.pid];
	std::string cwd = p.cwd;
	take_snapshot(&p, v);
	if (p.cwd.empty())
		p.cwd = cwd;
}

void learn_rename(process_table *t, const record_view &v, int64_t tid)
{
	int i = param_index(v, "option");
	if (i < 0 || param_s(v, "res", -1) != 0)
		return;
	param_value opt = decode_param(v, (uint32_t)i);
	const char *n = enum_name(opt.names, opt.u);
	std::string name;
	if (!n || strcmp(n, "PR_SET_NAME") || !param_str(v, "arg2_str", &name))
		return;
	auto it = t->threads.find(tid);
	if (it == t->threads.end())
		return;
	/* The main thread's name is the process's; any other thread's is
	 * its own. */
	if (tid == it->second.pid) {
		t->processes[tid].comm = name;
		it->second.comm.clear();
	} else {
		const process_info &p = t->processes[it->second.pid];
		// A name equal to the process's is stored as empty, so the thread counts as having none of
		// its own.
		it->second.comm = name == p.comm ? std::string() : name;
	}
}

void learn_chdir(process_table *t, const record_view &v, int64_t tid)
{
	std::string path;
	if (param_s(v, "res", -1) != 0 || !param_str(v, "path", &path))
		return;
	auto it = t->threads.find(tid);
	if (it == t->threads.end())
		return;
	auto p = t->processes.find(it->second.pid);
	// A relative path on top of an unknown directory gives an empty string, so the directory stays
	// unknown until an absolute path or a snapshot supplies it.
	if (p != t->processes.end())
		p->second.cwd = resolve_cwd(p->second.cwd, path);
}

} // namespace

// A failed question to the source puts the id in asked, and later lookups return null at once
// until attach adds the thread or the set is emptied. The returned pointer leads into the map and
// lasts only until that process is erased, by process_forget_exited or by attach making room or
// moving a thread.
const process_info *process_of(process_table *t, int64_t tid)
{
	auto it = t->threads.find(tid);
	if (it == t->threads.end()) {
		if (!t->source || t->asked.count(tid))
			return nullptr;
		int64_t pid = -1;
		process_info info;
		if (!t->source(t->source_ctx, tid, &pid, &info)) {
			// Emptying the whole set bounds its memory at the price of asking again about ids that
			// failed before.
			if (t->asked.size() >= MAX_UNKNOWN_TIDS)
				t->asked.clear();
			t->asked.insert(tid);
			return nullptr;
		}
		// A process already in the table keeps what the events taught; the answer then only tells
		// which process the thread belongs to.
		if (!t->processes.count(pid))
			process_add(t, tid, info);
		else
			attach(t, tid, pid);
		it = t->threads.find(tid);
		if (it == t->threads.end())
			return nullptr;
	}
	auto p = t->processes.find(it->second.pid);
	return p == t->processes.end() ? nullptr : &p->second;
}

// Null means that the process's comm applies, or that the thread is unknown. Unlike process_of,
// this does not ask the source.
const std::string *thread_name_of(const process_table *t, int64_t tid)
{
	auto it = t->threads.find(tid);
	return it == t->threads.end() || it->second.comm.empty() ? nullptr : &it->second.comm;
}

void process_add(process_table *t, int64_t tid, const process_info &info)
{
	replace_process(t, tid, info);
}

bool is_clone_event(const record_view &v)
{
	return kind_of(v) == PK_CLONE;
}

bool is_process_event(const record_view &v)
{
	return kind_of(v) != PK_NONE;
}

void process_learn(process_table *t, const record_view &v)
{
	if (!v.event)
		return;
	const int64_t tid = (int64_t)v.hdr.thread_id;
	// The clock only moves forward, so an event that arrives out of order cannot make its thread
	// look older to age_out.
	if (v.hdr.timestamp_ns > t->now_ns)
		t->now_ns = v.hdr.timestamp_ns;
	auto known = t->threads.find(tid);
	if (known != t->threads.end())
		known->second.seen_ns = t->now_ns;
	switch (kind_of(v)) {
	case PK_PROCEXIT:
		// Queued only, so that the thread and its process can still be looked up while this event
		// is handled.
		t->exited.push_back(tid);
		return;
	case PK_CLONE: {
		int64_t res = param_s(v, "res", -1);
		int64_t pid = param_s(v, "pid", -1);
		// A clone returns twice: 0 on the child's side and the child's id on the caller's. A
		// failed call has a negative res and matches neither.
		if (res == 0 && pid > 0)
			learn_clone_child(t, v, tid, pid);
		else if (res > 0)
			learn_clone_parent(t, v, tid, res);
		return;
	}
	case PK_EXEC:
		if (param_s(v, "res", -1) == 0)
			learn_exec(t, v, tid);
		return;
	case PK_PRCTL:
		learn_rename(t, v, tid);
		return;
	case PK_CHDIR:
		learn_chdir(t, v, tid);
		return;
	default: /* fchdir: the descriptor table knows its directory */
		return;
	}
}

// Works on the text alone: "/a/b" with "../c" becomes "/a/b/../c", where ".." removes b, and the
// result is "/a/c". A ".." at the root has no effect, and empty components from doubled slashes
// are skipped.
std::string resolve_cwd(const std::string &cwd, const std::string &path)
{
	if (path.empty())
		return cwd;
	if (path[0] != '/' && cwd.empty())
		return "";
	std::string full = path[0] == '/' ? path : cwd + "/" + path;
	std::vector<std::string> parts;
	size_t i = 0;
	while (i <= full.size()) {
		size_t j = full.find('/', i);
		if (j == std::string::npos)
			j = full.size();
		std::string c = full.substr(i, j - i);
		if (c == "..") {
			if (!parts.empty())
				parts.pop_back();
		} else if (!c.empty() && c != ".") {
			parts.push_back(c);
		}
		i = j + 1;
	}
	std::string out;
	for (const std::string &c : parts)
		out += "/" + c;
	return out.empty() ? "/" : out;
}

void process_forget_exited(process_table *t)
{
	for (int64_t tid : t->exited) {
		auto it = t->threads.find(tid);
		if (it == t->threads.end())
			continue;
		auto p = t->processes.find(it->second.pid);
		// The main thread's exit removes the process even while other threads are listed, and
		// process_of then gives null for those. Another thread's exit lowers the count, and the
		// last one takes the process along.
		if (p != t->processes.end() && (p->second.threads <= 1 || tid == p->second.pid))
			t->processes.erase(p);
		else if (p != t->processes.end())
			p->second.threads--;
		t->threads.erase(it);
	}
	t->exited.clear();
}

std::string container_id_of(const std::string &path)
{
	static const char *const prefixes[] = { "docker-", "cri-containerd-", "crio-", "libpod-", "containerd-" };
	size_t start = 0;
	/* Look at every component; the innermost id wins. */
	std::string found;
	while (start <= path.size()) {
		size_t end = path.find('/', start);
		if (end == std::string::npos)
			end = path.size();
		std::string comp = path.substr(start, end - start);
		size_t at = std::string::npos;
		for (const char *pre : prefixes) {
			size_t n = strlen(pre);
			if (comp.compare(0, n, pre) == 0) {
				at = n;
				break;
			}
		}
		if (at == std::string::npos)
			at = 0;
		// In "docker-", 64 digits and ".scope", at is 7 and the suffix starts at 71; a bare
		// component of 64 digits passes with at 0. Any other ending disqualifies the component.
		// The result is the first 12 digits.
		if (is_hex_id(comp, at) &&
		    (at + 64 == comp.size() || comp.compare(at + 64, std::string::npos, ".scope") == 0))
			found = comp.substr(at, 12);
		start = end + 1;
	}
	return found;
}

// Prefers the first "0::" entry; without one, the first path other than "/" wins, and "/" remains
// only if nothing better follows.
std::string cgroup_of_list(const uint8_t *p, size_t len)
{
	std::string first, unified;
	size_t i = 0;
	while (i < len) {
		size_t j = i;
		while (j < len && p[j] != 0 && p[j] != '\n')
			j++;
		std::string e(reinterpret_cast<const char *>(p + i), j - i);
		/* "cpu=/a/b" from the events, "0::/a/b" or "4:cpu:/a/b" from /proc. */
		std::string path;
		bool is_unified = false;
		size_t eq = e.find('=');
		size_t slash = e.find('/');
		// The equals sign separates only when it stands before the first slash: "cpu=/a/b" gives
		// "/a/b", while "0::/a=b" takes the colon branch and gives "/a=b".
		if (eq != std::string::npos && (slash == std::string::npos || eq < slash)) {
			path = e.substr(eq + 1);
		} else if (size_t c2 = e.find(':', e.find(':') + 1); e.find(':') != std::string::npos && c2 != std::string::npos) {
			path = e.substr(c2 + 1);
			is_unified = e.compare(0, 3, "0::") == 0;
		}
		if (!path.empty()) {
			/* A controller that is not enabled below the root (cgroup
			 * v2) shows "/": the first entry with a real path names
			 * the process's cgroup. */
			if (first.empty() || (first == "/" && path != "/"))
				first = path;
			if (is_unified && unified.empty())
				unified = path;
		}
		i = j + 1;
	}
	return unified.empty() ? first : unified;
}

namespace {

// Reads until the end because files under /proc do not report their real size; stops once 64 KiB
// are held. A file that cannot be opened gives an empty string.
std::string read_small(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "";
	std::string s;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0 && s.size() < 65536)
		s.append(buf, (size_t)n);
	close(fd);
	return s;
}

int64_t status_field(const std::string &status, const char *key)
{
	// The newline ties the key to the start of a line, which is why read_thread puts one before
	// the text. strtoll stops after the first number, so of the several ids on the Uid line the
	// real one is taken.
	std::string k = std::string("\n") + key + ":";
	size_t at = status.find(k);
	if (at == std::string::npos)
		return -1;
	return strtoll(status.c_str() + at + k.size(), nullptr, 10);
}

// Fails when status is unreadable or names no process, as when the thread has just ended. The exe
// and cwd links may be unreadable on their own, and then those fields stay empty.
bool read_thread(const std::string &dir, int64_t *pid, process_info *info)
{
	std::string status = "\n" + read_small(dir + "/status");
	if (status.size() < 2)
		return false;
	*pid = status_field(status, "Tgid");
	if (*pid <= 0)
		return false;
	info->pid = *pid;
	info->ppid = status_field(status, "PPid");
	info->uid = status_field(status, "Uid");
	size_t at = status.find("\nName:");
	if (at != std::string::npos) {
		size_t b = status.find_first_not_of(" \t", at + 6);
		size_t e = status.find('\n', b);
		if (b != std::string::npos)
			info->comm = status.substr(b, e - b);
	}
	char exe[4096];
	ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
	if (n > 0)
		info->exe.assign(exe, (size_t)n);
	n = readlink((dir + "/cwd").c_str(), exe, sizeof exe - 1);
	if (n > 0)
		info->cwd.assign(exe, (size_t)n);
	std::string cg = read_small(dir + "/cgroup");
	info->cgroup = cgroup_of_list(reinterpret_cast<const uint8_t *>(cg.data()), cg.size());
	info->container = container_id_of(info->cgroup);
	return true;
}

bool all_digits(const char *s)
{
	if (!*s)
		return false;
	for (; *s; s++)
		if (*s < '0' || *s > '9')
			return false;
	return true;
}

} // namespace

bool proc_thread_source(void *ctx, int64_t tid, int64_t *pid, process_info *info)
{
	const char *root = ctx ? static_cast<const char *>(ctx) : "/proc";
	// Linux resolves /proc/<tid> for any thread, although a listing of /proc shows only main
	// threads; Tgid in its status then names the process.
	return read_thread(std::string(root) + "/" + std::to_string(tid), pid, info);
}

void process_seed_from_proc(process_table *t, const char *proc_root)
{
	DIR *d = opendir(proc_root);
	if (!d)
		return;
	while (struct dirent *e = readdir(d)) {
		if (!all_digits(e->d_name))
			continue;
		std::string pdir = std::string(proc_root) + "/" + e->d_name;
		int64_t pid = -1;
		process_info info;
		if (!read_thread(pdir, &pid, &info))
			continue;
		process_add(t, pid, info);
		std::string tdir = pdir + "/task";
		if (DIR *td = opendir(tdir.c_str())) {
			// The main thread is in the table already. The others are added with the same facts,
			// and replace_process keeps the count growing.
			while (struct dirent *te = readdir(td))
				if (all_digits(te->d_name) && strtoll(te->d_name, nullptr, 10) != pid)
					process_add(t, strtoll(te->d_name, nullptr, 10), info);
			closedir(td);
		}
	}
	closedir(d);
}

std::string process_table_save(const process_table &t)
{
	/* One JSON object per process, with its threads: small, readable,
	 * and easy to extend without a new format version. */
	std::unordered_map<int64_t, std::vector<int64_t>> threads;
	// Grouped up front, so the threads are walked once and not once per process.
	for (auto &[tid, e] : t.threads)
		threads[e.pid].push_back(tid);
	std::string out;
	for (auto &[pid, p] : t.processes) {
		nlohmann::json j;
		j["pid"] = p.pid;
		j["ppid"] = p.ppid;
		j["comm"] = p.comm;
		j["exe"] = p.exe;
		j["uid"] = p.uid;
		j["cgroup"] = p.cgroup;
		if (!p.cwd.empty())
			j["cwd"] = p.cwd;
		j["tids"] = threads[pid];
		/* Threads renamed by prctl keep their own names. */
		nlohmann::json names = nlohmann::json::object();
		for (int64_t tid : threads[pid]) {
			const std::string *own = thread_name_of(&t, tid);
			if (own)
				names[std::to_string(tid)] = *own;
		}
		if (!names.empty())
			j["names"] = names;
		// Names and paths may hold bytes that are not valid UTF-8; they are replaced here, where
		// the default handler would throw.
		out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
		out += '\n';
	}
	return out;
}

namespace {

bool load_lines(process_table *t, const uint8_t *p, size_t len)
{
	std::string s(reinterpret_cast<const char *>(p), len);
	size_t i = 0;
	while (i < s.size()) {
		size_t e = s.find('\n', i);
		if (e == std::string::npos)
			e = s.size();
		if (e > i) {
			// This parse reports bad text without throwing, but j.value below throws on a field of
			// the wrong type, which process_table_load turns into false. Lines before the damage
			// stay loaded.
			nlohmann::json j = nlohmann::json::parse(s.begin() + (long)i, s.begin() + (long)e, nullptr, false);
			if (j.is_discarded() || !j.is_object() || !j.contains("pid") || !j["pid"].is_number_integer())
				return false;
			process_info info;
			info.pid = j["pid"].get<int64_t>();
			info.ppid = j.value("ppid", (int64_t)-1);
			info.comm = j.value("comm", std::string());
			info.exe = j.value("exe", std::string());
			info.uid = j.value("uid", (int64_t)-1);
			info.cgroup = j.value("cgroup", std::string());
			// The saved line has no container; it is derived again from the cgroup.
			info.container = container_id_of(info.cgroup);
			info.cwd = j.value("cwd", std::string());
			process_add(t, info.pid, info);
			if (j.contains("tids") && j["tids"].is_array())
				for (auto &tid : j["tids"])
					if (tid.is_number_integer() && tid.get<int64_t>() != info.pid)
						process_add(t, tid.get<int64_t>(), info);
			if (j.contains("names") && j["names"].is_object())
				for (auto &[tid, name] : j["names"].items()) {
					auto th = t->threads.find(strtoll(tid.c_str(), nullptr, 10));
					// A name is accepted only for a thread of this process other than the main
					// one, whose name is info.comm.
					if (th != t->threads.end() && th->second.pid == info.pid && name.is_string() &&
					    th->first != info.pid)
						th->second.comm = name.get<std::string>();
				}
		}
		i = e + 1;
	}
	return true;
}

} // namespace

bool process_table_load(process_table *t, const uint8_t *p, size_t len)
{
	/* The block comes from a file: any type mismatch is a damaged block. */
	try {
		return load_lines(t, p, len);
	} catch (const std::exception &) {
		return false;
	}
}

} // namespace orvik
