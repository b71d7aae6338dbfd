/*
 * The in-place ring reader and the merge of the rings.
 *
 * Ordering with the module's writer (driver/src/main/recorder.cpp): head is
 * read with a load-acquire, the partner of the store-release of head in
 * publish_record(), so the bytes of every record before head are seen; tail
 * is stored with a store-release, the partner of the load-acquire of tail in
 * reserve_record(), once we are done with the bytes before it.
 */
#include "orvik/ring_reader.h"

#include <errno.h>
#include <time.h>

namespace orvik {

void cursor_init(ring_cursor *cur, const ring_source &src)
{
	*cur = ring_cursor{};
	cur->src = src;
	/* Start where the consumer side says it is (an open resets both). */
	uint32_t t = __atomic_load_n(&src.info->tail, __ATOMIC_RELAXED);
	cur->tail = t < src.size ? t : 0;
	cur->head = cur->tail;
}

namespace {

/* Pairs with the writer's load-acquire of tail in reserve_record(): our
 * reads of the bytes before tail happen before the writer reuses them. */
void store_tail(ring_cursor *cur)
{
	__atomic_store_n(&cur->src.info->tail, cur->tail, __ATOMIC_RELEASE);
}

/* Drops everything up to head: once a record is refused there is no way to
 * find the start of the next one. */
void skip_to_head(ring_cursor *cur)
{
	cur->stats.bytes += (cur->head + cur->src.size - cur->tail) % cur->src.size;
	cur->tail = cur->head;
	cur->have = false;
	store_tail(cur);
}

} // namespace

peek_status cursor_peek(ring_cursor *cur, record_problem *why)
{
	if (cur->have)
		return PEEK_RECORD;
	/* Pairs with the writer's store-release of head in publish_record(). */
	uint32_t h = __atomic_load_n(&cur->src.info->head, __ATOMIC_ACQUIRE);
	if (h >= cur->src.size) {
		/* Not a position the module can publish: leave the ring alone. */
		cur->stats.bad_heads++;
		return PEEK_EMPTY;
	}
	cur->head = h;
	if (cur->tail == cur->head)
		return PEEK_EMPTY;
	size_t avail = (cur->head + cur->src.size - cur->tail) % cur->src.size;
	record_problem p{};
	if (parse_record(cur->src.data + cur->tail, avail, &cur->view, &p) != REC_OK) {
		cur->stats.bad_records++;
		cur->bad_has_header = read_header(cur->src.data + cur->tail, avail, &cur->bad_header);
		skip_to_head(cur);
		if (why)
			*why = p;
		return PEEK_BAD;
	}
	cur->have = true;
	return PEEK_RECORD;
}

void cursor_consume(ring_cursor *cur)
{
	if (!cur->have)
		return;
	uint32_t len = cur->view.hdr.record_length;
	cur->tail = (uint32_t)(((uint64_t)cur->tail + len) % cur->src.size);
	cur->have = false;
	cur->stats.records++;
	cur->stats.bytes += len;
	store_tail(cur);
}

void stream_init(event_stream *s, const std::vector<ring_source> &sources)
{
	s->rings.clear();
	s->rings.resize(sources.size());
	for (size_t i = 0; i < sources.size(); i++)
		cursor_init(&s->rings[i], sources[i]);
	s->pending = -1;
}

void stream_release(event_stream *s)
{
	if (s->pending >= 0)
		cursor_consume(&s->rings[(size_t)s->pending]);
	s->pending = -1;
}

stream_status stream_next(event_stream *s, stream_record *out, stream_problem *bad)
{
	stream_release(s);
	int best = -1;
	for (size_t i = 0; i < s->rings.size(); i++) {
		ring_cursor *c = &s->rings[i];
		record_problem why{};
		peek_status st = cursor_peek(c, &why);
		if (st == PEEK_BAD) {
			if (bad)
				*bad = stream_problem{ c->src.cpu, why, c->bad_header, c->bad_has_header };
			return STREAM_BAD;
		}
		if (st != PEEK_RECORD)
			continue;
		/* Strictly earlier wins, so equal stamps go in ring (CPU) order. */
		if (best < 0 || c->view.hdr.timestamp_ns < s->rings[(size_t)best].view.hdr.timestamp_ns)
			best = (int)i;
	}
	if (best < 0)
		return STREAM_EMPTY;
	s->pending = best;
	out->cpu = s->rings[(size_t)best].src.cpu;
	out->view = s->rings[(size_t)best].view;
	return STREAM_RECORD;
}

/* ---- waiting ---------------------------------------------------------------- */

void backoff_reset(idle_backoff *b)
{
	b->next_us = 0;
}

uint32_t backoff_step(idle_backoff *b)
{
	uint32_t us = b->next_us ? b->next_us : b->min_us;
	uint64_t next = (uint64_t)us * 2;
	b->next_us = next > b->max_us ? b->max_us : (uint32_t)next;
	return us;
}

void backoff_wait(idle_backoff *b)
{
	uint32_t us = backoff_step(b);
	struct timespec ts = { (time_t)(us / 1000000), (long)(us % 1000000) * 1000 };
	nanosleep(&ts, nullptr);
}

} // namespace orvik
