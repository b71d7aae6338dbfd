/*
 * The catalogue's parameter counts and types as constants the compiler
 * knows, made from the same rows as g_event_info: a filler that names its
 * event and a parameter's place is checked against them when it is
 * compiled (param_writer.h, param_run.h). Nothing of it is
 * stored in the module unless read at run time.
 */
#ifndef ORVIK_CATALOGUE_TYPES_H
#define ORVIK_CATALOGUE_TYPES_H

#include "../tables/event_abi.h"

struct event_param_types {
	plat_u32 nparams;
	plat_u8 type[PPM_MAX_EVENT_PARAMS]; /* ppm_value_type; VT_MAX is below 256 */
};

static_assert(VT_MAX < 256, "a value type fits a byte");

namespace event_param_types_rows {

#define P(n, t, f) (plat_u8)(t)
#define P_T(n, t, f, table) (plat_u8)(t)
#define P_D(n, t, f, table) (plat_u8)(t)
#define ROW_PARAMS(...) __VA_ARGS__
#define EVENT(name, category, flags, nparams, drop, params) { nparams, { ROW_PARAMS params } },
#define NA_EVENT() { 0, {} },

constexpr event_param_types rows[PPM_EVENT_COUNT] = {
#include "../tables/event_catalogue_rows.inc"
};

#undef P
#undef P_T
#undef P_D
#undef ROW_PARAMS
#undef EVENT
#undef NA_EVENT

/* A row short would leave the last codes zero-filled: one row per code. */
#define EVENT(...) +1
#define NA_EVENT() +1
constexpr plat_u32 row_count = 0
#include "../tables/event_catalogue_rows.inc"
	;
#undef EVENT
#undef NA_EVENT
static_assert(row_count == PPM_EVENT_COUNT, "one catalogue row per event code");

} // namespace event_param_types_rows

/* The parameter count of an event. */
constexpr plat_u32 catalogue_nparams(plat_u32 event)
{
	return event_param_types_rows::rows[event].nparams;
}

/* The type of parameter index of event; VT_NONE past its last parameter. */
constexpr plat_u32 catalogue_param_type(plat_u32 event, plat_u32 index)
{
	return index < catalogue_nparams(event) ? event_param_types_rows::rows[event].type[index]
						: (plat_u32)VT_NONE;
}

/* The kinds of value a type takes, as the writer's entries name them. */
constexpr bool type_is_string(plat_u32 type)
{
	return type == VT_STRING || type == VT_PATH || type == VT_RELPATH;
}

constexpr bool type_is_memory(plat_u32 type)
{
	return type == VT_BYTES || type == VT_SOCKADDR || type == VT_SOCKTUPLE || type == VT_FDLIST;
}

/* Whether Types are the catalogue's types of Event from parameter First
 * on, each a place the event has. */
template <plat_u32 Event, plat_u32 First, plat_u32... Types>
constexpr bool types_match_catalogue()
{
	constexpr plat_u32 types[] = {Types...};
	constexpr plat_u32 count = sizeof...(Types);

	if (Event >= PPM_EVENT_COUNT || First + count > catalogue_nparams(Event))
		return false;
	for (plat_u32 i = 0; i < count; i++)
		if (catalogue_param_type(Event, First + i) != types[i])
			return false;
	return true;
}

/* Whether parameters First to First + N - 1 of E are numbers. */
template <plat_u32 E, plat_u32 First, plat_u32 N>
constexpr bool numbers_at()
{
	if (First + N > catalogue_nparams(E))
		return false;
	for (plat_u32 i = First; i < First + N; i++)
		if (ppm_fixed_width(catalogue_param_type(E, i)) == 0)
			return false;
	return true;
}

/* Whether two events have the same parameter types, in order (one filler
 * may then write both). */
constexpr bool same_layout(plat_u32 a, plat_u32 b)
{
	if (catalogue_nparams(a) != catalogue_nparams(b))
		return false;
	for (plat_u32 i = 0; i < catalogue_nparams(a); i++)
		if (catalogue_param_type(a, i) != catalogue_param_type(b, i))
			return false;
	return true;
}

/* Whether Types are all of Event's parameters, in order. */
template <plat_u32 Event, plat_u32... Types>
constexpr bool catalogue_layout_is()
{
	return types_match_catalogue<Event, 0, Types...>() &&
	       catalogue_nparams(Event) == sizeof...(Types);
}

#endif
