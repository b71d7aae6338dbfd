/*
 * Reading the rings in place.
 *
 * A ring_cursor walks one ring's records between tail and head in the
 * double-mapped data area, so a record is always one contiguous block; a
 * record is handed out as a view into the mapping and stays valid until it
 * is consumed, when tail moves past it and the module may write there again.
 * Nothing here makes a system call: each call would be an event on the
 * reader's own CPU.
 *
 * An event_stream merges every ring into one stream in timestamp order;
 * records with equal stamps come in CPU order, and the records of one ring
 * keep their ring order.
 */
#ifndef ORVIK_LIB_RING_READER_H
#define ORVIK_LIB_RING_READER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "orvik/record.h"
#include "tables/event_abi.h"

namespace orvik {

struct ring_source {
	uint32_t cpu;
	ppm_ring_info *info;  /* the shared page */
	const uint8_t *data;  /* 2 * size bytes: the data area twice in a row */
	uint32_t size;        /* the data size S */
};

/* What the reader saw of one ring. */
struct ring_reader_stats {
	uint64_t records = 0;     /* records handed out */
	uint64_t bytes = 0;       /* bytes consumed */
	uint64_t bad_records = 0; /* refused records; the ring was skipped to head each time */
	uint64_t bad_heads = 0;   /* a head outside the data area, ignored */
};

struct ring_cursor {
	ring_source src{};
	uint32_t head = 0;  /* last head seen */
	uint32_t tail = 0;  /* our position */
	bool have = false;  /* a record is peeked at tail */
	record_view view{};
	ring_reader_stats stats;
	ppm_event_header bad_header{}; /* of the last refused record, when it had one */
	bool bad_has_header = false;
};

enum peek_status : uint32_t {
	PEEK_RECORD, /* cur->view holds the record at tail */
	PEEK_EMPTY,  /* nothing between tail and head */
	PEEK_BAD,    /* the record at tail was refused; *why says why, the ring was skipped to head */
};

/* A cursor at the ring's current tail: records the module wrote before and
 * that nobody consumed are read first. */
void cursor_init(ring_cursor *cur, const ring_source &src);

/* Looks at the record at tail (reading head afresh when none is peeked). */
peek_status cursor_peek(ring_cursor *cur, record_problem *why);

/* Consumes the peeked record: tail moves past it and is stored for the
 * module. The view is invalid afterwards. */
void cursor_consume(ring_cursor *cur);

/* ---- the merged stream ---------------------------------------------------- */

struct stream_record {
	uint32_t cpu;
	record_view view; /* valid until the next call of stream_next */
};

struct stream_problem {
	uint32_t cpu;
	record_problem why;
	ppm_event_header header; /* the refused record's header, if it had 26 bytes */
	bool has_header;
};

struct event_stream {
	std::vector<ring_cursor> rings;
	int pending = -1; /* ring whose record was handed out last */
};

enum stream_status : uint32_t {
	STREAM_RECORD,
	STREAM_EMPTY, /* every ring is empty right now */
	STREAM_BAD,   /* a refused record, reported in *bad; the stream goes on */
};

/* One cursor per source (cursor_init). */
void stream_init(event_stream *s, const std::vector<ring_source> &sources);

/* The next record in time order. Consumes the record handed out by the
 * previous call first. */
stream_status stream_next(event_stream *s, stream_record *out, stream_problem *bad);

/* Consumes the record handed out last, if any (before stopping). */
void stream_release(event_stream *s);

/* ---- waiting ----------------------------------------------------------------
 * When every ring is empty the reader sleeps, with an interval that grows
 * from 1 ms to max_us while nothing comes, and starts short again after a
 * record. One nanosleep per wait, none per record. */
struct idle_backoff {
	uint32_t min_us = 1000;
	uint32_t max_us = 20000;
	uint32_t next_us = 0;
};

/* Back to the shortest interval (after a record). */
void backoff_reset(idle_backoff *b);
/* The interval the next wait will sleep, growing it for the one after. */
uint32_t backoff_step(idle_backoff *b);
/* Sleeps one step (interrupted early by a signal). */
void backoff_wait(idle_backoff *b);

} // namespace orvik

#endif
