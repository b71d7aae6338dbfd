/*
 * Byte strings of the network tests: addresses in network order, values in
 * little-endian order, and pieces joined into one.
 */
#ifndef ORVIK_TEST_NET_BYTES_H
#define ORVIK_TEST_NET_BYTES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <initializer_list>
#include <vector>

#include "platform/platform.h"

inline std::vector<plat_u8> ip4(const char *text)
{
	std::vector<plat_u8> out(4);
	EXPECT_EQ(inet_pton(AF_INET, text, out.data()), 1);
	return out;
}

inline std::vector<plat_u8> ip6(const char *text)
{
	std::vector<plat_u8> out(16);
	EXPECT_EQ(inet_pton(AF_INET6, text, out.data()), 1);
	return out;
}

inline std::vector<plat_u8> cat(std::initializer_list<std::vector<plat_u8>> parts)
{
	std::vector<plat_u8> out;
	for (const auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

inline std::vector<plat_u8> le_bytes(plat_u64 v, int width)
{
	std::vector<plat_u8> out;
	for (int i = 0; i < width; i++)
		out.push_back((plat_u8)(v >> (8 * i)));
	return out;
}

/* A caller's sockaddr_in: the family in host order, the port in network
 * order, 16 bytes. */
inline std::vector<plat_u8> sockaddr_in_bytes(const char *addr, plat_u16 port)
{
	std::vector<plat_u8> sa(16, 0);
	sa[0] = 2;
	sa[2] = (plat_u8)(port >> 8);
	sa[3] = (plat_u8)port;
	std::vector<plat_u8> a = ip4(addr);
	std::copy(a.begin(), a.end(), sa.begin() + 4);
	return sa;
}

#endif
