/*
 * liborvik's network values as text and JSON, on records built byte by
 * byte: tuples and addresses of each family, payloads with their byte
 * count, socket families and types by name, socket option levels, names
 * and values by their type.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib_record_builder.h"
#include "format/event_line.h"
#include "orvik/format.h"
#include "format/net_names.h"
#include "orvik/record.h"

namespace {

using namespace orvik;
using ojson = nlohmann::ordered_json;

// The start of every event_text line for these records: time, CPU and thread. The cases leave it
// out and the checks put it back in front.
const std::string T = "22:13:20.123456789 cpu=0 tid=1234 ";

// Lowest byte first: le(8080, 2) gives 90 1f. Bits above the width are dropped, and the width must
// not exceed 8, as the shift would then pass the size of v.
std::vector<uint8_t> le(uint64_t v, unsigned width)
{
	std::vector<uint8_t> b(width);
	for (unsigned i = 0; i < width; i++)
		b[i] = (uint8_t)(v >> (8 * i));
	return b;
}

// The parts are joined in the order given with no padding between them, so fields lie at unaligned
// offsets, as in the records.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
	std::vector<uint8_t> out;
	for (const auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// The address ::1 in network order, which puts the single 1 in the last of the 16 bytes.
std::vector<uint8_t> loopback6()
{
	std::vector<uint8_t> a(16, 0);
	a[15] = 1;
	return a;
}

// Family byte 10 (AF_INET6), then address and port of the source, then of the destination: 1 + 16
// + 2 + 16 + 2 = 37 bytes. The ports are little-endian, not in network order as in a sockaddr.
std::vector<uint8_t> tuple6(std::vector<uint8_t> sa, uint16_t sp, std::vector<uint8_t> da, uint16_t dp)
{
	return cat({ { 10 }, sa, le(sp, 2), da, le(dp, 2) });
}

// Family byte 1 (AF_UNIX), two 8-byte identities and a path ending in NUL. An empty path still has
// its terminator, so the shortest tuple is 18 bytes.
std::vector<uint8_t> unix_tuple(uint64_t src, uint64_t dst, const std::string &path)
{
	std::vector<uint8_t> p(path.begin(), path.end());
	p.push_back(0);
	return cat({ { 1 }, le(src, 8), le(dst, 8), p });
}

// An address has one end only, so it carries the path without the identities that a tuple has.
std::vector<uint8_t> unix_addr(const std::string &path)
{
	std::vector<uint8_t> p(path.begin(), path.end());
	p.push_back(0);
	return cat({ { 1 }, p });
}

// Family, address and port of a single end, 19 bytes in all.
std::vector<uint8_t> sockaddr6(std::vector<uint8_t> a, uint16_t port)
{
	return cat({ { 10 }, a, le(port, 2) });
}

// A timeout travels as one 64-bit count of nanoseconds, not as separate seconds and microseconds.
std::vector<uint8_t> timeval_ns(uint64_t ns) { return le(ns, 8); }

// 27 bytes long, the number the cases repeat as result, size and payload count. Its line ends must
// come out escaped, so that the event stays on one line.
const std::string k_http = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

struct net_case {
	const char *what;
	test_record rec;
	std::string text;  /* after the time, CPU and thread */
	const char *json;  /* the "params" object */
};

