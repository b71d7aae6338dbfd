/*
 * The send and receive exits over simulated sockets, through the recorder:
 * every declared parameter of each event for a succeeding call and for
 * failing ones (a bad descriptor, unreadable buffers, addresses and message
 * headers), the tuple rules of each call, the snapshot-length cut, the
 * 32-bit size of recvfrom, and the multi-message calls' one event per
 * message with the loop bound their result sets.
 */
#include "net_filler_fixture.h"

#include "ppm_events/dpi_lookahead.h"
#include "ppm_fillers/fillers.h"
#include "sim/sim_net.h"

namespace {

using bytes = std::vector<plat_u8>;

// Exit events have odd numbers, one above their enter event: the routing table pairs sendmmsg as
// 50 and 51.
constexpr plat_u32 SEND_X = 29, SENDTO_X = 31, RECV_X = 33, RECVFROM_X = 35, SENDMSG_X = 49,
		   SENDMMSG_X = 51, RECVMSG_X = 53, RECVMMSG_X = 55;
// There are fewer call numbers than events: send is driven through sendto's number and recv
// through recvfrom's. The tests therefore pass the event type and the call number separately.
constexpr plat_u32 NR_SENDTO = 206, NR_RECVFROM = 207, NR_SENDMSG = 211, NR_RECVMSG = 212,
		   NR_RECVMMSG = 243, NR_SENDMMSG = 269;

/* Descriptors of the simulated task. */
constexpr plat_s32 TCP4 = 3;   /* connected 127.0.0.1:40000 -> 127.0.0.1:8080 */
constexpr plat_s32 UDP4 = 4;   /* bound 10.0.0.1:5353, not connected */
constexpr plat_s32 TCP6 = 5;   /* connected [::1]:40001 -> [::1]:443 */
// The descriptor exists, so a call on it may succeed, yet its tuple parameter is empty.
constexpr plat_s32 PIPE = 6;   /* not a socket */
// SetUp registers nothing under this number. Rows that use it pair it with a result of -9.
constexpr plat_s32 CLOSED = 9; /* no such descriptor */
constexpr plat_s32 UNIX = 7;   /* a client connected to the server bound at /run/srv.sock */

// The source comes first, so callers swap the two ends by direction: a send lists the local end
// first, a receive lists the remote end first.
bytes tuple4(const char *src, plat_u16 sport, const char *dst, plat_u16 dport)
{
	return cat({{2}, ip4(src), le_bytes(sport, 2), ip4(dst), le_bytes(dport, 2)});
}

bytes tuple6(const char *src, plat_u16 sport, const char *dst, plat_u16 dport)
{
	return cat({{10}, ip6(src), le_bytes(sport, 2), ip6(dst), le_bytes(dport, 2)});
}

/* A UNIX tuple: the two socket ids and the path with its 0 byte. */
bytes unix_tuple(plat_u64 src, plat_u64 dst, const std::string &path)
{
	// The 0 byte is added even to an empty path, so an unnamed socket's tuple still ends in one
	// byte after the two ids.
	bytes p(path.begin(), path.end());
	p.push_back(0);
	return cat({{1}, le_bytes(src, 8), le_bytes(dst, 8), p});
}

// No terminating 0 is added, because data parameters are compared at their exact length.
bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

/* The kernel's 64-bit msghdr and mmsghdr. */
struct msghdr64 {
	// The padding is spelled out as members, so it takes a slot in each positional initialiser: in
	// {destp, 16, 0, iov, ...} the 0 is pad0. Sizes add up as 8 + 4 + 4 + 4 * 8 + 4 + 4 = 56.
	plat_u64 name;
	plat_u32 namelen, pad0;
	plat_u64 iov, iovlen, control, controllen;
	plat_u32 flags, pad1;
};
// The trailing pad brings 56 + 4 up to 64, so message i of an array starts at byte i * 64. len is
// the byte count of that one message, which the per-message events report as their result.
struct mmsghdr64 {
	msghdr64 hdr;
	plat_u32 len, pad;
};
static_assert(sizeof(msghdr64) == 56 && sizeof(mmsghdr64) == 64, "kernel layouts");

/* A call of sendmsg or recvmsg: the descriptor, the result and the header's
 * address; the recorder's status and, when it published, the parameters. */
struct msg_case {
	// A status of 0 means the event was dropped; params is then left empty and is not compared.
	const char *name;
	plat_s32 fd;
	plat_s64 ret;
	plat_uptr hdr;
	int status;
	std::vector<bytes> params;
};

// Holds the sockets that the tables refer to by descriptor, and the helpers that build a
// user-memory vector and compare a record byte for byte. Tests set up user memory first, run an
// exit, then take its record before the next one.
class SendRecvTest : public NetFillerTest {
protected:
	void SetUp() override
	{
		NetFillerTest::SetUp();
		sim::put_socket(TCP4, sim::inet4_socket("127.0.0.1", 40000, "127.0.0.1", 8080));
		sim::put_socket(UDP4, sim::inet4_socket("10.0.0.1", 5353, "0.0.0.0", 0));
		sim::put_socket(TCP6, sim::inet6_socket("::1", 40001, "::1", 443));
		sim::put_non_socket(PIPE);
		// The arguments are this socket's id, the peer's id, this socket's path and the peer's
		// path. A send is expected to show 0x2000, 0x1000 and the server path; a receive shows
		// 0x1000, 0x2000 and an empty path.
		sim::put_socket(UNIX, sim::unix_socket(0x1000, 0x2000, "", "/run/srv.sock"));
	}

