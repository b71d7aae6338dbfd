/*
 * Loading and unloading the module, and its parameters.
 *
 * Plain C so that the kernel glue can include it: the glue binds the
 * parameters with module_param and calls tarn_init/tarn_exit from its init
 * and exit routines.
 */
#ifndef ORVIK_MODULE_LOAD_H
#define ORVIK_MODULE_LOAD_H

#include "../platform/platform.h"
#include "../tables/versions.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVIK_DEFAULT_MAX_CONSUMERS 5
#define ORVIK_DEFAULT_BUFFER_BYTES_DIM 8388608UL
/* Ring offsets are 32-bit: no ring may be larger than this. */
#define ORVIK_MAX_BUFFER_BYTES_DIM (1UL << 31)

/* Module parameter "max_consumers". */
extern plat_u32 g_max_consumers;
/* Module parameter "broken_filler_event", for tests only: the event code
 * whose filler is made to fail as a broken one would (the event dropped
 * and counted in drop_filler); all ones, the default, for none. Events
 * written by a direct body are never affected. */
extern plat_u32 g_broken_filler_event;
/* Module parameter "g_buffer_bytes_dim": the size of one per-CPU ring in
 * bytes. Consumers copy it when they are created. */
extern plat_size g_buffer_bytes_dim;

/* Setter of "g_buffer_bytes_dim", at load or on a later write: parses the
 * text (decimal, one trailing newline allowed) and stores it if it is a
 * power of two, a multiple of the page size, above 8192 and at most 2^31.
 * Otherwise logs why, keeps the old value and returns -PLAT_EINVAL. */
int set_g_buffer_bytes_dim(const char *text);

/* Read-only module parameter "compat_syscalls_not_captured": system calls
 * of 32-bit tasks the exit probe saw while a consumer captured, summed over
 * the CPUs (probes.cpp). None of them is recorded. */
plat_u64 compat_syscalls_not_captured(void);

/* Init routine: 0, or a negative error after undoing what was done. */
int tarn_init(void);
/* Exit routine: undoes the load and returns once no probe can run. */
void tarn_exit(void);

#ifdef __cplusplus
}
#endif

#endif
