/*
 * The tracepoints, one row each: the list every other table of them is
 * made from (the codes, the load's look-up with its log line, the attach
 * table, the glue's probe per code, liborvik's names). Plain C, so that the
 * kernel glue shares the codes with the core.
 *
 * Each row: the code's enumerator and value (the index of the tracepoint's
 * bit in a consumer's set, part of the control interface), the kernel's
 * name of the tracepoint, how this platform serves it, and the line logged
 * when the kernel has no record of that name. HOOKED: a probe, registered
 * while some consumer wants the code, on a record found at load (a missing
 * one fails the load). KEPT: a code consumers may set and clear, with no
 * probe behind it on this platform.
 *
 * The rows are in the order the load checks the records (exec before
 * fork), so the codes are given, not counted; tables indexed by code are
 * built from the values.
 */
#ifndef ORVIK_TRACEPOINT_TABLE_H
#define ORVIK_TRACEPOINT_TABLE_H

#define ORVIK_TRACEPOINTS(X)                                                                      \
	X(TP_SYS_ENTER, 0, sys_enter, HOOKED, "orvik: failed to find sys_enter tracepoint")        \
	X(TP_SYS_EXIT, 1, sys_exit, HOOKED, "orvik: failed to find sys_exit tracepoint")           \
	X(TP_SCHED_PROCESS_EXIT, 2, sched_process_exit, HOOKED,                                    \
	  "orvik: failed to find sched_process_exit tracepoint")                                   \
	X(TP_SCHED_SWITCH, 3, sched_switch, HOOKED, "orvik: failed to find sched_switch tracepoint") \
	X(TP_PAGE_FAULT_USER, 4, page_fault_user, KEPT, "")                                        \
	X(TP_PAGE_FAULT_KERNEL, 5, page_fault_kernel, KEPT, "")                                    \
	X(TP_SIGNAL_DELIVER, 6, signal_deliver, HOOKED,                                            \
	  "orvik: failed to find signal_deliver tracepoint")                                       \
	X(TP_SCHED_PROC_EXEC, 8, sched_process_exec, HOOKED,                                       \
	  "orvik: failed to find 'sched_process_exec' tracepoint")                                 \
	X(TP_SCHED_PROC_FORK, 7, sched_process_fork, HOOKED,                                       \
	  "orvik: failed to find 'sched_process_fork' tracepoint")

/* ORVIK_TP_IF(how, ...): the rest for the hooked rows only, nothing for
 * the kept ones. */
#define ORVIK_TP_IF_HOOKED(...) __VA_ARGS__
#define ORVIK_TP_IF_KEPT(...)
#define ORVIK_TP_IF(how, ...) ORVIK_TP_IF_##how(__VA_ARGS__)
/* ORVIK_TP_CHOOSE(how, hooked, kept): one of two expressions by the row. */
#define ORVIK_TP_CHOOSE_HOOKED(hooked, kept) hooked
#define ORVIK_TP_CHOOSE_KEPT(hooked, kept) kept
#define ORVIK_TP_CHOOSE(how, hooked, kept) ORVIK_TP_CHOOSE_##how(hooked, kept)

#ifdef __cplusplus
enum ppm_tp_code : unsigned int {
#else
enum ppm_tp_code {
#endif
#define ORVIK_TP_ENUMERATOR(code, value, name, how, missing) code = value,
	ORVIK_TRACEPOINTS(ORVIK_TP_ENUMERATOR)
#undef ORVIK_TP_ENUMERATOR
#define ORVIK_TP_ONE(code, value, name, how, missing) +1
	/* The number of codes (the codes are 0 to TP_COUNT - 1); a hit of the
	 * module's own (no tracepoint) carries it as its code. */
	TP_COUNT = 0 ORVIK_TRACEPOINTS(ORVIK_TP_ONE),
#undef ORVIK_TP_ONE
	TP_INTERNAL = TP_COUNT,
};

#endif
