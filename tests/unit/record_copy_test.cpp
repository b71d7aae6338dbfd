/*
 * A hit that several consumers select is written once the direct way and
 * copied into the rings of the next consumers with the same record
 * settings. Whatever the later ring's state, each ring must end exactly as
 * it ends when its consumer is alone on the list and the record is filled
 * for it: the same bytes everywhere in the ring, the same positions and
 * the same counters. A consumer with other settings, and any consumer
 * after a first one whose record did not go the direct way, is filled as
 * before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "consumer_fixture.h"
#include "sim/sim_files.h"
#include "tables/event_codes.h"
#include "tables/syscall_table.h"

namespace {

constexpr plat_u32 SIZE = 16384;
constexpr plat_uptr USER_BUF = 0x500000;

struct ring_state {
	const char *name;
	plat_u32 head;
	plat_u32 tail;
};

/* Around the 118 bytes of a 64-byte read, the 46 of a close and the 34 of
 * the generic exit; at the end of the data area and in its overflow. */
const ring_state k_states[] = {
	{"in the middle", 5000, 100},
	{"running into the overflow area", SIZE - 60, 200},
	{"ending exactly at the end", SIZE - 118, 300},
	{"room for the read exactly", 1000, 1000 + 118 + 1},
	{"a read one byte short", 1000, 1000 + 117 + 1},
	{"room for a close exactly", 1000, 1000 + 46 + 1},
	{"a close one byte short", 1000, 1000 + 45 + 1},
	{"header only", 1000, 1000 + 26 + 1},
	{"full", 1000, 1001},
	{"near the end of an empty ring", SIZE - 10, SIZE - 11},
};

constexpr plat_uptr USER_PATH = USER_BUF + 6000;
constexpr plat_uptr USER_ADDR = USER_BUF + 7000;
constexpr plat_u64 AT_FDCWD_ARG = (plat_u64)-100;

struct call {
	const char *name;
	plat_u32 nr;
	plat_s64 ret;
	plat_u64 args[6];
	plat_u32 tp = TP_SYS_EXIT;
};

const call k_calls[] = {
	/* Filled, not written the direct way: kept only when the room did
	 * not cut them (a path, user data). */
	{"openat at exit", 56, 9, {AT_FDCWD_ARG, USER_PATH, 0101, 0644, 0, 0}},
	{"openat at entry", 56, 0, {AT_FDCWD_ARG, USER_PATH, 0101, 0644, 0, 0}, TP_SYS_ENTER},
	{"failed openat", 56, -2, {AT_FDCWD_ARG, USER_PATH, 0, 0, 0, 0}},
	{"sendto of 100 bytes", 206, 100, {3, USER_BUF, 100, 0, USER_ADDR, 16}},
	{"sendto of 20 bytes", 206, 20, {3, USER_BUF, 20, 0, USER_ADDR, 16}},
	{"read of 64 bytes", 63, 64, {3, USER_BUF, 100, 0, 0, 0}},
	{"read of 200 bytes, cut to the snapshot length", 63, 200, {3, USER_BUF, 4096, 0, 0, 0}},
	{"failed read", 63, -14, {3, USER_BUF, 100, 0, 0, 0}},
	{"write of 64 bytes", 64, 64, {4, USER_BUF, 64, 0, 0, 0}},
	{"pread of 64 bytes", 67, 64, {5, USER_BUF, 64, 4096, 0, 0}},
	{"close", 57, 0, {7, 0, 0, 0, 0, 0}},
	{"getppid", 173, 17, {1, 2, 3, 4, 5, 6}},
};

struct ring_after {
	std::vector<plat_u8> data;
	ppm_ring_info info;
	plat_u32 head;
	plat_u32 committed;
};

