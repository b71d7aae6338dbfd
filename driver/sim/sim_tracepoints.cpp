/*
 * Tracepoint registry of the simulated kernel.
 */
#include "sim_tracepoints.h"

#include <memory>

namespace {

// Walk order after a reset follows this array, because the records are appended one by one in its
// sequence.
const char *const k_default_names[] = {
	"sched_kthread_stop", "sched_process_free", "sys_enter", "sys_exit",
	"sched_process_exit", "sched_wakeup", "sched_switch", "signal_generate",
	"signal_deliver", "sched_process_fork", "sched_process_exec", "task_newtask",
	"irq_handler_entry",
};

struct registry {
	// Each record has its own allocation, so a pointer from tracepoint_add or tracepoint_find
	// survives growth of the vector. Removing the record or resetting the registry ends its life.
	std::vector<std::unique_ptr<plat_tp>> records;
	int syncs = 0;
	bool initialised = false;
};

// The first use fills the list, so a walk made before any tracepoints_reset already sees the
// default names.
registry &r()
{
	static registry reg;
	if (!reg.initialised) {
		reg.initialised = true;
		for (const char *n : k_default_names)
			reg.records.push_back(std::make_unique<plat_tp>(plat_tp{n}));
	}
	return reg;
}

} // namespace

namespace sim {

void tracepoints_reset()
{
	registry &reg = r();
	reg.records.clear();
	for (const char *n : k_default_names)
		reg.records.push_back(std::make_unique<plat_tp>(plat_tp{n}));
	reg.syncs = 0;
}

bool tracepoint_remove(const std::string &name)
{
	auto &recs = r().records;
	size_t before = recs.size();
	// erase returns the element after the removed one, so the iterator advances in the other
	// branch only; neighbouring duplicates would be skipped otherwise.
	for (auto it = recs.begin(); it != recs.end();)
		it = (*it)->name == name ? recs.erase(it) : it + 1;
	return recs.size() != before;
}

plat_tp *tracepoint_add(const std::string &name)
{
	r().records.push_back(std::make_unique<plat_tp>(plat_tp{name}));
	return r().records.back().get();
}

plat_tp *tracepoint_find(const std::string &name)
{
	for (auto &rec : r().records)
		if (rec->name == name)
			return rec.get();
	return nullptr;
}

std::vector<std::string> tracepoint_names()
{
	std::vector<std::string> out;
	for (auto &rec : r().records)
		out.push_back(rec->name);
	return out;
}

int tp_sync_count()
{
	return r().syncs;
}

} // namespace sim

extern "C" void plat_for_each_tracepoint(void (*cb)(void *ctx, struct plat_tp *tp, const char *name),
					 void *ctx)
{
	// The callback must not add or remove records: either can invalidate the iterators of this
	// loop.
	for (auto &rec : r().records)
		cb(ctx, rec.get(), rec->name.c_str());
}

extern "C" void plat_tp_sync(void)
{
	// Nothing waits here; the call is only counted.
	r().syncs++;
}
