// Socket data and options through the real devices: a program talks to
// itself over loopback (TCP over IPv4 and IPv6 with an HTTP request and a
// plain payload, UDP message batches, a datagram to the DNS port, a message
// with control data) and sets and reads socket options; every exit event
// of its send, receive and option calls is checked parameter by parameter,
// by name, against what the program itself passed and got back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_catalogue.h"
#include "tables/ioctl_abi.h"

namespace {

constexpr uint64_t kRingBytes = 8388608;
// Consumer snapshot length set in SetUp. Payloads such as the 300 byte plain text exceed it, so
// their events keep 64 bytes, while "ping" (4 bytes) and the gathered 16 byte message stay whole.
constexpr uint32_t kSnaplen = 64;

// Native arm64 numbers of the calls under test.
constexpr unsigned NR_sendto = 206, NR_recvfrom = 207, NR_setsockopt = 208, NR_getsockopt = 209,
		   NR_sendmsg = 211, NR_recvmsg = 212, NR_recvmmsg = 243, NR_sendmmsg = 269;

// Exit event codes.
constexpr uint16_t SENDTO_X = 31, RECVFROM_X = 35, SETSOCKOPT_X = 45, GETSOCKOPT_X = 47,
		   SENDMSG_X = 49, SENDMMSG_X = 51, RECVMSG_X = 53, RECVMMSG_X = 55;

// Kernel thread id, the key by which stop() picks the events of one thread. It must be taken on
// the thread that makes the calls, as the second thread of the shared descriptor case does.
long tid() { return syscall(SYS_gettid); }

// Encodes the low n bytes of v, least significant first, independent of the host's byte order:
// le_bytes(4096, 4) gives 00 10 00 00. n must not exceed 8, since shifting a 64 bit value by 64 or
// more is undefined.
std::string le_bytes(uint64_t v, int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
	return s;
}
std::string u8(uint64_t v) { return le_bytes(v, 1); }
std::string u32(uint64_t v) { return le_bytes(v, 4); }
// The cast keeps the two's complement form, so a negative result fills the upper bytes:
// s64(-EBADF), with EBADF 9, is f7 followed by seven ff bytes, and descriptor -1 is eight ff
// bytes.
std::string s64(int64_t v) { return le_bytes(static_cast<uint64_t>(v), 8); }
// An option value is one index byte followed by the value in the form that index selects. The
// cases below use 0 for raw bytes, 1 for a negated error number, 2 for a 32 bit number and 4 for
// nanoseconds in 64 bits.
std::string dyn(uint8_t index, const std::string &value) { return std::string(1, static_cast<char>(index)) + value; }
std::string bytes_of(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// Comparing hex text instead of raw strings keeps zero and non-printing bytes visible in a failure
// message. The unsigned loop variable matters: a negative char would be widened and printed as
// ffffffxx, cut short by the 4 byte buffer.
std::string hex(const std::string &b)
{
	std::ostringstream o;
	for (unsigned char c : b) {
		char h[4];
		snprintf(h, sizeof h, "%02x", c);
		o << h;
	}
	return o.str();
}

// An endpoint as the tuple encodes it: address bytes in network order,
// port in host order.
struct endpoint {
	int family;
	std::string addr;
	uint16_t port;
};

// Leaves the address bytes as they lie in the structure and converts the port alone, because
// tuple() later writes the port little endian: port 53 becomes 35 00. A family other than AF_INET6
// is read as IPv4.
endpoint endpoint_of(const sockaddr_storage &ss)
{
	if (ss.ss_family == AF_INET6) {
		const auto &a = reinterpret_cast<const sockaddr_in6 &>(ss);
		return {AF_INET6, bytes_of(&a.sin6_addr, 16), ntohs(a.sin6_port)};
	}
	const auto &a = reinterpret_cast<const sockaddr_in &>(ss);
	return {AF_INET, bytes_of(&a.sin_addr, 4), ntohs(a.sin_port)};
}

// After a bind to port 0 this is how a case learns the port the kernel chose. The check is
// non-fatal because the function returns a value; if getsockname fails without filling the zeroed
// storage, the result is an IPv4 endpoint of zeros.
endpoint local_of(int fd)
{
	sockaddr_storage ss{};
	socklen_t len = sizeof ss;
	EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len));
	return endpoint_of(ss);
}

// Layout is family code, source address, source port, destination address, destination port:
// 1+4+2+4+2 = 13 bytes for IPv4 and 1+16+2+16+2 = 37 for IPv6. The code comes from src alone, so
// both endpoints must be of one family.
std::string tuple(const endpoint &src, const endpoint &dst)
{
	const char code = src.family == AF_INET6 ? 10 : 2;
	return std::string(1, code) + src.addr + le_bytes(src.port, 2) + dst.addr + le_bytes(dst.port, 2);
}

// One expected parameter, by its catalogue name.
struct param {
	const char *name;
	std::string bytes;
};

// Searches the catalogue entry of this event type. The -1 for an unknown name has to be ruled out
// before the result is used as an index, because a cast to size_t turns it into a huge number.
int param_index(uint16_t type, const char *name)
{
	for (uint32_t i = 0; i < g_event_info[type].nparams; i++)
		if (strcmp(g_event_info[type].params[i].name, name) == 0)
			return static_cast<int>(i);
	return -1;
}

// The event is of this type and every parameter it declares is listed, in
// any order, with its exact bytes.
void expect_event(const vm::event &e, uint16_t type, const std::vector<param> &want)
{
	// The type is settled first, since the name lookups below use the catalogue entry of the
	// wanted type. A fatal check returns from this helper only; the calling test goes on to its
	// next statement.
	ASSERT_EQ(type, e.type) << "an event of " << g_event_info[e.type].name << " instead of "
				<< g_event_info[type].name;
	// Equal counts plus a successful lookup of each name mean full coverage, provided the names in
	// want are distinct. A name listed twice would satisfy the count and leave another parameter
	// unchecked.
	ASSERT_EQ(g_event_info[type].nparams, want.size()) << "the test lists every parameter";
	for (const param &p : want) {
		const int i = param_index(type, p.name);
		ASSERT_GE(i, 0) << g_event_info[type].name << " has no parameter " << p.name;
		EXPECT_EQ(hex(p.bytes), hex(e.params[static_cast<size_t>(i)]))
			<< g_event_info[type].name << " " << p.name;
	}
}

