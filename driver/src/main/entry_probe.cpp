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

/* The generic entry whole: header, two lengths, two numbers. */
constexpr plat_u32 GENERIC_ENTRY_BYTES = PPM_HEADER_LEN + GENERIC_BODY_BYTES;

/* Nothing stands between an entry and c's ring but the ring itself: no
 * marker pending, no sampling, no CPU to report, the module's own table. */
inline bool takes_the_short_way(const ppm_consumer *c)
{
	return (plat_read_once_u32(&c->drop_enter_pending) | plat_read_once_u32(&c->drop_exit_pending) |
		plat_read_once_u32(&c->dropping_mode)) == 0 &&
	       plat_read_once_s16(&c->hotplug_cpu) == -1 && g_filler_table == g_ppm_events;
}

/* A generic entry into c's ring of this CPU: what write_record writes for
 * it by the direct way, the same bytes and counters, without the steps an
 * entry of two numbers never needs (a copy from an earlier consumer, the
 * body's dispatch, the filler for a room too short, which can only find
 * it too short too). nr is below SYSCALL_TABLE_SIZE. */
inline void write_generic_entry(ppm_consumer *c, plat_u64 ts, plat_u32 nr, const event_origin origin)
{
	static_assert(GENERIC_ENTRY_BYTES < RING_OVERFLOW_BYTES,
		      "a record this short fits wherever it starts: its room is the free space");
	ppm_ring *ring = record_step::ring_of_cpu(c, origin.cpu);
	if (!ring)
		return;
	ppm_ring_info *info = ring->info;

	/* The nesting guard, as write_record takes it. */
	if (plat_read_once_s32(&ring->busy)) {
		info->busy_count++;
		return;
	}
	plat_write_once_s32(&ring->busy, 1);
	plat_compiler_barrier();
	info->evt_count++;

	record_step::reservation r;
	if (record_step::reserve_record(c, ring, PPME_GENERIC_E, ts, origin.pid, &r)) {
		if (r.free < GENERIC_ENTRY_BYTES) {
			record_step::count_filler_status(info, PPME_GENERIC_E, STATUS_NO_ROOM);
		} else {
			ppm_event_header *hdr = record_step::record_header(ring, &r);
			write_generic_body(reinterpret_cast<plat_u8 *>(hdr) + PPM_HEADER_LEN,
					   2 * GENERIC_BODY_PARAMS, nr);
			hdr->record_length = GENERIC_ENTRY_BYTES;
			record_step::publish_record(ring, &r, GENERIC_ENTRY_BYTES);
		}
	}
	record_step::consider_statistics(c, ring, origin.cpu, r.free, ts, UF_SKIP);

	plat_compiler_barrier();
	plat_write_once_s32(&ring->busy, 0);
}

} // namespace

__attribute__((__patchable_function_entry__(0, 0), __noinline__)) void
record_entry_events(const plat_hit *h, plat_s32 pid, plat_u32 cpu)
{
	const plat_s64 nr = h->sc_nr;

	if (nr < 0 || h->is_compat || nr >= (plat_s64)SYSCALL_TABLE_SIZE)
		return;
	const plat_u32 index = plat_array_index_nospec((plat_u32)nr, SYSCALL_TABLE_SIZE);
	if (!syscall_selected_by_any(index))
		return;

	/* The registers as the call received them; a filler that reads the
	 * result sees 0 (fill_entry_and_commit). */
	probe_data pd __attribute__((__uninitialized__));
	pd.category = PC_SYSCALL;
	pd.regs = &h->regs;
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
		if (event == PPME_GENERIC_E && takes_the_short_way(c))
			write_generic_entry(c, ts, index, origin);
		else
			record_step::record_selected_event<true>(c, event, flags, ts, &pd, facts, origin);
	}
}