	/* The vector of these buffers, in user memory. */
	plat_uptr iovec_of(std::initializer_list<std::string> parts)
	{
		// Each element is two 64-bit words, address then length, so three parts give 48 bytes. An
		// empty part gets a null address with length 0. The element count is not stored here: the
		// caller must put the same number in iovlen.
		std::vector<plat_u64> v;
		for (const std::string &p : parts) {
			v.push_back(p.empty() ? 0 : user_string(p));
			v.push_back(p.size());
		}
		return user_bytes(v.data(), v.size() * 8);
	}

	void expect_params(const seen_record &r, const std::vector<bytes> &want)
	{
		// The count is asserted first so that the loop can't index past the record's parameters.
		// An assertion here leaves just this helper; the calling test goes on.
		ASSERT_EQ(r.params.size(), want.size());
		for (size_t i = 0; i < want.size(); i++)
			EXPECT_EQ(r.params[i], want[i]) << "parameter " << i << " ("
							<< g_event_info[r.hdr.event_type].params[i].name << ")";
	}

	/* Runs every call of a sendmsg or recvmsg table. */
	template <size_t N>
	void run_msg_cases(plat_u32 event_type, plat_u32 nr, const msg_case (&cases)[N])
	{
		// A fatal failure ends this method alone, which is why callers wrap it in
		// ASSERT_NO_FATAL_FAILURE before they check the drop counters.
		for (const msg_case &k : cases) {
			SCOPED_TRACE(k.name);
			// The cast through plat_u32 clears the upper half of the argument register, while the
			// recorded descriptor is expected as a full 8-byte value.
			ASSERT_EQ(exit_event(event_type, nr, k.ret, {(plat_u64)(plat_u32)k.fd, k.hdr}),
				  k.status);
			// Records are taken in both branches, so a record wrongly published by a dropped case
			// is caught in its own row.
			if (k.status)
				expect_params(only_record(), k.params);
			else
				EXPECT_TRUE(take_records().empty());
		}
	}
};

// Negative results keep their sign across all 8 bytes: -9 becomes 0xfffffffffffffff7.
bytes res(plat_s64 v) { return le_bytes((plat_u64)v, 8); }
bytes fd(plat_s32 v) { return le_bytes((plat_u64)(plat_s64)v, 8); }
// Keeps the low 4 bytes of the value, the width of the size parameters.
bytes u32(plat_u64 v) { return le_bytes(v, 4); }
// An empty parameter still counts towards the number of parameters in a record.
const bytes none;

} // namespace

/* ---- send and sendto ---------------------------------------------------------- */

