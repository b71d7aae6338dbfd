/*
 * The socket's side of addresses: a socket's own and peer names, and the
 * connection tuple of a descriptor.
 *
 * The socket's facts are read in one platform call, which holds the socket
 * only while it reads; a tuple is therefore a snapshot that may mix states
 * of a socket another thread changes at the same moment.
 */
#include "sock_addr.h"

namespace {

constexpr plat_u32 SA_PORT = 2;
constexpr plat_u32 SIN_ADDR = 4;
constexpr plat_u32 SIN6_ADDR = 8;

constexpr plat_u32 TUPLE_V4_LEN = 13;
constexpr plat_u32 TUPLE_V6_LEN = 37;
constexpr plat_u32 TUPLE_UNIX_HEAD = 17; /* code and the two ids */
constexpr plat_u32 TUPLE_UNIX_MAX = TUPLE_UNIX_HEAD + 107 + 1;

bool all_zero(const plat_u8 *p, plat_u32 n)
{
	for (plat_u32 i = 0; i < n; i++)
		if (p[i])
			return false;
	return true;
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

/* Writes code, source and destination of an IP tuple. */
plat_u16 write_ip_tuple(plat_u8 *target, plat_u8 code, plat_u32 alen, ip_end src, ip_end dst)
{
	target[0] = code;
	__builtin_memcpy(target + 1, src.addr, alen);
	put_u16(target + 1 + alen, net16(src.port_be));
	__builtin_memcpy(target + 3 + alen, dst.addr, alen);
	put_u16(target + 3 + 2 * alen, net16(dst.port_be));
	return (plat_u16)(1 + 2 * (alen + 2));
}

/* The IPv4 and IPv6 tuples differ only in the address width and where the
 * caller's address keeps it. */
plat_u16 ip_tuple(const plat_sock_info *si, const plat_u8 *own, const plat_u8 *uaddr,
		  bool use_userdata, bool is_inbound, plat_u8 *target, bool v6)
{
	const plat_u32 alen = v6 ? 16 : 4;
	const plat_u32 addr_off = v6 ? SIN6_ADDR : SIN_ADDR;
	const plat_u8 code = v6 ? PPM_AF_INET6 : PPM_AF_INET;
	const ip_end local = {own + addr_off, own + SA_PORT};
	plat_u8 peer[SOCK_ADDR_BUF_SIZE] = {};

	if (!use_userdata || !uaddr) {
		sock_getname(si, peer, true);
		const ip_end remote = {peer + addr_off, peer + SA_PORT};
		return is_inbound ? write_ip_tuple(target, code, alen, remote, local)
				  : write_ip_tuple(target, code, alen, local, remote);
	}
	const ip_end user = {uaddr + addr_off, uaddr + SA_PORT};
	if (!is_inbound)
		return write_ip_tuple(target, code, alen, local, user);

	/* A connected socket reports its own peer, whatever the caller's
	 * buffer says. */
	const plat_u8 *dport = reinterpret_cast<const plat_u8 *>(&si->dport_be);
	if (si->dport_be != 0)
		return write_ip_tuple(target, code, alen, ip_end{si->daddr, dport}, local);
	return write_ip_tuple(target, code, alen, user, local);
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

plat_u16 fd_to_socktuple(plat_s32 fd, const plat_u8 *uaddr, plat_u32 ulen, bool use_userdata,
			 bool is_inbound, plat_u8 *target, plat_u32 capacity)
{
	plat_sock_info si = {};

	if (plat_sock_lookup(fd, PLAT_SI_INET | PLAT_SI_UNIX, &si) != 0 || !si.has_sk)
		return 0;

	plat_u8 own[SOCK_ADDR_BUF_SIZE] = {};
	if (sock_getname(&si, own, false) != 0)
		return 0;

	switch (si.family) {
	case PLAT_AF_INET:
		if (capacity < TUPLE_V4_LEN)
			return 0;
		return ip_tuple(&si, own, uaddr, use_userdata, is_inbound, target, false);
	case PLAT_AF_INET6:
		if (capacity < TUPLE_V6_LEN)
			return 0;
		return ip_tuple(&si, own, uaddr, use_userdata, is_inbound, target, true);
	case PLAT_AF_UNIX:
		if (capacity < TUPLE_UNIX_MAX)
			return 0;
		return unix_tuple(&si, own, uaddr, ulen, is_inbound, target);
	default:
		return 0;
	}
}
