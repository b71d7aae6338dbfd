/*
 * Selection of calls and tracepoints by name.
 */
#include "orvik/selection.h"

#include <string.h>

#include <algorithm>
#include <cctype>

#include "orvik/decode.h"
#include "records/syscall_names.h"
#include "tables/event_codes.h"
#include "tables/event_catalogue.h"
#include "tables/syscall_table.h"
#include "tables/ioctl_abi.h"

namespace orvik {

namespace {

// Turns a list of call, class and tracepoint names into a capture_selection, which holds call
// numbers and a mask with one bit per tracepoint code. resolve_selection builds it through
// add_name and add_call, and the two tracking functions can then widen it. The result is used in
// two ways: apply_selection turns it on in a device_set, while events_of_selection makes the
// lookup tables that selection_matches tests each record against. Both tracking functions and
// resolve_selection leave the call list sorted and free of duplicates, which the binary search and
// the comparison of two selections rely on.
constexpr uint32_t bit(uint32_t code) { return 1u << code; }

/* Tracepoints that report a call beyond its exit. */
uint32_t tracepoints_of_call(uint32_t nr)
{
	// nr indexes the routing table unchecked, so it must be below SYSCALL_TABLE_SIZE. For execve
	// the result holds the exit tracepoint and the exec one, plus the entry tracepoint if all
	// three conditions below hold.
	const char *name = syscall_name_of_nr(nr);
	uint32_t tp = bit(TP_SYS_EXIT);
	if (g_syscall_table[nr].enter_event != 0 && (g_syscall_table[nr].flags & UF_USED) &&
	    core_syscall_has_enter_event(nr))
		tp |= bit(TP_SYS_ENTER);
	if (name && (!strcmp(name, "execve") || !strcmp(name, "execveat")))
		tp |= bit(TP_SCHED_PROC_EXEC);
	if (name && (!strcmp(name, "clone") || !strcmp(name, "clone3")))
		tp |= bit(TP_SCHED_PROC_FORK);
	if (name && (!strcmp(name, "exit") || !strcmp(name, "exit_group")))
		tp |= bit(TP_SCHED_PROCESS_EXIT);
	return tp;
}

bool row_used(uint32_t nr)
{
	// A row with all four fields zero counts as empty; one nonzero field is enough to put the call
	// in the default selection.
	const syscall_route &r = g_syscall_table[nr];
	return r.flags || r.enter_event || r.exit_event || r.syscall_code;
}

void add_call(capture_selection *s, uint32_t nr)
{
	// May append a number that is already there; callers run normalise() once they have added
	// everything.
	s->syscalls.push_back(nr);
	s->tracepoints |= tracepoints_of_call(nr);
}

} // namespace

capture_selection default_selection()
{
	capture_selection s;
	// Going up by number leaves the list sorted and unique, so no normalise() is needed here.
	for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		if (row_used(nr))
			s.syscalls.push_back(nr);
	// The scheduler switch tracepoint is left out, so it has to be asked for by name.
	s.tracepoints = bit(TP_SYS_ENTER) | bit(TP_SYS_EXIT) | bit(TP_SCHED_PROCESS_EXIT) |
			bit(TP_SIGNAL_DELIVER) | bit(TP_SCHED_PROC_FORK) | bit(TP_SCHED_PROC_EXEC);
	return s;
}

namespace {

std::string lower(const std::string &s)
{
	std::string out = s;
	// The cast keeps bytes above 127 from reaching tolower() as negative values, for which its
	// behaviour is undefined.
	for (char &c : out)
		c = (char)std::tolower((unsigned char)c);
	return out;
}

/* Classes of calls by the category of their exit event. */
struct call_class {
	const char *name;
	// Unused slots are zero, and in_class() skips them.
	uint32_t categories[4];
	uint32_t tracepoints;
};

const call_class k_classes[] = {
	{ "%file", { CAT_FILE, CAT_IO_READ, CAT_IO_WRITE, CAT_IO_OTHER }, 0 },
	{ "%net", { CAT_NET }, 0 },
	{ "%process", { CAT_PROCESS }, bit(TP_SCHED_PROCESS_EXIT) | bit(TP_SCHED_PROC_FORK) | bit(TP_SCHED_PROC_EXEC) },
	{ "%memory", { CAT_MEMORY }, 0 },
	{ "%signal", { CAT_SIGNAL }, bit(TP_SIGNAL_DELIVER) },
	{ "%ipc", { CAT_IPC, CAT_WAIT }, 0 },
	{ "%user", { CAT_USER }, 0 },
	{ "%system", { CAT_SYSTEM, CAT_OTHER }, 0 },
	{ "%sleep", { CAT_SLEEP }, 0 },
	{ "%time", { CAT_TIME }, 0 },
};

/* Socket traffic is network, though its category is that of data transfer. */
bool is_socket_io(const char *event_name)
{
	return !strncmp(event_name, "send", 4) || !strncmp(event_name, "recv", 4);
}

bool in_class(const call_class &c, uint32_t nr)
{
	// A call without UF_USED belongs to no class, so calls reported by the generic event can be
	// selected by number name but not through a class.
	const syscall_route &r = g_syscall_table[nr];
	if (!(r.flags & UF_USED) || r.exit_event >= PPM_EVENT_COUNT)
		return false;
	const event_descriptor &e = g_event_info[r.exit_event];
	// Just the low byte of the category is compared; higher bits do not affect the class.
	uint32_t cat = e.category & 0xff;
	bool io = cat == CAT_IO_READ || cat == CAT_IO_WRITE || cat == CAT_IO_OTHER;
	// Decided before the category list is looked at: a read or write category with a "send" or
	// "recv" name matches %net and is kept out of %file.
	if (io && is_socket_io(e.name))
		return !strcmp(c.name, "%net");
	for (uint32_t want : c.categories)
		if (want && cat == want)
			return true;
	return false;
}

size_t edit_distance(const std::string &a, const std::string &b)
{
	// Levenshtein distance with two rows: prev[j] is the cost of turning the first i-1 characters
	// of a into the first j of b. A swap of two letters costs 2, as in "opne" and "open".
	std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
	for (size_t j = 0; j <= b.size(); j++)
		prev[j] = j;
	for (size_t i = 1; i <= a.size(); i++) {
		cur[0] = i;
		for (size_t j = 1; j <= b.size(); j++)
			cur[j] = std::min({ prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1]) });
		std::swap(prev, cur);
	}
	// The last finished row was swapped into prev; with an empty a this is still the first row,
	// giving the length of b.
	return prev[b.size()];
}

