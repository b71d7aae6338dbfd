/*
 * The caller's side of socket addresses: copying an address out of user
 * memory, the family codes, and the "addr" encoding.
 */
#include "sock_addr.h"
#include "param_writer.h"

namespace {

/* Offsets in the kernel's sockaddr_in, sockaddr_in6 and sockaddr_un. */
constexpr plat_u32 SA_PORT = 2;
constexpr plat_u32 SIN_ADDR = 4;
constexpr plat_u32 SIN6_ADDR = 8;
constexpr plat_u32 SUN_PATH = 2;
/* The longest C string a sun_path of 108 bytes renders to, and the same
 * for an abstract name (its leading 0 byte is not part of it). */
constexpr plat_u32 UNIX_PATH_MAX_CHARS = 107;
constexpr plat_u32 UNIX_ABSTRACT_MAX_CHARS = 106;

plat_u16 family_of(const plat_u8 *addr)
{
	plat_u16 f;
	__builtin_memcpy(&f, addr, sizeof(f));
	return f;
}

/* A 16-bit number in network order at p, as a host number. */
plat_u16 net16(const plat_u8 *p)
{
	return (plat_u16)((p[0] << 8) | p[1]);
}

void put_u16(plat_u8 *dst, plat_u16 v)
{
	__builtin_memcpy(dst, &v, sizeof(v));
}

} // namespace

plat_u8 socket_family_to_code(plat_u64 family)
{
	const plat_u8 f = (plat_u8)family;

	if (f == 27 || f == 28 || f >= 40)
		return 0;
	return f;
}

plat_u32 render_unix_path(const plat_u8 *addr, plat_u32 end, plat_u8 *dst)
{
	if (end > SOCK_ADDR_BUF_SIZE)
		end = SOCK_ADDR_BUF_SIZE;

	plat_u32 from = SUN_PATH;
	plat_u32 max = UNIX_PATH_MAX_CHARS;

	if (from >= end || addr[from] == 0) {
		from = SUN_PATH + 1;
		max = UNIX_ABSTRACT_MAX_CHARS;
	}
	plat_u32 n = 0;
	while (n < max && from + n < end && addr[from + n] != 0) {
		dst[n] = addr[from + n];
		n++;
	}
	dst[n] = 0;
	return n;
}

plat_u16 pack_addr(const plat_u8 *addr, plat_u32 len, plat_u8 *target, plat_u32 capacity)
{
	switch (family_of(addr)) {
	case PLAT_AF_INET:
		if (capacity < 7)
			return 0;
		target[0] = PPM_AF_INET;
		__builtin_memcpy(target + 1, addr + SIN_ADDR, 4);
		put_u16(target + 5, net16(addr + SA_PORT));
		return 7;
	case PLAT_AF_INET6:
		if (capacity < 19)
			return 0;
		target[0] = PPM_AF_INET6;
		__builtin_memcpy(target + 1, addr + SIN6_ADDR, 16);
		put_u16(target + 17, net16(addr + SA_PORT));
		return 19;
	case PLAT_AF_UNIX: {
		/* The path ends where the caller's address ends; a full-size
		 * address keeps its last byte as the terminator, so nothing is
		 * read past the buffer. */
		const plat_u32 end = len >= SOCK_ADDR_BUF_SIZE ? SOCK_ADDR_BUF_SIZE - 1 : len;
		if (capacity < 2 + UNIX_PATH_MAX_CHARS)
			return 0;
		target[0] = PPM_AF_UNIX;
		return (plat_u16)(render_unix_path(addr, end, target + 1) + 2);
	}
	default:
		return 0;
	}
}
