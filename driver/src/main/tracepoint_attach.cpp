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
#include "../platform/plat_atomic.h"
#include "../tables/ioctl_abi.h"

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

/* sys_enter's probe is registered with the kernel while it is in use
 * (g_tracepoints_attached) and some consumer using it selects a call that
 * has an entry event: every other entry only passes through it. */
bool g_sys_enter_registered;

/* Whether a consumer that uses sys_enter selects a call with an entry
 * event, or any call while it asks for the entry events of every call. */
bool sys_enter_in_demand()
{
	const plat_u32 users = g_tracepoints_refs[TP_SYS_ENTER];
	if (!users)
		return false;
	for (consumer_link *l = g_consumer_list.next; l != &g_consumer_list; l = l->next) {
		const ppm_consumer *c = consumer_of_link(l);
		if (!(users & (1U << (c->consumer_index % PPM_MAX_CONSUMER_BITS))))
			continue;
		const bool every_entry = plat_read_once_u32(&c->capture_extras) & PPM_EXTRA_ENTRY_EVENTS;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			if ((every_entry || core_syscall_has_enter_event(nr)) &&
			    plat_test_bit(c->syscall_mask, nr))
				return true;
	}
	return false;
}

int register_probe(plat_u32 code)
{
	const tp_code_info &tp = k_tp_codes[code];
	/* Only a load that found every record lets consumers in; a missing one
	 * is refused like a failed registration rather than handed on. */
	if (!*tp.record)
		return -PLAT_ENOENT;
	return plat_tp_register(*tp.record, code);
}

int attach_probe(plat_u32 code)
{
	const tp_code_info &tp = k_tp_codes[code];
	/* sys_enter: its first user makes it in use; sys_enter_follow_demand
	 * registers it once a selection asks for it. */
	if (code == TP_SYS_ENTER)
		return *tp.record ? 0 : -PLAT_ENOENT;
	if (!tp.record)
		return 0;
	return register_probe(code);
}

void detach_probe(plat_u32 code)
{
	const tp_code_info &tp = k_tp_codes[code];
	if (code == TP_SYS_ENTER && !g_sys_enter_registered)
		return;
	if (tp.record && *tp.record)
		plat_tp_unregister(*tp.record, code);
	if (code == TP_SYS_ENTER)
		g_sys_enter_registered = false;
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

	/* The first user that selects an entry call registers sys_enter: a
	 * refusal takes the code back from this consumer, like any other. */
	if (!err && (requested & (1U << TP_SYS_ENTER))) {
		err = sys_enter_follow_demand();
		if (err) {
			plat_u32 *refs = &g_tracepoints_refs[TP_SYS_ENTER];
			*refs &= ~b;
			handled &= ~(1U << TP_SYS_ENTER);
			plat_write_once_u32(&consumer->tp_set, consumer->tp_set & ~(1U << TP_SYS_ENTER));
			if (*refs == 0)
				g_tracepoints_attached &= ~(1U << TP_SYS_ENTER);
		}
	} else {
		/* Best effort: an unregistration cannot fail. */
		sys_enter_follow_demand();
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

int sys_enter_follow_demand(void)
{
	const bool want = sys_enter_in_demand();

	if (want == g_sys_enter_registered)
		return 0;
	if (!want) {
		detach_probe(TP_SYS_ENTER);
		return 0;
	}
	const int err = register_probe(TP_SYS_ENTER);
	if (err) {
		ORVIK_ERR_RATELIMITED("can't %s the %s tracepoint", "attach", k_tp_codes[TP_SYS_ENTER].name);
		return err;
	}
	g_sys_enter_registered = true;
	return 0;
}

bool sys_enter_registered(void)
{
	return g_sys_enter_registered;
}

int tracepoint_sets_clear(void)
{
	g_sys_enter_registered = false;
	g_tracepoints_attached = 0;
	for (plat_u32 &refs : g_tracepoints_refs)
		refs = 0;
	return 0;
}
