// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * The benchmark's floor: a module that attaches a probe that returns at
 * once to sys_enter and to sys_exit while it is loaded. What a call costs
 * with it loaded is what the two tracepoints cost any module before its
 * probes do anything, the least a capture of system calls pays.
 */
#include <linux/init.h>
#include <linux/module.h>
#include <linux/ptrace.h>
#include <linux/string.h>
#include <linux/tracepoint.h>

static struct tracepoint *floor_enter, *floor_exit;

static notrace void floor_probe(void *data, struct pt_regs *regs, long arg)
{
}

static void floor_find(struct tracepoint *tp, void *priv)
{
	if (!strcmp(tp->name, "sys_enter"))
		floor_enter = tp;
	else if (!strcmp(tp->name, "sys_exit"))
		floor_exit = tp;
}

static int __init orvik_floor_init(void)
{
	int err;

	for_each_kernel_tracepoint(floor_find, NULL);
	if (!floor_enter || !floor_exit)
		return -ENOENT;
	err = tracepoint_probe_register(floor_enter, floor_probe, NULL);
	if (err)
		return err;
	err = tracepoint_probe_register(floor_exit, floor_probe, NULL);
	if (err) {
		tracepoint_probe_unregister(floor_enter, floor_probe, NULL);
		tracepoint_synchronize_unregister();
	}
	return err;
}

static void __exit orvik_floor_exit(void)
{
	tracepoint_probe_unregister(floor_exit, floor_probe, NULL);
	tracepoint_probe_unregister(floor_enter, floor_probe, NULL);
	tracepoint_synchronize_unregister();
}

module_init(orvik_floor_init);
module_exit(orvik_floor_exit);
MODULE_LICENSE("Dual MIT/GPL");
MODULE_DESCRIPTION("orvik benchmark floor: empty probes on sys_enter and sys_exit");
