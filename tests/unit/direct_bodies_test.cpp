/*
 * The recorder writes some exit events straight into the ring, without a
 * filler context: the generic exit, the single-buffer data calls
 * (read, write, pread64, pwrite64), close, sendto, and openat's entry
 * and exit. Whatever the ring's state, the call's
 * result, the caller's memory and the consumer's settings, that must leave
 * exactly what their fillers leave when they run through the context: the
 * same bytes everywhere in the ring, the same positions and the same
 * counters. The general way is forced by a table whose rows name fillers
 * that only forward to the module's own (the recorder writes directly
 * only with the module's own table).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "consumer_fixture.h"
#include "net_bytes.h"
#include "ppm_events/param_writer.h"
#include "ppm_fillers/fillers.h"
#include "sim/sim_files.h"
#include "sim/sim_net.h"
#include "tables/event_codes.h"
#include "tables/syscall_table.h"

namespace {

int generic_through_the_context(filler_context *ctx) { return f_sys_generic(ctx); }
int read_through_the_context(filler_context *ctx) { return f_sys_read_x(ctx); }
int write_through_the_context(filler_context *ctx) { return f_sys_write_x(ctx); }
int pread_through_the_context(filler_context *ctx) { return f_sys_pread64_x(ctx); }
int pwrite_through_the_context(filler_context *ctx) { return f_sys_pwrite64_x(ctx); }
int close_through_the_context(filler_context *ctx) { return f_sys_close_x(ctx); }
int sendto_through_the_context(filler_context *ctx) { return f_sys_sendto_x(ctx); }
int openat_e_through_the_context(filler_context *ctx) { return f_sys_openat_e(ctx); }
int openat_x_through_the_context(filler_context *ctx) { return f_sys_openat_x(ctx); }

constexpr plat_u32 NR_READ = 63;
constexpr plat_u32 NR_WRITE = 64;
constexpr plat_u32 NR_PREAD64 = 67;
constexpr plat_u32 NR_PWRITE64 = 68;
constexpr plat_u32 NR_CLOSE = 57;
constexpr plat_u32 NR_SENDTO = 206;
constexpr plat_u32 NR_GETPPID = 173;
constexpr plat_u32 NR_OPENAT = 56;

/* The ring's state before the call: the module's head and the consumer's
 * tail, as offsets of the data area. free = tail - head - 1 when
 * head < tail. */
struct ring_state {
	const char *name;
	plat_u32 head;
	plat_u32 tail;
};

constexpr plat_u32 SIZE = 16384;

/* The generic record is 34 bytes: 26 of header, 4 of lengths, 4 of
 * values. */
const ring_state k_generic_states[] = {
	{"empty", 0, 0},
	{"in the middle", 5000, 100},
	{"running into the overflow area", SIZE - 10, 200},
	{"ending exactly at the end", SIZE - 34, 300},
	{"room for the record and one byte", 1000, 1000 + 34 + 2},
	{"room for exactly the record", 1000, 1000 + 34 + 1},
	{"one byte short", 1000, 1000 + 33 + 1},
	{"room for the length table only", 1000, 1000 + 30 + 1},
	{"room for the header and one length", 1000, 1000 + 28 + 1},
	{"room for the header only", 1000, 1000 + 26 + 1},
	{"full", 1000, 1001},
	{"tail outside the data area", 1000, SIZE + 5},
};

/* A read of 64 bytes is 26 + 8 + 8 + 64 + 8 + 4 = 118 bytes; the free
 * space around it covers each parameter not fitting. */
