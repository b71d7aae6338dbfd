/*
 * The value-name and dynamic-parameter tables declared in value_names.h.
 * One row per line, in lookup order; every value-name table ends with the
 * closing row.
 */
#include "value_names.h"

// Constant data only: value-name arrays to search by value, then parameter descriptor arrays to
// index by number. The header declares the name arrays without a size, so other files cannot take
// sizeof of them and the null name is the sole end mark; a walk that stopped at value 0 would end
// too early wherever 0 has a name, as in this first table. The descriptor arrays have no closing
// row and are bounded by their COUNT constants instead. Const objects are local to their file by
// default in C++, so the include of value_names.h must stay: its extern declarations give these
// arrays external linkage.
const name_value anon_inode_fd_types[] = {
	{ "ANON_INODE_FD_TYPE_UNKNOWN", 0x0 },
	{ "ANON_INODE_FD_TYPE_EVENTFD", 0x1 },
	{ "ANON_INODE_FD_TYPE_EVENTPOLL", 0x2 },
	{ "ANON_INODE_FD_TYPE_INOTIFY", 0x3 },
	{ "ANON_INODE_FD_TYPE_SIGNALFD", 0x4 },
	{ "ANON_INODE_FD_TYPE_TIMERFD", 0x5 },
	{ "ANON_INODE_FD_TYPE_IO_URING", 0x6 },
	{ "ANON_INODE_FD_TYPE_USERFAULTFD", 0x7 },
	{ "ANON_INODE_FD_TYPE_PIDFD", 0x8 },
	{ "ANON_INODE_FD_TYPE_BPF_MAP", 0x9 },
	{ "ANON_INODE_FD_TYPE_BPF_PROG", 0xa },
	{ "ANON_INODE_FD_TYPE_BPF_LINK", 0xb },
	{ "ANON_INODE_FD_TYPE_BPF_ITER", 0xc },
	{ "ANON_INODE_FD_TYPE_PERF_EVENT", 0xd },
	{ nullptr, 0 },
};

const name_value finit_module_flags[] = {
	{ "MODULE_INIT_IGNORE_MODVERSIONS", 0x1 },
	{ "MODULE_INIT_IGNORE_VERMAGIC", 0x2 },
	{ "MODULE_INIT_COMPRESSED_FILE", 0x4 },
	{ nullptr, 0 },
};

// Bit 0x1 has no row, so a decoder finds no name for it; both flags together are 0x6.
const name_value close_range_flags[] = {
	{ "CLOSE_RANGE_UNSHARE", 0x2 },
	{ "CLOSE_RANGE_CLOEXEC", 0x4 },
	{ nullptr, 0 },
};

// These are not the kernel's open-flag numbers, and file_flags gives the same two names other
// values: O_NONBLOCK is 0x2 here and 0x40 there, O_TRUNC 0x1 here and 0x100 there. The two tables
// cannot stand in for each other.
const name_value delete_module_flags[] = {
	{ "O_NONBLOCK", 0x2 },
	{ "O_TRUNC", 0x1 },
	{ nullptr, 0 },
};

// An enumeration, so a value is compared whole, not bit by bit: 0x3 is BPF_MAP_DELETE_ELEM, not
// lookup plus update. Value 0xa has two rows, and a search that takes the first match prints
// BPF_PROG_TEST_RUN; swapping the rows would change that output.
const name_value bpf_commands[] = {
	{ "BPF_MAP_CREATE", 0x0 },
	{ "BPF_MAP_LOOKUP_ELEM", 0x1 },
	{ "BPF_MAP_UPDATE_ELEM", 0x2 },
	{ "BPF_MAP_DELETE_ELEM", 0x3 },
	{ "BPF_MAP_GET_NEXT_KEY", 0x4 },
	{ "BPF_PROG_LOAD", 0x5 },
	{ "BPF_OBJ_PIN", 0x6 },
	{ "BPF_OBJ_GET", 0x7 },
	{ "BPF_PROG_ATTACH", 0x8 },
	{ "BPF_PROG_DETACH", 0x9 },
	{ "BPF_PROG_TEST_RUN", 0xa },
	{ "BPF_PROG_RUN", 0xa },
	{ "BPF_PROG_GET_NEXT_ID", 0xb },
	{ "BPF_MAP_GET_NEXT_ID", 0xc },
	{ "BPF_PROG_GET_FD_BY_ID", 0xd },
	{ "BPF_MAP_GET_FD_BY_ID", 0xe },
	{ "BPF_OBJ_GET_INFO_BY_FD", 0xf },
	{ "BPF_PROG_QUERY", 0x10 },
	{ "BPF_RAW_TRACEPOINT_OPEN", 0x11 },
	{ "BPF_BTF_LOAD", 0x12 },
	{ "BPF_BTF_GET_FD_BY_ID", 0x13 },
	{ "BPF_TASK_FD_QUERY", 0x14 },
	{ "BPF_MAP_LOOKUP_AND_DELETE_ELEM", 0x15 },
	{ "BPF_MAP_FREEZE", 0x16 },
	{ "BPF_BTF_GET_NEXT_ID", 0x17 },
	{ "BPF_MAP_LOOKUP_BATCH", 0x18 },
	{ "BPF_MAP_LOOKUP_AND_DELETE_BATCH", 0x19 },
	{ "BPF_MAP_UPDATE_BATCH", 0x1a },
	{ "BPF_MAP_DELETE_BATCH", 0x1b },
	{ "BPF_LINK_CREATE", 0x1c },
	{ "BPF_LINK_UPDATE", 0x1d },
	{ "BPF_LINK_GET_FD_BY_ID", 0x1e },
	{ "BPF_LINK_GET_NEXT_ID", 0x1f },
	{ "BPF_ENABLE_STATS", 0x20 },
	{ "BPF_ITER_CREATE", 0x21 },
	{ "BPF_LINK_DETACH", 0x22 },
	{ "BPF_PROG_BIND_MAP", 0x23 },
	{ nullptr, 0 },
};

