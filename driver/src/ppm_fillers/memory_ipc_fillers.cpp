/*
 * Exit fillers of the memory calls (with the memory figures of the task
 * after the calls that change its address space), of the calls that make
 * pipes and notification descriptors, of futex, the System V semaphores
 * and io_uring.
 */
#include "memory_ipc_fillers.h"
#include "exit_params.h"
#include "process_snapshot.h"
#include "../ppm_events/arg_decoders.h"
#include "../ppm_events/flag_translations.h"
#include "../tables/event_codes.h"

namespace {

constexpr flag_map PROT_FLAGS[] = {
	{0x1, 0x1},         /* PROT_READ */
	{0x2, 0x2},         /* PROT_WRITE */
	{0x4, 0x4},         /* PROT_EXEC */
	{0x8, 0x8},         /* PROT_SEM */
	{0x01000000, 0x10}, /* PROT_GROWSDOWN */
	{0x02000000, 0x20}, /* PROT_GROWSUP */
};

constexpr flag_map MMAP_FLAGS[] = {
	{0x1, 0x1},       /* MAP_SHARED */
	{0x2, 0x2},       /* MAP_PRIVATE */
	{0x10, 0x4},      /* MAP_FIXED */
	{0x20, 0x8},      /* MAP_ANONYMOUS */
	{0x100, 0x200},   /* MAP_GROWSDOWN */
	{0x800, 0x400},   /* MAP_DENYWRITE */
	{0x1000, 0x800},  /* MAP_EXECUTABLE */
	{0x2000, 0x4000}, /* MAP_LOCKED */
	{0x4000, 0x40},   /* MAP_NORESERVE */
	{0x8000, 0x80},   /* MAP_POPULATE */
	{0x10000, 0x100}, /* MAP_NONBLOCK */
};

/* The flags of the calls that make descriptors, as file_flags values. A
 * negative flag word (as a 32-bit number) reports nothing. */
constexpr plat_u64 K_O_NONBLOCK = 0x800;
constexpr plat_u64 K_O_CLOEXEC = 0x80000;
constexpr plat_u64 K_O_DIRECT = 0x10000;

plat_u32 descriptor_flags(plat_u64 flags, bool with_direct)
{
	if ((plat_s32)flags < 0)
		return 0;
	plat_u32 out = 0;
	if (flags & K_O_CLOEXEC)
		out |= 0x1000;
	if (flags & K_O_NONBLOCK)
		out |= 0x40;
	if (with_direct && (flags & K_O_DIRECT))
		out |= 0x200;
	return out;
}

/* The result as a 32-bit number, sign-extended. */
plat_u64 res32(const filler_context *ctx)
{
	return arg_int(ret_value(ctx));
}

/* res, then the memory figures of the task's map after the call, in KiB
 * (a snapshot, read without locking the map); 0 without a map. */
template <plat_u32 E>
int push_res_and_memory(filler_context *ctx)
{
	plat_task_mem mem;
	plat_u64 size = 0, rss = 0, swap = 0;

	plat_task_read_mem(plat_current(), &mem);
	if (mem.has_mm) {
		size = pages_to_kib(mem.total_vm);
		rss = pages_to_kib(mem.rss_file + mem.rss_anon + mem.rss_shmem);
		swap = pages_to_kib(mem.swap_ents);
	}
	return push_numbers<E, 0>(ctx, {ret_value(ctx), size, rss, swap});
}

/* pipe and pipe2: res, the two descriptors the call stored, the inode of
 * the read end. */
template <plat_u32 E>
int push_pipe_common(filler_context *ctx)
{
	const plat_s64 res = (plat_s64)ret_value(ctx);
	plat_s32 fds[2];
	plat_u64 ino = 0;

	if (!read_user(&fds, ctx->args[0])) {
		fds[0] = -1;
		fds[1] = -1;
	}
	if (res == 0 && fds[0] >= 0) {
		plat_fd_facts f;
		plat_fd_facts_get(fds[0], 0, &f, nullptr, 0);
		ino = f.found ? f.ino : 0;
	}
	return push_numbers<E, 0>(ctx, {(plat_u64)res, (plat_u64)(plat_s64)fds[0],
				  (plat_u64)(plat_s64)fds[1], ino});
}

constexpr plat_u64 TFD_NONBLOCK = 0x800;
constexpr plat_u64 EPOLL_CLOEXEC = 0x80000;

constexpr plat_u64 FUTEX_PRIVATE_FLAG = 0x80;
constexpr plat_u64 FUTEX_CLOCK_REALTIME = 0x100;
constexpr plat_u64 FUTEX_CMD_MASK = 0x7f;
constexpr plat_u64 FUTEX_LAST_CMD = 12; /* FUTEX_LOCK_PI2 */

constexpr flag_map SEMGET_FLAGS[] = {
	{0x200, 0x2000}, /* IPC_CREAT */
	{0x400, 0x4000}, /* IPC_EXCL */
};

constexpr flag_map SEMOP_FLAGS[] = {
	{0x800, 0x1},  /* IPC_NOWAIT */
	{0x1000, 0x2}, /* SEM_UNDO */
};

/* semctl commands 0 to 19 by kernel value. */
constexpr plat_u16 SEMCTL_COMMANDS[] = {
	0x4,   /* IPC_RMID */
	0x2,   /* IPC_SET */
	0x1,   /* IPC_STAT */
	0x8,   /* IPC_INFO */
	0, 0, 0, 0, 0, 0, 0,
	0x100, /* GETPID */
	0x200, /* GETVAL */
	0x40,  /* GETALL */
	0x80,  /* GETNCNT */
	0x400, /* GETZCNT */
	0x1000, /* SETVAL */
	0x800, /* SETALL */
	0x20,  /* SEM_STAT */
	0x10,  /* SEM_INFO */
};
constexpr plat_u64 SEM_SETVAL = 16;

/* One sembuf: number, operation, flags. */
struct sembuf_record {
	plat_u16 num;
	plat_s16 op;
	plat_u16 flg;
};

/* IORING_SETUP_IOPOLL (0x1) names two event bits. */
constexpr flag_map IO_URING_SETUP_FLAGS[] = {
	{0x1, 0x1 | 0x4}, /* IORING_SETUP_IOPOLL */
	{0x2, 0x2},       /* IORING_SETUP_SQPOLL */
	{0x4, 0x8},       /* IORING_SETUP_SQ_AFF */
	{0x8, 0x10},      /* IORING_SETUP_CQSIZE */
	{0x10, 0x20},     /* IORING_SETUP_CLAMP */
	{0x20, 0x40},     /* IORING_SETUP_ATTACH_WQ */
	{0x40, 0x80},     /* IORING_SETUP_R_DISABLED */
};
/* IORING_FEAT_* 0x1 to 0x80, 0x200 and 0x400 have names. */
constexpr plat_u32 IO_URING_FEATS = 0xff | 0x200 | 0x400;

/* The fields of io_uring_params the event reports. */
constexpr plat_u32 IO_URING_PARAMS_BYTES = 120;
struct io_uring_params_head {
	plat_u32 sq_entries;
	plat_u32 cq_entries;
	plat_u32 flags;
	plat_u32 sq_thread_cpu;
	plat_u32 sq_thread_idle;
	plat_u32 features;
};

} // namespace