std::string nearest_name(const std::string &name)
{
	std::string best;
	size_t best_d = ~(size_t)0;
	auto consider = [&](const char *cand) {
		if (!cand)
			return;
		size_t d = edit_distance(name, cand);
		// Strictly smaller, so on a tie the earlier candidate stays: calls before tracepoints,
		// tracepoints before classes.
		if (d < best_d) {
			best_d = d;
			best = cand;
		}
	};
	for (unsigned i = 0; i < g_syscall_name_count; i++)
		consider(g_syscall_names[i].name);
	for (uint32_t tp = 0; tp < TP_COUNT; tp++)
		consider(tracepoint_name_of_code(tp));
	for (const call_class &c : k_classes)
		consider(c.name);
	/* Only a near miss is worth suggesting. */
	if (best_d > std::max<size_t>(2, name.size() / 3))
		return "";
	return best;
}

/* One name or class into s; false when it is unknown. */
bool add_name(capture_selection *s, const std::string &name)
{
	// A name with '%' is looked up among the classes alone. Other names are tried as a call, then
	// a tracepoint, then an event name, and the first kind that matches wins.
	if (name[0] == '%') {
		for (const call_class &c : k_classes) {
			if (name != c.name)
				continue;
			for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
				if (in_class(c, nr))
					add_call(s, nr);
			s->tracepoints |= c.tracepoints;
			return true;
		}
		return false;
	}
	int nr = syscall_nr_of_name(name.c_str());
	if (nr >= 0) {
		add_call(s, (uint32_t)nr);
		return true;
	}
	int tp = tracepoint_code_of_name(name.c_str());
	if (tp >= 0) {
		s->tracepoints |= bit((uint32_t)tp);
		return true;
	}
	/* The name of an event the module writes for a call ("prlimit"
	 * for prlimit64). */
	bool found = false;
	// Several calls may share one exit event, so the loop goes on after a match and adds them all.
	for (uint32_t n = 0; n < SYSCALL_TABLE_SIZE; n++) {
		const syscall_route &r = g_syscall_table[n];
		if ((r.flags & UF_USED) && r.exit_event < PPM_EVENT_COUNT && name == g_event_info[r.exit_event].name) {
			add_call(s, n);
			found = true;
		}
	}
	return found;
}

void normalise(capture_selection *s)
{
	// std::unique drops just neighbouring duplicates, hence the sort first.
	std::sort(s->syscalls.begin(), s->syscalls.end());
	s->syscalls.erase(std::unique(s->syscalls.begin(), s->syscalls.end()), s->syscalls.end());
}

} // namespace

