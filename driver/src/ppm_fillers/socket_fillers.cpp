/*
 * Fillers of the socket lifecycle and connection calls: socket, socketpair,
 * bind, connect (enter and exit), listen, accept, accept4 and shutdown.
 *
 * Addresses and tuples are built in the string storage and written from
 * there as kernel memory; an address or tuple that cannot be had is an
 * empty parameter, never a failed event. The first parameter write that
 * fails ends a filler with that write's status.
 */
#include "net_fillers.h"
#include "../ppm_events/param_writer.h"
#include "../ppm_events/sock_addr.h"
#include "../tables/event_codes.h"

namespace {

/* Socket flag bits of socket() and accept4(), and their file_flags codes. */
constexpr plat_u64 SOCK_NONBLOCK_BIT = 0x800;
constexpr plat_u64 SOCK_CLOEXEC_BIT = 0x80000;
constexpr plat_u32 PPM_O_NONBLOCK = 0x40;
constexpr plat_u32 PPM_O_CLOEXEC = 0x1000;

constexpr plat_u32 SHUT_UNKNOWN_CODE = 0xFFFF;

/* The call's return value; only system call events have one. */
int return_value(const filler_context *ctx, plat_s64 *out)
{
	if (!ctx->user_regs)
		return STATUS_BROKEN;
	*out = ctx->user_regs->ret;
	return STATUS_OK;
}

/* A descriptor argument or result: its low 32 bits, sign-extended. */
plat_s32 fd_of(plat_u64 v)
{
	return (plat_s32)(plat_u32)v;
}

plat_u64 as_fd_param(plat_s32 fd)
{
	return (plat_u64)(plat_s64)fd;
}

plat_u32 socket_flags(plat_u64 type)
{
	plat_u32 flags = 0;

	if (type & SOCK_CLOEXEC_BIT)
		flags |= PPM_O_CLOEXEC;
	if (type & SOCK_NONBLOCK_BIT)
		flags |= PPM_O_NONBLOCK;
	return flags;
}

plat_u32 shutdown_how(plat_u64 how)
{
	const plat_u8 h = (plat_u8)how;
	return h <= 2 ? h : SHUT_UNKNOWN_CODE;
}

/* Each writer names the event (E) and the parameter's place (I): a write
 * of the wrong kind for the catalogue's type there does not compile. */
template <plat_u32 E, plat_u32 I>
int put(filler_context *ctx, plat_u64 value)
{
	return write_number<E, I>(ctx, value);
}

/* The call's return value read into *ret and written as the first
 * parameter. */
template <plat_u32 E>
int put_return_value(filler_context *ctx, plat_s64 *ret)
{
	int res = return_value(ctx, ret);
	if (res == STATUS_OK)
		res = put<E, 0>(ctx, (plat_u64)*ret);
	return res;
}

/* Bytes the encoders left in the string storage, as one parameter. */
template <plat_u32 E, plat_u32 I>
int put_storage(filler_context *ctx, plat_u16 len)
{
	return write_kernel_mem<E, I>(ctx, ctx->string_storage, len);
}

/* The caller's address of bind and connect (args[1], length args[2]),
 * copied into addr; false when it is absent or cannot be copied. */
bool copy_call_address(const filler_context *ctx, plat_u8 *addr, plat_u32 *len)
{
	const plat_uptr uaddr = (plat_uptr)ctx->args[1];

	*len = (plat_u32)ctx->args[2];
	if (!uaddr || !ctx->args[2])
		return false;
	return addr_to_kernel(uaddr, *len, addr) == 0;
}

/* The "addr" parameter of a copied address; empty when absent. */
template <plat_u32 E, plat_u32 I>
int put_address(filler_context *ctx, const plat_u8 *addr, plat_u32 len, bool present)
{
	const plat_u16 n = present ? pack_addr(addr, len, ctx->string_storage, STRING_STORAGE_SIZE) : 0;
	return put_storage<E, I>(ctx, n);
}

template <plat_u32 E, plat_u32 I>
int call_address_param(filler_context *ctx)
{
	plat_u8 addr[SOCK_ADDR_BUF_SIZE] = {};
	plat_u32 len;
	const bool present = copy_call_address(ctx, addr, &len);

	return put_address<E, I>(ctx, addr, len, present);
}

/* accept and accept4: the new descriptor, its inbound tuple, and the
 * accept queue of the listening socket. */
template <plat_u32 E>
int accept_common(filler_context *ctx)
{
	plat_s64 ret;
	int res = return_value(ctx, &ret);
	if (res != STATUS_OK)
		return res;

	const plat_s32 fd = fd_of((plat_u64)ret);
	res = put<E, 0>(ctx, as_fd_param(fd));
	if (res != STATUS_OK)
		return res;

	plat_u32 queuelen = 0, queuemax = 0;
	plat_u64 queuepct = 0;
	if (fd < 0) {
		res = push_empty_param<E, 1>(ctx);
	} else {
		const plat_u16 n = fd_to_socktuple(fd, nullptr, 0, false, true, ctx->string_storage,
						   STRING_STORAGE_SIZE);
		plat_sock_info listener = {};
		if (plat_sock_lookup(fd_of(ctx->args[0]), PLAT_SI_BACKLOG, &listener) == 0 &&
		    listener.has_sk) {
			queuelen = listener.ack_backlog;
			queuemax = listener.max_ack_backlog;
		}
		if (queuemax)
			queuepct = (plat_u64)queuelen * 100 / queuemax;
		res = put_storage<E, 1>(ctx, n);
	}
	if (res == STATUS_OK)
		res = put<E, 2>(ctx, (plat_u8)queuepct);
	if (res == STATUS_OK)
		res = put<E, 3>(ctx, queuelen);
	if (res == STATUS_OK)
		res = put<E, 4>(ctx, queuemax);
	return res;
}

} // namespace