TEST_F(SendRecvTest, SendtoAsTable)
{
	const std::string payload = "0123456789";
	const std::string big(100, 'z');
	const plat_uptr buf = user_string(payload);
	const plat_uptr bigbuf = user_string(big);
	const bytes dest = sockaddr_in_bytes("10.0.0.2", 9999);
	const plat_uptr destp = user_bytes(dest.data(), dest.size());
	// An IPv6 socket address built by hand: family at byte 0, port at bytes 2 and 3 with the high
	// byte first (853 is 0x0355, so 0x03 then 0x55), address from byte 8. The bytes between and
	// after stay 0.
	bytes dest6(28, 0);
	dest6[0] = 10;
	dest6[2] = 853 >> 8;
	dest6[3] = 853 & 0xff;
	const bytes a6 = ip6("2001:db8::7");
	std::copy(a6.begin(), a6.end(), dest6.begin() + 8);
	const plat_uptr dest6p = user_bytes(dest6.data(), dest6.size());
	// The data length follows the result when the call succeeded and the requested size when it
	// failed. Result 3 of 10 records "012", result -11 records all ten bytes, and -9 with 100
	// offered bytes records 80. A failed call has no tuple.
	struct {
		const char *name;
		plat_s32 fd;
		plat_s64 ret;
		plat_uptr buf;
		plat_u64 size, addr, addrlen;
		bytes data, tuple;
	} cases[] = {
		{"connected socket, no address", TCP4, 10, buf, 10, 0, 0, text(payload),
		 tuple4("127.0.0.1", 40000, "127.0.0.1", 8080)},
		{"unconnected socket to an address", UDP4, 10, buf, 10, destp, 16, text(payload),
		 tuple4("10.0.0.1", 5353, "10.0.0.2", 9999)},
		/* Right after a full address, which the copy buffer may still
		 * hold: the bytes past a short address's length count as 0. */
		{"address shorter than its fields", UDP4, 10, buf, 10, destp, 4, text(payload),
		 tuple4("10.0.0.1", 5353, "0.0.0.0", 9999)},
		{"IPv6 socket to an address", TCP6, 10, buf, 10, dest6p, 28, text(payload),
		 tuple6("::1", 40001, "2001:db8::7", 853)},
		{"IPv6", TCP6, 4, buf, 10, 0, 0, text("0123"), tuple6("::1", 40001, "::1", 443)},
		{"short send keeps what was sent", TCP4, 3, buf, 10, 0, 0, text("012"),
		 tuple4("127.0.0.1", 40000, "127.0.0.1", 8080)},
		{"nothing sent: the offered data, cut at the snapshot length", CLOSED, -9, bigbuf, 100, 0, 0,
		 text(big.substr(0, 80)), none},
		{"EAGAIN keeps the data", TCP4, -11, buf, 10, 0, 0, text(payload), none},
		{"EFAULT buffer", TCP4, -14, UNMAPPED, 10, 0, 0, none, none},
		{"unreadable address: the socket's own view", UDP4, 10, buf, 10, UNMAPPED, 16, text(payload),
		 tuple4("10.0.0.1", 5353, "0.0.0.0", 0)},
		{"address too long: the socket's own view", UDP4, 10, buf, 10, destp, 129, text(payload),
		 tuple4("10.0.0.1", 5353, "0.0.0.0", 0)},
		{"not a socket", PIPE, 10, buf, 10, 0, 0, text(payload), none},
		{"UNIX stream: the peer first, the peer's path", UNIX, 10, buf, 10, 0, 0, text(payload),
		 unix_tuple(0x2000, 0x1000, "/run/srv.sock")},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		// Bits above the low 32 are set in the size argument on purpose: a request of 10 must
		// still be recorded as 10 and must not lengthen the copied data.
		ASSERT_EQ(exit_event(SENDTO_X, NR_SENDTO, k.ret,
				     {(plat_u64)(plat_u32)k.fd, k.buf, k.size | 0x700000000ULL, 0, k.addr, k.addrlen}),
			  1);
		// The size parameter is the requested size, not the result, so a short send shows both 3
		// and 10.
		expect_params(only_record(), {res(k.ret), k.data, fd(k.fd), u32(k.size), k.tuple});
	}
}

