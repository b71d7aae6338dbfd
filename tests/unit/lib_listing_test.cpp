/*
 * The listings: the exact JSON shapes other tools read, their agreement
 * with the module's tables, and the names they use.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

#include "format/listing.h"
#include "records/syscall_names.h"
#include "tables/event_catalogue.h"
#include "tables/syscall_table.h"
#include "tables/value_names.h"

namespace {

using namespace orvik;
using ojson = nlohmann::ordered_json;

// The ordered parser keeps keys as they stand in the text, so comparing this vector with an
// expected one checks the order of the keys as well as their presence.
std::vector<std::string> keys_of(const ojson &j)
{
	std::vector<std::string> k;
	for (auto it = j.begin(); it != j.end(); ++it)
		k.push_back(it.key());
	return k;
}

using keys = std::vector<std::string>;

TEST(LibListing, EventsHaveTheirShapeForEveryCode)
{
	auto lines = list_events(true);
	// An assertion and not an expectation, because the loop below uses the event code as an index
	// into lines.
	ASSERT_EQ(lines.size(), PPM_EVENT_COUNT);
	for (uint32_t code = 0; code < PPM_EVENT_COUNT; code++) {
		ojson j = ojson::parse(lines[code]);
		const event_descriptor &ev = g_event_info[code];
		// A missing key has to stop the test here: operator[] on a non-const object would quietly
		// insert a null for it in the checks that follow.
		ASSERT_EQ(keys_of(j), (keys{ "code", "name", "direction", "category", "category_name", "source", "flags",
					     "flag_names", "written", "params" }))
			<< code;
		// Codes come in pairs, the even one for the entry and the odd one for the exit: 306 is
		// openat's enter and 307 its exit.
		EXPECT_EQ(j["direction"], code % 2 ? "exit" : "enter");
		EXPECT_EQ(j["code"], code);
		EXPECT_EQ(j["name"], ev.name);
		EXPECT_EQ(j["category"], ev.category);
		EXPECT_EQ(j["flags"], ev.flags);
		// The size is settled before the elements are read, since indexing past the end of a
		// non-const array would pad it with nulls.
		ASSERT_EQ(j["params"].size(), ev.nparams);
		for (uint32_t i = 0; i < ev.nparams; i++) {
			const ojson &p = j["params"][i];
			// Here p is const, and operator[] for a key that a const object lacks is undefined, so
			// the keys are asserted first.
			ASSERT_EQ(keys_of(p), (keys{ "name", "type", "fmt", "table", "ninfo" })) << code;
			EXPECT_EQ(p["name"], ev.params[i].name);
			EXPECT_EQ(p["type"], ev.params[i].type);
			EXPECT_EQ(p["fmt"], ev.params[i].fmt);
			EXPECT_EQ(p["ninfo"], ev.params[i].ninfo);
			/* Every table the catalogue points at has a name. */
			if (ev.params[i].info)
				EXPECT_TRUE(p["table"].is_string()) << code << " " << ev.params[i].name;
			else
				EXPECT_TRUE(p["table"].is_null()) << code;
		}
	}
	/* A line as another tool sees it: plain decimal numbers, no spaces. */
	EXPECT_EQ(lines[45],
		  R"({"code":45,"name":"setsockopt","direction":"exit","category":515,"category_name":"net",)"
		  R"("source":"syscall","flags":4,"flag_names":["uses_fd"],"written":true,"params":[)"
		  R"({"name":"res","type":11,"fmt":1,"table":null,"ninfo":0},)"
		  R"({"name":"fd","type":14,"fmt":1,"table":null,"ninfo":0},)"
		  R"({"name":"level","type":44,"fmt":1,"table":"sockopt_levels","ninfo":0},)"
		  R"({"name":"optname","type":44,"fmt":1,"table":"sockopt_options","ninfo":0},)"
		  R"({"name":"val","type":27,"fmt":1,"table":"sockopt_dynamic_param","ninfo":5},)"
		  R"({"name":"optlen","type":7,"fmt":1,"table":null,"ninfo":0}]})");
	// A placeholder code still gets its line, with an empty params array, so that line number and
	// event code stay equal.
	EXPECT_EQ(lines[17], R"({"code":17,"name":"NA","direction":"exit","category":0,"category_name":"unknown",)"
			     R"("source":"other","flags":64,"flag_names":["placeholder"],"written":false,"params":[]})");
	/* Written: what the routing table and the tracepoints lead to. */
	struct written_case { uint32_t code; bool written; };
	// The two codes of a pair are judged separately: 306 and 307 are both written, while of 6 and
	// 7 only the exit is.
	for (const written_case &c : { written_case{ 306, true }, written_case{ 307, true }, written_case{ 7, true },
				       written_case{ 6, false }, written_case{ 3, false }, written_case{ 186, true },
				       written_case{ 152, true }, written_case{ 1, true }, written_case{ 0, false } })
		EXPECT_EQ(ojson::parse(lines[c.code])["written"], c.written) << c.code;
}

