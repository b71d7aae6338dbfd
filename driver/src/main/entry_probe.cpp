/*
 * The entry events of every call that has no default entry event, for the
 * consumers whose settings ask for them.
 *
 * While such a consumer exists, the sys_enter probe's gate holds each such
 * call's entry word (capture_extras.cpp): the glue hands the call's
 * arguments straight here, without a hit and without the default entry's
 * probe. openat, connect and openat2 keep their default entries, for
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

/* The writers of the entries, by their index in core_entry_writers: every
 * entry the general way, then one for each short entry. */
enum entry_writer_index : plat_u32 {
	WRITER_GENERAL = 0,
#define WRITER_INDEX(code, params, bytes) WRITER_OF_##code,
	SHORT_ENTRIES(WRITER_INDEX)
#undef WRITER_INDEX
	WRITER_COUNT
};
static_assert(WRITER_COUNT <= PLAT_ENTRY_WRITERS, "a writer for each short entry");

plat_u32 writer_of(plat_u32 event)
{
	switch (event) {
#define WRITER_CASE(code, params, bytes) \
	case code:                       \
		return WRITER_OF_##code;
		SHORT_ENTRIES(WRITER_CASE)
#undef WRITER_CASE
	default:
		return WRITER_GENERAL;
	}
}

} // namespace

/* The entry event of a call and the flags its records go with: the call's
 * own entry event, or the generic one for a generic call and for a call
 * whose entry code is a placeholder (close_range, keyctl). Sampling treats
 * an entry as it treats the call's exit. The word also names the entry's
 * writer. */
plat_u32 opt_in_entry_word(plat_u32 nr)
{
	const syscall_route *row = &g_syscall_table[plat_array_index_nospec(nr, SYSCALL_TABLE_SIZE)];
	const plat_u32 event = !(row->flags & UF_USED) ? PPME_GENERIC_E
			       : (g_event_info[row->enter_event].flags & EVF_PLACEHOLDER) ? PPME_GENERIC_E
											   : row->enter_event;
	const plat_u32 flags = (row->flags & UF_USED) ? row->flags : UF_SKIP;
	return entry_word(event, row->syscall_code, flags, writer_of(event));
}