TEST_F(SendRecvTest, SendIsSendtoWithoutAddress)
{
	const plat_uptr buf = user_string("hello");
	ASSERT_EQ(exit_event(SEND_X, NR_SENDTO, 5, {TCP4, buf, 5}), 1);
	expect_params(only_record(), {res(5), text("hello"), fd(TCP4), u32(5),
				      tuple4("127.0.0.1", 40000, "127.0.0.1", 8080)});
	// A failed send still records the five bytes offered, but loses the tuple even though the
	// socket is connected.
	ASSERT_EQ(exit_event(SEND_X, NR_SENDTO, -32, {TCP4, buf, 5}), 1);
	expect_params(only_record(), {res(-32), text("hello"), fd(TCP4), u32(5), none});
}

/* ---- recv and recvfrom -------------------------------------------------------- */

TEST_F(SendRecvTest, RecvAsTable)
{
	// The buffer holds more than any row's result and the requested size is 100, so the expected
	// "received" shows that the result of 8 sets the data length.
	const plat_uptr buf = user_string("received data");
	struct {
		const char *name;
		plat_s64 ret;
		bytes data, tuple;
	} cases[] = {
		{"data", 8, text("received"), tuple4("127.0.0.1", 8080, "127.0.0.1", 40000)},
		{"end of stream: no data, a tuple", 0, none, tuple4("127.0.0.1", 8080, "127.0.0.1", 40000)},
		{"failed", -11, none, none},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		ASSERT_EQ(exit_event(RECV_X, NR_RECVFROM, k.ret, {TCP4, buf, 100}), 1);
		expect_params(only_record(), {res(k.ret), k.data, fd(TCP4), u32(100), k.tuple});
	}
	/* Inbound on UNIX: this socket first, its own (unnamed) path. */
	ASSERT_EQ(exit_event(RECV_X, NR_RECVFROM, 4, {UNIX, buf, 100}), 1);
	// The ids are in the opposite order to the UNIX row of sendto, and the empty path is still one
	// 0 byte.
	expect_params(only_record(), {res(4), text("rece"), fd(UNIX), u32(100), unix_tuple(0x1000, 0x2000, "")});
}

TEST_F(SendRecvTest, RecvfromAsTable)
{
	const plat_uptr buf = user_string("datagram!");
	const bytes from = sockaddr_in_bytes("10.0.0.9", 7777);
	const plat_uptr fromp = user_bytes(from.data(), from.size());
	// Unlike sendto, which takes the address length by value, recvfrom takes a pointer to it, so
	// the length itself can be unreadable.
	const plat_uptr len16 = user_value((plat_u32)16);
	const plat_uptr len200 = user_value((plat_u32)200);
	// The address buffer counts just for a socket without a peer. The size of 70000 would come out
	// as 4464 if it were cut to 16 bits.
	struct {
		const char *name;
		plat_s32 fd;
		plat_s64 ret;
		plat_uptr buf;
		plat_u64 size, addr, lenp;
		bytes data, tuple;
	} cases[] = {
		{"unconnected: the sender from the address buffer", UDP4, 8, buf, 100, fromp, len16, text("datagram"),
		 tuple4("10.0.0.9", 7777, "10.0.0.1", 5353)},
		{"connected: the socket's peer, not the buffer", TCP4, 4, buf, 100, fromp, len16, text("data"),
		 tuple4("127.0.0.1", 8080, "127.0.0.1", 40000)},
		{"no address asked for", UDP4, 4, buf, 100, 0, 0, text("data"), tuple4("0.0.0.0", 0, "10.0.0.1", 5353)},
		{"size keeps all 32 bits", UDP4, 4, buf, 70000, fromp, len16, text("data"),
		 tuple4("10.0.0.9", 7777, "10.0.0.1", 5353)},
		{"a reported length above 128 drops the address", UDP4, 4, buf, 100, fromp, len200, text("data"),
		 tuple4("0.0.0.0", 0, "10.0.0.1", 5353)},
		{"unreadable address: the socket's own view", UDP4, 4, buf, 100, UNMAPPED, len16, text("data"),
		 tuple4("0.0.0.0", 0, "10.0.0.1", 5353)},
		{"nothing received", UDP4, 0, buf, 100, fromp, len16, none, tuple4("10.0.0.9", 7777, "10.0.0.1", 5353)},
		{"EBADF", CLOSED, -9, buf, 100, fromp, len16, none, none},
		{"EFAULT: the length word is not read", UDP4, -14, UNMAPPED, 100, fromp, UNMAPPED, none, none},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		ASSERT_EQ(exit_event(RECVFROM_X, NR_RECVFROM, k.ret,
				     {(plat_u64)(plat_u32)k.fd, k.buf, k.size, 0, k.addr, k.lenp}),
			  1);
		// The tuple comes before the descriptor and the size here, whereas recv's record has it
		// last.
		expect_params(only_record(), {res(k.ret), k.data, k.tuple, fd(k.fd), u32(k.size)});
	}
}

