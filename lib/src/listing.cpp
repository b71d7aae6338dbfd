/*
 * The listings of the catalogue, the tables and the routing table.
 */
#include "orvik/listing.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "orvik/record.h"
#include "orvik/syscall_names.h"
#include "tables/event_catalogue.h"
#include "tables/syscall_table.h"

namespace orvik {

namespace {

using ojson = nlohmann::ordered_json;

// Lists the event catalogue, the value tables and the call routing table, one string per row, as
// plain text or as a JSON object. The three list functions share the small helpers here, which
// turn type codes, formats and table addresses into names. A helper that finds no name returns
// null or an empty string, and the caller then prints the number, leaves the part out or writes a
// JSON null. This array is indexed by type code, so its order matters and the null entries must
// stay to keep later names in place.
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

std::string hex(uint64_t v)
{
	// "0x", 16 digits and the terminator take 19 bytes at most, so a 64-bit value fits.
	char buf[24];
	snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
	return buf;
}

std::string dump(const ojson &j)
{
	// Indent -1 keeps the object on one line. The replace handler puts U+FFFD in place of invalid
	// UTF-8, where the default handler would throw.
	return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

const char *value_type_name(uint32_t type)
{
	// Null both for a gap in the array and for a code past its end.
	return type < sizeof k_type_names / sizeof k_type_names[0] ? k_type_names[type] : nullptr;
}

const char *print_format_name(uint32_t fmt)
{
	// An unlisted format gives "" and not null, so callers can test the first character directly.
	switch (fmt) {
	case FMT_DEC: return "dec";
	case FMT_HEX: return "hex";
	case FMT_OCT: return "oct";
	default: return "";
	}
}

const char *table_name_of(const void *info)
{
	if (info == nullptr)
		return nullptr;
	// The table is found by address, not content: info must be the very pointer stored in one of
	// the two lists.
	for (unsigned i = 0; i < g_value_table_count; i++)
		if (g_value_tables[i].rows == info)
			return g_value_tables[i].name;
	for (unsigned i = 0; i < g_dynamic_table_count; i++)
		if (g_dynamic_tables[i].entries == info)
			return g_dynamic_tables[i].name;
	return nullptr;
}

std::vector<std::string> list_events(bool json)
{
	std::vector<std::string> out;
	for (uint32_t code = 0; code < PPM_EVENT_COUNT; code++) {
		const event_descriptor &ev = g_event_info[code];
		if (json) {
			ojson j;
			j["code"] = code;
			j["name"] = ev.name;
			j["category"] = ev.category;
			j["flags"] = ev.flags;
			ojson params = ojson::array();
			// The second bound keeps the index inside params whatever nparams says.
			for (uint32_t i = 0; i < ev.nparams && i < PPM_MAX_EVENT_PARAMS; i++) {
				const param_descriptor &p = ev.params[i];
				ojson pj;
				pj["name"] = p.name;
				pj["type"] = p.type;
				pj["fmt"] = p.fmt;
				const char *t = table_name_of(p.info);
				// The null case is separate because a null char pointer cannot be turned into a
				// JSON string. The key is thus present for every parameter.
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
			// " | " sets the parameters off from the event's own fields, and "; " stands between
			// parameters.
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

std::vector<std::string> list_tables(bool json)
{
	std::vector<std::string> out;
	for (unsigned i = 0; i < g_value_table_count; i++) {
		const value_table_entry &t = g_value_tables[i];
		if (json) {
			ojson rows = ojson::array();
			// Value tables end with a row whose name is null, while the dynamic tables below carry
			// a count.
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
		// Entries have no name of their own, so the text shows their index, as in "0=" followed by
		// the type.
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
		// Rows with all fields zero are left out, so the listed numbers can have gaps.
		if (r.flags == 0 && r.enter_event == 0 && r.exit_event == 0 && r.syscall_code == 0)
			continue;
		const char *name = syscall_name_of_nr(nr);
		if (json) {
			ojson j;
			j["nr"] = nr;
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
		// Event codes are shown just for UF_USED rows, and the other two flags are not named
		// without it. The JSON form gives the raw flags and codes for each listed row.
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
