/*
 * liborvik's decoder: the record check and the text and JSON forms of every
 * value type, on records built byte by byte. Each record sits at the very
 * end of its own heap block, so any read past it is caught by ASan.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "lib_record_builder.h"
#include "orvik/decode.h"
#include "orvik/format.h"
#include "orvik/record.h"
#include "tables/value_names.h"

namespace {

using namespace orvik;

/* A copy of the bytes in a block of exactly their size. */
struct exact_copy {
	std::unique_ptr<uint8_t[]> mem;
	size_t size;
	// An empty input still gets a block of one byte, while size stays 0, so the parser is given a
	// real pointer together with a length of zero.
	explicit exact_copy(const std::vector<uint8_t> &b) : mem(new uint8_t[b.size() ? b.size() : 1]), size(b.size())
	{
		if (!b.empty())
			memcpy(mem.get(), b.data(), b.size());
	}
};

// Builds the record, checks it and formats it. A refused record yields its reason as text instead
// of failing here, so the caller's comparison prints why the check said no. The copy stays alive
// until event_text has returned.
std::string line_of(const test_record &r, uint32_t cpu = 2)
{
	exact_copy c(r.build());
	record_view v;
	record_problem why{};
	record_error e = parse_record(c.mem.get(), c.size, &v, &why);
	if (e != REC_OK)
		return "refused: " + describe_problem(why);
	format_options opt;
	return event_text(v, cpu, opt);
}

// The start of the expected lines. The time is the builder's 1700000000123456789 ns taken as UTC
// time of day: 1700000000 modulo 86400 leaves 80000 s, which is 22:13:20. cpu=2 is the default
// argument of line_of, so a call with another cpu cannot use this prefix.
const std::string T = "22:13:20.123456789 cpu=2 tid=1234 ";

// Borrows the record builder for its little-endian encoding: a throwaway record gets one
// parameter, and that parameter's bytes are the result.
std::vector<uint8_t> le_bytes(uint64_t v, unsigned width)
{
	return test_record(0).le(v, width).params[0];
}

// One record and the complete line expected for it, prefix included. The first field goes into the
// failure message.
struct text_case {
	const char *what;
	test_record rec;
	std::string expected;
};

