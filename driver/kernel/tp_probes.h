/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * The C probes of the hooked tracepoints, for registration.
 */
#ifndef ORVIK_TP_PROBES_H
#define ORVIK_TP_PROBES_H

#include "platform/platform.h"

/* The probe to register (tracepoint_probe_register(tp, probe, NULL)) for a
 * tracepoint code: orvik_<name> for each HOOKED row of the tracepoint table
 * (tables/tracepoint_table.h), NULL for any other code. */
void *orvik_tp_probe(plat_u32 tp_code);

#endif
