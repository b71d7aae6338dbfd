/*
 * Process snapshot, exec/fork tracepoint, exit, context-switch and signal fillers.
 */
#ifndef ORVIK_PROCESS_FILLERS_H
#define ORVIK_PROCESS_FILLERS_H

#include "../ppm_events/filler_context.h"

#endif