// Loopback is down in a fresh VM; IPv6 gives it ::1 once it is up.
void bring_up_loopback()
{
	int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(s, 0);
	// Zeroed first, so that the copied interface name stays terminated: strncpy is limited to
	// IFNAMSIZ - 1 bytes.
	ifreq ifr{};
	strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
	// SIOCSIFFLAGS replaces the whole flag word, so the current flags are read first and the new
	// bits are added to them.
	ASSERT_EQ(0, ioctl(s, SIOCGIFFLAGS, &ifr)) << strerror(errno);
	if (!(ifr.ifr_flags & IFF_UP)) {
		ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
		ASSERT_EQ(0, ioctl(s, SIOCSIFFLAGS, &ifr)) << strerror(errno);
	}
	close(s);
}

// INADDR_LOOPBACK is a host order constant and needs htonl, whereas in6addr_loopback is already
// stored in network order. Port 0 leaves the choice of a free port to the kernel when the address
// is bound.
sockaddr_storage loopback(int family, uint16_t port)
{
	sockaddr_storage ss{};
	if (family == AF_INET6) {
		auto &a = reinterpret_cast<sockaddr_in6 &>(ss);
		a.sin6_family = AF_INET6;
		a.sin6_addr = in6addr_loopback;
		a.sin6_port = htons(port);
	} else {
		auto &a = reinterpret_cast<sockaddr_in &>(ss);
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		a.sin_port = htons(port);
	}
	return ss;
}

socklen_t len_of(int family) { return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

// Returns a descriptor the caller must close. Because the function returns a value it can use only
// non-fatal checks: a failed socket or bind is recorded and the descriptor, possibly -1, still
// goes back to the caller.
int bound_socket(int family, int type, uint16_t port)
{
	int s = socket(family, type | SOCK_CLOEXEC, 0);
	EXPECT_GE(s, 0) << strerror(errno);
	sockaddr_storage a = loopback(family, port);
	EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&a), len_of(family))) << strerror(errno);
	return s;
}

// Neighbouring bytes differ and the sequence repeats after 26, so a prefix taken from the wrong
// offset shows up unless it is off by a multiple of 26. Starting at 'k' (107) the values reach
// 132, outside ASCII, hence comparison as bytes.
std::string pattern(size_t n, char first)
{
	std::string s;
	for (size_t i = 0; i < n; i++)
		s.push_back(static_cast<char>(first + i % 26));
	return s;
}

// Each case prepares its sockets, calls start(), makes the calls under test and calls stop(), then
// compares the events in call order. Only the exit tracepoint is attached, so a plain call yields
// one event and a batch call one for each message it transferred. The rings live from SetUp to
// TearDown, and a case may go through several captures on them.
class NetData : public vm::loaded_module {
protected:
	void SetUp() override
	{
		vm::loaded_module::SetUp();
		// A fatal check inside the helper would return from the helper alone. This wrapper makes
		// SetUp stop as well, so that no capture is prepared without a working loopback.
		ASSERT_NO_FATAL_FAILURE(bring_up_loopback());
		rings_ = std::make_unique<vm::consumer_rings>(kRingBytes);
		ASSERT_EQ(vm::possible_cpus(), rings_->open_all());
		ASSERT_EQ(0, rings_->map_all());
		// Events are collected per CPU. Keeping the test thread on one CPU puts its calls into one
		// ring, and the cases rely on that order when they index the events.
		ASSERT_TRUE(vm::pin_to_cpu(vm::possible_cpus() - 1));
		// The selection decides the event counts the cases expect. Calls outside it, such as bind,
		// connect or getsockname, add nothing to the events of a case.
		for (unsigned nr : {NR_sendto, NR_recvfrom, NR_setsockopt, NR_getsockopt, NR_sendmsg,
				    NR_recvmsg, NR_recvmmsg, NR_sendmmsg})
			ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_ENABLE_SYSCALL, nr)) << nr;
		ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_SET_SNAPLEN, kSnaplen));
		// With this on, the length kept depends on the traffic: HTTP payloads and a datagram sent
		// to port 53 are recorded beyond the 64 bytes set above. Without it the expectations of
		// the full request, response and query would fail.
		ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN));
	}
	void TearDown() override
	{
		// Undoes SetUp in reverse: the consumer lets go of its rings before the base fixture,
		// which was set up first, is torn down.
		rings_.reset();
		vm::unpin();
		vm::loaded_module::TearDown();
	}

public:
	// Capture of the selected calls on and off; the helpers of the cases
	// below use them too.
	void start() { ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT)); }

	// The events of this thread since start(), capture stopped.
	std::vector<vm::event> stop()
	{
		// Detaching comes before draining, so that the rings are no longer being filled while they
		// are read. The malformed and counter checks follow the drain because they judge what it
		// read.
		EXPECT_EQ(0, rings_->ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
		// Events of other threads are dropped here, so stop() has to run on the thread that made
		// the calls. Cases with a second thread detach and drain for themselves.
		auto mine = vm::of_thread(rings_->drain_all(), static_cast<uint64_t>(tid()));
		EXPECT_EQ(0, rings_->malformed());
		EXPECT_EQ("", rings_->counters_consistent());
		return mine;
	}

protected:
	std::unique_ptr<vm::consumer_rings> rings_;
};

// ---- TCP -----------------------------------------------------------------------

const std::string kRequest = "GET /index.html HTTP/1.1\r\nHost: localhost\r\nUser-Agent: orvik-test\r\n"
			     "Accept: */*\r\n" + std::string(200, 'a') + "\r\n\r\n";
// The headers take 40 bytes and the body 150, which matches Content-Length; the 190 bytes are well
// past the 64 of the plain snapshot, so a cut response would be noticed.
const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 150\r\n\r\n" + std::string(150, 'b');
const std::string kPlain = pattern(300, 'a');