// The low twelve bits are independent permission bits, but the S_IF rows are codes within 0xf000
// that share bits, so mask with 0xf000 and compare whole. Mode 0x61b0 gives 0x6000, S_IFBLK, plus
// 0x1b0, read and write for user and group. A plain bit test would also report S_IFCHR, because
// 0x6000 contains 0x2000; likewise S_IFSOCK contains the S_IFREG bit.
const name_value mknod_mode[] = {
	{ "S_IXOTH", 0x1 },
	{ "S_IWOTH", 0x2 },
	{ "S_IROTH", 0x4 },
	{ "S_IXGRP", 0x8 },
	{ "S_IWGRP", 0x10 },
	{ "S_IRGRP", 0x20 },
	{ "S_IXUSR", 0x40 },
	{ "S_IWUSR", 0x80 },
	{ "S_IRUSR", 0x100 },
	{ "S_ISVTX", 0x200 },
	{ "S_ISGID", 0x400 },
	{ "S_ISUID", 0x800 },
	{ "S_IFREG", 0x8000 },
	{ "S_IFCHR", 0x2000 },
	{ "S_IFBLK", 0x6000 },
	{ "S_IFIFO", 0x1000 },
	{ "S_IFSOCK", 0xc000 },
	{ nullptr, 0 },
};

// Linux defines PIDFD_NONBLOCK as O_NONBLOCK, which is 0x800 on arm64, so the raw argument has to
// become 0x1 before this table can name it.
const name_value pidfd_open_flags[] = {
	{ "PIDFD_NONBLOCK", 0x1 },
	{ nullptr, 0 },
};

const name_value memfd_create_flags[] = {
	{ "MFD_CLOEXEC", 0x1 },
	{ "MFD_ALLOW_SEALING", 0x2 },
	{ "MFD_HUGETLB", 0x4 },
	{ nullptr, 0 },
};

// Operation numbers run without a gap from 0 to 0x20 and are compared whole. Zero is a real
// operation here, KEYCTL_GET_KEYRING_ID, so it cannot double as a mark for a missing value.
const name_value keyctl_operations[] = {
	{ "KEYCTL_GET_KEYRING_ID", 0x0 },
	{ "KEYCTL_JOIN_SESSION_KEYRING", 0x1 },
	{ "KEYCTL_UPDATE", 0x2 },
	{ "KEYCTL_REVOKE", 0x3 },
	{ "KEYCTL_CHOWN", 0x4 },
	{ "KEYCTL_SETPERM", 0x5 },
	{ "KEYCTL_DESCRIBE", 0x6 },
	{ "KEYCTL_CLEAR", 0x7 },
	{ "KEYCTL_LINK", 0x8 },
	{ "KEYCTL_UNLINK", 0x9 },
	{ "KEYCTL_SEARCH", 0xa },
	{ "KEYCTL_READ", 0xb },
	{ "KEYCTL_INSTANTIATE", 0xc },
	{ "KEYCTL_NEGATE", 0xd },
	{ "KEYCTL_SET_REQKEY_KEYRING", 0xe },
	{ "KEYCTL_SET_TIMEOUT", 0xf },
	{ "KEYCTL_ASSUME_AUTHORITY", 0x10 },
	{ "KEYCTL_GET_SECURITY", 0x11 },
	{ "KEYCTL_SESSION_TO_PARENT", 0x12 },
	{ "KEYCTL_REJECT", 0x13 },
	{ "KEYCTL_INSTANTIATE_IOV", 0x14 },
	{ "KEYCTL_INVALIDATE", 0x15 },
	{ "KEYCTL_GET_PERSISTENT", 0x16 },
	{ "KEYCTL_DH_COMPUTE", 0x17 },
	{ "KEYCTL_PKEY_QUERY", 0x18 },
	{ "KEYCTL_PKEY_ENCRYPT", 0x19 },
	{ "KEYCTL_PKEY_DECRYPT", 0x1a },
	{ "KEYCTL_PKEY_SIGN", 0x1b },
	{ "KEYCTL_PKEY_VERIFY", 0x1c },
	{ "KEYCTL_RESTRICT_KEYRING", 0x1d },
	{ "KEYCTL_MOVE", 0x1e },
	{ "KEYCTL_CAPABILITIES", 0x1f },
	{ "KEYCTL_WATCH_KEY", 0x20 },
	{ nullptr, 0 },
};

// The numbers are sparse: 0x5 and 0x9, for instance, have no row. The row position is therefore
// not the option number, and a search can end at the closing row without a match.
const name_value prctl_options[] = {
	{ "PR_GET_DUMPABLE", 0x3 },
	{ "PR_SET_DUMPABLE", 0x4 },
	{ "PR_GET_KEEPCAPS", 0x7 },
	{ "PR_SET_KEEPCAPS", 0x8 },
	{ "PR_SET_NAME", 0xf },
	{ "PR_GET_NAME", 0x10 },
	{ "PR_GET_SECCOMP", 0x15 },
	{ "PR_SET_SECCOMP", 0x16 },
	{ "PR_CAPBSET_READ", 0x17 },
	{ "PR_CAPBSET_DROP", 0x18 },
	{ "PR_GET_SECUREBITS", 0x1b },
	{ "PR_SET_SECUREBITS", 0x1c },
	{ "PR_MCE_KILL", 0x21 },
	{ "PR_MCE_KILL", 0x21 },
	{ "PR_SET_MM", 0x23 },
	{ "PR_SET_CHILD_SUBREAPER", 0x24 },
	{ "PR_GET_CHILD_SUBREAPER", 0x25 },
	{ "PR_SET_NO_NEW_PRIVS", 0x26 },
	{ "PR_GET_NO_NEW_PRIVS", 0x27 },
	{ "PR_GET_TID_ADDRESS", 0x28 },
	{ "PR_SET_THP_DISABLE", 0x29 },
	{ "PR_GET_THP_DISABLE", 0x2a },
	{ "PR_CAP_AMBIENT", 0x2f },
	{ nullptr, 0 },
};

// The kernel's EPOLL_CLOEXEC is 0x80000; the bit is 0x1 here, so an untranslated argument would
// find no name.
const name_value epoll_create1_flags[] = {
	{ "EPOLL_CLOEXEC", 0x1 },
	{ nullptr, 0 },
};

// Commands are consecutive numbers, not bits: 0x3 is FSCONFIG_SET_PATH, not string plus binary,
// and 0 is FSCONFIG_SET_FLAG rather than an absence of flags.
const name_value fsconfig_cmds[] = {
	{ "FSCONFIG_SET_FLAG", 0x0 },
	{ "FSCONFIG_SET_STRING", 0x1 },
	{ "FSCONFIG_SET_BINARY", 0x2 },
	{ "FSCONFIG_SET_PATH", 0x3 },
	{ "FSCONFIG_SET_PATH_EMPTY", 0x4 },
	{ "FSCONFIG_SET_FD", 0x5 },
	{ "FSCONFIG_CMD_CREATE", 0x6 },
	{ "FSCONFIG_CMD_RECONFIGURE", 0x7 },
	{ nullptr, 0 },
};

