/*
 * Look-ups over the system call and tracepoint names.
 */
#include <string.h>

#include "records/syscall_names.h"
#include "tables/syscall_table.h"

namespace orvik {

namespace {

/* Names by native number, built once from the name rows. */
struct nr_index {
	const char *by_nr[SYSCALL_TABLE_SIZE];
	const char *by_code[SYSCALL_TABLE_SIZE];
};

const nr_index &index_of_names()
{
	static const nr_index idx = [] {
		nr_index x{};
		for (unsigned i = 0; i < g_syscall_name_count; i++)
			if (g_syscall_names[i].nr < SYSCALL_TABLE_SIZE)
				x.by_nr[g_syscall_names[i].nr] = g_syscall_names[i].name;
		for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
			uint32_t code = g_syscall_table[nr].syscall_code;
			if (code != 0 && code < SYSCALL_TABLE_SIZE && x.by_code[code] == nullptr)
				x.by_code[code] = x.by_nr[nr];
		}
		return x;
	}();
	return idx;
}

struct tp_name {
	const char *name;
	int code;
};

/* The tracepoints' names (the tracepoint table's rows), then the events
 * they write. */
const tp_name k_tracepoint_names[] = {
#define ORVIK_TP_NAME_ROW(code, value, name, how, missing) { #name, code },
	ORVIK_TRACEPOINTS(ORVIK_TP_NAME_ROW)
#undef ORVIK_TP_NAME_ROW
	/* the events the tracepoints write */
	{ "procexit", TP_SCHED_PROCESS_EXIT },
	{ "switch", TP_SCHED_SWITCH },
	{ "signaldeliver", TP_SIGNAL_DELIVER },
};

} // namespace

const char *syscall_name_of_nr(uint32_t nr)
{
	return nr < SYSCALL_TABLE_SIZE ? index_of_names().by_nr[nr] : nullptr;
}

int syscall_nr_of_name(const char *name)
{
	for (unsigned i = 0; i < g_syscall_name_count; i++)
		if (strcmp(g_syscall_names[i].name, name) == 0)
			return (int)g_syscall_names[i].nr;
	return -1;
}

const char *syscall_name_of_code(uint32_t code)
{
	return code != 0 && code < SYSCALL_TABLE_SIZE ? index_of_names().by_code[code] : nullptr;
}

const char *tracepoint_name_of_code(uint32_t code)
{
	/* The first TP_COUNT rows are the tracepoints themselves. */
	for (unsigned i = 0; i < TP_COUNT; i++)
		if (k_tracepoint_names[i].code == (int)code)
			return k_tracepoint_names[i].name;
	return nullptr;
}

int tracepoint_code_of_name(const char *name)
{
	for (const tp_name &t : k_tracepoint_names)
		if (strcmp(t.name, name) == 0)
			return t.code;
	return -1;
}

} // namespace orvik
