/*
 * Exits of the socket data calls: send, sendto, recv, recvfrom, sendmsg,
 * recvmsg, and once per message index sendmmsg and recvmmsg.
 *
 * Every event carries the result, the descriptor, the size, a prefix of the
 * data cut by the snapshot length and the connection tuple. Data written
 * from user memory is cut by the writer once the descriptor is in the
 * context's fd and enforce_snaplen is set; the message calls gather their
 * vectors with the I/O-vector decoder, which does the same. Tuples are
 * written by socktuple_to_ring.
 */
#include "net_fillers.h"
#include "../ppm_events/arg_decoders.h"
#include "../ppm_events/param_writer.h"
#include "../ppm_events/sock_addr.h"
#include "../tables/event_codes.h"
#include "single_buffer_body.h"

namespace {

/* The kernel's 64-bit msghdr (56 bytes) and mmsghdr (64 bytes). */
struct user_msghdr {
	plat_u64 msg_name;
	plat_u32 msg_namelen;
	plat_u32 pad0;
	plat_u64 msg_iov;
	plat_u64 msg_iovlen;
	plat_u64 msg_control;
	plat_u64 msg_controllen;
	plat_u32 msg_flags;
	plat_u32 pad1;
};

struct user_mmsghdr {
	user_msghdr hdr;
	plat_u32 msg_len;
	plat_u32 pad;
};

static_assert(sizeof(user_msghdr) == 56, "msghdr layout");
static_assert(__builtin_offsetof(user_msghdr, msg_iov) == 16, "msghdr layout");
static_assert(__builtin_offsetof(user_msghdr, msg_control) == 32, "msghdr layout");
static_assert(sizeof(user_mmsghdr) == 64, "mmsghdr layout");
static_assert(__builtin_offsetof(user_mmsghdr, msg_len) == 56, "mmsghdr layout");

enum direction : bool { OUTBOUND = false, INBOUND = true };

int return_value(const filler_context *ctx, plat_s64 *out)
{
	if (!ctx->user_regs)
		return STATUS_BROKEN;
	*out = ctx->user_regs->ret;
	return STATUS_OK;
}

plat_s32 call_fd(const filler_context *ctx)
{
	return (plat_s32)ctx->args[0];
}

/* Each writer names the event (E) and the parameter's place (I): a write
 * of the wrong kind for the catalogue's type there does not compile. */
template <plat_u32 E, plat_u32 I>
int put_number(filler_context *ctx, plat_u64 v)
{
	return write_number<E, I>(ctx, v);
}

template <plat_u32 E, plat_u32 I>
int put_fd(filler_context *ctx)
{
	return put_number<E, I>(ctx, (plat_u64)(plat_s64)call_fd(ctx));
}

/* len bytes of the caller's buffer, cut by the snapshot length of the
 * call's socket. */
template <plat_u32 E, plat_u32 I>
int put_user_data(filler_context *ctx, plat_uptr buf, plat_u32 len)
{
	ctx->fd = call_fd(ctx);
	ctx->enforce_snaplen = true;
	return write_user_mem<E, I>(ctx, buf, len);
}

/* Bytes of user memory as they stand (the control data of a message). */
template <plat_u32 E, plat_u32 I>
int put_user_bytes(filler_context *ctx, plat_u64 buf, plat_u64 len)
{
	if (!buf || !len)
		return push_empty_param<E, I>(ctx);
	/* The writer cuts to the room; a length past 32 bits is just long. */
	const plat_u32 n = len > 0xFFFFFFFFULL ? 0xFFFFFFFFU : (plat_u32)len;
	return write_user_mem<E, I>(ctx, (plat_uptr)buf, n);
}

/* A caller's socket address copied into addr (SOCK_ADDR_BUF_SIZE bytes);
 * false when there is none or it cannot be taken. The tuples read no byte
 * of it from len on, so the rest of the buffer is not cleared. */
bool copy_user_addr(plat_u64 uaddr, plat_u32 len, plat_u8 *addr)
{
	if (!uaddr || !len)
		return false;
	return addr_to_kernel((plat_uptr)uaddr, len, addr) == 0;
}

/* The tuple of the call's socket, with the caller's address when there
 * is one (use_userdata exactly then). */
int put_tuple(filler_context *ctx, const plat_u8 *addr, plat_u32 addrlen, bool inbound)
{
	return socktuple_to_ring(ctx, call_fd(ctx), addr, addr ? addrlen : 0, addr != nullptr,
				 inbound);
}

/* The tuple with the caller's address at uaddr when it can be copied,
 * else from the socket alone. */
int put_tuple_with_user_addr(filler_context *ctx, plat_u64 uaddr, plat_u32 len, bool inbound)
{
	return socktuple_to_ring_with_user_addr(ctx, call_fd(ctx), (plat_uptr)uaddr, len, inbound);
}

plat_u32 consumer_snaplen(const filler_context *ctx)
{
	return snap_length(ctx->snap);
}

/* The data of a receive call: the bytes it returned. */
template <plat_u32 E, plat_u32 I>
int put_received(filler_context *ctx, plat_s64 ret)
{
	if (ret <= 0)
		return push_empty_param<E, I>(ctx);
	return put_user_data<E, I>(ctx, (plat_uptr)ctx->args[1], (plat_u32)ret);
}

/* send, sendto and recv have one layout, write's body and a tuple: one
 * copy of their writers serves the three, checked against sendto's row. */
constexpr plat_u32 DATA_EXIT = PPME_SOCKET_SENDTO_X;
static_assert(catalogue_layout_is<PPME_SOCKET_SEND_X, VT_ERRNO, VT_BYTES, VT_FD, VT_UINT32,
				  VT_SOCKTUPLE>() &&
		      catalogue_layout_is<DATA_EXIT, VT_ERRNO, VT_BYTES, VT_FD, VT_UINT32,
					  VT_SOCKTUPLE>() &&
		      catalogue_layout_is<PPME_SOCKET_RECV_X, VT_ERRNO, VT_BYTES, VT_FD, VT_UINT32,
					  VT_SOCKTUPLE>() &&
		      types_match_catalogue<PPME_WRITE_X, 0, VT_ERRNO, VT_BYTES, VT_FD, VT_UINT32>(),
	      "send, sendto and recv: write's body, then the tuple");

/* The parameters of send, sendto and recv before their tuple, one by one:
 * res, data, fd, size. A send's data is captured even when nothing was
 * sent; a receive's is what it returned. */
__attribute__((noinline)) int data_exit_head_general(filler_context *ctx, plat_s64 ret,
						     bool inbound)
{
	constexpr plat_u32 E = DATA_EXIT;
	const plat_u32 size = (plat_u32)ctx->args[2];

	ORVIK_TRY((put_number<E, 0>(ctx, (plat_u64)ret)));
	if (inbound)
		ORVIK_TRY((put_received<E, 1>(ctx, ret)));
	else
		ORVIK_TRY((put_user_data<E, 1>(ctx, (plat_uptr)ctx->args[1],
					       ret > 0 ? (plat_u32)ret : size)));
	ORVIK_TRY((put_fd<E, 2>(ctx)));
	return put_number<E, 3>(ctx, size);
}

/* The four parameters of send, sendto and recv before their tuple have the
 * types, order and data rules of write's (send) and read's (recv) body:
 * written in one go by it when the filler starts a record of the event's
 * five parameters and the snapshot length does not depend on the data,
 * else one by one. */
__attribute__((always_inline)) inline int data_exit_head(filler_context *ctx, plat_s64 ret,
							 bool inbound)
{
	constexpr plat_u32 HEAD_PARAMS = single_buffer::params(false);

	if (ctx->params_written != 0 || ctx->params_expected != HEAD_PARAMS + 1)
		return data_exit_head_general(ctx, ret, inbound);
	const int n = single_buffer::write_body(ctx->record_body, ctx->data_offset, ctx->data_room,
						ret, ctx->args, ctx->snap, !inbound, false);
	if (n == STATUS_SKIP)
		return data_exit_head_general(ctx, ret, inbound);
	if (n < 0)
		return n;
	ctx->data_offset += (plat_u32)n;
	ctx->data_room -= (plat_u32)n;
	ctx->params_written = HEAD_PARAMS;
	return STATUS_OK;
}

/* send and sendto: res, data, fd, size, tuple; dest is sendto's address. */
__attribute__((always_inline)) inline int send_exit(filler_context *ctx, bool with_dest)
{
	plat_s64 ret;
	ORVIK_TRY(return_value(ctx, &ret));
	ORVIK_TRY(data_exit_head(ctx, ret, OUTBOUND));
	if (ret < 0)
		return push_empty_param<DATA_EXIT, 4>(ctx);
	if (with_dest)
		return put_tuple_with_user_addr(ctx, ctx->args[4], (plat_u32)ctx->args[5], OUTBOUND);
	return put_tuple(ctx, nullptr, 0, OUTBOUND);
}

/* recvfrom's tuple: the address the kernel filled, with the length it
 * wrote back, when the caller asked for one. */
int recvfrom_tuple(filler_context *ctx)
{
	const plat_u64 uaddr = ctx->args[4];
	const plat_u64 ulenp = ctx->args[5];

	if (uaddr && ulenp) {
		plat_u32 addrlen;
		if (ppm_copy_from_user(&addrlen, (plat_uptr)ulenp, sizeof(addrlen)) != 0)
			return STATUS_BAD_USER_MEMORY;
		return put_tuple_with_user_addr(ctx, uaddr, addrlen, INBOUND);
	}
	return put_tuple(ctx, nullptr, 0, INBOUND);
}

bool read_msghdr(plat_u64 uptr, user_msghdr *h)
{
	return ppm_copy_from_user(h, (plat_uptr)uptr, sizeof(*h)) == 0;
}

/* The tuple of a message call: from the message's name when it has one
 * that can be copied, else from the socket alone. */
int message_tuple(filler_context *ctx, const user_msghdr &h, bool inbound)
{
	return put_tuple_with_user_addr(ctx, h.msg_name, h.msg_namelen, inbound);
}

/* The multi-message calls' tuple (parameter 4): only from the message's
 * own name. */
template <plat_u32 E>
int named_message_tuple(filler_context *ctx, const user_msghdr &h, bool inbound)
{
	static_assert(catalogue_place<E, 4>::type == VT_SOCKTUPLE, "the tuple is parameter 4");
	plat_u8 addr[SOCK_ADDR_BUF_SIZE] __attribute__((__uninitialized__));

	if (!copy_user_addr(h.msg_name, h.msg_namelen, addr))
		return push_empty_param<E, 4>(ctx);
	return put_tuple(ctx, addr, h.msg_namelen, inbound);
}

/* The error form of a multi-message event: res, fd, size 0, empty data and
 * tuple (and msgcontrol for recvmmsg). */
template <plat_u32 E>
int multi_message_error(filler_context *ctx, plat_s64 ret)
{
	ORVIK_TRY((put_number<E, 0>(ctx, (plat_u64)ret)));
	ORVIK_TRY((put_fd<E, 1>(ctx)));
	ORVIK_TRY((put_number<E, 2>(ctx, 0)));
	ORVIK_TRY((push_empty_param<E, 3>(ctx)));
	ORVIK_TRY((push_empty_param<E, 4>(ctx)));
	if constexpr (catalogue_nparams(E) > 5)
		return push_empty_param<E, 5>(ctx);
	return STATUS_OK;
}

/* Whether the call transferred the message this event reports. A call
 * that moved nothing still gives the event of index 0, which then has no
 * message of its own: its element was never filled in by the kernel. */
bool message_transferred(const filler_context *ctx, plat_s64 ret)
{
	return ret > 0 && ctx->message_index < (plat_u64)ret;
}

/* The element of the message this event reports. */
bool read_mmsghdr(const filler_context *ctx, user_mmsghdr *m)
{
	const plat_u64 at = ctx->args[1] + ctx->message_index * sizeof(user_mmsghdr);
	return ppm_copy_from_user(m, (plat_uptr)at, sizeof(*m)) == 0;
}

} // namespace

