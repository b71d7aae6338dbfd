/*
 * The end-of-capture summary.
 */
#include "statistics.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "format/counters_text.h"

uint64_t lost_of(const ppm_ring_info &c)
{
	return c.drop_buf + c.drop_pf;
}

namespace {

struct cause {
	const char *name;
	uint64_t count;
};

std::vector<cause> causes_of(const capture_totals &t)
{
	uint64_t full = 0, faults = 0;
	for (auto &[cpu, c] : t.counters) {
		full += c.drop_buf;
		faults += c.drop_pf;
	}
	std::vector<cause> all = { { "ring full", full },
				   { "page fault", faults },
				   { "filler fault", t.filler_drops },
				   { "undecodable", t.undecodable } };
	std::vector<cause> nonzero;
	for (const cause &c : all)
		if (c.count)
			nonzero.push_back(c);
	return nonzero;
}

} // namespace

void print_summary(const capture_totals &t, bool verbose, bool json, event_output *out)
{
	std::vector<cause> causes = causes_of(t);
	uint64_t lost = 0;
	for (const cause &c : causes)
		lost += c.count;
	std::string s = "orvik-capture: " + std::to_string(t.captured) + " events captured, " +
			std::to_string(t.shown) + (t.saved ? " saved" : " shown");
	if (t.filtered)
		s += ", " + std::to_string(t.filtered) + " filtered";
	if (lost) {
		s += ", " + std::to_string(lost) + " lost (";
		for (size_t i = 0; i < causes.size(); i++)
			s += (i ? ", " : "") + std::string(causes[i].name) + " " + std::to_string(causes[i].count);
		s += ")";
	} else {
		s += ", none lost";
	}
	fprintf(stderr, "%s\n", s.c_str());
	for (uint32_t cpu : t.offline)
		fprintf(stderr, "orvik-capture: cpu %u: no ring (offline when the capture started)\n", cpu);
	if (verbose) {
		if (t.own)
			fprintf(stderr, "orvik-capture: %llu events of the capture itself left out\n",
				(unsigned long long)t.own);
		for (auto &[cpu, c] : t.counters)
			fprintf(stderr, "orvik-capture: %s\n", orvik::counters_text(cpu, c).c_str());
	}
	if (json && out) {
		nlohmann::ordered_json j, st;
		st["captured"] = t.captured;
		st[t.saved ? "saved" : "shown"] = t.shown;
		st["filtered"] = t.filtered;
		st["lost"] = lost;
		nlohmann::ordered_json by = nlohmann::ordered_json::object();
		for (const cause &c : causes)
			by[c.name] = c.count;
		st["lost_by_cause"] = by;
		nlohmann::ordered_json cpus = nlohmann::ordered_json::array();
		for (auto &[cpu, c] : t.counters)
			cpus.push_back(nlohmann::ordered_json::parse(orvik::counters_json(cpu, c)));
		st["cpus"] = cpus;
		j["statistics"] = st;
		output_line(out, j.dump());
	}
}