/* The address buffer was filled but its length word cannot be read: the
 * event fails as a bad user-memory read. */
TEST_F(SendRecvTest, RecvfromWithUnreadableLengthWordFails)
{
	const plat_uptr buf = user_string("abc");
	const bytes from = sockaddr_in_bytes("10.0.0.9", 7777);
	// The result of 3 is what makes the length word matter: the -14 row above has the same bad
	// pointer and still gives its event. An unreadable address falls back to the socket's view,
	// but an unreadable length drops the event.
	EXPECT_EQ(exit_event(RECVFROM_X, NR_RECVFROM, 3, {UDP4, buf, 3, 0, user_bytes(from.data(), 16), UNMAPPED}), 0);
	EXPECT_EQ(info().drop_pf, 1u);
	EXPECT_TRUE(take_records().empty());
}

/* Data longer than the snapshot length is cut; in dynamic mode an HTTP
 * request gets the long snapshot. */
TEST_F(SendRecvTest, DataIsCutAtTheSnapshotLength)
{
	const std::string plain(300, 'p');
	// The request line is 16 bytes, so this text is 300 bytes long like the plain one and the two
	// differ in content alone.
	const std::string http = "GET / HTTP/1.1\r\n" + std::string(284, 'h');
	const plat_uptr pbuf = user_string(plain), hbuf = user_string(http);

	ASSERT_EQ(exit_event(SENDTO_X, NR_SENDTO, 300, {TCP4, pbuf, 300}), 1);
	EXPECT_EQ(only_record().params[1], text(plain.substr(0, 80)));
	ASSERT_EQ(exit_event(SENDTO_X, NR_SENDTO, 300, {TCP4, hbuf, 300}), 1);
	EXPECT_EQ(only_record().params[1], text(http.substr(0, 80))) << "no raise without the dynamic mode";

	/* As the module load does, before any capture. */
	ASSERT_EQ(dpi_lookahead_init(), 0);
	c->snap.dynamic_snaplen = true;
	ASSERT_EQ(exit_event(SENDTO_X, NR_SENDTO, 300, {TCP4, hbuf, 300}), 1);
	EXPECT_EQ(only_record().params[1], text(http));
	// The requested 4096 doesn't widen the record: the 300 bytes received do.
	ASSERT_EQ(exit_event(RECVFROM_X, NR_RECVFROM, 300, {TCP4, hbuf, 4096}), 1);
	EXPECT_EQ(only_record().params[1], text(http));
	// Plain data sent after HTTP data is back at 80 bytes, so the longer snapshot is chosen per
	// call and doesn't stick to the socket.
	ASSERT_EQ(exit_event(SENDTO_X, NR_SENDTO, 300, {TCP4, pbuf, 300}), 1);
	EXPECT_EQ(only_record().params[1], text(plain.substr(0, 80)));
}

/* ---- sendmsg and recvmsg ------------------------------------------------------ */

