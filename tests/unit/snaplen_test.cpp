/*
 * The snapshot length of data buffers: the base length, each raise of the
 * dynamic mode (full-capture range with its bounds, statsd, DNS, MySQL,
 * PostgreSQL, MongoDB, HTTP), the lower-bound rule, the caller's address
 * of an unconnected socket, short lookaheads, and the cut the parameter
 * writer makes with it, over simulated sockets.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include "ppm_events/dpi_lookahead.h"
#include "ppm_events/param_writer.h"
#include "sim/sim.h"
#include "sim/sim_net.h"
#include "tables/event_catalogue.h"
#include "tables/event_codes.h"

namespace {

using bytes = std::vector<plat_u8>;

constexpr plat_uptr USER_BASE = 0x400000;
constexpr plat_s32 FD = 4;
// Lower than each raised length expected here (512, 2000, 16000), so a raise shows in the result
// and BASE as the answer means that no rule applied.
constexpr plat_u32 BASE = 80;

// The bytes carry no terminating zero, so a lookahead longer than the string would reach past the
// end of the vector. The payloads given with a lookahead of 16 are therefore exactly 16 characters
// long.
bytes text(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

/* A 16-byte payload of zeros with some bytes set. */
bytes payload(std::initializer_list<std::pair<int, int>> set)
{
	// Bytes that are not set hold 0x41, not zero, so a case that needs a zero byte has to set it.
	// For example, {{2, 0}} leaves byte 3 at 0x41 and fails the rule that wants bytes 2 and 3 both
	// zero.
	bytes p(16, 0x41);
	for (auto [i, v] : set)
		p[(size_t)i] = (plat_u8)v;
	return p;
}

// The word fills bytes 12 to 15 in host byte order, so a lookahead of 15 cuts off its last byte.
// The 0x41 bytes before it keep the HTTP rules from matching.
bytes with_word_at_12(plat_u32 w)
{
	bytes p(16, 0x41);
	memcpy(&p[12], &w, 4);
	return p;
}

// Each test starts from a fresh fixture with dynamic mode on, the base length 80, statsd on port
// 8125 and no full-capture range. A test puts its socket on FD and may change snap or ctx freely,
// because nothing carries over to the next one.
class SnaplenTest : public ::testing::Test {
protected:
	snaplen_settings snap = {};
	filler_context ctx = {};

	void SetUp() override
	{
		sim::reset();
		// A failure here ends the test before its body runs, since the lengths expected below
		// would mean nothing without the lookahead tables.
		ASSERT_EQ(dpi_lookahead_init(), 0);
		snap.snaplen = BASE;
		snap.dynamic_snaplen = true;
		snap.statsd_port = 8125;
		ctx.snap = &snap;
		ctx.fd = FD;
		ctx.event_type = 9; /* write exit: no caller address */
	}
	void TearDown() override { sim::reset(); }

	// The lookahead is passed apart from the size of data and may be smaller. The bytes beyond it
	// are still in memory, so a rule that looked at them would show up as a raise where BASE is
	// expected.
	plat_u32 snaplen_of(const bytes &data, plat_u32 lookahead)
	{
		return compute_snaplen(&ctx, data.data(), lookahead);
	}
};

/* A connection from local port sport to dport on 127.0.0.1. */
sim::sim_socket tcp(plat_u16 sport, plat_u16 dport)
{
	return sim::inet4_socket("127.0.0.1", sport, "127.0.0.1", dport);
}

} // namespace

