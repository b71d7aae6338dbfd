/*
 * The opt-in settings. A consumer's settings are one word the probes read;
 * the entry events need a probe of their own on sys_enter (the default
 * probe lets only openat, connect and openat2 in), registered for the
 * first consumer that asks and removed after the last, so that a machine
 * where nobody asks runs exactly the default probes.
 */
#include "capture_extras.h"

#include "../platform/log.h"
#include "../platform/plat_atomic.h"
#include "../tables/ioctl_abi.h"
#include "tracepoint_attach.h"
#include "tracepoint_lookup.h"

plat_u32 g_entry_event_consumers;

namespace {

int take_entry_probe()
{
	if (g_entry_event_consumers == 0) {
		if (!tp_sys_enter)
			return -PLAT_ENOENT;
		const int err = plat_tp_register(tp_sys_enter, PLAT_TP_SYS_ENTER_ALL);
		if (err) {
			ORVIK_ERR("can't %s the %s tracepoint", "attach", "sys_enter");
			return err;
		}
	}
	g_entry_event_consumers++;
	return 0;
}

void drop_entry_probe()
{
	if (g_entry_event_consumers == 0)
		return;
	if (--g_entry_event_consumers == 0)
		plat_tp_unregister(tp_sys_enter, PLAT_TP_SYS_ENTER_ALL);
}

} // namespace

int capture_extras_clear(void)
{
	g_entry_event_consumers = 0;
	return 0;
}

long set_capture_extras(ppm_consumer *c, plat_u64 wanted)
{
	ORVIK_VERBOSE_INFO("PPM_IOCTL_SET_CAPTURE_EXTRAS (%llu), consumer %p",
			   (unsigned long long)wanted, c->consumer_id);
	if (wanted & ~(plat_u64)PPM_EXTRAS_KNOWN)
		return -PLAT_EINVAL;

	const plat_u32 had = c->capture_extras;
	const plat_u32 want = (plat_u32)wanted;
	const bool entries_before = had & PPM_EXTRA_ENTRY_EVENTS;
	const bool entries_after = want & PPM_EXTRA_ENTRY_EVENTS;

	if (entries_after && !entries_before) {
		const int err = take_entry_probe();
		if (err)
			return err;
	}
	plat_write_once_u32(&c->capture_extras, want);
	/* With the entry events, any selected call may need sys_enter
	 * registered; a refusal puts the old settings back. */
	const int err = sys_enter_follow_demand();
	if (err) {
		plat_write_once_u32(&c->capture_extras, had);
		if (entries_after && !entries_before)
			drop_entry_probe();
		return err;
	}
	if (entries_before && !entries_after)
		drop_entry_probe();
	return 0;
}

void release_capture_extras(ppm_consumer *c)
{
	if (c->capture_extras & PPM_EXTRA_ENTRY_EVENTS)
		drop_entry_probe();
	plat_write_once_u32(&c->capture_extras, 0);
}