TEST_F(SendRecvTest, SendmsgAsTable)
{
	const bytes dest = sockaddr_in_bytes("10.0.0.2", 53);
	const plat_uptr destp = user_bytes(dest.data(), dest.size());
	// The empty middle element adds nothing and must not end the walk: 6 + 0 + 5 gives the 11
	// bytes "hello world".
	const plat_uptr iov = iovec_of({"hello ", "", "world"});
	msghdr64 connected{0, 0, 0, iov, 3, 0, 0, 0, 0};
	msghdr64 named{destp, 16, 0, iov, 3, 0, 0, 0, 0};
	msghdr64 bad_name{UNMAPPED, 16, 0, iov, 3, 0, 0, 0, 0};
	msghdr64 bad_iov{0, 0, 0, UNMAPPED, 2, 0, 0, 0, 0};
	const plat_uptr h_connected = user_value(connected), h_named = user_value(named);
	const plat_uptr h_bad_name = user_value(bad_name), h_bad_iov = user_value(bad_iov);
	// The size is the sum of the vector's lengths, not the result, so the row that fails with -9
	// still reports 11. Without a readable header neither the size nor the data can be known, and
	// both stay empty.
	const msg_case cases[] = {
		{"connected socket, the socket's tuple", TCP4, 11, h_connected, 1,
		 {res(11), text("hello world"), fd(TCP4), u32(11), tuple4("127.0.0.1", 40000, "127.0.0.1", 8080)}},
		{"to a named destination", UDP4, 11, h_named, 1,
		 {res(11), text("hello world"), fd(UDP4), u32(11), tuple4("10.0.0.1", 5353, "10.0.0.2", 53)}},
		{"unreadable name: the socket's own view", UDP4, 11, h_bad_name, 1,
		 {res(11), text("hello world"), fd(UDP4), u32(11), tuple4("10.0.0.1", 5353, "0.0.0.0", 0)}},
		{"failed call: the vector all the same, no tuple", CLOSED, -9, h_connected, 1,
		 {res(-9), text("hello world"), fd(CLOSED), u32(11), none}},
		{"unreadable header: five parameters, three empty", TCP4, -14, UNMAPPED, 1,
		 {res(-14), none, fd(TCP4), none, none}},
		{"unreadable vector fails the event", TCP4, -14, h_bad_iov, 0, {}},
	};
	ASSERT_NO_FATAL_FAILURE(run_msg_cases(SENDMSG_X, NR_SENDMSG, cases));
	// One drop for the whole table: the unreadable vector counts as a bad read, while the
	// unreadable header and the unreadable name do not.
	EXPECT_EQ(info().drop_pf, 1u);
}

TEST_F(SendRecvTest, SendmsgVectorOfTooManyElementsIsRefused)
{
	// Two words for each of 300 elements, all 0. The vector is readable and holds no data, so the
	// refusal comes from the element count; it is counted in drop_buf, not drop_pf.
	std::vector<plat_u64> v(2 * 300, 0);
	msghdr64 h{0, 0, 0, user_bytes(v.data(), v.size() * 8), 300, 0, 0, 0, 0};
	EXPECT_EQ(exit_event(SENDMSG_X, NR_SENDMSG, 0, {TCP4, user_value(h)}), 0);
	EXPECT_EQ(info().drop_buf, 1u);
	EXPECT_TRUE(take_records().empty());
}

TEST_F(SendRecvTest, RecvmsgAsTable)
{
	const bytes from = sockaddr_in_bytes("10.0.0.7", 1234);
	const plat_uptr fromp = user_bytes(from.data(), from.size());
	// The elements hold 3 and 9 bytes. A result of 5 takes "abc" and then "de" from the second
	// one.
	const plat_uptr iov = iovec_of({"abc", "defghijkl"});
	// Each control byte has a different value, so a shifted or partly copied parameter can't pass
	// the comparison.
	bytes cmsg(24);
	for (size_t i = 0; i < cmsg.size(); i++)
		cmsg[i] = (plat_u8)(0xc0 + i);
	const plat_uptr ctl = user_bytes(cmsg.data(), cmsg.size());
	msghdr64 named{fromp, 16, 0, iov, 2, ctl, 24, 0, 0};
	// The control pointer is valid but its length is 0: the length decides that the parameter is
	// empty.
	msghdr64 plain{0, 0, 0, iov, 2, ctl, 0, 0, 0};
	const plat_uptr h_named = user_value(named), h_plain = user_value(plain);
	// Here the size is the number of bytes received, and 0 for a failed call. A failed call needs
	// nothing from the header, so an unreadable one does no harm; after a success the same header
	// drops the event.
	const msg_case cases[] = {
		{"from a named sender, with control data", UDP4, 5, h_named, 1,
		 {res(5), u32(5), text("abcde"), tuple4("10.0.0.7", 1234, "10.0.0.1", 5353), cmsg, fd(UDP4)}},
		{"connected, no control data", TCP4, 12, h_plain, 1,
		 {res(12), u32(12), text("abcdefghijkl"), tuple4("127.0.0.1", 8080, "127.0.0.1", 40000), none, fd(TCP4)}},
		{"nothing received", TCP4, 0, h_plain, 1,
		 {res(0), u32(0), none, tuple4("127.0.0.1", 8080, "127.0.0.1", 40000), none, fd(TCP4)}},
		{"failed: size 0, the rest empty", CLOSED, -9, h_named, 1, {res(-9), u32(0), none, none, none, fd(CLOSED)}},
		{"failed with an unreadable header still gives the event", TCP4, -14, UNMAPPED, 1,
		 {res(-14), u32(0), none, none, none, fd(TCP4)}},
		{"unreadable header of a call that succeeded fails the event", TCP4, 3, UNMAPPED, 0, {}},
	};
	ASSERT_NO_FATAL_FAILURE(run_msg_cases(RECVMSG_X, NR_RECVMSG, cases));
	EXPECT_EQ(info().drop_pf, 1u);
}

