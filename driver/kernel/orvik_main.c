// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Module entry: parameters, module information, init and exit. Everything
 * the module does is in the core; this file only binds it to the kernel.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>

#include "main/module_load.h"
#include "plat_clock.h"

/* Defined by the core's logging (a plain, unmangled C++ global). */
extern bool g_verbose;

module_param_named(verbose, g_verbose, bool, 0444);
MODULE_PARM_DESC(verbose, "Enable verbose logging");

/* Defined by the core's fillers: for tests only. */
extern bool g_test_filler_fault;

module_param_named(test_filler_fault, g_test_filler_fault, bool, 0444);
MODULE_PARM_DESC(test_filler_fault,
		 "Tests only: getcwd's exit filler writes one parameter short (a filler fault)");

module_param_named(max_consumers, g_max_consumers, uint, 0444);
MODULE_PARM_DESC(max_consumers,
		 "Maximum number of consumers that can simultaneously open the devices");

module_param_named(broken_filler_event, g_broken_filler_event, uint, 0444);
MODULE_PARM_DESC(broken_filler_event,
		 "Tests only: the event code whose filler is made to fail (default: none)");

static int orvik_set_buffer_bytes_dim(const char *val, const struct kernel_param *kp)
{
	return set_g_buffer_bytes_dim(val);
}

static const struct kernel_param_ops orvik_buffer_bytes_dim_ops = {
	.set = orvik_set_buffer_bytes_dim,
	.get = param_get_ulong,
};

module_param_cb(g_buffer_bytes_dim, &orvik_buffer_bytes_dim_ops, &g_buffer_bytes_dim, 0644);
MODULE_PARM_DESC(g_buffer_bytes_dim,
		 "This is the dimension of a single per-CPU buffer in bytes. Please note: this "
		 "buffer will be mapped twice in the process virtual memory, so pay attention "
		 "to its size.");

/* Read-only: a write (or a value at load) is refused. */
static int orvik_refuse_set(const char *val, const struct kernel_param *kp)
{
	return -EPERM;
}

static int orvik_get_compat_syscalls(char *buf, const struct kernel_param *kp)
{
	return sysfs_emit(buf, "%llu\n", (unsigned long long)compat_syscalls_not_captured());
}

static const struct kernel_param_ops orvik_compat_syscalls_ops = {
	.set = orvik_refuse_set,
	.get = orvik_get_compat_syscalls,
};

module_param_cb(compat_syscalls_not_captured, &orvik_compat_syscalls_ops, NULL, 0444);
MODULE_PARM_DESC(compat_syscalls_not_captured,
		 "System calls of 32-bit tasks seen while capturing and not captured (read-only)");

static int __init orvik_init(void)
{
	orvik_event_clock_setup();
	return tarn_init();
}

static void __exit orvik_exit(void)
{
	tarn_exit();
}

module_init(orvik_init);
module_exit(orvik_exit);

MODULE_LICENSE("Dual MIT/GPL");
MODULE_VERSION(ORVIK_DRIVER_VERSION);
MODULE_INFO(build_commit, ORVIK_BUILD_COMMIT);
MODULE_INFO(api_version, ORVIK_API_VERSION);
MODULE_INFO(schema_version, ORVIK_SCHEMA_VERSION);
MODULE_DESCRIPTION("Capture of system calls and scheduler events into per-CPU rings");
