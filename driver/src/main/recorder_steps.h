/*
 * The steps of one record, inline: the probes' walk over the consumers
 * (record_hit) and, for each consumer that selects the hit, select,
 * reserve, fill and commit, in the frame of the probe that calls it. The
 * rare and the general parts are functions of their own in recorder.cpp,
 * so that a record whose body is written directly (direct_bodies.h) pays
 * for no call but the clock's, and any other for one more, the general
 * fill's.
 *
 * Included by recorder.h, after consumer_selects and hit_facts.
 *
 * The ring has one writer, the recorder on the ring's own CPU, kept alone
 * by the nesting guard, and one reader, the consumer (liborvik's
 * lib/rings/ring_reader.cpp). Every ordering point below names its partner
 * on the reader's side.
 */
#ifndef ORVIK_RECORDER_STEPS_H
#define ORVIK_RECORDER_STEPS_H

#include "consumer.h"
#include "../platform/log.h"
#include "../platform/plat_atomic.h"
#include "../ppm_events/filler_context.h"
#include "../ppm_fillers/fillers.h"
#include "../ppm_fillers/filler_table.h"
#include "../ppm_fillers/direct_bodies.h"
#include "../ppm_fillers/opt_in_bodies.h"
#include "../tables/event_catalogue.h"
#include "../tables/event_codes.h"
#include "../tables/ioctl_abi.h"

/* Inlined into one frame, the probe's. */
#define RECORDER_STEP inline __attribute__((__always_inline__))

/* Who made an event and where: read once per probe hit and handed to every
 * recorder call the hit makes. */
struct event_origin {
	plat_s32 pid; /* the current task's kernel pid */
	plat_u32 cpu; /* the CPU the probe runs on */
};