/* ---- sendmmsg and recvmmsg ---------------------------------------------------- */

TEST_F(SendRecvTest, SendmmsgWritesTheEventOfEachMessage)
{
	const bytes dest = sockaddr_in_bytes("10.0.0.2", 9000);
	const plat_uptr destp = user_bytes(dest.data(), dest.size());
	mmsghdr64 m[3] = {};
	m[0].hdr = {destp, 16, 0, iovec_of({"one"}), 1, 0, 0, 0, 0};
	m[0].len = 3;
	// Three elements of 3, 5 and 4 bytes, matching len 12.
	m[1].hdr = {destp, 16, 0, iovec_of({"two", "-and-", "more"}), 3, 0, 0, 0, 0};
	m[1].len = 12;
	// Longer than the snapshot length: the record keeps 80 bytes of data while its size and result
	// stay 100.
	m[2].hdr = {0, 0, 0, iovec_of({std::string(100, 'x')}), 1, 0, 0, 0, 0};
	m[2].len = 100;
	const plat_uptr arr = user_bytes(m, sizeof m);

	// One exit is run per message index. The result 3 is the number of messages, and count is
	// reset each time so that every pass shows what the filler does to the loop bound.
	for (plat_u64 i = 0; i < 3; i++) {
		plat_u64 count = 3;
		ASSERT_EQ(exit_event(SENDMMSG_X, NR_SENDMMSG, 3, {UDP4, arr, 3}, i, &count), 1);
		EXPECT_EQ(count, 3u) << "the loop runs over every message sent";
	}
	auto recs = take_records();
	ASSERT_EQ(recs.size(), 3u);
	expect_params(recs[0], {res(3), fd(UDP4), u32(3), text("one"), tuple4("10.0.0.1", 5353, "10.0.0.2", 9000)});
	// The first parameter is the message's own len, not the call's result. Message 0 can't show
	// this, since both are 3 there; here it is 12.
	expect_params(recs[1], {res(12), fd(UDP4), u32(12), text("two-and-more"),
				tuple4("10.0.0.1", 5353, "10.0.0.2", 9000)});
	/* Without a name there is no tuple, even on a connected socket. */
	expect_params(recs[2], {res(100), fd(UDP4), u32(100), text(std::string(80, 'x')), none});
}

TEST_F(SendRecvTest, SendmmsgErrorsAndTheLoopBound)
{
	mmsghdr64 m = {};
	m.hdr = {0, 0, 0, iovec_of({"abc"}), 1, 0, 0, 0, 0};
	m.len = 3;
	const plat_uptr arr = user_value(m);
	// count goes in as probe_count and must come out as count_after. A positive result lowers it,
	// from 5 to 1; a result of 0 lowers it to 0, though this pass still writes one event; a failed
	// call leaves it at 1.
	struct {
		const char *name;
		plat_s64 ret;
		plat_uptr arr;
		plat_u64 probe_count, count_after;
		std::vector<bytes> params;
	} cases[] = {
		{"failed call", -9, arr, 1, 1, {res(-9), fd(TCP4), u32(0), none, none}},
		{"unreadable element: the error form with the result", 1, UNMAPPED, 1, 1, {res(1), fd(TCP4), u32(0), none, none}},
		{"the result lowers a longer loop", 1, arr, 5, 1, {res(3), fd(TCP4), u32(3), text("abc"), none}},
		/* The element of a call that sent nothing was never filled in. */
		{"nothing sent: no message of its own, the loop ends", 0, arr, 1, 0, {res(0), fd(TCP4), u32(0), none, none}},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		plat_u64 count = k.probe_count;
		ASSERT_EQ(exit_event(SENDMMSG_X, NR_SENDMMSG, k.ret, {TCP4, k.arr, 1}, 0, &count), 1);
		EXPECT_EQ(count, k.count_after);
		expect_params(only_record(), k.params);
	}
}

