/*
 * Routing of the arm64 (generic) system call numbers: the table and the
 * calls recorded at entry, both made from the rows of syscall_routes.inc.
 */
#include "syscall_table.h"

#define ROUTE(flags, enter, exit, code) {flags, enter, exit, code},
#define ROUTE_AT_ENTRY(flags, enter, exit, code) {flags, enter, exit, code},
const syscall_route g_syscall_table[SYSCALL_TABLE_SIZE] = {
#include "syscall_routes.inc"
};
#undef ROUTE
#undef ROUTE_AT_ENTRY

/* One byte per number rather than one bit: the sys_enter probe's test is
 * then a single load, on every system call. */
#define ROUTE(flags, enter, exit, code) 0,
#define ROUTE_AT_ENTRY(flags, enter, exit, code) 1,
const plat_u8 core_syscalls_at_entry[PLAT_SYSCALL_NUMBERS] = {
#include "syscall_routes.inc"
};
#undef ROUTE
#undef ROUTE_AT_ENTRY

/* Exactly one row per native number: a missing row would otherwise leave
 * the last numbers zero without a word. */
#define ROUTE(flags, enter, exit, code) 1,
#define ROUTE_AT_ENTRY(flags, enter, exit, code) 1,
constexpr char k_rows[] = {
#include "syscall_routes.inc"
};
#undef ROUTE
#undef ROUTE_AT_ENTRY
static_assert(sizeof(k_rows) == SYSCALL_TABLE_SIZE && SYSCALL_TABLE_SIZE == PLAT_SYSCALL_NUMBERS,
	      "one row per native number");
