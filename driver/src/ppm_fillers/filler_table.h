/*
 * The filler table: for every event code the function that writes its
 * parameters, and for the table-driven events where each parameter comes
 * from.
 */
#ifndef ORVIK_FILLER_TABLE_H
#define ORVIK_FILLER_TABLE_H

#include "../tables/event_abi.h"
#include "../ppm_events/filler_context.h"

constexpr plat_s16 AUTOFILL_RETVAL = -1;
constexpr plat_s16 AUTOFILL_DEFAULT = -2;

struct autofill_arg {
	plat_s16 arg_id;         /* 0 to 5, AUTOFILL_RETVAL or AUTOFILL_DEFAULT */
	plat_u64 default_value;  /* for AUTOFILL_DEFAULT */
};

struct filler_entry {
	filler_fn filler;        /* null for events the module never writes */
	plat_u16 autofill_count;
	autofill_arg autofill_args[4];
};

extern const filler_entry g_ppm_events[PPM_EVENT_COUNT];


/* Events of the exec and fork tracepoints always run these two fillers,
 * whatever the row of their event code says. */
struct tracepoint_fillers {
	filler_fn exec;  /* f_sched_prog_exec */
	filler_fn fork;  /* f_sched_prog_fork */
};

extern const tracepoint_fillers g_sched_prog_fillers;

/* The tables the recorder uses. In the module they are g_ppm_events and
 * g_sched_prog_fillers themselves, constant like the tables: nothing can
 * redirect a filler call. Only the simulation build (ORVIK_SIM_BUILD) makes
 * them pointers, which unit tests aim at rows of their own. */
#ifdef ORVIK_SIM_BUILD
extern const filler_entry *g_filler_table;
extern const tracepoint_fillers *g_tracepoint_fillers;
#else
constexpr const filler_entry *g_filler_table = g_ppm_events;
constexpr const tracepoint_fillers *g_tracepoint_fillers = &g_sched_prog_fillers;
#endif

#endif
