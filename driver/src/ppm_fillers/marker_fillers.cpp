/*
 * The drop markers tell a consumer where sampling started and stopped
 * dropping; the hotplug event names a CPU that came online without a ring.
 */
#include "marker_fillers.h"
#include "../ppm_events/param_writer.h"

int f_sched_drop(filler_context *ctx)
{
	return val_to_ring(ctx, ctx->sampling_ratio, 0, false, 0);
}

int f_cpu_hotplug_e(filler_context *ctx)
{
	int res = val_to_ring(ctx, ctx->sched_prev, 0, false, 0);
	if (res != STATUS_OK)
		return res;
	return val_to_ring(ctx, ctx->sched_next, 0, false, 0);
}