// The number given to test_record is the event code, and the calls after it add the parameters in
// that event's order. The builder calls carry no names, so a swapped pair of calls would show up
// under the wrong names.
std::vector<net_case> net_cases()
{
	std::vector<net_case> cs;
	// The payload's control bytes are escaped into visible text first, and JSON then escapes those
	// backslashes again; this is why the expected JSON has two of them before r and n.
	cs.push_back({ "sendto over IPv4: the tuple and the escaped payload with its count",
		       test_record(31).s64(27).bytes(k_http).s64(3).u32(27).raw(tuple_in_block(ipv4(127, 0, 0, 1), 40000,
											    ipv4(127, 0, 0, 1), 8080)),
		       "sendto exit res=27 data=\"GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n\" (27 bytes) fd=3 size=27 "
		       "tuple=127.0.0.1:40000->127.0.0.1:8080",
		       R"({"res":27,"data":{"bytes":27,"text":"GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n"},"fd":3,"size":27,)"
		       R"("tuple":{"family":"AF_INET","src":"127.0.0.1","sport":40000,"dst":"127.0.0.1","dport":8080}})" });
	// Here the tuple follows the data, whereas sendto has it last. The size is the one asked for,
	// 70000, and the byte count is what arrived.
	cs.push_back({ "recvfrom over IPv6 from the DNS port, one byte",
		       test_record(35).s64(1).bytes("\x01").raw(tuple6(loopback6(), 53, loopback6(), 40001)).s64(4).u32(70000),
		       "recvfrom exit res=1 data=\"\\x01\" (1 byte) tuple=[::1]:53->[::1]:40001 fd=4 size=70000",
		       R"({"res":1,"data":{"bytes":1,"text":"\\x01"},)"
		       R"("tuple":{"family":"AF_INET6","src":"::1","sport":53,"dst":"::1","dport":40001},"fd":4,"size":70000})" });
	// An empty value reads as <empty> in text and as null in JSON. The negative result keeps its
	// number and gains the error's name.
	cs.push_back({ "recv that failed: no data, no tuple",
		       test_record(33).s64(-11).empty().s64(5).u32(100).empty(),
		       "recv exit res=-11(EAGAIN) data=<empty> fd=5 size=100 tuple=<empty>",
		       R"({"res":-11,"data":null,"fd":5,"size":100,"tuple":null})" });
	// The identities are hex strings in JSON, since a reader that stores numbers as doubles could
	// not hold 0xffff000012345678 exactly.
	cs.push_back({ "connect over UNIX: identities and the path",
		       test_record(23).s64(0).raw(unix_tuple(0xffff000012345678ULL, 0xffff0000abcdef00ULL, "/run/app.sock"))
			       .s64(6).raw(unix_addr("/run/app.sock")),
		       "connect exit res=0 tuple=0xffff000012345678->0xffff0000abcdef00 /run/app.sock fd=6 addr=/run/app.sock",
		       R"({"res":0,"tuple":{"family":"AF_UNIX","src_id":"0xffff000012345678","dst_id":"0xffff0000abcdef00",)"
		       R"("path":"/run/app.sock"},"fd":6,"addr":{"family":"AF_UNIX","path":"/run/app.sock"}})" });
	// Without a path the text ends right after the identities, with no trailing space, while JSON
	// keeps the key with an empty string.
	cs.push_back({ "an unnamed UNIX pair",
		       test_record(29).s64(2).bytes("hi").s64(7).u32(2).raw(unix_tuple(0x20, 0x10, "")),
		       "send exit res=2 data=\"hi\" (2 bytes) fd=7 size=2 tuple=0x20->0x10",
		       R"({"res":2,"data":{"bytes":2,"text":"hi"},"fd":7,"size":2,)"
		       R"("tuple":{"family":"AF_UNIX","src_id":"0x20","dst_id":"0x10","path":""}})" });
	// IPv6 addresses stand in brackets, which keeps the colon before the port apart from those in
	// the address.
	cs.push_back({ "bind of an IPv6 address",
		       test_record(21).s64(0).raw(sockaddr6(loopback6(), 53)).s64(3),
		       "bind exit res=0 addr=[::1]:53 fd=3",
		       R"({"res":0,"addr":{"family":"AF_INET6","addr":"::1","port":53},"fd":3})" });
	cs.push_back({ "bind of an IPv4 address",
		       test_record(21).s64(-98).raw(sockaddr_in_block(ipv4(10, 1, 2, 3), 8080)).s64(3),
		       "bind exit res=-98(EADDRINUSE) addr=10.1.2.3:8080 fd=3",
		       R"({"res":-98,"addr":{"family":"AF_INET","addr":"10.1.2.3","port":8080},"fd":3})" });
	// 0x80001 is type 1 plus the close-on-exec bit 0x80000. In the flags parameter close-on-exec
	// is another bit, 0x1000, so the two need separate name tables.
	cs.push_back({ "socket: family and type by name",
		       test_record(19).s64(3).u32(10).u32(0x80001).u32(0).u32(0x1000),
		       "socket exit fd=3 domain=AF_INET6 type=SOCK_STREAM|SOCK_CLOEXEC proto=0 flags=O_CLOEXEC",
		       R"({"fd":3,"domain":"AF_INET6","type":"SOCK_STREAM|SOCK_CLOEXEC","proto":0,"flags":"O_CLOEXEC"})" });
	// 0x40802 splits into 2, 0x800 and 0x40000. The last has no name and is kept in hex, so no bit
	// is lost. Source and peer are plain numbers in JSON, unlike the identities in a tuple.
	cs.push_back({ "socketpair of the UNIX family with unnamed type bits",
		       test_record(43).s64(0).s64(3).s64(4).u64(0x10).u64(0x20).u32(1).u32(0x40802).u32(0),
		       "socketpair exit res=0 fd1=3 fd2=4 source=0x10 peer=0x20 domain=AF_UNIX type=SOCK_DGRAM|SOCK_NONBLOCK|0x40000 proto=0",
		       R"({"res":0,"fd1":3,"fd2":4,"source":16,"peer":32,"domain":"AF_UNIX","type":"SOCK_DGRAM|SOCK_NONBLOCK|0x40000","proto":0})" });
	// Level and option are one-byte codes looked up by name. The first argument of dyn picks the
	// form of the value: in these cases 0 is raw bytes, 1 an error, 2 a 4-byte integer, 3 an
	// 8-byte integer and 4 a time in nanoseconds.
	cs.push_back({ "setsockopt of an integer",
		       test_record(45).s64(0).s64(3).u8(1).u8(2).dyn(2, le(1, 4)).u32(4),
		       "setsockopt exit res=0 fd=3 level=SOL_SOCKET optname=SO_REUSEADDR val=1 optlen=4",
		       R"({"res":0,"fd":3,"level":"SOL_SOCKET","optname":"SO_REUSEADDR","val":1,"optlen":4})" });
	// Text shows seconds with nine decimals, 1.000500000s, and JSON keeps the whole nanoseconds,
	// 1000500000.
	cs.push_back({ "setsockopt of a timeout",
		       test_record(45).s64(0).s64(3).u8(1).u8(20).dyn(4, timeval_ns(1000500000)).u32(16),
		       "setsockopt exit res=0 fd=3 level=SOL_SOCKET optname=SO_RCVTIMEO val=1.000500000s optlen=16",
		       R"({"res":0,"fd":3,"level":"SOL_SOCKET","optname":"SO_RCVTIMEO","val":1000500000,"optlen":16})" });
	// Raw bytes print in memory order, two hex digits each, and are a string in JSON so that
	// leading zeros survive.
	cs.push_back({ "setsockopt of a linger value keeps its bytes",
		       test_record(45).s64(0).s64(3).u8(1).u8(13).dyn(0, { 1, 0, 0, 0, 5, 0, 0, 0 }).u32(8),
		       "setsockopt exit res=0 fd=3 level=SOL_SOCKET optname=SO_LINGER val=0100000005000000 optlen=8",
		       R"({"res":0,"fd":3,"level":"SOL_SOCKET","optname":"SO_LINGER","val":"0100000005000000","optlen":8})" });
	// The error is stored as a signed 8-byte value although the option itself is 4 bytes long, so
	// optlen does not tell the stored width.
	cs.push_back({ "getsockopt of a pending error",
		       test_record(47).s64(0).s64(3).u8(1).u8(4).dyn(1, le((uint64_t)-111LL, 8)).u32(4),
		       "getsockopt exit res=0 fd=3 level=SOL_SOCKET optname=SO_ERROR val=-111(ECONNREFUSED) optlen=4",
		       R"({"res":0,"fd":3,"level":"SOL_SOCKET","optname":"SO_ERROR","val":-111,"optlen":4})" });
	cs.push_back({ "getsockopt of a cookie",
		       test_record(47).s64(0).s64(3).u8(1).u8(53).dyn(3, le(4096, 8)).u32(8),
		       "getsockopt exit res=0 fd=3 level=SOL_SOCKET optname=SO_COOKIE val=4096 optlen=8",
		       R"({"res":0,"fd":3,"level":"SOL_SOCKET","optname":"SO_COOKIE","val":4096,"optlen":8})" });
	// Level 2 reads as SOL_TCP and option 0 as UNKNOWN: these are the records' own codes, not the
	// kernel's numbers.
	cs.push_back({ "getsockopt at the TCP level",
		       test_record(47).s64(-9).s64(-1).u8(2).u8(0).dyn(0, {}).u32(0),
		       "getsockopt exit res=-9(EBADF) fd=-1 level=SOL_TCP optname=UNKNOWN val=<empty> optlen=0",
		       R"({"res":-9,"fd":-1,"level":"SOL_TCP","optname":"UNKNOWN","val":null,"optlen":0})" });
	// The length is given explicitly because the payload ends in a NUL, which a string made from
	// the bare literal would lose.
	cs.push_back({ "sendmmsg of one message on a connected socket",
		       test_record(51).s64(5).s64(3).u32(5).bytes(std::string("one\n\0", 5)).empty(),
		       "sendmmsg exit res=5 fd=3 size=5 data=\"one\\n\\0\" (5 bytes) tuple=<empty>",
		       R"({"res":5,"fd":3,"size":5,"data":{"bytes":5,"text":"one\\n\\0"},"tuple":null})" });
	cs.push_back({ "recvmsg with control data",
		       test_record(53).s64(3).u32(3).bytes("abc").raw(tuple_in_block(ipv4(127, 0, 0, 1), 53, ipv4(127, 0, 0, 1), 9999))
			       .bytes(std::string("\x18\0\0\0", 4)).s64(8),
		       "recvmsg exit res=3 size=3 data=\"abc\" (3 bytes) tuple=127.0.0.1:53->127.0.0.1:9999 "
		       "msgcontrol=\"\\x18\\0\\0\\0\" (4 bytes) fd=8",
		       R"({"res":3,"size":3,"data":{"bytes":3,"text":"abc"},)"
		       R"("tuple":{"family":"AF_INET","src":"127.0.0.1","sport":53,"dst":"127.0.0.1","dport":9999},)"
		       R"("msgcontrol":{"bytes":4,"text":"\\x18\\0\\0\\0"},"fd":8})" });
	// Family 2 needs 13 bytes (1 + 4 + 2 + 4 + 2), and only 3 are there. The formatter then prints
	// the bytes in hex, and JSON has a string where an object would stand.
	cs.push_back({ "a malformed tuple stays visible as bytes",
		       test_record(31).s64(0).empty().s64(3).u32(0).raw({ 2, 1, 2 }),
		       "sendto exit res=0 data=<empty> fd=3 size=0 tuple=<malformed tuple 020102>",
		       R"({"res":0,"data":null,"fd":3,"size":0,"tuple":"<malformed tuple 020102>"})" });
	return cs;
}

