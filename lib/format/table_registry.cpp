/*
 * Every value-name and dynamic table of the module by its name, in the
 * order of the tables' own header, so the listings and the JSON forms can
 * name the table a parameter points at. One row per line.
 */
#include "format/listing.h"

#include "tables/value_names.h"

namespace orvik {

const value_table_entry g_value_tables[] = {
	{ "anon_inode_fd_types", anon_inode_fd_types },
	{ "finit_module_flags", finit_module_flags },
	{ "close_range_flags", close_range_flags },
	{ "delete_module_flags", delete_module_flags },
	{ "bpf_commands", bpf_commands },
	{ "mknod_mode", mknod_mode },
	{ "pidfd_open_flags", pidfd_open_flags },
	{ "memfd_create_flags", memfd_create_flags },
	{ "keyctl_operations", keyctl_operations },
	{ "prctl_options", prctl_options },
	{ "epoll_create1_flags", epoll_create1_flags },
	{ "fsconfig_cmds", fsconfig_cmds },
	{ "mlock2_flags", mlock2_flags },
	{ "mlockall_flags", mlockall_flags },
	{ "io_uring_register_opcodes", io_uring_register_opcodes },
	{ "io_uring_enter_flags", io_uring_enter_flags },
	{ "io_uring_setup_feats", io_uring_setup_feats },
	{ "io_uring_setup_flags", io_uring_setup_flags },
	{ "execveat_flags", execveat_flags },
	{ "execve_flags", execve_flags },
	{ "openat2_flags", openat2_flags },
	{ "renameat2_flags", renameat2_flags },
	{ "fchownat_flags", fchownat_flags },
	{ "chmod_mode", chmod_mode },
	{ "newfstatat_flags", newfstatat_flags },
	{ "linkat_flags", linkat_flags },
	{ "unlinkat_flags", unlinkat_flags },
	{ "pf_flags", pf_flags },
	{ "access_flags", access_flags },
	{ "semctl_commands", semctl_commands },
	{ "semget_flags", semget_flags },
	{ "semop_flags", semop_flags },
	{ "quotactl_quota_fmts", quotactl_quota_fmts },
	{ "quotactl_types", quotactl_types },
	{ "quotactl_cmds", quotactl_cmds },
	{ "quotactl_dqi_flags", quotactl_dqi_flags },
	{ "splice_flags", splice_flags },
	{ "mmap_flags", mmap_flags },
	{ "prot_flags", prot_flags },
	{ "ptrace_requests", ptrace_requests },
	{ "sockopt_options", sockopt_options },
	{ "sockopt_levels", sockopt_levels },
	{ "fcntl_commands", fcntl_commands },
	{ "rlimit_resources", rlimit_resources },
	{ "shutdown_how", shutdown_how },
	{ "lseek_whence", lseek_whence },
	{ "umount_flags", umount_flags },
	{ "mount_flags", mount_flags },
	{ "poll_flags", poll_flags },
	{ "futex_operations", futex_operations },
	{ "clone_flags", clone_flags },
	{ "flock_flags", flock_flags },
	{ "creat_flags", creat_flags },
	{ "file_flags", file_flags },
	{ "socket_families", socket_families },
};
const unsigned g_value_table_count = sizeof(g_value_tables) / sizeof(g_value_tables[0]);

const dynamic_table_entry g_dynamic_tables[] = {
	{ "sockopt_dynamic_param", sockopt_dynamic_param, SOCKOPT_DYNAMIC_PARAM_COUNT },
	{ "ptrace_dynamic_param", ptrace_dynamic_param, PTRACE_DYNAMIC_PARAM_COUNT },
	{ "bpf_dynamic_param", bpf_dynamic_param, BPF_DYNAMIC_PARAM_COUNT },
	{ "keyctl_dynamic_param", keyctl_dynamic_param, KEYCTL_DYNAMIC_PARAM_COUNT },
};
const unsigned g_dynamic_table_count = sizeof(g_dynamic_tables) / sizeof(g_dynamic_tables[0]);

} // namespace orvik
