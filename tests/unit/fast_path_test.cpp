/*
 * The data path's short cuts write exactly what the general path writes:
 * probes read only the fields of a hit that its tracepoint sets, the
 * recorder defines every field of the filler context although it does not
 * clear it, the inline writer of fixed-width numbers and the generic
 * filler's direct write agree with the general writer byte for byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "consumer_fixture.h"
#include "main/probes.h"
#include "ppm_events/param_writer.h"
#include "ppm_fillers/fillers.h"
#include "tables/event_codes.h"
#include "tables/syscall_table.h"

namespace {

/* Every field of the filler context a filler may read, as it saw them
 * (the ring's own positions left out: they move from record to record). */
struct context_seen {
	plat_u32 event_type, route_flags, params_written, params_expected;
	plat_s32 syscall_nr;
	bool has_regs;
	plat_s64 ret;
	plat_u64 regs_args[6];
	plat_u64 args[6];
	plat_u64 sched_prev, sched_next;
	plat_task *fork_child;
	plat_binprm *exec_binprm;
	plat_s32 fd;
	bool enforce_snaplen;
	plat_s32 signo, spid, dpid;
	plat_u64 message_index, message_count;
	const void *consumer, *snap;

	bool operator==(const context_seen &o) const { return memcmp(this, &o, sizeof(*this)) == 0; }
};

std::vector<context_seen> g_contexts;

int snapshot_filler(filler_context *ctx)
{
	context_seen s;
	memset(&s, 0, sizeof(s)); /* padding too, for the byte comparison */
	s.event_type = ctx->event_type;
	s.route_flags = ctx->route_flags;
	s.params_written = ctx->params_written;
	s.params_expected = ctx->params_expected;
	s.syscall_nr = ctx->syscall_nr;
	s.has_regs = ctx->user_regs != nullptr;
	if (ctx->user_regs) {
		s.ret = ctx->user_regs->ret;
		memcpy(s.regs_args, ctx->user_regs->args, sizeof(s.regs_args));
	}
	memcpy(s.args, ctx->args, sizeof(s.args));
	s.sched_prev = ctx->sched_prev;
	s.sched_next = ctx->sched_next;
	s.fork_child = ctx->fork_child;
	s.exec_binprm = ctx->exec_binprm;
	s.fd = ctx->fd;
	s.enforce_snaplen = ctx->enforce_snaplen;
	s.signo = ctx->signo;
	s.spid = ctx->spid;
	s.dpid = ctx->dpid;
	s.message_index = ctx->message_index;
	s.message_count = ctx->message_count;
	s.consumer = ctx->consumer;
	s.snap = ctx->snap;
	g_contexts.push_back(s);
	while (ctx->params_written < ctx->params_expected)
		if (push_empty_param(ctx) != STATUS_OK)
			return STATUS_BROKEN;
	return STATUS_OK;
}

const tracepoint_fillers g_snapshot_tp_fillers = {snapshot_filler, snapshot_filler};

/* Leaves a pattern where the next calls keep their locals, so that a field
 * the recorder forgot to set shows as the pattern rather than as zero. */
__attribute__((noinline)) void dirty_stack(plat_u8 pattern)
{
	volatile plat_u8 area[8192];
	for (plat_u32 i = 0; i < sizeof(area); i++)
		area[i] = pattern;
}

