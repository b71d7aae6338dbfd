// Socket lifecycle and connection events of a real program on the real
// kernel: TCP over IPv4 and IPv6 on loopback (socket, bind, listen,
// connect, accept and accept4 with the accept-queue figures, a refused
// connect, shutdown), UNIX stream and datagram sockets (a bound path, an
// abstract name, a socket pair with its ids) and calls that fail. Every
// event is decoded by the module's catalogue and checked by parameter name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <functional>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_catalogue.h"
#include "tables/ioctl_abi.h"

namespace {

constexpr uint64_t kRingBytes = 8388608;

// Native arm64 numbers of the recorded calls.
constexpr unsigned NR_socket = 198, NR_socketpair = 199, NR_bind = 200, NR_listen = 201,
		   NR_accept = 202, NR_connect = 203, NR_shutdown = 210, NR_accept4 = 242;

// Event codes.
constexpr uint16_t EV_SOCKET_X = 19, EV_BIND_X = 21, EV_CONNECT_E = 22, EV_CONNECT_X = 23,
		   EV_LISTEN_X = 25, EV_SHUTDOWN_X = 37, EV_SOCKETPAIR_X = 43, EV_ACCEPT_X = 247,
		   EV_ACCEPT4_X = 389;

using bytes = std::string;

// Least significant byte first, n at most 8. Port 40123 is 0x9cbb, so le(40123, 2) gives bb 9c,
// the form in which ports appear in addresses and tuples.
bytes le(uint64_t v, int n)
{
	bytes s;
	for (int i = 0; i < n; i++)
		s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
	return s;
}
bytes i64(int64_t v) { return le(static_cast<uint64_t>(v), 8); }
bytes u32(uint64_t v) { return le(v, 4); }
bytes u8(uint64_t v) { return le(v, 1); }
// A path or name in an event ends with one 0 byte. It is appended explicitly because std::string
// does not count its own terminator in the length.
bytes cstr(const std::string &s) { return s + std::string(1, '\0'); }

std::string hex(const bytes &b)
{
	std::string out;
	char h[4];
	for (unsigned char c : b) {
		snprintf(h, sizeof(h), "%02x", c);
		out += h;
	}
	return out;
}

long tid() { return syscall(SYS_gettid); }

// The value of one parameter, by the catalogue's name for it.
bytes param(const vm::event &e, const std::string &name)
{
	const event_descriptor &d = g_event_info[e.type];
	// Bounded by both the catalogue and the parameters really decoded, so an event with too few
	// parameters cannot lead to a read past its end.
	for (size_t i = 0; i < d.nparams && i < e.params.size(); i++)
		if (name == d.params[i].name)
			return e.params[i];
	// A function that returns a value cannot use a fatal check. The failure is recorded and the
	// caller receives empty bytes, so the tests that cut ids out of a tuple check its length
	// first.
	ADD_FAILURE() << "event " << e.type << " (" << d.name << ") has no parameter " << name;
	return {};
}

// An event of the given type whose named parameters are exactly these
// (every parameter of the event must be named).
void expect_event(const vm::event &e, uint16_t type, const std::map<std::string, bytes> &want)
{
	const event_descriptor &d = g_event_info[type];
	// Fatal, because the names in want belong to one event type and comparing them with another
	// type's parameters would only add misleading failures.
	ASSERT_EQ(e.type, type) << "got " << g_event_info[e.type].name << " instead of " << d.name;
	ASSERT_EQ(e.params.size(), d.nparams);
	// Map keys are unique, so when the counts agree and each name is found, every parameter of the
	// event has been compared.
	EXPECT_EQ(want.size(), static_cast<size_t>(d.nparams)) << d.name << ": every parameter is checked";
	for (const auto &[name, value] : want)
		EXPECT_EQ(hex(value), hex(param(e, name))) << d.name << "." << name;
}

// Encodings of the caller's address and of connection tuples.
bytes addr4(const char *ip, uint16_t port)
{
	in_addr a;
	inet_pton(AF_INET, ip, &a);
	return u8(2) + bytes(reinterpret_cast<const char *>(&a), 4) + le(port, 2);
}
// Source first, then destination, behind a single family code: 13 bytes. For a client's connect
// the source is its own port, and the accepted socket shows the very same order.
bytes tuple4(const char *sip, uint16_t sport, const char *dip, uint16_t dport)
{
	in_addr s, d;
	inet_pton(AF_INET, sip, &s);
	inet_pton(AF_INET, dip, &d);
	return u8(2) + bytes(reinterpret_cast<const char *>(&s), 4) + le(sport, 2) +
	       bytes(reinterpret_cast<const char *>(&d), 4) + le(dport, 2);
}
// The same layout as the IPv4 form with 16 address bytes, 19 in total. Family code 10 is the Linux
// value of AF_INET6.
bytes addr6(const char *ip, uint16_t port)
{
	in6_addr a;
	inet_pton(AF_INET6, ip, &a);
	return u8(10) + bytes(reinterpret_cast<const char *>(&a), 16) + le(port, 2);
}
bytes tuple6(const char *sip, uint16_t sport, const char *dip, uint16_t dport)
{
	in6_addr s, d;
	inet_pton(AF_INET6, sip, &s);
	inet_pton(AF_INET6, dip, &d);
	return u8(10) + bytes(reinterpret_cast<const char *>(&s), 16) + le(sport, 2) +
	       bytes(reinterpret_cast<const char *>(&d), 16) + le(dport, 2);
}

// The system call wants the port in network order, whereas addr4 and tuple4 take the plain number
// and encode it themselves, so a test passes the same port to all of them.
sockaddr_in sin4(const char *ip, uint16_t port)
{
	sockaddr_in sa = {};
	sa.sin_family = AF_INET;
	sa.sin_port = htons(port);
	inet_pton(AF_INET, ip, &sa.sin_addr);
	return sa;
}
sockaddr_in6 sin6(const char *ip, uint16_t port)
{
	sockaddr_in6 sa = {};
	sa.sin6_family = AF_INET6;
	sa.sin6_port = htons(port);
	inet_pton(AF_INET6, ip, &sa.sin6_addr);
	return sa;
}

// Finds the port the kernel gave a client during connect. It returns 0 when the socket cannot be
// queried. getsockname is not among the recorded calls, so a workload may use this without adding
// an event.
uint16_t local_port(int fd)
{
	sockaddr_storage ss = {};
	socklen_t len = sizeof(ss);
	if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
		return 0;
	if (ss.ss_family == AF_INET)
		return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
	return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
}

// Waits until a listening TCP socket holds n connections ready to be
// accepted (the kernel reports the accept queue of a listener in
// tcpi_unacked); false after two seconds.
bool wait_for_queue(int listener, unsigned n)
{
	// 200 tries with 10 ms pauses make the two seconds. The count has to match exactly, so a queue
	// that holds more than n also ends in false.
	for (int i = 0; i < 200; i++) {
		tcp_info ti = {};
		socklen_t len = sizeof(ti);
		if (getsockopt(listener, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 && ti.tcpi_unacked == n)
			return true;
		usleep(10000);
	}
	return false;
}

// The system calls, straight, so that no library wrapper picks another.
long sys_socket(int d, int t, int p) { return syscall(SYS_socket, d, t, p); }
// Lengths and the backlog are passed as long because syscall() is variadic and hands on whole
// registers; an int there would leave the upper half unspecified on arm64.
long sys_bind(int fd, const void *a, unsigned long len) { return syscall(SYS_bind, fd, a, len); }
long sys_connect(int fd, const void *a, unsigned long len) { return syscall(SYS_connect, fd, a, len); }
long sys_listen(int fd, long backlog) { return syscall(SYS_listen, fd, backlog); }
// Null address pointers: the peer is not asked for, so the tuple in an accept event must come from
// the socket and not from anything the caller supplied.
long sys_accept(int fd) { return syscall(SYS_accept, fd, nullptr, nullptr); }
long sys_accept4(int fd, int flags) { return syscall(SYS_accept4, fd, nullptr, nullptr, flags); }
long sys_shutdown(int fd, long how) { return syscall(SYS_shutdown, fd, how); }
long sys_socketpair(int d, int t, int p, int *sv) { return syscall(SYS_socketpair, d, t, p, sv); }

// A result as the event carries it: the value, or -errno.
int64_t res(long r) { return r < 0 ? -errno : r; }

class NetLifecycle : public vm::loaded_module {
protected:
	void SetUp() override
	{
		vm::loaded_module::SetUp();
		// A fatal check in the base SetUp returns from that function only, so its outcome has to
		// be asked for before more setup is done.
		if (HasFatalFailure())
			return;
		bring_up_loopback();
	}
	void TearDown() override
	{
		vm::unpin();
		// Descriptors stay open until here, so their numbers are not reused within a test and the
		// expected values remain unambiguous.
		for (int fd : open_)
			close(fd);
		vm::loaded_module::TearDown();
	}

	static void bring_up_loopback()
	{
		int s = socket(AF_INET, SOCK_DGRAM, 0);
		ASSERT_GE(s, 0);
		ifreq ifr = {};
		strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
		ASSERT_EQ(0, ioctl(s, SIOCGIFFLAGS, &ifr)) << strerror(errno);
		// The current flags are kept and IFF_UP is added, since the request that follows writes
		// the whole word. The cast is needed because the OR yields an int while the field is a
		// short.
		ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
		ASSERT_EQ(0, ioctl(s, SIOCSIFFLAGS, &ifr)) << strerror(errno);
		close(s);
	}

	// Keeps a descriptor to close after the test.
	long keep(long fd)
	{
		// A negative result passes through without being stored, so the call can be wrapped
		// directly and the test still sees its failure.
		if (fd >= 0)
			open_.push_back(static_cast<int>(fd));
		return fd;
	}

	// Runs the workload with the socket calls captured at entry and exit,
	// and returns this thread's events in order.
	std::vector<vm::event> capture(const std::function<void()> &workload)
	{
		vm::consumer_rings rings(kRingBytes);
		EXPECT_EQ(vm::possible_cpus(), rings.open_all());
		EXPECT_EQ(0, rings.map_all());
		const int cpu = vm::possible_cpus() > 2 ? 2 : vm::possible_cpus() - 1;
		EXPECT_TRUE(vm::pin_to_cpu(cpu));
		for (unsigned nr : {NR_socket, NR_socketpair, NR_bind, NR_listen, NR_accept, NR_connect,
				    NR_shutdown, NR_accept4})
			EXPECT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, nr)) << nr;
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_ENTER));
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
		// connect's entry event needs the sys_enter probe just registered.
		if (!vm::sys_enter_fires(rings.fd())) {
			vm::request_retry("sys_enter registered but never fired");
			ADD_FAILURE() << "sys_enter registered but never fired";
		}
		workload();
		const auto hits = vm::tracepoint_hits(rings.fd());
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
		EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_ENTER));
		if (hits.empty() || vm::sum(hits) == 0) {
			vm::request_retry("sys_enter/sys_exit attached but never fired");
			ADD_FAILURE() << "the probes never fired";
		}
		auto mine = vm::of_thread(rings.drain_all(), static_cast<uint64_t>(tid()));
		EXPECT_EQ(0, rings.malformed());
		EXPECT_EQ("", rings.counters_consistent());
		for (int c = 0; c < rings.cpus(); c++) {
			if (rings.ring(c).info) {
				EXPECT_EQ(0u, rings.ring(c).info->drop_buf) << "cpu " << c;
				EXPECT_EQ(0u, rings.ring(c).info->drop_pf) << "cpu " << c;
			}
		}
		return mine;
	}

	// The events of one kind, in order.
	static std::vector<vm::event> of_type(const std::vector<vm::event> &all, uint16_t type)
	{
		// The relative order is kept, so index n of the result is the nth call of that kind made
		// by the workload.
		std::vector<vm::event> out;
		for (const auto &e : all)
			if (e.type == type)
				out.push_back(e);
		return out;
	}

