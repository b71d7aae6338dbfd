/*
 * File-open, data-transfer, metadata and namespace fillers.
 */
#ifndef ORVIK_FILE_FILLERS_H
#define ORVIK_FILE_FILLERS_H

#include "../ppm_events/filler_context.h"

#endif