int f_sys_send_x(filler_context *ctx)
{
	return send_exit(ctx, false);
}

int f_sys_sendto_x(filler_context *ctx)
{
	return send_exit(ctx, true);
}

int f_sys_recv_x(filler_context *ctx)
{
	plat_s64 ret;
	ORVIK_TRY(return_value(ctx, &ret));
	ORVIK_TRY(data_exit_head(ctx, ret, INBOUND));
	if (ret < 0)
		return push_empty_param<DATA_EXIT, 4>(ctx);
	return put_tuple(ctx, nullptr, 0, INBOUND);
}

int f_sys_recvfrom_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SOCKET_RECVFROM_X;
	plat_s64 ret;
	ORVIK_TRY(return_value(ctx, &ret));

	ORVIK_TRY((put_number<E, 0>(ctx, (plat_u64)ret)));
	ORVIK_TRY((put_received<E, 1>(ctx, ret)));
	static_assert(catalogue_place<E, 2>::type == VT_SOCKTUPLE, "recvfrom's tuple");
	ORVIK_TRY((ret < 0 ? push_empty_param<E, 2>(ctx) : recvfrom_tuple(ctx)));
	ORVIK_TRY((put_fd<E, 3>(ctx)));
	/* All 32 bits of the size, as every other size. */
	return put_number<E, 4>(ctx, (plat_u32)ctx->args[2]);
}

