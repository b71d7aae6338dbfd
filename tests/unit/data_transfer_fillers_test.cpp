/*
 * The data-transfer fillers: the data prefix of read, write, pread64 and
 * pwrite64 cut at the snapshot length, what a failed or empty transfer
 * captures, unreadable buffers, the vectored forms' data gathered across
 * their elements, and the descriptors, offsets and sizes of sendfile,
 * splice and copy_file_range.
 */
#include "file_filler_fixture.h"

#include "ppm_events/dpi_lookahead.h"
#include "sim/sim_net.h"

namespace {

// Feeds finished data-transfer calls to the fillers and checks the parameters of the records they
// publish. A test places data in simulated user memory, gives an event number, a return value and
// raw arguments to `one()`, and compares the single record it gets back. Where no record is
// expected, it uses `event()`, the drop counters in `info()` and `take()` instead. The amount of
// data kept depends on the return value, the requested size and the consumer's snapshot length,
// which tests change through `c->snap`.
class DataTransferTest : public FileFillerTest {
protected:
	std::string pattern(size_t n)
	{
		// The letters repeat every 26 bytes, so a piece taken from the wrong offset differs unless
		// it is off by a multiple of 26.
		std::string s(n, '\0');
		for (size_t i = 0; i < n; i++)
			s[i] = (char)('a' + i % 26);
		return s;
	}

