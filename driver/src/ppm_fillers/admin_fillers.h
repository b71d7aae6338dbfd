/*
 * System administration fillers: mounts, modules, quotas, keys, bpf, ioctl.
 */
#ifndef ORVIK_ADMIN_FILLERS_H
#define ORVIK_ADMIN_FILLERS_H

#include "../ppm_events/filler_context.h"

/* Declares the exit fillers for administrative system calls, together with converters from raw
   kernel values to event codes. The fillers share one signature, a filler_context in and an int
   out. The converters take the full 64-bit value and return 32, 16 or 8 bits. */
int f_sys_mount_x(filler_context *ctx);         /* 257 */
int f_sys_umount_x(filler_context *ctx);        /* 387 */
int f_sys_umount2_x(filler_context *ctx);       /* 391 */
int f_sys_fsconfig_x(filler_context *ctx);      /* 373 */
int f_sys_init_module_x(filler_context *ctx);   /* 411 */
int f_sys_finit_module_x(filler_context *ctx);  /* 413 */
int f_sys_delete_module_x(filler_context *ctx); /* 425 */
int f_sys_quotactl_x(filler_context *ctx);      /* 191 */
int f_sys_keyctl_x(filler_context *ctx);        /* 453 */
int f_sys_bpf_x(filler_context *ctx);           /* 369 */
int f_sys_memfd_create_x(filler_context *ctx);  /* 405 */
int f_sys_ioctl_x(filler_context *ctx);         /* 171 */
int f_sys_userfaultfd_x(filler_context *ctx);   /* 321 */
int f_sys_process_vm_readv_x(filler_context *ctx);  /* 421 */
int f_sys_process_vm_writev_x(filler_context *ctx); /* 423 */

/* Kernel values to the event encoding of their tables. */
plat_u32 mount_flags_to_event(plat_u64 flags);
plat_u16 quotactl_cmd_to_event(plat_u64 cmd);
/* Takes the same word as quotactl_cmd_to_event: Linux packs the quota type into its low 8 bits and
   the operation above them. */
plat_u8 quotactl_type_to_event(plat_u64 cmd);
plat_u8 quota_format_to_event(plat_u64 fmt);

#endif