namespace record_step {

/* Where one record is being built: the position it starts at, taken once
 * at reservation (the commit publishes from it), the free space then, the
 * ring's size and the event's parameter count. Four numbers, so that it
 * travels in registers. */
struct reservation {
	plat_u32 head;
	plat_u32 free;
	plat_u32 size;
	plat_u32 nparams;
};

RECORDER_STEP ppm_event_header *record_header(const ppm_ring *ring, const reservation *r)
{
	return reinterpret_cast<ppm_event_header *>(ring->data + r->head);
}

/* The parts of a record kept out of the probe's frame (recorder.cpp). */
void write_pending_marker(ppm_consumer *c, plat_u64 ts, plat_u32 flags);
bool sampling_keeps(ppm_consumer *c, plat_u32 event_type, plat_u32 flags, plat_u64 ts,
		    const plat_syscall_regs *regs);
void claim_hotplug_report(ppm_consumer *c, plat_u64 ts, plat_u32 flags);
int fill_and_commit(ppm_consumer *c, ppm_ring *ring, reservation r, plat_u32 event_type,
		    plat_u32 flags, probe_data *pd, plat_s32 pid);
/* The complete exit of a generic call past the rare conditions (opt-in,
 * recorder.cpp). */
int record_complete_exit(ppm_consumer *c, plat_u32 flags, plat_u64 ts, probe_data *pd,
			 const hit_facts facts, const event_origin origin);
/* The general fill of an entry event (opt-in, recorder.cpp). */
int fill_entry_and_commit(ppm_consumer *c, ppm_ring *ring, reservation r, plat_u32 event_type,
			  plat_u32 flags, probe_data *pd, plat_s32 pid);
void count_filler_status(ppm_ring_info *info, plat_u32 event_type, int status);
void log_statistics(const ppm_consumer *c, const ppm_ring *ring, plat_u32 cpu, plat_u32 free);

/* ---- select ------------------------------------------------------------------ */

/* consumer_selects for a probe's walk, with what it tests of the hit
 * worked out once per hit instead of once per consumer: the tracepoint's
 * bit, the call's word and bit in the masks (the probes hand a number
 * below SYSCALL_TABLE_SIZE, already kept from speculation past that
 * bound) and whether the call failed. */
struct hit_selection {
	plat_u32 tp_bit;  /* 0: an internal event, which every tracepoint set takes */
	bool is_syscall;
	plat_u32 nr;
	bool failed_exit; /* a sys_exit with a negative result */
};

RECORDER_STEP hit_selection selection_of(plat_u32 tp_code, const hit_facts facts,
					 const probe_data *pd)
{
	const bool is_syscall = facts.category == PC_SYSCALL;
	/* The mask, not a branch: no number past the table even when
	 * speculated. */
	const plat_u32 nr = is_syscall ? facts.syscall_nr % SYSCALL_TABLE_SIZE : 0;
	return {tp_code == TP_INTERNAL ? 0U : 1U << tp_code, is_syscall, nr,
		is_syscall && tp_code == TP_SYS_EXIT && pd->regs->ret < 0};
}

RECORDER_STEP bool consumer_selects_hit(const ppm_consumer *c, const hit_selection &s)
{
	if (s.tp_bit && !(plat_read_once_u32(&c->tp_set) & s.tp_bit))
		return false;
	if (!s.is_syscall)
		return true;
	if (!plat_test_bit(c->syscall_mask, s.nr))
		return false;
	return !(s.failed_exit && plat_read_once_bool(&c->drop_failed));
}

/* The events the recorder makes itself take no part in markers or sampling. */
RECORDER_STEP bool is_internal_event(plat_u32 event_type)
{
	return event_type == PPME_DROP_E || event_type == PPME_DROP_X ||
	       event_type == PPME_CPU_HOTPLUG_E;
}

/* Sampling, once no marker is pending; false when the event is dropped. */
RECORDER_STEP bool sampling_admits_past_markers(ppm_consumer *c, plat_u32 event_type,
						plat_u32 flags, plat_u64 ts, const probe_data *pd)
{
	if (is_internal_event(event_type) || !plat_read_once_u32(&c->dropping_mode))
		return true;
	return sampling_keeps(c, event_type, flags, ts,
			      pd->category == PC_SYSCALL ? pd->regs : nullptr);
}

/* Pending markers, then sampling; false when the event is dropped. */
RECORDER_STEP bool sampling_admits(ppm_consumer *c, plat_u32 event_type, plat_u32 flags,
				   plat_u64 ts, const probe_data *pd)
{
	if (is_internal_event(event_type))
		return true;
	if (plat_read_once_u32(&c->drop_enter_pending) || plat_read_once_u32(&c->drop_exit_pending))
		write_pending_marker(c, ts, flags);
	return sampling_admits_past_markers(c, event_type, flags, ts, pd);
}

/* ---- the ring of this CPU ---------------------------------------------------- */

/* The ring an event of this CPU goes to, or null. A CPU without a ring
 * (online only after the consumer was created) is remembered for the
 * hotplug report; a ring whose device is closed takes nothing, so that an
 * open can reset it once the writers that saw it open have left. */
RECORDER_STEP ppm_ring *ring_of_cpu(ppm_consumer *c, plat_u32 cpu)
{
	ppm_ring *ring = &c->ring_buffers[cpu];

	if (!ring->info) {
		consumer_set_cpu_to_report(c, (plat_s16)cpu);
		return nullptr;
	}
	if (!ring_is_open(ring))
		return nullptr;
	return ring;
}

/* Report a CPU that was found without a ring once, on the consumer's
 * report CPU (CPU 0 unless it had no ring), ahead of this event; the event
 * itself is recorded as usual (claim_hotplug_report). */
RECORDER_STEP void report_hotplug(ppm_consumer *c, plat_u32 cpu, plat_u32 event_type,
				  plat_u64 ts, plat_u32 flags)
{
	/* Nothing found, the common case, first: one load decides. */
	if (plat_read_once_s16(&c->hotplug_cpu) == -1)
		return;
	if (cpu != c->report_cpu || event_type == PPME_CPU_HOTPLUG_E)
		return;
	claim_hotplug_report(c, ts, flags);
}

/* ---- reserve, fill, commit ----------------------------------------------------- */

/* A record of this hit already published for an earlier consumer on the
 * list, by the direct way or by a filler of fill_is_copied: the direct way
 * writes a record only when the room did not limit it (direct_bodies.h
 * leaves every shorter room to the filler), and a filled record is kept
 * only when its room did not cut it, so another consumer with the same
 * record settings whose room holds it would get the same bytes; it gets a
 * copy instead of a second fill. The
 * bytes stay in the earlier ring, contiguous (through its second mapping),
 * while the hit runs: the only writers of that ring on this CPU are this
 * probe and probes nested in it, which write past its head. */
struct written_record {
	const plat_u8 *bytes; /* null: none yet */
	plat_u32 length;
	const snaplen_settings *snap;
};

/* The filled events whose records are copied too: their fillers' bytes
 * depend on the room only where a parameter is cut to what is left of it
 * (a string, user data), which leaves no room behind it; a record that
 * ends before its room does was not cut, and any room that holds it gets
 * the same bytes. Every other parameter that does not fit fails the
 * record. (openat's entry and exit, sendto's exit: the frequent calls
 * without a direct body.) */
RECORDER_STEP bool fill_is_copied(plat_u32 event_type)
{
	return event_type == PPME_OPENAT_X || event_type == PPME_OPENAT_E ||
	       event_type == PPME_SOCKET_SENDTO_X;
}

/* Space for the header and the length table, and the header itself. */
RECORDER_STEP bool reserve_record(const ppm_consumer *c, ppm_ring *ring, plat_u32 event_type,
				  plat_u64 ts, plat_s32 pid, reservation *r)
{
	ppm_ring_info *info = ring->info;

	r->size = (plat_u32)c->buffer_bytes_dim;
	r->head = ring->head;
	/* Pairs with the store-release of tail in liborvik's store_tail(): the
	 * consumer's reads of the bytes before tail are done before we write
	 * over them. */
	r->free = ring_free_space(r->head, plat_load_acquire_u32(&info->tail), r->size);
	/* The generic exit's count is a constant of its body (a test holds
	 * the catalogue to it): no load from the catalogue for the most
	 * frequent record. */
	r->nparams = event_type == PPME_GENERIC_X ? GENERIC_BODY_PARAMS
						  : g_event_info[event_type].nparams;

	if (r->free < PPM_HEADER_LEN + 2 * r->nparams) {
		info->drop_buf++;
		return false;
	}

	ppm_event_header *hdr = record_header(ring, r);
	hdr->timestamp_ns = ts;
	hdr->thread_id = (plat_u64)(plat_s64)pid;
	hdr->event_type = (plat_u16)event_type;
	hdr->param_count = r->nparams;
	return true;
}

/* Makes the record at r->head visible to the consumer. Publishes from the
 * head the record was reserved at, whatever happened while the filler ran. */
RECORDER_STEP void publish_record(ppm_ring *ring, const reservation *r, plat_u32 record_length)
{
	plat_u32 next = r->head + record_length;

	/* A record that ran past the end is at the start already: the data
	 * area's first pages are mapped again behind it (ring.h), and the
	 * consumer's own second mapping shows the record whole. */
	if (next >= r->size)
		next -= r->size;

	ring->head = next;
	/* Pairs with the load-acquire of head in liborvik's cursor_peek(): the
	 * record's bytes are seen before the new head. */
	plat_store_release_u32(&ring->info->head, next);
	ring->committed_count++;
}

/* At most once a second per ring, and only with verbose. */
RECORDER_STEP void consider_statistics(const ppm_consumer *c, ppm_ring *ring, plat_u32 cpu,
				       plat_u32 free, plat_u64 ts, plat_u32 flags)
{
	if (ts - ring->last_stats_time - 1 > NS_PER_SEC && !(flags & UF_QUIET)) {
		if (g_verbose)
			log_statistics(c, ring, cpu, free);
		ring->last_stats_time = ts;
	}
}

/* The exits of direct_bodies.h are written straight into the ring: the
 * same bytes their fillers write through the context, without the
 * context. Only with the module's own table, which names those fillers for
 * them (a test checks it; in the module the comparison is decided at
 * compile time); a simulation's table of other fillers is obeyed. */
RECORDER_STEP bool may_write_directly(plat_u32 event_type, const hit_facts facts)
{
	return has_direct_body(event_type) && g_filler_table == g_ppm_events &&
	       facts.category == PC_SYSCALL;
}

/* A body the direct way leaves to the filler is written by the general
 * fill, from the same reservation; a body that does not fit is counted as
 * its filler's answer would be. 1 when the record was published. */
template <bool ENTRY = false>
RECORDER_STEP int write_direct_record(ppm_consumer *c, ppm_ring *ring, reservation r,
				      plat_u32 event_type, plat_u32 flags, probe_data *pd,
				      const hit_facts facts, plat_s32 pid, written_record *written)
{
	static_assert(PPM_HEADER_LEN + GENERIC_BODY_BYTES < RING_OVERFLOW_BYTES,
		      "a record this short fits wherever it starts: its room is the free space");
	ppm_event_header *hdr = record_header(ring, &r);
	const plat_u32 room_at_head = event_type == PPME_GENERIC_X
					      ? r.free
					      : ring_room_at_head(r.free, r.head, r.size);
	/* The call's number is below SYSCALL_TABLE_SIZE and past the
	 * speculation barrier: consumer_selects, which every record passed
	 * first, refuses any other, and the probes and record_event_consumer
	 * take it past the barrier. */
	plat_u8 *body = reinterpret_cast<plat_u8 *>(hdr) + PPM_HEADER_LEN;
	const int n = ENTRY ? write_direct_entry_body(event_type, body, r.nparams,
						      room_at_head - PPM_HEADER_LEN, pd->regs,
						      facts.syscall_nr)
			    : write_direct_body(event_type, body, r.nparams,
						room_at_head - PPM_HEADER_LEN, pd->regs,
						facts.syscall_nr, &c->snap);

	if (n == STATUS_SKIP)
		return ENTRY ? fill_entry_and_commit(c, ring, r, event_type, flags, pd, pid)
			     : fill_and_commit(c, ring, r, event_type, flags, pd, pid);
	if (n < 0) {
		count_filler_status(ring->info, event_type, n);
		return 0;
	}
	const plat_u32 length = PPM_HEADER_LEN + 2 * r.nparams + (plat_u32)n;
	hdr->record_length = length;
	publish_record(ring, &r, length);
	if (!ENTRY && written)
		*written = {reinterpret_cast<const plat_u8 *>(hdr), length, &c->snap};
	return 1;
}

/* A filled record of fill_is_copied, published at r, kept for the next
 * consumers when its room did not cut it. */
RECORDER_STEP void keep_filled_record(const ppm_consumer *c, const ppm_ring *ring,
				      const reservation *r, plat_u32 event_type,
				      written_record *written)
{
	if (!fill_is_copied(event_type))
		return;
	const ppm_event_header *hdr = record_header(ring, r);
	if (hdr->record_length < ring_room_at_head(r->free, r->head, r->size))
		*written = {reinterpret_cast<const plat_u8 *>(hdr), hdr->record_length, &c->snap};
}

/* n bytes of a kept record into another ring (the two never overlap).
 * Up to 128 (the data exits and most file and network exits) inline, by
 * blocks of 32 with constant sizes, the last one ending at n and
 * overlapping the one before: no call, whose set-up and spills cost more
 * than the copy. Longer records by the kernel's memcpy. */
RECORDER_STEP void copy_record_bytes(plat_u8 *dst, const plat_u8 *src, plat_u32 n)
{
	constexpr plat_u32 BLOCK = 32;
	if (n < BLOCK || n > 4 * BLOCK) {
		__builtin_memcpy(dst, src, n);
		return;
	}
	__builtin_memcpy(dst, src, BLOCK);
	if (n > 2 * BLOCK) {
		__builtin_memcpy(dst + BLOCK, src + BLOCK, BLOCK);
		__builtin_memcpy(dst + n - 2 * BLOCK, src + n - 2 * BLOCK, BLOCK);
	}
	__builtin_memcpy(dst + n - BLOCK, src + n - BLOCK, BLOCK);
}

/* The earlier consumer's record, copied whole into this ring when its
 * room holds it (the room the direct body would have had); false leaves
 * the record to the usual way, which meets a shorter room as before. */
RECORDER_STEP bool copy_written_record(const ppm_consumer *c, ppm_ring *ring, plat_u32 event_type,
				       const written_record *w, reservation *r)
{
	r->size = (plat_u32)c->buffer_bytes_dim;
	r->head = ring->head;
	/* Pairs with the store-release of tail in liborvik's store_tail(), as
	 * in reserve_record. */
	r->free = ring_free_space(r->head, plat_load_acquire_u32(&ring->info->tail), r->size);
	const bool generic = event_type == PPME_GENERIC_X;
	const plat_u32 room = generic ? r->free : ring_room_at_head(r->free, r->head, r->size);
	/* The generic exit's length is one constant: where the probe knows the
	 * event, its copy is a few stores. */
	const plat_u32 length = generic ? PPM_HEADER_LEN + GENERIC_BODY_BYTES : w->length;
	if (room < length)
		return false;
	if (generic)
		__builtin_memcpy(ring->data + r->head, w->bytes, length);
	else
		copy_record_bytes(ring->data + r->head, w->bytes, length);
	publish_record(ring, r, length);
	return true;
}

/* Reserve, fill and commit under the ring's nesting guard, which is taken
 * and released here and nowhere else; or, with a written record of this
 * hit (null: none kept), a copy of it. 1 when the record was published.
 * ENTRY: an opt-in entry event, filled from the call's arguments. */
template <bool ENTRY = false>
RECORDER_STEP int write_record(ppm_consumer *c, ppm_ring *ring, plat_u32 event_type,
			       plat_u32 flags, plat_u64 ts, probe_data *pd, const hit_facts facts,
			       const event_origin origin, written_record *written)
{
	ppm_ring_info *info = ring->info;

	/* A second call on this CPU while one owns the ring (an interrupt, a
	 * probe inside a probe) gives up at once. The guard is a plain flag
	 * (plat_atomic.h): the nested call ends before the outer one goes on,
	 * and a reopen resets the ring only after every writer has left it. */
	if (plat_read_once_s32(&ring->busy)) {
		info->busy_count++;
		return 0;
	}
	plat_write_once_s32(&ring->busy, 1);
	plat_compiler_barrier();

	info->evt_count++;

	int result = 0;
	reservation r;
	if (written && written->bytes &&
	    (plat_read_once_bool(&g_record_settings_uniform) ||
	     same_snaplen_settings(written->snap, &c->snap)) &&
	    copy_written_record(c, ring, event_type, written, &r)) {
		result = 1;
	} else if (reserve_record(c, ring, event_type, ts, origin.pid, &r)) {
		if (ENTRY && g_filler_table == g_ppm_events && has_direct_entry_body(event_type))
			result = write_direct_record<true>(c, ring, r, event_type, flags, pd, facts,
							   origin.pid, nullptr);
		else if (ENTRY)
			result = fill_entry_and_commit(c, ring, r, event_type, flags, pd, origin.pid);
		else if (may_write_directly(event_type, facts))
			result = write_direct_record(c, ring, r, event_type, flags, pd, facts,
						     origin.pid, written);
		else if ((result = fill_and_commit(c, ring, r, event_type, flags, pd, origin.pid)) &&
			 written && facts.category == PC_SYSCALL && g_filler_table == g_ppm_events)
			keep_filled_record(c, ring, &r, event_type, written);
	}

	consider_statistics(c, ring, origin.cpu, r.free, ts, flags);

	plat_compiler_barrier();
	plat_write_once_s32(&ring->busy, 0);
	return result;
}

/* A context switch is counted in the ring it is recorded into. */
RECORDER_STEP void count_switch(ppm_ring *ring, plat_u32 event_type, const hit_facts facts,
				const probe_data *pd)
{
	if (facts.category == PC_CONTEXT && pd->first_task && event_type != PPME_CPU_HOTPLUG_E)
		ring->info->switch_count++;
}

/* The record of a consumer with a rare condition up (a marker pending,
 * dropping mode, a CPU to report): the markers, sampling and the report
 * first, then the record as any other (recorder.cpp, out of line; the
 * entry events' own). */
int record_past_rare_conditions(ppm_consumer *c, plat_u32 event_type, plat_u32 flags,
				plat_u64 ts, probe_data *pd, const hit_facts facts,
				const event_origin origin, written_record *written);
int record_entry_past_rare_conditions(ppm_consumer *c, plat_u32 event_type, plat_u32 flags,
				      plat_u64 ts, probe_data *pd, const hit_facts facts,
				      const event_origin origin);

/* The steps record_past_rare_conditions runs, inline there. */
template <bool ENTRY>
RECORDER_STEP int record_with_rare_conditions(ppm_consumer *c, plat_u32 event_type,
					      plat_u32 flags, plat_u64 ts, probe_data *pd,
					      const hit_facts facts, const event_origin origin,
					      written_record *written)
{
	if (!sampling_admits(c, event_type, flags, ts, pd))
		return 0;

	/* The ring of this CPU; the markers and the hotplug report above and
	 * here are nested calls, made before this call takes the guard. */
	ppm_ring *ring = ring_of_cpu(c, origin.cpu);
	if (!ring)
		return 0;
	report_hotplug(c, origin.cpu, event_type, ts, flags);
	count_switch(ring, event_type, facts, pd);
	return write_record<ENTRY>(c, ring, event_type, flags, ts, pd, facts, origin, written);
}

} // namespace record_step