const name_value mlock2_flags[] = {
	{ "MLOCK_ONFAULT", 0x1 },
	{ nullptr, 0 },
};

// Independent bits that combine: locking current and future pages is 0x3. Zero has no row, so an
// empty mask gives no name.
const name_value mlockall_flags[] = {
	{ "MCL_CURRENT", 0x1 },
	{ "MCL_FUTURE", 0x2 },
	{ "MCL_ONFAULT", 0x4 },
	{ nullptr, 0 },
};

// Each opcode is one whole number, and the register and unregister forms are separate entries: 0x2
// registers files and 0x3 removes them. No bit tells the two forms apart, so both need their own
// row.
const name_value io_uring_register_opcodes[] = {
	{ "IORING_REGISTER_BUFFERS", 0x0 },
	{ "IORING_UNREGISTER_BUFFERS", 0x1 },
	{ "IORING_REGISTER_FILES", 0x2 },
	{ "IORING_UNREGISTER_FILES", 0x3 },
	{ "IORING_REGISTER_EVENTFD", 0x4 },
	{ "IORING_UNREGISTER_EVENTFD", 0x5 },
	{ "IORING_REGISTER_FILES_UPDATE", 0x6 },
	{ "IORING_REGISTER_EVENTFD_ASYNC", 0x7 },
	{ "IORING_REGISTER_PROBE", 0x8 },
	{ "IORING_REGISTER_PERSONALITY", 0x9 },
	{ "IORING_UNREGISTER_PERSONALITY", 0xa },
	{ "IORING_REGISTER_RESTRICTIONS", 0xb },
	{ "IORING_REGISTER_ENABLE_RINGS", 0xc },
	{ "IORING_REGISTER_FILES2", 0xd },
	{ "IORING_REGISTER_FILES_UPDATE2", 0xe },
	{ "IORING_REGISTER_BUFFERS2", 0xf },
	{ "IORING_REGISTER_BUFFERS_UPDATE", 0x10 },
	{ "IORING_REGISTER_IOWQ_AFF", 0x11 },
	{ "IORING_UNREGISTER_IOWQ_AFF", 0x12 },
	{ "IORING_REGISTER_IOWQ_MAX_WORKERS", 0x13 },
	{ "IORING_REGISTER_RING_FDS", 0x14 },
	{ "IORING_UNREGISTER_RING_FDS", 0x15 },
	{ nullptr, 0 },
};

const name_value io_uring_enter_flags[] = {
	{ "IORING_ENTER_GETEVENTS", 0x1 },
	{ "IORING_ENTER_SQ_WAKEUP", 0x2 },
	{ "IORING_ENTER_SQ_WAIT", 0x4 },
	{ "IORING_ENTER_EXT_ARG", 0x8 },
	{ nullptr, 0 },
};

// Each value is a separate bit and any number can be set at once: 0x3 means both
// IORING_FEAT_SINGLE_MMAP and IORING_FEAT_NODROP.
const name_value io_uring_setup_feats[] = {
	{ "IORING_FEAT_SINGLE_MMAP", 0x1 },
	{ "IORING_FEAT_NODROP", 0x2 },
	{ "IORING_FEAT_SUBMIT_STABLE", 0x4 },
	{ "IORING_FEAT_RW_CUR_POS", 0x8 },
	{ "IORING_FEAT_CUR_PERSONALITY", 0x10 },
	{ "IORING_FEAT_FAST_POLL", 0x20 },
	{ "IORING_FEAT_POLL_32BITS", 0x40 },
	{ "IORING_FEAT_SQPOLL_NONFIXED", 0x80 },
	{ "IORING_FEAT_ENTER_EXT_ARG", 0x100 },
	{ "IORING_FEAT_NATIVE_WORKERS", 0x200 },
	{ "IORING_FEAT_RSRC_TAGS", 0x400 },
	{ nullptr, 0 },
};

// IORING_SQ_NEED_WAKEUP holds bit 0x4, which pushes the later setup flags one bit above their
// kernel positions. The kernel's IORING_SETUP_CQSIZE, 0x8, is 0x10 here; passed through raw it
// would be printed as IORING_SETUP_SQ_AFF.
const name_value io_uring_setup_flags[] = {
	{ "IORING_SETUP_IOPOLL", 0x1 },
	{ "IORING_SETUP_SQPOLL", 0x2 },
	{ "IORING_SQ_NEED_WAKEUP", 0x4 },
	{ "IORING_SETUP_SQ_AFF", 0x8 },
	{ "IORING_SETUP_CQSIZE", 0x10 },
	{ "IORING_SETUP_CLAMP", 0x20 },
	{ "IORING_SETUP_ATTACH_RW", 0x40 },
	{ "IORING_SETUP_R_DISABLED", 0x80 },
	{ nullptr, 0 },
};

// The AT_ names have different values from table to table. AT_EMPTY_PATH is 0x1 here but 0x1000
// for fchownat, newfstatat and linkat, so a value has meaning only with the table of its own call.
const name_value execveat_flags[] = {
	{ "AT_EMPTY_PATH", 0x1 },
	{ "AT_SYMLINK_NOFOLLOW", 0x2 },
	{ nullptr, 0 },
};

// Facts about the executed file rather than arguments of a call; they are separate bits, so a
// writable file from a memfd is 0x5.
const name_value execve_flags[] = {
	{ "EXE_WRITABLE", 0x1 },
	{ "EXE_UPPER_LAYER", 0x2 },
	{ "EXE_FROM_MEMFD", 0x4 },
	{ "EXE_LOWER_LAYER", 0x8 },
	{ nullptr, 0 },
};

// The order of the bits differs from the kernel's, where RESOLVE_BENEATH is 0x8. That raw number
// would be printed as RESOLVE_NO_SYMLINKS, so a value must be translated before it is looked up
// here.
const name_value openat2_flags[] = {
	{ "RESOLVE_BENEATH", 0x1 },
	{ "RESOLVE_IN_ROOT", 0x2 },
	{ "RESOLVE_NO_MAGICLINKS", 0x4 },
	{ "RESOLVE_NO_SYMLINKS", 0x8 },
	{ "RESOLVE_NO_XDEV", 0x10 },
	{ "RESOLVE_CACHED", 0x20 },
	{ nullptr, 0 },
};