// Connects a client to a loopback listener, then captures three send and receive pairs. The two
// connected descriptors pass to the caller, who closes them; the listener is closed here. It
// returns void so that fatal checks can be used, and hands its results back through pointers.
void tcp_exchange(NetData *t, int family, std::vector<vm::event> *events, endpoint *client, endpoint *server,
		  int *cfd_out, int *sfd_out, ssize_t *results)
{
	int lfd = bound_socket(family, SOCK_STREAM, 0);
	ASSERT_EQ(0, listen(lfd, 4));
	// The listener was bound to port 0, so its real port is asked for before a client can connect
	// to it.
	sockaddr_storage to = loopback(family, local_of(lfd).port);
	int cfd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
	// One thread can do both ends: the kernel completes the handshake against the listen backlog,
	// so connect returns before accept4 has been called.
	ASSERT_EQ(0, connect(cfd, reinterpret_cast<sockaddr *>(&to), len_of(family))) << strerror(errno);
	int sfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
	ASSERT_GE(sfd, 0);
	*client = local_of(cfd);
	*server = local_of(sfd);
	*cfd_out = cfd;
	*sfd_out = sfd;

	std::vector<char> buf(4096);
	t->start();
	// arm64 has no separate send and recv calls, so these arrive as sendto and recvfrom. Each
	// payload is read before the next is sent; otherwise the stream could join two payloads in one
	// receive and the six results would no longer pair up.
	results[0] = send(cfd, kRequest.data(), kRequest.size(), 0);
	results[1] = recv(sfd, buf.data(), buf.size(), 0);
	results[2] = send(sfd, kResponse.data(), kResponse.size(), 0);
	results[3] = recv(cfd, buf.data(), buf.size(), 0);
	results[4] = send(cfd, kPlain.data(), kPlain.size(), 0);
	results[5] = recv(sfd, buf.data(), buf.size(), 0);
	*events = t->stop();
	close(lfd);
}

void check_tcp(NetData *t, int family)
{
	std::vector<vm::event> ev;
	endpoint client{}, server{};
	int cfd = -1, sfd = -1;
	ssize_t r[6] = {};
	ASSERT_NO_FATAL_FAILURE(tcp_exchange(t, family, &ev, &client, &server, &cfd, &sfd, r));
	EXPECT_EQ(static_cast<ssize_t>(kRequest.size()), r[0]);
	EXPECT_EQ(r[0], r[1]);
	EXPECT_EQ(static_cast<ssize_t>(kResponse.size()), r[2]);
	EXPECT_EQ(r[2], r[3]);
	EXPECT_EQ(static_cast<ssize_t>(kPlain.size()), r[4]);
	EXPECT_EQ(r[4], r[5]);
	// Guards the fixed indexes below: ev[0] to ev[5] follow the order of the six calls in
	// tcp_exchange.
	ASSERT_EQ(6u, ev.size());

	// The tuple follows the direction of the data, not the viewpoint of the socket. The server's
	// receive therefore shows client to server, just as the client's send does.
	const std::string c2s = tuple(client, server), s2c = tuple(server, client);
	// HTTP requests and responses get the long snapshot, the plain
	// payload the consumer's own.
	expect_event(ev[0], SENDTO_X, {{"res", s64(r[0])}, {"data", kRequest}, {"fd", s64(cfd)},
				       {"size", u32(kRequest.size())}, {"tuple", c2s}});
	// For recvfrom the size is the 4096 byte buffer the caller offered, while res holds the number
	// of bytes that arrived.
	expect_event(ev[1], RECVFROM_X, {{"res", s64(r[1])}, {"data", kRequest}, {"tuple", c2s},
					 {"fd", s64(sfd)}, {"size", u32(4096)}});
	expect_event(ev[2], SENDTO_X, {{"res", s64(r[2])}, {"data", kResponse}, {"fd", s64(sfd)},
				       {"size", u32(kResponse.size())}, {"tuple", s2c}});
	expect_event(ev[3], RECVFROM_X, {{"res", s64(r[3])}, {"data", kResponse}, {"tuple", s2c},
					 {"fd", s64(cfd)}, {"size", u32(4096)}});
	// The snapshot shortens only the recorded data: res and size still say 300 while 64 bytes are
	// kept.
	expect_event(ev[4], SENDTO_X, {{"res", s64(r[4])}, {"data", kPlain.substr(0, kSnaplen)},
				       {"fd", s64(cfd)}, {"size", u32(kPlain.size())}, {"tuple", c2s}});
	expect_event(ev[5], RECVFROM_X, {{"res", s64(r[5])}, {"data", kPlain.substr(0, kSnaplen)},
					 {"tuple", c2s}, {"fd", s64(sfd)}, {"size", u32(4096)}});
	close(cfd);
	close(sfd);
}

TEST_F(NetData, TcpOverIpv4)
{
	check_tcp(this, AF_INET);
}

TEST_F(NetData, TcpOverIpv6)
{
	check_tcp(this, AF_INET6);
}

// Failed calls still give their exit events: the send side keeps the data
// the caller offered, the receive side has none, neither has a tuple.
TEST_F(NetData, FailedSendAndReceive)
{
	const std::string msg = pattern(100, 'k');
	int u = bound_socket(AF_INET, SOCK_DGRAM, 0);
	char *unmapped = reinterpret_cast<char *>(16);
	start();
	// The library returns -1 and puts the cause in errno, but the event carries the kernel's own
	// result, -EBADF. errno is saved after each call because the next one may overwrite it.
	ssize_t r0 = send(-1, msg.data(), msg.size(), 0);
	int e0 = errno;
	// Nothing is queued, so the call ends with EAGAIN before the bad buffer address matters. The
	// size 70000 does not fit in 16 bits; a truncated field would show 4464.
	ssize_t r1 = recv(u, unmapped, 70000, MSG_DONTWAIT);
	int e1 = errno;
	auto ev = stop();
	EXPECT_EQ(-1, r0);
	EXPECT_EQ(EBADF, e0);
	EXPECT_EQ(-1, r1);
	EXPECT_EQ(EAGAIN, e1);
	ASSERT_EQ(2u, ev.size());
	expect_event(ev[0], SENDTO_X, {{"res", s64(-EBADF)}, {"data", msg.substr(0, kSnaplen)}, {"fd", s64(-1)},
				       {"size", u32(100)}, {"tuple", ""}});
	// All 32 bits of the size.
	expect_event(ev[1], RECVFROM_X, {{"res", s64(-EAGAIN)}, {"data", ""}, {"tuple", ""}, {"fd", s64(u)},
					 {"size", u32(70000)}});
	close(u);
}

// ---- UNIX ----------------------------------------------------------------------

