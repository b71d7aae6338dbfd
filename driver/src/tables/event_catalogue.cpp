/*
 * The event catalogue: g_event_info, one descriptor per row of
 * event_catalogue_rows.inc.
 */
#include "event_catalogue.h"
#include "value_names.h"

/* A parameter without a table, with a value-name table, with a dynamic table
 * (whose entry count becomes ninfo). */
#define P(n, t, f) { n, t, f, nullptr, 0 }
#define P_T(n, t, f, table) { n, t, f, table, 0 }
#define P_D(n, t, f, table) { n, t, f, table, (plat_u8)(sizeof(table) / sizeof((table)[0])) }
#define ROW_PARAMS(...) __VA_ARGS__
#define EVENT(name, category, flags, nparams, drop, params) \
	{ name, category, flags, nparams, drop, { ROW_PARAMS params } },
/* The placeholder on the unused code of a pair. */
#define NA_EVENT() { "NA", 0, EVF_PLACEHOLDER, 0, DROP_NONE, {} },

const event_descriptor g_event_info[PPM_EVENT_COUNT] = {
#include "event_catalogue_rows.inc"
};

#undef P
#undef P_T
#undef P_D
#undef ROW_PARAMS
#undef EVENT
#undef NA_EVENT
