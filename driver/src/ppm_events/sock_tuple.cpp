/*
 * The socket's side of addresses: a socket's own and peer names, and the
 * connection tuple of a descriptor.
 *
 * The socket's facts are read in one platform call, which holds the socket
 * only while it reads; a tuple is therefore a snapshot that may mix states
 * of a socket another thread changes at the same moment. An IP tuple is
 * built straight from those facts; the fillers' writer puts it in place in
 * the record when it fits.
 */
#include "sock_addr.h"
#include "param_writer.h"

namespace {

constexpr plat_u32 SA_PORT = 2;
constexpr plat_u32 SIN_ADDR = 4;
constexpr plat_u32 SIN6_ADDR = 8;

constexpr plat_u32 TUPLE_V4_LEN = 13;
constexpr plat_u32 TUPLE_V6_LEN = 37;
constexpr plat_u32 TUPLE_UNIX_HEAD = 17; /* code and the two ids */
constexpr plat_u32 TUPLE_UNIX_MAX = TUPLE_UNIX_HEAD + 107 + 1;

/* Whether the n bytes at p (an IPv4 or IPv6 address) are all 0: tested a
 * word at a time, since n is a constant where it is inlined. */
__attribute__((always_inline)) inline bool all_zero(const plat_u8 *p, plat_u32 n)
{
	plat_u64 bits = 0;
	plat_u32 i = 0;

	for (; i + 8 <= n; i += 8) {
		plat_u64 w;
		__builtin_memcpy(&w, p + i, sizeof(w));
		bits |= w;
	}
	for (; i + 4 <= n; i += 4) {
		plat_u32 w;
		__builtin_memcpy(&w, p + i, sizeof(w));
		bits |= w;
	}
	for (; i < n; i++)
		bits |= p[i];
	return bits == 0;
}

void put_family(plat_u8 *addr, plat_u16 family)
{
	__builtin_memcpy(addr, &family, sizeof(family));
}

plat_u16 net16(const plat_u8 *p)
{
	return (plat_u16)((p[0] << 8) | p[1]);
}

void put_u16(plat_u8 *dst, plat_u16 v)
{
	__builtin_memcpy(dst, &v, sizeof(v));
}

void put_u64(plat_u8 *dst, plat_u64 v)
{
	__builtin_memcpy(dst, &v, sizeof(v));
}

/* One end of an IP connection: address bytes as they stand, port in
 * network order. */
struct ip_end {
	const plat_u8 *addr;
	const plat_u8 *port_be;
};

const plat_u8 *bytes_of(const plat_u16 *v)
{
	return reinterpret_cast<const plat_u8 *>(v);
}

/* Writes code, source and destination of an IP tuple. */
template <bool V6>
__attribute__((always_inline)) inline plat_u16 write_ip_tuple(plat_u8 *target, ip_end src,
							     ip_end dst)
{
	constexpr plat_u32 alen = V6 ? 16 : 4;

	target[0] = V6 ? PPM_AF_INET6 : PPM_AF_INET;
	__builtin_memcpy(target + 1, src.addr, alen);
	put_u16(target + 1 + alen, net16(src.port_be));
	__builtin_memcpy(target + 3 + alen, dst.addr, alen);
	put_u16(target + 3 + 2 * alen, net16(dst.port_be));
	return (plat_u16)(1 + 2 * (alen + 2));
}

template <bool V6>
plat_u16 ip_tuple_short_addr(const plat_sock_info *si, const plat_u8 *uaddr, plat_u32 ulen,
			     bool is_inbound, plat_u8 *target);

/* The IPv4 and IPv6 tuples differ only in the address width and where the
 * caller's address keeps it. The socket's own end is its bound address, or
 * the source address it chose when bound to none (as sock_getname). */
template <bool V6>
__attribute__((always_inline)) inline plat_u16 ip_tuple(const plat_sock_info *si,
							 const plat_u8 *uaddr, plat_u32 ulen,
							 bool use_userdata, bool is_inbound,
							 plat_u8 *target)
{
	constexpr plat_u32 alen = V6 ? 16 : 4;
	constexpr plat_u32 addr_off = V6 ? SIN6_ADDR : SIN_ADDR;
	constexpr plat_u32 fields_end = addr_off + alen;
	const plat_u8 *own = all_zero(si->rcv_saddr, alen) ? si->src_saddr : si->rcv_saddr;
	const ip_end local = {own, bytes_of(&si->sport_be)};
	const ip_end peer = {si->daddr, bytes_of(&si->dport_be)};

	if (!use_userdata || !uaddr)
		return is_inbound ? write_ip_tuple<V6>(target, peer, local)
				  : write_ip_tuple<V6>(target, local, peer);

	/* The caller's address counts as 0 from its length on. */
	if (ulen < fields_end)
		return ip_tuple_short_addr<V6>(si, uaddr, ulen, is_inbound, target);
	const ip_end user = {uaddr + addr_off, uaddr + SA_PORT};
	if (!is_inbound)
		return write_ip_tuple<V6>(target, local, user);

	/* A connected socket reports its own peer, whatever the caller's
	 * buffer says. */
	if (si->dport_be != 0)
		return write_ip_tuple<V6>(target, peer, local);
	return write_ip_tuple<V6>(target, user, local);
}

plat_u16 unix_tuple(const plat_sock_info *si, const plat_u8 *own, const plat_u8 *uaddr,
		    plat_u32 ulen, bool is_inbound, plat_u8 *target)
{
	plat_u8 peer_name[SOCK_ADDR_BUF_SIZE] = {};
	const plat_u8 *chosen = own;

	target[0] = PPM_AF_UNIX;
	if (is_inbound) {
		put_u64(target + 1, si->sk_id);
		put_u64(target + 9, si->peer_id);
	} else {
		put_u64(target + 1, si->peer_id);
		put_u64(target + 9, si->sk_id);
		sock_getname(si, peer_name, true);
		chosen = peer_name;
	}

	plat_u8 *path = target + TUPLE_UNIX_HEAD;
	plat_u32 n;
	if (chosen[2] != 0 || chosen[3] != 0) {
		n = render_unix_path(chosen, SOCK_ADDR_BUF_SIZE, path);
	} else if (uaddr && !is_inbound) {
		/* Neither end has a name: an outbound call shows where the
		 * caller sent to. */
		const plat_u32 end = ulen >= SOCK_ADDR_BUF_SIZE ? SOCK_ADDR_BUF_SIZE - 1 : ulen;
		n = render_unix_path(uaddr, end, path);
	} else {
		path[0] = 0;
		n = 0;
	}
	return (plat_u16)(TUPLE_UNIX_HEAD + n + 1);
}

} // namespace