// The kernel ids of a UNIX tuple are opaque, but both ends of one connection
// report the same pair in the same order, and the path of the bound end.
void check_unix_stream(NetData *t, const std::string &name, const std::string &shown)
{
	sockaddr_un a{};
	a.sun_family = AF_UNIX;
	memcpy(a.sun_path, name.data(), name.size());
	// The length covers exactly the bytes of the name. For an abstract name every counted byte
	// belongs to the name, so a trailing 0 included here would make it a different address.
	const socklen_t alen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
	// A socket file left by an earlier run would make bind fail with EADDRINUSE. An abstract name
	// begins with a 0 byte and leaves no file, so there is nothing to remove.
	if (name[0] != '\0')
		unlink(name.c_str());
	int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_EQ(0, bind(lfd, reinterpret_cast<sockaddr *>(&a), alen)) << strerror(errno);
	ASSERT_EQ(0, listen(lfd, 1));
	int cfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_EQ(0, connect(cfd, reinterpret_cast<sockaddr *>(&a), alen)) << strerror(errno);
	int sfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
	ASSERT_GE(sfd, 0);
	char buf[64];
	t->start();
	ssize_t s = send(cfd, "ping", 4, 0);
	ssize_t r = recv(sfd, buf, sizeof buf, 0);
	auto ev = t->stop();
	ASSERT_EQ(4, s);
	ASSERT_EQ(4, r);
	ASSERT_EQ(2u, ev.size());
	ASSERT_EQ(SENDTO_X, ev[0].type);
	ASSERT_EQ(RECVFROM_X, ev[1].type);
	const std::string sent_tuple = ev[0].params[static_cast<size_t>(param_index(SENDTO_X, "tuple"))];
	const std::string got_tuple = ev[1].params[static_cast<size_t>(param_index(RECVFROM_X, "tuple"))];
	// One family byte, two 8 byte ids, then the path with its closing 0. For the 24 character path
	// that is 17 + 24 + 1 = 42 bytes, for the abstract name 17 + 14 + 1 = 32.
	ASSERT_EQ(17 + shown.size() + 1, sent_tuple.size()) << hex(sent_tuple);
	EXPECT_EQ(1, sent_tuple[0]) << "the UNIX family code";
	// The ids can't be predicted, so the test asks only that both are set and that they differ.
	// They lie at offsets 1 and 9, right after the family byte.
	const uint64_t src = vm::le(sent_tuple.substr(1, 8)), dst = vm::le(sent_tuple.substr(9, 8));
	EXPECT_NE(0u, src);
	EXPECT_NE(0u, dst);
	EXPECT_NE(src, dst);
	// The sender names its peer's path, the receiver its own: the same.
	EXPECT_EQ(shown + std::string(1, '\0'), sent_tuple.substr(17));
	EXPECT_EQ(hex(sent_tuple), hex(got_tuple)) << "both ends show the same pair and path";
	// The sender's tuple was checked piece by piece above and now serves as the expected value,
	// which lets expect_event cover the remaining parameters of both events.
	expect_event(ev[0], SENDTO_X, {{"res", s64(4)}, {"data", "ping"}, {"fd", s64(cfd)}, {"size", u32(4)},
				       {"tuple", sent_tuple}});
	expect_event(ev[1], RECVFROM_X, {{"res", s64(4)}, {"data", "ping"}, {"tuple", sent_tuple}, {"fd", s64(sfd)},
					 {"size", u32(sizeof buf)}});
	close(cfd);
	close(sfd);
	close(lfd);
	if (name[0] != '\0')
		unlink(name.c_str());
}

TEST_F(NetData, UnixStreamWithABoundPath)
{
	check_unix_stream(this, "/tmp/orvik-net-data.sock", "/tmp/orvik-net-data.sock");
}

// An abstract name is shown without its leading 0 byte.
TEST_F(NetData, UnixStreamWithAnAbstractName)
{
	// The explicit length 15 is needed because the literal starts with a 0 byte; built without it,
	// the string would be empty.
	check_unix_stream(this, std::string("\0orvik-abstract", 15), "orvik-abstract");
}

// ---- UDP -----------------------------------------------------------------------

// Three datagrams in one sendmmsg and one recvmmsg: an event per message,
// each with its own length, data and addresses.
TEST_F(NetData, UdpMessageBatches)
{
	int a = bound_socket(AF_INET, SOCK_DGRAM, 0);
	int b = bound_socket(AF_INET, SOCK_DGRAM, 0);
	const endpoint ea = local_of(a), eb = local_of(b);
	sockaddr_storage to = loopback(AF_INET, eb.port);

	const std::string part[4] = {"first", "second ", "message", pattern(100, 'A')};
	iovec out_iov[4] = {{const_cast<char *>(part[0].data()), part[0].size()},
			    {const_cast<char *>(part[1].data()), part[1].size()},
			    {const_cast<char *>(part[2].data()), part[2].size()},
			    {const_cast<char *>(part[3].data()), part[3].size()}};
	mmsghdr out[3] = {};
	// Message 1 gathers two vector entries, the others one each: start 1 and count 2 give "second
	// " and "message", so message 2 starts at entry 3.
	const int iov_at[3] = {0, 1, 3}, iov_n[3] = {1, 2, 1};
	for (int i = 0; i < 3; i++) {
		out[i].msg_hdr.msg_name = &to;
		out[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
		out[i].msg_hdr.msg_iov = &out_iov[iov_at[i]];
		out[i].msg_hdr.msg_iovlen = static_cast<size_t>(iov_n[i]);
	}
	const std::string sent[3] = {part[0], part[1] + part[2], part[3]};

	char in_buf[3][200];
	iovec in_iov[3];
	sockaddr_storage from[3] = {};
	mmsghdr in[3] = {};
	for (int i = 0; i < 3; i++) {
		in_iov[i] = {in_buf[i], sizeof in_buf[i]};
		in[i].msg_hdr.msg_name = &from[i];
		// The kernel overwrites this field with the length of the address it stored, so it has to
		// hold the room available before the call.
		in[i].msg_hdr.msg_namelen = sizeof from[i];
		in[i].msg_hdr.msg_iov = &in_iov[i];
		in[i].msg_hdr.msg_iovlen = 1;
	}

	start();
	int ns = sendmmsg(a, out, 3, 0);
	// Without a timeout a blocking recvmmsg waits for all three messages. MSG_DONTWAIT turns a
	// missing datagram into a short count, caught below, instead of a test that hangs.
	int nr = recvmmsg(b, in, 3, MSG_DONTWAIT, nullptr);
	auto ev = stop();
	ASSERT_EQ(3, ns);
	ASSERT_EQ(3, nr);
	ASSERT_EQ(6u, ev.size());

	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE("message " + std::to_string(i));
		ASSERT_EQ(sent[i].size(), out[i].msg_len);
		ASSERT_EQ(sent[i].size(), in[i].msg_len);
		ASSERT_EQ(sent[i], std::string(in_buf[i], in[i].msg_len));
		// Messages 0 and 1 (5 and 14 bytes) are kept whole; message 2 has 100 bytes and is cut to
		// 64.
		const std::string kept = sent[i].substr(0, kSnaplen);
		// Events 0 to 2 belong to the send and 3 to 5 to the receive. Each res is the length of
		// that one message, not the 3 that the call returned.
		expect_event(ev[static_cast<size_t>(i)], SENDMMSG_X,
			     {{"res", s64(out[i].msg_len)}, {"fd", s64(a)}, {"size", u32(sent[i].size())},
			      {"data", kept}, {"tuple", tuple(ea, eb)}});
		// Here size is the length received, 5 for the first message, and not the 200 byte buffer;
		// recvfrom reports the buffer instead. No control buffer was supplied, so msgcontrol is
		// empty.
		expect_event(ev[static_cast<size_t>(3 + i)], RECVMMSG_X,
			     {{"res", s64(in[i].msg_len)}, {"fd", s64(b)}, {"size", u32(in[i].msg_len)},
			      {"data", kept}, {"tuple", tuple(endpoint_of(from[i]), eb)}, {"msgcontrol", ""}});
	}
	close(a);
	close(b);
}

