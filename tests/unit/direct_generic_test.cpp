/*
 * The recorder writes the generic system-call events straight into the
 * ring, without a filler context. Whatever the ring's state, that must
 * leave exactly what the generic filler leaves when it runs through the
 * context: the same bytes everywhere in the ring, the same positions and
 * the same counters. The general way is forced by a table that names a
 * filler which only forwards to the generic one (the recorder writes
 * directly only with the module's own table).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "consumer_fixture.h"
#include "ppm_events/param_writer.h"
#include "ppm_fillers/fillers.h"
#include "tables/event_codes.h"
#include "tables/syscall_table.h"

namespace {

int generic_through_the_context(filler_context *ctx)
{
	return f_sys_generic(ctx);
}

/* The ring's state before the call: the module's head and the consumer's
 * tail, as offsets of the data area. */
struct ring_state {
	const char *name;
	plat_u32 head;
	plat_u32 tail;
};

constexpr plat_u32 SIZE = 16384;

/* free = tail - head - 1 when head < tail. The generic record is 34
 * bytes: 26 of header, 4 of lengths, 4 of values. */
const ring_state k_states[] = {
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

struct ring_after {
	std::vector<plat_u8> data;
	ppm_ring_info info;
	plat_u32 head;
	plat_u32 committed;
};

class DirectGenericTest : public SimTest {
protected:
	void SetUp() override
	{
		SimTest::SetUp();
		sim::set_time(7 * NS_PER_SEC + 123);
		task.pid = 4321;
		sim::set_current_task(&task);
		table.assign(g_ppm_events, g_ppm_events + PPM_EVENT_COUNT);
		c = make_test_consumer(SIZE);
		c->tp_set = ~0U;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			plat_set_bit(c->syscall_mask, nr);
		consumer_list_add_front(c);
	}
	void TearDown() override
	{
		consumer_list_del(c);
		free_test_consumer(c);
		SimTest::TearDown();
	}

	/* One exit of nr from the given ring state, with the generic filler
	 * itself or with the forwarding one. */
	ring_after exit_from(const ring_state &st, plat_u32 nr, bool through_context)
	{
		ppm_ring &r = c->ring_buffers[0];
		const plat_u32 bytes = SIZE + RING_OVERFLOW_BYTES;

		memset(r.data, 0x5a, bytes);
		memset(r.info, 0, sizeof(*r.info));
		r.head = st.head;
		r.info->head = st.head;
		r.info->tail = st.tail;
		r.committed_count = 0;
		table[PPME_GENERIC_X].filler = generic_through_the_context;
		g_filler_table = through_context ? table.data() : g_ppm_events;

		plat_hit h = {};
		h.sc_nr = nr;
		h.regs = {17, {1, 2, 3, 4, 5, 6}};
		core_tp_hit(TP_SYS_EXIT, &h);

		ring_after out;
		out.data.assign(r.data, r.data + bytes);
		out.info = *r.info;
		out.head = r.head;
		out.committed = r.committed_count;
		return out;
	}

	void expect_same(const ring_state &st, plat_u32 nr, bool expect_record)
	{
		SCOPED_TRACE(st.name);
		SCOPED_TRACE(nr);
		const ring_after direct = exit_from(st, nr, false);
		const ring_after general = exit_from(st, nr, true);
		EXPECT_EQ(direct.data, general.data);
		EXPECT_EQ(memcmp(&direct.info, &general.info, sizeof(ppm_ring_info)), 0)
			<< "counters differ: drops " << direct.info.drop_buf << " vs "
			<< general.info.drop_buf;
		EXPECT_EQ(direct.head, general.head);
		EXPECT_EQ(direct.committed, general.committed);
		EXPECT_EQ(direct.committed, expect_record ? 1u : 0u);
	}

	std::vector<filler_entry> table;
	ppm_consumer *c = nullptr;
	plat_task task;
};

bool routes_to_generic(plat_u32 nr)
{
	return !(g_syscall_table[nr].flags & UF_USED);
}

TEST_F(DirectGenericTest, EveryGenericCallWritesWhatTheFillerWrites)
{
	plat_u32 calls = 0;
	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		if (!routes_to_generic(nr))
			continue;
		calls++;
		expect_same(k_states[1], nr, true);
	}
	EXPECT_GT(calls, 10u) << "the table routes almost nothing to the generic event";
}

TEST_F(DirectGenericTest, EveryRingStateEndsTheSameWay)
{
	const plat_u32 getppid = 173;
	ASSERT_TRUE(routes_to_generic(getppid));
	for (const ring_state &st : k_states) {
		const plat_u32 free = ring_free_space(st.head, st.tail, SIZE);
		expect_same(st, getppid, free >= 34);
	}
}

/* A table that names another filler for the generic event is obeyed: the
 * direct way is only a short cut of the generic filler. */
int one_empty_parameter_too_few(filler_context *ctx)
{
	return push_empty_param(ctx);
}

TEST(DirectGenericTable, TheModulesTableNamesTheGenericFillerForTheGenericExit)
{
	EXPECT_EQ(g_ppm_events[PPME_GENERIC_X].filler, f_sys_generic);
}

TEST_F(DirectGenericTest, AnotherFillerForTheGenericEventIsCalled)
{
	table[PPME_GENERIC_X].filler = one_empty_parameter_too_few;
	g_filler_table = table.data();
	plat_hit h = {};
	h.sc_nr = 173;
	core_tp_hit(TP_SYS_EXIT, &h);
	EXPECT_EQ(c->ring_buffers[0].committed_count, 0u) << "the named filler was not called";
	EXPECT_EQ(c->ring_buffers[0].info->drop_buf, 1u);
}

} // namespace
