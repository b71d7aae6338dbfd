/*
 * Time order across CPUs within a merge window. The rings are read as
 * their records become visible, so a record of one CPU may be seen after a
 * later record of another; a replay reads each CPU's records in blocks.
 * The buffer holds each record until the clock is a window past its stamp,
 * then hands records out in stamp order (equal stamps by arrival). A record
 * that comes later than the window (older than one already handed out) is
 * still handed out, at once, and counted as out of order.
 *
 * The clock is the caller's: the wall clock live (so an idle capture still
 * empties the buffer), the newest stamp seen on a replay.
 */
#ifndef ORVIK_LIB_RINGS_REORDER_H
#define ORVIK_LIB_RINGS_REORDER_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

namespace orvik {

struct held_record {
	uint32_t cpu;
	std::vector<uint8_t> bytes;
};

/* One CPU's held records: in stamp order, nearly always their arrival
 * order, their bytes one after the other in one arena (no allocation per
 * record once the arena has grown). */
struct held_entry {
	uint64_t stamp;
	uint64_t seq;     /* arrival, for equal stamps across CPUs */
	uint32_t offset, length;
};

struct cpu_held {
	uint32_t cpu;
	std::deque<held_entry> entries;
	std::vector<uint8_t> bytes;
	size_t dead = 0;  /* bytes of records already handed out */
};

struct reorder_buffer {
	uint64_t window_ns = 100 * 1000 * 1000;
	size_t max_records = 1 << 16;   /* beyond it, the oldest go out early */
	std::vector<cpu_held> cpus;     /* in the order they first came */
	size_t held = 0;                /* records held in all */
	uint64_t next_seq = 0;
	uint64_t last_out_ns = 0;       /* stamp of the last record handed out */
	uint64_t out_of_order = 0;      /* records that came later than the window */
};

/* Keeps a copy of the record (its stamp from its header). */
void reorder_push(reorder_buffer *b, uint32_t cpu, const uint8_t *rec, uint32_t len, uint64_t stamp_ns);

/* The next record due at now_ns (a stamp at least a window old, or any
 * with flush, or the oldest when the buffer is full), copied into *out
 * (its bytes' capacity reused); false when none. */
bool reorder_pop(reorder_buffer *b, uint64_t now_ns, bool flush, held_record *out);

} // namespace orvik

#endif