// Failed batch calls still give the event of message 0, in its error form,
// and only that one.
TEST_F(NetData, FailedMessageBatches)
{
	int b = bound_socket(AF_INET, SOCK_DGRAM, 0);
	mmsghdr msgs[2] = {};
	start();
	int ns = sendmmsg(-1, msgs, 2, 0);
	int es = errno;
	int nr = recvmmsg(b, reinterpret_cast<mmsghdr *>(16), 2, MSG_DONTWAIT, nullptr);
	int er = errno;
	auto ev = stop();
	EXPECT_EQ(-1, ns);
	EXPECT_EQ(EBADF, es);
	EXPECT_EQ(-1, nr);
	ASSERT_EQ(2u, ev.size());
	expect_event(ev[0], SENDMMSG_X, {{"res", s64(-EBADF)}, {"fd", s64(-1)}, {"size", u32(0)}, {"data", ""},
					 {"tuple", ""}});
	// The error number of the receive is not fixed by the test: the event must carry whichever one
	// the call itself reported.
	expect_event(ev[1], RECVMMSG_X, {{"res", s64(-er)}, {"fd", s64(b)}, {"size", u32(0)}, {"data", ""},
					 {"tuple", ""}, {"msgcontrol", ""}});
	close(b);
}

// A datagram to the DNS port gets 512 bytes; the server's receive is
// judged by the sender's port and keeps the consumer's snapshot length.
TEST_F(NetData, DatagramToTheDnsPort)
{
	// Ports below 1024 are normally privileged, so this bind needs the rights for it.
	int server = bound_socket(AF_INET, SOCK_DGRAM, 53);
	int client = bound_socket(AF_INET, SOCK_DGRAM, 0);
	const endpoint es = local_of(server), ec = local_of(client);
	ASSERT_EQ(53, es.port);
	sockaddr_storage to = loopback(AF_INET, 53);
	// The 12 leading bytes contain zeros, hence the explicit length. With 288 more the query has
	// 300 bytes: over the consumer's 64 but within 512, so the sender's event keeps it whole.
	const std::string query = std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + pattern(288, 'a');
	char buf[1024];
	sockaddr_storage from{};
	socklen_t fromlen = sizeof from;

	start();
	ssize_t s = sendto(client, query.data(), query.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(sockaddr_in));
	ssize_t r = recvfrom(server, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromlen);
	auto ev = stop();
	ASSERT_EQ(static_cast<ssize_t>(query.size()), s);
	ASSERT_EQ(s, r);
	ASSERT_EQ(2u, ev.size());
	expect_event(ev[0], SENDTO_X, {{"res", s64(s)}, {"data", query}, {"fd", s64(client)},
				       {"size", u32(query.size())}, {"tuple", tuple(ec, es)}});
	expect_event(ev[1], RECVFROM_X, {{"res", s64(r)}, {"data", query.substr(0, kSnaplen)},
					 {"tuple", tuple(endpoint_of(from), es)}, {"fd", s64(server)},
					 {"size", u32(sizeof buf)}});
	close(server);
	close(client);
}

// sendmsg gathers its vector; recvmsg reports the address the kernel filled
// in and the control data it delivered.
TEST_F(NetData, MessagesWithControlData)
{
	int a = bound_socket(AF_INET, SOCK_DGRAM, 0);
	int b = bound_socket(AF_INET, SOCK_DGRAM, 0);
	const int on = 1;
	// This makes the kernel attach a control message to every datagram b receives; without it
	// msgcontrol would be empty. It runs before start(), so this setsockopt leaves no event.
	ASSERT_EQ(0, setsockopt(b, IPPROTO_IP, IP_PKTINFO, &on, sizeof on));
	const endpoint ea = local_of(a), eb = local_of(b);
	sockaddr_storage to = loopback(AF_INET, eb.port);

	std::string p1 = "vectored ", p2 = "message";
	iovec out_iov[2] = {{&p1[0], p1.size()}, {&p2[0], p2.size()}};
	msghdr out{};
	out.msg_name = &to;
	out.msg_namelen = sizeof(sockaddr_in);
	out.msg_iov = out_iov;
	out.msg_iovlen = 2;

	char data[64], control[64];
	iovec in_iov = {data, sizeof data};
	sockaddr_storage from{};
	msghdr in{};
	in.msg_name = &from;
	in.msg_namelen = sizeof from;
	in.msg_iov = &in_iov;
	in.msg_iovlen = 1;
	in.msg_control = control;
	in.msg_controllen = sizeof control;

	start();
	ssize_t s = sendmsg(a, &out, 0);
	ssize_t r = recvmsg(b, &in, MSG_DONTWAIT);
	auto ev = stop();
	ASSERT_EQ(16, s);
	ASSERT_EQ(16, r);
	// recvmsg replaces the 64 offered with the number of control bytes delivered. The comparison
	// below takes exactly that many bytes from the buffer.
	ASSERT_GT(in.msg_controllen, 0u);
	ASSERT_EQ(2u, ev.size());
	expect_event(ev[0], SENDMSG_X, {{"res", s64(s)}, {"data", p1 + p2}, {"fd", s64(a)}, {"size", u32(16)},
					{"tuple", tuple(ea, eb)}});
	expect_event(ev[1], RECVMSG_X, {{"res", s64(r)}, {"size", u32(16)}, {"data", p1 + p2},
					{"tuple", tuple(endpoint_of(from), eb)},
					{"msgcontrol", bytes_of(control, in.msg_controllen)}, {"fd", s64(b)}});
	close(a);
	close(b);
}