const ring_state k_data_states[] = {
	{"in the middle", 5000, 100},
	{"running into the overflow area", SIZE - 60, 200},
	{"room for everything", 1000, 1000 + 140},
	{"room for the record exactly", 1000, 1000 + 118 + 1},
	{"size does not fit", 1000, 1000 + 117 + 1},
	{"fd does not fit", 1000, 1000 + 110 + 1},
	{"data cut by the room", 1000, 1000 + 80 + 1},
	{"room for the lookahead only", 1000, 1000 + 26 + 8 + 8 + 16 + 1},
	{"res only", 1000, 1000 + 26 + 8 + 8 + 1},
	{"length table only", 1000, 1000 + 26 + 8 + 1},
	{"header only", 1000, 1000 + 26 + 1},
	/* A close is 26 + 4 + 8 + 8 = 46 bytes. */
	{"room for a close exactly", 1000, 1000 + 46 + 1},
	{"a close one byte short", 1000, 1000 + 45 + 1},
	/* Free space everywhere, but a record starting here may run only
	 * 8191 bytes into the overflow area. */
	{"near the end of an empty ring", SIZE - 10, SIZE - 11},
};

constexpr plat_uptr USER_BUF = 0x500000;
constexpr plat_uptr UNMAPPED = 0x900000;

/* One call of a data event: its number, its result and its arguments. */
struct data_call {
	const char *name;
	plat_u32 nr;
	plat_s64 ret;
	plat_u64 args[6];
};

const data_call k_data_calls[] = {
	{"read of 64 bytes", NR_READ, 64, {3, USER_BUF, 100, 0, 0, 0}},
	{"read of 10 bytes", NR_READ, 10, {3, USER_BUF, 100, 0, 0, 0}},
	{"read of 200 bytes, cut to the snapshot length", NR_READ, 200, {3, USER_BUF, 4096, 0, 0, 0}},
	{"read at end of file", NR_READ, 0, {3, USER_BUF, 100, 0, 0, 0}},
	{"failed read", NR_READ, -14, {3, USER_BUF, 100, 0, 0, 0}},
	{"read into unmapped memory", NR_READ, 64, {3, UNMAPPED, 100, 0, 0, 0}},
	{"read with a null buffer", NR_READ, 64, {3, 0, 100, 0, 0, 0}},
	{"read of a negative descriptor", NR_READ, 64, {0xffffffffULL, USER_BUF, 64, 0, 0, 0}},
	{"write of 64 bytes", NR_WRITE, 64, {4, USER_BUF, 64, 0, 0, 0}},
	{"failed write keeps the whole buffer", NR_WRITE, -9, {4, USER_BUF, 40, 0, 0, 0}},
	{"write of nothing", NR_WRITE, 0, {4, USER_BUF, 0, 0, 0, 0}},
	{"pread of 64 bytes", NR_PREAD64, 64, {5, USER_BUF, 64, 4096, 0, 0}},
	{"pwrite of 30 bytes", NR_PWRITE64, 30, {6, USER_BUF, 30, 1ULL << 40, 0, 0}},
	{"read of 8192 bytes", NR_READ, 8192, {3, USER_BUF, 8192, 0, 0, 0}},
	{"close", NR_CLOSE, 0, {7, 0, 0, 0, 0, 0}},
	{"failed close of a negative descriptor", NR_CLOSE, -9, {0xfffffff0ULL, 0, 0, 0, 0, 0}},
};

/* The consumer's snapshot length and whether it is dynamic. */
struct snap_setting {
	const char *name;
	plat_u32 snaplen;
	bool dynamic;
};

struct ring_after {
	std::vector<plat_u8> data;
	ppm_ring_info info;
	plat_u32 head;
	plat_u32 committed;
};

