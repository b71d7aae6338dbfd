/*
 * Event codes the module's own logic names (the recorder's markers, the
 * tracepoint events, the calls the probes treat apart).
 */
#ifndef ORVIK_EVENT_CODES_H
#define ORVIK_EVENT_CODES_H

#include "../platform/platform.h"

constexpr plat_u32 PPME_GENERIC_E = 0;
constexpr plat_u32 PPME_GENERIC_X = 1;
/* The opt-in complete exit of a generic call: its code, native number,
 * result and six argument registers. */
constexpr plat_u32 PPME_GENERIC_COMPLETE_X = 455;
constexpr plat_u32 PPME_SOCKET_SENDTO_X = 31;
constexpr plat_u32 PPME_SOCKET_RECVFROM_X = 35;
constexpr plat_u32 PPME_SOCKET_SENDMSG_X = 49;
constexpr plat_u32 PPME_SENDMMSG_X = 51;
constexpr plat_u32 PPME_SOCKET_RECVMSG_X = 53;
constexpr plat_u32 PPME_RECVMMSG_X = 55;
constexpr plat_u32 PPME_DROP_E = 148;
constexpr plat_u32 PPME_DROP_X = 149;
constexpr plat_u32 PPME_SCHEDSWITCH_E = 152;
constexpr plat_u32 PPME_PROCEXIT_E = 186;
/* Also the form in which the fork tracepoint reports a new task: f_sched_prog_fork writes 0 as the
   result, as a clone seen from the child returns. */
constexpr plat_u32 PPME_CLONE_X = 223;
constexpr plat_u32 PPME_FORK_X = 225;
constexpr plat_u32 PPME_VFORK_X = 227;
constexpr plat_u32 PPME_SIGNALDELIVER_E = 232;
constexpr plat_u32 PPME_CPU_HOTPLUG_E = 244;
/* A successful exec seen by its tracepoint takes this form too, with f_sched_prog_exec writing the
   result 0 first. */
constexpr plat_u32 PPME_EXECVE_X = 293;
constexpr plat_u32 PPME_EXECVEAT_X = 331;
constexpr plat_u32 PPME_CLONE3_X = 335;

/* The entries of read and write (fd, size) and of pread64 and pwrite64
 * (fd, size, pos), which the opt-in entries write the short way. */
constexpr plat_u32 PPME_READ_E = 6;
constexpr plat_u32 PPME_WRITE_E = 8;
constexpr plat_u32 PPME_PREAD_E = 112;
constexpr plat_u32 PPME_PWRITE_E = 114;
/* The exits of the single-buffer data calls (read, write, pread64,
 * pwrite64), which the recorder writes directly. */
constexpr plat_u32 PPME_READ_X = 7;
constexpr plat_u32 PPME_WRITE_X = 9;
/* Not adjacent to 7 and 9, so a range test cannot select the four data calls; compare each code. */
constexpr plat_u32 PPME_PREAD_X = 113;
constexpr plat_u32 PPME_PWRITE_X = 115;

