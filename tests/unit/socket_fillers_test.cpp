/*
 * The socket lifecycle and connection fillers through the recorder, byte
 * for byte: socket, socketpair, bind, connect enter and exit, listen,
 * accept, accept4 and shutdown, each with succeeding and failing calls
 * (bad descriptors, unreadable or oversized addresses), over simulated
 * sockets.
 */
#include "filler_harness.h"
#include "net_bytes.h"

#include <string>

#include "ppm_fillers/fillers.h"
#include "sim/sim_net.h"

namespace {

using bytes = std::vector<plat_u8>;

// SetUp maps four pages from here, up to 0x404000. UNMAPPED lies beyond them, so reading it fails.
constexpr plat_uptr USER_BASE = 0x400000;
constexpr plat_uptr UNMAPPED = 0x900000;

/* Native arm64 numbers and event codes. */
constexpr plat_u32 NR_SOCKET = 198, NR_SOCKETPAIR = 199, NR_BIND = 200, NR_LISTEN = 201,
		   NR_ACCEPT = 202, NR_CONNECT = 203, NR_SHUTDOWN = 210, NR_ACCEPT4 = 242;
constexpr plat_u32 EV_SOCKET_X = 19, EV_BIND_X = 21, EV_CONNECT_E = 22, EV_CONNECT_X = 23,
		   EV_LISTEN_X = 25, EV_SHUTDOWN_X = 37, EV_SOCKETPAIR_X = 43, EV_ACCEPT_X = 247,
		   EV_ACCEPT4_X = 389;

// Results as the system call returns them, negative error numbers. The fillers record them
// unchanged as the 64-bit first parameter.
constexpr plat_s64 E_BADF = -9, E_AGAIN = -11, E_FAULT = -14, E_INVAL = -22,
		   E_AFNOSUPPORT = -97, E_CONNREFUSED = -111, E_INPROGRESS = -115;

bytes b(std::initializer_list<int> v)
{
	bytes out;
	for (int x : v)
		out.push_back((plat_u8)x);
	return out;
}
// Results and descriptors are recorded as 64-bit signed values, so -1 becomes eight 0xff bytes and
// not four.
bytes fd64(plat_s64 v) { return le_bytes((plat_u64)v, 8); }
// Holds the low four bytes: an argument of 0x100000006 is expected in the record as 6.
bytes u32(plat_u64 v) { return le_bytes(v, 4); }
bytes str(const std::string &s)
{
	bytes out(s.begin(), s.end());
	out.push_back(0);
	return out;
}

// Runs each call through the recorder and reads the records back. A test places its sockets and
// user data, calls event(), then takes the result with records(), which also empties the list for
// the next case.
class SocketFillerTest : public FillerHarness {
protected:
	void SetUp() override
	{
		FillerHarness::SetUp();
		open_consumer(65536);
		sim::user_map(USER_BASE, 4 * 4096);
	}

	/* One system call event; returns the recorder's result. */
	int event(plat_u32 event_type, plat_u32 nr, plat_s64 ret, std::initializer_list<plat_u64> args,
		  plat_u32 tp = TP_SYS_EXIT)
	{
		// The result is 1 if a record was published and 0 if the event was dropped, which the
		// tests check before they look at any record.
		return syscall_event(event_type, nr, ret, args, tp);
	}

	/* The parameters of every record written since the last call. */
	std::vector<std::vector<bytes>> records()
	{
		std::vector<std::vector<bytes>> out;
		for (const seen_record &r : take_records())
			out.push_back(r.params);
		return out;
	}

	/* A user address at a fresh spot of the mapped pages. */
	plat_uptr user(const bytes &data)
	{
		// Spots are handed out in steps of 16 bytes, so 15 bytes of data take 16 and 200 take 208.
		// Nothing is reused within a test and the end of the four pages is not checked, so the
		// data of one test must stay below 16384 bytes.
		const plat_uptr at = USER_BASE + next_;
		sim::user_write(at, data.data(), data.size());
		next_ += (plat_uptr)((data.size() + 15) & ~15UL);
		return at;
	}