bool resolve_selection(const std::vector<std::string> &names, capture_selection *out, std::string *error)
{
	// The first name that is not empty sets the mode for the whole list: "!open" followed by
	// "close" excludes both calls. *out is written on success alone; on failure *error is set
	// instead.
	bool any = false, exclude = false;
	capture_selection s;
	for (const std::string &raw : names) {
		std::string name = lower(raw);
		if (name.empty())
			continue;
		if (!any && name[0] == '!')
			exclude = true;
		if (name[0] == '!')
			name.erase(0, 1);
		// Set before the name is checked, so a lone "!" ends in an error and not in the default
		// selection.
		any = true;
		// On success add_name() has already added the class here; the test further down skips
		// names with '%' so that it is not added twice.
		if (!name.empty() && name[0] == '%' && !add_name(&s, name)) {
			std::string near = nearest_name(name);
			*error = "unknown class '" + raw + "'" +
				 (near.empty() || near[0] != '%' ? std::string() : " (did you mean '" + near + "'?)") +
				 "; the classes are %file %net %process %memory %signal %ipc %user %system %sleep %time";
			return false;
		}
		if (name.empty() || (name[0] != '%' && !add_name(&s, name))) {
			std::string near = name.empty() ? "" : nearest_name(name);
			*error = "unknown system call name '" + raw + "'" +
				 (near.empty() ? std::string() : " (did you mean '" + near + "'?)") +
				 "; see --list-syscalls, the classes %file %net %process %memory %signal %ipc "
				 "%user %system %sleep %time, and the tracepoints sys_enter, sys_exit, "
				 "sched_process_exit, sched_switch, signal_deliver, sched_process_fork, "
				 "sched_process_exec";
			return false;
		}
	}
	// An empty list, or one of empty names, means the default.
	if (!any) {
		*out = default_selection();
		return true;
	}
	normalise(&s);
	if (exclude) {
		/* Everything of the default but what was named: the exit
		 * tracepoint stays, since the remaining calls need it. */
		capture_selection all = default_selection();
		capture_selection keep;
		for (uint32_t nr : all.syscalls)
			if (!std::binary_search(s.syscalls.begin(), s.syscalls.end(), nr))
				keep.syscalls.push_back(nr);
		// add_call() also set the tracepoints that go with each named call, so excluding execve
		// removes the exec tracepoint too. The entry and exit bits are masked out because they
		// serve all calls, not just the named ones.
		uint32_t named_only = s.tracepoints & ~(bit(TP_SYS_EXIT) | bit(TP_SYS_ENTER));
		keep.tracepoints = all.tracepoints & ~named_only;
		*out = keep;
		return true;
	}
	*out = s;
	return true;
}

void add_process_tracking(capture_selection *s)
{
	static const char *const calls[] = { "clone", "clone3", "fork", "vfork", "execve", "execveat", "prctl", "chdir", "fchdir" };
	for (const char *name : calls) {
		// A name without a number in the call table is skipped, not treated as an error.
		int nr = syscall_nr_of_name(name);
		if (nr >= 0)
			add_call(s, (uint32_t)nr);
	}
	s->tracepoints |= bit(TP_SYS_EXIT) | bit(TP_SCHED_PROCESS_EXIT) | bit(TP_SCHED_PROC_FORK) |
			  bit(TP_SCHED_PROC_EXEC);
	normalise(s);
}

void add_descriptor_tracking(capture_selection *s)
{
	static const char *const calls[] = { "open", "openat", "openat2", "creat", "open_by_handle_at", "socket",
					     "accept", "accept4", "connect", "pipe", "pipe2", "socketpair", "dup",
					     "dup2", "dup3", "fcntl", "close", "close_range", "eventfd", "eventfd2",
					     "epoll_create", "epoll_create1", "inotify_init", "inotify_init1",
					     "timerfd_create", "signalfd", "signalfd4", "memfd_create" };
	for (const char *name : calls) {
		int nr = syscall_nr_of_name(name);
		if (nr >= 0)
			add_call(s, (uint32_t)nr);
	}
	// The selection may have held some of these calls already.
	normalise(s);
}

bool covers_process_tracking(const capture_selection &s)
{
	// Adds the tracking set to a copy and checks that nothing changed. s must already be sorted
	// and unique, or normalise() alone would make the lists differ.
	capture_selection with = s;
	add_process_tracking(&with);
	return with.syscalls == s.syscalls && with.tracepoints == s.tracepoints;
}