// ---- socket options --------------------------------------------------------------

std::string timeval_ns(const timeval &tv)
{
	// The seconds are widened to 64 bits before the multiplication. The value set below, 1 s and
	// 500 us, gives 1000000000 + 500000 = 1000500000 ns.
	return s64(static_cast<int64_t>(tv.tv_sec) * 1000000000 + static_cast<int64_t>(tv.tv_usec) * 1000);
}

TEST_F(NetData, SocketOptionsByType)
{
	int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(s, 0);
	const int one = 1;
	const timeval tv_set = {1, 500};
	const linger lg_set = {1, 5};
	int reuse = -1;
	timeval tv_got{};
	linger lg_got{};
	int err = -1;
	socklen_t l_reuse = sizeof reuse, l_tv = sizeof tv_got, l_lg = sizeof lg_got, l_err = sizeof err;
	socklen_t l_bad = sizeof reuse;

	start();
	int r0 = setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	int r1 = getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &reuse, &l_reuse);
	int r2 = setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv_set, sizeof tv_set);
	int r3 = getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv_got, &l_tv);
	int r4 = setsockopt(s, SOL_SOCKET, SO_LINGER, &lg_set, sizeof lg_set);
	int r5 = getsockopt(s, SOL_SOCKET, SO_LINGER, &lg_got, &l_lg);
	int r6 = setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	int r7 = getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &l_err);
	// The last three calls fail in different places: a bad descriptor, a bad value pointer and a
	// bad length pointer. Their events show how much of the caller's arguments could still be
	// recorded.
	int r8 = setsockopt(-1, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	int r9 = getsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<void *>(16), &l_bad);
	int r10 = getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &reuse, reinterpret_cast<socklen_t *>(16));
	auto ev = stop();

	for (int r : {r0, r1, r2, r3, r4, r5, r6, r7})
		EXPECT_EQ(0, r);
	EXPECT_EQ(-1, r8);
	EXPECT_EQ(-1, r9);
	EXPECT_EQ(-1, r10);
	EXPECT_EQ(1, reuse);
	EXPECT_EQ(1, tv_got.tv_sec);
	EXPECT_EQ(1, lg_got.l_onoff);
	EXPECT_EQ(0, err);
	ASSERT_EQ(11u, ev.size());

	// Levels are shown by the event's own codes. SOL_SOCKET appears as 1, while IPPROTO_TCP, which
	// is 6 in the system headers, appears as 2, and its option TCP_NODELAY as 0.
	const std::string fd = s64(s), sol = u8(1);
	expect_event(ev[0], SETSOCKOPT_X, {{"res", s64(0)}, {"fd", fd}, {"level", sol}, {"optname", u8(2)},
					   {"val", dyn(2, u32(1))}, {"optlen", u32(4)}});
	expect_event(ev[1], GETSOCKOPT_X, {{"res", s64(0)}, {"fd", fd}, {"level", sol}, {"optname", u8(2)},
					   {"val", dyn(2, u32(static_cast<uint32_t>(reuse)))}, {"optlen", u32(l_reuse)}});
	expect_event(ev[2], SETSOCKOPT_X, {{"res", s64(0)}, {"fd", fd}, {"level", sol}, {"optname", u8(20)},
					   {"val", dyn(4, s64(1000500000))}, {"optlen", u32(sizeof tv_set)}});
	// The kernel keeps the timeout in ticks: the value is what it reported.
	expect_event(ev[3], GETSOCKOPT_X, {{"res", s64(0)}, {"fd", fd}, {"level", sol}, {"optname", u8(20)},
					   {"val", dyn(4, timeval_ns(tv_got))}, {"optlen", u32(l_tv)}});
	// A linger structure has no typed form here, so its two ints travel as 8 raw bytes behind
	// index 0.
	expect_event(ev[4], SETSOCKOPT_X, {{"res", s64(0)}, {"fd", fd}, {"level", sol}, {"optname", u8(13)},
					   {"val", dyn(0, bytes_of(&lg_set, sizeof lg_set))}, {"optlen", u32(8)}});
	expect_event(ev[5], GETSOCKOPT_X, {{"res", s64(0)}, {"fd", fd}, {"level", sol}, {"optname", u8(13)},
					   {"val", dyn(0, bytes_of(&lg_got, l_lg))}, {"optlen", u32(l_lg)}});
	expect_event(ev[6], SETSOCKOPT_X, {{"res", s64(0)}, {"fd", fd}, {"level", u8(2)}, {"optname", u8(0)},
					   {"val", dyn(0, u32(1))}, {"optlen", u32(4)}});
	expect_event(ev[7], GETSOCKOPT_X, {{"res", s64(0)}, {"fd", fd}, {"level", sol}, {"optname", u8(4)},
					   {"val", dyn(1, s64(-err))}, {"optlen", u32(l_err)}});
	// A set call that fails still records the value, because it was read from the caller's memory.
	// For the failed get below, the 32 bit form stays and holds 0.
	expect_event(ev[8], SETSOCKOPT_X, {{"res", s64(-EBADF)}, {"fd", s64(-1)}, {"level", sol},
					   {"optname", u8(2)}, {"val", dyn(2, u32(1))}, {"optlen", u32(4)}});
	expect_event(ev[9], GETSOCKOPT_X, {{"res", s64(-EFAULT)}, {"fd", fd}, {"level", sol}, {"optname", u8(2)},
					   {"val", dyn(2, u32(0))}, {"optlen", u32(l_bad)}});
	// An unreadable length word: length 0, so no raw bytes either.
	expect_event(ev[10], GETSOCKOPT_X, {{"res", s64(-EFAULT)}, {"fd", fd}, {"level", u8(2)}, {"optname", u8(0)},
					    {"val", dyn(0, "")}, {"optlen", u32(0)}});
	close(s);
}

// ---- sendto with a fixed snapshot length ------------------------------------