	// Starts at 0 for each test, because the test framework builds a new fixture object every
	// time.
	plat_uptr next_ = 0;
};

// Exactly 28 bytes, the length callers pass for IPv6. Port high byte first at byte 2, address at
// byte 8, the rest 0.
bytes sa_in6(const char *addr, plat_u16 port)
{
	bytes sa(28, 0);
	sa[0] = 10;
	sa[2] = (plat_u8)(port >> 8);
	sa[3] = (plat_u8)port;
	bytes a = ip6(addr);
	std::copy(a.begin(), a.end(), sa.begin() + 8);
	return sa;
}
// No terminator is added, so the size is 2 plus the path. A caller that counts the 0 byte passes
// one more: "/run/srv.sock" gives 15 bytes and length 16, and the extra byte still lies in the
// 16-byte spot that user() reserved.
bytes sa_un(const std::string &path)
{
	bytes sa = {1, 0};
	sa.insert(sa.end(), path.begin(), path.end());
	return sa;
}

} // namespace

// The recorder finds a filler by event code, so a swapped or missing row would produce records of
// the wrong shape. Checking the table directly names the event at fault.
TEST(SocketFillerTable, RowsNameTheirFillers)
{
	const struct {
		plat_u32 event;
		filler_fn f;
	} rows[] = {
		{EV_SOCKET_X, f_sys_socket_x},     {EV_BIND_X, f_sys_socket_bind_x},
		{EV_CONNECT_E, f_sys_connect_e},   {EV_CONNECT_X, f_sys_connect_x},
		{EV_LISTEN_X, f_sys_listen_x},     {EV_SHUTDOWN_X, f_sys_shutdown_x},
		{EV_SOCKETPAIR_X, f_sys_socketpair_x}, {EV_ACCEPT_X, f_sys_accept_x},
		{EV_ACCEPT4_X, f_sys_accept4_x},
	};
	for (const auto &r : rows)
		EXPECT_EQ(g_ppm_events[r.event].filler, r.f) << r.event;
}

TEST_F(SocketFillerTest, SocketTranslatesFamilyAndFlags)
{
	// The domain is reduced to its family code, while type and protocol keep their low 32 bits
	// with the flag bits still in the type. The flags are translated separately: 0x800 gives 0x40
	// and 0x80000 gives 0x1000, so 0x80801 gives 0x1040. In the last row domain 0x102 becomes 2
	// and protocol 0x100000006 becomes 6.
	const struct {
		plat_s64 ret;
		plat_u64 domain, type, proto;
		plat_u8 code;
		plat_u32 flags;
	} cases[] = {
		{3, 2, 0x80801, 0, 2, 0x1040},  /* SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC */
		{4, 10, 2, 17, 10, 0},
		{5, 1, 0x80005, 0, 1, 0x1000},
		{E_AFNOSUPPORT, 27, 1, 0, 0, 0},
		{E_AFNOSUPPORT, 44, 0x800, 0, 0, 0x40},
		{6, 0x102, 0xffffffff00000001ULL, 0x100000006ULL, 2, 0},
	};
	// All events are recorded first and read back together, so record i must belong to case i.
	for (const auto &k : cases)
		ASSERT_EQ(event(EV_SOCKET_X, NR_SOCKET, k.ret, {k.domain, k.type, k.proto}), 1);
	auto recs = records();
	ASSERT_EQ(recs.size(), std::size(cases));
	for (size_t i = 0; i < recs.size(); i++) {
		const auto &k = cases[i];
		SCOPED_TRACE(i);
		EXPECT_EQ(recs[i], (std::vector<bytes>{fd64(k.ret), u32(k.code), u32(k.type), u32(k.proto),
						       u32(k.flags)}));
	}
}