/* The opt-in records written the short way, with the steps above. */
#include "short_records.h"

namespace record_step {

/* One consumer's record of an event it selects (consumer_selects was
 * true); origin is the hit's, written the hit's record kept for the next
 * consumers (null outside a probe's walk). 1 when the record was
 * published. ENTRY: an opt-in entry event (write_record). */
template <bool ENTRY = false>
RECORDER_STEP int record_selected_event(ppm_consumer *c, plat_u32 event_type, plat_u32 flags,
					plat_u64 ts, probe_data *pd, const hit_facts facts,
					const event_origin origin, written_record *written = nullptr)
{
	/* A consumer that asks for complete exits gets the generic call's
	 * result and arguments too (the event code is known where the probe
	 * inlines this, so no other event pays for the test; a record unlike
	 * the other consumers', neither copied nor kept): the short way here,
	 * in the probe's frame, when nothing stands in between, else out of
	 * line. The number is below SYSCALL_TABLE_SIZE (consumer_selects_hit
	 * passed); the mask keeps even a speculated one inside the table. */
	if (event_type == PPME_GENERIC_X &&
	    (plat_read_once_u32(&c->capture_extras) & PPM_EXTRA_COMPLETE_EXITS)) {
		if (facts.category == PC_SYSCALL && takes_the_short_way(c))
			return write_short_complete_exit(c, flags, ts, pd->regs,
							 facts.syscall_nr % SYSCALL_TABLE_SIZE, origin);
		return record_complete_exit(c, flags, ts, pd, facts, origin);
	}

	/* Pending markers, sampling and a CPU to report: one word says
	 * whether any of them stands between the event and the ring. A
	 * consumer in dropping mode stays in it: sampling alone is decided
	 * here, as the general way would. */
	const plat_u32 rare = consumer_rare_conditions(c);
	if (rare == RARE_DROPPING_MODE) {
		if (!sampling_admits_past_markers(c, event_type, flags, ts, pd))
			return 0;
	} else if (rare) {
		return ENTRY ? record_entry_past_rare_conditions(c, event_type, flags, ts, pd, facts,
								  origin)
			     : record_past_rare_conditions(c, event_type, flags, ts, pd, facts,
							   origin, written);
	}

	ppm_ring *ring = ring_of_cpu(c, origin.cpu);
	if (!ring)
		return 0;
	count_switch(ring, event_type, facts, pd);

	/* Reserve, fill, commit. */
	return write_record<ENTRY>(c, ring, event_type, flags, ts, pd, facts, origin, written);
}
} // namespace record_step

/* A probe's hit: one record for every consumer on the list that selects
 * it, whatever the previous one gave, all with one timestamp. The clock is
 * read when the first consumer selects the hit, so a hit no consumer
 * selects never reads it; a record written once is copied into the next
 * consumers' rings (written_record). origin is the hit's. */
RECORDER_STEP void record_hit(plat_u32 event_type, plat_u32 flags, probe_data *pd,
			      plat_u32 tp_code, event_origin origin)
{
	const hit_facts facts = facts_of(pd);
	plat_u64 ts = 0;
	bool have_ts = false;
	record_step::written_record written = {nullptr, 0, nullptr};
	const record_step::hit_selection sel = record_step::selection_of(tp_code, facts, pd);

	for (ppm_consumer *c = consumer_list_first(); c; c = consumer_list_next(c)) {
		if (!record_step::consumer_selects_hit(c, sel))
			continue;
		if (!have_ts) {
			ts = plat_event_clock_ns();
			have_ts = true;
		}
		record_step::record_selected_event(c, event_type, flags, ts, pd, facts, origin, &written);
	}
}

#endif