const name_value renameat2_flags[] = {
	{ "RENAME_NOREPLACE", 0x1 },
	{ "RENAME_EXCHANGE", 0x2 },
	{ "RENAME_WHITEOUT", 0x4 },
	{ nullptr, 0 },
};

// AT_SYMLINK_NOFOLLOW is 0x400 here but 0x100 in newfstatat_flags, and linkat_flags uses 0x400 for
// the opposite wish, AT_SYMLINK_FOLLOW. Merging these tables would turn meanings round.
const name_value fchownat_flags[] = {
	{ "AT_SYMLINK_NOFOLLOW", 0x400 },
	{ "AT_EMPTY_PATH", 0x1000 },
	{ nullptr, 0 },
};

// The same twelve permission bits as in mknod_mode, without the file-type codes. Mode 0755 is
// 0x1ed: 0x1c0 for the user, 0x28 for the group's read and execute, 0x5 for others.
const name_value chmod_mode[] = {
	{ "S_IXOTH", 0x1 },
	{ "S_IWOTH", 0x2 },
	{ "S_IROTH", 0x4 },
	{ "S_IXGRP", 0x8 },
	{ "S_IWGRP", 0x10 },
	{ "S_IRGRP", 0x20 },
	{ "S_IXUSR", 0x40 },
	{ "S_IWUSR", 0x80 },
	{ "S_IRUSR", 0x100 },
	{ "S_ISVTX", 0x200 },
	{ "S_ISGID", 0x400 },
	{ "S_ISUID", 0x800 },
	{ nullptr, 0 },
};

// In contrast to fchownat_flags and execveat_flags, these three values equal the kernel's own
// numbers.
const name_value newfstatat_flags[] = {
	{ "AT_EMPTY_PATH", 0x1000 },
	{ "AT_NO_AUTOMOUNT", 0x800 },
	{ "AT_SYMLINK_NOFOLLOW", 0x100 },
	{ nullptr, 0 },
};

const name_value linkat_flags[] = {
	{ "AT_SYMLINK_FOLLOW", 0x400 },
	{ "AT_EMPTY_PATH", 0x1000 },
	{ nullptr, 0 },
};

const name_value unlinkat_flags[] = {
	{ "AT_REMOVEDIR", 0x200 },
	{ nullptr, 0 },
};

// Opposite conditions have a bit each, so neither has to be inferred from a clear bit. A user-mode
// write to a page that is not present is 0x2 + 0x4 + 0x10 = 0x16.
const name_value pf_flags[] = {
	{ "PROTECTION_VIOLATION", 0x1 },
	{ "PAGE_NOT_PRESENT", 0x2 },
	{ "WRITE_ACCESS", 0x4 },
	{ "READ_ACCESS", 0x8 },
	{ "USER_FAULT", 0x10 },
	{ "SUPERVISOR_FAULT", 0x20 },
	{ "RESERVED_PAGE", 0x40 },
	{ "INSTRUCTION_FETCH", 0x80 },
	{ nullptr, 0 },
};

// F_OK is the absence of the other bits, so it matches only when the whole value is 0; a bit test
// against 0 can never succeed. A check for reading and writing is 0x6.
const name_value access_flags[] = {
	{ "F_OK", 0x0 },
	{ "R_OK", 0x4 },
	{ "W_OK", 0x2 },
	{ "X_OK", 0x1 },
	{ nullptr, 0 },
};

// Each command has a bit of its own although a call carries just one command, so testing bits and
// comparing whole values give the same name. These are not kernel numbers: IPC_STAT is 2 there and
// 0x1 here.
const name_value semctl_commands[] = {
	{ "IPC_STAT", 0x1 },
	{ "IPC_SET", 0x2 },
	{ "IPC_RMID", 0x4 },
	{ "IPC_INFO", 0x8 },
	{ "SEM_INFO", 0x10 },
	{ "SEM_STAT", 0x20 },
	{ "GETALL", 0x40 },
	{ "GETNCNT", 0x80 },
	{ "GETPID", 0x100 },
	{ "GETVAL", 0x200 },
	{ "GETZCNT", 0x400 },
	{ "SETALL", 0x800 },
	{ "SETVAL", 0x1000 },
	{ nullptr, 0 },
};

// Both bits lie above the twelve permission bits named by chmod_mode. Creating a set that must not
// exist yet is 0x2000 + 0x4000 = 0x6000.
const name_value semget_flags[] = {
	{ "IPC_EXCL", 0x4000 },
	{ "IPC_CREAT", 0x2000 },
	{ nullptr, 0 },
};

const name_value semop_flags[] = {
	{ "IPC_NOWAIT", 0x1 },
	{ "SEM_UNDO", 0x2 },
	{ nullptr, 0 },
};

const name_value quotactl_quota_fmts[] = {
	{ "QFMT_NOT_USED", 0x1 },
	{ "QFMT_VFS_OLD", 0x2 },
	{ "QFMT_VFS_V0", 0x4 },
	{ "QFMT_VFS_V1", 0x8 },
	{ nullptr, 0 },
};

// User quota is 0 in the kernel but 0x1 here, so 0 has no name in this table.
const name_value quotactl_types[] = {
	{ "USRQUOTA", 0x1 },
	{ "GRPQUOTA", 0x2 },
	{ nullptr, 0 },
};

// One bit for each command, running from 0x1 to 0x4000 without a gap; a new command needs an
// unused bit to keep bit tests unambiguous.
const name_value quotactl_cmds[] = {
	{ "Q_QUOTAON", 0x1 },
	{ "Q_QUOTAOFF", 0x2 },
	{ "Q_GETFMT", 0x4 },
	{ "Q_GETINFO", 0x8 },
	{ "Q_SETINFO", 0x10 },
	{ "Q_GETQUOTA", 0x20 },
	{ "Q_SETQUOTA", 0x40 },
	{ "Q_SYNC", 0x80 },
	{ "Q_XQUOTAON", 0x100 },
	{ "Q_XQUOTAOFF", 0x200 },
	{ "Q_XGETQUOTA", 0x400 },
	{ "Q_XSETQLIM", 0x800 },
	{ "Q_XGETQSTAT", 0x1000 },
	{ "Q_XQUOTARM", 0x2000 },
	{ "Q_XQUOTASYNC", 0x4000 },
	{ nullptr, 0 },
};