TEST_F(SendRecvTest, RecvmmsgWritesTheEventOfEachMessage)
{
	const bytes from_a = sockaddr_in_bytes("10.0.0.7", 1111), from_b = sockaddr_in_bytes("10.0.0.8", 2222);
	bytes cmsg(20, 0x5a);
	mmsghdr64 m[3] = {};
	// The buffer has 13 bytes but len is 5, so the data ends at "first".
	m[0].hdr = {user_bytes(from_a.data(), 16), 16, 0, iovec_of({"first-message"}), 1, 0, 0, 0, 0};
	m[0].len = 5;
	// The elements hold 2 + 6 bytes and len is 7, so the last byte, "h", is left out.
	m[1].hdr = {user_bytes(from_b.data(), 16), 16, 0, iovec_of({"ab", "cdefgh"}), 2,
		    user_bytes(cmsg.data(), cmsg.size()), 20, 0, 0};
	m[1].len = 7;
	m[2].hdr = {0, 0, 0, iovec_of({"third"}), 1, 0, 0, 0, 0};
	m[2].len = 5;
	const plat_uptr arr = user_bytes(m, sizeof m);

	for (plat_u64 i = 0; i < 3; i++) {
		plat_u64 count = 3;
		ASSERT_EQ(exit_event(RECVMMSG_X, NR_RECVMMSG, 3, {UDP4, arr, 3}, i, &count), 1);
		EXPECT_EQ(count, 3u);
	}
	auto recs = take_records();
	ASSERT_EQ(recs.size(), 3u);
	expect_params(recs[0], {res(5), fd(UDP4), u32(5), text("first"), tuple4("10.0.0.7", 1111, "10.0.0.1", 5353), none});
	expect_params(recs[1], {res(7), fd(UDP4), u32(7), text("abcdefg"), tuple4("10.0.0.8", 2222, "10.0.0.1", 5353),
				cmsg});
	// A message without a name has no tuple at all, not even the bound local address that recvmsg
	// would show.
	expect_params(recs[2], {res(5), fd(UDP4), u32(5), text("third"), none, none});
}

TEST_F(SendRecvTest, RecvmmsgErrors)
{
	// The array is unmapped, yet the event is written and no drop is counted: a failed call's
	// elements are not needed.
	ASSERT_EQ(exit_event(RECVMMSG_X, NR_RECVMMSG, -11, {UDP4, UNMAPPED, 3}), 1);
	expect_params(only_record(), {res(-11), fd(UDP4), u32(0), none, none, none});

	/* Nothing received: the error form, not the stale element. */
	mmsghdr64 m = {};
	m.hdr = {0, 0, 0, iovec_of({"stale"}), 1, 0, 0, 0, 0};
	m.len = 5;
	plat_u64 count0 = 1;
	ASSERT_EQ(exit_event(RECVMMSG_X, NR_RECVMMSG, 0, {UDP4, user_value(m), 1}, 0, &count0), 1);
	EXPECT_EQ(count0, 0u);
	expect_params(only_record(), {res(0), fd(UDP4), u32(0), none, none, none});

	/* A call that received a message whose element cannot be read. */
	plat_u64 count = 2;
	// In contrast to sendmmsg, which writes its error form for an unreadable element, recvmmsg
	// drops the event. The loop bound still equals the result, so a drop doesn't cut the loop
	// short.
	EXPECT_EQ(exit_event(RECVMMSG_X, NR_RECVMMSG, 2, {UDP4, UNMAPPED, 2}, 0, &count), 0);
	EXPECT_EQ(info().drop_pf, 1u);
	EXPECT_EQ(count, 2u);
	EXPECT_TRUE(take_records().empty());
}