int f_sys_sendmsg_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SOCKET_SENDMSG_X;
	plat_s64 ret;
	ORVIK_TRY(return_value(ctx, &ret));
	ORVIK_TRY((put_number<E, 0>(ctx, (plat_u64)ret)));

	user_msghdr h;
	if (!read_msghdr(ctx->args[1], &h)) {
		ORVIK_TRY((push_empty_param<E, 1>(ctx)));
		ORVIK_TRY((put_fd<E, 2>(ctx)));
		ORVIK_TRY((push_empty_param<E, 3>(ctx)));
		return push_empty_param<E, 4>(ctx);
	}
	/* The caller's whole vector, whatever the call sent, up to the room
	 * of the staging page and then the snapshot length. */
	ORVIK_TRY(parse_readv_writev_bufs(ctx, (plat_uptr)h.msg_iov, h.msg_iovlen, consumer_snaplen(ctx),
				    IOV_PUSH_DATA | IOV_IS_WRITE));
	ORVIK_TRY((put_fd<E, 2>(ctx)));
	ORVIK_TRY(parse_readv_writev_bufs(ctx, (plat_uptr)h.msg_iov, h.msg_iovlen, consumer_snaplen(ctx),
				    IOV_PUSH_SIZE | IOV_IS_WRITE));
	if (ret < 0)
		return push_empty_param<E, 4>(ctx);
	return message_tuple(ctx, h, OUTBOUND);
}