plat_u32 prot_flags_to_event(plat_u64 prot)
{
	return translate_flags(PROT_FLAGS, prot);
}

plat_u32 mmap_flags_to_event(plat_u64 flags)
{
	return translate_flags(MMAP_FLAGS, flags);
}

plat_u16 futex_op_to_event(plat_u64 op)
{
	const plat_u64 cmd = op & FUTEX_CMD_MASK;
	plat_u64 out = op & (FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME);
	if (cmd >= 1 && cmd <= FUTEX_LAST_CMD)
		out |= cmd;
	return (plat_u16)out;
}

plat_u16 semctl_cmd_to_event(plat_u64 cmd)
{
	constexpr plat_u64 count = sizeof(SEMCTL_COMMANDS) / sizeof(SEMCTL_COMMANDS[0]);
	return cmd < count ? SEMCTL_COMMANDS[cmd] : 0;
}

/* ---- memory ---- */

int f_sys_brk_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_BRK_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	ORVIK_TRY(push_res_and_memory<E>(ctx));
	return push_number<E, 4>(ctx, ctx->args[0]);
}

int f_sys_mmap_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_MMAP_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	ORVIK_TRY(push_res_and_memory<E>(ctx));
	return push_numbers<E, 4>(ctx, {ctx->args[0], ctx->args[1], prot_flags_to_event(ctx->args[2]),
					mmap_flags_to_event(ctx->args[3]), arg_int(ctx->args[4]),
					ctx->args[5]});
}

