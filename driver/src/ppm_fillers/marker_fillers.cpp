/*
 * The drop markers tell a consumer where sampling started and stopped
 * dropping; the hotplug event names a CPU that came online without a ring.
 */
#include "marker_fillers.h"
#include "../ppm_events/param_writer.h"
#include "../tables/event_codes.h"

/* Both markers carry the ratio alone. */
static_assert(same_layout(PPME_DROP_E, PPME_DROP_X), "the drop markers share their layout");

int f_sched_drop(filler_context *ctx)
{
	return write_number<PPME_DROP_E, 0>(ctx, ctx->sampling_ratio);
}

int f_cpu_hotplug_e(filler_context *ctx)
{
	int res = write_number<PPME_CPU_HOTPLUG_E, 0>(ctx, ctx->sched_prev);
	if (res != STATUS_OK)
		return res;
	return write_number<PPME_CPU_HOTPLUG_E, 1>(ctx, ctx->sched_next);
}