std::vector<text_case> text_cases()
{
	std::vector<text_case> cs;
	// The flag word 0x4106 is 0x4000 + 0x100 + 0x4 + 0x2, and the names come out in rising order
	// of value, from O_WRONLY (0x2) to O_F_CREATED (0x4000).
	cs.push_back({ "openat exit: fd, AT_FDCWD, path, flags, octal mode, dev as major:minor",
		       test_record(307).s64(3).s64(-100).str("/etc/passwd").u32(0x4106).u32(0644).u32(0xfd01).u64(1234),
		       T + "openat exit fd=3 dirfd=AT_FDCWD name=\"/etc/passwd\" "
			   "flags=O_WRONLY|O_CREAT|O_TRUNC|O_F_CREATED mode=0644 dev=253:1 ino=1234" });
	// In this table 0x3 is O_RDWR. Once it is taken out of 0x80000003, the rest has no name and is
	// appended in hex, so no set bit gets lost. A zero mode prints as a single 0.
	cs.push_back({ "openat enter with unnamed flag bits and read-write",
		       test_record(306).s64(7).str("rel").u32(0x80000003).u32(0),
		       T + "openat enter dirfd=7 name=\"rel\" flags=O_RDWR|0x80000000 mode=0" });
	// The length 8 is passed explicitly because the data holds a zero byte, at which a plain C
	// string would end. A zero prints as \0, other bytes without a short form as \x and two
	// digits, and the count in parentheses is that of the raw bytes, not of the escaped text.
	cs.push_back({ "read exit: error name, escaped bytes",
		       test_record(7).s64(-2).bytes(std::string("ab\n\x01\0\"\\\xff", 8)).s64(5).u32(100),
		       T + "read exit res=-2(ENOENT) data=\"ab\\n\\x01\\0\\\"\\\\\\xff\" (8 bytes) fd=5 size=100" });
	cs.push_back({ "kill exit: signal name",
		       test_record(129).s64(0).s64(42).u8(9),
		       T + "kill exit res=0 pid=42 sig=SIGKILL" });
	// Real-time signals count from 32, the kernel's own SIGRTMIN, so 34 is SIGRTMIN+2. The C
	// library's SIGRTMIN is usually higher and would give a different offset.
	cs.push_back({ "tkill exit: real-time and unnamed signals",
		       test_record(131).s64(0).s64(42).u8(34),
		       T + "tkill exit res=0 tid=42 sig=SIGRTMIN+2" });
	// A negative result is looked up as an error number, here 115. The tuple holds both ends of
	// the connection, source first, while the address parameter holds the peer alone.
	cs.push_back({ "connect exit: IPv4 tuple and address",
		       test_record(23).s64(-115)
			       .raw(tuple_in_block(ipv4(10, 0, 0, 1), 5000, ipv4(10, 0, 0, 2), 80))
			       .s64(3).raw(sockaddr_in_block(ipv4(10, 0, 0, 2), 80)),
		       T + "connect exit res=-115(EINPROGRESS) tuple=10.0.0.1:5000->10.0.0.2:80 fd=3 addr=10.0.0.2:80" });
	{
		// The layout of a UNIX tuple: the family byte 1, two 8-byte little-endian identifiers,
		// then a path with its terminating zero.
		std::vector<uint8_t> tuple{ 1 };
		// 0x11 in the lowest byte gives 0x11.
		for (int i = 0; i < 8; i++)
			tuple.push_back(i == 0 ? 0x11 : 0);
		// 0xff in the highest byte gives 0xff00000000000000. Reading the identifier in the wrong
		// byte order or cutting it to 32 bits would show up here.
		for (int i = 0; i < 8; i++)
			tuple.push_back(i == 7 ? 0xff : 0);
		for (char ch : std::string("/run/x.sock"))
			tuple.push_back((uint8_t)ch);
		tuple.push_back(0);
		// A parameter of length zero is shown as <empty>, even where its type would otherwise need
		// a family byte.
		cs.push_back({ "connect exit: UNIX tuple with identifiers and path",
			       test_record(23).s64(0).raw(tuple).s64(4).empty(),
			       T + "connect exit res=0 tuple=0x11->0xff00000000000000 /run/x.sock fd=4 addr=<empty>" });
	}
	{
		// An IPv6 address block is the family byte 10, 16 address bytes in network order and a
		// 2-byte little-endian port, 19 bytes in all. Here the address is fifteen zeros and a 1,
		// and the port bytes 80, 0 give 80.
		std::vector<uint8_t> v6{ 10 };
		for (int i = 0; i < 15; i++)
			v6.push_back(0);
		v6.push_back(1);
		v6.push_back(80);
		v6.push_back(0);
		// Four leading bytes, eleven zeros and a 1 make up the 16 address bytes. The port bytes
		// 0xbb, 0x01 read as 0x01bb, which is 443.
		std::vector<uint8_t> doc{ 10, 0x20, 0x01, 0x0d, 0xb8 };
		for (int i = 0; i < 11; i++)
			doc.push_back(0);
		doc.push_back(1);
		doc.push_back(0xbb);
		doc.push_back(0x01);
		cs.push_back({ "connect enter and bind exit: IPv6 addresses",
			       test_record(22).s64(3).raw(v6), T + "connect enter fd=3 addr=[::1]:80" });
		cs.push_back({ "bind exit: IPv6 address with a zero run",
			       test_record(21).s64(0).raw(doc).s64(3),
			       T + "bind exit res=0 addr=[2001:db8::1]:443 fd=3" });
		// Ten zeros, two 0xff bytes and four IPv4 bytes form a mapped address, whose tail is
		// printed in dotted form. The port bytes 0x90, 0x1f read as 0x1f90, which is 8080.
		std::vector<uint8_t> mapped{ 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1, 0x90, 0x1f };
		cs.push_back({ "connect enter: an IPv4 client of a dual-stack socket",
			       test_record(22).s64(3).raw(mapped), T + "connect enter fd=3 addr=[::ffff:127.0.0.1]:8080" });
	}
	// The zero after the path is part of the block and is not printed; the same block without it
	// counts as malformed.
	cs.push_back({ "bind exit: UNIX path",
		       test_record(21).s64(0).raw({ 1, '/', 's', 0 }).s64(3),
		       T + "bind exit res=0 addr=/s fd=3" });
	// The list is a 2-byte count, then 10 bytes per entry: an 8-byte signed descriptor and a
	// 2-byte event mask. 0x09 is POLLIN (1) plus POLLRDHUP (8). The second entry has descriptor -1
	// and no events, so its colon is left out as well.
	cs.push_back({ "ppoll exit: descriptor list, time, signal mask",
		       test_record(255).s64(1)
			       .raw({ 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x09, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0 })
			       .s64(1500000000).u32(0x4),
		       T + "ppoll exit res=1 fds=[3:POLLIN|POLLRDHUP,-1] timeout=1500000000 sigmask=0x4" });
	cs.push_back({ "generic exit: call by its own code",
		       test_record(1).u16(159).u16(0), T + "syscall exit ID=io_setup nativeID=0" });
	// A code without a name falls back to its decimal number, so the line still tells which value
	// was recorded.
	cs.push_back({ "generic exit: a code no call carries",
		       test_record(1).u16(500).u16(300), T + "syscall exit ID=500 nativeID=300" });
	// A dynamic parameter carries an index that selects the type of the bytes after it. Index 1
	// means an error value here: 0xffffffffffffff91 as a signed 64-bit number is -111.
	cs.push_back({ "setsockopt exit: dynamic error value",
		       test_record(45).s64(0).s64(3).u8(1).u8(4).dyn(1, { 0x91, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff }).u32(4),
		       T + "setsockopt exit res=0 fd=3 level=SOL_SOCKET optname=SO_ERROR val=-111(ECONNREFUSED) optlen=4" });
	// Index 4 selects a time in nanoseconds: 1000500000 prints as 1.000500000s, with nine digits
	// after the point so that leading zeros of the fraction survive. The ppoll timeout above has
	// another type and stays a plain number.
	cs.push_back({ "getsockopt exit: dynamic time and raw bytes",
		       test_record(47).s64(0).s64(3).u8(1).u8(0x14).dyn(4, le_bytes(1000500000, 8)).u32(16),
		       T + "getsockopt exit res=0 fd=3 level=SOL_SOCKET optname=SO_RCVTIMEO val=1.000500000s optlen=16" });
	// Index 0 selects raw bytes, printed as hex digits in memory order without quotes or a count.
	cs.push_back({ "setsockopt exit: dynamic bytes at another level",
		       test_record(45).s64(0).s64(3).u8(2).u8(0).dyn(0, { 0x0a, 0x0b }).u32(2),
		       T + "setsockopt exit res=0 fd=3 level=SOL_TCP optname=UNKNOWN val=0a0b optlen=2" });
	// This mode has a name table, so the octal number is followed by names in rising order of
	// value: 0004, 0040, 0200, 0400. The mode of openat above is printed as the number alone.
	cs.push_back({ "fchmodat exit: mode bits with names",
		       test_record(313).s64(0).s64(-100).str("x").u32(0644),
		       T + "fchmodat exit res=0 dirfd=AT_FDCWD filename=\"x\" mode=0644(S_IROTH|S_IRGRP|S_IWUSR|S_IRUSR)" });
	// S_IFBLK is 0x6000, which contains both 0x4000 and 0x2000, the values of S_IFDIR and S_IFCHR.
	// The row with more bits has to win, or a block device would be shown as a directory and a
	// character device.
	cs.push_back({ "mknodat exit: file type bits beat the bits they contain",
		       test_record(417).s64(0).s64(3).str("b").u32(0x6000 | 0600).u32(0x800001),
		       T + "mknodat exit res=0 dirfd=3 path=\"b\" mode=060600(S_IWUSR|S_IRUSR|S_IFBLK) dev=8:1" });
	cs.push_back({ "fcntl exit: enumeration named and unnamed",
		       test_record(151).s64(0).s64(3).u8(3).u64(1),
		       T + "fcntl exit res=0 fd=3 cmd=F_SETFD arg=0x1" });
	// 0x77 has no row in the table and is printed in decimal, 119, whereas left-over flag bits are
	// printed in hex.
	cs.push_back({ "fcntl exit: an enumeration value without a name",
		       test_record(151).s64(0).s64(3).u8(0x77).u64(0),
		       T + "fcntl exit res=0 fd=3 cmd=119 arg=0x0" });
	cs.push_back({ "setuid and setgid exits: ids",
		       test_record(199).s64(-1).u32(1000), T + "setuid exit res=-1(EPERM) uid=1000" });
	// The largest 32-bit id stays unsigned. Sign extension on the way would turn it into -1.
	cs.push_back({ "setgid exit", test_record(201).s64(0).u32(4294967295u), T + "setgid exit res=0 gid=4294967295" });
	// 0xffff is read as a signed 16-bit number, hence -1. With nsops=1 the second operation's
	// three slots are empty, and they keep their names in the line.
	cs.push_back({ "semop exit: 16-bit signed and flags, empty slots",
		       test_record(251).s64(0).u32(1).u16(0).u16(0xffff).u16(2).empty().empty().empty().u32(7),
		       T + "semop exit res=0 nsops=1 sem_num_0=0 sem_op_0=-1 sem_flg_0=SEM_UNDO sem_num_1=<empty> "
			   "sem_op_1=<empty> sem_flg_1=<empty> semid=7" });
	// The same 32 bits, 0xffffffff, are given twice: the key prints in hex and nsems as -1, so the
	// format comes from the parameter's type and not from its value.
	cs.push_back({ "semget exit: signed hex and two flags",
		       test_record(263).s64(0).u32(0xffffffff).u32(0xffffffff).u32(0x6000),
		       T + "semget exit res=0 key=0xffffffff nsems=-1 semflg=IPC_CREAT|IPC_EXCL" });
	// The result is an address and prints in hex, although the next case shows the same parameter
	// as an error. A null address prints as NULL, and 0xa splits into MAP_PRIVATE (0x2) and
	// MAP_ANONYMOUS (0x8).
	cs.push_back({ "mmap exit: hex result, protection and map flags, a failed map",
		       test_record(161).u64(0xffff9a000000ull).u32(100).u32(50).u32(0).u64(0).u64(8192).u32(3).u32(0xa).s64(-1).u64(0),
		       T + "mmap exit res=0xffff9a000000 vm_size=100 vm_rss=50 vm_swap=0 addr=NULL length=8192 "
			   "prot=PROT_READ|PROT_WRITE flags=MAP_PRIVATE|MAP_ANONYMOUS fd=-1 offset=0" });
	// A small negative result in the address field is shown as an error instead of a huge hex
	// number. Zero protection has a name in its table, PROT_NONE, while zero map flags have none
	// and print as 0.
	cs.push_back({ "mmap exit with an error",
		       test_record(161).s64(-12).u32(0).u32(0).u32(0).u64(0).u64(1).u32(0).u32(0).s64(-1).u64(0),
		       T + "mmap exit res=-12(ENOMEM) vm_size=0 vm_rss=0 vm_swap=0 addr=NULL length=1 "
			   "prot=PROT_NONE flags=0 fd=-1 offset=0" });
	// The meaning of an index belongs to the parameter: index 0 is an address for addr, and index
	// 1 is a one-byte signal for data, unlike the socket option above, where 0 is raw bytes and 1
	// an error value.
	cs.push_back({ "ptrace exit: two dynamic variants and a 16-bit enumeration",
		       test_record(169).s64(0).dyn(0, { 0, 0x10, 0, 0, 0, 0, 0, 0 }).dyn(1, { 19 }).u16(8).s64(99),
		       T + "ptrace exit res=0 addr=0x1000 data=SIGSTOP request=PTRACE_CONT pid=99" });
	cs.push_back({ "timerfd_create exit: 8-bit values",
		       test_record(137).s64(5).u8(1).u8(0x80), T + "timerfd_create exit res=5 clockid=1 flags=0x80" });
	cs.push_back({ "socket exit: family name, zero flags by their name",
		       test_record(19).s64(3).u32(2).u32(1).u32(0).u32(0),
		       T + "socket exit fd=3 domain=AF_INET type=SOCK_STREAM proto=0 flags=O_NONE" });
	cs.push_back({ "shutdown exit: hex enumeration",
		       test_record(37).s64(0).s64(3).u8(2), T + "shutdown exit res=0 fd=3 how=SHUT_RDWR" });
	cs.push_back({ "unlinkat exit: zero flags without a name",
		       test_record(303).s64(0).s64(3).str("d").u32(0), T + "unlinkat exit res=0 dirfd=3 name=\"d\" flags=0" });
	cs.push_back({ "io_uring_register exit: 16-bit enumeration",
		       test_record(343).s64(0).s64(9).u16(2).u64(0).u32(1),
		       T + "io_uring_register exit res=0 fd=9 opcode=IORING_REGISTER_FILES arg=0x0 nr_args=1" });
	cs.push_back({ "prlimit exit: signed 64-bit values",
		       test_record(145).s64(0).s64(-1).s64(-1).s64(1024).s64(4096).s64(0).u8(7),
		       T + "prlimit exit res=0 newcur=-1 newmax=-1 oldcur=1024 oldmax=4096 pid=0 resource=RLIMIT_NOFILE" });
	// With no parameters the line ends right after the direction, without a trailing space.
	cs.push_back({ "getsockname exit: no parameters", test_record(39), T + "getsockname exit" });
	// The direction follows the lowest bit of the code, as with 306 (enter) and 307 (exit), so
	// this event prints as enter.
	cs.push_back({ "switch: a tracepoint event on an even code",
		       test_record(152).s64(77).u64(1).u64(2).u32(3).u32(4).u32(5),
		       T + "switch enter next=77 pgft_maj=1 pgft_min=2 vm_size=3 vm_rss=4 vm_swap=5" });
	{
		test_record r(293);
		// Arguments lie one after another, each ended by a zero, which is why the length 6 is
		// given. The text joins them with spaces and drops the last zero.
		r.s64(0).str("/bin/ls").bytes(std::string("ls\0-l\0", 6));
		for (int i = 3; i < 24; i++)
			r.empty();
		// A number this large does not fit a double exactly, so the final 1 would vanish if the
		// value went through floating point.
		r.u64(1700000000000000001ull); /* exe_ino_ctime */
		for (int i = 25; i < 31; i++)
			r.empty();
		cs.push_back({ "execve exit: strings, argument block, absolute time, empties", r,
			       T + "execve exit res=0 exe=\"/bin/ls\" args=\"ls -l\" tid=<empty> pid=<empty> "
				   "ptid=<empty> cwd=<empty> fdlimit=<empty> pgft_maj=<empty> pgft_min=<empty> "
				   "vm_size=<empty> vm_rss=<empty> vm_swap=<empty> comm=<empty> cgroups=<empty> "
				   "tty=<empty> vpgid=<empty> loginuid=<empty> flags=<empty> "
				   "cap_inheritable=<empty> cap_permitted=<empty> cap_effective=<empty> exe_ino=<empty> "
				   "exe_ino_ctime=1700000000000000001 exe_ino_mtime=<empty> uid=<empty> "
				   "trusted_exepath=<empty> pgid=<empty> gid=<empty> filename=<empty>" });
	}
	return cs;
}

