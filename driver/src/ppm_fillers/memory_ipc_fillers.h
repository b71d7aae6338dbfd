/*
 * Memory, IPC and notification fillers.
 */
#ifndef ORVIK_MEMORY_IPC_FILLERS_H
#define ORVIK_MEMORY_IPC_FILLERS_H

#include "../ppm_events/filler_context.h"

/* Memory. */
int f_sys_brk_x(filler_context *ctx);        /* 159 */
int f_sys_mmap_x(filler_context *ctx);       /* 161 */
int f_sys_mmap2_x(filler_context *ctx);      /* 163 */
int f_sys_munmap_x(filler_context *ctx);     /* 165 */
int f_sys_mprotect_x(filler_context *ctx);   /* 329 */
int f_sys_mlock_x(filler_context *ctx);      /* 345 */
int f_sys_munlock_x(filler_context *ctx);    /* 347 */
int f_sys_mlock2_x(filler_context *ctx);     /* 371 */
int f_sys_mlockall_x(filler_context *ctx);   /* 349 */
int f_sys_munlockall_x(filler_context *ctx); /* 351 */

/* Pipes and notification descriptors. */
int f_sys_pipe_x(filler_context *ctx);           /* 61 */
/* Pushes pipe's four values, then the translated flags. When the descriptor array cannot be read,
   both descriptors go out as -1 and the inode as 0. */
int f_sys_pipe2_x(filler_context *ctx);          /* 393 */
int f_sys_eventfd_x(filler_context *ctx);        /* 63 */
/* The flags come before the initial value here, while eventfd pushes the initial value first and a
   constant 0 after it. */
int f_sys_eventfd2_x(filler_context *ctx);       /* 397 */
int f_sys_signalfd_x(filler_context *ctx);       /* 127 */
int f_sys_signalfd4_x(filler_context *ctx);      /* 399 */
int f_sys_timerfd_create_x(filler_context *ctx); /* 137 */
int f_sys_inotify_init_x(filler_context *ctx);   /* 139 */
int f_sys_inotify_init1_x(filler_context *ctx);  /* 395 */
int f_sys_epoll_create_x(filler_context *ctx);   /* 375 */
int f_sys_epoll_create1_x(filler_context *ctx);  /* 377 */
int f_sys_epoll_wait_x(filler_context *ctx);     /* 79 */

/* Waiting and System V semaphores. */
int f_sys_futex_x(filler_context *ctx);  /* 65 */
int f_sys_poll_x(filler_context *ctx);   /* 81 */
int f_sys_ppoll_x(filler_context *ctx);  /* 255 */
int f_sys_semget_x(filler_context *ctx); /* 263 */
/* Pushes two operation triples whatever nsops is, so the event keeps its shape: with nsops 1 the
   second triple is zeros. */
int f_sys_semop_x(filler_context *ctx);  /* 251 */
int f_sys_semctl_x(filler_context *ctx); /* 253 */

/* io_uring. */
int f_sys_io_uring_setup_x(filler_context *ctx);    /* 339 */
int f_sys_io_uring_enter_x(filler_context *ctx);    /* 341 */
int f_sys_io_uring_register_x(filler_context *ctx); /* 343 */

/* Kernel values to the event encoding of their tables. */
plat_u32 prot_flags_to_event(plat_u64 prot);
plat_u32 mmap_flags_to_event(plat_u64 flags);
/* Keeps the private and realtime bits and a command from 1 to 12; other commands become 0, so 0x81
   stays 0x81 but 0x8d gives 0x80. */
plat_u16 futex_op_to_event(plat_u64 op);
/* Uses the command as a table index: 16 gives 0x1000, and 20 or more gives 0. */
plat_u16 semctl_cmd_to_event(plat_u64 cmd);

#endif
