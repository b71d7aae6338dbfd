/*
 * Socket addresses and connection tuples, byte for byte: the family codes,
 * the caller's address copy and its refusals, the "addr" encoding of each
 * family and UNIX name kind, a socket's own and peer names, and the tuples
 * of IPv4, IPv6 and UNIX sockets in both directions, with and without the
 * caller's address, over simulated sockets.
 */
#include "net_bytes.h"

#include <cstring>
#include <string>
#include <vector>

#include "ppm_events/sock_addr.h"
#include "sim/sim.h"
#include "sim/sim_net.h"

namespace {

using bytes = std::vector<plat_u8>;

// Simulated user address at which AddrToKernelCopiesOrRefuses maps a single page of 4096 bytes.
// Its unreadable case reads 0x100000 above this, well outside that page.
constexpr plat_uptr USER_BASE = 0x400000;

// Takes ints so that a row can hold computed values without a narrowing error in the braces. Each
// is cut to its low byte: b({443 >> 8, 443 & 0xff}) gives 0x01, 0xbb.
bytes b(std::initializer_list<int> v)
{
	bytes out;
	for (int x : v)
		out.push_back((plat_u8)x);
	return out;
}
// Encoded tuples hold ports low byte first, while socket addresses hold them high byte first:
// le16(8080) is 0x90, 0x1f.
bytes le16(plat_u16 v) { return b({v & 0xff, v >> 8}); }
// Used for the socket ids of UNIX tuples. The shifts give the lowest byte first whatever the
// host's byte order.
bytes le64(plat_u64 v)
{
	bytes out;
	for (int i = 0; i < 8; i++)
		out.push_back((plat_u8)(v >> (8 * i)));
	return out;
}
// Encoded names end with a 0 byte. The sock_getname rows pass false, because there the expectation
// is padded with zeros anyway. The string may itself contain 0 bytes, as the abstract names do.
bytes str(const std::string &s, bool nul = true)
{
	bytes out(s.begin(), s.end());
	if (nul)
		out.push_back(0);
	return out;
}

/* Kernel-layout socket addresses in a 128-byte buffer. */
bytes sa_in4(const char *addr, plat_u16 port)
{
	// Only the low byte of the 16-bit family is set, byte 1 stays 0. The port goes high byte first
	// into bytes 2 and 3, so 443 becomes 0x01, 0xbb, and the address takes bytes 4 to 7.
	bytes sa(SOCK_ADDR_BUF_SIZE, 0);
	sa[0] = PLAT_AF_INET;
	sa[2] = (plat_u8)(port >> 8);
	sa[3] = (plat_u8)port;
	bytes a = ip4(addr);
	memcpy(&sa[4], a.data(), 4);
	return sa;
}
bytes sa_in6(const char *addr, plat_u16 port)
{
	// Bytes 4 to 7, the flow information, stay 0 and the 16 address bytes start at 8. Everything
	// from byte 24 on, the scope id included, is 0 as well.
	bytes sa(SOCK_ADDR_BUF_SIZE, 0);
	sa[0] = PLAT_AF_INET6;
	sa[2] = (plat_u8)(port >> 8);
	sa[3] = (plat_u8)port;
	bytes a = ip6(addr);
	memcpy(&sa[8], a.data(), 16);
	return sa;
}
bytes sa_un(const std::string &path)
{
	bytes sa(SOCK_ADDR_BUF_SIZE, 0);
	sa[0] = PLAT_AF_UNIX;
	// At most 126 bytes fit behind the two family bytes. No terminator is copied: a shorter path
	// is ended by the zeros already there. The string's own size is used, so a leading or embedded
	// 0 byte of an abstract name survives.
	memcpy(&sa[2], path.data(), path.size() < 126 ? path.size() : 126);
	return sa;
}

// Returns just the bytes that pack_addr reports. A result of 0 therefore compares equal to an
// empty vector, and a byte that was counted but never written shows up as 0xEE.
bytes packed(const bytes &sa, plat_u32 len)
{
	bytes out(4096, 0xEE);
	const plat_u16 n = pack_addr(sa.data(), len, out.data(), 4096);
	out.resize(n);
	return out;
}

// Simulated sockets and user mappings outlive a test object, so they are reset before and after
// each test. Otherwise a descriptor put by one test could be found by the next.
class SockAddrTest : public ::testing::Test {
protected:
	void SetUp() override { sim::reset(); }
	void TearDown() override { sim::reset(); }

