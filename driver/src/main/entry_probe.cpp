/*
 * The entry events of every call that has no default entry event, for the
 * consumers whose settings ask for them.
 *
 * The sys_enter probe hands these entries to the core only while such a
 * consumer exists (capture_extras.cpp) and comes here for them after its
 * first tests; openat, connect and openat2 keep their default entries, for
 * everyone, exactly as before: a consumer that does not ask never meets
 * this code, and a machine where nobody asks does not run it. These hits
 * are not counted in the tracepoint hit counters, which stay what the
 * default calls make them.
 */
#include "capture_extras.h"
#include "probes.h"
#include "consumer.h"
#include "recorder.h"
#include "short_records.h"
#include "../platform/plat_atomic.h"
#include "../tables/event_catalogue.h"
#include "../tables/ioctl_abi.h"
#include "../tables/syscall_table.h"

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

/* A short entry with its code known at each call of write_short_record,
 * so that its shape is decided at compile time. */
inline void write_short_entry(ppm_consumer *c, plat_u32 event, plat_u32 flags, plat_u64 ts,
			      const plat_syscall_regs *regs, plat_u32 nr, const event_origin origin)
{
	switch (event) {
#define SHORT_ENTRY_CASE(code, params, bytes)                             \
	case code:                                                        \
		write_short_record(c, code, flags, ts, regs, nr, origin); \
		return;
		SHORT_RECORDS(SHORT_ENTRY_CASE)
#undef SHORT_ENTRY_CASE
	default:
		return;
	}
}

/* Every other entry, and every consumer with more in between: the
 * recorder's steps, out of the short way's frame. */
__attribute__((__noinline__)) void record_entry(ppm_consumer *c, plat_u32 event, plat_u32 flags,
						plat_u64 ts, const plat_hit *h, plat_u32 nr,
						const event_origin origin)
{
	probe_data pd __attribute__((__uninitialized__));
	pd.category = PC_SYSCALL;
	pd.regs = &h->regs;
	pd.syscall_nr = nr;
	pd.message_index = 0;
	pd.message_count = 0;
	record_step::record_selected_event<true>(c, event, flags, ts, &pd, facts_of(&pd), origin);
}

} // namespace

/* No stack canary: the frame holds words only (the probe data lives in
 * record_entry's, which keeps its own). */
#if defined(__has_attribute) && __has_attribute(__no_stack_protector__)
#define ENTRY_PROBE_NO_CANARY __attribute__((__no_stack_protector__))
#else
#define ENTRY_PROBE_NO_CANARY
#endif

__attribute__((__patchable_function_entry__(0, 0), __noinline__)) ENTRY_PROBE_NO_CANARY void
record_entry_events(const plat_hit *h, plat_s32 pid, plat_u32 cpu)
{
	const plat_s64 nr = h->sc_nr;

	if (nr < 0 || h->is_compat || nr >= (plat_s64)SYSCALL_TABLE_SIZE)
		return;
	const plat_u32 index = plat_array_index_nospec((plat_u32)nr, SYSCALL_TABLE_SIZE);
	if (!syscall_selected_by_any(index))
		return;

	plat_u32 event, flags;
	entry_event_of(&g_syscall_table[index], &event, &flags);
	const bool is_short = short_record_params(event) != 0;
	const event_origin origin = {pid, cpu};
	plat_u64 ts = 0;
	bool have_ts = false;

	for (ppm_consumer *c = consumer_list_first(); c; c = consumer_list_next(c)) {
		if (!(plat_read_once_u32(&c->capture_extras) & PPM_EXTRA_ENTRY_EVENTS))
			continue;
		/* consumer_selects for an entry: sys_enter and the call (index
		 * is in bounds, taken past the speculation barrier). */
		if (!(plat_read_once_u32(&c->tp_set) & (1U << TP_SYS_ENTER)) ||
		    !plat_test_bit(c->syscall_mask, index))
			continue;
		if (!have_ts) {
			ts = plat_event_clock_ns();
			have_ts = true;
		}
		if (is_short && takes_the_short_way(c))
			write_short_entry(c, event, flags, ts, &h->regs, index, origin);
		else
			record_entry(c, event, flags, ts, h, index, origin);
	}
}