TEST_F(SocketFillerTest, SocketpairIdsAndItsFailures)
{
	// Each socket names the other as its peer. The filler can thus get both ids from the first
	// descriptor, which is why losing that one sets both to 0.
	const plat_u64 sk = 0xffff000011110000ULL, peer = 0xffff000022220000ULL;
	sim::put_socket(5, sim::unix_socket(sk, peer, "", ""));
	sim::put_socket(6, sim::unix_socket(peer, sk, "", ""));
	// The kernel returns the pair as an array of two 32-bit descriptors in user memory, and this
	// is that array.
	const plat_uptr pair = user(cat({u32(5), u32(6)}));
	const plat_uptr closed_pair = user(cat({u32(8), u32(9)}));
	const plat_uptr no_socket_pair = user(cat({u32(10), u32(11)}));
	// 10 is open but no socket, while 8 and 9 are not open at all. Both kinds must leave the ids 0
	// and still report the descriptor numbers.
	sim::put_non_socket(10);

	// The last three parameters are the arguments as passed. Unlike in the socket event, domain 44
	// stays 44 here and is not turned into a family code.
	const auto tail = [](plat_u64 domain, plat_u64 type, plat_u64 proto) {
		return std::vector<bytes>{u32(domain), u32(type), u32(proto)};
	};
	// A failed call reports -1 for both descriptors and must not need the array: one such row
	// passes address 0 and is still published. After a successful call the array is essential, so
	// an unreadable one drops the event.
	struct pair_case {
		const char *what;
		plat_s64 ret;
		plat_u64 domain;
		plat_uptr fds;
		int published;
		std::vector<bytes> expected;
	} cases[] = {
		{"a pair", 0, 1, pair, 1, {fd64(0), fd64(5), fd64(6), le_bytes(sk, 8), le_bytes(peer, 8)}},
		{"a failed call", E_AFNOSUPPORT, 27, pair, 1, {fd64(E_AFNOSUPPORT), fd64(-1), fd64(-1), le_bytes(0, 8), le_bytes(0, 8)}},
		{"a failed call, domain as passed", E_AFNOSUPPORT, 44, 0, 1,
		 {fd64(E_AFNOSUPPORT), fd64(-1), fd64(-1), le_bytes(0, 8), le_bytes(0, 8)}},
		{"the first descriptor closed meanwhile", 0, 1, closed_pair, 1,
		 {fd64(0), fd64(8), fd64(9), le_bytes(0, 8), le_bytes(0, 8)}},
		{"the first descriptor no longer a socket", 0, 1, no_socket_pair, 1,
		 {fd64(0), fd64(10), fd64(11), le_bytes(0, 8), le_bytes(0, 8)}},
		{"descriptor array unreadable", 0, 1, UNMAPPED, 0, {}},
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.what);
		// The counter runs on through the rows, so it is read before each event and compared with
		// one more afterwards.
		const plat_u64 drops = info().drop_pf;
		ASSERT_EQ(event(EV_SOCKETPAIR_X, NR_SOCKETPAIR, k.ret, {k.domain, 1, 0, k.fds}), k.published);
		auto recs = records();
		if (!k.published) {
			EXPECT_TRUE(recs.empty());
			EXPECT_EQ(info().drop_pf, drops + 1) << "counted as unreadable memory";
			continue;
		}
		ASSERT_EQ(recs.size(), 1u);
		auto expected = k.expected;
		for (const bytes &t : tail(k.domain, 1, 0))
			expected.push_back(t);
		EXPECT_EQ(recs[0], expected);
	}
	// Covers all rows together: neither the failed calls nor the dropped event may be reported as
	// a filler that wrote wrong parameters.
	EXPECT_EQ(sim::log_count("corrupted filler"), 0);
}

/* bind and connect enter share the address parameter. */
TEST_F(SocketFillerTest, BindAndConnectEnterAddresses)
{
	const std::string long_path(108, 'L');
	const bytes v4 = sockaddr_in_bytes("127.0.0.1", 8080);
	const bytes v6 = sa_in6("::1", 53);
	const bytes un = sa_un("/run/srv.sock");
	const bytes un_long = sa_un(long_path);
	const bytes abstract = sa_un(std::string("\0abc", 4));
	bytes netlink(12, 0);
	netlink[0] = 16;
	// Every byte is 2, so the family would read as 0x0202 with the low byte of IPv4. The address
	// must still be left out, because 200 exceeds the 128-byte limit.
	const bytes big(200, 2);

	// An empty expectation means that the parameter is present with length 0. An unreadable,
	// oversized, null or unencodable address must not cost the event its other parameters, so both
	// events are published in each row.
	struct addr_case {
		const char *what;
		plat_uptr addr;
		plat_u64 len;
		bytes expected;
	} cases[] = {
		{"IPv4", user(v4), 16, cat({b({2}), ip4("127.0.0.1"), le_bytes(8080, 2)})},
		{"IPv6", user(v6), 28, cat({b({10}), ip6("::1"), le_bytes(53, 2)})},
		{"UNIX path", user(un), un.size() + 1, cat({b({1}), str("/run/srv.sock")})},
		{"UNIX path of 108 bytes, length 110", user(un_long), 110,
		 cat({b({1}), str(long_path.substr(0, 107))})},
		{"abstract name", user(abstract), 6, cat({b({1}), str("abc")})},
		{"netlink: no encoding", user(netlink), 12, {}},
		{"unreadable address", UNMAPPED, 16, {}},
		{"length 200 is refused", user(big), 200, {}},
		{"negative length", user(v4), (plat_u64)-16, {}},
		{"null address", 0, 16, {}},
		{"length 0", user(v4), 0, {}},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		ASSERT_EQ(event(EV_BIND_X, NR_BIND, 0, {3, k.addr, k.len}), 1);
		// Enter events need their tracepoint named, since event() defaults to the exit one.
		// Descriptor 0xffffffff is a 32-bit -1 and must be recorded as the 64-bit -1.
		ASSERT_EQ(event(EV_CONNECT_E, NR_CONNECT, 0, {0xffffffffULL, k.addr, k.len}, TP_SYS_ENTER), 1);
		auto recs = records();
		ASSERT_EQ(recs.size(), 2u);
		// Bind puts its result first and the descriptor after the address; connect enter has no
		// result yet and starts with the descriptor.
		EXPECT_EQ(recs[0], (std::vector<bytes>{fd64(0), k.expected, fd64(3)}));
		EXPECT_EQ(recs[1], (std::vector<bytes>{fd64(-1), k.expected}));
	}

	/* A failed bind on a bad descriptor: the address is still reported. */
	ASSERT_EQ(event(EV_BIND_X, NR_BIND, E_BADF, {0x1ffffffffULL, cases[0].addr, 16}), 1);
	auto recs = records();
	ASSERT_EQ(recs.size(), 1u);
	// The descriptor was passed as 0x1ffffffff: only its low 32 bits count, which gives -1.
	EXPECT_EQ(recs[0], (std::vector<bytes>{fd64(E_BADF), cases[0].expected, fd64(-1)}));
}

