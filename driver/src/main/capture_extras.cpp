/*
 * The opt-in settings. A consumer's settings are one word the probes read.
 * The entry events need the glue's sys_enter probe to hand the core every
 * call, not only openat, connect and openat2: while a consumer asks, the
 * table the probe tests (core_syscalls_entering) lets every call in, so
 * that a machine where nobody asks runs exactly the default probes, and
 * one where somebody does runs no second probe.
 */
#include "capture_extras.h"

#include "../platform/log.h"
#include "../platform/plat_atomic.h"
#include "../tables/ioctl_abi.h"
#include "tracepoint_attach.h"

plat_u32 g_entry_event_consumers;
plat_u32 core_syscalls_entering[PLAT_SYSCALL_NUMBERS];

namespace {

/* Every call, or the default entries only: a call with a default entry
 * keeps it (its entry is the default probe's, for everyone), every other
 * call gets its opt-in entry's word. A probe that read the old value hands
 * the core an entry nobody asks for any more, which every consumer's own
 * setting then refuses. */
void open_entry_gate(bool every_call)
{
	for (plat_u32 nr = 0; nr < PLAT_SYSCALL_NUMBERS; nr++) {
		const plat_u32 word = core_syscalls_at_entry[nr] ? PLAT_ENTRY_DEFAULT
				      : every_call		 ? opt_in_entry_word(nr)
								 : 0;
		plat_write_once_u32(&core_syscalls_entering[nr], word);
	}
}

void take_entry_events()
{
	if (g_entry_event_consumers++ == 0)
		open_entry_gate(true);
}

void drop_entry_events()
{
	if (g_entry_event_consumers == 0)
		return;
	if (--g_entry_event_consumers == 0)
		open_entry_gate(false);
}

} // namespace

int capture_extras_clear(void)
{
	g_entry_event_consumers = 0;
	open_entry_gate(false);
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

	if (entries_after && !entries_before)
		take_entry_events();
	plat_write_once_u32(&c->capture_extras, want);
	/* With the entry events, any selected call may need sys_enter
	 * registered; a refusal puts the old settings back. */
	const int err = sys_enter_follow_demand();
	if (err) {
		plat_write_once_u32(&c->capture_extras, had);
		if (entries_after && !entries_before)
			drop_entry_events();
		return err;
	}
	if (entries_before && !entries_after)
		drop_entry_events();
	return 0;
}

void release_capture_extras(ppm_consumer *c)
{
	if (c->capture_extras & PPM_EXTRA_ENTRY_EVENTS)
		drop_entry_events();
	plat_write_once_u32(&c->capture_extras, 0);
}
