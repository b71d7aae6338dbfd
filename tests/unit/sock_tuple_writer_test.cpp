/*
 * socktuple_to_ring writes an IP tuple in place in the record; everything
 * it writes must equal the general way (fd_to_socktuple into the string
 * storage, then the writer, or an empty parameter): the same status, the
 * same bytes of the record, the same positions, for every kind of
 * descriptor, caller's address and direction, at rooms around each tuple's
 * length, at a parameter that is not a tuple and past the last one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net_bytes.h"
#include "ppm_events/param_writer.h"
#include "ppm_events/sock_addr.h"
#include "sim/sim.h"
#include "sim/sim_net.h"
#include "tables/event_codes.h"

namespace {

using bytes = std::vector<plat_u8>;

/* A context over a record of its own (its header, as the writer's error
 * report dumps it, then the body) at parameter `index` of an event, with
 * `room` bytes of data room; the string storage is shared, so a value that
 * is its address is the same in both contexts. */
struct writer_setup {
	plat_u8 body[PPM_HEADER_LEN + 512];
	filler_context ctx;

	writer_setup(plat_u32 event_type, plat_u32 index, plat_u32 room, plat_u8 *storage)
	{
		memset(body, 0xee, sizeof(body));
		memset(&ctx, 0, sizeof(ctx));
		const plat_u32 n = g_event_info[event_type].nparams;
		ctx.record_body = body + PPM_HEADER_LEN;
		ctx.event_type = event_type;
		ctx.params_expected = n;
		ctx.params_written = index;
		ctx.data_offset = 2 * n;
		ctx.data_room = room;
		ctx.body_room = 2 * n + room;
		ctx.syscall_nr = 206;
		ctx.string_storage = storage;
	}
};

/* The sockets of the cases, by descriptor. */
constexpr plat_s32 TCP4 = 3, UDP4 = 4, TCP6 = 5, UDP6_UNBOUND = 6, UNIX_CLIENT = 7, PIPE = 8,
		   NO_SK = 9, NETLINK = 10, CLOSED = 11;

class SockTupleWriterTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::reset();
		sim::put_socket(TCP4, sim::inet4_socket("127.0.0.1", 40000, "10.1.2.3", 8080));
		sim::put_socket(UDP4, sim::inet4_socket("10.0.0.1", 5353, "", 0));
		sim::put_socket(TCP6, sim::inet6_socket("::1", 40001, "fe80::2", 443));
		/* Bound to no address: the tuple shows the source it chose. */
		sim::sim_socket udp6 = sim::inet6_socket("", 7000, "", 0);
		const bytes src6 = ip6("2001:db8::5");
		memcpy(udp6.src_saddr, src6.data(), 16);
		sim::put_socket(UDP6_UNBOUND, udp6);
		sim::put_socket(UNIX_CLIENT, sim::unix_socket(0x1000, 0x2000, "", "/run/srv.sock"));
		sim::put_non_socket(PIPE);
		sim::sim_socket no_sk = sim::inet4_socket("127.0.0.1", 1, "127.0.0.1", 2);
		no_sk.has_sk = false;
		sim::put_socket(NO_SK, no_sk);
		sim::sim_socket netlink;
		netlink.family = 16;
		sim::put_socket(NETLINK, netlink);
	}
	void TearDown() override { sim::reset(); }
};

/* The caller's address in the 128-byte buffer the fillers copy it into. */
bytes in_buffer(const bytes &sa)
{
	bytes buf(SOCK_ADDR_BUF_SIZE, 0);
	memcpy(buf.data(), sa.data(), sa.size());
	return buf;
}

bytes sockaddr_in6_of(const char *addr, plat_u16 port)
{
	bytes sa(28, 0);
	sa[0] = PLAT_AF_INET6;
	sa[2] = (plat_u8)(port >> 8);
	sa[3] = (plat_u8)port;
	const bytes a = ip6(addr);
	memcpy(&sa[8], a.data(), 16);
	return sa;
}

} // namespace

