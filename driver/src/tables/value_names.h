/*
 * Value-name tables and dynamic-parameter tables.
 *
 * Flag, enumeration and mode parameters carry this system's own values (the
 * fillers translate kernel constants into them); the catalogue points each
 * such parameter at the table below that names those values, so consumers
 * can print them. A table is a list of rows in lookup order, closed by the
 * row { nullptr, 0 }. Rows may repeat a value (two names for one value) and
 * a value of 0 may have a name of its own.
 *
 * A dynamic parameter points instead at a dynamic table: the index byte the
 * filler writes selects the entry, whose type encodes the value.
 */
#ifndef ORVIK_VALUE_NAMES_H
#define ORVIK_VALUE_NAMES_H

#include "event_abi.h"

/* ---- value-name tables ------------------------------------------------- */

extern const name_value anon_inode_fd_types[];
extern const name_value finit_module_flags[];
extern const name_value close_range_flags[];
extern const name_value delete_module_flags[];
extern const name_value bpf_commands[];
extern const name_value mknod_mode[];
extern const name_value pidfd_open_flags[];
extern const name_value memfd_create_flags[];
extern const name_value keyctl_operations[];
extern const name_value prctl_options[];
extern const name_value epoll_create1_flags[];
extern const name_value fsconfig_cmds[];
extern const name_value mlock2_flags[];
extern const name_value mlockall_flags[];
extern const name_value io_uring_register_opcodes[];
extern const name_value io_uring_enter_flags[];
extern const name_value io_uring_setup_feats[];
extern const name_value io_uring_setup_flags[];
extern const name_value execveat_flags[];
extern const name_value execve_flags[];
extern const name_value openat2_flags[];
extern const name_value renameat2_flags[];
extern const name_value fchownat_flags[];
extern const name_value chmod_mode[];
extern const name_value newfstatat_flags[];
extern const name_value linkat_flags[];
extern const name_value unlinkat_flags[];
extern const name_value pf_flags[];
extern const name_value access_flags[];
extern const name_value semctl_commands[];
extern const name_value semget_flags[];
extern const name_value semop_flags[];
extern const name_value quotactl_quota_fmts[];
extern const name_value quotactl_types[];
extern const name_value quotactl_cmds[];
extern const name_value quotactl_dqi_flags[];
extern const name_value splice_flags[];
extern const name_value mmap_flags[];
extern const name_value prot_flags[];
extern const name_value ptrace_requests[];
extern const name_value sockopt_options[];
extern const name_value sockopt_levels[];
extern const name_value fcntl_commands[];
extern const name_value rlimit_resources[];
extern const name_value shutdown_how[];
extern const name_value lseek_whence[];
extern const name_value umount_flags[];
extern const name_value mount_flags[];
extern const name_value poll_flags[];
extern const name_value futex_operations[];
extern const name_value clone_flags[];
extern const name_value flock_flags[];
extern const name_value creat_flags[];
extern const name_value file_flags[];
extern const name_value socket_families[];

/* ---- dynamic tables -----------------------------------------------------
 * Entries have empty names; the count goes into the parameter's ninfo. */

constexpr plat_u8 SOCKOPT_DYNAMIC_PARAM_COUNT = 5;
extern const param_descriptor sockopt_dynamic_param[SOCKOPT_DYNAMIC_PARAM_COUNT];
constexpr plat_u8 PTRACE_DYNAMIC_PARAM_COUNT = 2;
extern const param_descriptor ptrace_dynamic_param[PTRACE_DYNAMIC_PARAM_COUNT];
constexpr plat_u8 BPF_DYNAMIC_PARAM_COUNT = 2;
extern const param_descriptor bpf_dynamic_param[BPF_DYNAMIC_PARAM_COUNT];
constexpr plat_u8 KEYCTL_DYNAMIC_PARAM_COUNT = 2;
extern const param_descriptor keyctl_dynamic_param[KEYCTL_DYNAMIC_PARAM_COUNT];

#endif