TEST_F(SocketFillerTest, ConnectExitTupleOnlyForAConnection)
{
	// The peer of socket 3 equals the address in a4, so only the row with a_other can tell the
	// caller's address from the socket's peer. Sockets 4 and 6 have no peer, so for them the
	// remote end can only come from the caller.
	sim::put_socket(3, sim::inet4_socket("127.0.0.1", 40000, "127.0.0.1", 8080));
	sim::put_socket(4, sim::inet6_socket("::1", 40001, "", 0));
	sim::put_socket(5, sim::unix_socket(0x1000, 0x2000, "", "/run/srv.sock"));
	sim::put_socket(6, sim::unix_socket(0x3000, 0, "", ""));
	const bytes v4 = sockaddr_in_bytes("127.0.0.1", 8080);
	const bytes other = sockaddr_in_bytes("10.9.8.7", 9999);
	const plat_uptr a4 = user(v4), a_other = user(other), a6 = user(sa_in6("::1", 8080));
	const plat_uptr a_un = user(sa_un("/run/srv.sock"));
	const bytes lo = ip4("127.0.0.1");
	const bytes addr4 = cat({b({2}), lo, le_bytes(8080, 2)});

	// The tuple appears for result 0 and for a connection in progress, while the address parameter
	// appears whenever the address could be copied, even after a failure. UNIX tuples start with
	// the peer's id, as connect is outbound: 0x2000 before 0x1000 for socket 5, and 0 before
	// 0x3000 for socket 6.
	struct connect_case {
		const char *what;
		plat_s64 ret;
		plat_u64 fd, addr, len;
		bytes tuple, addr_param;
	} cases[] = {
		{"connected", 0, 3, a4, 16, cat({b({2}), lo, le_bytes(40000, 2), lo, le_bytes(8080, 2)}), addr4},
		{"in progress", E_INPROGRESS, 3, a4, 16, cat({b({2}), lo, le_bytes(40000, 2), lo, le_bytes(8080, 2)}), addr4},
		{"the caller's address, not the socket's peer", 0, 3, a_other, 16,
		 cat({b({2}), lo, le_bytes(40000, 2), ip4("10.9.8.7"), le_bytes(9999, 2)}),
		 cat({b({2}), ip4("10.9.8.7"), le_bytes(9999, 2)})},
		{"refused: no tuple, the address stays", E_CONNREFUSED, 3, a4, 16, {}, addr4},
		{"a bad descriptor", E_BADF, 77, a4, 16, {}, addr4},
		{"length 200: no address, no tuple", E_INVAL, 3, a4, 200, {}, {}},
		{"unreadable address", E_FAULT, 3, UNMAPPED, 16, {}, {}},
		{"connected without an address: the socket's peer", 0, 3, 0, 0,
		 cat({b({2}), lo, le_bytes(40000, 2), lo, le_bytes(8080, 2)}), {}},
		{"IPv6", 0, 4, a6, 28, cat({b({10}), ip6("::1"), le_bytes(40001, 2), ip6("::1"), le_bytes(8080, 2)}),
		 cat({b({10}), ip6("::1"), le_bytes(8080, 2)})},
		{"UNIX to a named peer", 0, 5, a_un, 16,
		 cat({b({1}), le_bytes(0x2000, 8), le_bytes(0x1000, 8), str("/run/srv.sock")}),
		 cat({b({1}), str("/run/srv.sock")})},
		{"UNIX with an unnamed peer: the caller's path", 0, 6, a_un, 16,
		 cat({b({1}), le_bytes(0, 8), le_bytes(0x3000, 8), str("/run/srv.sock")}),
		 cat({b({1}), str("/run/srv.sock")})},
		{"succeeded, but the descriptor is gone", 0, 77, a4, 16, {}, addr4},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		ASSERT_EQ(event(EV_CONNECT_X, NR_CONNECT, k.ret, {k.fd, k.addr, k.len}), 1);
		auto recs = records();
		ASSERT_EQ(recs.size(), 1u);
		// The address is a parameter of its own after the descriptor, so a refused connection
		// still shows where it was headed.
		EXPECT_EQ(recs[0], (std::vector<bytes>{fd64(k.ret), k.tuple, fd64((plat_s32)k.fd), k.addr_param}));
	}
}

