/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * The C probes of the seven tracepoints, for registration.
 */
#ifndef ORVIK_TP_PROBES_H
#define ORVIK_TP_PROBES_H

#include "platform/platform.h"

/* The probe to register (tracepoint_probe_register(tp, probe, NULL)) for a
 * tracepoint code: 0 sys_enter, 1 sys_exit, 2 sched_process_exit,
 * 3 sched_switch, 6 signal_deliver, 7 sched_process_fork,
 * 8 sched_process_exec. NULL for any other code. */
void *orvik_tp_probe(plat_u32 tp_code);

#endif
