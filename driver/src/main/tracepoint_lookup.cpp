/*
 * Look-up of the kernel tracepoint records by name.
 */
#include "tracepoint_lookup.h"

#include "../platform/log.h"

// Fills the global record pointers by matching each name the kernel walk reports against one
// table. That table drives the reset, the matching and the final check, so all three cover the
// same records.
struct plat_tp *tp_sys_enter;
struct plat_tp *tp_sys_exit;
struct plat_tp *tp_sched_process_exit;
struct plat_tp *tp_sched_switch;
struct plat_tp *tp_signal_deliver;
struct plat_tp *tp_sched_proc_exec;
struct plat_tp *tp_sched_proc_fork;

namespace {

struct tp_lookup {
	const char *name;
	// Address of the global itself, so a match can be stored through the const table.
	struct plat_tp **record;
	const char *missing; /* logged when the kernel has no such record */
};

/* Compared in this order; the first missing one is the one reported. */
const tp_lookup k_lookups[] = {
	{"sys_enter", &tp_sys_enter, "orvik: failed to find sys_enter tracepoint"},
	{"sys_exit", &tp_sys_exit, "orvik: failed to find sys_exit tracepoint"},
	{"sched_process_exit", &tp_sched_process_exit,
	 "orvik: failed to find sched_process_exit tracepoint"},
	{"sched_switch", &tp_sched_switch, "orvik: failed to find sched_switch tracepoint"},
	{"signal_deliver", &tp_signal_deliver, "orvik: failed to find signal_deliver tracepoint"},
	{"sched_process_exec", &tp_sched_proc_exec,
	 "orvik: failed to find 'sched_process_exec' tracepoint"},
	{"sched_process_fork", &tp_sched_proc_fork,
	 "orvik: failed to find 'sched_process_fork' tracepoint"},
};

bool same_name(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	// Equal here only if both strings ended together: "sys_enter" against "sys_exit" stops at 'n'
	// and 'x'.
	return *a == *b;
}

} // namespace

void visit_tracepoint(void *ctx, struct plat_tp *tp, const char *name)
{
	(void)ctx;
	if (!tp || !name)
		return;
	for (const tp_lookup &l : k_lookups) {
		if (same_name(name, l.name)) {
			*l.record = tp;
			return;
		}
	}
}

int find_tracepoints(void)
{
	// Without this, a pointer from an earlier walk could pass the check below.
	for (const tp_lookup &l : k_lookups)
		*l.record = nullptr;

	plat_for_each_tracepoint(visit_tracepoint, nullptr);

	for (const tp_lookup &l : k_lookups) {
		if (!*l.record) {
			// The text already carries the "orvik: " prefix, which ORVIK_ERR would add again.
			plat_log(PLAT_LOG_ERR, "%s", l.missing);
			return -PLAT_ENOENT;
		}
	}
	return 0;
}
