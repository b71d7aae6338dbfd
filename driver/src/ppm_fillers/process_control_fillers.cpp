/*
 * Exit fillers of the calls that control other processes, change
 * identities, capabilities, limits and namespaces: ptrace, prctl, the
 * signal senders, setns/unshare, the id calls, capset, seccomp, the limit
 * calls and the pidfd calls.
 */
#include "process_control_fillers.h"
#include "exit_params.h"
#include "../ppm_events/arg_decoders.h"
#include "../ppm_events/flag_translations.h"
#include "../tables/event_codes.h"

namespace {

/* The two variants of ptrace's addr and data (ptrace_dynamic_param). */
constexpr plat_u8 PTRACE_IDX_WORD = 0;
constexpr plat_u8 PTRACE_IDX_SIGNAL = 1;

/* What ptrace's data argument means for a request. */
enum ptrace_data_kind : plat_u8 {
	DATA_WORD,   /* a number, written as passed */
	DATA_PEEKED, /* where the call stored the word it read */
	DATA_SIGNAL, /* a signal number to deliver */
};

struct ptrace_request {
	plat_u64 request;
	plat_u16 code;
	ptrace_data_kind data;
};

/* The requests of this target (arm64: no PTRACE_GETREGS family). */
constexpr ptrace_request PTRACE_REQUESTS[] = {
	{0, 1, DATA_WORD},          /* PTRACE_TRACEME */
	{1, 2, DATA_PEEKED},        /* PTRACE_PEEKTEXT */
	{2, 3, DATA_PEEKED},        /* PTRACE_PEEKDATA */
	{3, 4, DATA_PEEKED},        /* PTRACE_PEEKUSR */
	{4, 5, DATA_WORD},          /* PTRACE_POKETEXT */
	{5, 6, DATA_WORD},          /* PTRACE_POKEDATA */
	{6, 7, DATA_WORD},          /* PTRACE_POKEUSR */
	{7, 8, DATA_SIGNAL},        /* PTRACE_CONT */
	{8, 9, DATA_WORD},          /* PTRACE_KILL */
	{9, 10, DATA_SIGNAL},       /* PTRACE_SINGLESTEP */
	{16, 11, DATA_WORD},        /* PTRACE_ATTACH */
	{17, 12, DATA_SIGNAL},      /* PTRACE_DETACH */
	{24, 13, DATA_SIGNAL},      /* PTRACE_SYSCALL */
	{31, 36, DATA_WORD},        /* PTRACE_SYSEMU */
	{32, 37, DATA_WORD},        /* PTRACE_SYSEMU_SINGLESTEP */
	{0x4200, 14, DATA_WORD},    /* PTRACE_SETOPTIONS */
	{0x4201, 15, DATA_WORD},    /* PTRACE_GETEVENTMSG */
	{0x4202, 16, DATA_WORD},    /* PTRACE_GETSIGINFO */
	{0x4203, 17, DATA_WORD},    /* PTRACE_SETSIGINFO */
	{0x4204, 18, DATA_WORD},    /* PTRACE_GETREGSET */
	{0x4205, 19, DATA_WORD},    /* PTRACE_SETREGSET */
	{0x4206, 20, DATA_WORD},    /* PTRACE_SEIZE */
	{0x4207, 21, DATA_WORD},    /* PTRACE_INTERRUPT */
	{0x4208, 22, DATA_WORD},    /* PTRACE_LISTEN */
	{0x4209, 23, DATA_WORD},    /* PTRACE_PEEKSIGINFO */
	{0x420a, 24, DATA_WORD},    /* PTRACE_GETSIGMASK */
	{0x420b, 25, DATA_WORD},    /* PTRACE_SETSIGMASK */
};

constexpr ptrace_request PTRACE_UNKNOWN = {0, 0, DATA_WORD};

/* Compared as the full 64-bit register. */
const ptrace_request &find_ptrace_request(plat_u64 request)
{
	for (const ptrace_request &r : PTRACE_REQUESTS) {
		if (r.request == request)
			return r;
	}
	return PTRACE_UNKNOWN;
}

/* The low byte of a signal argument. */
plat_u64 signal_arg(plat_u64 arg)
{
	return arg & 0xff;
}

constexpr plat_u32 PR_SET_NAME = 15;
constexpr plat_u32 PR_GET_NAME = 16;
constexpr plat_u32 PR_GET_CHILD_SUBREAPER = 37;

/* Capability words keep capabilities 0 to 40. */
constexpr plat_u64 CAP_BITS = 0x1ffffffffffULL;

/* rlimit resources 0 to 15 have names; anything else is RLIMIT_UNKNOWN. */
constexpr plat_u32 RLIMIT_COUNT = 16;
constexpr plat_u8 RLIMIT_UNKNOWN = 255;

plat_u64 rlimit_resource(plat_u64 arg)
{
	return (plat_u32)arg < RLIMIT_COUNT ? (arg & 0xff) : RLIMIT_UNKNOWN;
}

struct rlimit_pair {
	plat_s64 cur;
	plat_s64 max;
};

/* A user rlimit record; both 0 when it cannot be read. */
rlimit_pair read_rlimit(plat_u64 uaddr)
{
	rlimit_pair p = {0, 0};
	if (!read_user(&p, uaddr))
		p = {0, 0};
	return p;
}

constexpr plat_u64 PIDFD_NONBLOCK = 0x800; /* O_NONBLOCK on this target */
constexpr plat_u64 PIDFD_NONBLOCK_EVENT = 0x1;

} // namespace

