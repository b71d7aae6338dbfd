/*
 * Listings of the module's tables for users and other tools: the event
 * catalogue, the value-name and dynamic tables, and the routing table with
 * the platform's system-call names. Each listing is one line per entry,
 * as text or as one JSON object per line. The JSON forms are stable
 * interfaces:
 *   events:   {"code":N,"name":S,"direction":"enter"|"exit","category":N,
 *              "category_name":S,"source":"syscall"|"tracepoint"|"other",
 *              "flags":N,"flag_names":[S],"written":B,
 *              "params":[{"name":S,"type":N,"fmt":N,"table":S|null,"ninfo":N}]}
 *             written: the module produces the event (the routing table,
 *             the tracepoints or the recorder itself lead to it)
 *   tables:   {"table":S,"rows":[{"name":S,"value":N}]}
 *             dynamic tables: {"table":S,"rows":[{"type":N,"fmt":N}]}
 *   syscalls: {"nr":N,"name":S,"flags":N,"enter":N,"exit":N,"code":N}
 *             for every routing row that is not all zero
 */
#ifndef ORVIK_LIB_LISTING_H
#define ORVIK_LIB_LISTING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tables/event_abi.h"

namespace orvik {

struct value_table_entry {
	const char *name;
	const name_value *rows;
};

struct dynamic_table_entry {
	const char *name;
	const param_descriptor *entries;
	uint32_t count;
};

/* Every table of the module, by name. */
extern const value_table_entry g_value_tables[];
extern const unsigned g_value_table_count;
extern const dynamic_table_entry g_dynamic_tables[];
extern const unsigned g_dynamic_table_count;

/* Name of the table a parameter's info points at, or null. */
const char *table_name_of(const void *info);

/* "VT_FD" for 14; null for codes without a type. */
const char *value_type_name(uint32_t type);
/* "dec", "hex", "oct" or "" */
const char *print_format_name(uint32_t fmt);

std::vector<std::string> list_events(bool json);
std::vector<std::string> list_tables(bool json);
std::vector<std::string> list_syscalls(bool json);

} // namespace orvik

#endif
