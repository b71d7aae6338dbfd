/*
 * The event catalogue: one descriptor per event code 0 to 453. The module
 * reads only the parameter counts, types and dynamic tables; names,
 * categories, flags and print formats are the vocabulary of the consumers,
 * which link the same table.
 */
#ifndef ORVIK_EVENT_CATALOGUE_H
#define ORVIK_EVENT_CATALOGUE_H

#include "event_abi.h"

extern const event_descriptor g_event_info[PPM_EVENT_COUNT];

#endif
