/*
 * The C signatures of the generic calls (those without an event of their
 * own), by name, as the arm64 kernel declares them.
 */
#include "format/generic_calls.h"

#include <string.h>

#include <charconv>
#include <map>
#include <string_view>

#include "format/appenders.h"
#include "format/param_roles.h"
#include "orvik/decode.h"
#include "records/syscall_names.h"
#include "tables/event_codes.h"

namespace orvik {

namespace {

struct signature {
	const char *name;
	const char *kinds;
};

const signature k_signatures[] = {
	{"io_setup", "ux"}, {"io_destroy", "x"}, {"io_submit", "xdx"}, {"io_cancel", "xxx"},
	{"io_getevents", "xddxx"}, {"setxattr", "xxxux"}, {"lsetxattr", "xxxux"}, {"fsetxattr", "dxxux"},
	{"getxattr", "xxxu"}, {"lgetxattr", "xxxu"}, {"fgetxattr", "dxxu"}, {"listxattr", "xxu"},
	{"llistxattr", "xxu"}, {"flistxattr", "dxu"}, {"removexattr", "xx"}, {"lremovexattr", "xx"},
	{"fremovexattr", "dx"}, {"lookup_dcookie", "xxu"}, {"epoll_ctl", "dddx"}, {"epoll_pwait", "dxddxu"},
	{"inotify_add_watch", "dxx"}, {"inotify_rm_watch", "dd"}, {"ioprio_set", "ddd"}, {"ioprio_get", "dd"},
	{"pivot_root", "xx"}, {"nfsservctl", "dxx"}, {"statfs", "xx"}, {"fstatfs", "dx"},
	{"truncate", "xl"}, {"ftruncate", "dl"}, {"fallocate", "dxll"}, {"faccessat", "dxo"},
	{"vhangup", ""}, {"pselect6", "dxxxxx"}, {"vmsplice", "dxux"}, {"tee", "ddux"},
	{"readlinkat", "dxxu"}, {"sync", ""}, {"fsync", "d"}, {"fdatasync", "d"},
	{"sync_file_range", "dllx"}, {"timerfd_settime", "dxxx"}, {"timerfd_gettime", "dx"},
	{"utimensat", "dxxx"}, {"acct", "x"}, {"capget", "xx"}, {"personality", "x"}, {"exit", "d"},
	{"exit_group", "d"}, {"waitid", "ddxxx"}, {"set_tid_address", "x"}, {"set_robust_list", "xu"},
	{"get_robust_list", "dxx"}, {"getitimer", "dx"}, {"setitimer", "dxx"}, {"kexec_load", "xuxx"},
	{"timer_create", "dxx"}, {"timer_gettime", "dx"}, {"timer_getoverrun", "d"},
	{"timer_settime", "dxxx"}, {"timer_delete", "d"}, {"clock_settime", "dx"}, {"clock_gettime", "dx"},
	{"clock_getres", "dx"}, {"clock_nanosleep", "dxxx"}, {"syslog", "dxd"}, {"sched_setparam", "dx"},
	{"sched_setscheduler", "ddx"}, {"sched_getscheduler", "d"}, {"sched_getparam", "dx"},
	{"sched_setaffinity", "dux"}, {"sched_getaffinity", "dux"}, {"sched_yield", ""},
	{"sched_get_priority_max", "d"}, {"sched_get_priority_min", "d"}, {"sched_rr_get_interval", "dx"},
	{"restart_syscall", ""}, {"sigaltstack", "xx"}, {"rt_sigsuspend", "xu"}, {"rt_sigaction", "dxxu"},
	{"rt_sigprocmask", "dxxu"}, {"rt_sigpending", "xu"}, {"rt_sigtimedwait", "xxxu"},
	{"rt_sigqueueinfo", "ddx"}, {"rt_sigreturn", ""}, {"setpriority", "ddd"}, {"getpriority", "dd"},
	{"reboot", "xxxx"}, {"setfsuid", "d"}, {"setfsgid", "d"}, {"times", "x"}, {"getpgid", "d"},
	{"getsid", "d"}, {"getgroups", "dx"}, {"setgroups", "dx"}, {"uname", "x"}, {"sethostname", "xu"},
	{"setdomainname", "xu"}, {"getrusage", "dx"}, {"umask", "o"}, {"getcpu", "xxx"},
	{"gettimeofday", "xx"}, {"settimeofday", "xx"}, {"adjtimex", "x"}, {"getpid", ""}, {"getppid", ""},
	{"gettid", ""}, {"sysinfo", "x"}, {"mq_open", "xxox"}, {"mq_unlink", "x"}, {"mq_timedsend", "dxuux"},
	{"mq_timedreceive", "dxuxx"}, {"mq_notify", "dx"}, {"mq_getsetattr", "dxx"}, {"msgget", "dx"},
	{"msgctl", "ddx"}, {"msgrcv", "dxudx"}, {"msgsnd", "dxux"}, {"semtimedop", "dxux"},
	{"shmget", "dux"}, {"shmctl", "ddx"}, {"shmat", "dxx"}, {"shmdt", "x"}, {"readahead", "dlu"},
	{"mremap", "xuuxx"}, {"add_key", "xxxud"}, {"request_key", "xxxd"}, {"fadvise64", "dlld"},
	{"swapon", "xx"}, {"swapoff", "x"}, {"msync", "xux"}, {"mincore", "xux"}, {"madvise", "xud"},
	{"remap_file_pages", "xuxux"}, {"mbind", "xudxux"}, {"get_mempolicy", "xxuxx"},
	{"set_mempolicy", "dxu"}, {"migrate_pages", "duxx"}, {"move_pages", "duxxxx"},
	{"rt_tgsigqueueinfo", "dddx"}, {"perf_event_open", "xdddx"}, {"wait4", "dxxx"},
	{"fanotify_init", "xx"}, {"fanotify_mark", "dxxdx"}, {"name_to_handle_at", "dxxxx"},
	{"clock_adjtime", "dx"}, {"syncfs", "d"}, {"kcmp", "dddxx"}, {"sched_setattr", "dxx"},
	{"sched_getattr", "dxux"}, {"getrandom", "xux"}, {"membarrier", "dxd"}, {"preadv2", "dxdllx"},
	{"pwritev2", "dxdllx"}, {"pkey_mprotect", "xuxd"}, {"pkey_alloc", "xx"}, {"pkey_free", "d"},
	{"statx", "dxxxx"}, {"io_pgetevents", "xddxxx"}, {"rseq", "xuxx"}, {"kexec_file_load", "dduxx"},
	{"pidfd_send_signal", "ddxx"}, {"open_tree", "dxx"}, {"move_mount", "dxdxx"}, {"fsopen", "xx"},
	{"fsmount", "dxx"}, {"fspick", "dxx"}, {"faccessat2", "dxox"}, {"process_madvise", "dxudx"},
	{"epoll_pwait2", "dxdxxu"}, {"mount_setattr", "dxxxu"}, {"quotactl_fd", "dxdx"},
	{"landlock_create_ruleset", "xux"}, {"landlock_add_rule", "ddxx"}, {"landlock_restrict_self", "dx"},
	{"memfd_secret", "x"}, {"process_mrelease", "dx"}, {"futex_waitv", "xuxxd"},
	{"set_mempolicy_home_node", "xuux"}, {"cachestat", "dxxx"}, {"fchmodat2", "dxox"},
	{"map_shadow_stack", "xux"}, {"futex_wake", "xxdx"}, {"futex_wait", "xxxxxd"},
	{"futex_requeue", "xxdd"}, {"statmount", "xxux"}, {"listmount", "xxux"},
	{"lsm_get_self_attr", "dxxx"}, {"lsm_set_self_attr", "dxux"}, {"lsm_list_modules", "xxx"},
	{"mseal", "xux"},
};

void append_arg(std::string *out, char kind, uint64_t v)
{
	switch (kind) {
	case 'd': return append_decimal(out, (int32_t)(uint32_t)v);
	case 'l': return append_decimal(out, (int64_t)v);
	case 'u': return append_decimal(out, v);
	case 'o': { /* "0" and the octal digits, so 0 reads "00" */
		char buf[16];
		buf[0] = '0';
		out->append(buf, (size_t)(std::to_chars(buf + 1, buf + sizeof buf, (uint32_t)v, 8).ptr - buf));
		return;
	}
	default:
		if (v == 0) {
			*out += '0';
			return;
		}
		return append_hex(out, v);
	}
}

} // namespace

const char *generic_call_signature(uint32_t nr)
{
	static const std::map<std::string, const char *, std::less<>> by_name = [] {
		std::map<std::string, const char *, std::less<>> m;
		for (const signature &s : k_signatures)
			m[s.name] = s.kinds;
		return m;
	}();
	const char *name = syscall_name_of_nr(nr);
	if (!name)
		return nullptr;
	auto it = by_name.find(std::string_view(name));
	return it == by_name.end() ? nullptr : it->second;
}

bool append_generic_call_args(std::string *out, const record_view &v)
{
	if (v.hdr.event_type != PPME_GENERIC_COMPLETE_X)
		return false;
	const event_roles &roles = roles_of(v.hdr.event_type);
	const int native = roles.native_id;
	const int arg0 = roles.arg0;
	if (native < 0 || arg0 < 0)
		return false;
	const char *kinds = generic_call_signature((uint32_t)decode_param(v, (uint32_t)native).u);
	const size_t count = kinds ? strlen(kinds) : 6;
	for (size_t i = 0; i < count && arg0 + i < v.nparams; i++) {
		if (i)
			*out += ", ";
		append_arg(out, kinds ? kinds[i] : 'x', decode_param(v, (uint32_t)(arg0 + i)).u);
	}
	return true;
}

} // namespace orvik