TEST_F(SocketFillerTest, ListenAndShutdown)
{
	ASSERT_EQ(event(EV_LISTEN_X, NR_LISTEN, 0, {3, 128}), 1);
	// A backlog of -1 arrives as 64 one bits and is recorded as the 32-bit 0xffffffff. In the next
	// call 0x100000005 is cut to 5.
	ASSERT_EQ(event(EV_LISTEN_X, NR_LISTEN, 0, {3, 0xffffffffffffffffULL}), 1);
	ASSERT_EQ(event(EV_LISTEN_X, NR_LISTEN, E_BADF, {0xffffffffULL, 0x100000005ULL}), 1);
	auto recs = records();
	ASSERT_EQ(recs.size(), 3u);
	EXPECT_EQ(recs[0], (std::vector<bytes>{fd64(0), fd64(3), u32(128)}));
	EXPECT_EQ(recs[1], (std::vector<bytes>{fd64(0), fd64(3), u32((plat_u32)-1)}));
	EXPECT_EQ(recs[2], (std::vector<bytes>{fd64(E_BADF), fd64(-1), u32(5)}));

	// The low byte of the argument decides: 258 is 0x102 and gives code 2, although the call
	// fails. Low bytes above 2 give 0xFF, as 3 and 7 show.
	const struct {
		plat_u64 how;
		plat_u8 code;
	} hows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0xFF}, {7, 0xFF}, {258, 2}, {0xff, 0xFF}};
	for (const auto &h : hows)
		ASSERT_EQ(event(EV_SHUTDOWN_X, NR_SHUTDOWN, h.how > 2 ? E_INVAL : 0, {4, h.how}), 1);
	ASSERT_EQ(event(EV_SHUTDOWN_X, NR_SHUTDOWN, E_BADF, {0xfffffff7ULL, 1}), 1);
	recs = records();
	ASSERT_EQ(recs.size(), std::size(hows) + 1);
	for (size_t i = 0; i < std::size(hows); i++)
		EXPECT_EQ(recs[i], (std::vector<bytes>{fd64(hows[i].how > 2 ? E_INVAL : 0), fd64(4),
						       b({hows[i].code})}))
			<< "how " << hows[i].how;
	// The two values of -9 have different sources: the first is the error number, the second the
	// descriptor 0xfffffff7 read as a signed 32-bit value.
	EXPECT_EQ(recs.back(), (std::vector<bytes>{fd64(E_BADF), fd64(-9), b({1})}));
}