plat_u16 ptrace_request_code(plat_u64 request)
{
	return find_ptrace_request(request).code;
}

int f_sys_ptrace_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_PTRACE_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const plat_s64 res = (plat_s64)ret_value(ctx);
	const ptrace_request &req = find_ptrace_request(ctx->args[0]);

	ORVIK_TRY((push_number<E, 0>(ctx, (plat_u64)res)));
	if (res < 0) {
		ORVIK_TRY((write_number_variant<E, 1>(ctx, 0, PTRACE_IDX_WORD)));
		ORVIK_TRY((write_number_variant<E, 2>(ctx, 0, PTRACE_IDX_WORD)));
	} else {
		ORVIK_TRY((write_number_variant<E, 1>(ctx, ctx->args[2], PTRACE_IDX_WORD)));
		switch (req.data) {
		case DATA_PEEKED: {
			/* The event is of no use without the word. */
			plat_u64 word;
			if (!read_user(&word, ctx->args[3]))
				return STATUS_BAD_USER_MEMORY;
			ORVIK_TRY((write_number_variant<E, 2>(ctx, word, PTRACE_IDX_WORD)));
			break;
		}
		case DATA_SIGNAL:
			ORVIK_TRY((write_number_variant<E, 2>(ctx, signal_arg(ctx->args[3]),
							      PTRACE_IDX_SIGNAL)));
			break;
		default:
			ORVIK_TRY((write_number_variant<E, 2>(ctx, ctx->args[3], PTRACE_IDX_WORD)));
			break;
		}
	}
	return push_numbers<E, 3>(ctx, {req.code, arg_int(ctx->args[1])});
}

int f_sys_prctl_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_PRCTL_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const plat_u32 option = (plat_u32)ctx->args[0];

	ORVIK_TRY((push_numbers<E, 0>(ctx, {ret_value(ctx), option})));
	switch (option) {
	case PR_SET_NAME:
	case PR_GET_NAME:
		ORVIK_TRY((push_user_string<E, 2>(ctx, ctx->args[1])));
		return push_number<E, 3>(ctx, 0);
	case PR_GET_CHILD_SUBREAPER: {
		/* The call stored its answer at args[1]. */
		plat_s32 answer;
		if (!read_user(&answer, ctx->args[1]))
			answer = 0;
		ORVIK_TRY((push_empty_param<E, 2>(ctx)));
		return push_number<E, 3>(ctx, (plat_u64)(plat_s64)answer);
	}
	default:
		ORVIK_TRY((push_empty_param<E, 2>(ctx)));
		return push_number<E, 3>(ctx, ctx->args[1]);
	}
}

int f_sys_kill_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_KILL_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_int(ctx->args[0]), signal_arg(ctx->args[1])});
}

static_assert(same_layout(PPME_TKILL_X, PPME_KILL_X), "tkill is written as kill");

int f_sys_tkill_x(filler_context *ctx)
{
	return f_sys_kill_x(ctx);
}

int f_sys_tgkill_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_TGKILL_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_int(ctx->args[0]), arg_int(ctx->args[1]),
				  signal_arg(ctx->args[2])});
}

int f_sys_setns_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SETNS_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_int(ctx->args[0]),
				  clone_flags_to_event(ctx->args[1])});
}

int f_sys_unshare_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_UNSHARE_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), clone_flags_to_event(ctx->args[0])});
}