	// Works like packed(): no tuple becomes an empty vector, and a counted but unwritten byte
	// shows as 0xEE. A null uaddr stands for a call without a caller's address; ulen is passed on
	// even then.
	bytes tuple(plat_s32 fd, const bytes *uaddr, plat_u32 ulen, bool use_userdata, bool inbound)
	{
		bytes out(4096, 0xEE);
		const plat_u16 n = fd_to_socktuple(fd, uaddr ? uaddr->data() : nullptr, ulen,
						   use_userdata, inbound, out.data(), 4096);
		out.resize(n);
		return out;
	}
};

} // namespace

TEST(SocketFamilyCode, LowByteWithTheUnnamedFamiliesAsUnspec)
{
	// Only the low byte of the input counts: 258 is 0x102 and gives 2, and 0x10000000a gives 10.
	// 27, 28, 40, 44 and 255 come out as 0, while 26, 29 and 39 next to them pass unchanged.
	const struct {
		plat_u64 in;
		plat_u8 out;
	} cases[] = {
		{0, 0}, {1, 1}, {2, 2}, {10, 10}, {16, 16}, {26, 26}, {27, 0}, {28, 0},
		{29, 29}, {39, 39}, {40, 0}, {44, 0}, {255, 0}, {258, 2}, {0x10000000aULL, 10},
	};
	for (const auto &c : cases)
		EXPECT_EQ(socket_family_to_code(c.in), c.out) << c.in;
}

TEST_F(SockAddrTest, AddrToKernelCopiesOrRefuses)
{
	const bytes sa = sa_in4("10.1.2.3", 443);
	sim::user_map(USER_BASE, 4096);
	sim::user_write(USER_BASE, sa.data(), sa.size());
	// A 16-byte copy from here starts in readable memory and runs out halfway. The call must then
	// fail as a whole and not report a short copy.
	const plat_uptr edge = USER_BASE + 4096 - 8; /* 8 readable bytes, then nothing */

	// A negative length arrives as a large unsigned value, (plat_u32)-16 being 0xfffffff0, and is
	// refused with the same code as 129. The field copied counts the leading bytes that must match
	// the source.
	const struct {
		const char *what;
		plat_uptr src;
		plat_u32 len;
		int result;
		plat_u32 copied;
	} cases[] = {
		{"16 bytes", USER_BASE, 16, 0, 16},
		{"the largest length", USER_BASE, 128, 0, 128},
		{"length 0 copies nothing", USER_BASE, 0, 0, 0},
		{"one byte too long", USER_BASE, 129, -PLAT_EINVAL, 0},
		{"a negative length", USER_BASE, (plat_u32)-16, -PLAT_EINVAL, 0},
		{"unreadable", USER_BASE + 0x100000, 16, -PLAT_EFAULT, 0},
		{"crosses into an unmapped page", edge, 16, -PLAT_EFAULT, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bytes buf(SOCK_ADDR_BUF_SIZE, 0);
		EXPECT_EQ(addr_to_kernel(c.src, c.len, buf.data()), c.result);
		// What a refused copy leaves in the buffer is not checked, only its result.
		if (c.result == 0) {
			// For length 0 this range is empty, and the next check then demands a buffer that is
			// still all 0, although the source starts with a nonzero family byte.
			EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.copied, sa.begin()));
			EXPECT_TRUE(std::all_of(buf.begin() + c.copied, buf.end(), [](plat_u8 x) { return x == 0; }));
		}
	}
}