class RecordCopyTest : public SimTest {
protected:
	void SetUp() override
	{
		SimTest::SetUp();
		sim::set_time(7 * NS_PER_SEC + 123);
		task.pid = 4321;
		sim::set_current_task(&task);
		first = make_consumer();
		later = make_consumer();
		sim::user_map(USER_BUF, 8192);
		std::vector<plat_u8> pattern(8192);
		for (size_t i = 0; i < pattern.size(); i++)
			pattern[i] = (plat_u8)(i * 7 + 3);
		sim::user_write(USER_BUF, pattern.data(), pattern.size());
		sim::user_write_string(USER_PATH, "/var/lib/orvik/some/longer/file-name.txt");
		/* sockaddr_in 127.0.0.1:40961. */
		const plat_u8 addr[16] = {2, 0, 0xa0, 0x01, 127, 0, 0, 1};
		sim::user_write(USER_ADDR, addr, sizeof(addr));
		sim::open_file f;
		f.dev = (8u << 20) | 1;
		f.ino = 777;
		f.created = true;
		sim::fd_install(9, f);
	}
	void TearDown() override
	{
		free_test_consumer(first);
		free_test_consumer(later);
		SimTest::TearDown();
	}

	static ppm_consumer *make_consumer()
	{
		ppm_consumer *c = make_test_consumer(SIZE);
		c->tp_set = ~0U;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			plat_set_bit(c->syscall_mask, nr);
		return c;
	}

	static void set_ring(ppm_consumer *c, const ring_state &st)
	{
		ppm_ring &r = c->ring_buffers[0];
		memset(r.data, 0x5a, SIZE + RING_OVERFLOW_BYTES);
		memset(r.info, 0, sizeof(*r.info));
		r.head = st.head;
		r.info->head = st.head;
		r.info->tail = st.tail;
		r.committed_count = 0;
	}

	static ring_after ring_of(const ppm_consumer *c)
	{
		const ppm_ring &r = c->ring_buffers[0];
		ring_after out;
		out.data.assign(r.data, r.data + SIZE + RING_OVERFLOW_BYTES);
		out.info = *r.info;
		out.head = r.head;
		out.committed = r.committed_count;
		return out;
	}

	static void hit(const call &k)
	{
		plat_hit h = {};
		h.sc_nr = k.nr;
		h.regs.ret = k.ret;
		memcpy(h.regs.args, k.args, sizeof(h.regs.args));
		core_tp_hit(k.tp, &h);
	}

	/* The length of the call's record in a ring with room to spare. */
	plat_u32 record_length(const call &k)
	{
		set_ring(later, k_states[0]);
		consumer_list_add_front(later);
		hit(k);
		consumer_list_del(later);
		return later->ring_buffers[0].head - k_states[0].head;
	}

	/* The states of k_states, and the call's own record length exactly and
	 * one byte short of it. */
	std::vector<ring_state> states_for(const call &k)
	{
		const plat_u32 n = record_length(k);
		EXPECT_GT(n, 0u) << k.name;
		std::vector<ring_state> all(std::begin(k_states), std::end(k_states));
		all.push_back({"room for this record exactly", 1000, 1000 + n + 1});
		all.push_back({"this record one byte short", 1000, 1000 + n});
		all.push_back({"this record ending exactly at the end", SIZE - n, 300});
		return all;
	}

	/* later's ring after the hit with first walked before it (first's
	 * ring in first_state), and alone. */
	void expect_same_as_alone(const call &k, const ring_state &first_state, const ring_state &st)
	{
		SCOPED_TRACE(st.name);
		set_ring(later, st);
		consumer_list_add_front(later);
		hit(k);
		consumer_list_del(later);
		const ring_after alone = ring_of(later);

		set_ring(first, first_state);
		set_ring(later, st);
		/* The list is newest first: first is walked first. */
		consumer_list_add_front(later);
		consumer_list_add_front(first);
		hit(k);
		consumer_list_del(first);
		consumer_list_del(later);
		const ring_after after_first = ring_of(later);

		EXPECT_EQ(after_first.data, alone.data);
		EXPECT_EQ(memcmp(&after_first.info, &alone.info, sizeof(ppm_ring_info)), 0)
			<< "counters differ: events " << after_first.info.evt_count << " vs "
			<< alone.info.evt_count << ", drops " << after_first.info.drop_buf << " vs "
			<< alone.info.drop_buf;
		EXPECT_EQ(after_first.head, alone.head);
		EXPECT_EQ(after_first.committed, alone.committed);
	}

	ppm_consumer *first = nullptr;
	ppm_consumer *later = nullptr;
	plat_task task;
};

/* The copy of a kept record's bytes, inline by overlapping blocks up to
 * 128 bytes and by memcpy past that: exactly n bytes, at every length
 * around the blocks' edges, and nothing after them. */