TEST(LibDecoder, EveryValueTypeAsText)
{
	// EXPECT lets the loop go on after a mismatch, so one run reports the other failing cases too.
	for (const text_case &c : text_cases())
		EXPECT_EQ(line_of(c.rec), c.expected) << c.what;
}

TEST(LibDecoder, MalformedBlocksStayInsideTheirBytes)
{
	/* Blocks whose length does not fit their family's layout are shown as
	 * malformed; the record itself is still well formed. */
	EXPECT_EQ(line_of(test_record(21).s64(0).raw({ 2, 1, 2, 3, 4, 5 }).s64(3)),
		  T + "bind exit res=0 addr=<malformed sockaddr 020102030405> fd=3");
	// A UNIX address must end in a zero, and this one ends in 'b'. The hex dump covers the whole
	// block, including the family byte.
	EXPECT_EQ(line_of(test_record(21).s64(0).raw({ 1, 'a', 'b' }).s64(3)),
		  T + "bind exit res=0 addr=<malformed sockaddr 016162> fd=3");
	// 99 is a family the decoder has no layout for, and it appears in the dump as 63.
	EXPECT_EQ(line_of(test_record(21).s64(0).raw({ 99, 1 }).s64(3)),
		  T + "bind exit res=0 addr=<malformed sockaddr 6301> fd=3");
	// The family byte promises two IPv6 addresses with ports, but two bytes follow it.
	EXPECT_EQ(line_of(test_record(23).s64(0).raw({ 10, 0, 0 }).s64(3).empty()),
		  T + "connect exit res=0 tuple=<malformed tuple 0a0000> fd=3 addr=<empty>");
	// The count says five entries and a single byte follows, so the count must be checked against
	// the block's length before an entry is read.
	EXPECT_EQ(line_of(test_record(255).s64(0).raw({ 5, 0, 1 }).s64(0).u32(0)),
		  T + "ppoll exit res=0 fds=<malformed fd list 050001> timeout=0 sigmask=0x0");
	/* A string without its terminating zero is shown as the bytes it has. */
	EXPECT_EQ(line_of(test_record(199 + 68).s64(0).bytes("/x")), T + "chroot exit res=0 path=\"/x\"");
}