/* The events the sampling filters and the drop-category counters name. */
constexpr plat_u32 PPME_OPEN_E = 2;
constexpr plat_u32 PPME_OPEN_X = 3;
constexpr plat_u32 PPME_CLOSE_X = 5;
constexpr plat_u32 PPME_BIND_X = 21;
constexpr plat_u32 PPME_CONNECT_E = 22;
constexpr plat_u32 PPME_CONNECT_X = 23;
constexpr plat_u32 PPME_CREAT_E = 58;
constexpr plat_u32 PPME_CREAT_X = 59;
constexpr plat_u32 PPME_DUP_X = 125;
constexpr plat_u32 PPME_FCNTL_X = 151;
constexpr plat_u32 PPME_PTRACE_X = 169;
constexpr plat_u32 PPME_RENAME_X = 175;
constexpr plat_u32 PPME_RENAMEAT_X = 177;
constexpr plat_u32 PPME_SYMLINK_X = 179;
constexpr plat_u32 PPME_SYMLINKAT_X = 181;
constexpr plat_u32 PPME_SETRESUID_X = 193;
constexpr plat_u32 PPME_SETRESGID_X = 195;
constexpr plat_u32 PPME_SETNS_X = 241;
constexpr plat_u32 PPME_MOUNT_X = 257;
constexpr plat_u32 PPME_SETSID_X = 275;
constexpr plat_u32 PPME_MKDIR_X = 277;
constexpr plat_u32 PPME_RMDIR_X = 279;
constexpr plat_u32 PPME_UNSHARE_X = 285;
constexpr plat_u32 PPME_SETPGID_X = 295;
constexpr plat_u32 PPME_SECCOMP_X = 299;
constexpr plat_u32 PPME_UNLINK_X = 301;
constexpr plat_u32 PPME_UNLINKAT_X = 303;
constexpr plat_u32 PPME_MKDIRAT_X = 305;
constexpr plat_u32 PPME_OPENAT_E = 306;
constexpr plat_u32 PPME_OPENAT_X = 307;
constexpr plat_u32 PPME_LINK_X = 309;
constexpr plat_u32 PPME_LINKAT_X = 311;
constexpr plat_u32 PPME_FCHMODAT_X = 313;
constexpr plat_u32 PPME_CHMOD_X = 315;
constexpr plat_u32 PPME_FCHMOD_X = 317;
constexpr plat_u32 PPME_RENAMEAT2_X = 319;
constexpr plat_u32 PPME_OPENAT2_E = 326;
constexpr plat_u32 PPME_OPENAT2_X = 327;
constexpr plat_u32 PPME_OPEN_BY_HANDLE_AT_X = 337;
constexpr plat_u32 PPME_CAPSET_X = 353;
constexpr plat_u32 PPME_BPF_X = 369;
constexpr plat_u32 PPME_CHOWN_X = 379;
constexpr plat_u32 PPME_LCHOWN_X = 381;
constexpr plat_u32 PPME_FCHOWN_X = 383;
constexpr plat_u32 PPME_FCHOWNAT_X = 385;
constexpr plat_u32 PPME_UMOUNT_X = 387;
constexpr plat_u32 PPME_UMOUNT2_X = 391;
constexpr plat_u32 PPME_KEYCTL_X = 453;

/* The events whose fillers name them, so that their writes are checked
 * against the catalogue when compiled. */