// Holds a record together with its parsed view. The buffer has exactly the record's size, so a
// read beyond the record also leaves the allocation, where a memory checker can see it. The
// unique_ptr makes the type uncopyable, which keeps view and bytes together.
struct decoded {
	std::unique_ptr<uint8_t[]> mem;
	record_view view;
	bool ok = false;

	explicit decoded(const test_record &r)
	{
		auto b = r.build();
		mem.reset(new uint8_t[b.size()]);
		memcpy(mem.get(), b.data(), b.size());
		// The outcome is stored because ASSERT macros cannot be used in a constructor; tests must
		// check ok before they use view.
		ok = parse_record(mem.get(), b.size(), &view) == REC_OK;
	}
};

} // namespace

TEST(LibNetFormat, RecordsAsTextAndJson)
{
	format_options opt;
	for (const net_case &c : net_cases()) {
		SCOPED_TRACE(c.what);
		decoded d(c.rec);
		ASSERT_TRUE(d.ok);
		EXPECT_EQ(event_text(d.view, 0, opt), T + c.text);
		ojson j = ojson::parse(event_json(d.view, 0, opt));
		// Both sides are ordered JSON, so the order of the parameters must match too, while
		// spacing in the expected string does not matter.
		EXPECT_EQ(j["params"], ojson::parse(c.json));
	}
}