TEST(LibDecoder, ByteBuffersAreCutAtTheLimit)
{
	std::string data(200, 'A');
	exact_copy c(test_record(9).s64(200).bytes(data).s64(1).u32(200).build());
	record_view v;
	ASSERT_EQ(parse_record(c.mem.get(), c.size, &v), REC_OK);
	format_options opt;
	// With a limit of 4, four bytes are shown and dots mark the cut, but the count in parentheses
	// remains the full 200.
	opt.max_bytes = 4;
	EXPECT_EQ(event_text(v, 0, opt), "22:13:20.123456789 cpu=0 tid=1234 write exit res=200 data=\"AAAA...\" (200 bytes) fd=1 size=200");
	// Zero means no limit, not an empty text, so the 200 letters must appear in one piece.
	opt.max_bytes = 0;
	EXPECT_NE(event_text(v, 0, opt).find(data), std::string::npos);
}

TEST(LibDecoder, EveryByteValueEscapes)
{
	std::vector<uint8_t> all(256);
	for (int i = 0; i < 256; i++)
		all[i] = (uint8_t)i;
	// The last argument is the limit again, and 0 keeps the whole input.
	std::string s = escape_bytes(all.data(), all.size(), 0);
	for (char ch : s)
		EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << (int)(uint8_t)ch;
	// 0x7f is the delete character: it lies below 0x80 but is not printable, so it must be escaped
	// like the bytes after it.
	EXPECT_NE(s.find("\\x7f\\x80"), std::string::npos);
	// Twelve characters cover \0 (2), \x01 and \x02 (4 each) and the start of the next escape (2).
	EXPECT_EQ(s.substr(0, 12), "\\0\\x01\\x02\\x");
}

