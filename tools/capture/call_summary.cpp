/*
 * The call summary of -c.
 */
#include "call_summary.h"

#include <stdio.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "orvik/format.h"

// Tallies finished calls and renders the tally as text or JSON. summary_add updates running
// totals, one row per call name, so no single event is kept. Both renderers walk the tables in key
// order and take their rows from sorted_rows, so text and JSON agree on the order. Nothing here
// locks: adding and rendering must not overlap.
bool parse_call_sort(const std::string &s, call_sort *out)
{
	// An unknown word leaves *out as it was, so run_live, which ignores the result, keeps
	// SORT_BY_COUNT.
	if (s == "count" || s == "calls")
		*out = SORT_BY_COUNT;
	else if (s == "time")
		*out = SORT_BY_TIME;
	else if (s == "name")
		*out = SORT_BY_NAME;
	else
		return false;
	return true;
}

void summary_add(call_summary *s, int64_t pid, const std::string &comm, const std::string &call, bool failed,
		 int64_t duration_ns)
{
	// The comm is part of the key: a pid whose name changes gets a second table.
	auto key = s->per_process ? std::make_pair(pid, comm) : std::make_pair((int64_t)-1, std::string());
	call_row &r = s->tables[key][call];
	r.calls++;
	if (failed)
		r.errors++;
	// A zero duration still counts as timed; only a negative one is left out. timed can therefore
	// be smaller than calls, and averages divide by timed.
	if (duration_ns >= 0) {
		r.timed++;
		r.total_ns += (uint64_t)duration_ns;
		r.max_ns = std::max(r.max_ns, (uint64_t)duration_ns);
	}
}

std::vector<std::pair<std::string, call_row>> sorted_rows(const call_summary &s,
							   const std::map<std::string, call_row> &table)
{
	std::vector<std::pair<std::string, call_row>> rows(table.begin(), table.end());
	auto key = [&](const call_row &r) { return s.sort == SORT_BY_TIME ? r.total_ns : r.calls; };
	// The map yields rows by name, so SORT_BY_NAME needs no sorting, and the stable sort leaves
	// ties in name order. By time, rows without a duration have total 0 and go last.
	if (s.sort != SORT_BY_NAME)
		std::stable_sort(rows.begin(), rows.end(),
				 [&](const auto &a, const auto &b) { return key(a.second) > key(b.second); });
	return rows;
}

namespace {

bool any_timed(const std::map<std::string, call_row> &table)
{
	for (auto &[name, r] : table)
		if (r.timed)
			return true;
	return false;
}

std::string seconds(uint64_t ns)
{
	char b[32];
	snprintf(b, sizeof b, "%.6f", (double)ns / 1e9);
	return b;
}

std::string micros(uint64_t ns)
{
	// Integer division drops the fraction: 1999 ns prints as "1".
	char b[32];
	snprintf(b, sizeof b, "%llu", (unsigned long long)(ns / 1000));
	return b;
}

} // namespace

std::string summary_text(const call_summary &s)
{
	std::string out;
	for (auto &[who, table] : s.tables) {
		if (s.per_process)
			out += (out.empty() ? "" : "\n") + std::string("process ") + std::to_string(who.first) + " (" +
			       (who.second.empty() ? "?" : orvik::name_text(who.second)) + ")\n";
		// Decided for each table, so with --per-process one table may have time columns while the
		// next has none.
		const bool timed = any_timed(table);
		char line[256];
		if (timed)
			snprintf(line, sizeof line, "%10s %10s %12s %12s %12s  %s\n", "calls", "errors", "seconds",
				 "usecs/call", "max usecs", "call");
		else
			snprintf(line, sizeof line, "%10s %10s  %s\n", "calls", "errors", "call");
		out += line;
		call_row all;
		for (auto &[name, r] : sorted_rows(s, table)) {
			// In a timed table a row without durations shows "-", and the test of r.timed also
			// keeps the average from dividing by zero.
			if (timed)
				snprintf(line, sizeof line, "%10llu %10llu %12s %12s %12s  %s\n", (unsigned long long)r.calls,
					 (unsigned long long)r.errors, r.timed ? seconds(r.total_ns).c_str() : "-",
					 r.timed ? micros(r.total_ns / r.timed).c_str() : "-",
					 r.timed ? micros(r.max_ns).c_str() : "-", name.c_str());
			else
				snprintf(line, sizeof line, "%10llu %10llu  %s\n", (unsigned long long)r.calls,
					 (unsigned long long)r.errors, name.c_str());
			out += line;
			all.calls += r.calls;
			all.errors += r.errors;
			all.timed += r.timed;
			all.total_ns += r.total_ns;
			all.max_ns = std::max(all.max_ns, r.max_ns);
		}
		// The total row sums the rows, but its maximum is the largest single call; the average
		// column stays blank.
		if (timed)
			snprintf(line, sizeof line, "%10llu %10llu %12s %12s %12s  %s\n", (unsigned long long)all.calls,
				 (unsigned long long)all.errors, seconds(all.total_ns).c_str(), "", micros(all.max_ns).c_str(),
				 "total");
		else
			snprintf(line, sizeof line, "%10llu %10llu  %s\n", (unsigned long long)all.calls,
				 (unsigned long long)all.errors, "total");
		out += line;
	}
	return out;
}

std::string summary_json(const call_summary &s)
{
	nlohmann::ordered_json tables = nlohmann::ordered_json::array();
	for (auto &[who, table] : s.tables) {
		nlohmann::ordered_json t;
		if (s.per_process) {
			t["pid"] = who.first;
			t["comm"] = who.second;
		}
		nlohmann::ordered_json calls = nlohmann::ordered_json::array();
		for (auto &[name, r] : sorted_rows(s, table)) {
			nlohmann::ordered_json c;
			c["call"] = name;
			c["calls"] = r.calls;
			c["errors"] = r.errors;
			// Without a duration the three time fields are absent, not 0.
			if (r.timed) {
				c["total_ns"] = r.total_ns;
				c["avg_ns"] = r.total_ns / r.timed;
				c["max_ns"] = r.max_ns;
			}
			calls.push_back(c);
		}
		t["calls"] = calls;
		tables.push_back(t);
	}
	nlohmann::ordered_json j;
	j["summary"] = tables;
	/* A thread's name is bytes, not always UTF-8: replaced, never thrown. */
	return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
