/*
 * Every filler of the module. A filler writes the parameters of one event,
 * in catalogue order, through the parameter writer and returns STATUS_OK or
 * the first non-zero status it met. The filler table names them by event
 * code; a declaration here does not mean the filler is written yet: the
 * table only points at fillers that exist.
 */
#ifndef ORVIK_FILLERS_H
#define ORVIK_FILLERS_H

#include "../main/filler_context.h"
#include "marker_fillers.h" /* f_sched_drop, f_cpu_hotplug_e */

/* Generic fillers: table-driven copies and the events with trivial bodies. */
int f_sys_autofill(filler_context *ctx);
int f_sys_generic(filler_context *ctx);
int f_sys_empty(filler_context *ctx);
int f_sys_single_x(filler_context *ctx);
int f_sys_close_range_x(filler_context *ctx);
int f_sys_llseek_x(filler_context *ctx);

/* Tracepoint, scheduler and process fillers. The recorder calls
 * f_sched_prog_exec and f_sched_prog_fork by name for the exec and fork
 * tracepoints; the others are found through the table. */
int f_proc_startupdate(filler_context *ctx);
int f_sched_prog_exec(filler_context *ctx);
int f_sched_prog_fork(filler_context *ctx);
int f_sched_switch_e(filler_context *ctx);
int f_sys_procexit_e(filler_context *ctx);
int f_sys_signaldeliver_e(filler_context *ctx);

