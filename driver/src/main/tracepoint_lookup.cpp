/*
 * Look-up of the kernel tracepoint records by name.
 */
#include "tracepoint_lookup.h"

#include "../platform/log.h"

#define ORVIK_TP_RECORD_DEF(code, value, name, how, missing) ORVIK_TP_IF(how, struct plat_tp *tp_##name;)
ORVIK_TRACEPOINTS(ORVIK_TP_RECORD_DEF)
#undef ORVIK_TP_RECORD_DEF

namespace {

struct tp_lookup {
	const char *name;
	// Address of the global itself, so a match can be stored through the const table.
	struct plat_tp **record;
	const char *missing; /* logged when the kernel has no such record */
};

/* Compared in the table's order; the first missing one is the one
 * reported. */
const tp_lookup k_lookups[] = {
#define ORVIK_TP_LOOKUP_ROW(code, value, name, how, missing) ORVIK_TP_IF(how, {#name, &tp_##name, missing}, )
	ORVIK_TRACEPOINTS(ORVIK_TP_LOOKUP_ROW)
#undef ORVIK_TP_LOOKUP_ROW
};

bool same_name(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	// Equal here only if both strings ended together: "sys_enter" against "sys_exit" stops at 'n'
	// and 'x'.
	return *a == *b;
}

} // namespace

void visit_tracepoint(void *ctx, struct plat_tp *tp, const char *name)
{
	(void)ctx;
	if (!tp || !name)
		return;
	for (const tp_lookup &l : k_lookups) {
		if (same_name(name, l.name)) {
			*l.record = tp;
			return;
		}
	}
}

int find_tracepoints(void)
{
	// Without this, a pointer from an earlier walk could pass the check below.
	for (const tp_lookup &l : k_lookups)
		*l.record = nullptr;

	plat_for_each_tracepoint(visit_tracepoint, nullptr);

	for (const tp_lookup &l : k_lookups) {
		if (!*l.record) {
			// The text already carries the "orvik: " prefix, which ORVIK_ERR would add again.
			plat_log(PLAT_LOG_ERR, "%s", l.missing);
			return -PLAT_ENOENT;
		}
	}
	return 0;
}