// DQF_NONE is a value of its own, 0x1, unlike PROT_NONE or O_NONE, which are 0. A plain zero has
// no row here.
const name_value quotactl_dqi_flags[] = {
	{ "DQF_NONE", 0x1 },
	{ "V1_DQF_RSQUASH", 0x2 },
	{ nullptr, 0 },
};

const name_value splice_flags[] = {
	{ "SPLICE_F_MOVE", 0x1 },
	{ "SPLICE_F_NONBLOCK", 0x2 },
	{ "SPLICE_F_MORE", 0x4 },
	{ "SPLICE_F_GIFT", 0x8 },
	{ nullptr, 0 },
};

// Flags are packed into consecutive bits, not kept at the kernel's positions. A private anonymous
// mapping is 0x2 + 0x8 = 0xa here and 0x22 in the kernel; the raw 0x22 would be printed as
// MAP_PRIVATE and MAP_RENAME.
const name_value mmap_flags[] = {
	{ "MAP_SHARED", 0x1 },
	{ "MAP_PRIVATE", 0x2 },
	{ "MAP_FIXED", 0x4 },
	{ "MAP_ANONYMOUS", 0x8 },
	{ "MAP_32BIT", 0x10 },
	{ "MAP_RENAME", 0x20 },
	{ "MAP_NORESERVE", 0x40 },
	{ "MAP_POPULATE", 0x80 },
	{ "MAP_NONBLOCK", 0x100 },
	{ "MAP_GROWSDOWN", 0x200 },
	{ "MAP_DENYWRITE", 0x400 },
	{ "MAP_EXECUTABLE", 0x800 },
	{ "MAP_INHERIT", 0x1000 },
	{ "MAP_FILE", 0x2000 },
	{ "MAP_LOCKED", 0x4000 },
	{ nullptr, 0 },
};

// PROT_NONE needs a test for the whole value 0, as no bit stands for it. Readable and writable is
// 0x3; the two GROWS flags sit at low bits here, far below their kernel positions.
const name_value prot_flags[] = {
	{ "PROT_READ", 0x1 },
	{ "PROT_WRITE", 0x2 },
	{ "PROT_EXEC", 0x4 },
	{ "PROT_SEM", 0x8 },
	{ "PROT_GROWSDOWN", 0x10 },
	{ "PROT_GROWSUP", 0x20 },
	{ "PROT_SAO", 0x40 },
	{ "PROT_NONE", 0x0 },
	{ nullptr, 0 },
};

// Own numbering, with 0 kept for PTRACE_UNKNOWN, so PTRACE_TRACEME, 0 in the kernel, becomes 0x1.
// The kernel's PTRACE_ATTACH is 0x10, which here names PTRACE_GETSIGINFO; the right value is 0xb.
// Requests are compared whole.
const name_value ptrace_requests[] = {
	{ "PTRACE_SINGLEBLOCK", 0x26 },
	{ "PTRACE_SYSEMU_SINGLESTEP", 0x25 },
	{ "PTRACE_SYSEMU", 0x24 },
	{ "PTRACE_ARCH_PRCTL", 0x23 },
	{ "PTRACE_SET_THREAD_AREA", 0x22 },
	{ "PTRACE_GET_THREAD_AREA", 0x21 },
	{ "PTRACE_OLDSETOPTIONS", 0x20 },
	{ "PTRACE_SETFPXREGS", 0x1f },
	{ "PTRACE_GETFPXREGS", 0x1e },
	{ "PTRACE_SETFPREGS", 0x1d },
	{ "PTRACE_GETFPREGS", 0x1c },
	{ "PTRACE_SETREGS", 0x1b },
	{ "PTRACE_GETREGS", 0x1a },
	{ "PTRACE_SETSIGMASK", 0x19 },
	{ "PTRACE_GETSIGMASK", 0x18 },
	{ "PTRACE_PEEKSIGINFO", 0x17 },
	{ "PTRACE_LISTEN", 0x16 },
	{ "PTRACE_INTERRUPT", 0x15 },
	{ "PTRACE_SEIZE", 0x14 },
	{ "PTRACE_SETREGSET", 0x13 },
	{ "PTRACE_GETREGSET", 0x12 },
	{ "PTRACE_SETSIGINFO", 0x11 },
	{ "PTRACE_GETSIGINFO", 0x10 },
	{ "PTRACE_GETEVENTMSG", 0xf },
	{ "PTRACE_SETOPTIONS", 0xe },
	{ "PTRACE_SYSCALL", 0xd },
	{ "PTRACE_DETACH", 0xc },
	{ "PTRACE_ATTACH", 0xb },
	{ "PTRACE_SINGLESTEP", 0xa },
	{ "PTRACE_KILL", 0x9 },
	{ "PTRACE_CONT", 0x8 },
	{ "PTRACE_POKEUSR", 0x7 },
	{ "PTRACE_POKEDATA", 0x6 },
	{ "PTRACE_POKETEXT", 0x5 },
	{ "PTRACE_PEEKUSR", 0x4 },
	{ "PTRACE_PEEKDATA", 0x3 },
	{ "PTRACE_PEEKTEXT", 0x2 },
	{ "PTRACE_TRACEME", 0x1 },
	{ "PTRACE_UNKNOWN", 0x0 },
	{ nullptr, 0 },
};