// The bytes handed to the check and the one reason expected for refusing them.
struct bad_case {
	const char *what;
	std::vector<uint8_t> bytes;
	record_error error;
};

// Overwrites the 32-bit record length, which sits at byte 16 of the header. The vector is taken by
// value, so the caller's good record stays usable for further cases.
std::vector<uint8_t> with_length(std::vector<uint8_t> b, uint32_t len)
{
	memcpy(&b[16], &len, 4);
	return b;
}

TEST(LibDecoder, CorruptedRecordsAreRefusedWithTheirReason)
{
	// The size is made up of a 26-byte header, two 2-byte parameter lengths and two 8-byte values.
	// The length cases below are chosen around these numbers.
	auto ok = test_record(5).s64(0).s64(3).build(); /* close exit, 46 bytes */
	// Two parameters are present but the header claims three, which does not match the event's own
	// count.
	auto count = test_record(5).s64(0).s64(3);
	count.force_count = 3;
	auto zero_count = test_record(5);
	zero_count.force_count = 2; /* the table would need 4 bytes more than there are */
	// 26 is the bare header, so the length itself is acceptable and the check gets as far as the
	// length table.
	zero_count.force_length = 26;
	// The cases follow the order of the checks, from header to parameter contents, and a record
	// must pass the earlier checks to reach the one it is meant for. Length 47 exceeds the 46
	// bytes present, while 45 fits inside them and is refused because header, table and values add
	// up to 46. Five dynamic types have indexes 0 to 4, so 5 is the first bad one.
	std::vector<bad_case> cs = {
		{ "ten bytes", std::vector<uint8_t>(ok.begin(), ok.begin() + 10), REC_SHORT_HEADER },
		{ "length below the header", with_length(ok, 25), REC_BAD_LENGTH },
		{ "length beyond the bytes", with_length(ok, 47), REC_BAD_LENGTH },
		{ "huge length", with_length(ok, 0xffffffff), REC_BAD_LENGTH },
		{ "the first code past the catalogue", test_record(PPM_EVENT_COUNT).build(), REC_UNKNOWN_EVENT },
		{ "code 65535", test_record(65535).build(), REC_UNKNOWN_EVENT },
		{ "placeholder 17", test_record(17).build(), REC_UNKNOWN_EVENT },
		{ "count 3 for close", count.build(), REC_BAD_PARAM_COUNT },
		{ "length table past the record", zero_count.build(), REC_SHORT_TABLE },
		{ "lengths add up to less", with_length(ok, 45), REC_LENGTH_MISMATCH },
		{ "fd of 4 bytes", test_record(5).s64(0).u32(3).build(), REC_BAD_WIDTH },
		{ "errno of 1 byte", test_record(5).u8(0).s64(3).build(), REC_BAD_WIDTH },
		{ "signal of 2 bytes", test_record(129).s64(0).s64(1).u16(9).build(), REC_BAD_WIDTH },
		{ "dynamic index 5 of 5", test_record(45).s64(0).s64(3).u8(1).u8(4).dyn(5, { 1 }).u32(4).build(), REC_BAD_DYN_INDEX },
		{ "dynamic index 255", test_record(169).s64(0).dyn(255, {}).empty().u16(0).s64(1).build(), REC_BAD_DYN_INDEX },
		{ "dynamic u32 of 3 bytes", test_record(45).s64(0).s64(3).u8(1).u8(4).dyn(2, { 1, 2, 3 }).u32(4).build(), REC_BAD_DYN_WIDTH },
		{ "dynamic index alone", test_record(45).s64(0).s64(3).u8(1).u8(4).dyn(1, {}).u32(4).build(), REC_BAD_DYN_WIDTH },
	};
	/* A length that is consistent with the table but beyond what is there. */
	auto longer = test_record(5).s64(0).s64(3).build();
	// The header still says 46, but 45 bytes are left.
	longer.resize(longer.size() - 1);
	cs.push_back({ "last byte missing", longer, REC_BAD_LENGTH });

	for (const bad_case &c : cs) {
		exact_copy m(c.bytes);
		record_view v;
		// Zeroed first, so that the comparison of why.error below cannot pass on a leftover value:
		// the reason must be filled in and agree with the returned code.
		record_problem why{};
		EXPECT_EQ(parse_record(m.mem.get(), m.size, &v, &why), c.error) << c.what;
		EXPECT_EQ(why.error, c.error) << c.what;
		EXPECT_FALSE(describe_problem(why).empty());
	}
	// The unchanged record is accepted, which shows that the refusals above come from the changes
	// made to it. The reason argument can be left out.
	exact_copy good(ok);
	record_view v;
	EXPECT_EQ(parse_record(good.mem.get(), good.size, &v), REC_OK);
}