TEST(LibListing, TablesHaveTheirShapeAndEveryRow)
{
	auto lines = list_tables(true);
	ASSERT_EQ(lines.size(), g_value_table_count + g_dynamic_table_count);
	std::set<std::string> names;
	for (const std::string &l : lines) {
		ojson j = ojson::parse(l);
		ASSERT_EQ(keys_of(j), (keys{ "table", "rows" }));
		// insert reports false in second when the name is already in the set, so two tables under
		// one name fail here.
		EXPECT_TRUE(names.insert(j["table"].get<std::string>()).second);
		for (const ojson &row : j["rows"]) {
			auto k = keys_of(row);
			// Value-name tables have name and value in their rows; dynamic tables have type and
			// fmt, one row for each form the value can take.
			EXPECT_TRUE(k == (keys{ "name", "value" }) || k == (keys{ "type", "fmt" })) << l;
		}
	}
	EXPECT_EQ(names.size(), 59u); /* 55 value-name tables, 4 dynamic tables */
	ojson access = ojson::parse(lines[28]);
	EXPECT_EQ(access.dump(),
		  R"({"table":"access_flags","rows":[{"name":"F_OK","value":0},{"name":"R_OK","value":4},)"
		  R"({"name":"W_OK","value":2},{"name":"X_OK","value":1}]})");
	EXPECT_EQ(lines.back(), R"({"table":"keyctl_dynamic_param","rows":[{"type":4,"fmt":1},{"type":9,"fmt":0}]})");
	/* Repeated values and repeated names are kept as they are. */
	for (const std::string &l : lines) {
		ojson j = ojson::parse(l);
		if (j["table"] == "prctl_options") {
			int mce = 0;
			// Each comparison adds 0 or 1. A listing that merged rows by name would give 1 in
			// place of 2.
			for (const ojson &row : j["rows"])
				mce += row["name"] == "PR_MCE_KILL";
			EXPECT_EQ(mce, 2);
		}
	}
}

TEST(LibListing, TheRegistryNamesEveryTableTheCatalogueUses)
{
	// Tables are collected by address, which is also what table_name_of looks up; the set leaves
	// one entry for a table that many parameters share.
	std::set<const void *> used;
	for (uint32_t code = 0; code < PPM_EVENT_COUNT; code++)
		for (uint32_t i = 0; i < g_event_info[code].nparams; i++)
			if (g_event_info[code].params[i].info)
				used.insert(g_event_info[code].params[i].info);
	for (const void *t : used)
		EXPECT_NE(table_name_of(t), nullptr);
	EXPECT_STREQ(table_name_of(file_flags), "file_flags");
	EXPECT_STREQ(table_name_of(ptrace_dynamic_param), "ptrace_dynamic_param");
	EXPECT_EQ(table_name_of(nullptr), nullptr);
}

TEST(LibListing, SyscallsListEveryRoutedNumberWithItsName)
{
	auto lines = list_syscalls(true);
	size_t routed = 0;
	// A route counts once if at least one of its four fields is set. An entry with all four at
	// zero is unused and must have no line.
	for (const syscall_route &r : g_syscall_table)
		routed += r.flags || r.enter_event || r.exit_event || r.syscall_code;
	EXPECT_EQ(lines.size(), routed);
	std::set<std::string> names;
	for (const std::string &l : lines) {
		ojson j = ojson::parse(l);
		ASSERT_EQ(keys_of(j), (keys{ "nr", "name", "flags", "enter", "exit", "code" }));
		// Unused numbers are skipped, so a line's position is not its syscall number; the number
		// has to come from the line itself.
		uint32_t nr = j["nr"];
		const syscall_route &r = g_syscall_table[nr];
		EXPECT_EQ(j["flags"], r.flags);
		EXPECT_EQ(j["enter"], r.enter_event);
		EXPECT_EQ(j["exit"], r.exit_event);
		EXPECT_EQ(j["code"], r.syscall_code);
		// The next check converts the name to a string, which throws on null, so a nameless row
		// must end the test first.
		ASSERT_TRUE(j["name"].is_string()) << nr;
		EXPECT_TRUE(names.insert(j["name"].get<std::string>()).second) << l;
	}
	/* Sample rows of the arm64 numbering. */
	auto row = [&](uint32_t nr) {
		for (const std::string &l : lines)
			if (ojson::parse(l)["nr"] == nr)
				return l;
		// An empty string stands for a number without a line, which is how 244 is checked below.
		return std::string();
	};
	// The code is taken from the table, so this row pins the layout and the event numbers without
	// fixing the code's value.
	EXPECT_EQ(row(56), R"({"nr":56,"name":"openat","flags":3,"enter":306,"exit":307,"code":)" +
				   std::to_string(g_syscall_table[56].syscall_code) + "}");
	EXPECT_EQ(ojson::parse(row(0))["name"], "io_setup");
	EXPECT_EQ(ojson::parse(row(221))["name"], "execve");
	EXPECT_EQ(ojson::parse(row(435))["name"], "clone3");
	EXPECT_EQ(ojson::parse(row(462))["name"], "mseal");
	EXPECT_EQ(row(244), "");
}

