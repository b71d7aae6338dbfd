/*
 * Memory, IPC and notification fillers.
 */
#ifndef ORVIK_MEMORY_IPC_FILLERS_H
#define ORVIK_MEMORY_IPC_FILLERS_H

#include "../ppm_events/filler_context.h"

#endif