class DirectBodiesTest : public SimTest {
protected:
	void SetUp() override
	{
		SimTest::SetUp();
		sim::set_time(7 * NS_PER_SEC + 123);
		task.pid = 4321;
		sim::set_current_task(&task);
		table.assign(g_ppm_events, g_ppm_events + PPM_EVENT_COUNT);
		table[PPME_GENERIC_X].filler = generic_through_the_context;
		table[PPME_READ_X].filler = read_through_the_context;
		table[PPME_WRITE_X].filler = write_through_the_context;
		table[PPME_PREAD_X].filler = pread_through_the_context;
		table[PPME_PWRITE_X].filler = pwrite_through_the_context;
		table[PPME_CLOSE_X].filler = close_through_the_context;
		table[PPME_SOCKET_SENDTO_X].filler = sendto_through_the_context;
		table[PPME_OPENAT_E].filler = openat_e_through_the_context;
		table[PPME_OPENAT_X].filler = openat_x_through_the_context;
		c = make_test_consumer(ring_size);
		c->tp_set = ~0U;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			plat_set_bit(c->syscall_mask, nr);
		consumer_list_add_front(c);
		sim::user_map(USER_BUF, 8192);
		std::vector<plat_u8> pattern(8192);
		for (size_t i = 0; i < pattern.size(); i++)
			pattern[i] = (plat_u8)(i * 13 + 1);
		sim::user_write(USER_BUF, pattern.data(), pattern.size());
	}
	void TearDown() override
	{
		consumer_list_del(c);
		free_test_consumer(c);
		SimTest::TearDown();
	}

	/* One exit (or entry) of nr from the given ring state, with the
	 * module's own table or with the forwarding one. */
	ring_after exit_from(const ring_state &st, plat_u32 nr, plat_s64 ret, const plat_u64 *args,
			     bool through_context, plat_u32 tp = TP_SYS_EXIT)
	{
		ppm_ring &r = c->ring_buffers[0];
		const plat_u32 bytes = ring_size + RING_OVERFLOW_BYTES;

		memset(r.data, 0x5a, bytes);
		memset(r.info, 0, sizeof(*r.info));
		r.head = st.head;
		r.info->head = st.head;
		r.info->tail = st.tail;
		r.committed_count = 0;
		g_filler_table = through_context ? table.data() : g_ppm_events;

		plat_hit h = {};
		h.sc_nr = nr;
		h.regs.ret = ret;
		memcpy(h.regs.args, args, sizeof(h.regs.args));
		core_tp_hit(tp, &h);

		ring_after out;
		out.data.assign(r.data, r.data + bytes);
		out.info = *r.info;
		out.head = r.head;
		out.committed = r.committed_count;
		return out;
	}

	/* Both ways leave the same ring; the number of records published. */
	plat_u32 expect_same(const ring_state &st, plat_u32 nr, plat_s64 ret, const plat_u64 *args,
			     plat_u32 tp = TP_SYS_EXIT)
	{
		SCOPED_TRACE(st.name);
		const ring_after direct = exit_from(st, nr, ret, args, false, tp);
		const ring_after general = exit_from(st, nr, ret, args, true, tp);
		EXPECT_EQ(direct.data, general.data);
		EXPECT_EQ(memcmp(&direct.info, &general.info, sizeof(ppm_ring_info)), 0)
			<< "counters differ: drops " << direct.info.drop_buf << " vs "
			<< general.info.drop_buf << ", page faults " << direct.info.drop_pf << " vs "
			<< general.info.drop_pf;
		EXPECT_EQ(direct.head, general.head);
		EXPECT_EQ(direct.committed, general.committed);
		return direct.committed;
	}

	/* Every call in every ring state under every snapshot-length setting
	 * ends the same both ways; the table holds both outcomes, so it shows
	 * both ways agree on each. */
	void expect_same_everywhere(const std::vector<snap_setting> &settings,
				    const std::vector<data_call> &calls,
				    const std::vector<ring_state> &states)
	{
		plat_u32 published = 0, refused = 0;
		for (const snap_setting &set : settings) {
			SCOPED_TRACE(set.name);
			c->snap.snaplen = set.snaplen;
			c->snap.dynamic_snaplen = set.dynamic;
			for (const data_call &call : calls) {
				SCOPED_TRACE(call.name);
				for (const ring_state &st : states) {
					if (expect_same(st, call.nr, call.ret, call.args))
						published++;
					else
						refused++;
				}
			}
		}
		EXPECT_GT(published, 0u);
		EXPECT_GT(refused, 0u);
	}

	std::vector<filler_entry> table;
	ppm_consumer *c = nullptr;
	plat_task task;
	plat_u32 ring_size = SIZE;
};

