/*
 * Process control, credential, limit and sleep fillers.
 */
#ifndef ORVIK_PROCESS_CONTROL_FILLERS_H
#define ORVIK_PROCESS_CONTROL_FILLERS_H

#include "../ppm_events/filler_context.h"

/* Turns finished calls into event parameters: each filler returns STATUS_BROKEN without exit
   registers, then pushes the result first and the call's arguments or outcome after it. Unreadable
   user memory mostly reads as 0, but a ptrace peek or the getresuid filler stops with
   STATUS_BAD_USER_MEMORY. */
int f_sys_ptrace_x(filler_context *ctx);            /* 169 */
/* After result and option come a string and a number for every option; the string is empty except
   for the two name options, whose number is 0. */
int f_sys_prctl_x(filler_context *ctx);             /* 401 */
int f_sys_kill_x(filler_context *ctx);              /* 129 */
int f_sys_tkill_x(filler_context *ctx);             /* 131 */
int f_sys_tgkill_x(filler_context *ctx);            /* 133 */
int f_sys_setns_x(filler_context *ctx);             /* 241 */
int f_sys_unshare_x(filler_context *ctx);           /* 285 */
int f_sys_setuid_x(filler_context *ctx);            /* 199 */
int f_sys_setgid_x(filler_context *ctx);            /* 201 */
int f_sys_setresuid_x(filler_context *ctx);         /* 193 */
int f_sys_setresgid_x(filler_context *ctx);         /* 195 */
int f_sys_setpgid_x(filler_context *ctx);           /* 295 */
int f_sys_getresuid_and_gid_x(filler_context *ctx); /* 211, 213 */
int f_sys_capset_x(filler_context *ctx);            /* 353 */
int f_sys_seccomp_x(filler_context *ctx);           /* 299 */
int f_sys_getrlimit_x(filler_context *ctx);         /* 141 */
int f_sys_setrlimit_x(filler_context *ctx);         /* 143 */
/* Old limits are -1 unless the result is 0; requested limits are read even after a failure. */
int f_sys_prlimit_x(filler_context *ctx);           /* 145 */
int f_sys_pidfd_getfd_x(filler_context *ctx);       /* 407 */
int f_sys_pidfd_open_x(filler_context *ctx);        /* 409 */
int f_sys_nanosleep_x(filler_context *ctx);         /* 135 */

/* The ptrace request number as a ptrace_requests code (0 for a request
 * this target does not have). */
plat_u16 ptrace_request_code(plat_u64 request);

#endif