int sock_getname(const struct plat_sock_info *sock, plat_u8 *addr, bool peer)
{
	switch (sock->family) {
	case PLAT_AF_INET:
		put_family(addr, PLAT_AF_INET);
		if (peer) {
			__builtin_memcpy(addr + SA_PORT, &sock->dport_be, 2);
			__builtin_memcpy(addr + SIN_ADDR, sock->daddr, 4);
		} else {
			__builtin_memcpy(addr + SA_PORT, &sock->sport_be, 2);
			const plat_u8 *a = all_zero(sock->rcv_saddr, 4) ? sock->src_saddr : sock->rcv_saddr;
			__builtin_memcpy(addr + SIN_ADDR, a, 4);
		}
		return 0;
	case PLAT_AF_INET6:
		put_family(addr, PLAT_AF_INET6);
		if (peer) {
			__builtin_memcpy(addr + SA_PORT, &sock->dport_be, 2);
			__builtin_memcpy(addr + SIN6_ADDR, sock->daddr, 16);
		} else {
			__builtin_memcpy(addr + SA_PORT, &sock->sport_be, 2);
			const plat_u8 *a = all_zero(sock->rcv_saddr, 16) ? sock->src_saddr : sock->rcv_saddr;
			__builtin_memcpy(addr + SIN6_ADDR, a, 16);
		}
		return 0;
	case PLAT_AF_UNIX: {
		const plat_sock_name *name = peer ? &sock->peer_name : &sock->own_name;
		if (name->len) {
			const plat_u32 n = name->len < SOCK_ADDR_BUF_SIZE ? name->len : SOCK_ADDR_BUF_SIZE;
			__builtin_memcpy(addr, name->bytes, n);
		} else {
			put_family(addr, PLAT_AF_UNIX);
			addr[2] = 0;
			addr[3] = 0;
		}
		return 0;
	}
	default:
		return -PLAT_ENOTCONN;
	}
}