static_assert(same_layout(PPME_MMAP2_X, PPME_MMAP_X), "mmap2 is written as mmap");

int f_sys_mmap2_x(filler_context *ctx)
{
	return f_sys_mmap_x(ctx);
}

int f_sys_munmap_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_MUNMAP_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	ORVIK_TRY(push_res_and_memory<E>(ctx));
	return push_numbers<E, 4>(ctx, {ctx->args[0], ctx->args[1]});
}

int f_sys_mprotect_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_MPROTECT_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[0], ctx->args[1],
				  prot_flags_to_event(ctx->args[2])});
}

/* mlock and munlock: res, addr, len. */
int f_sys_mlock_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_MLOCK_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[0], ctx->args[1]});
}

static_assert(same_layout(PPME_MUNLOCK_X, PPME_MLOCK_X), "munlock is written as mlock");

int f_sys_munlock_x(filler_context *ctx)
{
	return f_sys_mlock_x(ctx);
}

int f_sys_mlock2_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_MLOCK2_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	constexpr plat_u64 MLOCK_ONFAULT = 1;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[0], ctx->args[1],
				  ctx->args[2] & MLOCK_ONFAULT});
}

int f_sys_mlockall_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_MLOCKALL_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	constexpr plat_u64 MCL_ALL = 1 | 2 | 4; /* MCL_CURRENT, MCL_FUTURE, MCL_ONFAULT */
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[0] & MCL_ALL});
}

int f_sys_munlockall_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_MUNLOCKALL_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_number<E, 0>(ctx, ret_value(ctx));
}

/* ---- pipes and notification descriptors ---- */

int f_sys_pipe_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_PIPE_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_pipe_common<E>(ctx);
}

int f_sys_pipe2_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_PIPE2_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	ORVIK_TRY(push_pipe_common<E>(ctx));
	return push_number<E, 4>(ctx, descriptor_flags(ctx->args[1], true));
}

int f_sys_eventfd_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_EVENTFD_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[0], 0});
}

int f_sys_eventfd2_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_EVENTFD2_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), descriptor_flags(ctx->args[1], false),
				  ctx->args[0]});
}

/* The mask is not read: the event reports 0. */
int f_sys_signalfd_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SIGNALFD_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {res32(ctx), arg_int(ctx->args[0]), 0, 0});
}

int f_sys_signalfd4_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SIGNALFD4_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {res32(ctx), descriptor_flags(ctx->args[3], false),
				  arg_int(ctx->args[0]), 0});
}

int f_sys_timerfd_create_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_TIMERFD_CREATE_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const plat_u64 flags = ctx->args[1];
	const plat_u64 nonblock = ((plat_s32)flags >= 0 && (flags & TFD_NONBLOCK)) ? 0x40 : 0;
	return push_numbers<E, 0>(ctx, {res32(ctx), ctx->args[0] & 0xff, nonblock});
}

int f_sys_inotify_init_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_INOTIFY_INIT_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {res32(ctx), 0});
}

int f_sys_inotify_init1_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_INOTIFY_INIT1_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), descriptor_flags(ctx->args[0], false)});
}

int f_sys_epoll_create_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_EPOLL_CREATE_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[0]});
}

int f_sys_epoll_create1_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_EPOLL_CREATE1_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), (ctx->args[0] & EPOLL_CLOEXEC) ? 1ULL : 0ULL});
}

int f_sys_epoll_wait_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_EPOLL_WAIT_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[2]});
}

/* ---- futex and System V semaphores ---- */

int f_sys_futex_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_FUTEX_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[0], futex_op_to_event(ctx->args[1]),
				  ctx->args[2]});
}

