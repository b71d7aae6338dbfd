/*
 * The listings of the catalogue, the tables and the routing table.
 */
#include "format/listing.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "orvik/record.h"
#include "records/syscall_names.h"
#include "tables/event_catalogue.h"
#include "tables/event_codes.h"
#include "tables/syscall_table.h"

namespace orvik {

namespace {

using ojson = nlohmann::ordered_json;

// Index = the type code held in a parameter descriptor, so VT_FD sits at 14. The null entries hold
// the place of codes without a name here; dropping one would shift every later name. A new type
// has to go at the index equal to its code.
const char *const k_type_names[] = {
	"VT_NONE", "VT_INT8", "VT_INT16", "VT_INT32", "VT_INT64", "VT_UINT8", "VT_UINT16",
	"VT_UINT32", "VT_UINT64", "VT_STRING", "VT_BYTES", "VT_ERRNO", "VT_SOCKADDR",
	"VT_SOCKTUPLE", "VT_FD", "VT_PID", "VT_FDLIST", "VT_PATH", "VT_SYSCALLID", "VT_SIGNAL",
	"VT_RELTIME", "VT_ABSTIME", "VT_PORT", nullptr, nullptr, nullptr, "VT_IPV4ADDR",
	"VT_DYNAMIC", "VT_FLAGS8", "VT_FLAGS16", "VT_FLAGS32", "VT_UID", "VT_GID", nullptr,
	"VT_SIGSET", "VT_STRINGARRAY", "VT_STRINGPAIRARRAY", nullptr, "VT_IPV6ADDR", nullptr,
	nullptr, nullptr, "VT_MODE", "VT_RELPATH", "VT_ENUMFLAGS8", "VT_ENUMFLAGS16",
	"VT_ENUMFLAGS32", "VT_FD32", "VT_PID32",
};

// 24 bytes hold the longest result: the prefix, 16 digits and the terminator make 19.
std::string hex(uint64_t v)
{
	char buf[24];
	snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
	return buf;
}

// Gives one line without indentation. With the replace handler invalid UTF-8 in a name becomes a
// replacement character, where the library's default would throw and lose the whole listing.
std::string dump(const ojson &j)
{
	return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

// Null for a code past the table as well as for a gap inside it. The text listings then print the
// number itself, so type 23 shows as "23".
const char *value_type_name(uint32_t type)
{
	return type < sizeof k_type_names / sizeof k_type_names[0] ? k_type_names[type] : nullptr;
}

// An unknown format gives an empty string, not null. Callers rely on that when they test the first
// character without a null check.
const char *print_format_name(uint32_t fmt)
{
	switch (fmt) {
	case FMT_DEC: return "dec";
	case FMT_HEX: return "hex";
	case FMT_OCT: return "oct";
	default: return "";
	}
}

// Recognises a table by its address, not its contents: the info pointer has to be the very rows or
// entries pointer registered in one of the two lists. Null means either no table or one that is
// not registered.
const char *table_name_of(const void *info)
{
	if (info == nullptr)
		return nullptr;
	for (unsigned i = 0; i < g_value_table_count; i++)
		if (g_value_tables[i].rows == info)
			return g_value_tables[i].name;
	for (unsigned i = 0; i < g_dynamic_table_count; i++)
		if (g_dynamic_tables[i].entries == info)
			return g_dynamic_tables[i].name;
	return nullptr;
}

namespace {

struct named_bit {
	uint32_t bit;
	const char *name;
};

// Row order is the order of flag_names in the JSON. A bit without a row still shows in the numeric
// flags but gets no name.
const named_bit k_event_flags[] = {
	{ EVF_CREATES_FD, "creates_fd" },   { EVF_DESTROYS_FD, "destroys_fd" },
	{ EVF_USES_FD, "uses_fd" },         { EVF_READS_FD, "reads_fd" },
	{ EVF_WRITES_FD, "writes_fd" },     { EVF_MODIFIES_STATE, "modifies_state" },
	{ EVF_PLACEHOLDER, "placeholder" }, { EVF_WAITS, "waits" },
	{ EVF_SUPERSEDED, "superseded" },
};

const struct {
	uint32_t value;
	const char *name;
} k_categories[] = {
	{ CAT_OTHER, "other" },       { CAT_FILE, "file" },         { CAT_NET, "net" },
	{ CAT_IPC, "ipc" },           { CAT_MEMORY, "memory" },     { CAT_PROCESS, "process" },
	{ CAT_SLEEP, "sleep" },       { CAT_SYSTEM, "system" },     { CAT_SIGNAL, "signal" },
	{ CAT_USER, "user" },         { CAT_TIME, "time" },         { CAT_IO_READ, "io_read" },
	{ CAT_IO_WRITE, "io_write" }, { CAT_IO_OTHER, "io_other" }, { CAT_WAIT, "wait" },
	{ CAT_SCHEDULER, "scheduler" }, { CAT_INTERNAL, "internal" },
};

// The category word combines one main category with bits for the event's source. Those bits are
// masked off first, so CAT_FILE with CAT_SYSCALL set reads "file".
const char *category_name(uint32_t category)
{
	uint32_t main = category & ~(uint32_t)(CAT_SYSCALL | CAT_TRACEPOINT | CAT_PLUGIN | CAT_META);
	// Compares for equality, not by bit test, so a leftover bit outside the mask makes the
	// category "unknown".
	for (const auto &c : k_categories)
		if (c.value == main)
			return c.name;
	return "unknown";
}

/* The events the module writes: those the routing table, the tracepoints
 * and the recorder itself produce (each has its filler). */
std::vector<bool> written_events()
{
	std::vector<bool> w(PPM_EVENT_COUNT, false);
	for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const syscall_route &r = g_syscall_table[nr];
		if (!(r.flags & UF_USED))
			continue;
		// Routes can hold codes outside the catalogue, so both are checked before they index the
		// vector. The enter event also needs core_syscall_has_enter_event to agree; the exit event
		// has no such condition.
		if (r.enter_event < PPM_EVENT_COUNT && core_syscall_has_enter_event(nr))
			w[r.enter_event] = true;
		if (r.exit_event < PPM_EVENT_COUNT)
			w[r.exit_event] = true;
	}
	// These codes do not depend on any route. They index the vector unchecked, so each has to be
	// below PPM_EVENT_COUNT.
	for (uint32_t code : { PPME_GENERIC_X, PPME_DROP_E, PPME_DROP_X, PPME_SCHEDSWITCH_E, PPME_PROCEXIT_E,
			       PPME_SIGNALDELIVER_E, PPME_CPU_HOTPLUG_E, PPME_CLONE_X, PPME_EXECVE_X })
		w[code] = true;
	return w;
}

} // namespace

// Returns one string per event code, in code order, so the position in the result is the code. The
// written set is worked out once before the loop and appears only in the JSON form; the text form
// leaves it out.
std::vector<std::string> list_events(bool json)
{
	const std::vector<bool> written = written_events();
	std::vector<std::string> out;
	for (uint32_t code = 0; code < PPM_EVENT_COUNT; code++) {
		const event_descriptor &ev = g_event_info[code];
		if (json) {
			ojson j;
			j["code"] = code;
			j["name"] = ev.name;
			j["direction"] = is_exit_event(code) ? "exit" : "enter";
			j["category"] = ev.category;
			j["category_name"] = category_name(ev.category);
			// The syscall bit is tested first, so an event with both source bits is listed as a
			// syscall.
			j["source"] = (ev.category & CAT_SYSCALL) ? "syscall" : (ev.category & CAT_TRACEPOINT) ? "tracepoint" : "other";
			j["flags"] = ev.flags;
			// Starting from an explicit array makes an event without flags dump as [], where a
			// default-constructed value would dump as null.
			ojson names = ojson::array();
			for (const named_bit &f : k_event_flags)
				if (ev.flags & f.bit)
					names.push_back(f.name);
			j["flag_names"] = std::move(names);
			j["written"] = (bool)written[code];
			ojson params = ojson::array();
			// The second bound keeps the loop inside the fixed parameter array, whatever count the
			// descriptor gives.
			for (uint32_t i = 0; i < ev.nparams && i < PPM_MAX_EVENT_PARAMS; i++) {
				const param_descriptor &p = ev.params[i];
				ojson pj;
				pj["name"] = p.name;
				pj["type"] = p.type;
				pj["fmt"] = p.fmt;
				// The table key is present for every parameter, with a JSON null when no table is
				// found. The branch is needed because a null char pointer cannot be turned into a
				// JSON string.
				const char *t = table_name_of(p.info);
				if (t)
					pj["table"] = t;
				else
					pj["table"] = nullptr;
				pj["ninfo"] = p.ninfo;
				params.push_back(std::move(pj));
			}
			j["params"] = std::move(params);
			out.push_back(dump(j));
			continue;
		}
		std::string s = std::to_string(code) + " " + ev.name + " " + (is_exit_event(code) ? "exit" : "enter") +
				" category=" + hex(ev.category) + " flags=" + hex(ev.flags);
		for (uint32_t i = 0; i < ev.nparams && i < PPM_MAX_EVENT_PARAMS; i++) {
			const param_descriptor &p = ev.params[i];
			const char *tn = value_type_name(p.type);
			// A bar sets the first parameter off from the event's own fields and semicolons
			// separate the rest, as in " | a VT_FD dec; b VT_PID dec". The format and table words
			// are left out when there are none.
			s += i ? "; " : " | ";
			s += p.name;
			s += ' ';
			s += tn ? tn : std::to_string(p.type);
			if (*print_format_name(p.fmt)) {
				s += ' ';
				s += print_format_name(p.fmt);
			}
			if (const char *t = table_name_of(p.info)) {
				s += ' ';
				s += t;
			}
		}
		out.push_back(s);
	}
	return out;
}

// Lists the value tables first, then the dynamic ones, one string per table. The two kinds end
// differently: value rows run to a row with a null name, dynamic entries carry a count.
std::vector<std::string> list_tables(bool json)
{
	std::vector<std::string> out;
	for (unsigned i = 0; i < g_value_table_count; i++) {
		const value_table_entry &t = g_value_tables[i];
		if (json) {
			ojson rows = ojson::array();
			// The closing row with a null name is the only thing that stops this loop, so every
			// value table must have one.
			for (const name_value *r = t.rows; r->name; r++)
				rows.push_back(ojson{ { "name", r->name }, { "value", r->value } });
			ojson j;
			j["table"] = t.name;
			j["rows"] = std::move(rows);
			out.push_back(dump(j));
			continue;
		}
		std::string s = std::string(t.name) + ":";
		for (const name_value *r = t.rows; r->name; r++)
			s += std::string(" ") + r->name + "=" + hex(r->value);
		out.push_back(s);
	}
	for (unsigned i = 0; i < g_dynamic_table_count; i++) {
		const dynamic_table_entry &t = g_dynamic_tables[i];
		if (json) {
			ojson rows = ojson::array();
			for (uint32_t k = 0; k < t.count; k++)
				rows.push_back(ojson{ { "type", t.entries[k].type }, { "fmt", t.entries[k].fmt } });
			ojson j;
			j["table"] = t.name;
			j["rows"] = std::move(rows);
			out.push_back(dump(j));
			continue;
		}
		std::string s = std::string(t.name) + ":";
		// The text form prints the index of each entry before its type; in the JSON form the
		// position in the rows array carries it.
		for (uint32_t k = 0; k < t.count; k++) {
			const char *tn = value_type_name(t.entries[k].type);
			s += " " + std::to_string(k) + "=" + (tn ? tn : std::to_string(t.entries[k].type));
			if (*print_format_name(t.entries[k].fmt))
				s += std::string(" ") + print_format_name(t.entries[k].fmt);
		}
		out.push_back(s);
	}
	return out;
}

std::vector<std::string> list_syscalls(bool json)
{
	std::vector<std::string> out;
	for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const syscall_route &r = g_syscall_table[nr];
		// A slot with all four fields zero is treated as empty and skipped, so positions in the
		// result do not match call numbers. A slot with any one of them set is listed.
		if (r.flags == 0 && r.enter_event == 0 && r.exit_event == 0 && r.syscall_code == 0)
			continue;
		const char *name = syscall_name_of_nr(nr);
		if (json) {
			ojson j;
			j["nr"] = nr;
			// A number without a name is kept, as null in JSON and "?" in text.
			if (name)
				j["name"] = name;
			else
				j["name"] = nullptr;
			j["flags"] = r.flags;
			j["enter"] = r.enter_event;
			j["exit"] = r.exit_event;
			j["code"] = r.syscall_code;
			out.push_back(dump(j));
			continue;
		}
		std::string s = std::to_string(nr) + " " + (name ? name : "?");
		// Keep and skip flags and the event pair appear in text only for a route marked used; the
		// others read "generic" with just their code. The JSON form gives the raw fields in both
		// cases.
		if (r.flags & UF_USED) {
			s += " UF_USED";
			if (r.flags & UF_KEEP)
				s += "|UF_KEEP";
			if (r.flags & UF_SKIP)
				s += "|UF_SKIP";
			s += " events " + std::to_string(r.enter_event) + "/" + std::to_string(r.exit_event);
		} else {
			s += " generic";
		}
		s += " code " + std::to_string(r.syscall_code);
		out.push_back(s);
	}
	return out;
}

} // namespace orvik
