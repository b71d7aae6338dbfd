/*
 * The merge window: one queue per CPU, the oldest head handed out first.
 */
#include "rings/reorder.h"

#include <string.h>

#include <algorithm>

namespace orvik {

namespace {

cpu_held *queue_of(reorder_buffer *b, uint32_t cpu)
{
	for (cpu_held &q : b->cpus)
		if (q.cpu == cpu)
			return &q;
	b->cpus.emplace_back();
	b->cpus.back().cpu = cpu;
	return &b->cpus.back();
}

bool before(const held_entry &a, const held_entry &b)
{
	return a.stamp < b.stamp || (a.stamp == b.stamp && a.seq < b.seq);
}

/* The arena keeps only the records still held once half of it is dead. */
void compact(cpu_held *q)
{
	if (q->entries.empty()) {
		q->bytes.clear();
		q->dead = 0;
		return;
	}
	if (q->dead < 64 * 1024 || q->dead * 2 < q->bytes.size())
		return;
	std::vector<uint8_t> live;
	live.reserve(q->bytes.size() - q->dead);
	for (held_entry &e : q->entries) {
		const uint32_t at = (uint32_t)live.size();
		live.insert(live.end(), q->bytes.begin() + e.offset, q->bytes.begin() + e.offset + e.length);
		e.offset = at;
	}
	q->bytes.swap(live);
	q->dead = 0;
}

} // namespace

void reorder_push(reorder_buffer *b, uint32_t cpu, const uint8_t *rec, uint32_t len, uint64_t stamp_ns)
{
	cpu_held *q = queue_of(b, cpu);
	held_entry e{ stamp_ns, b->next_seq++, (uint32_t)q->bytes.size(), len };
	q->bytes.insert(q->bytes.end(), rec, rec + len);
	/* A CPU's records come in stamp order but for the rare one that does
	 * not: it takes its place, after the equal stamps. */
	if (q->entries.empty() || !before(e, q->entries.back()))
		q->entries.push_back(e);
	else
		q->entries.insert(std::upper_bound(q->entries.begin(), q->entries.end(), e, before), e);
	b->held++;
}

bool reorder_pop(reorder_buffer *b, uint64_t now_ns, bool flush, held_record *out)
{
	if (!b->held)
		return false;
	cpu_held *first = nullptr;
	for (cpu_held &q : b->cpus)
		if (!q.entries.empty() && (!first || before(q.entries.front(), first->entries.front())))
			first = &q;
	const held_entry e = first->entries.front();
	const bool due = flush || b->held > b->max_records || e.stamp + b->window_ns <= now_ns;
	if (!due)
		return false;
	if (e.stamp < b->last_out_ns)
		b->out_of_order++;
	else
		b->last_out_ns = e.stamp;
	out->cpu = first->cpu;
	out->bytes.assign(first->bytes.begin() + e.offset, first->bytes.begin() + e.offset + e.length);
	first->entries.pop_front();
	first->dead += e.length;
	b->held--;
	compact(first);
	return true;
}

} // namespace orvik
