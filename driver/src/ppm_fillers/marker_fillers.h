/*
 * Fillers of the events the recorder makes itself.
 */
#ifndef ORVIK_MARKER_FILLERS_H
#define ORVIK_MARKER_FILLERS_H

#include "../ppm_events/filler_context.h"

int f_sched_drop(filler_context *ctx);      /* 148, 149: the sampling ratio */
int f_cpu_hotplug_e(filler_context *ctx);   /* 244: cpu, action */

#endif
