/*
 * The kernel tracepoint records the probes attach to, found by name at load.
 */
#ifndef ORVIK_TRACEPOINT_LOOKUP_H
#define ORVIK_TRACEPOINT_LOOKUP_H

#include "../platform/platform.h"

/* Null until find_tracepoints() has seen the kernel's record. */
extern struct plat_tp *tp_sys_enter;
extern struct plat_tp *tp_sys_exit;
extern struct plat_tp *tp_sched_process_exit;
extern struct plat_tp *tp_sched_switch;
extern struct plat_tp *tp_signal_deliver;
extern struct plat_tp *tp_sched_proc_exec;
extern struct plat_tp *tp_sched_proc_fork;

/* Callback for plat_for_each_tracepoint: keeps the record if its name is one
 * of the seven the module hooks. ctx is not used. */
void visit_tracepoint(void *ctx, struct plat_tp *tp, const char *name);

/* Forgets earlier records, walks the kernel's tracepoints and checks that
 * all seven were found. Logs the first missing one; 0 or -PLAT_ENOENT. */
int find_tracepoints(void);

#endif