TEST(LibDecoder, EveryPrefixOfARecordIsRefusedWithoutReadingPastIt)
{
	auto full = test_record(23).s64(0).raw(tuple_in_block(ipv4(1, 2, 3, 4), 1, ipv4(5, 6, 7, 8), 2)).s64(3)
			    .raw(sockaddr_in_block(ipv4(5, 6, 7, 8), 2)).build();
	// Runs from the empty prefix to the one lacking a single byte. Short ones do not hold a
	// header, and longer ones hold a length field that exceeds the bytes given.
	for (size_t n = 0; n < full.size(); n++) {
		exact_copy m(std::vector<uint8_t>(full.begin(), full.begin() + n));
		record_view v;
		EXPECT_NE(parse_record(m.mem.get(), m.size, &v), REC_OK) << n;
	}
}

TEST(LibDecoder, EveryParameterLengthCorruptionIsCaughtOrDecodedSafely)
{
	/* Flip each byte of a record to every value: the check either refuses
	 * it or the result decodes and formats inside the bytes. */
	auto base = test_record(307).s64(3).s64(-100).str("/etc/passwd").u32(0x4106).u32(0644).u32(1).u64(2).build();
	format_options opt;
	size_t refused = 0, decoded = 0;
	// Starts at the length field; the bytes in front of it are left as they are. The inner loop
	// tries 0, 7, 14 up to 252, 37 values for a byte.
	for (size_t at = 16; at < base.size(); at++) {
		for (int val = 0; val < 256; val += 7) {
			auto b = base;
			b[at] = (uint8_t)val;
			exact_copy m(b);
			record_view v;
			if (parse_record(m.mem.get(), m.size, &v) != REC_OK) {
				refused++;
				continue;
			}
			decoded++;
			// An accepted record has to survive both output forms, since text and JSON may read
			// the values in different ways.
			EXPECT_FALSE(event_text(v, 0, opt).empty());
			EXPECT_FALSE(event_json(v, 0, opt).empty());
		}
	}
	// Both outcomes must occur: if everything were refused, the formatters would not have run, and
	// if nothing were, the check would not have been exercised.
	EXPECT_GT(refused, 0u);
	EXPECT_GT(decoded, 0u);
}