TEST_F(SocketFillerTest, AcceptTupleAndQueueFigures)
{
	sim::sim_socket listener = sim::inet4_socket("0.0.0.0", 8080, "", 0);
	// Three waiting out of four gives 75 percent.
	listener.ack_backlog = 3;
	listener.max_ack_backlog = 4;
	sim::put_socket(3, listener);
	// 10 * 100 / 3 is 333, or 0x14d, and the one-byte parameter keeps 0x4d, which is 77. The
	// length and the limit are recorded in full beside it.
	sim::sim_socket full = listener;
	full.ack_backlog = 10;
	full.max_ack_backlog = 3;
	sim::put_socket(4, full); /* more waiting than the limit (it is not enforced exactly) */
	// A limit of 0 must give 0 percent and not a division by zero, while the length of 3 is still
	// reported.
	sim::sim_socket unlimited = listener;
	unlimited.max_ack_backlog = 0;
	sim::put_socket(5, unlimited);
	sim::put_non_socket(6);
	sim::put_socket(7, sim::inet4_socket("127.0.0.1", 8080, "127.0.0.1", 40000));
	sim::put_socket(8, sim::unix_socket(0xA000, 0xB000, "/run/srv.sock", ""));
	const bytes lo = ip4("127.0.0.1");
	// Accept is inbound, so the remote end comes first: port 40000 of the client, then port 8080
	// of the accepted socket.
	const bytes tuple7 = cat({b({2}), lo, le_bytes(40000, 2), lo, le_bytes(8080, 2)});

	// The tuple comes from the returned descriptor and the queue figures from the listening one,
	// so either can be missing alone: a listener that is gone leaves 0, 0, 0 beside a full tuple,
	// and a lost new descriptor leaves an empty tuple beside 75, 3, 4. A failed call reports
	// neither, even though listener 3 has figures.
	struct accept_case {
		const char *what;
		plat_s64 ret;
		plat_u64 listen_fd;
		bytes tuple;
		plat_u8 pct;
		plat_u32 len, max;
	} cases[] = {
		{"three of four waiting", 7, 3, tuple7, 75, 3, 4},
		{"over the limit: the low byte of 333", 7, 4, tuple7, 77, 10, 3},
		{"no limit", 7, 5, tuple7, 0, 3, 0},
		{"the listener is not a socket", 7, 6, tuple7, 0, 0, 0},
		{"the listener is gone", 7, 66, tuple7, 0, 0, 0},
		{"UNIX: own id first, own path", 8, 3,
		 cat({b({1}), le_bytes(0xA000, 8), le_bytes(0xB000, 8), str("/run/srv.sock")}), 75, 3, 4},
		{"would block", E_AGAIN, 3, {}, 0, 0, 0},
		{"a bad listener", E_BADF, 99, {}, 0, 0, 0},
		{"the new descriptor is gone", 9, 3, {}, 75, 3, 4},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		ASSERT_EQ(event(EV_ACCEPT_X, NR_ACCEPT, k.ret, {k.listen_fd, 0, 0}), 1);
		// accept4 takes the same path and adds one parameter, the translated flags: 0x80800
		// becomes 0x1000 | 0x40 = 0x1040.
		ASSERT_EQ(event(EV_ACCEPT4_X, NR_ACCEPT4, k.ret, {k.listen_fd, 0, 0, 0x80800}), 1);
		auto recs = records();
		ASSERT_EQ(recs.size(), 2u);
		const std::vector<bytes> common = {fd64(k.ret), k.tuple, b({k.pct}), u32(k.len), u32(k.max)};
		EXPECT_EQ(recs[0], common);
		std::vector<bytes> with_flags = common;
		with_flags.push_back(u32(0x1040));
		EXPECT_EQ(recs[1], with_flags);
	}

	/* The result is a descriptor: only its low 32 bits count. */
	ASSERT_EQ(event(EV_ACCEPT_X, NR_ACCEPT, 0x100000007LL, {3, 0, 0}), 1);
	auto recs = records();
	ASSERT_EQ(recs.size(), 1u);
	// 0x100000007 is recorded as 7, and the tuple is that of descriptor 7 too, so the cut comes
	// before the socket look-up.
	EXPECT_EQ(recs[0][0], fd64(7));
	EXPECT_EQ(recs[0][1], tuple7);
}

/* A ring that fills in the middle of an event: nothing is published and
 * the drop is counted once, whatever filler was running. */
TEST_F(SocketFillerTest, FullRingEndsTheEvent)
{
	sim::put_socket(7, sim::inet4_socket("127.0.0.1", 8080, "127.0.0.1", 40000));
	/* Room for the header, the length table and fd, not for the tuple. */
	info().tail = 26 + 2 * 5 + 8 + 13 + 1;
	EXPECT_EQ(event(EV_ACCEPT_X, NR_ACCEPT, 7, {3}), 0);
	// The head did not move, so a consumer never sees the parameters that were already written for
	// this event.
	EXPECT_EQ(info().head, 0u);
	EXPECT_EQ(info().drop_buf, 1u);
	// Running out of room is a drop and must not be logged as an error of the filler.
	EXPECT_EQ(sim::log_count("corrupted filler"), 0);
}