bool routes_to_generic(plat_u32 nr)
{
	return !(g_syscall_table[nr].flags & UF_USED);
}

const plat_u64 k_no_args[6] = {1, 2, 3, 4, 5, 6};

TEST_F(DirectBodiesTest, EveryGenericCallWritesWhatTheFillerWrites)
{
	plat_u32 calls = 0;
	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		if (!routes_to_generic(nr))
			continue;
		calls++;
		SCOPED_TRACE(nr);
		EXPECT_EQ(expect_same(k_generic_states[1], nr, 17, k_no_args), 1u);
	}
	EXPECT_GT(calls, 10u) << "the table routes almost nothing to the generic event";
}

TEST_F(DirectBodiesTest, EveryRingStateEndsTheSameWayForTheGenericExit)
{
	ASSERT_TRUE(routes_to_generic(NR_GETPPID));
	for (const ring_state &st : k_generic_states) {
		const plat_u32 free = ring_free_space(st.head, st.tail, SIZE);
		EXPECT_EQ(expect_same(st, NR_GETPPID, 17, k_no_args), free >= 34 ? 1u : 0u);
	}
}

/* Every data call (and close) in every ring state, with the default snapshot length,
 * a short one, and in dynamic mode (where the length depends on the data
 * and the descriptor, and the direct way leaves the event to its filler). */
TEST_F(DirectBodiesTest, DataCallsEndTheSameWayInEveryRingStateAndSetting)
{
	expect_same_everywhere({{"default", 80, false},
				{"short", 8, false},
				{"long", 4096, false},
				{"whole", 65000, false},
				{"dynamic", 80, true}},
			       std::vector<data_call>(std::begin(k_data_calls), std::end(k_data_calls)),
			       std::vector<ring_state>(std::begin(k_data_states), std::end(k_data_states)));
}

/* sendto's exit: the head as a write's, then the tuple, which the direct
 * way writes in place for every kind of socket when the room holds the
 * longest tuple of its family, and leaves to the filler otherwise. A
 * sendto of 100 bytes to an IPv4 address, cut to 80, is
 * 26 + 10 + 8 + 80 + 8 + 4 + 13 = 149 bytes; to an IPv6 one 173. The
 * tuple is written in place only when it is shorter than the room left. */
