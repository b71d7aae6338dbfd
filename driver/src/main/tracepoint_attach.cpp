/*
 * Reference-counted attachment of the probes: per tracepoint code, the set
 * of consumers using it; the probe is registered with the kernel for its
 * first user and removed after its last.
 */
#include "tracepoint_attach.h"

#include "devices.h"
#include "../platform/log.h"
#include "probes.h"
#include "tracepoint_lookup.h"

plat_u32 g_tracepoints_attached;
plat_u32 g_tracepoints_refs[TP_COUNT];

namespace {

struct tp_code_info {
	const char *name;
	struct plat_tp **record; /* null: the code has no probe on this platform */
};

struct tp_code_row {
	plat_u32 code;
	tp_code_info info;
};

constexpr tp_code_row k_tp_rows[] = {
#define ORVIK_TP_CODE_ROW(code, value, name, how, missing) \
	{code, {#name, ORVIK_TP_CHOOSE(how, &tp_##name, nullptr)}},
	ORVIK_TRACEPOINTS(ORVIK_TP_CODE_ROW)
#undef ORVIK_TP_CODE_ROW
};

struct tp_code_table {
	tp_code_info by_code[TP_COUNT];
};

/* The rows by code; every code 0 to TP_COUNT - 1 has exactly one. */
constexpr tp_code_table table_by_code()
{
	tp_code_table t{};
	for (const tp_code_row &r : k_tp_rows)
		t.by_code[r.code] = r.info;
	return t;
}

constexpr bool each_code_once()
{
	bool seen[TP_COUNT] = {};
	for (const tp_code_row &r : k_tp_rows) {
		if (r.code >= TP_COUNT || seen[r.code])
			return false;
		seen[r.code] = true;
	}
	return true;
}
static_assert(each_code_once(), "tracepoint codes must be 0 to TP_COUNT - 1, each once");

constexpr tp_code_table k_tp_table = table_by_code();
constexpr const tp_code_info *k_tp_codes = k_tp_table.by_code;

int attach_probe(plat_u32 code)
{
	const tp_code_info &tp = k_tp_codes[code];
	if (!tp.record)
		return 0;
	/* Only a load that found every record lets consumers in; a missing one
	 * is refused like a failed registration rather than handed on. */
	if (!*tp.record)
		return -PLAT_ENOENT;
	return plat_tp_register(*tp.record, code);
}

void detach_probe(plat_u32 code)
{
	const tp_code_info &tp = k_tp_codes[code];
	if (tp.record && *tp.record)
		plat_tp_unregister(*tp.record, code);
}

} // namespace

int set_consumer_tracepoints(ppm_consumer *consumer, plat_u32 requested)
{
	const plat_u32 b = 1U << (consumer->consumer_index % PPM_MAX_CONSUMER_BITS);
	int err = 0;
	plat_u32 handled = 0; /* codes whose tp_set bit follows the request */

	ORVIK_VERBOSE_INFO("consumer %p | requested tp set: %d", consumer->consumer_id,
			   (int)requested);

	for (plat_u32 i = 0; i < TP_COUNT; i++) {
		const plat_u32 bit = 1U << i;
		const bool want = requested & bit;
		const bool attached = g_tracepoints_attached & bit;

		if (want == attached) {
			if (want)
				g_tracepoints_refs[i] |= b;
			else
				g_tracepoints_refs[i] &= ~b;
			handled |= bit;
			continue;
		}
		if (want) {
			if (g_tracepoints_refs[i] != 0) {
				g_tracepoints_refs[i] |= b;
				handled |= bit;
				continue;
			}
			err = attach_probe(i);
			if (err) {
				ORVIK_ERR_RATELIMITED("can't %s the %s tracepoint", "attach", k_tp_codes[i].name);
				/* The consumer does not get a code it was refused. */
				plat_write_once_u32(&consumer->tp_set, consumer->tp_set & ~bit);
				break;
			}
		} else {
			if (g_tracepoints_refs[i] != b) {
				g_tracepoints_refs[i] &= ~b;
				handled |= bit;
				continue;
			}
			detach_probe(i);
		}
		g_tracepoints_attached ^= bit;
		g_tracepoints_refs[i] ^= b;
		handled |= bit;
	}

	if (g_tracepoints_attached == 0) {
		/* No probe may still be counting when the counters go back to 0. */
		plat_tp_sync();
		tracepoint_hits_reset();
	}

	/* Only this path writes tp_set (under the consumer mutex); the probes
	 * read it without a lock. */
	plat_write_once_u32(&consumer->tp_set, (consumer->tp_set & ~handled) | (requested & handled));

	ORVIK_VERBOSE_INFO("consumer %p | set tp set: %d", consumer->consumer_id,
			   (int)consumer->tp_set);
	return err;
}

int tracepoint_sets_clear(void)
{
	g_tracepoints_attached = 0;
	for (plat_u32 &refs : g_tracepoints_refs)
		refs = 0;
	return 0;
}