/* poll(fds, nfds, timeout): the descriptors with their returned events. */
int f_sys_poll_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_POLL_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	ORVIK_TRY((push_number<E, 0>(ctx, ret_value(ctx))));
	ORVIK_TRY(poll_parse_fds(ctx));
	return push_number<E, 2>(ctx, ctx->args[2]);
}

/* ppoll(fds, nfds, timeout, sigmask, sigsetsize): the first 32 bits of the
 * signal mask, 0 without one. */
int f_sys_ppoll_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_PPOLL_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	ORVIK_TRY((push_number<E, 0>(ctx, ret_value(ctx))));
	ORVIK_TRY(poll_parse_fds(ctx));
	ORVIK_TRY(timespec_parse(ctx, (plat_uptr)ctx->args[2]));
	plat_u32 sigmask = 0;
	if (ctx->args[3] && !read_user(&sigmask, ctx->args[3]))
		sigmask = 0;
	return push_number<E, 3>(ctx, sigmask);
}

int f_sys_semget_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SEMGET_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[0], ctx->args[1],
				  translate_flags(SEMGET_FLAGS, ctx->args[2])});
}

/* semop(semid, sops, nsops): the first two operations of a call that
 * succeeded; zeros otherwise. */
int f_sys_semop_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SEMOP_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const plat_u64 res = ret_value(ctx);
	const plat_u64 nsops = ctx->args[2];
	sembuf_record ops[2] = {};

	static_assert(sizeof(sembuf_record) == 6, "the kernel's sembuf");
	ORVIK_TRY((push_numbers<E, 0>(ctx, {res, nsops})));
	if (res == 0 && nsops != 0 && ctx->args[1]) {
		const plat_u64 bytes = nsops == 1 ? sizeof(ops[0]) : sizeof(ops);
		if (ppm_copy_from_user(ops, (plat_uptr)ctx->args[1], bytes) != 0)
			__builtin_memset(ops, 0, sizeof(ops));
	}
	ORVIK_TRY((push_numbers<E, 2>(ctx, {ops[0].num, (plat_u64)(plat_s64)ops[0].op,
					    translate_flags(SEMOP_FLAGS, ops[0].flg)})));
	ORVIK_TRY((push_numbers<E, 5>(ctx, {ops[1].num, (plat_u64)(plat_s64)ops[1].op,
					    translate_flags(SEMOP_FLAGS, ops[1].flg)})));
	return push_number<E, 8>(ctx, arg_int(ctx->args[0]));
}

int f_sys_semctl_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SEMCTL_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	const plat_u64 cmd = ctx->args[2];
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[0], ctx->args[1],
				  semctl_cmd_to_event(cmd), cmd == SEM_SETVAL ? ctx->args[3] : 0});
}

/* ---- io_uring ---- */

int f_sys_io_uring_setup_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_IO_URING_SETUP_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	plat_u8 raw[IO_URING_PARAMS_BYTES];
	io_uring_params_head p = {};

	if (ppm_copy_from_user(raw, (plat_uptr)ctx->args[1], sizeof(raw)) == 0)
		__builtin_memcpy(&p, raw, sizeof(p));
	return push_numbers<E, 0>(ctx, {ret_value(ctx), ctx->args[0], p.sq_entries, p.cq_entries,
				  translate_flags(IO_URING_SETUP_FLAGS, p.flags), p.sq_thread_cpu,
				  p.sq_thread_idle, p.features & IO_URING_FEATS});
}

int f_sys_io_uring_enter_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_IO_URING_ENTER_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	/* sig is the signal-set pointer itself, kept to 32 bits by its type. */
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_int(ctx->args[0]), ctx->args[1],
				  ctx->args[2], ctx->args[3] & 0xf, ctx->args[4]});
}

int f_sys_io_uring_register_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_IO_URING_REGISTER_X;
	if (!has_exit_regs(ctx))
		return STATUS_BROKEN;
	return push_numbers<E, 0>(ctx, {ret_value(ctx), arg_int(ctx->args[0]), arg_u32(ctx->args[1]),
				  ctx->args[2], ctx->args[3]});
}