// Values up to SO_ATTACH_BPF match Linux's generic numbers, but the first three rows do not:
// SO_COOKIE is 57 in the kernel and 0x35, or 53, here. The rows are not fully sorted, since the
// two BUFFORCE options stand between 0x9 and 0x8, so a binary search would miss entries.
const name_value sockopt_options[] = {
	{ "SO_COOKIE", 0x35 },
	{ "SO_MEMINFO", 0x34 },
	{ "SO_PEERGROUPS", 0x33 },
	{ "SO_ATTACH_BPF", 0x32 },
	{ "SO_INCOMING_CPU", 0x31 },
	{ "SO_BPF_EXTENSIONS", 0x30 },
	{ "SO_MAX_PACING_RATE", 0x2f },
	{ "SO_BUSY_POLL", 0x2e },
	{ "SO_SELECT_ERR_QUEUE", 0x2d },
	{ "SO_LOCK_FILTER", 0x2c },
	{ "SO_NOFCS", 0x2b },
	{ "SO_PEEK_OFF", 0x2a },
	{ "SO_WIFI_STATUS", 0x29 },
	{ "SO_RXQ_OVFL", 0x28 },
	{ "SO_DOMAIN", 0x27 },
	{ "SO_PROTOCOL", 0x26 },
	{ "SO_TIMESTAMPING", 0x25 },
	{ "SO_MARK", 0x24 },
	{ "SO_TIMESTAMPNS", 0x23 },
	{ "SO_PASSSEC", 0x22 },
	{ "SO_PEERSEC", 0x1f },
	{ "SO_ACCEPTCONN", 0x1e },
	{ "SO_TIMESTAMP", 0x1d },
	{ "SO_PEERNAME", 0x1c },
	{ "SO_DETACH_FILTER", 0x1b },
	{ "SO_ATTACH_FILTER", 0x1a },
	{ "SO_BINDTODEVICE", 0x19 },
	{ "SO_SECURITY_ENCRYPTION_NETWORK", 0x18 },
	{ "SO_SECURITY_ENCRYPTION_TRANSPORT", 0x17 },
	{ "SO_SECURITY_AUTHENTICATION", 0x16 },
	{ "SO_SNDTIMEO", 0x15 },
	{ "SO_RCVTIMEO", 0x14 },
	{ "SO_SNDLOWAT", 0x13 },
	{ "SO_RCVLOWAT", 0x12 },
	{ "SO_PEERCRED", 0x11 },
	{ "SO_PASSCRED", 0x10 },
	{ "SO_REUSEPORT", 0xf },
	{ "SO_BSDCOMPAT", 0xe },
	{ "SO_LINGER", 0xd },
	{ "SO_PRIORITY", 0xc },
	{ "SO_NO_CHECK", 0xb },
	{ "SO_OOBINLINE", 0xa },
	{ "SO_KEEPALIVE", 0x9 },
	{ "SO_RCVBUFFORCE", 0x21 },
	{ "SO_SNDBUFFORCE", 0x20 },
	{ "SO_RCVBUF", 0x8 },
	{ "SO_SNDBUF", 0x7 },
	{ "SO_BROADCAST", 0x6 },
	{ "SO_DONTROUTE", 0x5 },
	{ "SO_ERROR", 0x4 },
	{ "SO_TYPE", 0x3 },
	{ "SO_REUSEADDR", 0x2 },
	{ "SO_DEBUG", 0x1 },
	{ "UNKNOWN", 0x0 },
	{ nullptr, 0 },
};

// Zero means UNKNOWN here, although the kernel uses level 0 for IP. SOL_TCP is 0x2 rather than the
// kernel's 6, so a raw level would be misread or find no name.
const name_value sockopt_levels[] = {
	{ "SOL_SOCKET", 0x1 },
	{ "SOL_TCP", 0x2 },
	{ "UNKNOWN", 0x0 },
	{ nullptr, 0 },
};

// F_DUPFD is 0 in the kernel but 0x1 here, which leaves 0 for UNKNOWN. The numbers have holes,
// such as 0x7 and 0xb, and the F_OFD rows come after the descending run, so neither indexing nor a
// binary search works.
const name_value fcntl_commands[] = {
	{ "F_GETPIPE_SZ", 0x1d },
	{ "F_SETPIPE_SZ", 0x1c },
	{ "F_NOTIFY", 0x1b },
	{ "F_DUPFD_CLOEXEC", 0x1a },
	{ "F_CANCELLK", 0x19 },
	{ "F_GETLEASE", 0x18 },
	{ "F_SETLEASE", 0x17 },
	{ "F_GETOWN_EX", 0x16 },
	{ "F_SETOWN_EX", 0x15 },
	{ "F_GETSIG", 0xf },
	{ "F_SETSIG", 0xd },
	{ "F_GETOWN", 0xc },
	{ "F_SETOWN", 0xa },
	{ "F_SETLKW", 0x9 },
	{ "F_SETLK", 0x8 },
	{ "F_GETLK", 0x6 },
	{ "F_SETFL", 0x5 },
	{ "F_GETFL", 0x4 },
	{ "F_SETFD", 0x3 },
	{ "F_GETFD", 0x2 },
	{ "F_DUPFD", 0x1 },
	{ "F_OFD_GETLK", 0x1e },
	{ "F_OFD_SETLK", 0x1f },
	{ "F_OFD_SETLKW", 0x20 },
	{ "UNKNOWN", 0x0 },
	{ nullptr, 0 },
};

// Zero is a real resource, RLIMIT_CPU, so the unknown case takes 0xff, well away from the real
// numbers 0 to 0xf.
const name_value rlimit_resources[] = {
	{ "RLIMIT_UNKNOWN", 0xff },
	{ "RLIMIT_RTTIME", 0xf },
	{ "RLIMIT_RTPRIO", 0xe },
	{ "RLIMIT_NICE", 0xd },
	{ "RLIMIT_MSGQUEUE", 0xc },
	{ "RLIMIT_SIGPENDING", 0xb },
	{ "RLIMIT_LOCKS", 0xa },
	{ "RLIMIT_AS", 0x9 },
	{ "RLIMIT_MEMLOCK", 0x8 },
	{ "RLIMIT_NOFILE", 0x7 },
	{ "RLIMIT_NPROC", 0x6 },
	{ "RLIMIT_RSS", 0x5 },
	{ "RLIMIT_CORE", 0x4 },
	{ "RLIMIT_STACK", 0x3 },
	{ "RLIMIT_DATA", 0x2 },
	{ "RLIMIT_FSIZE", 0x1 },
	{ "RLIMIT_CPU", 0x0 },
	{ nullptr, 0 },
};

// SHUT_RD is 0, so the unknown case needs another value. A field narrower than 16 bits could not
// hold 0xffff and would lose this name.
const name_value shutdown_how[] = {
	{ "SHUT_UNKNOWN", 0xffff },
	{ "SHUT_RDWR", 0x2 },
	{ "SHUT_WR", 0x1 },
	{ "SHUT_RD", 0x0 },
	{ nullptr, 0 },
};

// There is no row for an unknown origin: a value above 0x2 runs to the closing row and stays
// without a name.
const name_value lseek_whence[] = {
	{ "SEEK_END", 0x2 },
	{ "SEEK_CUR", 0x1 },
	{ "SEEK_SET", 0x0 },
	{ nullptr, 0 },
};

