/*
 * The descriptor table.
 */
#include "process/fd_table.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "orvik/decode.h"
#include "tables/event_catalogue.h"

namespace orvik {

namespace {

// The two spellings of close-on-exec are different bits: 0x1000 here against octal 02000000
// (0x80000) below. Which one applies depends on whether an event's flags were translated to the
// catalogue's bits or kept as the kernel's, so testing with the wrong constant silently loses the
// mark.
constexpr uint64_t O_CLOEXEC_FLAG = 0x1000;  /* the catalogue's open flag */
constexpr uint64_t SOCK_CLOEXEC_RAW = 02000000; /* the kernel's, in socket's type and accept4's flags */
constexpr uint64_t O_CLOEXEC_RAW = 02000000;    /* the kernel's, in pipe2's and dup3's flags */

// Reads a numeric parameter by name, leaving *out untouched when the event has no such parameter
// or it is not a number. Unsigned values are cast, so one above INT64_MAX comes out negative: an
// all-ones 64-bit value reads as -1.
bool num(const record_view &v, const char *name, int64_t *out)
{
	int i = param_index(v, name);
	if (i < 0)
		return false;
	param_value p = decode_param(v, (uint32_t)i);
	if (p.cls == VAL_SIGNED)
		*out = p.s;
	else if (p.cls == VAL_UNSIGNED)
		*out = (int64_t)p.u;
	else
		return false;
	return true;
}

// The default also stands for "this event has no such parameter", which lets one handler serve
// calls with and without it, such as accept and accept4 with their flags.
int64_t num_or(const record_view &v, const char *name, int64_t dflt)
{
	int64_t n;
	return num(v, name, &n) ? n : dflt;
}

bool str(const record_view &v, const char *name, std::string *out)
{
	int i = param_index(v, name);
	if (i < 0)
		return false;
	param_value p = decode_param(v, (uint32_t)i);
	if (p.cls != VAL_STRING)
		return false;
	// Copied by length, since the parameter is a view into the record's bytes and the descriptor
	// table outlives the record.
	out->assign(reinterpret_cast<const char *>(p.data), p.len);
	return true;
}

bool tuple_of(const record_view &v, socktuple_value *t)
{
	int i = param_index(v, "tuple");
	if (i < 0)
		return false;
	param_value p = decode_param(v, (uint32_t)i);
	return p.cls == VAL_BLOCK && decode_socktuple(p.data, p.len, t);
}

/* The table used least recently goes (never keep's). */
void bound(fd_table *t, int64_t keep)
{
	if (t->procs.size() <= t->max_processes)
		return;
	auto oldest = t->procs.end();
	// A linear scan for the smallest use stamp. One table goes per call, which is enough as long
	// as callers add one process at a time and call this after each.
	for (auto it = t->procs.begin(); it != t->procs.end(); ++it)
		if (it->first != keep && (oldest == t->procs.end() || it->second.used < oldest->second.used))
			oldest = it;
	if (oldest != t->procs.end())
		t->procs.erase(oldest);
}

// Gets a process's table, making it on first use and filling it through the seed hook when one is
// set. Even a lookup can therefore add a table and evict another process's, so a reference or
// pointer into one table should not be held across a call for a different process.
process_fds &table_of(fd_table *t, int64_t pid)
{
	auto it = t->procs.find(pid);
	if (it == t->procs.end()) {
		it = t->procs.emplace(pid, process_fds{}).first;
		if (t->seed)
			t->seed(t->seed_ctx, pid, &it->second.fds);
		// The new table still has no use stamp of its own and would look like the oldest; passing
		// its pid as the one to keep stops it from being evicted at once.
		bound(t, pid);
		it = t->procs.find(pid);
	}
	it->second.used = ++t->clock;
	return it->second;
}

// Adds or replaces one descriptor; a negative number, the usual default for a missing one, is
// ignored.
void put(process_fds &p, int64_t fd, const fd_info &f)
{
	if (fd < 0)
		return;
	// A full table gives up its highest-numbered descriptor, the last in map order, to make room.
	// Replacing a number already present does not grow the table, so nothing is dropped then.
	if (p.fds.size() >= MAX_FDS_PER_PROCESS && !p.fds.count(fd))
		p.fds.erase(std::prev(p.fds.end()));
	p.fds[fd] = f;
}

void learn_open(process_fds &p, const process_info *proc, const record_view &v, int64_t fd)
{
	fd_info f;
	f.kind = FDK_FILE;
	std::string name;
	str(v, "name", &name);
	// -100 is Linux's AT_FDCWD, so calls without a dirfd parameter, such as open, resolve against
	// the working directory like openat with AT_FDCWD.
	int64_t dirfd = num_or(v, "dirfd", -100);
	std::string base = proc ? proc->cwd : "";
	if (dirfd >= 0) {
		auto d = p.fds.find(dirfd);
		// An unknown directory descriptor gives an empty base, and the name is then kept relative
		// as it was passed rather than joined to the wrong directory.
		base = d != p.fds.end() ? d->second.path : "";
	}
	// Three cases: "/etc/hosts" is resolved from the root whatever the base; "a.txt" with base
	// "/tmp" is resolved against /tmp; "a.txt" with no known base stays "a.txt".
	f.path = !name.empty() && name[0] == '/' ? resolve_cwd("/", name) : base.empty() ? name : resolve_cwd(base, name);
	f.cloexec = (num_or(v, "flags", 0) & (int64_t)O_CLOEXEC_FLAG) != 0;
	put(p, fd, f);
}

/* What an event does to descriptors, by its code: looked up once per code
 * rather than by comparing names per event. */
enum fd_action : uint8_t { FA_NONE, FA_PROCEXIT, FA_CLONE, FA_EXEC, FA_FCHDIR, FA_OPEN, FA_CLOSE, FA_CLOSE_RANGE,
			   FA_SOCKET, FA_ACCEPT, FA_CONNECT, FA_PIPE, FA_SOCKETPAIR, FA_DUP, FA_DUP3, FA_FCNTL, FA_MAKES };

struct code_action {
	uint8_t action = FA_NONE;
	uint8_t kind = FDK_OTHER; /* FA_MAKES: what it makes */
};

code_action action_of(const record_view &v)
{
	// Built once, on the first call, by matching each catalogue name against the list; afterwards
	// an event costs one index by its code. A call missing from the list keeps FA_NONE and is
	// ignored by fd_learn.
	static const std::vector<code_action> actions = [] {
		struct named_action { const char *name; fd_action action; fd_kind kind; };
		static const named_action exits[] = {
			{ "execve", FA_EXEC, FDK_OTHER },          { "execveat", FA_EXEC, FDK_OTHER },
			{ "fchdir", FA_FCHDIR, FDK_OTHER },        { "open", FA_OPEN, FDK_FILE },
			{ "openat", FA_OPEN, FDK_FILE },           { "openat2", FA_OPEN, FDK_FILE },
			{ "creat", FA_OPEN, FDK_FILE },            { "open_by_handle_at", FA_OPEN, FDK_FILE },
			{ "close", FA_CLOSE, FDK_OTHER },          { "close_range", FA_CLOSE_RANGE, FDK_OTHER },
			{ "socket", FA_SOCKET, FDK_SOCKET },       { "accept", FA_ACCEPT, FDK_SOCKET },
			{ "accept4", FA_ACCEPT, FDK_SOCKET },      { "connect", FA_CONNECT, FDK_SOCKET },
			{ "pipe", FA_PIPE, FDK_PIPE },             { "pipe2", FA_PIPE, FDK_PIPE },
			{ "socketpair", FA_SOCKETPAIR, FDK_SOCKET }, { "dup", FA_DUP, FDK_OTHER },
			{ "dup2", FA_DUP, FDK_OTHER },             { "dup3", FA_DUP3, FDK_OTHER },
			{ "fcntl", FA_FCNTL, FDK_OTHER },          { "eventfd", FA_MAKES, FDK_EVENTFD },
			{ "eventfd2", FA_MAKES, FDK_EVENTFD },     { "epoll_create", FA_MAKES, FDK_EPOLL },
			{ "epoll_create1", FA_MAKES, FDK_EPOLL },  { "inotify_init", FA_MAKES, FDK_INOTIFY },
			{ "inotify_init1", FA_MAKES, FDK_INOTIFY }, { "timerfd_create", FA_MAKES, FDK_TIMERFD },
			{ "signalfd", FA_MAKES, FDK_SIGNALFD },    { "signalfd4", FA_MAKES, FDK_SIGNALFD },
			{ "memfd_create", FA_MAKES, FDK_MEMFD },
		};
		std::vector<code_action> a(PPM_EVENT_COUNT);
		for (uint32_t code = 0; code < PPM_EVENT_COUNT; code++) {
			const char *n = g_event_info[code].name;
			if (!n)
				continue;
			// Tested before the parity check, so procexit is taken whether its code is even or
			// odd.
			if (!strcmp(n, "procexit")) {
				a[code].action = FA_PROCEXIT;
				continue;
			}
			// Entry events are left out because their call has no result yet; acting on them would
			// change the table for calls that may still fail.
			if (!is_exit_event(code))
				continue;
			for (const named_action &e : exits)
				if (!strcmp(n, e.name)) {
					a[code].action = e.action;
					a[code].kind = e.kind;
				}
		}
		return a;
	}();
	if (!v.event || v.hdr.event_type >= PPM_EVENT_COUNT)
		return code_action{};
	// Clone events are recognised by is_clone_event rather than through the name list, so this has
	// to come before the table lookup.
	if (is_clone_event(v)) {
		code_action c;
		c.action = FA_CLONE;
		return c;
	}
	return actions[v.hdr.event_type];
}

/* fcntl's F_DUPFD and F_DUPFD_CLOEXEC (null for another command). */
const char *fcntl_dup_command(const record_view &v)
{
	int i = param_index(v, "cmd");
	if (i < 0)
		return nullptr;
	param_value c = decode_param(v, (uint32_t)i);
	// The command is compared by its catalogue name, so the raw number never has to be known here.
	const char *cmd = enum_name(c.names, c.u);
	return cmd && (!strcmp(cmd, "F_DUPFD") || !strcmp(cmd, "F_DUPFD_CLOEXEC")) ? cmd : nullptr;
}

} // namespace

// Applies one event to the tables. Process exit, clone and exec are handled first because they
// concern whole tables and read the result their own way; the rest share one check that drops
// failed calls, then change single descriptors. The process table is consulted to turn the thread
// into its process, since descriptors are kept per process.
void fd_learn(fd_table *t, process_table *procs, const record_view &v)
{
	const code_action what = action_of(v);
	if (what.action == FA_NONE)
		return;
	const int64_t tid = (int64_t)v.hdr.thread_id;
	if (what.action == FA_PROCEXIT) {
		/* The main thread's exit drops the process's table. */
		auto it = procs->threads.find(tid);
		// The thread must still be in the process table at this point: if it was removed before
		// this event is learned, the descriptor table stays until it is evicted.
		if (it != procs->threads.end() && it->second.pid == tid)
			t->procs.erase(tid);
		return;
	}
	const process_info *proc = process_of(procs, tid);
	if (!proc)
		return;
	const int64_t pid = proc->pid;
	if (what.action == FA_CLONE) {
		int64_t res = num_or(v, "res", -1);
		// A clone returns twice. In the parent, thread 100 with result 101 gives child 101; in the
		// child, thread 101 with result 0 also gives 101. A failed or missing result gives -1 and
		// is dropped.
		int64_t child = res > 0 ? res : res == 0 ? tid : -1;
		if (child <= 0)
			return;
		const process_info *cp = process_of(procs, child);
		// Whichever of the two returns is seen first makes the copy. The second finds the table
		// present and leaves it, so descriptors the child has already opened or closed are not
		// overwritten by the parent's.
		if (!cp || cp->pid != child || t->procs.count(child))
			return; /* a thread shares its process's table */
		// In the child's own return the event's pid is the child itself, so the parent comes from
		// the process table.
		int64_t parent = res > 0 ? pid : cp->ppid;
		auto pt = t->procs.find(parent);
		// Without a parent table nothing is copied, and the child's is made by table_of when it is
		// first needed.
		if (pt != t->procs.end()) {
			process_fds copy = pt->second;
			copy.used = ++t->clock;
			t->procs[child] = copy;
			bound(t, child);
		}
		return;
	}
	if (what.action == FA_EXEC) {
		// Only a successful exec closes the marked descriptors; a missing result counts as failure
		// here.
		if (num_or(v, "res", -1) != 0)
			return;
		auto it = t->procs.find(pid);
		// No table is created just to prune it; table_of makes one later if an event needs it.
		if (it == t->procs.end())
			return;
		for (auto f = it->second.fds.begin(); f != it->second.fds.end();)
			f = f->second.cloexec ? it->second.fds.erase(f) : std::next(f);
		return;
	}
	// A missing result counts as success, for events that report only a descriptor.
	int64_t res = num_or(v, "res", 0);
	if (res < 0)
		return;
	switch (what.action) {
	case FA_FCHDIR: {
		/* The directory the descriptor was opened as; unknown
		 * descriptors leave the working directory as it was. */
		const fd_info *f = res == 0 ? fd_of(t, pid, num_or(v, "fd", -1)) : nullptr;
		auto p = procs->processes.find(pid);
		// Only an absolute path may become the working directory, because learn_open resolves
		// later relative names against it.
		if (f && f->kind == FDK_FILE && !f->path.empty() && f->path[0] == '/' && p != procs->processes.end())
			p->second.cwd = f->path;
		return;
	}
	case FA_OPEN: {
		int64_t fd = num_or(v, "fd", -1);
		if (fd >= 0)
			learn_open(table_of(t, pid), proc, v, fd);
		return;
	}
	case FA_CLOSE:
		table_of(t, pid).fds.erase(num_or(v, "fd", -1));
		return;
	case FA_CLOSE_RANGE: {
		// A missing last becomes -1, which as unsigned is the largest value, so the range runs to
		// the end of the table. With first 3 and last 5, descriptors 3 and 4 are handled and the
		// loop stops at 6.
		int64_t first = num_or(v, "first", 0), last = num_or(v, "last", -1);
		process_fds &p = table_of(t, pid);
		/* CLOSE_RANGE_CLOEXEC (4) marks instead of closing. */
		bool mark = (num_or(v, "flags", 0) & 4) != 0;
		for (auto f = p.fds.lower_bound(first); f != p.fds.end() && (uint64_t)f->first <= (uint64_t)last;)
			if (mark) {
				f->second.cloexec = true;
				++f;
			} else {
				f = p.fds.erase(f);
			}
		return;
	}
	case FA_SOCKET: {
		fd_info f;
		f.kind = FDK_SOCKET;
		/* The family is known from the start; the addresses once it
		 * connects or is accepted. */
		const int64_t domain = num_or(v, "domain", 0);
		if (domain == FAMILY_UNIX || domain == FAMILY_INET || domain == FAMILY_INET6)
			f.tuple.family = (uint8_t)domain;
		int64_t type = num_or(v, "type", 0);
		// The low four bits hold the socket type and the rest are flags: 02000001 gives type 1
		// (SOCK_STREAM) with close-on-exec set.
		f.sock_type = (uint32_t)(type & 0xf);
		f.cloexec = (type & (int64_t)SOCK_CLOEXEC_RAW) != 0;
		put(table_of(t, pid), num_or(v, "fd", -1), f);
		return;
	}
	case FA_ACCEPT: {
		fd_info f;
		f.kind = FDK_SOCKET;
		f.has_tuple = tuple_of(v, &f.tuple);
		f.cloexec = (num_or(v, "flags", 0) & (int64_t)SOCK_CLOEXEC_RAW) != 0;
		// accept takes no type argument, so the new socket is recorded as SOCK_STREAM, value 1.
		f.sock_type = 1;
		put(table_of(t, pid), num_or(v, "fd", -1), f);
		return;
	}
	case FA_CONNECT: {
		process_fds &p = table_of(t, pid);
		auto it = p.fds.find(num_or(v, "fd", -1));
		socktuple_value tu;
		if (tuple_of(v, &tu)) {
			// A socket made before tracking began may be unknown; a connect that carries addresses
			// is enough to add it.
			if (it == p.fds.end()) {
				fd_info f;
				f.kind = FDK_SOCKET;
				it = p.fds.emplace(num_or(v, "fd", -1), f).first;
			}
			it->second.tuple = tu;
			it->second.has_tuple = true;
		}
		return;
	}
	case FA_PIPE:
	case FA_SOCKETPAIR: {
		fd_info f;
		f.kind = (fd_kind)what.kind;
		f.ino = (uint64_t)num_or(v, "ino", 0);
		f.cloexec = (num_or(v, "flags", 0) & (int64_t)O_CLOEXEC_RAW) != 0;
		if (what.action == FA_SOCKETPAIR) {
			// A marker rather than a path: a pair gets no tuple here, and fd_type_name reads this
			// text to answer "unix".
			f.path = "UNIX";
			f.sock_type = (uint32_t)(num_or(v, "type", 0) & 0xf);
		}
		process_fds &p = table_of(t, pid);
		put(p, num_or(v, "fd1", -1), f);
		put(p, num_or(v, "fd2", -1), f);
		return;
	}
	case FA_DUP:
	case FA_DUP3:
	case FA_FCNTL: {
		const char *dup_cmd = what.action == FA_FCNTL ? fcntl_dup_command(v) : nullptr;
		if (what.action == FA_FCNTL && !dup_cmd)
			return;
		process_fds &p = table_of(t, pid);
		int64_t old = num_or(v, what.action == FA_FCNTL ? "fd" : "oldfd", -1);
		auto it = p.fds.find(old);
		if (it == p.fds.end()) {
			// The source is unknown, but the target number now refers to it; forgetting the old
			// entry is better than showing a file that was replaced.
			p.fds.erase(res);
			return;
		}
		// A copy, not a reference, because put may evict the very entry being duplicated when the
		// table is full.
		fd_info f = it->second;
		// Close-on-exec belongs to the descriptor, not to the open file, so it is not inherited
		// from the source: dup3 takes it from its flags, fcntl from the command.
		f.cloexec = what.action == FA_DUP3 ? (num_or(v, "flags", 0) & (int64_t)O_CLOEXEC_RAW) != 0
			    : dup_cmd ? !strcmp(dup_cmd, "F_DUPFD_CLOEXEC") : false;
		put(p, res, f);
		return;
	}
	case FA_MAKES: {
		fd_info f;
		f.kind = (fd_kind)what.kind;
		if (f.kind == FDK_MEMFD)
			str(v, "name", &f.path);
		int64_t fd = num_or(v, "fd", res);
		if (f.kind == FDK_SIGNALFD && num_or(v, "fd", -1) >= 0)
			fd = res; /* signalfd's fd is its argument; the result is the descriptor */
		put(table_of(t, pid), fd, f);
		return;
	}
	default:
		return;
	}
}

// Goes through table_of, so asking may seed a table and refreshes its use stamp. The pointer is
// into the table and lasts only until that entry or its table is removed.
const fd_info *fd_of(fd_table *t, int64_t pid, int64_t fd)
{
	process_fds &p = table_of(t, pid);
	auto it = p.fds.find(fd);
	return it == p.fds.end() ? nullptr : &it->second;
}

const char *fd_type_name(const fd_info &f)
{
	switch (f.kind) {
	case FDK_FILE: return "file";
	case FDK_SOCKET:
		// The family alone is enough, so a socket is already shown as "ipv4" before it has any
		// address.
		if (f.has_tuple || f.tuple.family)
			return f.tuple.family == FAMILY_INET ? "ipv4" : f.tuple.family == FAMILY_INET6 ? "ipv6" : "unix";
		return f.path == "UNIX" ? "unix" : "socket";
	case FDK_PIPE: return "pipe";
	case FDK_EVENTFD: return "eventfd";
	case FDK_EPOLL: return "epoll";
	case FDK_INOTIFY: return "inotify";
	case FDK_TIMERFD: return "timerfd";
	case FDK_SIGNALFD: return "signalfd";
	case FDK_MEMFD: return "memfd";
	default: return "other";
	}
}

void fd_seed_all(fd_table *t, const process_table &procs)
{
	// Processes that already have a table are skipped, keeping what events taught it. The process
	// limit still applies, so with more processes than it allows, earlier tables are evicted along
	// the way.
	for (const auto &[pid, info] : procs.processes)
		if (!t->procs.count(pid))
			table_of(t, pid);
}

namespace {

/* The kinds by name in a capture file, in fd_kind order. */
const char *const k_kind_names[] = { "file", "socket", "pipe", "eventfd", "epoll", "inotify", "timerfd",
				     "signalfd", "memfd", "other" };
// This checks the count, not the order: a kind inserted in the middle needs its name at the same
// place. The names are written to captures, so renaming one makes older captures load that kind as
// "other".
static_assert(sizeof k_kind_names / sizeof k_kind_names[0] == FDK_OTHER + 1, "a name per descriptor kind");

std::string hex_of(const uint8_t *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	return s;
}

bool bytes_of_hex(const std::string &s, uint8_t *p, size_t n)
{
	// Two digits per byte exactly, so an address of the wrong size is refused before anything is
	// written.
	if (s.size() != 2 * n)
		return false;
	for (size_t i = 0; i < n; i++) {
		char pair[3] = { s[2 * i], s[2 * i + 1], 0 };
		char *end = nullptr;
		p[i] = (uint8_t)strtoul(pair, &end, 16);
		// strtoul stops at the first character that is not a hex digit; for "4g" end points at the
		// g and the block is refused.
		if (*end)
			return false;
	}
	return true;
}

// Fields at their zero or empty value are left out to keep lines short; fd_of_json restores the
// same values as defaults, so the two must change together.
nlohmann::json fd_json(int64_t fd, const fd_info &f)
{
	nlohmann::json j;
	j["fd"] = fd;
	j["kind"] = k_kind_names[f.kind <= FDK_OTHER ? f.kind : FDK_OTHER];
	if (!f.path.empty())
		j["path"] = f.path;
	if (f.sock_type)
		j["type"] = f.sock_type;
	if (f.ino)
		j["ino"] = f.ino;
	if (f.cloexec)
		j["cloexec"] = true;
	// The family stands alone only without a tuple; otherwise it is written inside the tuple.
	if (!f.has_tuple && f.tuple.family)
		j["family"] = f.tuple.family;
	if (f.has_tuple) {
		const socktuple_value &u = f.tuple;
		nlohmann::json tu;
		tu["family"] = u.family;
		tu["saddr"] = hex_of(u.saddr, sizeof u.saddr);
		tu["daddr"] = hex_of(u.daddr, sizeof u.daddr);
		tu["sport"] = u.sport;
		tu["dport"] = u.dport;
		tu["source_id"] = u.source_id;
		tu["dest_id"] = u.dest_id;
		if (!u.path.empty())
			tu["path"] = u.path;
		j["tuple"] = tu;
	}
	return j;
}

bool fd_of_json(const nlohmann::json &j, int64_t *fd, fd_info *f)
{
	if (!j.is_object() || !j.contains("fd") || !j["fd"].is_number_integer())
		return false;
	*fd = j["fd"].get<int64_t>();
	const std::string kind = j.value("kind", std::string("other"));
	// Set before the search, so a kind name this build does not know loads as "other" instead of
	// failing the capture.
	f->kind = FDK_OTHER;
	for (uint32_t k = 0; k <= FDK_OTHER; k++)
		if (kind == k_kind_names[k])
			f->kind = (fd_kind)k;
	// value() gives the default only when the key is absent; a key of the wrong type throws, and
	// fd_table_load turns that into a failed load.
	f->path = j.value("path", std::string());
	f->sock_type = j.value("type", 0u);
	f->ino = j.value("ino", (uint64_t)0);
	f->cloexec = j.value("cloexec", false);
	f->tuple.family = j.value("family", (uint8_t)0);
	if (j.contains("tuple")) {
		const nlohmann::json &tu = j["tuple"];
		if (!tu.is_object())
			return false;
		socktuple_value &u = f->tuple;
		u.family = tu.value("family", (uint8_t)0);
		if (!bytes_of_hex(tu.value("saddr", std::string()), u.saddr, sizeof u.saddr) ||
		    !bytes_of_hex(tu.value("daddr", std::string()), u.daddr, sizeof u.daddr))
			return false;
		u.sport = tu.value("sport", (uint16_t)0);
		u.dport = tu.value("dport", (uint16_t)0);
		u.source_id = tu.value("source_id", (uint64_t)0);
		u.dest_id = tu.value("dest_id", (uint64_t)0);
		u.path = tu.value("path", std::string());
		f->has_tuple = true;
	}
	return *fd >= 0;
}

// Reads one JSON object per line, skipping blank lines. Each line's table replaces what was held
// for that pid, and the lines before a damaged one stay loaded.
bool load_fd_lines(fd_table *t, const uint8_t *p, size_t len)
{
	const char *s = reinterpret_cast<const char *>(p);
	size_t i = 0;
	while (i < len) {
		const void *nl = memchr(s + i, '\n', len - i);
		size_t e = nl ? (size_t)(static_cast<const char *>(nl) - s) : len;
		if (e > i) {
			// The false argument makes a syntax error return a discarded value instead of
			// throwing.
			nlohmann::json j = nlohmann::json::parse(s + i, s + e, nullptr, false);
			if (j.is_discarded() || !j.is_object() || !j.contains("pid") || !j["pid"].is_number_integer() ||
			    !j.contains("fds") || !j["fds"].is_array())
				return false;
			process_fds table;
			for (const nlohmann::json &entry : j["fds"]) {
				int64_t fd;
				fd_info f;
				if (!fd_of_json(entry, &fd, &f))
					return false;
				put(table, fd, f);
			}
			// Stamps follow line order, so when the block has more processes than the limit, the
			// first lines' tables are evicted first.
			table.used = ++t->clock;
			const int64_t pid = j["pid"].get<int64_t>();
			t->procs[pid] = std::move(table);
			bound(t, pid);
		}
		// Steps over the newline; a last line without one has e equal to len, and this ends the
		// loop.
		i = e + 1;
	}
	return true;
}

} // namespace

std::string fd_table_save(const fd_table &t)
{
	std::string out;
	for (const auto &[pid, table] : t.procs) {
		nlohmann::json j;
		j["pid"] = pid;
		nlohmann::json fds = nlohmann::json::array();
		for (const auto &[fd, f] : table.fds)
			fds.push_back(fd_json(fd, f));
		j["fds"] = fds;
		// Paths are arbitrary bytes, and the default handler would throw on invalid UTF-8. Bad
		// bytes become the replacement character, so such a path does not come back exactly.
		// Newlines inside strings are escaped, which keeps each table on one line.
		out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
		out += '\n';
	}
	return out;
}

bool fd_table_load(fd_table *t, const uint8_t *p, size_t len)
{
	/* The block comes from a file: any type mismatch is a damaged block. */
	try {
		return load_fd_lines(t, p, len);
	} catch (const std::exception &) {
		return false;
	}
}

// Fills a table from the links in a process's fd directory. ctx may name another root as a C
// string, with /proc used when it is null. Returns false, with nothing added, when the directory
// cannot be opened.
bool proc_fd_source(void *ctx, int64_t pid, std::map<int64_t, fd_info> *out)
{
	const char *root = ctx ? static_cast<const char *>(ctx) : "/proc";
	std::string dir = std::string(root) + "/" + std::to_string(pid) + "/fd";
	DIR *d = opendir(dir.c_str());
	if (!d)
		return false;
	while (struct dirent *e = readdir(d)) {
		char *end = nullptr;
		long fd = strtol(e->d_name, &end, 10);
		// Skips "." and "..", where strtol stops at the dot, and anything beyond the table limit.
		if (!*e->d_name || *end || fd < 0 || out->size() >= MAX_FDS_PER_PROCESS)
			continue;
		char link[4096];
		ssize_t n = readlink((dir + "/" + e->d_name).c_str(), link, sizeof link - 1);
		// The process may close a descriptor between readdir and readlink; such an entry is
		// skipped and the rest still read.
		if (n <= 0)
			continue;
		fd_info f;
		// readlink does not terminate its result, so the length has to be given.
		f.path.assign(link, (size_t)n);
		if (f.path.compare(0, 5, "pipe:") == 0) {
			f.kind = FDK_PIPE;
			// The link reads like "pipe:[12345]": skipping six characters reaches the digits, and
			// the conversion stops at the bracket, giving 12345.
			f.ino = strtoull(f.path.c_str() + 6, nullptr, 10);
		} else if (f.path.compare(0, 7, "socket:") == 0) {
			f.kind = FDK_SOCKET;
		} else if (f.path.compare(0, 11, "anon_inode:") == 0) {
			const std::string what = f.path.substr(11);
			f.kind = what.find("eventfd") != std::string::npos ? FDK_EVENTFD
				 : what.find("eventpoll") != std::string::npos ? FDK_EPOLL
				 : what.find("inotify") != std::string::npos ? FDK_INOTIFY
				 : what.find("timerfd") != std::string::npos ? FDK_TIMERFD
				 : what.find("signalfd") != std::string::npos ? FDK_SIGNALFD : FDK_OTHER;
		} else {
			// A memfd's link begins with "/memfd:", so it would otherwise pass for an ordinary
			// file path.
			f.kind = f.path.compare(0, 6, "/memfd") == 0 ? FDK_MEMFD : FDK_FILE;
		}
		(*out)[fd] = f;
	}
	closedir(d);
	return true;
}

} // namespace orvik
