/*
 * Simulated sockets: a socket table of the current task keyed by
 * descriptor number, behind plat_sock_lookup. A test puts the sockets a case
 * needs at the descriptors it uses; every other descriptor is unknown
 * (EBADF) unless it is marked as a non-socket file (ENOTSOCK).
 *
 * The table is per simulated task and socket-specific, so it sits beside
 * any other simulated descriptor facts without sharing their state.
 * sim::reset() empties it.
 */
#ifndef ORVIK_SIM_NET_H
#define ORVIK_SIM_NET_H

#include <string>
#include <vector>

#include "../src/platform/platform.h"

namespace sim {

/* One simulated socket, as the kernel would report it. Ports are host
 * numbers here; addresses are the bytes in network order. */
struct sim_socket {
	bool has_sk = true;
	plat_u16 family = PLAT_AF_INET;
	plat_u8 rcv_saddr[16] = {};
	plat_u8 src_saddr[16] = {};
	plat_u8 daddr[16] = {};
	plat_u16 sport = 0;
	plat_u16 dport = 0;
	plat_u64 sk_id = 0;
	plat_u64 peer_id = 0;
	std::vector<plat_u8> own_name;  /* bound sockaddr_un bytes, empty for none */
	std::vector<plat_u8> peer_name; /* the peer's bound name */
	plat_u32 ack_backlog = 0;
	plat_u32 max_ack_backlog = 0;
};

/* Builders for the common cases. Addresses in text form ("127.0.0.1",
 * "::1"); abort on a malformed one. */
sim_socket inet4_socket(const std::string &local, plat_u16 sport, const std::string &remote,
			plat_u16 dport);
sim_socket inet6_socket(const std::string &local, plat_u16 sport, const std::string &remote,
			plat_u16 dport);
/* A UNIX socket with kernel ids; names are sun_path contents (a leading
 * '\0' for an abstract name, "" for none), stored with the family and the
 * name's length as the kernel keeps a bound address. */
sim_socket unix_socket(plat_u64 sk_id, plat_u64 peer_id, const std::string &own_path,
		       const std::string &peer_path);
/* The bytes of a sockaddr_un for path: family and the path, no 0 byte. */
std::vector<plat_u8> sockaddr_un_bytes(const std::string &path);

/* Socket table of the current task. */
void put_socket(plat_s32 fd, const sim_socket &s);
void put_non_socket(plat_s32 fd); /* a pipe or a file: ENOTSOCK */
void close_fd(plat_s32 fd);

/* Socket look-ups made so far (every plat_sock_lookup call that found a
 * socket or a file), and the groups the last call asked for. */
int socket_lookups();
plat_u32 last_socket_want();

/* Empties the table and the counters; sim::reset() calls it. */
void net_reset();

} // namespace sim

#endif
