/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * Task-fact helpers that other glue files share.
 */
#ifndef ORVIK_PLAT_TASK_H
#define ORVIK_PLAT_TASK_H

struct file;

/* Overlay file-system layer of an open file: 0 not on an overlay file
 * system, 1 from its upper layer, 2 from a lower layer. Never faults. */
int orvik_overlay_layer(const struct file *f);

#endif