namespace {

/* A caller's address shorter than the fields an IP tuple reads, read
 * through a copy that is 0 past its length. Apart, so that the common
 * tuple keeps no buffer of its own. */
template <bool V6>
__attribute__((noinline)) plat_u16 ip_tuple_short_addr(const plat_sock_info *si,
							const plat_u8 *uaddr, plat_u32 ulen,
							bool is_inbound, plat_u8 *target)
{
	constexpr plat_u32 fields_end = V6 ? SIN6_ADDR + 16 : SIN_ADDR + 4;
	plat_u8 head[fields_end] = {};

	__builtin_memcpy(head, uaddr, ulen);
	return ip_tuple<V6>(si, head, fields_end, true, is_inbound, target);
}

/* The tuple of the socket whose facts si holds (has_sk set). */
plat_u16 tuple_of(const plat_sock_info *si, const plat_u8 *uaddr, plat_u32 ulen,
		  bool use_userdata, bool is_inbound, plat_u8 *target, plat_u32 capacity)
{
	switch (si->family) {
	case PLAT_AF_INET:
		if (capacity < TUPLE_V4_LEN)
			return 0;
		return ip_tuple<false>(si, uaddr, ulen, use_userdata, is_inbound, target);
	case PLAT_AF_INET6:
		if (capacity < TUPLE_V6_LEN)
			return 0;
		return ip_tuple<true>(si, uaddr, ulen, use_userdata, is_inbound, target);
	case PLAT_AF_UNIX: {
		if (capacity < TUPLE_UNIX_MAX)
			return 0;
		/* The name is rendered up to its 0 byte: the bytes past the
		 * socket's name must be 0, as in a cleared buffer. */
		plat_u8 own[SOCK_ADDR_BUF_SIZE] = {};
		sock_getname(si, own, false);
		return unix_tuple(si, own, uaddr, ulen, is_inbound, target);
	}
	default:
		return 0;
	}
}

/* The length of the IP tuple of a socket of family, 0 for another family. */
plat_u32 ip_tuple_len(plat_u16 family)
{
	return family == PLAT_AF_INET ? TUPLE_V4_LEN : family == PLAT_AF_INET6 ? TUPLE_V6_LEN : 0;
}

/* The IP tuple of an IPv4 or IPv6 socket at dst; its length. */
__attribute__((always_inline)) inline plat_u16 write_ip_tuple_of(const plat_sock_info *si,
								 const plat_u8 *uaddr,
								 plat_u32 ulen, bool use_userdata,
								 bool is_inbound, plat_u8 *dst)
{
	if (si->family == PLAT_AF_INET6)
		return ip_tuple<true>(si, uaddr, ulen, use_userdata, is_inbound, dst);
	return ip_tuple<false>(si, uaddr, ulen, use_userdata, is_inbound, dst);
}

/* The socket facts a tuple needs: set for the socket's family by the
 * look-up, so the record is not cleared first. */
bool tuple_facts(plat_s32 fd, plat_sock_info *si)
{
	return plat_sock_lookup(fd, PLAT_SI_INET | PLAT_SI_UNIX, si) == 0 && si->has_sk;
}

/* Where an IP tuple of len bytes goes when it is the record's next
 * parameter and fits as the general writer lets a block fit (strictly
 * below the room and the largest parameter); null otherwise. */
plat_u8 *tuple_slot(const filler_context *ctx, plat_u32 len)
{
	const plat_u32 i = ctx->params_written;

	if (i >= ctx->params_expected ||
	    g_event_info[ctx->event_type].params[i].type != VT_SOCKTUPLE ||
	    len >= ctx->data_room || len >= PPM_MAX_ARG_SIZE)
		return nullptr;
	return ctx->record_body + ctx->data_offset;
}

/* Books the len bytes written at tuple_slot as the next parameter. */
int commit_tuple(filler_context *ctx, plat_u16 len)
{
	__builtin_memcpy(ctx->record_body + 2 * ctx->params_written, &len, sizeof(len));
	ctx->data_offset += len;
	ctx->data_room -= len;
	ctx->params_written += 1;
	return STATUS_OK;
}

} // namespace

plat_u16 fd_to_socktuple(plat_s32 fd, const plat_u8 *uaddr, plat_u32 ulen, bool use_userdata,
			 bool is_inbound, plat_u8 *target, plat_u32 capacity)
{
	plat_sock_info si __attribute__((__uninitialized__));

	if (!tuple_facts(fd, &si))
		return 0;
	return tuple_of(&si, uaddr, ulen, use_userdata, is_inbound, target, capacity);
}

