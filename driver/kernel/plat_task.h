/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * Task-fact helpers that other glue files share.
 */
#ifndef ORVIK_PLAT_TASK_H
#define ORVIK_PLAT_TASK_H

struct file;
struct path;

/* Overlay file-system layer of an open file: 0 not on an overlay file
 * system, 1 from its upper layer, 2 from a lower layer. Never faults. */
int orvik_overlay_layer(const struct file *f);

/* The path of a pinned file, as d_path writes it, inside buf (size bytes);
 * NULL when it does not fit or is unknown. Never waits for a lock: where
 * spin locks sleep (PREEMPT_RT) a path that a rename or a change of the
 * task's root makes meanwhile is unknown, and so is a DMA buffer's name. */
char *orvik_file_path(const struct path *path, char *buf, int size);

#endif
