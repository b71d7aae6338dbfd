/*
 * The end-of-capture summary.
 */
#include "statistics.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "format/counters_text.h"

// Builds the closing summary from capture_totals: a line on stderr, per-CPU detail if verbose, and
// a JSON statistics object on stdout if asked. causes_of adds up the ring counters of all CPUs and
// keeps the causes that are not zero, and both the text and the JSON are made from that list, so
// their sums agree.
uint64_t lost_of(const ppm_ring_info &c)
{
	return c.drop_buf + c.drop_pf;
}

namespace {

struct cause {
	const char *name;
	uint64_t count;
};

std::vector<cause> lost_causes(const capture_totals &t)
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

uint64_t sum(const std::vector<cause> &causes)
{
	uint64_t n = 0;
	for (const cause &c : causes)
		n += c.count;
	return n;
}

} // namespace

uint64_t captured_of(const capture_totals &t)
{
	uint64_t ring_lost = 0;
	for (auto &[cpu, c] : t.counters)
		ring_lost += lost_of(c);
	return t.read + ring_lost + t.filler_drops;
}

std::string summary_line(const capture_totals &t)
{
	std::vector<cause> causes = lost_causes(t);
	uint64_t lost = sum(causes);
	std::string s = "orvik-capture: " + std::to_string(captured_of(t)) + " events captured, " +
			std::to_string(t.shown) + (t.saved ? " saved" : " shown");
	if (t.filtered)
		s += ", " + std::to_string(t.filtered) + " filtered";
	if (t.own)
		s += ", " + std::to_string(t.own) + " of the tool itself";
	if (t.after_limit)
		s += ", " + std::to_string(t.after_limit) + " after the count limit";
	if (t.not_decoded)
		s += ", " + std::to_string(t.not_decoded) + " not decoded (ended at once)";
	if (lost) {
		s += ", " + std::to_string(lost) + " lost (";
		for (size_t i = 0; i < causes.size(); i++)
			s += (i ? ", " : "") + std::string(causes[i].name) + " " + std::to_string(causes[i].count);
		s += ")";
	} else {
		s += ", none lost";
	}
	if (t.damaged_bytes)
		s += "; " + std::to_string(t.damaged_bytes) + " damaged bytes skipped";
	if (t.out_of_order) {
		char w[32];
		snprintf(w, sizeof w, "%g", t.window_ms);
		s += "; " + std::to_string(t.out_of_order) + " shown out of time order (later than the " + w +
		     " ms merge window)";
	}
	return s;
}

void print_summary(const capture_totals &t, bool verbose, bool json, event_output *out)
{
	fprintf(stderr, "%s\n", summary_line(t).c_str());
	for (uint32_t cpu : t.offline)
		fprintf(stderr, "orvik-capture: cpu %u: no ring (offline when the capture started)\n", cpu);
	if (verbose)
		fprintf(stderr, "orvik-capture: the reader waited for the decoding %llu times (%.1f ms), the decoding "
				"for the output %llu times (%.1f ms); %llu events lost while the reader waited\n",
			(unsigned long long)t.reader_waits, (double)t.reader_wait_ns / 1e6,
			(unsigned long long)t.output_waits, (double)t.output_wait_ns / 1e6,
			(unsigned long long)t.lost_while_waiting);
	if (verbose)
		for (auto &[cpu, c] : t.counters)
			fprintf(stderr, "orvik-capture: %s\n", orvik::counters_text(cpu, c).c_str());
	if (json && out) {
		std::vector<cause> causes = lost_causes(t);
		nlohmann::ordered_json j, st;
		st["captured"] = captured_of(t);
		st[t.saved ? "saved" : "shown"] = t.shown;
		st["filtered"] = t.filtered;
		st["own"] = t.own;
		st["after_limit"] = t.after_limit;
		if (t.not_decoded)
			st["not_decoded"] = t.not_decoded;
		st["lost"] = sum(causes);
		nlohmann::ordered_json by = nlohmann::ordered_json::object();
		for (const cause &c : causes)
			by[c.name] = c.count;
		st["lost_by_cause"] = by;
		if (t.damaged_bytes)
			st["damaged_bytes"] = t.damaged_bytes;
		st["out_of_order"] = t.out_of_order;
		st["reader_waits"] = t.reader_waits;
		st["output_waits"] = t.output_waits;
		st["lost_while_waiting"] = t.lost_while_waiting;
		nlohmann::ordered_json cpus = nlohmann::ordered_json::array();
		for (auto &[cpu, c] : t.counters)
			cpus.push_back(nlohmann::ordered_json::parse(orvik::counters_json(cpu, c)));
		st["cpus"] = cpus;
		j["statistics"] = st;
		output_line(out, j.dump());
	}
}
