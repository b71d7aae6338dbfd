/*
 * Socket addresses and connection tuples as events carry them.
 *
 * "addr" parameters (VT_SOCKADDR) are one address as a caller handed it to
 * bind or connect; "tuple" parameters (VT_SOCKTUPLE) are both ends of the
 * connection behind a descriptor. Fillers copy the caller's address with
 * addr_to_kernel, encode it with pack_addr or build a tuple with
 * fd_to_socktuple into the string storage, then write the bytes as kernel
 * memory with the returned length (0 gives an empty parameter), or write
 * the tuple in one step with socktuple_to_ring.
 *
 * Encodings (ports in host order, addresses as they stand in the socket
 * address, i.e. network order):
 *   addr  IPv4  code 2, address 4, port 2                          7 bytes
 *         IPv6  code 10, address 16, port 2                        19 bytes
 *         UNIX  code 1, path and its 0 byte                        2..109 bytes
 *   tuple IPv4  code 2, src 4, sport 2, dst 4, dport 2             13 bytes
 *         IPv6  code 10, src 16, sport 2, dst 16, dport 2          37 bytes
 *         UNIX  code 1, src id 8, dst id 8, path and its 0 byte    18..125 bytes
 */
#ifndef ORVIK_SOCK_ADDR_H
#define ORVIK_SOCK_ADDR_H

#include "../platform/platform.h"

struct filler_context;

/* Size of every kernel-side address buffer (the kernel's sockaddr_storage),
 * and the longest user address accepted. */
constexpr plat_u32 SOCK_ADDR_BUF_SIZE = 128;

/* Family codes of the encodings. */
constexpr plat_u8 PPM_AF_UNIX = 1;
constexpr plat_u8 PPM_AF_INET = 2;
constexpr plat_u8 PPM_AF_INET6 = 10;

/* The code of a kernel address family: its low 8 bits, with 27, 28 and
 * everything from 40 up mapped to 0 (AF_UNSPEC). */
plat_u8 socket_family_to_code(plat_u64 family);

/* Copies a caller's address of len bytes into the 128-byte buffer addr.
 * 0; -PLAT_EINVAL when len (unsigned) exceeds 128; -PLAT_EFAULT when the
 * memory cannot be read. A length of 0 copies nothing and succeeds.
 * Callers clear addr first and treat a null pointer or length 0 as "no
 * address" without calling. */
static inline int addr_to_kernel(plat_uptr uaddr, plat_u32 len, plat_u8 *addr)
{
	if (len > SOCK_ADDR_BUF_SIZE)
		return -PLAT_EINVAL;
	if (len == 0)
		return 0;
	if (plat_sockaddr_from_user(addr, uaddr, len) != 0)
		return -PLAT_EFAULT;
	return 0;
}

/* The "addr" encoding of the address in the 128-byte buffer, whose family
 * field decides; len is the caller's address length (it bounds a UNIX
 * path). The length written, or 0 for another family or a target that is
 * too small. */
plat_u16 pack_addr(const plat_u8 *addr, plat_u32 len, plat_u8 *target, plat_u32 capacity);

/* The own name (peer = false) or the peer's name of a socket, in the
 * kernel's layout, into the 128-byte buffer addr. The facts must hold
 * PLAT_SI_INET for an IP socket and PLAT_SI_UNIX for a UNIX one. 0, or
 * -PLAT_ENOTCONN for another family (addr untouched). */
int sock_getname(const struct plat_sock_info *sock, plat_u8 *addr, bool peer);

/* The "tuple" encoding for the socket behind fd. uaddr is the caller's
 * address copied by addr_to_kernel (or null) and ulen its length, past
 * which no byte is read (the IP fields there count as 0);
 * use_userdata says whether an IP tuple takes the remote end from it;
 * is_inbound says whether data flows towards this socket. The length
 * written, or 0 when fd is no socket, has no sock, is of another family,
 * or the target is too small. */
plat_u16 fd_to_socktuple(plat_s32 fd, const plat_u8 *uaddr, plat_u32 ulen, bool use_userdata,
			 bool is_inbound, plat_u8 *target, plat_u32 capacity);

/* The tuple of the socket behind fd written at dst, for a caller without a
 * filler context, with the caller's address of ulen bytes at uaddr in user
 * memory: the bytes socktuple_to_ring_with_user_addr writes as the value
 * of its parameter. Its length (0 for an empty tuple: no socket, no sock,
 * another family); STATUS_SKIP, and nothing written, when the longest
 * tuple of the socket's family is not shorter than room, where the general
 * writer decides. */
int socktuple_in_place(plat_s32 fd, plat_uptr uaddr, plat_u32 ulen, bool is_inbound, plat_u8 *dst,
		       plat_u32 room);

/* The tuple of the socket behind fd (arguments as for fd_to_socktuple)
 * written as the record's next parameter: an IPv4 or IPv6 tuple straight
 * into the record, anything else through the string storage and the
 * writer; an empty parameter where fd_to_socktuple gives 0. The same bytes
 * and statuses as writing fd_to_socktuple's tuple with write_kernel_mem. */
int socktuple_to_ring(struct filler_context *ctx, plat_s32 fd, const plat_u8 *uaddr,
		      plat_u32 ulen, bool use_userdata, bool is_inbound);

/* The same with the caller's address at uaddr in user memory, ulen bytes:
 * copied with addr_to_kernel and used when that succeeds (a null uaddr or
 * a length of 0 is no address), else the tuple from the socket alone. */
int socktuple_to_ring_with_user_addr(struct filler_context *ctx, plat_s32 fd, plat_uptr uaddr,
				     plat_u32 ulen, bool is_inbound);

/* Shared by the two encoders: renders the sun_path of the sockaddr_un in
 * the 128-byte buffer addr as a C string at dst, with bytes from index end
 * on taken as 0. A path that starts with a 0 byte (an abstract name) is
 * rendered from its second byte on. Returns the characters written before
 * the 0 byte (at most 107). */
plat_u32 render_unix_path(const plat_u8 *addr, plat_u32 end, plat_u8 *dst);

#endif
