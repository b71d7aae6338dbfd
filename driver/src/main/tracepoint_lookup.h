/*
 * The kernel tracepoint records the probes attach to, found by name at load.
 */
#ifndef ORVIK_TRACEPOINT_LOOKUP_H
#define ORVIK_TRACEPOINT_LOOKUP_H

#include "../platform/platform.h"
#include "../tables/tracepoint_table.h"

/* Per hooked tracepoint, tp_<name>: null until find_tracepoints() has seen
 * the kernel's record. */
#define ORVIK_TP_RECORD_DECL(code, value, name, how, missing) \
	ORVIK_TP_IF(how, extern struct plat_tp *tp_##name;)
ORVIK_TRACEPOINTS(ORVIK_TP_RECORD_DECL)
#undef ORVIK_TP_RECORD_DECL

/* Callback for plat_for_each_tracepoint: keeps the record if its name is one
 * of the hooked tracepoints'. ctx is not used. */
void visit_tracepoint(void *ctx, struct plat_tp *tp, const char *name);

/* Forgets earlier records, walks the kernel's tracepoints and checks that
 * every hooked one was found. Logs the first missing one (in the table's
 * order);
 * 0 or -PLAT_ENOENT. */
int find_tracepoints(void);

#endif