TEST(LibNetFormat, PayloadCutAtThePrintLimitKeepsItsCount)
{
	// With a limit of 4 the text shows four characters and three dots, yet the count remains the
	// full 200 in both forms.
	decoded d(test_record(31).s64(200).bytes(std::string(200, 'A')).s64(3).u32(200).empty());
	ASSERT_TRUE(d.ok);
	format_options opt;
	opt.max_bytes = 4;
	EXPECT_EQ(event_text(d.view, 0, opt), T + "sendto exit res=200 data=\"AAAA...\" (200 bytes) fd=3 size=200 tuple=<empty>");
	ojson j = ojson::parse(event_json(d.view, 0, opt));
	EXPECT_EQ(j["params"]["data"], ojson::parse(R"({"bytes":200,"text":"AAAA..."})"));
}

TEST(LibNetFormat, SocketTypeNames)
{
	struct {
		uint64_t type;
		const char *text;
	} cases[] = {
		{ 1, "SOCK_STREAM" },
		{ 2, "SOCK_DGRAM" },
		{ 3, "SOCK_RAW" },
		{ 5, "SOCK_SEQPACKET" },
		{ 10, "SOCK_PACKET" },
		{ 0x80802, "SOCK_DGRAM|SOCK_NONBLOCK|SOCK_CLOEXEC" },
		{ 7, "0x7" },
		{ 0x10001, "SOCK_STREAM|0x10000" },
	};
	// The base type comes first, then the known flag bits, then what is left as hex: 0x80802 is 2,
	// 0x800 and 0x80000. A type without a name, such as 7, is printed as a number.
	for (const auto &k : cases)
		EXPECT_EQ(socket_type_text(k.type), k.text) << k.type;
}