TEST_F(SockTupleWriterTest, InPlaceTupleMatchesTheGeneralWay)
{
	const bytes v4 = in_buffer(sockaddr_in_bytes("192.168.1.9", 53));
	const bytes v6 = in_buffer(sockaddr_in6_of("2001:db8::9", 853));
	const bytes un = in_buffer(sim::sockaddr_un_bytes("/tmp/peer"));
	struct address {
		const char *name;
		const bytes *buf;
		plat_u32 len;
	} addresses[] = {
		{"no address", nullptr, 0},
		{"IPv4 address", &v4, 16},
		{"IPv4 address, short", &v4, 4},
		{"IPv6 address", &v6, 28},
		{"UNIX address", &un, 11},
	};
	const plat_s32 fds[] = {TCP4, UDP4, TCP6, UDP6_UNBOUND, UNIX_CLIENT, PIPE, NO_SK, NETLINK, CLOSED};
	/* Rooms around the IPv4 (13) and IPv6 (37) tuples and the UNIX one. */
	const plat_u32 rooms[] = {0, 1, 12, 13, 14, 36, 37, 38, 300};
	/* The tuple parameter of sendto and recvfrom, a parameter of another
	 * type, and one past the event's last. */
	struct position {
		plat_u32 event_type, index;
	} positions[] = {
		{PPME_SOCKET_SENDTO_X, 4},
		{PPME_SOCKET_RECVFROM_X, 2},
		{PPME_SOCKET_SENDTO_X, 0},
		{PPME_SOCKET_SENDTO_X, 5},
	};

	static plat_u8 storage[STRING_STORAGE_SIZE];
	unsigned in_place = 0;
	for (const position &p : positions)
		for (plat_s32 fd : fds)
			for (const address &a : addresses)
				for (bool use : {false, true})
					for (bool inbound : {false, true})
						for (plat_u32 room : rooms) {
							SCOPED_TRACE(testing::Message()
								     << "event " << p.event_type << " param "
								     << p.index << " fd " << fd << " " << a.name
								     << " use " << use << " inbound " << inbound
								     << " room " << room);
							const plat_u8 *ua = a.buf ? a.buf->data() : nullptr;
							writer_setup fast(p.event_type, p.index, room, storage);
							writer_setup general(p.event_type, p.index, room, storage);

							const int got = socktuple_to_ring(&fast.ctx, fd, ua, a.len, use,
											  inbound);
							memset(storage, 0x5a, sizeof(storage));
							const plat_u16 n = fd_to_socktuple(fd, ua, a.len, use, inbound, storage,
											   STRING_STORAGE_SIZE);
							const int want =
								n ? write_kernel_mem(&general.ctx, storage, n)
								  : push_empty_param(&general.ctx);

							ASSERT_EQ(got, want);
							ASSERT_EQ(memcmp(fast.body, general.body, sizeof(fast.body)), 0);
							ASSERT_EQ(fast.ctx.params_written, general.ctx.params_written);
							ASSERT_EQ(fast.ctx.data_offset, general.ctx.data_offset);
							ASSERT_EQ(fast.ctx.data_room, general.ctx.data_room);
							if (got == STATUS_OK && (n == 13 || n == 37))
								in_place++;
						}
	/* The cases reach the in-place write, not only the general way. */
	EXPECT_GT(in_place, 0u);
}

/* The fillers copy a caller's address into a buffer they do not clear: no
 * tuple may depend on a byte past the address's length. Each tuple from a
 * buffer with garbage past the length equals the one from a cleared
 * buffer, in both directions, at lengths that end inside every field. */
TEST_F(SockTupleWriterTest, AddressBytesPastItsLengthAreNotRead)
{
	const bytes v4 = sockaddr_in_bytes("192.168.1.9", 53);
	const bytes v6 = sockaddr_in6_of("2001:db8::9", 853);
	const bytes un = sim::sockaddr_un_bytes("/tmp/peer");
	struct {
		plat_s32 fd;
		const bytes *sa;
	} sockets[] = {{UDP4, &v4}, {TCP4, &v4}, {UDP6_UNBOUND, &v6}, {TCP6, &v6}};
	sim::put_socket(20, sim::unix_socket(0x3000, 0, "", ""));

	for (const auto &k : sockets)
		for (plat_u32 len = 1; len <= k.sa->size(); len++)
			for (bool inbound : {false, true}) {
				SCOPED_TRACE(testing::Message() << "fd " << k.fd << " len " << len
								<< " inbound " << inbound);
				bytes cleared(SOCK_ADDR_BUF_SIZE, 0), dirty(SOCK_ADDR_BUF_SIZE, 0x77);
				memcpy(cleared.data(), k.sa->data(), len);
				memcpy(dirty.data(), k.sa->data(), len);
				bytes a(64, 0xee), b(64, 0xee);
				const plat_u16 na = fd_to_socktuple(k.fd, cleared.data(), len, true, inbound, a.data(), 64);
				const plat_u16 nb = fd_to_socktuple(k.fd, dirty.data(), len, true, inbound, b.data(), 64);
				ASSERT_EQ(na, nb);
				EXPECT_EQ(a, b);
			}
	/* A UNIX socket without names shows the caller's path, up to the
	 * length only. */
	for (plat_u32 len = 2; len <= un.size(); len++) {
		SCOPED_TRACE(testing::Message() << "UNIX len " << len);
		bytes cleared(SOCK_ADDR_BUF_SIZE, 0), dirty(SOCK_ADDR_BUF_SIZE, 0x77);
		memcpy(cleared.data(), un.data(), len);
		memcpy(dirty.data(), un.data(), len);
		bytes a(200, 0xee), b(200, 0xee);
		const plat_u16 na = fd_to_socktuple(20, cleared.data(), len, true, false, a.data(), 200);
		const plat_u16 nb = fd_to_socktuple(20, dirty.data(), len, true, false, b.data(), 200);
		ASSERT_EQ(na, nb);
		EXPECT_EQ(a, b);
	}
}
