/*
 * System administration fillers: mounts, modules, quotas, keys, bpf, ioctl.
 */
#ifndef ORVIK_ADMIN_FILLERS_H
#define ORVIK_ADMIN_FILLERS_H

#include "../ppm_events/filler_context.h"

#endif
