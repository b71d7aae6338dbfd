/*
 * Error and signal names of the arm64 kernel. One row per line.
 */
#include "format/linux_names.h"

#include <stddef.h>

namespace orvik {

namespace {

/* Index = error number; gaps (41, 58) are the aliases EWOULDBLOCK and
 * EDEADLOCK, which have no number of their own. */
const char *const k_errno_names[] = {
	nullptr,
	"EPERM",
	"ENOENT",
	"ESRCH",
	"EINTR",
	"EIO",
	"ENXIO",
	"E2BIG",
	"ENOEXEC",
	"EBADF",
	"ECHILD",
	"EAGAIN",
	"ENOMEM",
	"EACCES",
	"EFAULT",
	"ENOTBLK",
	"EBUSY",
	"EEXIST",
	"EXDEV",
	"ENODEV",
	"ENOTDIR",
	"EISDIR",
	"EINVAL",
	"ENFILE",
	"EMFILE",
	"ENOTTY",
	"ETXTBSY",
	"EFBIG",
	"ENOSPC",
	"ESPIPE",
	"EROFS",
	"EMLINK",
	"EPIPE",
	"EDOM",
	"ERANGE",
	"EDEADLK",
	"ENAMETOOLONG",
	"ENOLCK",
	"ENOSYS",
	"ENOTEMPTY",
	"ELOOP",
	nullptr,
	"ENOMSG",
	"EIDRM",
	"ECHRNG",
	"EL2NSYNC",
	"EL3HLT",
	"EL3RST",
	"ELNRNG",
	"EUNATCH",
	"ENOCSI",
	"EL2HLT",
	"EBADE",
	"EBADR",
	"EXFULL",
	"ENOANO",
	"EBADRQC",
	"EBADSLT",
	nullptr,
	"EBFONT",
	"ENOSTR",
	"ENODATA",
	"ETIME",
	"ENOSR",
	"ENONET",
	"ENOPKG",
	"EREMOTE",
	"ENOLINK",
	"EADV",
	"ESRMNT",
	"ECOMM",
	"EPROTO",
	"EMULTIHOP",
	"EDOTDOT",
	"EBADMSG",
	"EOVERFLOW",
	"ENOTUNIQ",
	"EBADFD",
	"EREMCHG",
	"ELIBACC",
	"ELIBBAD",
	"ELIBSCN",
	"ELIBMAX",
	"ELIBEXEC",
	"EILSEQ",
	"ERESTART",
	"ESTRPIPE",
	"EUSERS",
	"ENOTSOCK",
	"EDESTADDRREQ",
	"EMSGSIZE",
	"EPROTOTYPE",
	"ENOPROTOOPT",
	"EPROTONOSUPPORT",
	"ESOCKTNOSUPPORT",
	"EOPNOTSUPP",
	"EPFNOSUPPORT",
	"EAFNOSUPPORT",
	"EADDRINUSE",
	"EADDRNOTAVAIL",
	"ENETDOWN",
	"ENETUNREACH",
	"ENETRESET",
	"ECONNABORTED",
	"ECONNRESET",
	"ENOBUFS",
	"EISCONN",
	"ENOTCONN",
	"ESHUTDOWN",
	"ETOOMANYREFS",
	"ETIMEDOUT",
	"ECONNREFUSED",
	"EHOSTDOWN",
	"EHOSTUNREACH",
	"EALREADY",
	"EINPROGRESS",
	"ESTALE",
	"EUCLEAN",
	"ENOTNAM",
	"ENAVAIL",
	"EISNAM",
	"EREMOTEIO",
	"EDQUOT",
	"ENOMEDIUM",
	"EMEDIUMTYPE",
	"ECANCELED",
	"ENOKEY",
	"EKEYEXPIRED",
	"EKEYREVOKED",
	"EKEYREJECTED",
	"EOWNERDEAD",
	"ENOTRECOVERABLE",
	"ERFKILL",
	"EHWPOISON",
};

/* Numbers the kernel uses internally; a few reach user space through a
 * tracepoint that sees the return value before the restart logic. */
const char *const k_kernel_errno_names[] = {
	"ERESTARTSYS",           /* 512 */
	"ERESTARTNOINTR",        /* 513 */
	"ERESTARTNOHAND",        /* 514 */
	"ENOIOCTLCMD",           /* 515 */
	"ERESTART_RESTARTBLOCK", /* 516 */
	"EPROBE_DEFER",          /* 517 */
	"EOPENSTALE",            /* 518 */
	"ENOPARAM",              /* 519 */
	nullptr,                 /* 520 */
	"EBADHANDLE",            /* 521 */
	"ENOTSYNC",              /* 522 */
	"EBADCOOKIE",            /* 523 */
	"ENOTSUPP",              /* 524 */
	"ETOOSMALL",             /* 525 */
	"ESERVERFAULT",          /* 526 */
	"EBADTYPE",              /* 527 */
	"EJUKEBOX",              /* 528 */
	"EIOCBQUEUED",           /* 529 */
	"ERECALLCONFLICT",       /* 530 */
};

// Index = signal number, from SIGHUP at 1 to SIGSYS at 31. The null at 0 keeps the others in
// place, and the 32 entries end just below KERNEL_SIGRTMIN. Adding or removing a row in the middle
// would rename every signal after it.
const char *const k_signal_names[] = {
	nullptr,
	"SIGHUP",
	"SIGINT",
	"SIGQUIT",
	"SIGILL",
	"SIGTRAP",
	"SIGABRT",
	"SIGBUS",
	"SIGFPE",
	"SIGKILL",
	"SIGUSR1",
	"SIGSEGV",
	"SIGUSR2",
	"SIGPIPE",
	"SIGALRM",
	"SIGTERM",
	"SIGSTKFLT",
	"SIGCHLD",
	"SIGCONT",
	"SIGSTOP",
	"SIGTSTP",
	"SIGTTIN",
	"SIGTTOU",
	"SIGURG",
	"SIGXCPU",
	"SIGXFSZ",
	"SIGVTALRM",
	"SIGPROF",
	"SIGWINCH",
	"SIGIO",
	"SIGPWR",
	"SIGSYS",
};

// Takes the array by reference, so the length comes from its type and the bounds below follow the
// tables when rows are added. A plain pointer would not compile here, where sizeof arithmetic
// would quietly give a wrong count.
template <size_t N>
constexpr size_t count_of(const char *const (&)[N]) { return N; }

} // namespace

// Accepts an error number with either sign, so a raw return value of -2 and a plain 2 both give
// ENOENT. Two tables serve two ranges, and a number in neither gives null.
const char *errno_name(int64_t err)
{
	if (err < 0)
		err = -err;
	// Zero is kept out because it is success, not an error. The gaps at 41 and 58 return their
	// null entry from here, which reads the same as a number out of range.
	if (err > 0 && (uint64_t)err < count_of(k_errno_names))
		return k_errno_names[err];
	// The second table starts at 512, so the index is the distance from there: -512 becomes 512,
	// then index 0, ERESTARTSYS, and 530 is index 18, the last. Testing the lower bound first
	// keeps smaller numbers from turning into huge unsigned indexes.
	if (err >= 512 && (uint64_t)(err - 512) < count_of(k_kernel_errno_names))
		return k_kernel_errno_names[err - 512];
	// Reached for 0, for the numbers between the two tables and for those above 530.
	return nullptr;
}

const char *signal_name(uint32_t sig)
{
	// The number is unsigned, so one upper bound is enough. Signal 0 passes it and returns the
	// null stored in its slot; 32 and above fall through to the null below.
	if (sig < count_of(k_signal_names))
		return k_signal_names[sig];
	return nullptr;
}

} // namespace orvik
