// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Tracepoint services of the core on a real kernel.
 */
#include <linux/tracepoint.h>

#include "platform/platform.h"
#include "tp_probes.h"

// Connects the core's opaque tracepoint handles and numeric codes to the kernel's tracepoint API,
// with the walk passing the callback and its context through the kernel iterator's single private
// pointer.
struct orvik_tp_walk {
	void (*cb)(void *ctx, struct plat_tp *tp, const char *name);
	void *ctx;
};

static void orvik_tp_visit(struct tracepoint *tp, void *priv)
{
	struct orvik_tp_walk *walk = priv;

	walk->cb(walk->ctx, (struct plat_tp *)tp, tp->name);
}

void plat_for_each_tracepoint(void (*cb)(void *ctx, struct plat_tp *tp, const char *name),
			      void *ctx)
{
	struct orvik_tp_walk walk = { .cb = cb, .ctx = ctx };

	for_each_kernel_tracepoint(orvik_tp_visit, &walk);
}

// Call this after unregistering and before freeing anything a probe uses: it sleeps until probes
// already running under SRCU or RCU have finished.
void plat_tp_sync(void)
{
	synchronize_srcu(&tracepoint_srcu);
	synchronize_rcu();
}

int plat_tp_register(struct plat_tp *tp, plat_u32 code)
{
	void *probe = orvik_tp_probe(code);

	if (!probe)
		return -EINVAL;
	return tracepoint_probe_register((struct tracepoint *)tp, probe, NULL);
}

void plat_tp_unregister(struct plat_tp *tp, plat_u32 code)
{
	void *probe = orvik_tp_probe(code);

	if (probe)
		tracepoint_probe_unregister((struct tracepoint *)tp, probe, NULL);
}
