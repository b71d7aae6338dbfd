/*
 * Ring counters as text and JSON.
 */
#include "orvik/counters_text.h"

#include <nlohmann/json.hpp>

namespace orvik {

namespace {

// Formats the counters of one ring as a line of text or a JSON object. Both functions walk the
// same table of names and member pointers, so a new kind of buffer drop needs one new row there to
// appear in both.
struct named_counter {
	const char *name;
	plat_u64 ppm_ring_info::*field;
};

/* The drops of a full ring, by the kind of event that was lost. */
const named_counter k_buffer_drops[] = {
	{ "clone_fork_x", &ppm_ring_info::drop_buf_clone_fork_x },
	{ "execve_x", &ppm_ring_info::drop_buf_execve_x },
	{ "connect_e", &ppm_ring_info::drop_buf_connect_e },
	{ "connect_x", &ppm_ring_info::drop_buf_connect_x },
	{ "open_e", &ppm_ring_info::drop_buf_open_e },
	{ "open_x", &ppm_ring_info::drop_buf_open_x },
	{ "dir_file_x", &ppm_ring_info::drop_buf_dir_file_x },
	{ "other_x", &ppm_ring_info::drop_buf_other_x },
	{ "close_exit", &ppm_ring_info::drop_buf_close_exit },
	{ "proc_exit", &ppm_ring_info::drop_buf_proc_exit },
};

} // namespace

std::string counters_text(uint32_t cpu, const ppm_ring_info &c)
{
	// The total adds buffer drops and page faults. With 2 and 1 the line reads "drops 3 (buffer 2:
	// ...", and the page faults follow after the kinds.
	std::string s = "cpu " + std::to_string(cpu) + ": events " + std::to_string(c.evt_count) + ", drops " +
			std::to_string(c.drop_buf + c.drop_pf) + " (buffer " + std::to_string(c.drop_buf);
	// The first kind follows a colon, the later ones a space.
	const char *sep = ": ";
	for (const named_counter &n : k_buffer_drops) {
		s += sep;
		s += n.name;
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
	// ordered_json writes keys in the order they are added here; the plain json type would sort
	// them.
	nlohmann::ordered_json j;
	j["cpu"] = cpu;
	j["events"] = c.evt_count;
	j["drop_buf"] = c.drop_buf;
	// The text names gain a prefix here, so "open_x" becomes "drop_buf_open_x".
	for (const named_counter &n : k_buffer_drops)
		j[std::string("drop_buf_") + n.name] = c.*n.field;
	j["drop_pf"] = c.drop_pf;
	j["busy"] = c.busy_count;
	j["switches"] = c.switch_count;
	return j.dump();
}

} // namespace orvik