private:
	std::vector<int> open_;
};

} // namespace

TEST_F(NetLifecycle, TcpOverIpv4WithTheAcceptQueue)
{
	const uint16_t port = 40123;
	const sockaddr_in srv_addr = sin4("127.0.0.1", port);
	long srv = -1, a1 = -1, a2 = -1, sh = 0, sh_bad = 0, lbad = 0, bad_sock = 0;
	long cl[3] = {-1, -1, -1};
	long cr[3] = {-1, -1, -1};
	uint16_t cport[3] = {};
	bool queued = false;

	const auto events = capture([&] {
		srv = keep(sys_socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
		int one = 1;
		// Lets the bind succeed although connections of an earlier run on this fixed port may
		// linger in TIME_WAIT. setsockopt is not selected in capture(), so it adds nothing to the
		// event count.
		setsockopt(static_cast<int>(srv), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
		sys_bind(static_cast<int>(srv), &srv_addr, sizeof(srv_addr));
		sys_listen(static_cast<int>(srv), 4);
		for (int i = 0; i < 3; i++) {
			cl[i] = keep(sys_socket(AF_INET, SOCK_STREAM, 0));
			// The connects succeed without an accept, because the kernel finishes the handshakes
			// and parks the connections in the queue. That is how one thread can fill the queue
			// with three.
			cr[i] = sys_connect(static_cast<int>(cl[i]), &srv_addr, sizeof(srv_addr));
			cport[i] = local_port(static_cast<int>(cl[i]));
		}
		// connect can return at the client before the listener has queued the finished connection.
		// Without this wait the queue lengths expected below would depend on timing.
		queued = wait_for_queue(static_cast<int>(srv), 3);
		a1 = keep(sys_accept4(static_cast<int>(srv), SOCK_CLOEXEC | SOCK_NONBLOCK));
		a2 = keep(sys_accept(static_cast<int>(srv)));
		sh = sys_shutdown(static_cast<int>(cl[0]), SHUT_WR);
		// 7 is no valid direction, so the call gives EINVAL and the event shows 0xff instead of a
		// direction code. The shutdown before it used SHUT_WR, which is 1.
		sh_bad = res(sys_shutdown(static_cast<int>(cl[0]), 7));
		lbad = res(sys_listen(-1, 5));
		bad_sock = res(sys_socket(27, SOCK_STREAM, 0));
	});
	ASSERT_GE(srv, 0);
	ASSERT_TRUE(queued) << "three connections never waited in the accept queue";
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(0, cr[i]) << strerror(errno);
	ASSERT_GE(a1, 0);
	ASSERT_GE(a2, 0);
	EXPECT_EQ(0, sh);
	EXPECT_EQ(-EINVAL, sh_bad);
	EXPECT_EQ(-EBADF, lbad);
	EXPECT_LT(bad_sock, 0);

	// socket, bind, listen, 3 x (socket, connect enter, connect exit),
	// accept4, accept, 2 x shutdown, listen, socket.
	ASSERT_EQ(events.size(), 3u + 9u + 6u);
	// A running index checks the order of the events as well as their content: one event too many
	// or out of place would shift all that follow.
	size_t i = 0;
	// The type parameter keeps the bits as passed, while flags translates them to the event's own
	// codes: 0x1000 for close-on-exec, 0x40 for non-blocking and 0x1040 for both, as in the
	// accept4 below.
	expect_event(events[i++], EV_SOCKET_X,
		     {{"fd", i64(srv)}, {"domain", u32(2)}, {"type", u32(SOCK_STREAM | SOCK_CLOEXEC)},
		      {"proto", u32(0)}, {"flags", u32(0x1000)}});
	expect_event(events[i++], EV_BIND_X,
		     {{"res", i64(0)}, {"addr", addr4("127.0.0.1", port)}, {"fd", i64(srv)}});
	expect_event(events[i++], EV_LISTEN_X, {{"res", i64(0)}, {"fd", i64(srv)}, {"backlog", u32(4)}});
	for (int c = 0; c < 3; c++) {
		SCOPED_TRACE(c);
		expect_event(events[i++], EV_SOCKET_X,
			     {{"fd", i64(cl[c])}, {"domain", u32(2)}, {"type", u32(SOCK_STREAM)},
			      {"proto", u32(0)}, {"flags", u32(0)}});
		// At entry only the descriptor and the requested address exist. The tuple appears in the
		// exit event, once the kernel has given the client a port.
		expect_event(events[i++], EV_CONNECT_E, {{"fd", i64(cl[c])}, {"addr", addr4("127.0.0.1", port)}});
		expect_event(events[i++], EV_CONNECT_X,
			     {{"res", i64(0)}, {"tuple", tuple4("127.0.0.1", cport[c], "127.0.0.1", port)},
			      {"fd", i64(cl[c])}, {"addr", addr4("127.0.0.1", port)}});
	}
	// After each accept the queue holds one connection less.
	expect_event(events[i++], EV_ACCEPT4_X,
		     {{"fd", i64(a1)}, {"tuple", tuple4("127.0.0.1", cport[0], "127.0.0.1", port)},
		      {"queuepct", u8(50)}, {"queuelen", u32(2)}, {"queuemax", u32(4)},
		      {"flags", u32(0x1040)}});
	// Connections leave the queue in order of arrival, so the second accept gets client 1. One
	// left of a backlog of 4 is 25 percent, after 2 of 4, or 50, for the first accept.
	expect_event(events[i++], EV_ACCEPT_X,
		     {{"fd", i64(a2)}, {"tuple", tuple4("127.0.0.1", cport[1], "127.0.0.1", port)},
		      {"queuepct", u8(25)}, {"queuelen", u32(1)}, {"queuemax", u32(4)}});
	expect_event(events[i++], EV_SHUTDOWN_X, {{"res", i64(0)}, {"fd", i64(cl[0])}, {"how", u8(1)}});
	expect_event(events[i++], EV_SHUTDOWN_X,
		     {{"res", i64(-EINVAL)}, {"fd", i64(cl[0])}, {"how", u8(0xff)}});
	expect_event(events[i++], EV_LISTEN_X, {{"res", i64(-EBADF)}, {"fd", i64(-1)}, {"backlog", u32(5)}});
	// A failed socket call has no separate result parameter: the negative error number sits in fd.
	// The family that could not be created is shown as domain 0 and not as the 27 passed in.
	expect_event(events[i++], EV_SOCKET_X,
		     {{"fd", i64(bad_sock)}, {"domain", u32(0)}, {"type", u32(SOCK_STREAM)},
		      {"proto", u32(0)}, {"flags", u32(0)}});
}

TEST_F(NetLifecycle, TcpOverIpv6)
{
	const uint16_t port = 40124;
	const sockaddr_in6 srv_addr = sin6("::1", port);
	long srv = -1, c1 = -1, c2 = -1, r1 = -1, r2 = -1, a = -1;
	uint16_t p1 = 0, p2 = 0;
	bool queued = false;

	const auto events = capture([&] {
		srv = keep(sys_socket(AF_INET6, SOCK_STREAM, 0));
		sys_bind(static_cast<int>(srv), &srv_addr, sizeof(srv_addr));
		sys_listen(static_cast<int>(srv), 8);
		c1 = keep(sys_socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0));
		// A non-blocking connect may finish at once over loopback or report EINPROGRESS. Both
		// outcomes are accepted, and the event must show the one that happened.
		r1 = res(sys_connect(static_cast<int>(c1), &srv_addr, sizeof(srv_addr)));
		p1 = local_port(static_cast<int>(c1));
		c2 = keep(sys_socket(AF_INET6, SOCK_STREAM, 0));
		r2 = sys_connect(static_cast<int>(c2), &srv_addr, sizeof(srv_addr));
		p2 = local_port(static_cast<int>(c2));
		queued = wait_for_queue(static_cast<int>(srv), 2);
		a = keep(sys_accept4(static_cast<int>(srv), 0));
	});
	ASSERT_TRUE(queued);
	ASSERT_TRUE(r1 == 0 || r1 == -EINPROGRESS) << r1;
	ASSERT_EQ(0, r2);
	ASSERT_GE(a, 0);

	const auto connects = of_type(events, EV_CONNECT_X);
	ASSERT_EQ(connects.size(), 2u);
	// A connection under way already has both ends.
	expect_event(connects[0], EV_CONNECT_X,
		     {{"res", i64(r1)}, {"tuple", tuple6("::1", p1, "::1", port)}, {"fd", i64(c1)},
		      {"addr", addr6("::1", port)}});
	expect_event(connects[1], EV_CONNECT_X,
		     {{"res", i64(0)}, {"tuple", tuple6("::1", p2, "::1", port)}, {"fd", i64(c2)},
		      {"addr", addr6("::1", port)}});
	const auto binds = of_type(events, EV_BIND_X);
	ASSERT_EQ(binds.size(), 1u);
	expect_event(binds[0], EV_BIND_X, {{"res", i64(0)}, {"addr", addr6("::1", port)}, {"fd", i64(srv)}});
	const auto sockets = of_type(events, EV_SOCKET_X);
	ASSERT_EQ(sockets.size(), 3u);
	// sockets[0] is the listener and sockets[1] the non-blocking client. Its flag shows as 0x40,
	// next to the untouched bits in type.
	expect_event(sockets[1], EV_SOCKET_X,
		     {{"fd", i64(c1)}, {"domain", u32(10)}, {"type", u32(SOCK_STREAM | SOCK_NONBLOCK)},
		      {"proto", u32(0)}, {"flags", u32(0x40)}});
	const auto accepts = of_type(events, EV_ACCEPT4_X);
	ASSERT_EQ(accepts.size(), 1u);
	// One connection left of a backlog of 8 is 12.5 percent, shown as 12 because the fraction is
	// dropped. The tuple carries p1, the client that connected first.
	expect_event(accepts[0], EV_ACCEPT4_X,
		     {{"fd", i64(a)}, {"tuple", tuple6("::1", p1, "::1", port)}, {"queuepct", u8(12)},
		      {"queuelen", u32(1)}, {"queuemax", u32(8)}, {"flags", u32(0)}});
}

// A connect that fails still has its exit event: no tuple, the address the
// caller gave (when it could be read).
TEST_F(NetLifecycle, FailedConnectsKeepTheirAddress)
{
	// The test expects no listener on port 1 of loopback, which makes the kernel refuse the
	// connection with ECONNREFUSED.
	const sockaddr_in closed = sin4("127.0.0.1", 1);
	// The buffer starts with a valid address, but 200 bytes is more than the 128 of
	// sockaddr_storage. The kernel rejects the length with EINVAL, and both events then show an
	// empty address even though the first bytes could be read.
	char big[200] = {};
	memcpy(big, &closed, sizeof(closed));
	long s = -1, refused = 0, too_long = 0, bad_ptr = 0, bad_fd = 0;

	const auto events = capture([&] {
		s = keep(sys_socket(AF_INET, SOCK_STREAM, 0));
		refused = res(sys_connect(static_cast<int>(s), &closed, sizeof(closed)));
		too_long = res(sys_connect(static_cast<int>(s), big, sizeof(big)));
		bad_ptr = res(sys_connect(static_cast<int>(s), reinterpret_cast<void *>(16), 16));
		// The reverse case: the descriptor is bad and the address is good, so the exit event still
		// shows the address while the tuple stays empty.
		bad_fd = res(sys_connect(-1, &closed, sizeof(closed)));
	});
	ASSERT_EQ(-ECONNREFUSED, refused);
	ASSERT_EQ(-EINVAL, too_long);
	ASSERT_EQ(-EFAULT, bad_ptr);
	ASSERT_EQ(-EBADF, bad_fd);

	const auto enters = of_type(events, EV_CONNECT_E);
	const auto exits = of_type(events, EV_CONNECT_X);
	ASSERT_EQ(enters.size(), 4u);
	ASSERT_EQ(exits.size(), 4u);
	const bytes a = addr4("127.0.0.1", 1);
	expect_event(enters[0], EV_CONNECT_E, {{"fd", i64(s)}, {"addr", a}});
	expect_event(exits[0], EV_CONNECT_X,
		     {{"res", i64(-ECONNREFUSED)}, {"tuple", ""}, {"fd", i64(s)}, {"addr", a}});
	expect_event(enters[1], EV_CONNECT_E, {{"fd", i64(s)}, {"addr", ""}});
	expect_event(exits[1], EV_CONNECT_X,
		     {{"res", i64(-EINVAL)}, {"tuple", ""}, {"fd", i64(s)}, {"addr", ""}});
	expect_event(exits[2], EV_CONNECT_X,
		     {{"res", i64(-EFAULT)}, {"tuple", ""}, {"fd", i64(s)}, {"addr", ""}});
	expect_event(exits[3], EV_CONNECT_X,
		     {{"res", i64(-EBADF)}, {"tuple", ""}, {"fd", i64(-1)}, {"addr", a}});
}

TEST_F(NetLifecycle, UnixStreamOnABoundPath)
{
	const char *path = "/tmp/orvik-net-lifecycle.sock";
	// A file left by an interrupted run would make the bind fail with EADDRINUSE. The second
	// unlink, after the capture, removes the name while the open sockets live on.
	unlink(path);
	sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	strcpy(sa.sun_path, path);
	// For a path the closing 0 is counted in the length; the abstract name in the next test must
	// not count one.
	const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + strlen(path) + 1);
	long srv = -1, cl = -1, cr = -1, a = -1;

	const auto events = capture([&] {
		srv = keep(sys_socket(AF_UNIX, SOCK_STREAM, 0));
		sys_bind(static_cast<int>(srv), &sa, len);
		sys_listen(static_cast<int>(srv), 2);
		cl = keep(sys_socket(AF_UNIX, SOCK_STREAM, 0));
		cr = sys_connect(static_cast<int>(cl), &sa, len);
		a = keep(sys_accept4(static_cast<int>(srv), SOCK_CLOEXEC));
	});
	unlink(path);
	ASSERT_EQ(0, cr);
	ASSERT_GE(a, 0);

	const auto binds = of_type(events, EV_BIND_X);
	ASSERT_EQ(binds.size(), 1u);
	expect_event(binds[0], EV_BIND_X, {{"res", i64(0)}, {"addr", u8(1) + cstr(path)}, {"fd", i64(srv)}});
	const auto connects = of_type(events, EV_CONNECT_X);
	const auto accepts = of_type(events, EV_ACCEPT4_X);
	ASSERT_EQ(connects.size(), 1u);
	ASSERT_EQ(accepts.size(), 1u);

	// The client's tuple: the server-side socket first, then its own;
	// the accepted socket's: itself first, then the client. Both carry
	// the path the server is bound to.
	const bytes ct = param(connects[0], "tuple");
	const bytes at = param(accepts[0], "tuple");
	// One family byte, two ids of 8 bytes, then the path and its 0: with the 29 character path 17
	// + 29 + 1 = 47 bytes. The check is fatal because the ids are cut out by offset right after
	// it.
	ASSERT_EQ(ct.size(), 17u + strlen(path) + 1);
	const uint64_t server_side = vm::le(ct.substr(1, 8)), client = vm::le(ct.substr(9, 8));
	EXPECT_NE(0u, server_side);
	EXPECT_NE(0u, client);
	EXPECT_NE(server_side, client);
	// The ids are taken from the event itself, so this proves the layout, the family byte and the
	// path but not the id values. The comparison with the accept event below ties the ids to the
	// connection.
	expect_event(connects[0], EV_CONNECT_X,
		     {{"res", i64(0)}, {"tuple", u8(1) + le(server_side, 8) + le(client, 8) + cstr(path)},
		      {"fd", i64(cl)}, {"addr", u8(1) + cstr(path)}});
	EXPECT_EQ(hex(at), hex(u8(1) + le(server_side, 8) + le(client, 8) + cstr(path)));
	// The single waiting connection has been taken, so length and percentage are 0, while queuemax
	// still shows the backlog of 2.
	expect_event(accepts[0], EV_ACCEPT4_X,
		     {{"fd", i64(a)}, {"tuple", at}, {"queuepct", u8(0)}, {"queuelen", u32(0)},
		      {"queuemax", u32(2)}, {"flags", u32(0x1000)}});
}

