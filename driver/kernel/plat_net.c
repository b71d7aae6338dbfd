// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Socket facts of a descriptor of the current task, for the core's
 * addresses, tuples and snapshot lengths. Read through the kernel's own
 * structures and accessors; the same code serves 6.1 and 6.12 (the
 * structures it reads are public and unchanged between them).
 *
 * The file is held by the kernel's own rules for its lockless look-ups
 * (fd_hold.h, fdget's way): borrowed without a reference while the task's
 * descriptor table is not shared, since no other task can then close the
 * descriptor while this one runs its probe, and with a counted reference
 * otherwise. A look-up under rcu_read_lock alone would not do: the file
 * and its struct socket outlive a grace period, but the sock does not for
 * every family (a UNIX, raw or never-bound UDP sock is freed as soon as
 * another thread's close releases the file), and the fields read here live
 * in the sock.
 */
#include <linux/file.h>
#include <linux/ipv6.h>
#include <linux/net.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <net/af_unix.h>
#include <net/inet_sock.h>
#include <net/ipv6.h>
#include <net/sock.h>

#include "platform/platform.h"
#include "fd_hold.h"
#include "plat_user_read.h"

static void read_unix_name(struct sock *sk, struct plat_sock_name *out)
{
	/* Published with a release store when the socket is bound, and kept
	 * until the socket is destroyed. */
	struct unix_address *addr = smp_load_acquire(&unix_sk(sk)->addr);
	unsigned int len;

	out->len = 0;
	if (!addr)
		return;
	len = addr->len < 0 ? 0 : (unsigned int)addr->len;
	if (len > sizeof(out->bytes))
		len = sizeof(out->bytes);
	memcpy(out->bytes, addr->name, len);
	out->len = len;
}

static void read_inet(struct sock *sk, struct plat_sock_info *o)
{
	const struct inet_sock *inet = inet_sk(sk);

	/* Read without the socket lock, as the fields are: another thread
	 * binding or connecting at this moment gives a mixed snapshot, never
	 * a torn field. */
	o->sport_be = (plat_u16)READ_ONCE(inet->inet_sport);
	o->dport_be = (plat_u16)READ_ONCE(sk->sk_dport);
	if (sk->sk_family == AF_INET) {
		const __be32 rcv = READ_ONCE(sk->sk_rcv_saddr);
		const __be32 src = READ_ONCE(inet->inet_saddr);
		const __be32 dst = READ_ONCE(sk->sk_daddr);

		memcpy(o->rcv_saddr, &rcv, 4);
		memcpy(o->src_saddr, &src, 4);
		memcpy(o->daddr, &dst, 4);
		return;
	}
#if IS_ENABLED(CONFIG_IPV6)
	{
		const struct ipv6_pinfo *np = inet6_sk(sk);

		memcpy(o->rcv_saddr, &sk->sk_v6_rcv_saddr, 16);
		if (np)
			memcpy(o->src_saddr, &np->saddr, 16);
		else
			memset(o->src_saddr, 0, 16);
		memcpy(o->daddr, &sk->sk_v6_daddr, 16);
	}
#endif
}

/* The lock of a UNIX socket's peer link, where taking it cannot wait:
 * where spin locks sleep (PREEMPT_RT) only a free lock is taken. */
static __always_inline bool unix_state_lock_now(struct sock *sk)
{
	if (IS_ENABLED(CONFIG_PREEMPT_RT))
		return spin_trylock(&unix_sk(sk)->lock);
	unix_state_lock(sk);
	return true;
}

static void read_unix(struct sock *sk, struct plat_sock_info *o)
{
	struct sock *peer;

	read_unix_name(sk, &o->own_name);
	/* The socket holds a reference on its peer for as long as the peer
	 * link points at it, and the link only changes under this lock: a
	 * peer read under it cannot be released by a concurrent connect or
	 * close. Without the lock the peer's id is still right to read (a
	 * number, never followed), but not its name: while another thread
	 * of the task connects the socket the name is unknown (length 0). */
	if (!unix_state_lock_now(sk)) {
		o->peer_id = (plat_u64)(unsigned long)READ_ONCE(unix_peer(sk));
		o->peer_name.len = 0;
		return;
	}
	peer = unix_peer(sk);
	o->peer_id = (plat_u64)(unsigned long)peer;
	if (peer)
		read_unix_name(peer, &o->peer_name);
	else
		o->peer_name.len = 0;
	unix_state_unlock(sk);
}

int plat_sock_lookup(plat_s32 fd, plat_u32 want, struct plat_sock_info *out)
{
	struct fd_hold h;
	struct socket *sock;
	struct sock *sk;

	if (!fd_hold_get((unsigned int)fd, &h))
		return -PLAT_EBADF;
	/* An O_PATH file is no socket's: sock_from_file knows a socket's file
	 * by its operations. */
	sock = sock_from_file(h.file);
	if (!sock) {
		fd_hold_put(&h);
		return -PLAT_ENOTSOCK;
	}
	sk = sock->sk;
	if (!sk) {
		out->has_sk = 0;
		goto done;
	}
	out->has_sk = 1;
	out->family = sk->sk_family;
	if ((want & PLAT_SI_INET) && (sk->sk_family == AF_INET || sk->sk_family == AF_INET6))
		read_inet(sk, out);
	if (want & PLAT_SI_UNIX) {
		out->sk_id = (plat_u64)(unsigned long)sk;
		if (sk->sk_family == AF_UNIX)
			read_unix(sk, out);
		else
			out->peer_id = 0;
	}
	if (want & PLAT_SI_BACKLOG) {
		out->ack_backlog = READ_ONCE(sk->sk_ack_backlog);
		out->max_ack_backlog = READ_ONCE(sk->sk_max_ack_backlog);
	}
done:
	fd_hold_put(&h);
	return 0;
}

/* The words of an address of one of the common lengths (8-byte words,
 * then a 4-byte tail), read one by one: a few loads where a copy of any
 * length takes a call and its loops. The bytes read before the first read
 * that faults. */
static __always_inline unsigned int read_addr_words(plat_u8 *dst, const void __user *src,
						    unsigned int words, bool tail32)
{
	const u64 __user *w = src;
	unsigned int done = 0;
	unsigned int i;

	if (!ORVIK_USER_RANGE_BEGIN(src, words * sizeof(u64) + (tail32 ? sizeof(u32) : 0)))
		return 0;
	for (i = 0; i < words; i++) {
		u64 v;

		if (ORVIK_USER_READ(v, w + i))
			goto out;
		memcpy(dst + done, &v, sizeof(v));
		done += sizeof(v);
	}
	if (tail32) {
		u32 v;

		if (ORVIK_USER_READ(v, (const u32 __user *)(w + words)))
			goto out;
		memcpy(dst + done, &v, sizeof(v));
		done += sizeof(v);
	}
out:
	ORVIK_USER_RANGE_END();
	return done;
}

plat_size plat_sockaddr_from_user(plat_u8 *dst, plat_uptr src, plat_u32 len)
{
	const void __user *usrc = (const void __user *)src;
	plat_size left;

	BUILD_BUG_ON(sizeof(struct sockaddr_in) != 2 * sizeof(u64));
	BUILD_BUG_ON(sizeof(struct sockaddr_in6) != 3 * sizeof(u64) + sizeof(u32));
	if (len > 128)
		return len;
	/* The IPv4 and IPv6 lengths in words; any other length is copied (and
	 * checked) as it comes. */
	pagefault_disable();
	switch (len) {
	case sizeof(struct sockaddr_in):
		left = len - read_addr_words(dst, usrc, 2, false);
		break;
	case sizeof(struct sockaddr_in6):
		left = len - read_addr_words(dst, usrc, 3, true);
		break;
	default:
		left = access_ok(usrc, len) ? __copy_from_user_inatomic(dst, usrc, len) : len;
		break;
	}
	pagefault_enable();
	return left;
}