const name_value umount_flags[] = {
	{ "FORCE", 0x1 },
	{ "DETACH", 0x2 },
	{ "EXPIRE", 0x4 },
	{ "NOFOLLOW", 0x8 },
	{ nullptr, 0 },
};

// Bits with holes: 0x100, 0x200, 0x4000000 and 0x8000000 have no name. A recursive bind mount is
// 0x1000 + 0x4000 = 0x5000. NOUSER uses bit 31, so a value held in a signed 32-bit type would turn
// negative.
const name_value mount_flags[] = {
	{ "RDONLY", 0x1 },
	{ "NOSUID", 0x2 },
	{ "NODEV", 0x4 },
	{ "NOEXEC", 0x8 },
	{ "SYNCHRONOUS", 0x10 },
	{ "REMOUNT", 0x20 },
	{ "MANDLOCK", 0x40 },
	{ "DIRSYNC", 0x80 },
	{ "NOATIME", 0x400 },
	{ "NODIRATIME", 0x800 },
	{ "BIND", 0x1000 },
	{ "MOVE", 0x2000 },
	{ "REC", 0x4000 },
	{ "SILENT", 0x8000 },
	{ "POSIXACL", 0x10000 },
	{ "UNBINDABLE", 0x20000 },
	{ "PRIVATE", 0x40000 },
	{ "SLAVE", 0x80000 },
	{ "SHARED", 0x100000 },
	{ "RELATIME", 0x200000 },
	{ "KERNMOUNT", 0x400000 },
	{ "I_VERSION", 0x800000 },
	{ "STRICTATIME", 0x1000000 },
	{ "LAZYTIME", 0x2000000 },
	{ "NOSEC", 0x10000000 },
	{ "BORN", 0x20000000 },
	{ "ACTIVE", 0x40000000 },
	{ "NOUSER", 0x80000000 },
	{ nullptr, 0 },
};

// POLLRDHUP takes bit 0x8, which moves POLLERR and the rows after it one bit above their kernel
// positions. The kernel's POLLHUP is 0x10, and unless translated it would be printed as POLLERR.
const name_value poll_flags[] = {
	{ "POLLIN", 0x1 },
	{ "POLLPRI", 0x2 },
	{ "POLLOUT", 0x4 },
	{ "POLLRDHUP", 0x8 },
	{ "POLLERR", 0x10 },
	{ "POLLHUP", 0x20 },
	{ "POLLNVAL", 0x40 },
	{ "POLLRDNORM", 0x80 },
	{ "POLLRDBAND", 0x100 },
	{ "POLLWRNORM", 0x200 },
	{ "POLLWRBAND", 0x400 },
	{ nullptr, 0 },
};

// Two modifier bits, 0x100 and 0x80, are combined with a command number in the low bits. Take the
// modifiers off first, then compare the rest whole: 0x189 is FUTEX_CLOCK_REALTIME,
// FUTEX_PRIVATE_FLAG and command 0x9, FUTEX_WAIT_BITSET. Testing the commands bit by bit would
// fail, since 0x3 is FUTEX_REQUEUE and not wake plus FD.
const name_value futex_operations[] = {
	{ "FUTEX_CLOCK_REALTIME", 0x100 },
	{ "FUTEX_PRIVATE_FLAG", 0x80 },
	{ "FUTEX_CMP_REQUEUE_PI", 0xc },
	{ "FUTEX_WAIT_REQUEUE_PI", 0xb },
	{ "FUTEX_WAKE_BITSET", 0xa },
	{ "FUTEX_WAIT_BITSET", 0x9 },
	{ "FUTEX_TRYLOCK_PI", 0x8 },
	{ "FUTEX_UNLOCK_PI", 0x7 },
	{ "FUTEX_LOCK_PI", 0x6 },
	{ "FUTEX_WAKE_OP", 0x5 },
	{ "FUTEX_CMP_REQUEUE", 0x4 },
	{ "FUTEX_REQUEUE", 0x3 },
	{ "FUTEX_FD", 0x2 },
	{ "FUTEX_WAKE", 0x1 },
	{ "FUTEX_WAIT", 0x0 },
	{ nullptr, 0 },
};

// The bits are regrouped, not the kernel's: CLONE_VM is 0x100 there and 0x8000 here, while 0x100
// here is CLONE_PARENT. A thread sharing memory, files, filesystem state and signal handlers is
// 0x8000 + 0x1 + 0x2 + 0x800 + 0x2000 = 0xa803. NAME_CHANGED, CLOSED and CLONE_CHILD_IN_PIDNS are
// no kernel clone flags, yet they share this bit space, so a new flag must avoid their bits too.
const name_value clone_flags[] = {
	{ "CLONE_FILES", 0x1 },
	{ "CLONE_FS", 0x2 },
	{ "CLONE_IO", 0x4 },
	{ "CLONE_NEWIPC", 0x8 },
	{ "CLONE_NEWNET", 0x10 },
	{ "CLONE_NEWNS", 0x20 },
	{ "CLONE_NEWPID", 0x40 },
	{ "CLONE_NEWUTS", 0x80 },
	{ "CLONE_PARENT", 0x100 },
	{ "CLONE_PARENT_SETTID", 0x200 },
	{ "CLONE_PTRACE", 0x400 },
	{ "CLONE_SIGHAND", 0x800 },
	{ "CLONE_SYSVSEM", 0x1000 },
	{ "CLONE_THREAD", 0x2000 },
	{ "CLONE_UNTRACED", 0x4000 },
	{ "CLONE_VM", 0x8000 },
	{ "CLONE_INVERTED", 0x10000 },
	{ "NAME_CHANGED", 0x20000 },
	{ "CLOSED", 0x40000 },
	{ "CLONE_NEWUSER", 0x100000 },
	{ "CLONE_CHILD_CLEARTID", 0x800000 },
	{ "CLONE_CHILD_SETTID", 0x1000000 },
	{ "CLONE_SETTLS", 0x2000000 },
	{ "CLONE_STOPPED", 0x4000000 },
	{ "CLONE_VFORK", 0x8000000 },
	{ "CLONE_NEWCGROUP", 0x10000000 },
	{ "CLONE_CHILD_IN_PIDNS", 0x20000000 },
	{ nullptr, 0 },
};

// An exclusive lock that does not wait is 0x2 + 0x4 = 0x6. LOCK_NONE matches only when the whole
// value is 0.
const name_value flock_flags[] = {
	{ "LOCK_SH", 0x1 },
	{ "LOCK_EX", 0x2 },
	{ "LOCK_NB", 0x4 },
	{ "LOCK_UN", 0x8 },
	{ "LOCK_NONE", 0x0 },
	{ nullptr, 0 },
};

