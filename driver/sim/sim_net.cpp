/*
 * The simulated socket table behind plat_sock_lookup.
 */
#include "sim_net.h"
#include "sim.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

struct fd_entry {
	bool is_socket = false;
	sim::sim_socket sock;
};

struct net_state {
	std::map<plat_task *, std::map<plat_s32, fd_entry>> tables;
	int lookups = 0;
	plat_u32 last_want = 0;
};

net_state &n()
{
	static net_state instance;
	return instance;
}

std::map<plat_s32, fd_entry> &current_table()
{
	return n().tables[plat_current()];
}

void parse(int af, const std::string &text, plat_u8 *out)
{
	if (text.empty())
		return;
	if (inet_pton(af, text.c_str(), out) != 1)
		abort();
}

/* What the record holds where the kernel's look-up leaves a field
 * undefined: a core that reads such a field sees these bytes in its
 * output instead of the zeros of a cleared record. */
constexpr int UNDEFINED_BYTE = 0xA5;

template <typename T> void undefined(T *field)
{
	memset(field, UNDEFINED_BYTE, sizeof(*field));
}

void fill_name(plat_sock_name *dst, const std::vector<plat_u8> &src)
{
	undefined(&dst->bytes);
	dst->len = (plat_u32)(src.size() < sizeof(dst->bytes) ? src.size() : sizeof(dst->bytes));
	if (dst->len)
		memcpy(dst->bytes, src.data(), dst->len);
}

/* An address field: 16 bytes of an IPv6 address, the first 4 of an IPv4
 * one. */
void fill_addr(plat_u8 *dst, const plat_u8 *src, bool v6)
{
	memset(dst, UNDEFINED_BYTE, 16);
	memcpy(dst, src, v6 ? 16 : 4);
}

/* A connected inet socket of family (af for the address text). */
sim::sim_socket inet_socket(plat_u16 family, int af, const std::string &local, plat_u16 sport,
			    const std::string &remote, plat_u16 dport)
{
	sim::sim_socket s;
	s.family = family;
	parse(af, local, s.rcv_saddr);
	parse(af, remote, s.daddr);
	s.sport = sport;
	s.dport = dport;
	return s;
}

} // namespace

namespace sim {

sim_socket inet4_socket(const std::string &local, plat_u16 sport, const std::string &remote,
			plat_u16 dport)
{
	return inet_socket(PLAT_AF_INET, AF_INET, local, sport, remote, dport);
}

sim_socket inet6_socket(const std::string &local, plat_u16 sport, const std::string &remote,
			plat_u16 dport)
{
	return inet_socket(PLAT_AF_INET6, AF_INET6, local, sport, remote, dport);
}

std::vector<plat_u8> sockaddr_un_bytes(const std::string &path)
{
	std::vector<plat_u8> b(2 + path.size());
	const plat_u16 family = PLAT_AF_UNIX;
	memcpy(b.data(), &family, 2);
	memcpy(b.data() + 2, path.data(), path.size());
	return b;
}

sim_socket unix_socket(plat_u64 sk_id, plat_u64 peer_id, const std::string &own_path,
		       const std::string &peer_path)
{
	sim_socket s;
	s.family = PLAT_AF_UNIX;
	s.sk_id = sk_id;
	s.peer_id = peer_id;
	if (!own_path.empty())
		s.own_name = sockaddr_un_bytes(own_path);
	if (!peer_path.empty())
		s.peer_name = sockaddr_un_bytes(peer_path);
	return s;
}

void put_socket(plat_s32 fd, const sim_socket &s)
{
	fd_entry e;
	e.is_socket = true;
	e.sock = s;
	current_table()[fd] = e;
}

void put_non_socket(plat_s32 fd)
{
	current_table()[fd] = fd_entry{};
}

void close_fd(plat_s32 fd)
{
	current_table().erase(fd);
}

int socket_lookups() { return n().lookups; }
plat_u32 last_socket_want() { return n().last_want; }

void net_reset()
{
	n().tables.clear();
	n().lookups = 0;
	n().last_want = 0;
}

} // namespace sim

extern "C" int plat_sock_lookup(plat_s32 fd, plat_u32 want, struct plat_sock_info *out)
{
	auto &table = current_table();
	auto it = table.find(fd);

	if (it == table.end())
		return -PLAT_EBADF;
	n().lookups++;
	n().last_want = want;
	if (!it->second.is_socket)
		return -PLAT_ENOTSOCK;

	const sim::sim_socket &s = it->second.sock;
	if (!s.has_sk) {
		out->has_sk = 0;
		return 0;
	}
	/* Only the groups asked for, as the kernel glue reads them: a core
	 * that forgets a group sees the fields it did not ask for unchanged,
	 * and one that reads a field that does not apply to the family sees
	 * undefined bytes. */
	out->has_sk = 1;
	out->family = s.family;
	const bool inet = s.family == PLAT_AF_INET || s.family == PLAT_AF_INET6;
	if (want & PLAT_SI_INET) {
		if (inet) {
			const bool v6 = s.family == PLAT_AF_INET6;
			fill_addr(out->rcv_saddr, s.rcv_saddr, v6);
			fill_addr(out->src_saddr, s.src_saddr, v6);
			fill_addr(out->daddr, s.daddr, v6);
			out->sport_be = htons(s.sport);
			out->dport_be = htons(s.dport);
		} else {
			undefined(&out->rcv_saddr);
			undefined(&out->src_saddr);
			undefined(&out->daddr);
			undefined(&out->sport_be);
			undefined(&out->dport_be);
		}
	}
	if (want & PLAT_SI_UNIX) {
		out->sk_id = s.sk_id;
		out->peer_id = 0;
		if (s.family == PLAT_AF_UNIX) {
			out->peer_id = s.peer_id;
			fill_name(&out->own_name, s.own_name);
			fill_name(&out->peer_name, s.peer_id ? s.peer_name : std::vector<plat_u8>{});
		} else {
			undefined(&out->own_name);
			undefined(&out->peer_name);
		}
	}
	if (want & PLAT_SI_BACKLOG) {
		out->ack_backlog = s.ack_backlog;
		out->max_ack_backlog = s.max_ack_backlog;
	}
	return 0;
}

extern "C" plat_size plat_sockaddr_from_user(plat_u8 *dst, plat_uptr src, plat_u32 len)
{
	if (len > 128)
		return len;
	return plat_copy_from_user_nofault(dst, src, len);
}