/* System call exit (and the three enter) fillers. */
int f_sys_accept4_x(filler_context *ctx);
int f_sys_accept_x(filler_context *ctx);
int f_sys_access_x(filler_context *ctx);
int f_sys_bpf_x(filler_context *ctx);
int f_sys_brk_x(filler_context *ctx);
int f_sys_capset_x(filler_context *ctx);
int f_sys_chmod_x(filler_context *ctx);
int f_sys_chown_x(filler_context *ctx);
int f_sys_close_x(filler_context *ctx);
int f_sys_connect_e(filler_context *ctx);
int f_sys_connect_x(filler_context *ctx);
int f_sys_copy_file_range_x(filler_context *ctx);
int f_sys_creat_e(filler_context *ctx);
int f_sys_creat_x(filler_context *ctx);
int f_sys_delete_module_x(filler_context *ctx);
int f_sys_dup2_x(filler_context *ctx);
int f_sys_dup3_x(filler_context *ctx);
int f_sys_dup_x(filler_context *ctx);
int f_sys_epoll_create1_x(filler_context *ctx);
int f_sys_epoll_create_x(filler_context *ctx);
int f_sys_epoll_wait_x(filler_context *ctx);
int f_sys_eventfd2_x(filler_context *ctx);
int f_sys_eventfd_x(filler_context *ctx);
int f_sys_fchdir_x(filler_context *ctx);
int f_sys_fchmod_x(filler_context *ctx);
int f_sys_fchmodat_x(filler_context *ctx);
int f_sys_fchown_x(filler_context *ctx);
int f_sys_fchownat_x(filler_context *ctx);
int f_sys_fcntl_x(filler_context *ctx);
int f_sys_finit_module_x(filler_context *ctx);
int f_sys_flock_x(filler_context *ctx);
int f_sys_fsconfig_x(filler_context *ctx);
int f_sys_fstat_x(filler_context *ctx);
int f_sys_futex_x(filler_context *ctx);
int f_sys_getcwd_x(filler_context *ctx);
int f_sys_getdents64_x(filler_context *ctx);
int f_sys_getdents_x(filler_context *ctx);
int f_sys_getresuid_and_gid_x(filler_context *ctx);
int f_sys_getrlimit_x(filler_context *ctx);
int f_sys_getsockopt_x(filler_context *ctx);
int f_sys_init_module_x(filler_context *ctx);
int f_sys_inotify_init1_x(filler_context *ctx);
int f_sys_inotify_init_x(filler_context *ctx);
int f_sys_io_uring_enter_x(filler_context *ctx);
int f_sys_io_uring_register_x(filler_context *ctx);
int f_sys_io_uring_setup_x(filler_context *ctx);
int f_sys_ioctl_x(filler_context *ctx);
int f_sys_keyctl_x(filler_context *ctx);
int f_sys_kill_x(filler_context *ctx);
int f_sys_lchown_x(filler_context *ctx);
int f_sys_linkat_x(filler_context *ctx);
int f_sys_listen_x(filler_context *ctx);
int f_sys_lseek_x(filler_context *ctx);
int f_sys_memfd_create_x(filler_context *ctx);
int f_sys_mkdir_x(filler_context *ctx);
int f_sys_mkdirat_x(filler_context *ctx);
int f_sys_mknod_x(filler_context *ctx);
int f_sys_mknodat_x(filler_context *ctx);
int f_sys_mlock2_x(filler_context *ctx);
int f_sys_mlock_x(filler_context *ctx);
int f_sys_mlockall_x(filler_context *ctx);
int f_sys_mmap2_x(filler_context *ctx);
int f_sys_mmap_x(filler_context *ctx);
int f_sys_mount_x(filler_context *ctx);
int f_sys_mprotect_x(filler_context *ctx);
int f_sys_munlock_x(filler_context *ctx);
int f_sys_munlockall_x(filler_context *ctx);
int f_sys_munmap_x(filler_context *ctx);
int f_sys_nanosleep_x(filler_context *ctx);
int f_sys_newfstatat_x(filler_context *ctx);
int f_sys_open_by_handle_at_x(filler_context *ctx);
int f_sys_open_e(filler_context *ctx);
int f_sys_open_x(filler_context *ctx);
int f_sys_openat2_e(filler_context *ctx);
int f_sys_openat2_x(filler_context *ctx);
int f_sys_openat_e(filler_context *ctx);
int f_sys_openat_x(filler_context *ctx);
int f_sys_pidfd_getfd_x(filler_context *ctx);
int f_sys_pidfd_open_x(filler_context *ctx);
int f_sys_pipe2_x(filler_context *ctx);
int f_sys_pipe_x(filler_context *ctx);
int f_sys_poll_x(filler_context *ctx);
int f_sys_ppoll_x(filler_context *ctx);
int f_sys_prctl_x(filler_context *ctx);
int f_sys_pread64_x(filler_context *ctx);
int f_sys_preadv_x(filler_context *ctx);
int f_sys_prlimit_x(filler_context *ctx);
int f_sys_process_vm_readv_x(filler_context *ctx);
int f_sys_process_vm_writev_x(filler_context *ctx);
int f_sys_ptrace_x(filler_context *ctx);
int f_sys_pwrite64_x(filler_context *ctx);
int f_sys_pwritev_x(filler_context *ctx);
int f_sys_quotactl_x(filler_context *ctx);
int f_sys_read_x(filler_context *ctx);
int f_sys_readv_x(filler_context *ctx);
int f_sys_recv_x(filler_context *ctx);
int f_sys_recvfrom_x(filler_context *ctx);
int f_sys_recvmmsg_x(filler_context *ctx);
int f_sys_recvmsg_x(filler_context *ctx);
int f_sys_renameat2_x(filler_context *ctx);
int f_sys_renameat_x(filler_context *ctx);
int f_sys_seccomp_x(filler_context *ctx);
int f_sys_semctl_x(filler_context *ctx);
int f_sys_semget_x(filler_context *ctx);
int f_sys_semop_x(filler_context *ctx);
int f_sys_send_x(filler_context *ctx);
int f_sys_sendfile_x(filler_context *ctx);
int f_sys_sendmmsg_x(filler_context *ctx);
int f_sys_sendmsg_x(filler_context *ctx);
int f_sys_sendto_x(filler_context *ctx);
int f_sys_setgid_x(filler_context *ctx);
int f_sys_setns_x(filler_context *ctx);
int f_sys_setpgid_x(filler_context *ctx);
int f_sys_setresgid_x(filler_context *ctx);
int f_sys_setresuid_x(filler_context *ctx);
int f_sys_setrlimit_x(filler_context *ctx);
int f_sys_setsockopt_x(filler_context *ctx);
int f_sys_setuid_x(filler_context *ctx);
int f_sys_shutdown_x(filler_context *ctx);
int f_sys_signalfd4_x(filler_context *ctx);
int f_sys_signalfd_x(filler_context *ctx);
int f_sys_socket_bind_x(filler_context *ctx);
int f_sys_socket_x(filler_context *ctx);
int f_sys_socketpair_x(filler_context *ctx);
int f_sys_splice_x(filler_context *ctx);
int f_sys_symlinkat_x(filler_context *ctx);
int f_sys_tgkill_x(filler_context *ctx);
int f_sys_timerfd_create_x(filler_context *ctx);
int f_sys_tkill_x(filler_context *ctx);
int f_sys_umount2_x(filler_context *ctx);
int f_sys_umount_x(filler_context *ctx);
int f_sys_unlinkat_x(filler_context *ctx);
int f_sys_unshare_x(filler_context *ctx);
int f_sys_write_x(filler_context *ctx);
int f_sys_writev_x(filler_context *ctx);

#endif