TEST(LibListing, NamesByNumberNameAndCode)
{
	// Failure is -1 and not 0, because 0 is a real number here, that of io_setup.
	EXPECT_EQ(syscall_nr_of_name("openat"), 56);
	EXPECT_EQ(syscall_nr_of_name("getuid"), 174);
	EXPECT_EQ(syscall_nr_of_name("open"), -1); /* not on arm64 */
	EXPECT_EQ(syscall_nr_of_name(""), -1);
	EXPECT_STREQ(syscall_name_of_nr(203), "connect");
	// A number without a name gives a null pointer, so callers must test the result before
	// printing it.
	EXPECT_EQ(syscall_name_of_nr(250), nullptr);
	EXPECT_EQ(syscall_name_of_nr(9999), nullptr);
	// Two steps: the table turns native number 174 into the module's own code, and the name is
	// then found from that code.
	EXPECT_STREQ(syscall_name_of_code(g_syscall_table[174].syscall_code), "getuid");
	// The full tracepoint name and the short event name both lead to code 3. A syscall name such
	// as read is not accepted.
	EXPECT_EQ(tracepoint_code_of_name("sched_switch"), 3);
	EXPECT_EQ(tracepoint_code_of_name("switch"), 3);
	EXPECT_EQ(tracepoint_code_of_name("signaldeliver"), 6);
	EXPECT_EQ(tracepoint_code_of_name("read"), -1);
	EXPECT_STREQ(tracepoint_name_of_code(8), "sched_process_exec");
	EXPECT_EQ(tracepoint_name_of_code(9), nullptr);

	struct { uint32_t code; const char *name; } types[] = {
		{ VT_NONE, "VT_NONE" }, { VT_UINT64, "VT_UINT64" }, { VT_FD, "VT_FD" },
		{ VT_PORT, "VT_PORT" }, { VT_IPV4ADDR, "VT_IPV4ADDR" }, { VT_DYNAMIC, "VT_DYNAMIC" },
		{ VT_GID, "VT_GID" }, { VT_SIGSET, "VT_SIGSET" }, { VT_IPV6ADDR, "VT_IPV6ADDR" },
		{ VT_MODE, "VT_MODE" }, { VT_RELPATH, "VT_RELPATH" }, { VT_PID32, "VT_PID32" },
	};
	for (auto &t : types)
		EXPECT_STREQ(value_type_name(t.code), t.name);
	EXPECT_EQ(value_type_name(23), nullptr);
	EXPECT_EQ(value_type_name(49), nullptr);
}

TEST(LibListing, TextFormsAreOneLinePerEntry)
{
	auto ev = list_events(false);
	ASSERT_EQ(ev.size(), PPM_EVENT_COUNT);
	// The text form writes category and flags in hex, where the JSON form has plain decimals. A
	// parameter shows its type, then its format and table where it has them.
	EXPECT_EQ(ev[307], "307 openat exit category=0x202 flags=0x1021 | fd VT_FD dec; dirfd VT_FD dec; "
			   "name VT_RELPATH; flags VT_FLAGS32 hex file_flags; mode VT_UINT32 oct; "
			   "dev VT_UINT32 hex; ino VT_UINT64 dec");
	auto sc = list_syscalls(false);
	// io_setup has no events of its own, so its line gives the generic code in place of an enter
	// and exit pair.
	EXPECT_EQ(sc[0], "0 io_setup generic code 159");
	for (const std::string &l : list_tables(false))
		EXPECT_EQ(l.find('\n'), std::string::npos);
}

} // namespace