namespace {

/* One call's entry as the writers have it: the gate's word, the call's
 * number (below SYSCALL_TABLE_SIZE) and arguments, who and where. */
struct entry_hit {
	plat_u32 word;
	plat_u32 nr;
	call_args args;
	event_origin origin;
};

/* The entry of a data call (read, write: fd and size; pread64, pwrite64:
 * and pos), short. */
template <plat_u32 EVENT, bool HAS_POS>
RECORDER_STEP void write_data_entry(ppm_consumer *c, plat_u64 ts, const entry_hit &e)
{
	const call_args a = e.args;
	write_short_record<EVENT>(c, entry_word_flags(e.word), ts, e.origin, [=](plat_u8 *body) {
		opt_in_body::data_entry_values<HAS_POS>(body, a);
	});
}

/* The short entries, each with its code known at compile time. */
RECORDER_STEP void write_short_entry(ppm_consumer *c, plat_u32 event, plat_u64 ts,
				     const entry_hit &e)
{
	switch (event) {
	case PPME_GENERIC_E: {
		const plat_u16 code = entry_word_code(e.word), native = (plat_u16)e.nr;
		write_short_record<PPME_GENERIC_E>(c, entry_word_flags(e.word), ts, e.origin,
						   [=](plat_u8 *body) {
							   write_generic_values(body, 2 * GENERIC_BODY_PARAMS,
										code, native);
						   });
		return;
	}
	case PPME_READ_E:
		return write_data_entry<PPME_READ_E, false>(c, ts, e);
	case PPME_WRITE_E:
		return write_data_entry<PPME_WRITE_E, false>(c, ts, e);
	case PPME_PREAD_E:
		return write_data_entry<PPME_PREAD_E, true>(c, ts, e);
	case PPME_PWRITE_E:
		return write_data_entry<PPME_PWRITE_E, true>(c, ts, e);
	default:
		return;
	}
}

/* Every other entry, and every consumer with more in between: the
 * recorder's steps, out of the short way's frame. The fillers see a result
 * of 0 (fill_entry_and_commit). */
__attribute__((__noinline__)) void record_entry(ppm_consumer *c, plat_u32 event, plat_u64 ts,
						const entry_hit &e)
{
	const call_args a = e.args;
	const plat_syscall_regs regs = {0, {a.first, a.rest[0], a.rest[1], a.rest[2], a.rest[3], a.rest[4]}};
	probe_data pd __attribute__((__uninitialized__));
	pd.category = PC_SYSCALL;
	pd.regs = &regs;
	pd.syscall_nr = e.nr;
	pd.message_index = 0;
	pd.message_count = 0;
	record_step::record_selected_event<true>(c, event, entry_word_flags(e.word), ts, &pd,
						 facts_of(&pd), e.origin);
}

/* Whether c asks for the entry of call nr: the setting, then
 * consumer_selects for an entry: sys_enter and the call (nr is below
 * SYSCALL_TABLE_SIZE, masked against speculation). */
RECORDER_STEP bool wants_entry(const ppm_consumer *c, plat_u32 nr)
{
	return (plat_read_once_u32(&c->capture_extras) & PPM_EXTRA_ENTRY_EVENTS) &&
	       (plat_read_once_u32(&c->tp_set) & (1U << TP_SYS_ENTER)) &&
	       plat_test_bit(c->syscall_mask, nr);
}

/* The walk over every consumer, one timestamp for all, out of the single
 * consumer's frame: first the union of the masks, which ends a call no
 * consumer selects. */
__attribute__((__noinline__)) void record_entries(ppm_consumer *first, plat_u32 event,
						  const entry_hit &e)
{
	if (!syscall_selected_by_any(e.nr))
		return;
	const bool is_short = short_record_params(event) != 0;
	plat_u64 ts = 0;
	bool have_ts = false;

	for (ppm_consumer *c = first; c; c = consumer_list_next(c)) {
		if (!wants_entry(c, e.nr))
			continue;
		if (!have_ts) {
			ts = plat_event_clock_ns();
			have_ts = true;
		}
		if (is_short && takes_the_short_way(c))
			write_short_entry(c, event, ts, e);
		else
			record_entry(c, event, ts, e);
	}
}

/* Any event but the short entries. */
constexpr plat_u32 NOT_SHORT = ~0U;

/* The entries of one event: a consumer alone on the list, the usual case,
 * in this frame, with the event's code known (SHORT: one of the short
 * entries, NOT_SHORT for any other event); every other list walks. The
 * consumer's own mask is the union's then. */
template <plat_u32 SHORT>
RECORDER_STEP void entries_of(const entry_hit e)
{
	ppm_consumer *c = consumer_list_first();
	if (!c)
		return;
	if (SHORT == NOT_SHORT || consumer_list_next(c)) {
		/* A copy in memory for the calls out of this frame only: the
		 * short way keeps the hit in registers. */
		const entry_hit out = e;
		record_entries(c, SHORT == NOT_SHORT ? entry_word_event(e.word) : SHORT, out);
		return;
	}
	if (!wants_entry(c, e.nr))
		return;
	const plat_u64 ts = plat_event_clock_ns();
	if (takes_the_short_way(c)) {
		write_short_entry(c, SHORT, ts, e);
	} else {
		const entry_hit out = e;
		record_entry(c, SHORT, ts, out);
	}
}

/* No stack canary: the frame holds words only (the probe data lives in
 * record_entry's, which keeps its own). */
#if defined(__has_attribute) && __has_attribute(__no_stack_protector__)
#define ENTRY_PROBE_NO_CANARY __attribute__((__no_stack_protector__))
#else
#define ENTRY_PROBE_NO_CANARY
#endif

/* A writer of core_entry_writers, which the glue calls with the gate's
 * word: one function per short entry, so that each has its short path
 * alone in its frame and the glue's call is the only one before it. The
 * number is below PLAT_SYSCALL_NUMBERS (platform.h); it is the caller's,
 * so the mask keeps even a speculated one inside the tables. */
template <plat_u32 SHORT>
__attribute__((__patchable_function_entry__(0, 0))) ENTRY_PROBE_NO_CANARY void
write_entries(plat_u32 gate, plat_s64 nr, plat_u64 arg0, const plat_u64 *args_1_to_5, plat_s32 pid,
	      plat_u32 cpu)
{
	static_assert(SYSCALL_TABLE_SIZE == PLAT_SYSCALL_NUMBERS, "the gate's numbers are the table's");
	entries_of<SHORT>({gate, (plat_u32)nr % SYSCALL_TABLE_SIZE, {arg0, args_1_to_5}, {pid, cpu}});
}

} // namespace

plat_entry_writer *const core_entry_writers[PLAT_ENTRY_WRITERS] = {
	write_entries<NOT_SHORT>,
#define WRITER_ENTRY(code, params, bytes) write_entries<code>,
	SHORT_ENTRIES(WRITER_ENTRY)
#undef WRITER_ENTRY
	/* Indices no word names. */
	write_entries<NOT_SHORT>,
	write_entries<NOT_SHORT>,
};
static_assert(WRITER_COUNT + 2 == PLAT_ENTRY_WRITERS, "every index has a writer");

void core_sys_enter_opt_in(plat_u32 gate, plat_s64 nr, plat_u64 arg0, const plat_u64 *args_1_to_5,
			   plat_s32 pid, plat_u32 cpu)
{
	core_entry_writer(gate)(gate, nr, arg0, args_1_to_5, pid, cpu);
}
