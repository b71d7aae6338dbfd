/*
 * The merge window.
 */
#include "rings/reorder.h"

namespace orvik {

void reorder_push(reorder_buffer *b, uint32_t cpu, const uint8_t *rec, uint32_t len, uint64_t stamp_ns)
{
	held_record h;
	h.cpu = cpu;
	h.bytes.assign(rec, rec + len);
	b->held.emplace(stamp_ns, std::move(h));
}

bool reorder_pop(reorder_buffer *b, uint64_t now_ns, bool flush, held_record *out)
{
	if (b->held.empty())
		return false;
	auto first = b->held.begin();
	const bool due = flush || b->held.size() > b->max_records || first->first + b->window_ns <= now_ns;
	if (!due)
		return false;
	if (first->first < b->last_out_ns)
		b->out_of_order++;
	else
		b->last_out_ns = first->first;
	*out = std::move(first->second);
	b->held.erase(first);
	return true;
}

} // namespace orvik
