/*
 * Process snapshot, exec/fork tracepoint, exit, context-switch and signal fillers.
 */
#ifndef ORVIK_PROCESS_FILLERS_H
#define ORVIK_PROCESS_FILLERS_H

#include "../ppm_events/filler_context.h"

/* clone, fork, vfork, clone3, execve and execveat exits. */
int f_proc_startupdate(filler_context *ctx);
/* The exec and fork tracepoints (not in the table: the recorder calls
 * them by the kind of hit). */
int f_sched_prog_exec(filler_context *ctx);
int f_sched_prog_fork(filler_context *ctx);
/* Exit, context switch and signal delivery tracepoints. */
int f_sys_procexit_e(filler_context *ctx);
int f_sched_switch_e(filler_context *ctx);
int f_sys_signaldeliver_e(filler_context *ctx);

#endif