int f_sys_recvmsg_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SOCKET_RECVMSG_X;
	plat_s64 ret;
	ORVIK_TRY(return_value(ctx, &ret));
	ORVIK_TRY((put_number<E, 0>(ctx, (plat_u64)ret)));

	if (ret < 0) {
		ORVIK_TRY((put_number<E, 1>(ctx, 0)));
		ORVIK_TRY((push_empty_param<E, 2>(ctx)));
		ORVIK_TRY((push_empty_param<E, 3>(ctx)));
		ORVIK_TRY((push_empty_param<E, 4>(ctx)));
		return put_fd<E, 5>(ctx);
	}

	user_msghdr h;
	if (!read_msghdr(ctx->args[1], &h))
		return STATUS_BAD_USER_MEMORY;
	ORVIK_TRY(parse_readv_writev_bufs(ctx, (plat_uptr)h.msg_iov, h.msg_iovlen, ret,
				    IOV_PUSH_SIZE | IOV_PUSH_DATA));
	ORVIK_TRY(message_tuple(ctx, h, INBOUND));
	ORVIK_TRY((put_user_bytes<E, 4>(ctx, h.msg_control, h.msg_controllen)));
	return put_fd<E, 5>(ctx);
}

int f_sys_sendmmsg_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_SENDMMSG_X;
	plat_s64 ret;
	ORVIK_TRY(return_value(ctx, &ret));
	/* The probe's loop over message indices stops at the call's count. */
	ctx->message_count = (plat_u64)ret;

	user_mmsghdr m;
	if (!message_transferred(ctx, ret) || !read_mmsghdr(ctx, &m))
		return multi_message_error<E>(ctx, ret);

	ORVIK_TRY((put_number<E, 0>(ctx, m.msg_len)));
	ORVIK_TRY((put_fd<E, 1>(ctx)));
	ORVIK_TRY(parse_readv_writev_bufs(ctx, (plat_uptr)m.hdr.msg_iov, m.hdr.msg_iovlen,
				    consumer_snaplen(ctx),
				    IOV_PUSH_SIZE | IOV_PUSH_DATA | IOV_IS_WRITE));
	return named_message_tuple<E>(ctx, m.hdr, OUTBOUND);
}

int f_sys_recvmmsg_x(filler_context *ctx)
{
	constexpr plat_u32 E = PPME_RECVMMSG_X;
	plat_s64 ret;
	ORVIK_TRY(return_value(ctx, &ret));
	ctx->message_count = (plat_u64)ret;

	if (!message_transferred(ctx, ret))
		return multi_message_error<E>(ctx, ret);

	user_mmsghdr m;
	if (!read_mmsghdr(ctx, &m))
		return STATUS_BAD_USER_MEMORY;

	ORVIK_TRY((put_number<E, 0>(ctx, m.msg_len)));
	ORVIK_TRY((put_fd<E, 1>(ctx)));
	ORVIK_TRY(parse_readv_writev_bufs(ctx, (plat_uptr)m.hdr.msg_iov, m.hdr.msg_iovlen, m.msg_len,
				    IOV_PUSH_SIZE | IOV_PUSH_DATA));
	ORVIK_TRY(named_message_tuple<E>(ctx, m.hdr, INBOUND));
	return put_user_bytes<E, 5>(ctx, m.hdr.msg_control, m.hdr.msg_controllen);
}