	/* An I/O vector in user memory over the given element buffers. */
	plat_uptr user_iov(std::initializer_list<std::pair<plat_uptr, plat_u64>> elements)
	{
		// Each element takes 16 bytes, the address and then the length, 8 bytes each. They are
		// appended one by one so that the result does not depend on how std::pair is laid out.
		std::string v;
		for (const auto &e : elements) {
			v.append(reinterpret_cast<const char *>(&e.first), 8);
			v.append(reinterpret_cast<const char *>(&e.second), 8);
		}
		return user_bytes(v);
	}
};

TEST_F(DataTransferTest, ReadKeepsWhatTheCallReturned)
{
	const std::string data = pattern(200);
	const plat_uptr buf = user_bytes(data);
	// The kept length is the return value capped at 80, and 0 for an error or end of file. The
	// requested 4096 goes beyond the 200 bytes placed here, so it must not decide how much is
	// copied. In the last row 0x100000010 is recorded as 16.
	struct {
		const char *name;
		plat_s64 ret;
		plat_u64 size;
		size_t kept;
	} cases[] = {
		{"short read", 10, 4096, 10},
		{"end of file", 0, 4096, 0},
		{"error", -9, 4096, 0},
		{"long read cut at the snapshot length", 200, 4096, 80},
		{"the size keeps its low 32 bits", 5, 0x100000010ull, 5},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		seen_record r = one(7, k.ret, {0xffffffff00000003ull, buf, k.size});
		ASSERT_EQ(4u, r.params.size());
		EXPECT_EQ(k.ret, param_s64(r, 0));
		EXPECT_EQ(data.substr(0, k.kept), bytes(r, 1));
		EXPECT_EQ(3, param_s64(r, 2)) << "the descriptor is the argument's low 32 bits";
		EXPECT_EQ((plat_u32)k.size, param_u64(r, 3));
		// The size is stored in 4 bytes, which is why its high half is lost.
		EXPECT_EQ(4u, r.lengths[3]);
	}
}

TEST_F(DataTransferTest, WriteCapturesItsBufferEvenWhenItFails)
{
	const std::string big = pattern(100000);
	const plat_uptr big_at = user_bytes(big);
	const plat_uptr ten = user_bytes("0123456789");
	// When the return value is positive it sets the length, so 4 keeps "0123". When it is 0 or
	// negative the requested size is used instead, which is how a failed write still shows its
	// data.
	struct {
		const char *name;
		plat_s64 ret;
		plat_uptr buf;
		plat_u64 size;
		std::string data;
	} cases[] = {
		{"failed with EBADF", -9, ten, 10, "0123456789"},
		{"wrote nothing", 0, ten, 10, "0123456789"},
		{"partial write keeps what was written", 4, ten, 10, "0123"},
		{"100000 bytes at snapshot length 80", 100000, big_at, 100000, big.substr(0, 80)},
		{"unreadable buffer", -14, UNREADABLE, 10, ""},
		{"empty write", 0, ten, 0, ""},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		seen_record r = one(9, k.ret, {1, k.buf, k.size});
		ASSERT_EQ(4u, r.params.size());
		EXPECT_EQ(k.data, bytes(r, 1));
		EXPECT_EQ(1, param_s64(r, 2));
		EXPECT_EQ(k.size, param_u64(r, 3));
	}
	// An unreadable data buffer leaves the data empty but does not count as a drop.
	EXPECT_EQ(0u, info().drop_pf);
}

TEST_F(DataTransferTest, TheConsumersSnapshotLengthCutsTheData)
{
	const std::string data = pattern(3000);
	const plat_uptr buf = user_bytes(data);
	// Usually the smaller of the two lengths wins. At snapshot length 8 a 12-byte transfer is
	// nevertheless kept whole, while a 3000-byte one is cut to 8, and to nothing at 0.
	struct {
		plat_u32 snaplen;
		plat_s64 len;
		size_t kept;
	} cases[] = {
		{80, 3000, 80},
		{30, 3000, 30},
		{2000, 3000, 2000},
		{4000, 3000, 3000},
		/* The first 16 bytes are always kept. */
		{8, 12, 12},
		{8, 3000, 8},
		{0, 3000, 0},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(testing::Message() << "snaplen " << k.snaplen << " len " << k.len);
		c->snap.snaplen = k.snaplen;
		seen_record w = one(9, k.len, {1, buf, (plat_u64)k.len});
		EXPECT_EQ(data.substr(0, k.kept), bytes(w, 1));
		// The read asks for 5000 but returns fewer, so the expected data follows the return value,
		// not the request.
		seen_record rd = one(7, k.len, {1, buf, 5000});
		EXPECT_EQ(data.substr(0, k.kept), bytes(rd, 1));
	}
}

TEST_F(DataTransferTest, DynamicSnapshotLengthFollowsTheCallsDescriptor)
{
	const std::string http = "GET /index.html HTTP/1.1\r\n" + pattern(3000);
	const std::string plain = pattern(3000);
	const plat_uptr http_at = user_bytes(http), plain_at = user_bytes(plain);
	// Descriptor 4 is a connection to port 80, 6 one to port 53, and 5 is no socket at all, so the
	// same bytes can be sent through each kind.
	sim::put_socket(4, sim::inet4_socket("10.0.0.1", 40000, "10.0.0.2", 80));
	sim::put_socket(6, sim::inet4_socket("10.0.0.1", 40001, "10.0.0.3", 53));
	sim::put_non_socket(5);
	ASSERT_EQ(0, dpi_lookahead_init()); /* as the module's load does */
	c->snap.dynamic_snaplen = true;
	// A recognised HTTP request raises the limit to 2000 and the DNS port raises it to 512
	// whatever the data is; otherwise the normal 80 applies. The first row also sets the high half
	// of the descriptor argument, which must not spoil the socket lookup.
	struct {
		const char *name;
		plat_u64 fd_arg;
		plat_uptr buf;
		size_t kept;
	} cases[] = {
		{"HTTP request on a socket", 0xffffffff00000004ull, http_at, 2000},
		{"the same bytes on a file", 5, http_at, 80},
		{"DNS port", 6, plain_at, 512},
		{"plain data on the HTTP socket", 4, plain_at, 80},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		seen_record w = one(9, 3000, {k.fd_arg, k.buf, 3000});
		EXPECT_EQ(k.kept, w.lengths[1]);
		seen_record r = one(7, 3000, {k.fd_arg, k.buf, 3000});
		EXPECT_EQ(k.kept, r.lengths[1]);
	}
	/* Gathered vector data is decided on the whole gathered buffer. */
	const plat_uptr iov = user_iov({{plain_at, 1500}, {plain_at + 1500, 1500}});
	seen_record v = one(119, 3000, {6, iov, 2});
	EXPECT_EQ(plain.substr(0, 512), bytes(v, 1));
	c->snap.dynamic_snaplen = false;
	seen_record off = one(9, 3000, {4, http_at, 3000});
	EXPECT_EQ(80u, off.lengths[1]) << "dynamic mode off";
}

TEST_F(DataTransferTest, PositionalReadsAndWrites)
{
	const plat_uptr buf = user_bytes("positional data");
	// The position needs more than 32 bits, so a truncated one would show; it is stored in 8
	// bytes, unlike the size.
	seen_record r = one(113, 10, {4, buf, 64, 0x123456789ull});
	ASSERT_EQ(5u, r.params.size());
	EXPECT_EQ(10, param_s64(r, 0));
	EXPECT_EQ("positiona" + std::string("l"), bytes(r, 1));
	EXPECT_EQ(4, param_s64(r, 2));
	EXPECT_EQ(64u, param_u64(r, 3));
	EXPECT_EQ(0x123456789ull, param_u64(r, 4));
	EXPECT_EQ(8u, r.lengths[4]);

	// A failed read captures no data, but its position is still recorded, here with all 64 bits
	// set.
	seen_record f = one(113, -22, {4, buf, 64, (plat_u64)-1});
	EXPECT_EQ(0u, f.lengths[1]);
	EXPECT_EQ(~0ull, param_u64(f, 4));

	// A failed write keeps all 15 bytes it was asked to write, as the plain write does.
	seen_record w = one(115, -28, {5, buf, 15, 7});
	ASSERT_EQ(5u, w.params.size());
	EXPECT_EQ("positional data", bytes(w, 1));
	EXPECT_EQ(5, param_s64(w, 2));
	EXPECT_EQ(15u, param_u64(w, 3));
	EXPECT_EQ(7u, param_u64(w, 4));
}

TEST_F(DataTransferTest, VectoredReadsGatherWhatTheCallRead)
{
	const plat_uptr e1 = user_bytes("AAAAAAAAAA"), e2 = user_bytes("BBBBBBBBBB"),
			e3 = user_bytes("CCCCCCCCCC");
	const plat_uptr iov = user_iov({{e1, 10}, {e2, 10}, {e3, 10}});
	// The return value limits the gathering: 15 takes all ten bytes of the first element and five
	// of the second. The recorded size is likewise what was read, not the 30 bytes the vector
	// describes, and is 0 on error.
	struct {
		const char *name;
		plat_s64 ret;
		plat_u64 size;
		std::string data;
	} cases[] = {
		{"15 of 30 bytes", 15, 15, "AAAAAAAAAABBBBB"},
		{"everything", 30, 30, "AAAAAAAAAABBBBBBBBBBCCCCCCCCCC"},
		{"end of file", 0, 0, ""},
		{"error", -11, 0, ""},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		seen_record r = one(117, k.ret, {8, iov, 3});
		ASSERT_EQ(4u, r.params.size());
		EXPECT_EQ(k.ret, param_s64(r, 0));
		EXPECT_EQ(k.size, param_u64(r, 1));
		EXPECT_EQ(4u, r.lengths[1]);
		EXPECT_EQ(k.data, bytes(r, 2));
		EXPECT_EQ(8, param_s64(r, 3));

		// The positional form must give the same size and data, with the position added as a fifth
		// parameter.
		seen_record p = one(121, k.ret, {8, iov, 3, 4096});
		ASSERT_EQ(5u, p.params.size());
		EXPECT_EQ(k.size, param_u64(p, 1));
		EXPECT_EQ(k.data, bytes(p, 2));
		EXPECT_EQ(4096u, param_u64(p, 4));
	}
	/* Gathered data is cut at the snapshot length too. */
	c->snap.snaplen = 12;
	seen_record cut = one(117, 30, {8, iov, 3});
	// The snapshot length shortens only the data, ten bytes of A and two of B; the size still says
	// 30.
	EXPECT_EQ(30u, param_u64(cut, 1));
	EXPECT_EQ("AAAAAAAAAABB", bytes(cut, 2));
}

TEST_F(DataTransferTest, VectoredReadsThatCannotBeDecodedFail)
{
	/* 300 elements do not fit the staging page: a buffer drop. */
	std::string many(300 * 16, '\0');
	const plat_uptr big = user_bytes(many);
	EXPECT_EQ(0, event(117, 10, {3, big, 300}));
	EXPECT_EQ(1u, info().drop_buf);
	/* An unreadable vector: the event is dropped for its user memory. */
	EXPECT_EQ(0, event(121, 10, {3, UNREADABLE, 2, 0}));
	EXPECT_EQ(1u, info().drop_pf);
	// Neither event may leave a record behind, whole or partial.
	EXPECT_TRUE(take().empty());
}

TEST_F(DataTransferTest, VectoredWritesCaptureEveryElement)
{
	const std::string d = pattern(150);
	const plat_uptr e1 = user_bytes(d.substr(0, 50)), e2 = user_bytes(d.substr(50, 50)),
			e3 = user_bytes(d.substr(100, 50));
	const plat_uptr iov = user_iov({{e1, 50}, {e2, 50}, {e3, 50}});
	// Here the return value does not limit the data: a write that returned 10 still shows all 150
	// bytes at snapshot length 200. This differs from the plain write, which keeps only what was
	// written.
	struct {
		const char *name;
		plat_s64 ret;
		plat_u32 snaplen;
		std::string data;
	} cases[] = {
		{"cut at the snapshot length across elements", 150, 80, d.substr(0, 80)},
		{"a failed write still shows its data", -32, 80, d.substr(0, 80)},
		{"a partial write shows every element", 10, 200, d},
		{"snapshot length 0", 150, 0, ""},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		c->snap.snaplen = k.snaplen;
		seen_record r = one(119, k.ret, {5, iov, 3});
		ASSERT_EQ(4u, r.params.size());
		EXPECT_EQ(k.ret, param_s64(r, 0));
		EXPECT_EQ(k.data, bytes(r, 1));
		EXPECT_EQ(5, param_s64(r, 2));
		EXPECT_EQ(150u, param_u64(r, 3)) << "the size asked for, whatever was written";

		seen_record p = one(123, k.ret, {5, iov, 3, 77});
		ASSERT_EQ(5u, p.params.size());
		EXPECT_EQ(k.data, bytes(p, 1));
		EXPECT_EQ(150u, param_u64(p, 3));
		EXPECT_EQ(77u, param_u64(p, 4));
	}
}

TEST_F(DataTransferTest, AVectoredWriteWithAnUnreadableVectorIsStillWritten)
{
	const plat_uptr iov_bad_data = user_iov({{UNREADABLE, 10}});
	// In the first two cases the vector itself cannot be read, so no lengths are known and the
	// size is 0. In the third the vector is readable and only its data is not, so the size is
	// still 10.
	for (plat_uptr iov : {UNREADABLE, UNMAPPED, iov_bad_data}) {
		seen_record r = one(119, -14, {5, iov, 1});
		ASSERT_EQ(4u, r.params.size());
		EXPECT_EQ(0u, r.lengths[1]);
		EXPECT_EQ(iov == iov_bad_data ? 10u : 0u, param_u64(r, 3));
	}
	/* Too many elements is not a memory fault: the event is dropped. */
	std::string many(300 * 16, '\0');
	EXPECT_EQ(0, event(119, 0, {5, user_bytes(many), 300}));
	EXPECT_EQ(1u, info().drop_buf);
}

TEST_F(DataTransferTest, SendfileReadsTheOffsetAfterTheCall)
{
	const plat_u64 off = 8192;
	const plat_uptr off_at = user_bytes(&off, sizeof(off));
	// A null pointer and an unreadable one both give offset 0, and the record is published either
	// way.
	struct {
		const char *name;
		plat_uptr ptr;
		plat_u64 offset;
	} cases[] = {
		{"no offset pointer", 0, 0},
		{"offset after the transfer", off_at, 8192},
		{"unreadable offset", UNREADABLE, 0},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		seen_record r = one(189, 4096, {6, 3, k.ptr, 4096});
		ASSERT_EQ(5u, r.params.size());
		EXPECT_EQ(4096, param_s64(r, 0));
		EXPECT_EQ(k.offset, param_u64(r, 1));
		EXPECT_EQ(6, param_s64(r, 2));
		EXPECT_EQ(3, param_s64(r, 3));
		EXPECT_EQ(4096u, param_u64(r, 4));
	}
	// The descriptor's low 32 bits are taken as signed, so 0xffffffff becomes -1. The size keeps
	// all 64 bits, unlike that of read.
	seen_record f = one(189, -9, {0xffffffffull, 3, 0, 1ull << 40});
	EXPECT_EQ(-9, param_s64(f, 0));
	EXPECT_EQ(-1, param_s64(f, 2));
	EXPECT_EQ(1ull << 40, param_u64(f, 4));
}

TEST_F(DataTransferTest, SpliceAndCopyFileRange)
{
	// Neither offset argument appears among the five parameters. Of the flags 0x1f only the low
	// four bits are recorded, giving 0xf.
	seen_record s = one(167, 100, {3, 0x7000, 4, 0, 65536, 0x1f});
	ASSERT_EQ(5u, s.params.size());
	EXPECT_EQ(100, param_s64(s, 0));
	EXPECT_EQ(3, param_s64(s, 1));
	EXPECT_EQ(4, param_s64(s, 2));
	EXPECT_EQ(65536u, param_u64(s, 3));
	EXPECT_EQ(0xfu, param_u64(s, 4));
	EXPECT_EQ(4u, s.lengths[4]);

	seen_record fs = one(167, -22, {3, 0, 4, 0, 10, 0x5});
	EXPECT_EQ(-22, param_s64(fs, 0));
	EXPECT_EQ(0x5u, param_u64(fs, 4));

	/* The offsets are the caller's pointers, not what they point at. */
	seen_record cf = one(333, 10, {3, 0x7ffff000, 4, 0x7ffff008, 1000, 0});
	// The arguments name the source first, but the record puts the destination first: descriptor 4
	// with its offset, then descriptor 3 with its own.
	ASSERT_EQ(6u, cf.params.size());
	EXPECT_EQ(10, param_s64(cf, 0));
	EXPECT_EQ(4, param_s64(cf, 1));
	EXPECT_EQ(0x7ffff008u, param_u64(cf, 2));
	EXPECT_EQ(3, param_s64(cf, 3));
	EXPECT_EQ(0x7ffff000u, param_u64(cf, 4));
	EXPECT_EQ(1000u, param_u64(cf, 5));

	// Null offset pointers are recorded as 0.
	seen_record nulls = one(333, -18, {3, 0, 4, 0, 1000, 0});
	EXPECT_EQ(-18, param_s64(nulls, 0));
	EXPECT_EQ(0u, param_u64(nulls, 2));
	EXPECT_EQ(0u, param_u64(nulls, 4));
}

TEST_F(DataTransferTest, AFullRingEndsTheFillerWithItsStatus)
{
	/* In a 4096-byte ring the data fills the room, so the descriptor after
	 * it no longer fits: the event is counted as a buffer drop and nothing
	 * half-written is published. A small event still fits afterwards. */
	reopen_consumer(4096);
	// Set after the reopening, so that it applies to the consumer now in use. At 6000 it does not
	// cut the 5000 bytes, which leaves the ring's room as the limit.
	c->snap.snaplen = 6000;
	const plat_uptr buf = user_bytes(pattern(5000));
	EXPECT_EQ(0, event(9, 5000, {1, buf, 5000}));
	EXPECT_EQ(1u, info().drop_buf);
	EXPECT_TRUE(take().empty());
	// `event()` gives 1 for a published event and 0 for a dropped one. Success here shows that the
	// failed attempt did not use up room in the ring.
	EXPECT_EQ(1, event(9, 5, {1, buf, 5}));
	auto recs = take();
	ASSERT_EQ(1u, recs.size());
	EXPECT_EQ(pattern(5), bytes(recs[0], 1));
}

} // namespace
