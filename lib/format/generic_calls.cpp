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

// Renders the arguments of a complete generic exit as text such as "-1, NULL, 0, NULL".
// append_generic_call_args finds the native call number and the first argument through the event's
// roles, and generic_call_signature turns that number into a name and the name into a string of
// kind letters. append_arg then writes one register per letter. The signature table is only read,
// through an index built on the first lookup, so the text being appended to is all that changes.
struct signature {
	const char *name;
	// One letter per argument in call order, so the length is also the argument count. An empty
	// string is a known call without arguments, which differs from the null given for an unknown
	// call.
	const char *kinds;
};

// Rows may stand in any order, since they are looked up through a map, but a name has to match the
// spelling syscall_name_of_nr returns. A row spelled differently is not found, and its call falls
// back to six hex values. A letter without a case of its own in append_arg prints as x does.
const signature k_signatures[] = {
	{"io_setup", "up"}, {"io_destroy", "x"}, {"io_submit", "xdp"}, {"io_cancel", "xpp"},
	{"io_getevents", "xddpp"}, {"setxattr", "pppux"}, {"lsetxattr", "pppux"}, {"fsetxattr", "dppux"},
	{"getxattr", "pppu"}, {"lgetxattr", "pppu"}, {"fgetxattr", "dppu"}, {"listxattr", "ppu"},
	{"llistxattr", "ppu"}, {"flistxattr", "dpu"}, {"removexattr", "pp"}, {"lremovexattr", "pp"},
	{"fremovexattr", "dp"}, {"lookup_dcookie", "xpu"}, {"epoll_ctl", "dddp"}, {"epoll_pwait", "dpddpu"},
	{"inotify_add_watch", "dpx"}, {"inotify_rm_watch", "dd"}, {"ioprio_set", "ddd"}, {"ioprio_get", "dd"},
	{"pivot_root", "pp"}, {"nfsservctl", "dpp"}, {"statfs", "pp"}, {"fstatfs", "dp"},
	{"truncate", "pl"}, {"ftruncate", "dl"}, {"fallocate", "dxll"}, {"faccessat", "dpo"},
	{"vhangup", ""}, {"pselect6", "dppppp"}, {"vmsplice", "dpux"}, {"tee", "ddux"},
	{"readlinkat", "dppu"}, {"sync", ""}, {"fsync", "d"}, {"fdatasync", "d"},
	{"sync_file_range", "dllx"}, {"timerfd_settime", "dxpp"}, {"timerfd_gettime", "dp"},
	{"utimensat", "dppx"}, {"acct", "p"}, {"capget", "pp"}, {"personality", "x"}, {"exit", "d"},
	{"exit_group", "d"}, {"waitid", "ddpxp"}, {"set_tid_address", "p"}, {"set_robust_list", "pu"},
	{"get_robust_list", "dpp"}, {"getitimer", "dp"}, {"setitimer", "dpp"}, {"kexec_load", "xupx"},
	{"timer_create", "dpp"}, {"timer_gettime", "dp"}, {"timer_getoverrun", "d"},
	{"timer_settime", "dxpp"}, {"timer_delete", "d"}, {"clock_settime", "dp"}, {"clock_gettime", "dp"},
	{"clock_getres", "dp"}, {"clock_nanosleep", "dxpp"}, {"syslog", "dpd"}, {"sched_setparam", "dp"},
	{"sched_setscheduler", "ddp"}, {"sched_getscheduler", "d"}, {"sched_getparam", "dp"},
	{"sched_setaffinity", "dup"}, {"sched_getaffinity", "dup"}, {"sched_yield", ""},
	{"sched_get_priority_max", "d"}, {"sched_get_priority_min", "d"}, {"sched_rr_get_interval", "dp"},
	{"restart_syscall", ""}, {"sigaltstack", "pp"}, {"rt_sigsuspend", "pu"}, {"rt_sigaction", "dppu"},
	{"rt_sigprocmask", "dppu"}, {"rt_sigpending", "pu"}, {"rt_sigtimedwait", "pppu"},
	{"rt_sigqueueinfo", "ddp"}, {"rt_sigreturn", ""}, {"setpriority", "ddd"}, {"getpriority", "dd"},
	{"reboot", "xxxp"}, {"setfsuid", "d"}, {"setfsgid", "d"}, {"times", "p"}, {"getpgid", "d"},
	{"getsid", "d"}, {"getgroups", "dp"}, {"setgroups", "dp"}, {"uname", "p"}, {"sethostname", "pu"},
	{"setdomainname", "pu"}, {"getrusage", "dp"}, {"umask", "o"}, {"getcpu", "ppp"},
	{"gettimeofday", "pp"}, {"settimeofday", "pp"}, {"adjtimex", "p"}, {"getpid", ""}, {"getppid", ""},
	{"gettid", ""}, {"sysinfo", "p"}, {"mq_open", "pxop"}, {"mq_unlink", "p"}, {"mq_timedsend", "dpuup"},
	{"mq_timedreceive", "dpupp"}, {"mq_notify", "dp"}, {"mq_getsetattr", "dpp"}, {"msgget", "dx"},
	{"msgctl", "ddp"}, {"msgrcv", "dpudx"}, {"msgsnd", "dpux"}, {"semtimedop", "dpup"},
	{"shmget", "dux"}, {"shmctl", "ddp"}, {"shmat", "dpx"}, {"shmdt", "p"}, {"readahead", "dlu"},
	{"mremap", "puuxp"}, {"add_key", "pppud"}, {"request_key", "pppd"}, {"fadvise64", "dlld"},
	{"swapon", "px"}, {"swapoff", "p"}, {"msync", "pux"}, {"mincore", "pup"}, {"madvise", "pud"},
	{"remap_file_pages", "puxux"}, {"mbind", "pudpux"}, {"get_mempolicy", "ppupx"},
	{"set_mempolicy", "dpu"}, {"migrate_pages", "dupp"}, {"move_pages", "dupppx"},
	{"rt_tgsigqueueinfo", "dddp"}, {"perf_event_open", "pdddx"}, {"wait4", "dpxp"},
	{"fanotify_init", "xx"}, {"fanotify_mark", "dxxdp"}, {"name_to_handle_at", "dpppx"},
	{"clock_adjtime", "dp"}, {"syncfs", "d"}, {"kcmp", "dddxx"}, {"sched_setattr", "dpx"},
	{"sched_getattr", "dpux"}, {"getrandom", "pux"}, {"membarrier", "dxd"}, {"preadv2", "dpdllx"},
	{"pwritev2", "dpdllx"}, {"pkey_mprotect", "puxd"}, {"pkey_alloc", "xx"}, {"pkey_free", "d"},
	{"statx", "dpxxp"}, {"io_pgetevents", "xddppp"}, {"rseq", "puxx"}, {"kexec_file_load", "ddupx"},
	{"pidfd_send_signal", "ddpx"}, {"open_tree", "dpx"}, {"move_mount", "dpdpx"}, {"fsopen", "px"},
	{"fsmount", "dxx"}, {"fspick", "dpx"}, {"faccessat2", "dpox"}, {"process_madvise", "dpudx"},
	{"epoll_pwait2", "dpdppu"}, {"mount_setattr", "dpxpu"}, {"quotactl_fd", "dxdp"},
	{"landlock_create_ruleset", "pux"}, {"landlock_add_rule", "ddpx"}, {"landlock_restrict_self", "dx"},
	{"memfd_secret", "x"}, {"process_mrelease", "dx"}, {"futex_waitv", "puxpd"},
	{"set_mempolicy_home_node", "puux"}, {"cachestat", "dppx"}, {"fchmodat2", "dpox"},
	{"map_shadow_stack", "pux"}, {"futex_wake", "pxdx"}, {"futex_wait", "pxxxpd"},
	{"futex_requeue", "pxdd"}, {"statmount", "ppux"}, {"listmount", "ppux"},
	{"lsm_get_self_attr", "dppx"}, {"lsm_set_self_attr", "dpux"}, {"lsm_list_modules", "ppx"},
	{"mseal", "pux"},
};