TEST(RecordCopyBytes, EveryLengthCopiesItsBytesAndNothingMore)
{
	std::vector<plat_u8> src(400), dst(400);
	for (size_t i = 0; i < src.size(); i++)
		src[i] = (plat_u8)(i * 13 + 1);
	for (plat_u32 n = 26; n <= 300; n++) {
		std::fill(dst.begin(), dst.end(), 0xee);
		record_step::copy_record_bytes(dst.data(), src.data(), n);
		EXPECT_EQ(memcmp(dst.data(), src.data(), n), 0) << n << " bytes";
		EXPECT_EQ(dst[n], 0xee) << n << " bytes: one past the end";
		EXPECT_EQ(std::count(dst.begin() + n, dst.end(), 0xee), (long)(dst.size() - n))
			<< n << " bytes";
	}
}

TEST_F(RecordCopyTest, ALaterConsumerEndsAsItDoesAlone)
{
	struct setting {
		const char *name;
		plat_u32 first_snaplen, later_snaplen;
		bool dynamic;
	};
	/* Equal settings (copied), other snapshot lengths each way and
	 * dynamic mode (filled). */
	const setting settings[] = {{"same settings", 80, 80, false},
				    {"a longer snapshot length later", 16, 80, false},
				    {"a shorter snapshot length later", 80, 16, false},
				    {"dynamic mode", 80, 80, true}};
	for (const setting &set : settings) {
		SCOPED_TRACE(set.name);
		first->snap.snaplen = set.first_snaplen;
		later->snap.snaplen = set.later_snaplen;
		first->snap.dynamic_snaplen = later->snap.dynamic_snaplen = set.dynamic;
		for (const call &k : k_calls) {
			SCOPED_TRACE(k.name);
			for (const ring_state &st : states_for(k))
				expect_same_as_alone(k, k_states[0], st);
		}
	}
}

/* The first consumer's ring short of room: a record its direct body
 * cannot write whole goes through the filler (or is dropped) and is not
 * copied; the later consumer ends as it does alone either way. */
TEST_F(RecordCopyTest, AShortFirstRingLeavesTheLaterConsumerItsOwnWay)
{
	const ring_state short_first[] = {{"data cut by the room", 1000, 1000 + 80 + 1},
					  {"header only", 1000, 1000 + 26 + 1},
					  {"full", 1000, 1001}};
	for (const call &k : k_calls) {
		SCOPED_TRACE(k.name);
		const std::vector<ring_state> states = states_for(k);
		/* The first ring cut this record, or held it to its last byte. */
		std::vector<ring_state> firsts(std::begin(short_first), std::end(short_first));
		firsts.push_back(states[states.size() - 3]);
		firsts.push_back(states[states.size() - 2]);
		for (const ring_state &fs : firsts) {
			SCOPED_TRACE(fs.name);
			for (const ring_state &st : states)
				expect_same_as_alone(k, fs, st);
		}
	}
}

/* The copy is what makes the later ring right: a first consumer whose
 * record went out whole is copied from, not filled again (the filler
 * reads user memory once per hit). */
TEST_F(RecordCopyTest, AFilledRecordIsReadOnceForTwoConsumers)
{
	set_ring(first, k_states[0]);
	set_ring(later, k_states[0]);
	consumer_list_add_front(later);
	consumer_list_add_front(first);
	const int lookups = sim::user_reads();
	hit(k_calls[0]);
	const int one_hit = sim::user_reads() - lookups;
	consumer_list_del(first);
	consumer_list_del(later);
	EXPECT_EQ(first->ring_buffers[0].head, later->ring_buffers[0].head);
	EXPECT_EQ(memcmp(first->ring_buffers[0].data + k_states[0].head,
			 later->ring_buffers[0].data + k_states[0].head,
			 first->ring_buffers[0].head - k_states[0].head),
		  0);

	set_ring(later, k_states[0]);
	consumer_list_add_front(later);
	const int before_alone = sim::user_reads();
	hit(k_calls[0]);
	consumer_list_del(later);
	EXPECT_EQ(one_hit, sim::user_reads() - before_alone) << "the later consumer read the path again";
}

} // namespace