constexpr plat_u32 PPME_SOCKET_SOCKET_X = 19;
constexpr plat_u32 PPME_SOCKET_LISTEN_X = 25;
constexpr plat_u32 PPME_SOCKET_SHUTDOWN_X = 37;
constexpr plat_u32 PPME_SOCKET_SOCKETPAIR_X = 43;
constexpr plat_u32 PPME_SOCKET_SETSOCKOPT_X = 45;
constexpr plat_u32 PPME_SOCKET_GETSOCKOPT_X = 47;
constexpr plat_u32 PPME_SOCKET_SEND_X = 29;
constexpr plat_u32 PPME_SOCKET_RECV_X = 33;
constexpr plat_u32 PPME_PIPE_X = 61;
constexpr plat_u32 PPME_EVENTFD_X = 63;
constexpr plat_u32 PPME_FUTEX_X = 65;
constexpr plat_u32 PPME_FSTAT_X = 71;
constexpr plat_u32 PPME_FSTAT64_X = 77;
constexpr plat_u32 PPME_EPOLL_WAIT_X = 79;
constexpr plat_u32 PPME_POLL_X = 81;
constexpr plat_u32 PPME_SELECT_X = 83;
constexpr plat_u32 PPME_LSEEK_X = 87;
constexpr plat_u32 PPME_LLSEEK_X = 89;
constexpr plat_u32 PPME_GETCWD_X = 93;
constexpr plat_u32 PPME_FCHDIR_X = 97;
constexpr plat_u32 PPME_UNLINK_OLD_X = 109;
constexpr plat_u32 PPME_UNLINKAT_OLD_X = 111;
constexpr plat_u32 PPME_READV_X = 117;
constexpr plat_u32 PPME_WRITEV_X = 119;
constexpr plat_u32 PPME_PREADV_X = 121;
constexpr plat_u32 PPME_PWRITEV_X = 123;
constexpr plat_u32 PPME_SIGNALFD_X = 127;
constexpr plat_u32 PPME_KILL_X = 129;
constexpr plat_u32 PPME_TKILL_X = 131;
constexpr plat_u32 PPME_TGKILL_X = 133;
constexpr plat_u32 PPME_NANOSLEEP_X = 135;
constexpr plat_u32 PPME_TIMERFD_CREATE_X = 137;
constexpr plat_u32 PPME_INOTIFY_INIT_X = 139;
constexpr plat_u32 PPME_GETRLIMIT_X = 141;
constexpr plat_u32 PPME_SETRLIMIT_X = 143;
constexpr plat_u32 PPME_PRLIMIT_X = 145;
constexpr plat_u32 PPME_BRK_X = 159;
constexpr plat_u32 PPME_MMAP_X = 161;
constexpr plat_u32 PPME_MMAP2_X = 163;
constexpr plat_u32 PPME_MUNMAP_X = 165;
constexpr plat_u32 PPME_SPLICE_X = 167;
constexpr plat_u32 PPME_IOCTL_X = 171;
constexpr plat_u32 PPME_SENDFILE_X = 189;
constexpr plat_u32 PPME_QUOTACTL_X = 191;
constexpr plat_u32 PPME_SETUID_X = 199;
constexpr plat_u32 PPME_SETGID_X = 201;
constexpr plat_u32 PPME_GETRESUID_X = 211;
constexpr plat_u32 PPME_GETRESGID_X = 213;
constexpr plat_u32 PPME_GETDENTS_X = 237;
constexpr plat_u32 PPME_GETDENTS64_X = 239;
constexpr plat_u32 PPME_FLOCK_X = 243;
constexpr plat_u32 PPME_SOCKET_ACCEPT_5_X = 247;
constexpr plat_u32 PPME_SEMOP_X = 251;
constexpr plat_u32 PPME_SEMCTL_X = 253;
constexpr plat_u32 PPME_PPOLL_X = 255;
constexpr plat_u32 PPME_SEMGET_X = 263;
constexpr plat_u32 PPME_ACCESS_X = 265;
constexpr plat_u32 PPME_USERFAULTFD_X = 321;
constexpr plat_u32 PPME_MPROTECT_X = 329;
constexpr plat_u32 PPME_COPY_FILE_RANGE_X = 333;
constexpr plat_u32 PPME_IO_URING_SETUP_X = 339;
constexpr plat_u32 PPME_IO_URING_ENTER_X = 341;
constexpr plat_u32 PPME_IO_URING_REGISTER_X = 343;
constexpr plat_u32 PPME_MLOCK_X = 345;
constexpr plat_u32 PPME_MUNLOCK_X = 347;
constexpr plat_u32 PPME_MLOCKALL_X = 349;
constexpr plat_u32 PPME_MUNLOCKALL_X = 351;
constexpr plat_u32 PPME_DUP2_X = 363;
constexpr plat_u32 PPME_DUP3_X = 365;
constexpr plat_u32 PPME_DUP1_X = 367; /* dup's current exit; PPME_DUP_X is the superseded one */
/* The entries of the opt-in entry events with a filler of their own. */
constexpr plat_u32 PPME_DUP3_E = 364;
constexpr plat_u32 PPME_DUP1_E = 366;
constexpr plat_u32 PPME_BPF_E = 368;
constexpr plat_u32 PPME_EXECVE_E = 292;
constexpr plat_u32 PPME_EXECVEAT_E = 330;
constexpr plat_u32 PPME_MLOCK2_X = 371;
constexpr plat_u32 PPME_FSCONFIG_X = 373;
constexpr plat_u32 PPME_EPOLL_CREATE_X = 375;
constexpr plat_u32 PPME_EPOLL_CREATE1_X = 377;
constexpr plat_u32 PPME_SOCKET_ACCEPT4_6_X = 389;
constexpr plat_u32 PPME_PIPE2_X = 393;
constexpr plat_u32 PPME_INOTIFY_INIT1_X = 395;
constexpr plat_u32 PPME_EVENTFD2_X = 397;
constexpr plat_u32 PPME_SIGNALFD4_X = 399;
constexpr plat_u32 PPME_PRCTL_X = 401;
constexpr plat_u32 PPME_MEMFD_CREATE_X = 405;
constexpr plat_u32 PPME_PIDFD_GETFD_X = 407;
constexpr plat_u32 PPME_PIDFD_OPEN_X = 409;
constexpr plat_u32 PPME_INIT_MODULE_X = 411;
constexpr plat_u32 PPME_FINIT_MODULE_X = 413;
constexpr plat_u32 PPME_MKNOD_X = 415;
constexpr plat_u32 PPME_MKNODAT_X = 417;
constexpr plat_u32 PPME_NEWFSTATAT_X = 419;
constexpr plat_u32 PPME_PROCESS_VM_READV_X = 421;
constexpr plat_u32 PPME_PROCESS_VM_WRITEV_X = 423;
constexpr plat_u32 PPME_DELETE_MODULE_X = 425;
constexpr plat_u32 PPME_CLOSE_RANGE_X = 451;

#endif