namespace {

/* Where the general writer could refuse or cut a tuple of at most `most`
 * bytes, it decides. */
bool tuple_may_not_fit(plat_u32 most, plat_u32 room)
{
	return most >= room || most >= PPM_MAX_ARG_SIZE;
}

/* The caller's address copied into addr as socktuple_to_ring_with_user_addr
 * copies it; false when it is not used. */
__attribute__((always_inline)) inline bool caller_addr(plat_uptr uaddr, plat_u32 ulen,
						       plat_u8 *addr)
{
	return uaddr && ulen && addr_to_kernel(uaddr, ulen, addr) == 0;
}

/* socktuple_in_place for a socket whose IP facts showed another family:
 * looked up again with every fact a tuple may need (the socket behind fd
 * may have changed meanwhile, and is taken as found). */
__attribute__((noinline)) int any_socktuple_in_place(plat_s32 fd, plat_uptr uaddr, plat_u32 ulen,
						     bool is_inbound, plat_u8 *dst, plat_u32 room)
{
	plat_sock_info si __attribute__((__uninitialized__));

	if (!tuple_facts(fd, &si))
		return 0;
	const plat_u32 ip_len = ip_tuple_len(si.family);
	const plat_u32 most = ip_len ? ip_len : si.family == PLAT_AF_UNIX ? TUPLE_UNIX_MAX : 0;
	if (most == 0)
		return 0;
	if (tuple_may_not_fit(most, room))
		return STATUS_SKIP;
	plat_u8 addr[SOCK_ADDR_BUF_SIZE] __attribute__((__uninitialized__));
	const bool with_addr = caller_addr(uaddr, ulen, addr);
	return tuple_of(&si, with_addr ? addr : nullptr, with_addr ? ulen : 0, with_addr, is_inbound,
			dst, most);
}

} // namespace

int socktuple_in_place(plat_s32 fd, plat_uptr uaddr, plat_u32 ulen, bool is_inbound, plat_u8 *dst,
		       plat_u32 room)
{
	plat_sock_info si __attribute__((__uninitialized__));

	/* The IP facts first: the common sockets need no others. */
	if (plat_sock_lookup(fd, PLAT_SI_INET, &si) != 0 || !si.has_sk)
		return 0;
	const plat_u32 len = ip_tuple_len(si.family);
	if (len == 0)
		return any_socktuple_in_place(fd, uaddr, ulen, is_inbound, dst, room);
	if (tuple_may_not_fit(len, room))
		return STATUS_SKIP;

	/* Not cleared: the tuples read no byte of it from ulen on. */
	plat_u8 addr[SOCK_ADDR_BUF_SIZE] __attribute__((__uninitialized__));
	const bool with_addr = caller_addr(uaddr, ulen, addr);
	return write_ip_tuple_of(&si, with_addr ? addr : nullptr, with_addr ? ulen : 0, with_addr,
				 is_inbound, dst);
}

namespace {

__attribute__((always_inline)) inline int tuple_to_ring(filler_context *ctx, plat_s32 fd,
							const plat_u8 *uaddr, plat_u32 ulen,
							bool use_userdata, bool is_inbound)
{
	plat_sock_info si __attribute__((__uninitialized__));

	if (!tuple_facts(fd, &si))
		return push_empty_param(ctx);

	/* An IP tuple has a fixed length: written in place. */
	if (const plat_u32 len = ip_tuple_len(si.family)) {
		if (plat_u8 *dst = tuple_slot(ctx, len))
			return commit_tuple(ctx, write_ip_tuple_of(&si, uaddr, ulen, use_userdata,
								   is_inbound, dst));
	}

	/* Everything else, and every failure, the general way: built in the
	 * string storage and handed to the writer. */
	const plat_u16 n = tuple_of(&si, uaddr, ulen, use_userdata, is_inbound, ctx->string_storage,
				    STRING_STORAGE_SIZE);
	if (n == 0)
		return push_empty_param(ctx);
	return write_kernel_mem(ctx, ctx->string_storage, n);
}

} // namespace

int socktuple_to_ring(filler_context *ctx, plat_s32 fd, const plat_u8 *uaddr, plat_u32 ulen,
		      bool use_userdata, bool is_inbound)
{
	return tuple_to_ring(ctx, fd, uaddr, ulen, use_userdata, is_inbound);
}

int socktuple_to_ring_with_user_addr(filler_context *ctx, plat_s32 fd, plat_uptr uaddr,
				     plat_u32 ulen, bool is_inbound)
{
	/* Not cleared: the tuples read no byte of it from ulen on. */
	plat_u8 addr[SOCK_ADDR_BUF_SIZE] __attribute__((__uninitialized__));

	if (caller_addr(uaddr, ulen, addr))
		return tuple_to_ring(ctx, fd, addr, ulen, true, is_inbound);
	return tuple_to_ring(ctx, fd, nullptr, 0, false, is_inbound);
}