TEST_F(SockAddrTest, PackAddrOfEveryFamilyAndNameKind)
{
	// 108 characters fill the path field and leave no room for a 0 byte, so the encoder has to
	// drop the last one and return 107 characters and the terminator.
	const std::string long_path(108, 'p');
	// An IP address is encoded as family code, address and port, 7 bytes for IPv4 and 19 for IPv6;
	// a UNIX one as the code and a 0-terminated name. The length limits the name: 2 + 4 leaves
	// "/run" of "/run/app.sock". An abstract name loses its leading 0 byte and stops at the next
	// one. An empty expectation means that pack_addr returned 0.
	const struct {
		const char *what;
		bytes sa;
		plat_u32 len;
		bytes expected;
	} cases[] = {
		{"IPv4", sa_in4("127.0.0.1", 8080), 16, cat({b({2}), ip4("127.0.0.1"), le16(8080)})},
		{"IPv4 port 0, any address", sa_in4("0.0.0.0", 0), 16, b({2, 0, 0, 0, 0, 0, 0})},
		{"IPv6", sa_in6("::1", 53), 28, cat({b({10}), ip6("::1"), le16(53)})},
		{"IPv4-mapped IPv6 stays IPv6", sa_in6("::ffff:10.0.0.1", 80), 28,
		 cat({b({10}), ip6("::ffff:10.0.0.1"), le16(80)})},
		{"UNIX path", sa_un("/run/app.sock"), 2 + 14, cat({b({1}), str("/run/app.sock")})},
		{"UNIX path, length without its 0 byte", sa_un("/run/app.sock"), 2 + 13,
		 cat({b({1}), str("/run/app.sock")})},
		{"UNIX path cut by the length", sa_un("/run/app.sock"), 2 + 4, cat({b({1}), str("/run")})},
		{"UNIX path of 108 bytes, length 110", sa_un(long_path), 110,
		 cat({b({1}), str(long_path.substr(0, 107))})},
		{"abstract name", sa_un(std::string("\0abc", 4)), 6, cat({b({1}), str("abc")})},
		{"abstract name with an embedded 0 byte", sa_un(std::string("\0ab\0cd", 6)), 8,
		 cat({b({1}), str("ab")})},
		{"unnamed (family only)", sa_un(""), 2, b({1, 0})},
		{"length 0", sa_un("/x"), 0, b({1, 0})},
		{"AF_NETLINK", [] { bytes s(128, 0); s[0] = 16; return s; }(), 12, {}},
		{"AF_UNSPEC", bytes(128, 0), 16, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(packed(c.sa, c.len), c.expected);
	}
}

/* A full-size address: the path ends at the buffer's last byte at the
 * latest, and nothing past the 128 bytes is read (ASan watches the heap
 * buffer's end). */
TEST_F(SockAddrTest, PackAddrStaysInsideAFullSizeAddress)
{
	// All three lengths exceed the 110 bytes of family and path, so the result must not change
	// between them. The last is the largest 32-bit value, where any addition would wrap around.
	for (plat_u32 len : {128u, 200u, 0xffffffffu}) {
		SCOPED_TRACE(len);
		// No byte behind the family is 0, so nothing in the data ends the path and only the
		// encoder's own bound can.
		bytes *sa = new bytes(SOCK_ADDR_BUF_SIZE, 'q');
		(*sa)[0] = PLAT_AF_UNIX;
		(*sa)[1] = 0;
		// The 108-byte path field gives 107 characters and a terminator, although 126 bytes of 'q'
		// follow the family.
		EXPECT_EQ(packed(*sa, len), cat({b({1}), str(std::string(107, 'q'))}));
		(*sa)[2] = 0; /* abstract: 106 characters at most */
		EXPECT_EQ(packed(*sa, len), cat({b({1}), str(std::string(106, 'q'))}));
		delete sa;
	}
}

TEST_F(SockAddrTest, SockGetnameOwnAndPeer)
{
	sim::sim_socket v4 = sim::inet4_socket("192.168.1.5", 40000, "10.0.0.9", 443);
	// The empty own address makes this a socket bound to no address. src_saddr is filled by hand
	// with the source chosen for it, and that is what its own name must show.
	sim::sim_socket v4_unbound = sim::inet4_socket("", 40001, "", 0);
	memcpy(v4_unbound.src_saddr, ip4("192.168.1.7").data(), 4);
	sim::sim_socket v6 = sim::inet6_socket("fe80::1", 5353, "2001:db8::2", 53);
	sim::sim_socket v6_unbound = sim::inet6_socket("", 5354, "", 0);
	memcpy(v6_unbound.src_saddr, ip6("2001:db8::7").data(), 16);
	sim::sim_socket un = sim::unix_socket(0x1000, 0x2000, "/srv/own", std::string("\0peer", 5));
	sim::sim_socket un_anon = sim::unix_socket(0x1000, 0, "", "");
	sim::sim_socket netlink;
	netlink.family = 16;

	// These rows hold kernel-layout addresses, not the encoded form: ports are high byte first,
	// and IPv6 has four zero bytes between port and address. An unconnected or unnamed end is no
	// error; it gives the family with everything else 0.
	const struct {
		const char *what;
		sim::sim_socket s;
		bool peer;
		int result;
		bytes expected; /* the buffer's first bytes; the rest stays 0 */
	} cases[] = {
		{"IPv4 own", v4, false, 0, cat({b({2, 0}), b({40000 >> 8, 40000 & 0xff}), ip4("192.168.1.5")})},
		{"IPv4 peer", v4, true, 0, cat({b({2, 0}), b({443 >> 8, 443 & 0xff}), ip4("10.0.0.9")})},
		{"IPv4 unbound: the chosen source", v4_unbound, false, 0,
		 cat({b({2, 0}), b({40001 >> 8, 40001 & 0xff}), ip4("192.168.1.7")})},
		{"IPv4 unconnected peer", v4_unbound, true, 0, b({2, 0})},
		{"IPv6 own", v6, false, 0, cat({b({10, 0}), b({5353 >> 8, 5353 & 0xff}), bytes(4, 0), ip6("fe80::1")})},
		{"IPv6 peer", v6, true, 0, cat({b({10, 0}), b({0, 53}), bytes(4, 0), ip6("2001:db8::2")})},
		{"IPv6 unbound: the IPv6 record's source", v6_unbound, false, 0,
		 cat({b({10, 0}), b({5354 >> 8, 5354 & 0xff}), bytes(4, 0), ip6("2001:db8::7")})},
		{"UNIX own", un, false, 0, cat({b({1, 0}), str("/srv/own", false)})},
		{"UNIX peer (abstract)", un, true, 0, cat({b({1, 0}), str(std::string("\0peer", 5), false)})},
		{"UNIX unnamed", un_anon, false, 0, b({1, 0})},
		{"UNIX without a peer", un_anon, true, 0, b({1, 0})},
		{"another family", netlink, false, -PLAT_ENOTCONN, b({0xAB, 0xAB})},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sim::put_socket(3, c.s);
		plat_sock_info si = {};
		// The look-up has to succeed for the netlink socket too, so that the refusal in that row
		// comes from sock_getname.
		ASSERT_EQ(plat_sock_lookup(3, PLAT_SI_INET | PLAT_SI_UNIX, &si), 0);
		// A failing row starts from 0xAB to show that the refusal leaves the buffer alone. The
		// others start from zeros, to which the expected address is padded.
		bytes buf(SOCK_ADDR_BUF_SIZE, c.result ? 0xAB : 0);
		EXPECT_EQ(sock_getname(&si, buf.data(), c.peer), c.result);
		bytes expected = c.expected;
		expected.resize(SOCK_ADDR_BUF_SIZE, c.result ? 0xAB : 0);
		EXPECT_EQ(buf, expected);
	}
}

TEST_F(SockAddrTest, IpTuplesInBothDirections)
{
	const bytes lo = ip4("127.0.0.1");
	const bytes dns4 = sa_in4("10.0.0.53", 53);
	const bytes dns6 = sa_in6("2001:db8::53", 53);
	sim::sim_socket connected = sim::inet4_socket("127.0.0.1", 40000, "127.0.0.1", 8080);
	sim::sim_socket unconnected = sim::inet4_socket("127.0.0.1", 40000, "", 0);
	sim::sim_socket unbound = sim::inet4_socket("", 40000, "127.0.0.1", 8080);
	memcpy(unbound.src_saddr, ip4("192.168.7.7").data(), 4);
	sim::sim_socket c6 = sim::inet6_socket("::1", 40000, "::1", 8080);
	sim::sim_socket u6 = sim::inet6_socket("", 5353, "", 0);
	memcpy(u6.src_saddr, ip6("fe80::5").data(), 16);

	const struct {
		const char *what;
		sim::sim_socket s;
		const bytes *uaddr;
		bool use_userdata;
		bool inbound;
		bytes expected;
	} cases[] = {
		{"IPv4 outbound", connected, nullptr, false, false,
		 cat({b({2}), lo, le16(40000), lo, le16(8080)})},
		{"IPv4 inbound", connected, nullptr, false, true,
		 cat({b({2}), lo, le16(8080), lo, le16(40000)})},
		{"IPv4 unbound: local from the chosen source", unbound, nullptr, false, false,
		 cat({b({2}), ip4("192.168.7.7"), le16(40000), lo, le16(8080)})},
		{"IPv4 outbound to the caller's address, though connected", connected, &dns4, true, false,
		 cat({b({2}), lo, le16(40000), ip4("10.0.0.53"), le16(53)})},
		{"IPv4 inbound connected: its own peer, not the buffer", connected, &dns4, true, true,
		 cat({b({2}), lo, le16(8080), lo, le16(40000)})},
		{"IPv4 inbound unconnected: the buffer", unconnected, &dns4, true, true,
		 cat({b({2}), ip4("10.0.0.53"), le16(53), lo, le16(40000)})},
		{"IPv4 address present but not used", connected, &dns4, false, false,
		 cat({b({2}), lo, le16(40000), lo, le16(8080)})},
		{"IPv6 outbound", c6, nullptr, false, false,
		 cat({b({10}), ip6("::1"), le16(40000), ip6("::1"), le16(8080)})},
		{"IPv6 inbound", c6, nullptr, false, true,
		 cat({b({10}), ip6("::1"), le16(8080), ip6("::1"), le16(40000)})},
		{"IPv6 unbound outbound to the caller", u6, &dns6, true, false,
		 cat({b({10}), ip6("fe80::5"), le16(5353), ip6("2001:db8::53"), le16(53)})},
		{"IPv6 inbound unconnected: the buffer", u6, &dns6, true, true,
		 cat({b({10}), ip6("2001:db8::53"), le16(53), ip6("fe80::5"), le16(5353)})},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sim::put_socket(5, c.s);
		/* The caller's address with its own length. */
		const plat_u32 ulen = c.uaddr == &dns6 ? 28 : 16;
		// Rows without a caller's address still pass 16 as the length, so a nonzero length must
		// not be taken as a sign that there is an address.
		EXPECT_EQ(tuple(5, c.uaddr, ulen, c.use_userdata, c.inbound), c.expected);
	}
}

TEST_F(SockAddrTest, UnixTuplesCarryIdsAndTheChosenPath)
{
	// The upper halves are not zero, so ids cut to 32 bits would not match, and the lower halves
	// differ, so swapped ids would not either.
	const plat_u64 own = 0xffff000012340000ULL, peer = 0xffff000056780000ULL;
	const bytes dest = sa_un("/run/dest.sock");
	// The tuple is the code, two 8-byte ids and a 0-terminated path: an unnamed pair takes 1 + 8 +
	// 8 + 1 = 18 bytes. The receiving end gives the first id and the path, so that is the peer for
	// outbound and the socket itself for inbound. The caller's path stands in only for outbound
	// traffic when the peer has no name. A missing peer has id 0.
	const struct {
		const char *what;
		sim::sim_socket s;
		const bytes *uaddr;
		plat_u32 ulen;
		bool inbound;
		bytes expected;
	} cases[] = {
		{"outbound: peer first, the peer's path", sim::unix_socket(own, peer, "/own", "/srv/peer"),
		 nullptr, 0, false, cat({b({1}), le64(peer), le64(own), str("/srv/peer")})},
		{"inbound: own first, the own path", sim::unix_socket(own, peer, "/own", "/srv/peer"), nullptr,
		 0, true, cat({b({1}), le64(own), le64(peer), str("/own")})},
		{"abstract peer name", sim::unix_socket(own, peer, "", std::string("\0abc", 4)), nullptr, 0,
		 false, cat({b({1}), le64(peer), le64(own), str("abc")})},
		{"unnamed pair", sim::unix_socket(own, peer, "", ""), nullptr, 0, false,
		 cat({b({1}), le64(peer), le64(own), b({0})})},
		{"no peer, no name", sim::unix_socket(own, 0, "", ""), nullptr, 0, true,
		 cat({b({1}), le64(own), le64(0), b({0})})},
		{"unnamed, outbound to the caller's path", sim::unix_socket(own, 0, "", ""), &dest, 2 + 14,
		 false, cat({b({1}), le64(0), le64(own), str("/run/dest.sock")})},
		{"unnamed, inbound: the caller's path is not used", sim::unix_socket(own, 0, "", ""), &dest,
		 2 + 14, true, cat({b({1}), le64(own), le64(0), b({0})})},
		{"the peer's name wins over the caller's", sim::unix_socket(own, peer, "", "/srv/peer"), &dest,
		 2 + 14, false, cat({b({1}), le64(peer), le64(own), str("/srv/peer")})},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sim::put_socket(7, c.s);
		EXPECT_EQ(tuple(7, c.uaddr, c.ulen, c.uaddr != nullptr, c.inbound), c.expected);
	}
}

TEST_F(SockAddrTest, NoTupleWithoutAnIpOrUnixSocket)
{
	sim::sim_socket netlink;
	netlink.family = 16;
	sim::sim_socket no_sk = sim::inet4_socket("127.0.0.1", 1, "127.0.0.1", 2);
	no_sk.has_sk = false;
	sim::put_socket(3, netlink);
	sim::put_socket(4, no_sk);
	sim::put_non_socket(5); /* a pipe */

	// 3 is of another family, 4 lacks has_sk, 5 is no socket, 6 was never put and -1 is no
	// descriptor. Each must give nothing at all, not even a family byte.
	for (plat_s32 fd : {3, 4, 5, 6, -1}) {
		SCOPED_TRACE(fd);
		EXPECT_EQ(tuple(fd, nullptr, 0, false, false), bytes{});
	}
	/* One look-up per tuple. */
	sim::put_socket(8, sim::inet4_socket("127.0.0.1", 1, "127.0.0.1", 2));
	// The loop above used the same counter, so the check compares the difference and not the
	// total.
	const int before = sim::socket_lookups();
	EXPECT_EQ(tuple(8, nullptr, 0, false, true).size(), 13u);
	EXPECT_EQ(sim::socket_lookups(), before + 1);
}

TEST_F(SockAddrTest, TargetTooSmallWritesNothing)
{
	sim::put_socket(3, sim::inet6_socket("::1", 1, "::1", 2));
	// An IPv6 tuple takes 1 + 2 * (16 + 2) = 37 bytes, so 36 is one short. The room has to be
	// checked before the first write, since every 0xEE must survive.
	bytes out(36, 0xEE);
	EXPECT_EQ(fd_to_socktuple(3, nullptr, 0, false, false, out.data(), 36), 0);
	EXPECT_EQ(out, bytes(36, 0xEE));
	const bytes sa = sa_in6("::1", 1);
	// One byte short again: the encoded IPv6 address takes 1 + 16 + 2 = 19.
	EXPECT_EQ(pack_addr(sa.data(), 28, out.data(), 18), 0);
	EXPECT_EQ(out, bytes(36, 0xEE));
}
