/*
 * Process control, credential, limit and sleep fillers.
 */
#ifndef ORVIK_PROCESS_CONTROL_FILLERS_H
#define ORVIK_PROCESS_CONTROL_FILLERS_H

#include "../ppm_events/filler_context.h"

#endif