uint32_t extras_of_selection(const capture_selection &sel)
{
	return (sel.complete_exits ? PPM_EXTRA_COMPLETE_EXITS : 0) | (sel.entry_events ? PPM_EXTRA_ENTRY_EVENTS : 0);
}

uint32_t tracepoints_of_selection(const capture_selection &sel)
{
	// Entry events need the entry tracepoint even if no selected call asked for it; sel itself
	// stays as it is.
	return sel.tracepoints | (sel.entry_events ? bit(TP_SYS_ENTER) : 0);
}

event_selection events_of_selection(const capture_selection &sel)
{
	// The filter works on event codes, not call numbers: when two calls share a code, selecting
	// one lets the records of both through.
	event_selection es;
	for (uint32_t nr : sel.syscalls) {
		const syscall_route &r = g_syscall_table[nr];
		// A call with its own exit event is matched by code; the rest share the generic event and
		// are told apart by syscall_code, which must be below 1024 to be recorded.
		if ((r.flags & UF_USED) && r.exit_event != PPME_GENERIC_X) {
			if (r.enter_event < PPM_EVENT_COUNT &&
			    (sel.entry_events || (sel.tracepoints & bit(TP_SYS_ENTER))))
				es.codes[r.enter_event] = true;
			/* A call whose entry code is a placeholder enters by the
			 * generic entry event. */
			if (sel.entry_events && r.syscall_code < 1024)
				es.generic_ids[r.syscall_code] = true;
			if (r.exit_event < PPM_EVENT_COUNT)
				es.codes[r.exit_event] = true;
		} else if (r.syscall_code < 1024) {
			es.generic_ids[r.syscall_code] = true;
		}
	}
	if (sel.tracepoints & bit(TP_SCHED_PROCESS_EXIT))
		es.codes[PPME_PROCEXIT_E] = true;
	if (sel.tracepoints & bit(TP_SCHED_SWITCH))
		es.codes[PPME_SCHEDSWITCH_E] = true;
	if (sel.tracepoints & bit(TP_SIGNAL_DELIVER))
		es.codes[PPME_SIGNALDELIVER_E] = true;
	// A fork is accepted under both clone exit codes, even when neither call is in the list.
	if (sel.tracepoints & bit(TP_SCHED_PROC_FORK))
		es.codes[PPME_CLONE_X] = es.codes[PPME_CLONE3_X] = true;
	if (sel.tracepoints & bit(TP_SCHED_PROC_EXEC))
		es.codes[PPME_EXECVE_X] = true;
	/* What the module writes of itself is never selected away. */
	es.codes[PPME_DROP_E] = es.codes[PPME_DROP_X] = es.codes[PPME_CPU_HOTPLUG_E] = true;
	return es;
}

bool selection_matches(const event_selection &es, const record_view &v)
{
	uint32_t code = v.hdr.event_type;
	if (code == PPME_GENERIC_E || code == PPME_GENERIC_X || code == PPME_GENERIC_COMPLETE_X) {
		// Generic events share their codes between calls, so the ID parameter decides; a record
		// without one does not match.
		int i = param_index(v, "ID");
		if (i < 0)
			return false;
		param_value id = decode_param(v, (uint32_t)i);
		return id.u < 1024 && es.generic_ids[id.u];
	}
	return code < PPM_EVENT_COUNT && es.codes[code];
}

bool apply_selection(device_set &ds, const capture_selection &sel, std::string *error)
{
	// With no extras wanted the request is not made at all, so a module that lacks them can still
	// be used.
	if (const uint32_t extras = extras_of_selection(sel)) {
		int r = set_capture_extras(ds, extras);
		if (r != 0) {
			*error = std::string("cannot turn on complete exits and entry events (") + strerror(-r) +
				 "): the loaded module may be older than this tool";
			return false;
		}
	}
	// Calls are enabled before the tracepoints are attached. The first failure ends the function,
	// and it does not undo the steps that succeeded. Results are 0 or a negative errno, hence
	// strerror(-r).
	for (uint32_t nr : sel.syscalls) {
		int r = enable_syscall(ds, nr);
		if (r != 0) {
			*error = "cannot enable system call " + std::to_string(nr) + ": " + strerror(-r);
			return false;
		}
	}
	const uint32_t tracepoints = tracepoints_of_selection(sel);
	for (uint32_t code = 0; code < TP_COUNT; code++) {
		if (!(tracepoints & bit(code)))
			continue;
		int r = attach_tracepoint(ds, code);
		if (r != 0) {
			*error = std::string("cannot attach the ") + tracepoint_name_of_code(code) +
				 " tracepoint: " + strerror(-r);
			return false;
		}
	}
	return true;
}

} // namespace orvik
