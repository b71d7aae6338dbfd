/*
 * The fillers of the exec and fork tracepoint events. They belong to the
 * process fillers, which are not written yet; until then the recorder
 * reports these events as having no filler.
 */
#include "filler_table.h"

const tracepoint_fillers g_sched_prog_fillers = {nullptr, nullptr};
#ifdef ORVIK_SIM_BUILD
const tracepoint_fillers *g_tracepoint_fillers = &g_sched_prog_fillers;
#endif