// With a fixed snapshot length the recorder writes sendto's record itself
// for IP sockets; in dynamic mode the filler writes every one. Both modes
// give the same record for each kind of socket and address (the data stays
// under any raise of dynamic mode: no port or payload here asks for one),
// and the IP ones carry the tuple of the two ends. The UNIX ones read the
// caller's address at any length.
TEST_F(NetData, SendtoRecordsAreTheSameWithAFixedAndADynamicSnapshotLength)
{
	int server4 = bound_socket(AF_INET, SOCK_DGRAM, 0), udp4 = bound_socket(AF_INET, SOCK_DGRAM, 0);
	int server6 = bound_socket(AF_INET6, SOCK_DGRAM, 0), udp6 = bound_socket(AF_INET6, SOCK_DGRAM, 0);
	int pair[2];
	ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair));
	int lfd = bound_socket(AF_INET, SOCK_STREAM, 0);
	ASSERT_EQ(0, listen(lfd, 1));
	sockaddr_storage to_l = loopback(AF_INET, local_of(lfd).port);
	int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_EQ(0, connect(tcp, reinterpret_cast<sockaddr *>(&to_l), sizeof(sockaddr_in)));
	int accepted = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
	ASSERT_GE(accepted, 0);
	const endpoint s4 = local_of(server4), c4 = local_of(udp4), s6 = local_of(server6),
		       c6 = local_of(udp6), tc = local_of(tcp), ts = local_of(accepted);
	sockaddr_storage to4 = loopback(AF_INET, s4.port), to6 = loopback(AF_INET6, s6.port);
	const std::string msg = pattern(100, 'k');
	// UNIX datagram servers at a path and at an abstract name, and a
	// client without a name that sends to each by its address.
	sockaddr_storage to_path{}, to_abstract{};
	socklen_t path_len = 0, abstract_len = 0;
	int unix_servers[2], unix_client = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(unix_client, 0);
	for (int i = 0; i < 2; i++) {
		const std::string name = i == 0 ? std::string("/tmp/orvik-net-dgram")
						: std::string("\0orvik-net-dgram", 17);
		auto &a = reinterpret_cast<sockaddr_un &>(i == 0 ? to_path : to_abstract);
		a.sun_family = AF_UNIX;
		memcpy(a.sun_path, name.data(), name.size());
		(i == 0 ? path_len : abstract_len) =
			static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
		if (i == 0)
			unlink(name.c_str());
		unix_servers[i] = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		ASSERT_EQ(0, bind(unix_servers[i], reinterpret_cast<sockaddr *>(&a),
				  i == 0 ? path_len : abstract_len))
			<< strerror(errno);
	}

	struct send_case {
		const char *name;
		int fd;
		const sockaddr_storage *to;
		socklen_t len;
		std::string tuple; // "-": compared between the modes only
	};
	const send_case cases[] = {
		{"UDP over IPv4 to an address", udp4, &to4, sizeof(sockaddr_in), tuple(c4, s4)},
		{"UDP over IPv6 to an address", udp6, &to6, sizeof(sockaddr_in6), tuple(c6, s6)},
		{"an IPv4 address of a longer length", udp4, &to4, sizeof(sockaddr_storage), tuple(c4, s4)},
		{"TCP, connected, without an address", tcp, nullptr, 0, tuple(tc, ts)},
		{"a UNIX datagram pair", pair[0], nullptr, 0, "-"},
		{"a UNIX datagram to a path", unix_client, &to_path, path_len, "-"},
		{"a UNIX datagram to an abstract name", unix_client, &to_abstract, abstract_len, "-"},
		{"an address too short: the call fails", udp4, &to4, 8, ""},
	};
	std::vector<vm::event> by_mode[2];
	ssize_t results[2][sizeof(cases) / sizeof(cases[0])];
	for (int dynamic = 0; dynamic < 2; dynamic++) {
		ASSERT_EQ(0, rings_->ctl(dynamic ? PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN
						 : PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN));
		start();
		size_t i = 0;
		for (const send_case &c : cases)
			results[dynamic][i++] = sendto(c.fd, msg.data(), msg.size(), MSG_DONTWAIT,
						       reinterpret_cast<const sockaddr *>(c.to), c.len);
		by_mode[dynamic] = stop();
		ASSERT_EQ(std::size(cases), by_mode[dynamic].size());
	}

	for (size_t i = 0; i < std::size(cases); i++) {
		const send_case &c = cases[i];
		SCOPED_TRACE(c.name);
		const ssize_t r = results[0][i];
		EXPECT_EQ(r, results[1][i]);
		EXPECT_EQ(c.tuple.empty() ? -1 : static_cast<ssize_t>(msg.size()), r) << strerror(errno);
		const vm::event &fixed = by_mode[0][i], &dyn_mode = by_mode[1][i];
		ASSERT_EQ(SENDTO_X, dyn_mode.type);
		for (size_t p = 0; p < dyn_mode.params.size(); p++)
			EXPECT_EQ(hex(dyn_mode.params[p]), hex(fixed.params.at(p)))
				<< g_event_info[SENDTO_X].params[p].name;
		if (c.tuple == "-") {
			// A UNIX tuple: its code, the two ids, a path.
			const size_t at = static_cast<size_t>(param_index(SENDTO_X, "tuple"));
			const std::string &t = fixed.params.at(at);
			ASSERT_GE(t.size(), 18u);
			EXPECT_EQ(1, t[0]);
			continue;
		}
		expect_event(fixed, SENDTO_X, {{"res", s64(r < 0 ? -EINVAL : r)},
					       {"data", msg.substr(0, kSnaplen)},
					       {"fd", s64(c.fd)}, {"size", u32(msg.size())},
					       {"tuple", c.tuple}});
	}
	for (int fd : {server4, udp4, server6, udp6, pair[0], pair[1], lfd, tcp, accepted,
		       unix_servers[0], unix_servers[1], unix_client})
		close(fd);
	unlink("/tmp/orvik-net-dgram");
}