// Ports 40000 and 9000 match no port rule, so cases between them are decided by the payload alone.
// Cases with a known port mostly carry the plain text, so that there the port alone decides.
TEST_F(SnaplenTest, TrafficKindsAndTheirLengths)
{
	// Bytes 12 to 15 are four dots, which make none of the MongoDB opcodes, and the start is no
	// HTTP method.
	const bytes plain = text("hello, world....");
	const bytes get = text("GET /index.html ");
	struct traffic_case {
		const char *what;
		sim::sim_socket s;
		bytes data;
		plat_u32 lookahead;
		plat_u32 expected;
	} cases[] = {
		{"plain TCP", tcp(40000, 9000), plain, 16, BASE},
		{"DNS", tcp(40000, 53), plain, 16, 512},
		{"DNS as the source port only", tcp(53, 40000), plain, 16, BASE},
		{"statsd", tcp(40000, 8125), plain, 16, 2000},
		{"MongoDB as destination", tcp(40000, 27017), plain, 16, 2000},
		{"MongoDB as source", tcp(27017, 40000), plain, 16, 2000},
		{"MongoDB opcode 1 at offset 12", tcp(40000, 9000), with_word_at_12(1), 16, 2000},
		{"MongoDB opcode 2001", tcp(40000, 9000), with_word_at_12(2001), 16, 2000},
		{"MongoDB opcode 2007", tcp(40000, 9000), with_word_at_12(2007), 16, 2000},
		{"opcode 2008 is none", tcp(40000, 9000), with_word_at_12(2008), 16, BASE},
		{"opcode 2000 is none", tcp(40000, 9000), with_word_at_12(2000), 16, BASE},
		{"opcode with 15 bytes of lookahead", tcp(40000, 9000), with_word_at_12(1), 15, BASE},
		{"HTTP GET", tcp(40000, 80), get, 16, 2000},
		{"HTTP GET, lookahead 5", tcp(40000, 80), get, 5, 2000},
		{"HTTP GET, lookahead 4", tcp(40000, 80), get, 4, BASE},
		{"HTTP POST", tcp(40000, 9000), text("POST /api HTTP/1"), 16, 2000},
		{"HTTP PUT", tcp(40000, 9000), text("PUT /x HTTP/1.1 "), 16, 2000},
		{"HTTP DELETE", tcp(40000, 9000), text("DELETE /x HTTP/1"), 16, 2000},
		{"HTTP TRACE", tcp(40000, 9000), text("TRACE / HTTP/1.1"), 16, 2000},
		{"HTTP CONNECT", tcp(40000, 9000), text("CONNECT a:443 HT"), 16, 2000},
		{"HTTP OPTIONS", tcp(40000, 9000), text("OPTIONS * HTTP/1"), 16, 2000},
		{"HTTP HEAD", tcp(40000, 9000), text("HEAD / HTTP/1.1 "), 16, 2000},
		{"HTTP response", tcp(8080, 40000), text("HTTP/1.1 200 OK "), 16, 2000},
		{"HTTP followed by a space", tcp(8080, 40000), text("HTTP 1.1 200 OK "), 16, BASE},
		{"lower-case get", tcp(40000, 80), text("get / HTTP/1.1  "), 16, BASE},
		{"GET without its space", tcp(40000, 80), text("GETX / HTTP/1.1 "), 16, BASE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sim::put_socket(FD, c.s);
		EXPECT_EQ(snaplen_of(c.data, c.lookahead), c.expected);
	}
}

// The pairs of lookaheads mark how many bytes each rule needs: 5 for MySQL, which looks as far as
// byte 4, and 7 for PostgreSQL, whose startup pattern ends at byte 6. One byte less and the port
// no longer decides, so the later rules get their turn.
TEST_F(SnaplenTest, DatabaseLookaheadDecidesOnTheirPorts)
{
	struct db_case {
		const char *what;
		plat_u16 port;
		bytes data;
		plat_u32 lookahead;
		plat_u32 expected;
	} cases[] = {
		{"MySQL query command (byte 4 is 3)", 3306, payload({{4, 3}}), 16, 2000},
		{"MySQL byte 0 is 3", 3306, payload({{0, 3}}), 16, 2000},
		{"MySQL bytes 2 and 3 zero", 3306, payload({{2, 0}, {3, 0}}), 16, 2000},
		{"MySQL other packet", 3306, payload({{2, 0}}), 16, BASE},
		{"MySQL ends the decision: HTTP bytes on it", 3306, text("GET / HTTP/1.1  "), 16, BASE},
		{"MySQL with lookahead 5", 3306, payload({{4, 3}}), 5, 2000},
		{"MySQL with lookahead 4 goes on to HTTP (none)", 3306, payload({{4, 3}}), 4, BASE},
		{"PostgreSQL simple query", 5432, payload({{0, 'Q'}, {1, 0}}), 16, 2000},
		{"PostgreSQL parse", 5432, payload({{0, 'P'}, {1, 0}}), 16, 2000},
		{"PostgreSQL execute", 5432, payload({{0, 'E'}, {1, 0}}), 16, 2000},
		{"PostgreSQL startup (0, 3, 0 at 4)", 5432, payload({{4, 0}, {5, 3}, {6, 0}}), 16, 2000},
		{"PostgreSQL Q without the 0 byte", 5432, payload({{0, 'Q'}}), 16, BASE},
		{"PostgreSQL other message", 5432, payload({}), 16, BASE},
		{"PostgreSQL with lookahead 6 goes on (MongoDB opcode)", 5432, with_word_at_12(1), 6, BASE},
		{"PostgreSQL with lookahead 7", 5432, payload({{0, 'Q'}, {1, 0}}), 7, 2000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Client side first: the database port is the destination. The same payload must give the
		// same length with the ports swapped below, because these rules accept the port on either
		// end.
		sim::put_socket(FD, tcp(40000, c.port));
		EXPECT_EQ(snaplen_of(c.data, c.lookahead), c.expected);
		sim::put_socket(FD, tcp(c.port, 40000)); /* the server's side */
		EXPECT_EQ(snaplen_of(c.data, c.lookahead), c.expected);
	}
}

// Both bounds belong to the range: 8000 and 8100 give 16000, while 7999 and 8101 do not. One port
// inside is enough, but each port is tested by itself, so 7999 to 8101, which merely spans the
// range, stays at the base length.
TEST_F(SnaplenTest, FullCaptureRangeBounds)
{
	const bytes plain = text("hello, world....");
	snap.fullcapture_port_range_start = 8000;
	snap.fullcapture_port_range_end = 8100;
	const struct {
		plat_u16 sport, dport;
		plat_u32 expected;
	} cases[] = {
		{8080, 40000, 16000}, {40000, 8080, 16000}, {40000, 8000, 16000}, {40000, 8100, 16000},
		{40000, 7999, BASE},  {40000, 8101, BASE},  {8100, 40000, 16000},  {7999, 8101, BASE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.sport << "->" << c.dport);
		sim::put_socket(FD, tcp(c.sport, c.dport));
		EXPECT_EQ(snaplen_of(plain, 16), c.expected);
	}

	/* The range wins over every other rule; an end of 0 switches it off. */
	sim::put_socket(FD, tcp(8050, 53));
	EXPECT_EQ(snaplen_of(plain, 16), 16000u);
	// The start stays at 8000, yet the same socket now falls through to the DNS rule for its
	// destination port 53.
	snap.fullcapture_port_range_end = 0;
	EXPECT_EQ(snaplen_of(plain, 16), 512u);

	/* Starting at 0, the range takes in every UNIX socket (ports 0). */
	snap.fullcapture_port_range_start = 0;
	snap.fullcapture_port_range_end = 10;
	sim::put_socket(FD, sim::unix_socket(1, 2, "/a", "/b"));
	EXPECT_EQ(snaplen_of(plain, 16), 16000u);
}

TEST_F(SnaplenTest, BaseLengthStaysAndWhereTheDynamicModeDoesNotApply)
{
	// An HTTP request sent to port 53, so two rules could claim it. The result of 600 below shows
	// that DNS settles it first, as HTTP would have raised the length to 2000.
	const bytes get = text("GET / HTTP/1.1\r\n");
	sim::put_socket(FD, tcp(40000, 53));

	snap.snaplen = 30000;
	EXPECT_EQ(snaplen_of(get, 16), 30000u) << "a larger base stays in force";
	snap.snaplen = 600;
	EXPECT_EQ(snaplen_of(get, 16), 600u) << "DNS raises only to 512";
	snap.snaplen = BASE;

	snap.dynamic_snaplen = false;
	EXPECT_EQ(snaplen_of(get, 16), BASE) << "dynamic mode off";
	snap.dynamic_snaplen = true;

	// The socket to port 53 is still open on FD, so only the missing descriptor in the context can
	// hold the length at the base.
	ctx.fd = -1;
	EXPECT_EQ(snaplen_of(get, 16), BASE) << "no descriptor";
	ctx.fd = FD;

	sim::put_non_socket(FD);
	EXPECT_EQ(snaplen_of(get, 16), BASE) << "a pipe";
	sim::close_fd(FD);
	EXPECT_EQ(snaplen_of(get, 16), BASE) << "a closed descriptor";
	sim::sim_socket no_sk = tcp(40000, 53);
	// The ports would still give 512 if they were read, so BASE shows that they are not taken from
	// a socket in this state.
	no_sk.has_sk = false;
	sim::put_socket(FD, no_sk);
	EXPECT_EQ(snaplen_of(get, 16), BASE) << "a socket without its sock";

	/* Other families have ports 0 and go through the same tests. */
	sim::put_socket(FD, sim::unix_socket(1, 2, "/a", "/b"));
	EXPECT_EQ(snaplen_of(get, 16), 2000u) << "HTTP over a UNIX socket";
	// The payloads from here on are no HTTP, so the 2000 can come only from the statsd port
	// equalling a destination port of 0.
	snap.statsd_port = 0;
	EXPECT_EQ(snaplen_of(text("plain bytes here"), 16), 2000u) << "statsd port 0 matches port 0";
	sim::put_socket(FD, sim::inet4_socket("127.0.0.1", 40000, "", 0));
	EXPECT_EQ(snaplen_of(text("plain bytes here"), 16), 2000u) << "and an unconnected socket";
}

/* An unconnected socket takes the destination port from the caller's
 * address: sendto/recvfrom at args[4], sendmsg/recvmsg through the message
 * header at args[1]. A connected one ignores it. */
TEST_F(SnaplenTest, CallersAddressOfAnUnconnectedSocket)
{
	const bytes plain = text("plain bytes here");
	sim::user_map(USER_BASE, 4096);
	sockaddr_in dns4 = {};
	dns4.sin_family = AF_INET;
	dns4.sin_port = htons(53);
	sim::user_write(USER_BASE, &dns4, sizeof(dns4));
	sockaddr_in6 dns6 = {};
	dns6.sin6_family = AF_INET6;
	dns6.sin6_port = htons(53);
	sim::user_write(USER_BASE + 0x100, &dns6, sizeof(dns6));
	const plat_u64 name4 = USER_BASE, name6 = USER_BASE + 0x100;
	sim::user_write(USER_BASE + 0x200, &name4, 8); /* msghdr: msg_name first */
	sim::user_write(USER_BASE + 0x300, &name6, 8);
	/* A sockaddr_in6 whose last bytes lie past the mapped page. */
	const plat_uptr edge = USER_BASE + 4096 - 16;
	// Only 16 of the 28 bytes of a sockaddr_in6 fit before the page ends. The port lies within
	// them, so the IPv6 case fails because the whole structure cannot be read. The IPv4 socket
	// reads 16 bytes from the same place and finds port 53.
	sim::user_write(edge, &dns6, 16);

	const sim::sim_socket udp4 = sim::inet4_socket("0.0.0.0", 40000, "", 0);
	const sim::sim_socket udp6 = sim::inet6_socket("::", 40000, "", 0);
	// Neither port matches a rule, so a raise to 512 could come only from the caller's address
	// being used by mistake.
	const sim::sim_socket connected = tcp(40000, 9000);
	const struct {
		const char *what;
		sim::sim_socket s;
		plat_u32 event;
		plat_u64 arg1, arg4;
		plat_u32 expected;
	} cases[] = {
		{"sendto to port 53", udp4, PPME_SOCKET_SENDTO_X, 0, name4, 512},
		{"recvfrom from port 53", udp4, PPME_SOCKET_RECVFROM_X, 0, name4, 512},
		{"sendto IPv6 to port 53", udp6, PPME_SOCKET_SENDTO_X, 0, name6, 512},
		{"sendmsg with a name", udp4, PPME_SOCKET_SENDMSG_X, USER_BASE + 0x200, 0, 512},
		{"recvmsg with an IPv6 name", udp6, PPME_SOCKET_RECVMSG_X, USER_BASE + 0x300, 0, 512},
		{"connected: the address is ignored", connected, PPME_SOCKET_SENDTO_X, 0, name4, BASE},
		{"write: no caller address", udp4, 9, 0, name4, BASE},
		{"sendto without an address", udp4, PPME_SOCKET_SENDTO_X, 0, 0, BASE},
		{"sendto, unreadable address", udp4, PPME_SOCKET_SENDTO_X, 0, USER_BASE + 0x100000, BASE},
		{"sendto IPv6, address cut by the page end", udp6, PPME_SOCKET_SENDTO_X, 0, edge, BASE},
		{"sendto IPv4 reads only 16 bytes", udp4, PPME_SOCKET_SENDTO_X, 0, edge, 512},
		{"sendmsg, unreadable header", udp4, PPME_SOCKET_SENDMSG_X, USER_BASE + 0x100000, 0, BASE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sim::put_socket(FD, c.s);
		ctx.event_type = c.event;
		// Both arguments are set for each case, zeros included, so that no address is left over
		// from the case before.
		ctx.args[1] = c.arg1;
		ctx.args[4] = c.arg4;
		EXPECT_EQ(snaplen_of(plain, 16), c.expected);
	}
}

/* Through the parameter writer: a user buffer is decided on its first 16
 * bytes and cut to the result; short and unreadable payloads. */
TEST_F(SnaplenTest, TheWriterCutsDataToIt)
{
	const std::string http = "GET /index.html HTTP/1.1\r\nHost: x\r\n" + std::string(4000, 'h');
	const std::string plain(4000, 'p');
	sim::user_map(USER_BASE, 3 * 4096);
	sim::user_write(USER_BASE, http.data(), http.size());
	sim::user_write(USER_BASE + 8192, plain.data(), plain.size());
	sim::put_socket(FD, tcp(40000, 80));

	/* write exit: res, data, ... */
	ASSERT_EQ(g_event_info[9].params[1].type, VT_BYTES);
	const struct {
		const char *what;
		plat_uptr addr;
		plat_u32 len;
		bool from_user;
		plat_u32 kept;
	} cases[] = {
		{"HTTP request: the long snapshot", USER_BASE, 3000, true, 2000},
		{"plain payload: the base length", USER_BASE + 8192, 3000, true, BASE},
		{"payload shorter than the lookahead", USER_BASE + 8192, 10, true, 10},
		{"unreadable payload", USER_BASE + 0x100000, 3000, true, 0},
		{"gathered kernel buffer", (plat_uptr)http.data(), 3000, false, 2000},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bytes record(PPM_HEADER_LEN + 2 * g_event_info[9].nparams + 70000, 0xEE);
		filler_context w = ctx;
		w.record_body = record.data() + PPM_HEADER_LEN;
		w.event_type = 9;
		w.params_expected = g_event_info[9].nparams;
		w.params_written = 1;
		w.data_offset = 2 * w.params_expected;
		w.data_room = 70000;
		w.enforce_snaplen = true;
		ASSERT_EQ(c.from_user ? write_user_mem(&w, c.addr, c.len)
				  : write_kernel_mem(&w, (const void *)c.addr, c.len),
			  STATUS_OK);
		plat_u16 len;
		memcpy(&len, w.record_body + 2, 2);
		EXPECT_EQ(len, c.kept);
		const char *src = c.addr == USER_BASE || !c.from_user ? http.data() : plain.data();
		EXPECT_EQ(0, memcmp(w.record_body + 2 * w.params_expected, src, c.kept));
	}
}