TEST(LibDecoder, JsonLineCarriesTypedValues)
{
	exact_copy c(test_record(307).s64(3).s64(-100).str("/tmp/\xff.txt").u32(0x4106).u32(0644).u32(0xfd00001).empty().build());
	record_view v;
	ASSERT_EQ(parse_record(c.mem.get(), c.size, &v), REC_OK);
	format_options opt;
	// ordered_json keeps the keys in the order they appear in the text; the plain json type sorts
	// them and would hide a wrong order from the check below.
	auto j = nlohmann::ordered_json::parse(event_json(v, 3, opt));
	EXPECT_EQ(j["ts"], 1700000000123456789ull);
	EXPECT_EQ(j["cpu"], 3);
	EXPECT_EQ(j["tid"], 1234);
	EXPECT_EQ(j["code"], 307);
	EXPECT_EQ(j["event"], "openat");
	EXPECT_EQ(j["dir"], "exit");
	auto &p = j["params"];
	EXPECT_EQ(p["fd"], 3);
	// JSON keeps numbers as numbers where the text form shows AT_FDCWD, an octal mode or a
	// major:minor pair, while flags are given as the joined names.
	EXPECT_EQ(p["dirfd"], -100);
	EXPECT_EQ(p["name"], "/tmp/\xef\xbf\xbd.txt"); /* invalid UTF-8 replaced */
	EXPECT_EQ(p["flags"], "O_WRONLY|O_CREAT|O_TRUNC|O_F_CREATED");
	EXPECT_EQ(p["mode"], 0644);
	EXPECT_EQ(p["dev"], 0xfd00001);
	// An empty parameter becomes null and keeps its key, so a reader can tell it from a zero.
	EXPECT_TRUE(p["ino"].is_null());
	/* Keys keep the catalogue's order. */
	std::vector<std::string> keys;
	for (auto it = p.begin(); it != p.end(); ++it)
		keys.push_back(it.key());
	EXPECT_EQ(keys, (std::vector<std::string>{ "fd", "dirfd", "name", "flags", "mode", "dev", "ino" }));

	// The result stays a bare number here, without the error name the text form adds, while the
	// signal is given by name.
	exact_copy k(test_record(129).s64(-3).s64(5).u8(15).build());
	ASSERT_EQ(parse_record(k.mem.get(), k.size, &v), REC_OK);
	j = nlohmann::ordered_json::parse(event_json(v, 0, opt));
	EXPECT_EQ(j["params"]["res"], -3);
	EXPECT_EQ(j["params"]["sig"], "SIGTERM");

	// One entry: count 1, descriptor 3, event mask 1. In JSON the list becomes an array of objects
	// instead of one string.
	exact_copy poll(test_record(255).s64(1).raw({ 1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0 }).s64(0).u32(0).build());
	ASSERT_EQ(parse_record(poll.mem.get(), poll.size, &v), REC_OK);
	j = nlohmann::ordered_json::parse(event_json(v, 0, opt));
	EXPECT_EQ(j["params"]["fds"], nlohmann::ordered_json::parse(R"([{"fd":3,"events":"POLLIN"}])"));
}