// The layer facts are bits 0x1 and 0x2 here, but 0x8000 and 0x10000 in file_flags, where the low
// two bits mean the access mode.
const name_value creat_flags[] = {
	{ "FD_UPPER_LAYER_CREAT", 0x1 },
	{ "FD_LOWER_LAYER_CREAT", 0x2 },
	{ nullptr, 0 },
};

// The access mode fills the low two bits and O_RDWR, 0x3, is the union of O_RDONLY and O_WRONLY.
// Its row stands before theirs, so a decoder that clears matched bits as it goes prints O_RDWR
// alone. O_RDONLY is 0x1, not the kernel's 0, which lets O_NONE have 0. Opening for writing with
// create and truncate is 0x2 + 0x4 + 0x100 = 0x106.
const name_value file_flags[] = {
	{ "O_LARGEFILE", 0x800 },
	{ "O_DIRECTORY", 0x400 },
	{ "O_DIRECT", 0x200 },
	{ "O_TRUNC", 0x100 },
	{ "O_SYNC", 0x80 },
	{ "O_NONBLOCK", 0x40 },
	{ "O_EXCL", 0x20 },
	{ "O_DSYNC", 0x10 },
	{ "O_APPEND", 0x8 },
	{ "O_CREAT", 0x4 },
	{ "O_RDWR", 0x3 },
	{ "O_WRONLY", 0x2 },
	{ "O_RDONLY", 0x1 },
	{ "O_CLOEXEC", 0x1000 },
	{ "O_NONE", 0x0 },
	{ "O_TMPFILE", 0x2000 },
	{ "O_F_CREATED", 0x4000 },
	{ "FD_UPPER_LAYER", 0x8000 },
	{ "FD_LOWER_LAYER", 0x10000 },
	{ nullptr, 0 },
};

// Two values have two names, and the first row wins in a search from the top: 0x10 prints as
// AF_ROUTE before AF_NETLINK, and 0x1 as AF_LOCAL before AF_UNIX. Reordering these pairs changes
// what consumers show. Numbers such as 0x1b and 0x1c have no row.
const name_value socket_families[] = {
	{ "AF_NFC", 0x27 },
	{ "AF_ALG", 0x26 },
	{ "AF_CAIF", 0x25 },
	{ "AF_IEEE802154", 0x24 },
	{ "AF_PHONET", 0x23 },
	{ "AF_ISDN", 0x22 },
	{ "AF_RXRPC", 0x21 },
	{ "AF_IUCV", 0x20 },
	{ "AF_BLUETOOTH", 0x1f },
	{ "AF_TIPC", 0x1e },
	{ "AF_CAN", 0x1d },
	{ "AF_LLC", 0x1a },
	{ "AF_WANPIPE", 0x19 },
	{ "AF_PPPOX", 0x18 },
	{ "AF_IRDA", 0x17 },
	{ "AF_SNA", 0x16 },
	{ "AF_RDS", 0x15 },
	{ "AF_ATMSVC", 0x14 },
	{ "AF_ECONET", 0x13 },
	{ "AF_ASH", 0x12 },
	{ "AF_PACKET", 0x11 },
	{ "AF_ROUTE", 0x10 },
	{ "AF_NETLINK", 0x10 },
	{ "AF_KEY", 0xf },
	{ "AF_SECURITY", 0xe },
	{ "AF_NETBEUI", 0xd },
	{ "AF_DECnet", 0xc },
	{ "AF_ROSE", 0xb },
	{ "AF_INET6", 0xa },
	{ "AF_X25", 0x9 },
	{ "AF_ATMPVC", 0x8 },
	{ "AF_BRIDGE", 0x7 },
	{ "AF_NETROM", 0x6 },
	{ "AF_APPLETALK", 0x5 },
	{ "AF_IPX", 0x4 },
	{ "AF_AX25", 0x3 },
	{ "AF_INET", 0x2 },
	{ "AF_LOCAL", 0x1 },
	{ "AF_UNIX", 0x1 },
	{ "AF_UNSPEC", 0x0 },
	{ nullptr, 0 },
};

/* ---- dynamic tables: the index byte of the parameter selects the entry */

const param_descriptor sockopt_dynamic_param[SOCKOPT_DYNAMIC_PARAM_COUNT] = {
	/* 0 */ { "", VT_BYTES, FMT_HEX, nullptr, 0 },
	/* 1 */ { "", VT_ERRNO, FMT_DEC, nullptr, 0 },
	/* 2 */ { "", VT_UINT32, FMT_DEC, nullptr, 0 },
	/* 3 */ { "", VT_UINT64, FMT_DEC, nullptr, 0 },
	/* 4 */ { "", VT_RELTIME, FMT_DEC, nullptr, 0 },
};

// The position is the contract with whoever writes the index byte, so new entries go at the end
// and PTRACE_DYNAMIC_PARAM_COUNT grows with them. Index 0 selects a 64-bit hexadecimal value and
// index 1 a signal number; an index of 2 or more lies past the array.
const param_descriptor ptrace_dynamic_param[PTRACE_DYNAMIC_PARAM_COUNT] = {
	/* 0 */ { "", VT_UINT64, FMT_HEX, nullptr, 0 },
	/* 1 */ { "", VT_SIGNAL, FMT_DEC, nullptr, 0 },
};

// The index tells apart results that could be the same number: 7 under index 0 is a file
// descriptor, under index 1 an error code. Swapping the entries would change how recorded values
// are read.
const param_descriptor bpf_dynamic_param[BPF_DYNAMIC_PARAM_COUNT] = {
	/* 0 */ { "", VT_FD, FMT_DEC, nullptr, 0 },
	/* 1 */ { "", VT_ERRNO, FMT_DEC, nullptr, 0 },
};

// The two entries differ in encoding, not just in print format: index 0 is a signed 64-bit number,
// index 1 a string. A wrong index would make a reader take text bytes for an integer.
const param_descriptor keyctl_dynamic_param[KEYCTL_DYNAMIC_PARAM_COUNT] = {
	/* 0 */ { "", VT_INT64, FMT_DEC, nullptr, 0 },
	/* 1 */ { "", VT_STRING, FMT_NONE, nullptr, 0 },
};