TEST_F(NetLifecycle, UnixDatagramOnAnAbstractName)
{
	// The explicit length is needed because of the leading 0 byte: one byte for it and 14 for the
	// visible name.
	const std::string name("\0orvik-abstract", 15);
	sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	memcpy(sa.sun_path, name.data(), name.size());
	const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
	long d1 = -1, d2 = -1, br = -1, cr = -1;

	const auto events = capture([&] {
		d1 = keep(sys_socket(AF_UNIX, SOCK_DGRAM, 0));
		br = sys_bind(static_cast<int>(d1), &sa, len);
		d2 = keep(sys_socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
		// Connecting a datagram socket just sets its peer, so no listen or accept is involved and
		// the tuple is complete as soon as the call returns.
		cr = sys_connect(static_cast<int>(d2), &sa, len);
	});
	ASSERT_EQ(0, br);
	ASSERT_EQ(0, cr);

	const auto sockets = of_type(events, EV_SOCKET_X);
	ASSERT_EQ(sockets.size(), 2u);
	expect_event(sockets[1], EV_SOCKET_X,
		     {{"fd", i64(d2)}, {"domain", u32(1)}, {"type", u32(SOCK_DGRAM | SOCK_CLOEXEC)},
		      {"proto", u32(0)}, {"flags", u32(0x1000)}});
	// An abstract name is written without its leading 0 byte.
	const bytes abstract = u8(1) + cstr("orvik-abstract");
	const auto binds = of_type(events, EV_BIND_X);
	ASSERT_EQ(binds.size(), 1u);
	expect_event(binds[0], EV_BIND_X, {{"res", i64(0)}, {"addr", abstract}, {"fd", i64(d1)}});
	const auto connects = of_type(events, EV_CONNECT_X);
	ASSERT_EQ(connects.size(), 1u);
	const bytes t = param(connects[0], "tuple");
	// 17 bytes of family code and ids, then the 14 visible characters and a closing 0.
	ASSERT_EQ(t.size(), 17u + 15u);
	EXPECT_NE(0u, vm::le(t.substr(1, 8)));
	EXPECT_NE(0u, vm::le(t.substr(9, 8)));
	EXPECT_EQ(hex(t.substr(17)), hex(cstr("orvik-abstract"))) << "the peer's name";
	expect_event(connects[0], EV_CONNECT_X, {{"res", i64(0)}, {"tuple", t}, {"fd", i64(d2)}, {"addr", abstract}});
}

TEST_F(NetLifecycle, SocketpairWithItsIds)
{
	int sv[2] = {-1, -1};
	int sv_bad[2] = {-1, -1};
	long ok = -1, unsupported = 0, fault = 0;

	const auto events = capture([&] {
		ok = sys_socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
		// Internet sockets cannot be created as pairs. The exact error is not fixed by the test:
		// it must be negative and the event must carry the same number.
		unsupported = res(sys_socketpair(AF_INET, SOCK_STREAM, 0, sv_bad));
		fault = res(sys_socketpair(AF_UNIX, SOCK_DGRAM, 0, reinterpret_cast<int *>(16)));
	});
	// The descriptors are handed over after the capture because the call stores them in an array
	// instead of returning them. If the call failed they are still -1, which keep() ignores.
	keep(sv[0]);
	keep(sv[1]);
	ASSERT_EQ(0, ok);
	ASSERT_LT(unsupported, 0);
	ASSERT_EQ(-EFAULT, fault);

	const auto pairs = of_type(events, EV_SOCKETPAIR_X);
	ASSERT_EQ(pairs.size(), 3u);
	// The ids are unpredictable, so they are read from the event, checked to be set and distinct,
	// and then encoded again to compare the complete event.
	const uint64_t source = vm::le(param(pairs[0], "source"));
	const uint64_t peer = vm::le(param(pairs[0], "peer"));
	EXPECT_NE(0u, source);
	EXPECT_NE(0u, peer);
	EXPECT_NE(source, peer) << "the two ends are two sockets";
	expect_event(pairs[0], EV_SOCKETPAIR_X,
		     {{"res", i64(0)}, {"fd1", i64(sv[0])}, {"fd2", i64(sv[1])}, {"source", le(source, 8)},
		      {"peer", le(peer, 8)}, {"domain", u32(1)}, {"type", u32(SOCK_STREAM)}, {"proto", u32(0)}});
	// A pair that was not created shows -1 for both descriptors and 0 for both ids, while domain,
	// type and protocol still hold what the caller asked for.
	expect_event(pairs[1], EV_SOCKETPAIR_X,
		     {{"res", i64(unsupported)}, {"fd1", i64(-1)}, {"fd2", i64(-1)}, {"source", le(0, 8)},
		      {"peer", le(0, 8)}, {"domain", u32(2)}, {"type", u32(SOCK_STREAM)}, {"proto", u32(0)}});
	expect_event(pairs[2], EV_SOCKETPAIR_X,
		     {{"res", i64(-EFAULT)}, {"fd1", i64(-1)}, {"fd2", i64(-1)}, {"source", le(0, 8)},
		      {"peer", le(0, 8)}, {"domain", u32(1)}, {"type", u32(SOCK_DGRAM)}, {"proto", u32(0)}});
}

// The tuple of a UNIX datagram socket names its peer; here other threads
// reconnect the socket and close and recreate its peers all the time, so
// the peer a tuple reads may be released at that very moment. Every tuple
// must still name one of the two peers, and the kernel log stays clean
// (the fixture fails on any warning).
TEST_F(NetLifecycle, UnixPeerNameWhileThePeerGoesAway)
{
	const std::string names[2] = {std::string("\0orvik-peer-a", 13), std::string("\0orvik-peer-b", 13)};
	sockaddr_un sa[2] = {};
	socklen_t len[2];
	for (int i = 0; i < 2; i++) {
		sa[i].sun_family = AF_UNIX;
		memcpy(sa[i].sun_path, names[i].data(), names[i].size());
		len[i] = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + names[i].size());
	}
	// The result of bind is not checked here. While a peer is missing, a connect to its name
	// fails, and the loop over the events accepts that as long as the tuple is empty.
	auto make_peer = [&](int i) {
		int p = socket(AF_UNIX, SOCK_DGRAM, 0);
		bind(p, reinterpret_cast<sockaddr *>(&sa[i]), len[i]);
		return p;
	};
	std::atomic<bool> stop{false};
	std::atomic<int> peers[2] = {{make_peer(0)}, {make_peer(1)}};
	const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
	ASSERT_GE(s, 0);
	keep(s);
	constexpr int kRounds = 1500;
	int ok = 0;

	const auto events_and_churn = [&] {
		std::thread churn([&] {
			while (!stop) {
				for (int i = 0; i < 2; i++) {
					// The exchange takes the descriptor out of the shared slot before closing it,
					// so the slot never names a descriptor that is already closed and perhaps
					// reused.
					close(peers[i].exchange(-1));
					peers[i] = make_peer(i);
				}
			}
		});
		std::thread other([&] {
			// Uses the opposite parity of the main loop: in round 0 this thread aims at peer b
			// while the main loop aims at peer a, so the two keep pulling the same socket to
			// different peers.
			for (int r = 0; r < kRounds && !stop; r++)
				sys_connect(s, &sa[(r + 1) % 2], len[(r + 1) % 2]);
		});
		for (int r = 0; r < kRounds; r++)
			ok += sys_connect(s, &sa[r % 2], len[r % 2]) == 0;
		// Set only after the main loop has made all its 1500 connects. The other thread may stop
		// early, which is why the final count asks for at least 1500 events and not 3000.
		stop = true;
		other.join();
		churn.join();
	};

	// capture() is not used because it keeps the events of one thread and pins that thread to a
	// CPU. Here the connects of two threads count, and they may run on different CPUs at the same
	// time.
	vm::consumer_rings rings(kRingBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, NR_connect));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	events_and_churn();
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	// The churn thread has been joined, so the two slots hold the last peers it made and nobody
	// else closes them.
	for (int i = 0; i < 2; i++)
		close(peers[i]);
	EXPECT_GT(ok, 0) << "no connect ever reached a peer";

	size_t checked = 0, named = 0;
	for (const auto &e : rings.drain_all()) {
		// Both threads connect the same descriptor, so filtering by s instead of by thread id
		// keeps the events of both.
		if (e.type != EV_CONNECT_X || vm::le(param(e, "fd")) != static_cast<uint64_t>(s))
			continue;
		checked++;
		const bytes t = param(e, "tuple");
		if (static_cast<int64_t>(vm::le(param(e, "res"))) != 0) {
			EXPECT_EQ("", hex(t));
			continue;
		}
		// 17 bytes of family code and ids plus 12 visible characters and the closing 0. A name
		// read from a released peer would break this length or the comparison below.
		ASSERT_EQ(t.size(), 17u + 13u) << hex(t);
		const bytes path = t.substr(17);
		EXPECT_TRUE(path == cstr("orvik-peer-a") || path == cstr("orvik-peer-b")) << hex(path);
		EXPECT_NE(0u, vm::le(t.substr(9, 8))) << "the socket's own id";
		named++;
	}
	EXPECT_EQ(0, rings.malformed());
	EXPECT_GE(checked, static_cast<size_t>(kRounds)) << "connect exits of both threads";
	EXPECT_GT(named, 0u);
}