/* The same values in orvik-capture's lines, where the result comes last. */
TEST(LibNetFormat, ToolLinesCarryTheSameValues)
{
	// The process is supplied by the caller, not by the record: 50 is this pid and 1234 the
	// record's thread, giving 50/1234.
	process_info curl;
	curl.pid = 50;
	curl.comm = "curl";
	format_options opt;
	struct {
		const char *what;
		test_record rec;
		std::string line;  /* after the time */
	} cases[] = {
		{ "an HTTP request",
		  test_record(31).s64(27).bytes(k_http).s64(3).u32(27).raw(tuple_in_block(ipv4(127, 0, 0, 1), 40000,
											   ipv4(127, 0, 0, 1), 8080)),
		  " 0 curl 50/1234 sendto(data=\"GET / HTTP/1.1\\r\\nHost: x\\r\\n\\r\\n\" (27 bytes), fd=3, size=27, "
		  "tuple=127.0.0.1:40000->127.0.0.1:8080) = 27" },
		{ "a failed receive",
		  test_record(35).s64(-11).empty().empty().s64(4).u32(70000),
		  " 0 curl 50/1234 recvfrom(data=<empty>, tuple=<empty>, fd=4, size=70000) = -1 EAGAIN (Resource temporarily unavailable)" },
		{ "an option timeout",
		  test_record(45).s64(0).s64(3).u8(1).u8(21).dyn(4, timeval_ns(250000000)).u32(16),
		  " 0 curl 50/1234 setsockopt(fd=3, level=SOL_SOCKET, optname=SO_SNDTIMEO, val=0.250000000s, optlen=16) = 0" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		decoded d(c.rec);
		ASSERT_TRUE(d.ok);
		// A new column for each case, so no state from an earlier line can affect the time text.
		time_column tc;
		tc.style = TS_UTC;
		const std::string time = next_time_text(&tc, d.view.hdr.timestamp_ns);
		// In this form the result leaves the parameter list and follows the equals sign. A failure
		// reads as -1 with the error's name and description, so -11 becomes -1 EAGAIN.
		EXPECT_EQ(event_line(d.view, 0, time, &curl, opt), "22:13:20.123456789" + c.line);
	}
	decoded d(cases[0].rec);
	ojson j = ojson::parse(event_json_line(d.view, 0, &curl, opt));
	EXPECT_EQ(j["params"]["tuple"], ojson::parse(R"({"family":"AF_INET","src":"127.0.0.1","sport":40000,"dst":"127.0.0.1","dport":8080})"));
	EXPECT_EQ(j["params"]["data"]["bytes"], 27);
	// The JSON line has the result at the top level, beside params.
	EXPECT_EQ(j["res"], 27);
}