TEST_F(DirectBodiesTest, SendtoEndsTheSameWayForEverySocketAddressAndRoom)
{
	constexpr plat_s32 UDP4 = 3, TCP4 = 4, UDP6 = 5, UNIX = 6, PIPE = 7, NO_SK = 8, UNKNOWN = 99;
	constexpr plat_uptr ADDRS = 0x600000;
	constexpr plat_uptr SIN = ADDRS, SIN6 = ADDRS + 64, AT_PAGE_END = ADDRS + 4096 - 8;
	sim::put_socket(UDP4, sim::inet4_socket("", 40000, "", 0));
	sim::put_socket(TCP4, sim::inet4_socket("10.0.0.1", 40001, "10.0.0.2", 443));
	sim::put_socket(UDP6, sim::inet6_socket("::1", 40002, "", 0));
	sim::put_socket(UNIX, sim::unix_socket(0x1000, 0x2000, "", "/run/srv.sock"));
	sim::put_non_socket(PIPE);
	sim::sim_socket no_sk = sim::inet4_socket("127.0.0.1", 1, "127.0.0.1", 2);
	no_sk.has_sk = false;
	sim::put_socket(NO_SK, no_sk);
	sim::user_map(ADDRS, 4096);
	const std::vector<plat_u8> sin = sockaddr_in_bytes("127.0.0.1", 40961);
	sim::user_write(SIN, sin.data(), sin.size());
	sim::user_write(AT_PAGE_END, sin.data(), 8);
	std::vector<plat_u8> sin6(28, 0);
	sin6[0] = PLAT_AF_INET6;
	sin6[2] = 0x9f;
	sin6[3] = 0xc1;
	const std::vector<plat_u8> a6 = ip6("fe80::7");
	memcpy(&sin6[8], a6.data(), 16);
	sim::user_write(SIN6, sin6.data(), sin6.size());

	const data_call calls[] = {
		{"to an IPv4 address", NR_SENDTO, 100, {UDP4, USER_BUF, 100, 0, SIN, 16}},
		{"connected, without an address", NR_SENDTO, 100, {TCP4, USER_BUF, 100, 0, 0, 0}},
		{"an address of length 0", NR_SENDTO, 100, {TCP4, USER_BUF, 100, 0, SIN, 0}},
		{"an address shorter than its fields", NR_SENDTO, 100, {UDP4, USER_BUF, 100, 0, SIN, 6}},
		{"an address in unmapped memory", NR_SENDTO, 100, {UDP4, USER_BUF, 100, 0, UNMAPPED, 16}},
		{"an address running into an unmapped page", NR_SENDTO, 100,
		 {UDP4, USER_BUF, 100, 0, AT_PAGE_END, 16}},
		{"an address longer than any", NR_SENDTO, 100, {UDP4, USER_BUF, 100, 0, SIN, 200}},
		{"to an IPv6 address", NR_SENDTO, 100, {UDP6, USER_BUF, 100, 0, SIN6, 28}},
		{"on a UNIX socket", NR_SENDTO, 100, {UNIX, USER_BUF, 100, 0, 0, 0}},
		{"on a pipe", NR_SENDTO, 100, {PIPE, USER_BUF, 100, 0, SIN, 16}},
		{"on an unknown descriptor", NR_SENDTO, 100, {UNKNOWN, USER_BUF, 100, 0, SIN, 16}},
		{"on a socket without its sock", NR_SENDTO, 100, {NO_SK, USER_BUF, 100, 0, SIN, 16}},
		{"failed", NR_SENDTO, -11, {UDP4, USER_BUF, 100, 0, SIN, 16}},
		{"sent nothing", NR_SENDTO, 0, {UDP4, USER_BUF, 100, 0, SIN, 16}},
		{"sent 10 of 100 bytes", NR_SENDTO, 10, {UDP4, USER_BUF, 100, 0, SIN, 16}},
		{"from unmapped memory", NR_SENDTO, 100, {UDP4, UNMAPPED, 100, 0, SIN, 16}},
		{"of 4000 bytes", NR_SENDTO, 4000, {UDP4, USER_BUF, 4000, 0, SIN, 16}},
	};
	/* Free space around each record's length and each tuple's room. */
	std::vector<ring_state> states(std::begin(k_data_states), std::end(k_data_states));
	const ring_state around_the_tuples[] = {
		{"room for an IPv4 record and one byte", 1000, 1000 + 150 + 1},
		{"room for an IPv4 record exactly", 1000, 1000 + 149 + 1},
		{"an IPv4 tuple one byte short", 1000, 1000 + 148 + 1},
		{"room for the head only", 1000, 1000 + 136 + 1},
		{"room for an IPv6 record and one byte", 1000, 1000 + 174 + 1},
		{"room for an IPv6 record exactly", 1000, 1000 + 173 + 1},
		{"an IPv6 tuple one byte short", 1000, 1000 + 172 + 1},
		/* The longest UNIX tuple is 125 bytes. */
		{"room for the head and a longest UNIX tuple", 1000, 1000 + 136 + 126 + 1},
		{"room for the head and one byte less", 1000, 1000 + 136 + 125 + 1},
	};
	states.insert(states.end(), std::begin(around_the_tuples), std::end(around_the_tuples));
	expect_same_everywhere({{"default", 80, false},
				{"short", 8, false},
				{"long", 4096, false},
				{"dynamic", 80, true}},
			       std::vector<data_call>(std::begin(calls), std::end(calls)), states);

	/* With room and a fixed snapshot length the direct way writes every
	 * kind of socket itself: the IP facts are looked up once, a UNIX
	 * socket's all facts a second time; handing the event on to the filler
	 * would look the socket up once more. */
	c->snap.snaplen = 80;
	c->snap.dynamic_snaplen = false;
	const struct {
		const data_call &call;
		int lookups;
	} direct[] = {{calls[0], 1}, {calls[7], 1}, {calls[8], 2}, {calls[9], 1}, {calls[11], 1}};
	for (const auto &d : direct) {
		SCOPED_TRACE(d.call.name);
		const int before = sim::socket_lookups();
		EXPECT_EQ(exit_from(k_data_states[0], d.call.nr, d.call.ret, d.call.args, false).committed,
			  1u);
		EXPECT_EQ(sim::socket_lookups() - before, d.lookups);
	}
}