TEST(LibDecoder, BadRecordLinesNameTheProblem)
{
	// The last two numbers are the count found in the record, 3, and the count the event has, 2,
	// as the message shows.
	record_problem why{ REC_BAD_PARAM_COUNT, 0, 3, 2 };
	EXPECT_EQ(bad_record_text(1, why), "cpu=1 bad record: param_count 3, the event has 2 parameters");
	auto j = nlohmann::json::parse(bad_record_json(1, why));
	EXPECT_EQ(j["error"], "bad record");
	EXPECT_EQ(j["cpu"], 1);
}

TEST(LibDecoder, FlagNamesPreferWiderRowsAndKeepValueOrder)
{
	// This table numbers the access modes 1, 2 and 3, unlike the system's own 0, 1 and 2. As 3
	// contains both 1 and 2, its row must be tried before theirs.
	EXPECT_EQ(flags_text(file_flags, 0x1), "O_RDONLY");
	EXPECT_EQ(flags_text(file_flags, 0x2), "O_WRONLY");
	EXPECT_EQ(flags_text(file_flags, 0x3), "O_RDWR");
	EXPECT_EQ(flags_text(file_flags, 0x1003), "O_RDWR|O_CLOEXEC");
	EXPECT_EQ(flags_text(file_flags, 0), "O_NONE");
	// 0xc000 contains 0x8000, the value of S_IFREG, so a narrower match would call a socket a
	// regular file.
	EXPECT_EQ(flags_text(mknod_mode, 0xc000), "S_IFSOCK");
	EXPECT_EQ(flags_text(mknod_mode, 0x8000), "S_IFREG");
	// 0x89 is 0x80 plus the operation 9, and 9 is matched as a whole rather than as bits 8 and 1.
	// The names are then put in order of value, so the operation precedes the 0x80 flag.
	EXPECT_EQ(flags_text(futex_operations, 0x89), "FUTEX_WAIT_BITSET|FUTEX_PRIVATE_FLAG");
	// Without a table the value is still printed, in hex.
	EXPECT_EQ(flags_text(nullptr, 0x10), "0x10");
	EXPECT_STREQ(enum_name(socket_families, 1), "AF_LOCAL");
	EXPECT_STREQ(enum_name(socket_families, 0x10), "AF_ROUTE");
	// A missing name is a null pointer, so a caller must test for it before using the result as a
	// string.
	EXPECT_EQ(enum_name(socket_families, 0x99), nullptr);
}

} // namespace
