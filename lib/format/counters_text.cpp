/*
 * Ring counters as text and JSON.
 */
#include "format/counters_text.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace orvik {

namespace {

struct named_counter {
	const char *name; /* the tools' name of the counter */
	plat_u64 ppm_ring_info::*field;
};

/* Every counter of the ring-info record, in record order. */
const named_counter k_counters[] = {
#define ORVIK_NAMED_COUNTER(field, offset, key, name) { name, &ppm_ring_info::field },
	PPM_RING_COUNTERS(ORVIK_NAMED_COUNTER)
#undef ORVIK_NAMED_COUNTER
};

/* The drops of a full ring by the kind of event that was lost: the
 * counters named drop_buf_<kind>. */
constexpr const char k_category_prefix[] = "drop_buf_";

const char *category_of(const named_counter &n)
{
	const size_t len = sizeof(k_category_prefix) - 1;
	return std::strncmp(n.name, k_category_prefix, len) == 0 ? n.name + len : nullptr;
}

} // namespace

std::string counters_text(uint32_t cpu, const ppm_ring_info &c)
{
	std::string s = "cpu " + std::to_string(cpu) + ": events " + std::to_string(c.evt_count) + ", drops " +
			std::to_string(c.drop_buf + c.drop_pf) + " (buffer " + std::to_string(c.drop_buf);
	const char *sep = ": ";
	for (const named_counter &n : k_counters) {
		const char *kind = category_of(n);
		if (!kind)
			continue;
		s += sep;
		s += kind;
		s += ' ';
		s += std::to_string(c.*n.field);
		sep = " ";
	}
	s += ", page faults " + std::to_string(c.drop_pf) + "), busy " + std::to_string(c.busy_count) +
	     ", switches " + std::to_string(c.switch_count);
	return s;
}

std::string counters_json(uint32_t cpu, const ppm_ring_info &c)
{
	nlohmann::ordered_json j;
	j["cpu"] = cpu;
	for (const named_counter &n : k_counters)
		j[n.name] = c.*n.field;
	return j.dump();
}

} // namespace orvik
