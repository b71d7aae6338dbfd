/*
 * The opt-in records of a few numbers (the entries of the generic and the
 * single-buffer data calls, the complete generic exit), written the short
 * way: reserve, body, publish, when nothing else stands between the record
 * and its consumer's ring. The same bytes and counters as the recorder's
 * direct way (write_record and write_direct_record), without the steps such
 * a record never needs: a copy from an earlier consumer, the catalogue's
 * parameter count, the filler for a room too short, which could only find
 * it too short as well. The guard and the reservation are written out
 * here rather than shared with write_record as helpers: sharing them
 * changed the default path's code (4 to 7 instructions more per call,
 * measured on 6.12).
 */
#ifndef ORVIK_SHORT_RECORDS_H
#define ORVIK_SHORT_RECORDS_H

/* Included by recorder_steps.h, after the steps these records share and
 * before the one step that takes them (record_selected_event). */

/* The records written the short way, bodies of numbers only of a fixed
 * size (opt_in_bodies.h): X(event, parameters, bytes of the whole record:
 * header, lengths, values). */
#define SHORT_ENTRIES(X)                                                            \
	X(PPME_GENERIC_E, GENERIC_BODY_PARAMS, PPM_HEADER_LEN + GENERIC_BODY_BYTES) \
	X(PPME_READ_E, 2, PPM_HEADER_LEN + 2 * 2 + 8 + 4)                           \
	X(PPME_WRITE_E, 2, PPM_HEADER_LEN + 2 * 2 + 8 + 4)                          \
	X(PPME_PREAD_E, 3, PPM_HEADER_LEN + 2 * 3 + 8 + 4 + 8)                      \
	X(PPME_PWRITE_E, 3, PPM_HEADER_LEN + 2 * 3 + 8 + 4 + 8)
#define SHORT_RECORDS(X)                                                                       \
	X(PPME_GENERIC_COMPLETE_X, COMPLETE_BODY_PARAMS, PPM_HEADER_LEN + COMPLETE_BODY_BYTES) \
	SHORT_ENTRIES(X)

/* The parameter count of a short record, 0 for every other event. */
static constexpr inline plat_u32 short_record_params(plat_u32 event)
{
	switch (event) {
#define SHORT_RECORD_PARAMS(code, params, bytes) \
	case code:                               \
		return params;
		SHORT_RECORDS(SHORT_RECORD_PARAMS)
#undef SHORT_RECORD_PARAMS
	default:
		return 0;
	}
}

/* Its bytes, 0 for every other event. */
static constexpr inline plat_u32 short_record_bytes(plat_u32 event)
{
	switch (event) {
#define SHORT_RECORD_BYTES(code, params, bytes) \
	case code:                              \
		return bytes;
		SHORT_RECORDS(SHORT_RECORD_BYTES)
#undef SHORT_RECORD_BYTES
	default:
		return 0;
	}
}

#define SHORT_RECORD_FITS(code, params, bytes)                                   \
	static_assert((bytes) < RING_OVERFLOW_BYTES,                             \
		      "a record this short fits wherever it starts: its room is " \
		      "the free space");
SHORT_RECORDS(SHORT_RECORD_FITS)
#undef SHORT_RECORD_FITS

/* Nothing stands between a record and c's ring but the ring itself: no
 * marker pending, no sampling, no CPU to report, the module's own table. */
static inline bool takes_the_short_way(const ppm_consumer *c)
{
	return consumer_rare_conditions(c) == 0 && g_filler_table == g_ppm_events;
}

/* A record of EVENT, one of SHORT_RECORDS, into c's ring of this CPU (see
 * above): the header, with every field but the time and the thread known
 * here, then write_body(body), which writes the length table and the
 * values. 1 when the record was published. */
template <plat_u32 EVENT, typename Body>
RECORDER_STEP int write_short_record(ppm_consumer *c, plat_u32 flags, plat_u64 ts,
				     const event_origin origin, const Body &write_body)
{
	constexpr plat_u32 nparams = short_record_params(EVENT);
	constexpr plat_u32 bytes = short_record_bytes(EVENT);
	static_assert(nparams != 0, "a short record");

	ppm_ring *ring = record_step::ring_of_cpu(c, origin.cpu);
	if (!ring)
		return 0;
	ppm_ring_info *info = ring->info;

	/* The nesting guard, as write_record takes it. */
	if (plat_read_once_s32(&ring->busy)) {
		info->busy_count++;
		return 0;
	}
	plat_write_once_s32(&ring->busy, 1);
	plat_compiler_barrier();
	info->evt_count++;

	record_step::reservation r;
	r.size = (plat_u32)c->buffer_bytes_dim;
	r.head = ring->head;
	/* Pairs with the store-release of tail in liborvik's store_tail(), as
	 * in reserve_record. */
	r.free = ring_free_space(r.head, plat_load_acquire_u32(&info->tail), r.size);
	r.nparams = nparams;
	int result = 0;
	if (r.free < PPM_HEADER_LEN + 2 * nparams) {
		/* What reserve_record counts. */
		info->drop_buf++;
	} else if (r.free < bytes) {
		/* What the filler would have found. */
		record_step::count_filler_status(info, EVENT, STATUS_NO_ROOM);
	} else {
		ppm_event_header *hdr = record_step::record_header(ring, &r);
		hdr->timestamp_ns = ts;
		hdr->thread_id = (plat_u64)(plat_s64)origin.pid;
		hdr->record_length = bytes;
		hdr->event_type = (plat_u16)EVENT;
		hdr->param_count = nparams;
		write_body(reinterpret_cast<plat_u8 *>(hdr) + PPM_HEADER_LEN);
		record_step::publish_record(ring, &r, bytes);
		result = 1;
	}
	record_step::consider_statistics(c, ring, origin.cpu, r.free, ts, flags);

	plat_compiler_barrier();
	plat_write_once_s32(&ring->busy, 0);
	return result;
}

/* The complete exit of generic call nr, the short way. */
RECORDER_STEP int write_short_complete_exit(ppm_consumer *c, plat_u32 flags, plat_u64 ts,
					    const plat_syscall_regs *regs, plat_u32 nr,
					    const event_origin origin)
{
	return write_short_record<PPME_GENERIC_COMPLETE_X>(c, flags, ts, origin, [=](plat_u8 *body) {
		opt_in_body::complete_exit_values(body, nr, regs->ret, call_args_of(regs));
	});
}

#endif