class FastPathTest : public SimTest {
protected:
	void SetUp() override
	{
		SimTest::SetUp();
		sim::set_time(9 * NS_PER_SEC);
		for (filler_entry &e : table)
			e = {snapshot_filler, 0, {}};
		g_filler_table = table;
		g_tracepoint_fillers = &g_snapshot_tp_fillers;
		g_contexts.clear();
		task.pid = 321;
		child.pid = 654;
		sim::set_current_task(&task);
		c = make_test_consumer(65536);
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

	filler_entry table[PPM_EVENT_COUNT];
	ppm_consumer *c = nullptr;
	plat_task task, child;
	plat_siginfo info = {77, 0};
};

/* One hit per tracepoint, with only the fields platform.h lists for it. */
struct hit_case {
	const char *name;
	plat_u32 tp;
	void (*fill)(plat_hit *h, plat_task *child, plat_siginfo *info);
};

const hit_case k_hits[] = {
	{"openat enter", TP_SYS_ENTER, [](plat_hit *h, plat_task *, plat_siginfo *) {
		h->is_compat = 0;
		h->sc_nr = 56;
		h->regs = {0, {0xffffff9c, 0x1000, 0x241, 0644, 5, 6}};
	}},
	{"getppid exit", TP_SYS_EXIT, [](plat_hit *h, plat_task *, plat_siginfo *) {
		h->is_compat = 0;
		h->sc_nr = 173;
		h->regs = {1, {1, 2, 3, 4, 5, 6}};
	}},
	{"read exit", TP_SYS_EXIT, [](plat_hit *h, plat_task *, plat_siginfo *) {
		h->is_compat = 0;
		h->sc_nr = 63;
		h->regs = {64, {3, 0x2000, 64, 0, 0, 0}};
	}},
	{"process exit", TP_SCHED_PROCESS_EXIT, [](plat_hit *h, plat_task *child, plat_siginfo *) {
		h->is_kthread = 0;
		h->exiting = child;
	}},
	{"switch", TP_SCHED_SWITCH, [](plat_hit *h, plat_task *child, plat_siginfo *) {
		h->prev = child;
		h->next = reinterpret_cast<plat_task *>(0x5000);
	}},
	{"signal", TP_SIGNAL_DELIVER, [](plat_hit *h, plat_task *, plat_siginfo *info) {
		h->sig = 9;
		h->info = info;
	}},
	{"fork", TP_SCHED_PROC_FORK, [](plat_hit *h, plat_task *child, plat_siginfo *) {
		h->is_kthread = 0;
		h->child = child;
	}},
	{"exec", TP_SCHED_PROC_EXEC, [](plat_hit *h, plat_task *, plat_siginfo *) {
		h->is_kthread = 0;
		h->bprm = reinterpret_cast<plat_binprm *>(0x6000);
	}},
};

/* A hit whose other fields hold garbage records what a cleared one does:
 * the same record bytes and the same filler context. */
TEST_F(FastPathTest, ProbesReadOnlyTheFieldsTheirTracepointSets)
{
	for (const hit_case &k : k_hits) {
		SCOPED_TRACE(k.name);
		std::vector<seen_record> recs[2];
		std::vector<context_seen> ctxs[2];
		for (int garbage = 0; garbage < 2; garbage++) {
			plat_hit h;
			memset(&h, garbage ? 0xa5 : 0, sizeof(h));
			k.fill(&h, &child, &info);
			g_contexts.clear();
			core_tp_hit(k.tp, &h);
			recs[garbage] = read_ring(c, 0);
			ctxs[garbage] = g_contexts;
			c->ring_buffers[0].info->tail = c->ring_buffers[0].info->head;
		}
		ASSERT_EQ(recs[0].size(), 1u) << "the hit was not recorded";
		ASSERT_EQ(recs[1].size(), 1u);
		EXPECT_EQ(memcmp(&recs[0][0].hdr, &recs[1][0].hdr, sizeof(ppm_event_header)), 0);
		EXPECT_EQ(recs[0][0].params, recs[1][0].params);
		ASSERT_EQ(ctxs[0].size(), 1u);
		ASSERT_EQ(ctxs[1].size(), 1u);
		EXPECT_TRUE(ctxs[0][0] == ctxs[1][0]) << "the filler saw a field the probe does not set";
	}
}

/* The recorder does not clear the filler context: with the stack full of a
 * pattern first, every field a category does not use still reads as its
 * neutral value, and the ones it uses as the hit's. */
TEST_F(FastPathTest, EveryFillerContextFieldIsDefined)
{
	for (const hit_case &k : k_hits) {
		SCOPED_TRACE(k.name);
		std::vector<context_seen> seen[2];
		for (int round = 0; round < 2; round++) {
			plat_hit h = {};
			k.fill(&h, &child, &info);
			g_contexts.clear();
			dirty_stack(round ? 0x5a : 0xa5);
			core_tp_hit(k.tp, &h);
			seen[round] = g_contexts;
			c->ring_buffers[0].info->tail = c->ring_buffers[0].info->head;
		}
		ASSERT_EQ(seen[0].size(), 1u);
		ASSERT_EQ(seen[1].size(), 1u);
		EXPECT_TRUE(seen[0][0] == seen[1][0]) << "a field took the stack's leftovers";

		const context_seen &s = seen[0][0];
		const bool syscall = k.tp == TP_SYS_ENTER || k.tp == TP_SYS_EXIT;
		EXPECT_EQ(s.consumer, c);
		EXPECT_EQ(s.snap, &c->snap);
		EXPECT_EQ(s.params_written, 0u);
		EXPECT_EQ(s.dpid, 321);
		EXPECT_EQ(s.fd, 0);
		EXPECT_FALSE(s.enforce_snaplen);
		EXPECT_EQ(s.message_index, 0u);
		EXPECT_EQ(s.message_count, 0u);
		EXPECT_EQ(s.has_regs, syscall);
		if (!syscall) {
			EXPECT_EQ(s.syscall_nr, -1);
			for (plat_u64 a : s.args)
				EXPECT_EQ(a, 0u);
		} else {
			EXPECT_EQ(memcmp(s.args, s.regs_args, sizeof(s.args)), 0);
		}
		EXPECT_EQ(s.sched_prev != 0, k.tp == TP_SCHED_SWITCH || k.tp == TP_SCHED_PROCESS_EXIT);
		EXPECT_EQ(s.fork_child != nullptr, k.tp == TP_SCHED_PROC_FORK);
		EXPECT_EQ(s.exec_binprm != nullptr, k.tp == TP_SCHED_PROC_EXEC);
		EXPECT_EQ(s.signo, k.tp == TP_SIGNAL_DELIVER ? 9 : 0);
		EXPECT_EQ(s.spid, k.tp == TP_SIGNAL_DELIVER ? 77 : 0);
	}
}

/* A context over a buffer of its own, at parameter `index` of an event. */
struct writer_setup {
	plat_u8 body[128];
	filler_context ctx;