/* openat's names as the caller hands them: at NAMES, two mapped pages
 * with nothing mapped behind them. */
constexpr plat_uptr NAMES = 0x600000;
constexpr plat_u32 NAME_PAGES_BYTES = 8192;

struct open_name {
	const char *name;
	plat_uptr at;
};

/* Writes the names and returns them: a usual path, an empty one, a null
 * address, unmapped memory, and 20 bytes without a 0 byte that end where
 * the mapping ends (the copy faults there). */
std::vector<open_name> place_names()
{
	sim::user_map(NAMES, NAME_PAGES_BYTES);
	const char path[] = "/tmp/icount-bench-file";
	sim::user_write(NAMES, path, sizeof(path));
	sim::user_write(NAMES + 64, "", 1);
	const std::string unterminated(20, 'u');
	const plat_uptr end_of_mapping = NAMES + NAME_PAGES_BYTES - unterminated.size();
	sim::user_write(end_of_mapping, unterminated.data(), unterminated.size());
	return {{"a path", NAMES},
		{"an empty name", NAMES + 64},
		{"a null name", 0},
		{"an unmapped name", UNMAPPED},
		{"a name running into unmapped memory", end_of_mapping}};
}

/* Every room from the header alone to well past the record (a 23-byte
 * name makes a 73-byte entry and a 99-byte exit record), so that the room
 * cuts the name and each parameter after it in turn, and two rings with
 * room to spare. */
std::vector<ring_state> open_states()
{
	std::vector<ring_state> states = {{"in the middle", 5000, 100},
					  {"running into the second mapping", SIZE - 40, 200}};
	for (plat_u32 free = PPM_HEADER_LEN; free <= 130; free++)
		states.push_back({"room of a few bytes", 1000, 1000 + free + 1});
	return states;
}

/* openat at entry and at exit, with a descriptor found (created, on an
 * overlay's upper layer), one no longer open, and a failed call. */
TEST_F(DirectBodiesTest, OpenatEndsTheSameWayInEveryRingStateAndName)
{
	sim::open_file opened;
	opened.dev = (8u << 20) | 3;
	opened.ino = 123456789;
	opened.created = true;
	opened.overlay_layer = 1;
	sim::fd_install(9, opened);
	struct open_call {
		const char *name;
		plat_u32 tp;
		plat_s64 ret;
	};
	const open_call calls[] = {{"entry", TP_SYS_ENTER, 0},
				   {"exit with the descriptor open", TP_SYS_EXIT, 9},
				   {"exit with the descriptor closed meanwhile", TP_SYS_EXIT, 10},
				   {"failed exit", TP_SYS_EXIT, -2}};
	plat_u32 published = 0, refused = 0;

	for (const open_name &name : place_names()) {
		SCOPED_TRACE(name.name);
		const plat_u64 args[6] = {0xffffff9cULL, name.at, 0100 | 02, 0644, 0, 0};
		for (const open_call &call : calls) {
			SCOPED_TRACE(call.name);
			for (const ring_state &st : open_states()) {
				SCOPED_TRACE(st.tail - st.head - 1);
				if (expect_same(st, NR_OPENAT, call.ret, args, call.tp))
					published++;
				else
					refused++;
			}
		}
	}
	EXPECT_GT(published, 0u);
	EXPECT_GT(refused, 0u);
}

