/*
 * The second sys_enter probe: the entry events of every call that has no
 * default entry event, for the consumers whose settings ask for them.
 *
 * Registered only while such a consumer exists (capture_extras.cpp), beside
 * the default sys_enter probe, which keeps serving openat, connect and
 * openat2 to everyone exactly as before: a consumer that does not ask never
 * meets this code, and a machine where nobody asks does not run it. Its
 * hits are not counted in the tracepoint hit counters, which stay what the
 * default probes make them.
 */
#include "probes.h"
#include "consumer.h"
#include "recorder.h"
#include "../platform/plat_atomic.h"
#include "../tables/event_catalogue.h"
#include "../tables/ioctl_abi.h"
#include "../tables/syscall_table.h"

/* The second probe's registration code is no tracepoint code of its own. */
static_assert(PLAT_TP_SYS_ENTER_ALL > TP_INTERNAL, "");

namespace {

/* The entry event of a call and the flags its records go with: the call's
 * own entry event, or the generic one for a generic call and for a call
 * whose entry code is a placeholder (close_range, keyctl). Sampling treats
 * an entry as it treats the call's exit. */
void entry_event_of(const syscall_route *row, plat_u32 *event, plat_u32 *flags)
{
	if (!(row->flags & UF_USED)) {
		*event = PPME_GENERIC_E;
		*flags = UF_SKIP;
		return;
	}
	*flags = row->flags;
	*event = (g_event_info[row->enter_event].flags & EVF_PLACEHOLDER) ? PPME_GENERIC_E
									    : row->enter_event;
}

} // namespace

__attribute__((__patchable_function_entry__(0, 0))) void
core_sys_enter_all_hit(const plat_hit *h, plat_s32 pid, plat_u32 cpu)
{
	const plat_s64 nr = h->sc_nr;

	if (nr < 0 || h->is_compat)
		return;
	/* The default probe writes these. */
	if (core_syscall_has_enter_event(nr))
		return;
	if (nr >= (plat_s64)SYSCALL_TABLE_SIZE)
		return;
	const plat_u32 index = plat_array_index_nospec((plat_u32)nr, SYSCALL_TABLE_SIZE);
	if (!syscall_selected_by_any(index))
		return;

	/* At entry the first register still holds the first argument: the
	 * event's result is 0, so that a filler reading up to the result reads
	 * nothing. */
	plat_syscall_regs regs = h->regs;
	regs.ret = 0;
	probe_data pd __attribute__((__uninitialized__));
	pd.category = PC_SYSCALL;
	pd.regs = &regs;
	pd.syscall_nr = index;
	pd.message_index = 0;
	pd.message_count = 0;

	plat_u32 event, flags;
	entry_event_of(&g_syscall_table[index], &event, &flags);

	const hit_facts facts = facts_of(&pd);
	const event_origin origin = {pid, cpu};
	plat_u64 ts = 0;
	bool have_ts = false;

	for (ppm_consumer *c = consumer_list_first(); c; c = consumer_list_next(c)) {
		if (!(plat_read_once_u32(&c->capture_extras) & PPM_EXTRA_ENTRY_EVENTS))
			continue;
		if (!consumer_selects(c, TP_SYS_ENTER, facts, &pd))
			continue;
		if (!have_ts) {
			ts = plat_time_real_ns();
			have_ts = true;
		}
		record_step::record_selected_event<true>(c, event, flags, ts, &pd, facts, origin);
	}
}
