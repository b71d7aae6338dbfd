/*
 * The drop markers tell a consumer where sampling started and stopped
 * dropping; the hotplug event names a CPU that came online without a ring.
 */
#include "marker_fillers.h"
#include "../ppm_events/param_writer.h"

int f_sched_drop(filler_context *ctx)
{
	return write_number(ctx, ctx->sampling_ratio);
}

int f_cpu_hotplug_e(filler_context *ctx)
{
	int res = write_number(ctx, ctx->sched_prev);
	if (res != STATUS_OK)
		return res;
	return write_number(ctx, ctx->sched_next);
}