namespace {

/* setuid and setgid: res and one id. */
template <plat_u32 E>
int set_id(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_u32(ctx->args[0])});
}

/* setresuid and setresgid: res and three ids. */
template <plat_u32 E>
int set_three_ids(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_u32(ctx->args[0]), arg_u32(ctx->args[1]),
					arg_u32(ctx->args[2])});
}

} // namespace

int f_sys_setuid_x(filler_context *ctx) { return set_id<PPME_SETUID_X>(ctx); }
int f_sys_setgid_x(filler_context *ctx) { return set_id<PPME_SETGID_X>(ctx); }
int f_sys_setresuid_x(filler_context *ctx) { return set_three_ids<PPME_SETRESUID_X>(ctx); }
int f_sys_setresgid_x(filler_context *ctx) { return set_three_ids<PPME_SETRESGID_X>(ctx); }

int f_sys_setpgid_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SETPGID_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_int(ctx->args[0]), arg_int(ctx->args[1])});
}

/* getresuid and getresgid: the three ids the call stored; the event is of
 * no use without them. */
static_assert(numbers_at<PPME_GETRESUID_X, 0, 4>() && numbers_at<PPME_GETRESGID_X, 0, 4>(),
	      "getresuid and getresgid: res and three ids, numbers");

int f_sys_getresuid_and_gid_x(filler_context *ctx)
{
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	ORVIK_TRY(push_number(ctx, ret_value(ctx)));
	for (int i = 0; i < 3; i++) {
		plat_u32 id;
		if (!read_user(&id, ctx->args[i]))
			return STATUS_BAD_USER_MEMORY;
		ORVIK_TRY(push_number(ctx, id));
	}
	return STATUS_OK;
}

/* The sets after the call, whatever it returned. */
int f_sys_capset_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_CAPSET_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	plat_task_creds creds;
	plat_task_read_creds(plat_current(), &creds);
	return push_numbers<E, 0>(ctx, {ret_value(ctx), creds.cap_inheritable & CAP_BITS,
				  creds.cap_permitted & CAP_BITS, creds.cap_effective & CAP_BITS});
}

int f_sys_seccomp_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SECCOMP_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_u32(ctx->args[0]), ctx->args[1]});
}

/* getrlimit(resource, old): the limits returned, -1 for a failed call. */
int f_sys_getrlimit_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_GETRLIMIT_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const plat_u64 res = ret_value(ctx);
	rlimit_pair old = {-1, -1};

	if (res == 0)
		old = read_rlimit(ctx->args[1]);
	return push_numbers<E, 0>(ctx, {res, (plat_u64)old.cur, (plat_u64)old.max,
				  rlimit_resource(ctx->args[0])});
}

/* setrlimit(resource, new): the limits asked for, whatever the result. */
int f_sys_setrlimit_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SETRLIMIT_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const rlimit_pair req = read_rlimit(ctx->args[1]);
	return push_numbers<E, 0>(ctx, {ret_value(ctx), (plat_u64)req.cur, (plat_u64)req.max,
				  rlimit_resource(ctx->args[0])});
}

/* prlimit64(pid, resource, new, old). */
int f_sys_prlimit_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_PRLIMIT_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const plat_u64 res = ret_value(ctx);
	const rlimit_pair req = read_rlimit(ctx->args[2]);
	rlimit_pair old = {-1, -1};

	if (res == 0)
		old = read_rlimit(ctx->args[3]);
	return push_numbers<E, 0>(ctx, {res, (plat_u64)req.cur, (plat_u64)req.max, (plat_u64)old.cur,
				  (plat_u64)old.max, arg_int(ctx->args[0]),
				  rlimit_resource(ctx->args[1])});
}

int f_sys_pidfd_getfd_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_PIDFD_GETFD_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_int(ctx->args[0]), arg_int(ctx->args[1]),
				  arg_u32(ctx->args[2])});
}

int f_sys_pidfd_open_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_PIDFD_OPEN_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const plat_u64 flags = (ctx->args[1] & PIDFD_NONBLOCK) ? PIDFD_NONBLOCK_EVENT : 0;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_int(ctx->args[0]), flags});
}

/* The interval asked for, in nanoseconds (0 when unreadable). */
int f_sys_nanosleep_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_NANOSLEEP_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	ORVIK_TRY((push_number<E, 0>(ctx, ret_value(ctx))));
	return timespec_parse(ctx, (plat_uptr)ctx->args[0]);
}