// Writes one register by its kind letter. Each kind decides how many of the 64 bits count and
// whether the top one is a sign.
void append_arg(text_out *out, char kind, uint64_t v)
{
	switch (kind) {
	// Only the low 32 bits belong to an int, so the upper half is dropped before the sign is read:
	// 0xffffffff prints as -1, not 4294967295.
	case 'd': return append_decimal(out, (int32_t)(uint32_t)v);
	case 'l': return append_decimal(out, (int64_t)v);
	case 'u': return append_decimal(out, v);
	// A 32-bit value takes at most 11 octal digits, so 12 of the 16 bytes are enough with the
	// leading zero. to_chars writes no terminator, hence the length taken from its end pointer;
	// 420 gives "0644".
	case 'o': { /* "0" and the octal digits, so 0 reads "00" */
		char buf[16];
		buf[0] = '0';
		out->append(buf, (size_t)(std::to_chars(buf + 1, buf + sizeof buf, (uint32_t)v, 8).ptr - buf));
		return;
	}
	case 'p':
		if (v == 0) {
			*out += "NULL";
			return;
		}
		return append_hex(out, v);
	// Takes x and any letter not listed above. Zero is written as a bare 0, which keeps an empty
	// flags word apart from a null pointer.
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
	// Built once, on the first call, and read-only afterwards; the language makes that
	// initialisation thread-safe. std::less<> lets find take a string_view without building a
	// std::string for each lookup.
	static const std::map<std::string, const char *, std::less<>> by_name = [] {
		std::map<std::string, const char *, std::less<>> m;
		for (const signature &s : k_signatures)
			m[s.name] = s.kinds;
		return m;
	}();
	// The number may have no name at all; that and a name without a row both end in null, so
	// callers need only one test.
	const char *name = syscall_name_of_nr(nr);
	if (!name)
		return nullptr;
	auto it = by_name.find(std::string_view(name));
	return it == by_name.end() ? nullptr : it->second;
}

// Every refusal comes before the first append, so false leaves the text as it was. True does not
// promise any text: sync has the empty signature, and nothing is written for it.
bool append_generic_call_args(text_out *out, const record_view &v)
{
	if (v.hdr.event_type != PPME_GENERIC_COMPLETE_X)
		return false;
	const event_roles &roles = roles_of(v.hdr.event_type);
	const int native = roles.native_id;
	const int arg0 = roles.arg0;
	// A negative role index means there is no such parameter to read. The test also has to precede
	// the loop, where arg0 is added to an unsigned index.
	if (native < 0 || arg0 < 0)
		return false;
	const char *kinds = generic_call_signature((uint32_t)decode_param(v, (uint32_t)native).u);
	// Null and empty part ways here: an unknown call shows all six registers, while a known call
	// without arguments shows none.
	const size_t count = kinds ? strlen(kinds) : 6;
	// Stops at the record's own parameter count too, so a record with fewer parameters gives a
	// shorter list. For wait4 the kinds are "dpxp", and registers 0xffffffff, 0, 0, 0 come out as
	// "-1, NULL, 0, NULL".
	for (size_t i = 0; i < count && arg0 + i < v.nparams; i++) {
		if (i)
			*out += ", ";
		append_arg(out, kinds ? kinds[i] : 'x', decode_param(v, (uint32_t)(arg0 + i)).u);
	}
	return true;
}

} // namespace orvik