/* A ring with room past the longest parameter: a name longer than it is
 * cut there, the same by both ways, and the record kept. */
class DirectBodiesBigRingTest : public DirectBodiesTest {
protected:
	DirectBodiesBigRingTest() { ring_size = 1u << 18; }
};

TEST_F(DirectBodiesBigRingTest, OpenatNameLongerThanTheLongestParameter)
{
	constexpr plat_uptr LONG_NAME = 0x700000;
	const std::string name(PPM_MAX_ARG_SIZE + 100, 'n');
	sim::user_map(LONG_NAME, 0x20000);
	sim::user_write(LONG_NAME, name.c_str(), name.size() + 1);
	sim::open_file opened;
	opened.dev = 1;
	opened.ino = 2;
	sim::fd_install(9, opened);
	const plat_u64 args[6] = {3, LONG_NAME, 0, 0, 0, 0};

	for (plat_u32 tp : {TP_SYS_ENTER, TP_SYS_EXIT}) {
		SCOPED_TRACE(tp);
		EXPECT_EQ(expect_same({"empty", 0, 0}, NR_OPENAT, 9, args, tp), 1u);
		const ppm_event_header *hdr =
			reinterpret_cast<const ppm_event_header *>(c->ring_buffers[0].data);
		plat_u16 name_len;
		memcpy(&name_len, c->ring_buffers[0].data + PPM_HEADER_LEN + 2 * (tp == TP_SYS_ENTER ? 1 : 2),
		       sizeof(name_len));
		EXPECT_EQ(name_len, PPM_MAX_ARG_SIZE);
		EXPECT_EQ(hdr->event_type, tp == TP_SYS_ENTER ? PPME_OPENAT_E : PPME_OPENAT_X);
	}
}

TEST(DirectBodiesTable, TheModulesTableNamesTheFillersTheBodiesCopy)
{
	EXPECT_EQ(g_ppm_events[PPME_GENERIC_X].filler, f_sys_generic);
	EXPECT_EQ(g_ppm_events[PPME_READ_X].filler, f_sys_read_x);
	EXPECT_EQ(g_ppm_events[PPME_WRITE_X].filler, f_sys_write_x);
	EXPECT_EQ(g_ppm_events[PPME_PREAD_X].filler, f_sys_pread64_x);
	EXPECT_EQ(g_ppm_events[PPME_PWRITE_X].filler, f_sys_pwrite64_x);
	EXPECT_EQ(g_ppm_events[PPME_CLOSE_X].filler, f_sys_close_x);
	EXPECT_EQ(g_ppm_events[PPME_SOCKET_SENDTO_X].filler, f_sys_sendto_x);
	EXPECT_EQ(g_ppm_events[PPME_OPENAT_E].filler, f_sys_openat_e);
	EXPECT_EQ(g_ppm_events[PPME_OPENAT_X].filler, f_sys_openat_x);
}

/* A table that names another filler for a direct event is obeyed: the
 * direct way is only a short cut of the module's own fillers. */
int one_empty_parameter_too_few(filler_context *ctx)
{
	return push_empty_param(ctx);
}

TEST_F(DirectBodiesTest, AnotherFillerForADirectEventIsCalled)
{
	for (plat_u32 ev : {PPME_GENERIC_X, PPME_READ_X}) {
		table[ev].filler = one_empty_parameter_too_few;
		g_filler_table = table.data();
		plat_hit h = {};
		h.sc_nr = ev == PPME_GENERIC_X ? NR_GETPPID : NR_READ;
		h.regs.ret = 4;
		h.regs.args[1] = USER_BUF;
		ring_info_spare(c->ring_buffers[0].info)->drop_filler = 0;
		c->ring_buffers[0].committed_count = 0;
		core_tp_hit(TP_SYS_EXIT, &h);
		EXPECT_EQ(c->ring_buffers[0].committed_count, 0u) << "the named filler was not called";
		EXPECT_EQ(ring_info_spare(c->ring_buffers[0].info)->drop_filler, 1u);
	}
}

} // namespace
