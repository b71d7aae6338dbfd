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

/* The entries written the short way: bodies of numbers only, of a fixed
 * size (opt_in_bodies.h): their parameter count, 0 for every other. */
plat_u32 short_entry_params(plat_u32 event)
{
	switch (event) {
	case PPME_GENERIC_E:
		return GENERIC_BODY_PARAMS;
	case PPME_READ_E:
	case PPME_WRITE_E:
		return 2;
	case PPME_PREAD_E:
	case PPME_PWRITE_E:
		return 3;
	default:
		return 0;
	}
}

/* Such an entry whole: header, lengths, values. */
plat_u32 short_entry_bytes(plat_u32 event)
{
	switch (event) {
	case PPME_GENERIC_E:
		return PPM_HEADER_LEN + GENERIC_BODY_BYTES;
	case PPME_READ_E:
	case PPME_WRITE_E:
		return PPM_HEADER_LEN + 2 * 2 + 8 + 4;
	default:
		return PPM_HEADER_LEN + 2 * 3 + 8 + 4 + 8;
	}
}
static_assert(PPM_HEADER_LEN + 2 * 3 + 8 + 4 + 8 < RING_OVERFLOW_BYTES,
	      "a record this short fits wherever it starts: its room is the free space");

/* Nothing stands between an entry and c's ring but the ring itself: no
 * marker pending, no sampling, no CPU to report, the module's own table. */
inline bool takes_the_short_way(const ppm_consumer *c)
{
	return (plat_read_once_u32(&c->drop_enter_pending) | plat_read_once_u32(&c->drop_exit_pending) |
		plat_read_once_u32(&c->dropping_mode)) == 0 &&
	       plat_read_once_s16(&c->hotplug_cpu) == -1 && g_filler_table == g_ppm_events;
}

/* An entry of short_entry_params into c's ring of this CPU: what
 * write_record writes for it by the direct way, the same bytes and
 * counters, without the steps an entry of a few numbers never needs (a
 * copy from an earlier consumer, the catalogue's count, the filler for a
 * room too short, which can only find it too short as well). nr is below
 * SYSCALL_TABLE_SIZE. */
inline void write_short_entry(ppm_consumer *c, plat_u32 event, plat_u32 flags, plat_u64 ts,
			      const plat_syscall_regs *regs, plat_u32 nr, const event_origin origin)
{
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

	const plat_u32 nparams = short_entry_params(event);
	const plat_u32 bytes = short_entry_bytes(event);
	record_step::reservation r;
	r.size = (plat_u32)c->buffer_bytes_dim;
	r.head = ring->head;
	/* Pairs with the store-release of tail in liborvik's store_tail(), as
	 * in reserve_record. */
	r.free = ring_free_space(r.head, plat_load_acquire_u32(&info->tail), r.size);
	r.nparams = nparams;
	if (r.free < PPM_HEADER_LEN + 2 * nparams) {
		/* What reserve_record counts. */
		info->drop_buf++;
	} else if (r.free < bytes) {
		/* What the filler would have found. */
		record_step::count_filler_status(info, event, STATUS_NO_ROOM);
	} else {
		ppm_event_header *hdr = record_step::record_header(ring, &r);
		hdr->timestamp_ns = ts;
		hdr->thread_id = (plat_u64)(plat_s64)origin.pid;
		hdr->event_type = (plat_u16)event;
		hdr->param_count = nparams;
		write_direct_entry_body(event, reinterpret_cast<plat_u8 *>(hdr) + PPM_HEADER_LEN, nparams,
					bytes - PPM_HEADER_LEN, regs, nr);
		hdr->record_length = bytes;
		record_step::publish_record(ring, &r, bytes);
	}
	record_step::consider_statistics(c, ring, origin.cpu, r.free, ts, flags);

	plat_compiler_barrier();
	plat_write_once_s32(&ring->busy, 0);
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
	const bool is_short = short_entry_params(event) != 0;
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
			ts = plat_time_real_ns();
			have_ts = true;
		}
		if (is_short && takes_the_short_way(c))
			write_short_entry(c, event, flags, ts, &h->regs, index, origin);
		else
			record_entry(c, event, flags, ts, h, index, origin);
	}
}
