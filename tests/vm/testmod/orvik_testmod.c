// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * A module that does nothing, for the VM tests of the module calls: it is
 * loaded with finit_module and removed with delete_module while orvik
 * records both calls. Its one parameter shows that the argument string
 * reaches the kernel.
 */
#include <linux/init.h>
#include <linux/module.h>
#include <linux/moduleparam.h>

static int answer;
module_param(answer, int, 0444);
MODULE_PARM_DESC(answer, "any number; shown under /sys/module/orvik_testmod/parameters");

static int __init orvik_testmod_init(void)
{
	return 0;
}

static void __exit orvik_testmod_exit(void)
{
}

module_init(orvik_testmod_init);
module_exit(orvik_testmod_exit);
MODULE_LICENSE("Dual MIT/GPL");
MODULE_DESCRIPTION("orvik VM test module");