	writer_setup(plat_u32 event_type, plat_u32 index, plat_u32 room)
	{
		memset(body, 0xee, sizeof(body));
		memset(&ctx, 0, sizeof(ctx));
		const plat_u32 n = g_event_info[event_type].nparams;
		ctx.record_body = body;
		ctx.event_type = event_type;
		ctx.params_expected = n;
		ctx.params_written = index;
		ctx.data_offset = 2 * n;
		ctx.data_room = room;
		ctx.body_room = 2 * n + room;
		ctx.syscall_nr = 173;
	}
};

void expect_same(const writer_setup &a, const writer_setup &b)
{
	EXPECT_EQ(memcmp(a.body, b.body, sizeof(a.body)), 0);
	EXPECT_EQ(a.ctx.params_written, b.ctx.params_written);
	EXPECT_EQ(a.ctx.data_offset, b.ctx.data_offset);
	EXPECT_EQ(a.ctx.data_room, b.ctx.data_room);
}

/* Every fixed-width parameter of the catalogue, with no room, one byte too
 * little, exactly enough and more: the inline writer and the general one
 * answer and write the same. */
TEST(FastPathWriter, InlineFixedWidthMatchesTheGeneralWriter)
{
	unsigned checked = 0;
	for (plat_u32 ev = 0; ev < PPM_EVENT_COUNT; ev++) {
		const event_descriptor &d = g_event_info[ev];
		for (plat_u32 i = 0; i < d.nparams; i++) {
			const plat_u32 width = param_fixed_width(d.params[i].type);
			if (!width)
				continue;
			for (plat_u32 room : {0u, width - 1, width, width + 7}) {
				SCOPED_TRACE(testing::Message() << d.name << " #" << ev << " param " << i
								<< " room " << room);
				writer_setup fast(ev, i, room), general(ev, i, room);
				const plat_u64 value = 0x1122334455667788ULL;
				EXPECT_EQ(write_number(&fast.ctx, value),
					  val_to_ring_kind(&general.ctx, value, 0, PARAM_NUMBER, 0));
				expect_same(fast, general);
				checked++;
			}
		}
	}
	EXPECT_GT(checked, 400u) << "the catalogue has hundreds of fixed-width parameters";
}

/* The generic filler's one-go write against two general writes, at every
 * room around the four bytes it needs and for a native number in range. */
TEST(FastPathWriter, GenericFillerMatchesTwoGeneralWrites)
{
	for (plat_u32 room = 0; room <= 6; room++) {
		SCOPED_TRACE(testing::Message() << "room " << room);
		writer_setup fast(PPME_GENERIC_X, 0, room), general(PPME_GENERIC_X, 0, room);
		const int got = f_sys_generic(&fast.ctx);
		int want = val_to_ring_kind(&general.ctx, g_syscall_table[173].syscall_code, 0,
					    PARAM_NUMBER, 0);
		if (want == STATUS_OK)
			want = val_to_ring_kind(&general.ctx, 173, 0, PARAM_NUMBER, 0);
		EXPECT_EQ(got, want);
		expect_same(fast, general);
	}
}

/* User data whose snapshot length does not depend on it is read in one
 * copy; the two-step way (16 bytes first, then what is kept) is taken in
 * dynamic mode. With a descriptor that is no socket the dynamic length is
 * the base one, so both ways must answer and write the same, whatever the
 * length, snapshot length, room and where the readable memory ends. */
TEST(FastPathWriter, OneCopyUserDataMatchesTheTwoStepRead)
{
	constexpr plat_uptr page = 0x700000;
	for (plat_u32 len : {17u, 40u, 64u, 100u}) {
		for (plat_u32 snaplen : {8u, 16u, 20u, 80u, 1000u}) {
			for (plat_u32 room : {10u, 17u, 30u, 90u, 200u}) {
				for (plat_u32 readable : {0u, 10u, 16u, 30u, 70u, 4096u}) {
					SCOPED_TRACE(testing::Message() << "len " << len << " snaplen " << snaplen
									<< " room " << room << " readable "
									<< readable);
					sim::reset();
					/* The readable bytes of the buffer end where the page ends. */
					sim::user_map(page, 4096);
					const plat_uptr buf = readable >= 4096 ? page : page + 4096 - readable;
					std::vector<plat_u8> pattern(4096);
					for (plat_u32 i = 0; i < pattern.size(); i++)
						pattern[i] = (plat_u8)(i * 13 + 1);
					sim::user_write(page, pattern.data(), pattern.size());

					snaplen_settings fixed = {snaplen, false, 0, 0, 8125};
					snaplen_settings dynamic = {snaplen, true, 0, 0, 8125};
					/* read exit: res, data, fd, size */
					constexpr plat_u32 read_exit = 7;
					writer_setup one(read_exit, 1, room), two(read_exit, 1, room);
					one.ctx.snap = &fixed;
					two.ctx.snap = &dynamic;
					for (writer_setup *w : {&one, &two}) {
						w->ctx.fd = 5;
						w->ctx.enforce_snaplen = true;
					}
					EXPECT_EQ(write_user_mem(&one.ctx, buf, len),
						  write_user_mem(&two.ctx, buf, len));
					/* Bytes past the parameter are scratch, not record. */
					EXPECT_EQ(one.ctx.data_offset, two.ctx.data_offset);
					const plat_u32 end = one.ctx.data_offset;
					EXPECT_EQ(memcmp(one.body, two.body, end), 0);
					EXPECT_EQ(one.ctx.params_written, two.ctx.params_written);
				}
			}
		}
	}
	sim::reset();
}

/* A writer nested inside a record on the same CPU (as an interrupt's probe
 * would be) finds the ring taken: it gives up and is counted, the outer
 * record is published whole, and the ring is free again afterwards. */
ppm_consumer *g_nest_consumer = nullptr;
int g_nested_result = -1;

int nesting_filler(filler_context *ctx)
{
	probe_data pd = {};
	pd.category = PC_NONE;
	g_nested_result = record_event_consumer(g_nest_consumer, PPME_GENERIC_X, UF_KEEP, 5, &pd,
						TP_INTERNAL);
	while (ctx->params_written < ctx->params_expected)
		if (push_empty_param(ctx) != STATUS_OK)
			return STATUS_BROKEN;
	return STATUS_OK;
}

TEST_F(FastPathTest, NestedWriterOnTheSameCpuGivesUpAndIsCounted)
{
	table[PPME_GENERIC_X] = {nesting_filler, 0, {}};
	g_nest_consumer = c;
	g_nested_result = -1;
	plat_hit h = {};
	h.sc_nr = 173;

	core_tp_hit(TP_SYS_EXIT, &h);
	EXPECT_EQ(g_nested_result, 0) << "the nested writer got the ring";
	EXPECT_EQ(c->ring_buffers[0].info->busy_count, 1u);
	auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].hdr.event_type, PPME_GENERIC_X);
	EXPECT_EQ(c->ring_buffers[0].busy, 0) << "the guard was left taken";

	table[PPME_GENERIC_X] = {snapshot_filler, 0, {}};
	core_tp_hit(TP_SYS_EXIT, &h);
	EXPECT_EQ(read_ring(c, 0).size(), 2u) << "the ring stayed refused after the nested call";
	EXPECT_EQ(c->ring_buffers[0].info->busy_count, 1u);
}

} // namespace