// An IPv6 listener on every address takes an IPv4 connection: the accepted
// socket is an IPv6 one and its tuple carries the IPv4-mapped addresses
// unchanged. A second accept on the non-blocking listener finds nothing.
TEST_F(NetLifecycle, DualStackListenerAndAnEmptyQueue)
{
	const uint16_t port = 40125;
	const sockaddr_in6 any = sin6("::", port);
	const sockaddr_in v4 = sin4("127.0.0.1", port);
	long srv = -1, cl = -1, cr = -1, a = -1, again = 0;
	uint16_t cport = 0;
	bool queued = false;

	const auto events = capture([&] {
		// Non-blocking, so that the second accept below returns EAGAIN on the empty queue instead
		// of waiting forever.
		srv = keep(sys_socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0));
		int zero = 0;
		// Switched off explicitly because the default is a system setting; with it on, the
		// listener would not take IPv4 connections.
		setsockopt(static_cast<int>(srv), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
		sys_bind(static_cast<int>(srv), &any, sizeof(any));
		sys_listen(static_cast<int>(srv), 3);
		cl = keep(sys_socket(AF_INET, SOCK_STREAM, 0));
		cr = sys_connect(static_cast<int>(cl), &v4, sizeof(v4));
		cport = local_port(static_cast<int>(cl));
		// The listener is non-blocking, so an accept made before the connection reaches the queue
		// would fail with EAGAIN and the test would fail for a reason of timing.
		queued = wait_for_queue(static_cast<int>(srv), 1);
		a = keep(sys_accept4(static_cast<int>(srv), 0));
		// accept and accept4 give different event types, so the successful and the empty attempt
		// can be picked out separately below.
		again = res(sys_accept(static_cast<int>(srv)));
	});
	ASSERT_TRUE(queued);
	ASSERT_EQ(0, cr);
	ASSERT_GE(a, 0);
	ASSERT_EQ(-EAGAIN, again);

	const auto binds = of_type(events, EV_BIND_X);
	ASSERT_EQ(binds.size(), 1u);
	expect_event(binds[0], EV_BIND_X, {{"res", i64(0)}, {"addr", addr6("::", port)}, {"fd", i64(srv)}});
	const auto connects = of_type(events, EV_CONNECT_X);
	ASSERT_EQ(connects.size(), 1u);
	// The client is an IPv4 socket and shows a 13 byte IPv4 tuple, while the accepted end of the
	// same connection shows the 37 byte IPv6 form with both addresses mapped.
	expect_event(connects[0], EV_CONNECT_X,
		     {{"res", i64(0)}, {"tuple", tuple4("127.0.0.1", cport, "127.0.0.1", port)},
		      {"fd", i64(cl)}, {"addr", addr4("127.0.0.1", port)}});
	const auto accepts4 = of_type(events, EV_ACCEPT4_X);
	ASSERT_EQ(accepts4.size(), 1u);
	expect_event(accepts4[0], EV_ACCEPT4_X,
		     {{"fd", i64(a)},
		      {"tuple", tuple6("::ffff:127.0.0.1", cport, "::ffff:127.0.0.1", port)},
		      {"queuepct", u8(0)}, {"queuelen", u32(0)}, {"queuemax", u32(3)}, {"flags", u32(0)}});
	const auto accepts = of_type(events, EV_ACCEPT_X);
	ASSERT_EQ(accepts.size(), 1u);
	// With no accepted socket the queue figures are all 0, even queuemax, although the listener
	// was given a backlog of 3. The error number takes the place of the descriptor.
	expect_event(accepts[0], EV_ACCEPT_X,
		     {{"fd", i64(-EAGAIN)}, {"tuple", ""}, {"queuepct", u8(0)}, {"queuelen", u32(0)},
		      {"queuemax", u32(0)}});
}