// The caller's address is read again at the exit, in words: while another
// thread keeps taking away the page that holds its second half, each
// record has the tuple to the address, or (the address unreadable at the
// exit) the tuple of the socket alone, or (unreadable at the call) the
// failed call's empty one; never a part of the address.
TEST_F(NetData, SendtoWhileAnotherThreadTakesAwayHalfTheAddress)
{
	const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	auto *area = static_cast<uint8_t *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
						 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(MAP_FAILED, area);
	int server = bound_socket(AF_INET, SOCK_DGRAM, 0), client = bound_socket(AF_INET, SOCK_DGRAM, 0);
	const endpoint es = local_of(server), ec = local_of(client);
	const sockaddr_storage to = loopback(AF_INET, es.port);
	auto *addr = area + page - 8;
	memcpy(addr, &to, sizeof(sockaddr_in));
	const std::string msg = pattern(100, 'h');
	constexpr int kSends = 1500;
	std::atomic<bool> done{false};

	ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN));
	start();
	std::thread taker([&] {
		// On another CPU, so that its changes fall between the call
		// and its exit.
		vm::pin_to_cpu(0);
		while (!done.load())
			for (int prot : {PROT_NONE, PROT_READ})
				mprotect(area + page, page, prot);
	});
	int sent = 0, faulted = 0;
	for (int i = 0; i < kSends; i++) {
		const ssize_t r = sendto(client, msg.data(), msg.size(), MSG_DONTWAIT,
					 reinterpret_cast<const sockaddr *>(addr), sizeof(sockaddr_in));
		sent += r == static_cast<ssize_t>(msg.size());
		faulted += r < 0 && errno == EFAULT;
		// Keep the server's queue short: every datagram read back.
		char buf[128];
		while (recv(server, buf, sizeof buf, MSG_DONTWAIT) > 0) {
		}
	}
	done = true;
	taker.join();
	auto ev = stop();
	EXPECT_EQ(kSends, sent + faulted);

	const std::string full = tuple(ec, es), alone = tuple(ec, {AF_INET, std::string(4, 0), 0});
	const size_t res_at = static_cast<size_t>(param_index(SENDTO_X, "res"));
	const size_t tuple_at = static_cast<size_t>(param_index(SENDTO_X, "tuple"));
	int with_addr = 0, without = 0, failed = 0;
	for (const vm::event &e : ev) {
		if (e.type != SENDTO_X)
			continue;
		const std::string &t = e.params[tuple_at];
		if (e.params[res_at] == s64(-EFAULT)) {
			EXPECT_EQ("", hex(t));
			failed++;
		} else {
			EXPECT_EQ(s64(static_cast<int64_t>(msg.size())), e.params[res_at]);
			EXPECT_TRUE(t == full || t == alone) << hex(t);
			with_addr += t == full;
			without += t == alone;
		}
	}
	EXPECT_EQ(kSends, with_addr + without + failed);
	EXPECT_EQ(faulted, failed);
	std::cout << "sendto: " << with_addr << " with the address, " << without
		  << " without it (unreadable at the exit), " << failed << " failed\n";
	munmap(area, 2 * page);
	close(server);
	close(client);
}

// ---- the socket behind a descriptor of a shared table -------------------------

// A thread that shares the descriptor table gets the same tuple as the
// thread that made the sockets, over IPv4 and IPv6, to an address.
TEST_F(NetData, DatagramFromAThreadSharingTheDescriptors)
{
	for (int family : {AF_INET, AF_INET6}) {
		SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
		int server = bound_socket(family, SOCK_DGRAM, 0);
		int client = bound_socket(family, SOCK_DGRAM, 0);
		const endpoint es = local_of(server), ec = local_of(client);
		sockaddr_storage to = loopback(family, es.port);
		const std::string msg = pattern(100, 'k');
		const auto send_one = [&] {
			return sendto(client, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&to),
				      len_of(family));
		};

		start();
		// The same lambda runs on both threads, so descriptor, payload and destination are
		// identical and one expected event fits both.
		const ssize_t here = send_one();
		long other_tid = 0;
		ssize_t there = -1;
		std::thread other([&] {
			other_tid = tid();
			there = send_one();
		});
		// The join orders the other thread's writes before the reads below, so other_tid and there
		// need no lock. It also ensures that thread has sent before capture ends.
		other.join();
		ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
		// stop() would discard the second thread's event, so the rings are drained once and the
		// result is split by thread id.
		const auto all = rings_->drain_all();
		const auto mine = vm::of_thread(all, static_cast<uint64_t>(tid()));
		const auto theirs = vm::of_thread(all, static_cast<uint64_t>(other_tid));
		ASSERT_EQ(static_cast<ssize_t>(msg.size()), here);
		ASSERT_EQ(here, there);
		ASSERT_EQ(1u, mine.size());
		ASSERT_EQ(1u, theirs.size());
		for (const vm::event &e : {mine[0], theirs[0]})
			expect_event(e, SENDTO_X, {{"res", s64(here)}, {"data", msg.substr(0, kSnaplen)},
						   {"fd", s64(client)}, {"size", u32(msg.size())},
						   {"tuple", tuple(ec, es)}});
		close(server);
		close(client);
	}
}

// One thread sends on a descriptor while another keeps putting a different
// socket behind it: every event shows one of the two sockets whole (the
// descriptor may change between the send and its event), never a torn or
// stale one.
TEST_F(NetData, SendWhileAnotherThreadReplacesTheSocket)
{
	int server = bound_socket(AF_INET, SOCK_DGRAM, 0);
	int a = bound_socket(AF_INET, SOCK_DGRAM, 0);
	int b = bound_socket(AF_INET, SOCK_DGRAM, 0);
	// A third descriptor for a's socket. The swaps replace this one, while a and b keep both
	// sockets open and their ports valid for the whole test.
	int fd = dup(a);
	ASSERT_GE(fd, 0);
	const endpoint es = local_of(server), ea = local_of(a), eb = local_of(b);
	sockaddr_storage to = loopback(AF_INET, es.port);
	const std::string msg = pattern(100, 'r');
	constexpr int kSends = 600;
	long sender_tid = 0;
	int sent = 0;

	start();
	std::thread sender([&] {
		sender_tid = tid();
		for (int i = 0; i < kSends; i++)
			sent += sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&to),
				       sizeof(sockaddr_in)) == static_cast<ssize_t>(msg.size());
	});
	int replaced = 0;
	// dup2 replaces the descriptor in one step, leaving no moment when fd is closed, so every send
	// is expected to succeed. Even rounds install b and odd ones a, 2400 replacements against 600
	// sends.
	for (int i = 0; i < 4 * kSends; i++)
		replaced += dup2(i % 2 ? a : b, fd) == fd;
	sender.join();
	EXPECT_EQ(4 * kSends, replaced);
	ASSERT_EQ(0, rings_->ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	const auto theirs = vm::of_thread(rings_->drain_all(), static_cast<uint64_t>(sender_tid));
	EXPECT_EQ(0, rings_->malformed());
	EXPECT_EQ(kSends, sent);
	// One event for each of the 600 sends: an event lost during the race fails the test here,
	// before any tuple is looked at.
	ASSERT_EQ(static_cast<size_t>(kSends), theirs.size());

	const std::string via_a = tuple(ea, es), via_b = tuple(eb, es);
	const size_t at = static_cast<size_t>(param_index(SENDTO_X, "tuple"));
	for (const vm::event &e : theirs) {
		ASSERT_EQ(SENDTO_X, e.type);
		const std::string t = e.params[at];
		EXPECT_TRUE(t == via_a || t == via_b) << hex(t);
	}
	close(fd);
	close(a);
	close(b);
	close(server);
}

} // namespace
