/*
 * Every filler of the module, one header per area. A filler writes the
 * parameters of one event, in catalogue order, through the parameter writer
 * and returns STATUS_OK or the first non-zero status it met.
 *
 * Adding a filler: write it in the area's .cpp file, declare it in the
 * area's header, and put it in its event's row of g_ppm_events
 * (filler_table.cpp). Only fillers that exist are declared.
 */
#ifndef ORVIK_FILLERS_H
#define ORVIK_FILLERS_H

#include "../ppm_events/filler_context.h"
#include "marker_fillers.h" /* f_sched_drop, f_cpu_hotplug_e */

/* Generic fillers: table-driven copies and the events with trivial bodies. */
int f_sys_autofill(filler_context *ctx);
int f_sys_generic(filler_context *ctx);
int f_sys_empty(filler_context *ctx);
int f_sys_single_x(filler_context *ctx);
int f_sys_close_range_x(filler_context *ctx);
int f_sys_llseek_x(filler_context *ctx);

#include "net_fillers.h"
#include "file_fillers.h"
#include "process_fillers.h"
#include "process_control_fillers.h"
#include "memory_ipc_fillers.h"
#include "admin_fillers.h"

#endif