int f_sys_socket_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SOCKET_SOCKET_X;
	plat_s64 ret;
	int res = put_return_value<E>(ctx, &ret);
	if (res == STATUS_OK)
		res = put<E, 1>(ctx, socket_family_to_code(ctx->args[0]));
	if (res == STATUS_OK)
		res = put<E, 2>(ctx, (plat_u32)ctx->args[1]);
	if (res == STATUS_OK)
		res = put<E, 3>(ctx, (plat_u32)ctx->args[2]);
	if (res == STATUS_OK)
		res = put<E, 4>(ctx, socket_flags(ctx->args[1]));
	return res;
}

int f_sys_socketpair_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SOCKET_SOCKETPAIR_X;
	plat_s64 ret;
	int res = put_return_value<E>(ctx, &ret);
	if (res != STATUS_OK)
		return res;

	plat_s32 fds[2] = {-1, -1};
	plat_u64 source = 0, peer = 0;
	if (ret == 0) {
		if (ppm_copy_from_user(fds, (plat_uptr)ctx->args[3], sizeof(fds)) != 0)
			return STATUS_BAD_USER_MEMORY;
		/* The pair was made, but another thread may have closed the
		 * first descriptor since: the event still tells of the pair,
		 * with no socket ids. */
		plat_sock_info si = {};
		if (plat_sock_lookup(fds[0], PLAT_SI_UNIX, &si) == 0 && si.has_sk) {
			source = si.sk_id;
			peer = si.peer_id;
		}
	}
	res = put<E, 1>(ctx, as_fd_param(fds[0]));
	if (res == STATUS_OK)
		res = put<E, 2>(ctx, as_fd_param(fds[1]));
	if (res == STATUS_OK)
		res = put<E, 3>(ctx, source);
	if (res == STATUS_OK)
		res = put<E, 4>(ctx, peer);
	if (res == STATUS_OK)
		res = put<E, 5>(ctx, (plat_u32)ctx->args[0]);
	if (res == STATUS_OK)
		res = put<E, 6>(ctx, (plat_u32)ctx->args[1]);
	if (res == STATUS_OK)
		res = put<E, 7>(ctx, (plat_u32)ctx->args[2]);
	return res;
}

int f_sys_socket_bind_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_BIND_X;
	plat_s64 ret;
	int res = put_return_value<E>(ctx, &ret);
	if (res == STATUS_OK)
		res = call_address_param<E, 1>(ctx);
	if (res == STATUS_OK)
		res = put<E, 2>(ctx, as_fd_param(fd_of(ctx->args[0])));
	return res;
}

int f_sys_connect_e(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_CONNECT_E;
	int res = put<E, 0>(ctx, as_fd_param(fd_of(ctx->args[0])));

	if (res == STATUS_OK)
		res = call_address_param<E, 1>(ctx);
	return res;
}

int f_sys_connect_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_CONNECT_X;
	plat_s64 ret;
	int res = put_return_value<E>(ctx, &ret);
	if (res != STATUS_OK)
		return res;

	plat_u8 addr[SOCK_ADDR_BUF_SIZE] = {};
	plat_u32 len;
	const bool present = copy_call_address(ctx, addr, &len);
	const plat_s32 fd = fd_of(ctx->args[0]);

	/* Only a connection that is made or under way has two ends. */
	if (ret == 0 || ret == -PLAT_EINPROGRESS) {
		const plat_u16 n = fd_to_socktuple(fd, present ? addr : nullptr, present ? len : 0,
						   present, false, ctx->string_storage,
						   STRING_STORAGE_SIZE);
		res = put_storage<E, 1>(ctx, n);
	} else {
		res = push_empty_param<E, 1>(ctx);
	}
	if (res == STATUS_OK)
		res = put<E, 2>(ctx, as_fd_param(fd));
	if (res == STATUS_OK)
		res = put_address<E, 3>(ctx, addr, len, present);
	return res;
}

int f_sys_listen_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SOCKET_LISTEN_X;
	plat_s64 ret;
	int res = put_return_value<E>(ctx, &ret);
	if (res == STATUS_OK)
		res = put<E, 1>(ctx, as_fd_param(fd_of(ctx->args[0])));
	if (res == STATUS_OK)
		res = put<E, 2>(ctx, (plat_u32)ctx->args[1]);
	return res;
}

int f_sys_accept_x(filler_context *ctx)
{
	return accept_common<PPME_SOCKET_ACCEPT_5_X>(ctx);
}

int f_sys_accept4_x(filler_context *ctx)
{
	int res = accept_common<PPME_SOCKET_ACCEPT4_6_X>(ctx);

	if (res == STATUS_OK)
		res = put<PPME_SOCKET_ACCEPT4_6_X, 5>(ctx, socket_flags(ctx->args[3]));
	return res;
}

int f_sys_shutdown_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SOCKET_SHUTDOWN_X;
	plat_s64 ret;
	int res = put_return_value<E>(ctx, &ret);
	if (res == STATUS_OK)
		res = put<E, 1>(ctx, as_fd_param(fd_of(ctx->args[0])));
	if (res == STATUS_OK)
		res = put<E, 2>(ctx, shutdown_how(ctx->args[1]));
	return res;
}
