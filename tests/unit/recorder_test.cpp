/*
 * The recorder: selection, sampling and markers, the CPU-hotplug report, the
 * nesting guard, space checks, publication across the end of the ring, the
 * filler status table and the statistics line.
 */
#include "consumer_fixture.h"

#include <functional>

#include "main/module_load.h"
#include "platform/plat_atomic.h"
#include "ppm_events/param_writer.h"
#include "tables/ioctl_abi.h"

namespace {

constexpr plat_u32 S = 16384;

/* Event codes used below, with their catalogue parameter counts. */
constexpr plat_u32 EV_GENERIC_X = 1;    /* 2: ID, nativeID */
constexpr plat_u32 EV_CLOSE_X = 5;      /* 2: res, fd */
constexpr plat_u32 EV_READ_X = 7;       /* 4: res, data, fd, size */
constexpr plat_u32 EV_BIND_X = 21;      /* 3 */
constexpr plat_u32 EV_GETSOCKNAME_X = 39; /* 0 */
constexpr plat_u32 EV_FCNTL_X = 151;    /* 4 */
constexpr plat_u32 EV_OPENAT_E = 306;   /* 4 */
constexpr plat_u32 EV_OPENAT_X = 307;   /* 7 */

/* Test fillers: write every declared parameter as a number (strings and
 * buffers as empty parameters), or misbehave on purpose. */
int fill_numbers(filler_context *ctx)
{
	while (ctx->params_written < ctx->params_expected) {
		plat_u32 t = g_event_info[ctx->event_type].params[ctx->params_written].type;
		int res;
		if (t == VT_STRING || t == VT_BYTES || t == VT_PATH || t == VT_RELPATH ||
		    t == VT_SOCKADDR || t == VT_SOCKTUPLE || t == VT_FDLIST)
			res = push_empty_param(ctx);
		else
			res = write_number(ctx, ctx->args[ctx->params_written % 6]);
		if (res != STATUS_OK)
			return res;
	}
	return STATUS_OK;
}

/* read exit: res, data (a kernel buffer of args[5] bytes), fd, size. */
int fill_read_like(filler_context *ctx)
{
	static plat_u8 blob[4096];
	for (unsigned i = 0; i < sizeof(blob); i++)
		blob[i] = (plat_u8)i;
	int res = write_number(ctx, (plat_u64)ctx->user_regs->ret);
	if (res == STATUS_OK)
		res = write_kernel_mem(ctx, blob, (plat_u32)ctx->args[5]);
	if (res == STATUS_OK)
		res = write_number(ctx, ctx->args[0]);
	if (res == STATUS_OK)
		res = write_number(ctx, ctx->args[2]);
	return res;
}

int fill_one_short(filler_context *ctx)
{
	while (ctx->params_written + 1 < ctx->params_expected)
		write_arg_by_type(ctx, 0);
	return STATUS_OK;
}

int g_forced_status;
int fill_status(filler_context *) { return g_forced_status; }

/* Records what the recorder handed over. */
filler_context g_last_ctx;
int capture_ctx(filler_context *ctx)
{
	g_last_ctx = *ctx;
	return fill_numbers(ctx);
}

class RecorderTest : public SimTest {
protected:
	void SetUp() override
	{
		SimTest::SetUp();
		sim::set_time(5 * NS_PER_SEC);
		table.assign(g_ppm_events, g_ppm_events + PPM_EVENT_COUNT);
		for (filler_entry &e : table)
			e.filler = fill_numbers;
		table[EV_GENERIC_X].filler = nullptr;  /* set per test */
		g_filler_table = table.data();
		c = make_test_consumer(S);
		c->tp_set = ~0U;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			plat_set_bit(c->syscall_mask, nr);
		consumer_list_refresh_selection();
		regs = {};
	}
	void TearDown() override
	{
		free_test_consumer(c);
		SimTest::TearDown();
	}

	int syscall_exit(plat_u32 event_type, plat_s64 ret, plat_u32 flags = 0, plat_u32 nr = 57)
	{
		regs.ret = ret;
		probe_data pd = {};
		pd.category = PC_SYSCALL;
		pd.regs = &regs;
		pd.syscall_nr = nr;
		return record_event_consumer(c, event_type, flags, plat_time_real_ns(), &pd, TP_SYS_EXIT);
	}

	ppm_ring &ring(plat_u32 cpu = 0) { return c->ring_buffers[cpu]; }
	ppm_ring_info &info(plat_u32 cpu = 0) { return *c->ring_buffers[cpu].info; }

	std::vector<filler_entry> table;
	ppm_consumer *c = nullptr;
	plat_syscall_regs regs;
};

TEST(RingArithmetic, FreeSpaceAndRoomAtHead)
{
	struct { plat_u32 head, tail, free, room; } cases[] = {
		{0, 0, S - 1, S - 1},                 /* a new ring */
		{100, 101, 0, 0},                     /* full */
		{S - 10, S - 10, S - 1, S - 1},       /* empty, near the end: the area follows itself */
		{200, 100, S - 101, S - 101},
		{100, 200, 99, 99},
		{S - 1, 0, 0, 0},                     /* full across the end */
		{0, S - 1, S - 2, S - 2},
		{0, S, 0, 0},                         /* tail outside the area: no space */
		{0, 0xffffffffu, 0, 0},
	};
	for (const auto &k : cases) {
		plat_u32 free = ring_free_space(k.head, k.tail, S);
		EXPECT_EQ(free, k.free) << "head " << k.head << " tail " << k.tail;
		EXPECT_EQ(ring_room_at_head(free, k.head, S), k.room) << "head " << k.head;
	}
}

/* The recorder reserves the generic exit with its body's parameter count,
 * a constant, instead of the catalogue's: they must agree. */
TEST(RecorderConstants, GenericExitReservedWithTheCatalogueCount)
{
	EXPECT_EQ(g_event_info[PPME_GENERIC_X].nparams, GENERIC_BODY_PARAMS);
}

TEST_F(RecorderTest, NewRingIsEmptyAndZeroed)
{
	EXPECT_EQ(info().head, 0u);
	EXPECT_EQ(info().tail, 0u);
	EXPECT_EQ(ring().busy, 0);
	EXPECT_TRUE(ring().ring_ready);
	const plat_u8 *page = reinterpret_cast<const plat_u8 *>(&info());
	for (plat_u32 i = 0; i < PPM_PAGE_SIZE; i++)
		ASSERT_EQ(page[i], 0) << "byte " << i << " of the shared page";
	EXPECT_EQ(sim::log_count("orvik: initializing ring buffer for CPU 0"), 1);
	EXPECT_EQ(sim::log_count("orvik: CPU buffer initialized, size=16384"), 4);
}

TEST_F(RecorderTest, HeaderAndLengthsAreWrittenByteForByte)
{
	plat_task t;
	t.pid = 4242;
	sim::set_current_task(&t);
	regs.args[0] = 3;
	regs.args[1] = 0xabcdef;
	ASSERT_EQ(syscall_exit(EV_CLOSE_X, -2), 1);

	const plat_u8 *rec = ring().data;
	ppm_event_header hdr;
	memcpy(&hdr, rec, sizeof(hdr));
	EXPECT_EQ(hdr.timestamp_ns, 5 * NS_PER_SEC);
	EXPECT_EQ(hdr.thread_id, 4242u);
	EXPECT_EQ(hdr.event_type, EV_CLOSE_X);
	EXPECT_EQ(hdr.param_count, 2u);
	EXPECT_EQ(hdr.record_length, 26u + 4 + 8 + 8);
	const plat_u8 lengths[] = {8, 0, 8, 0};
	EXPECT_EQ(memcmp(rec + 26, lengths, 4), 0);
	EXPECT_EQ(info().head, hdr.record_length);
	EXPECT_EQ(ring().committed_count, 1u);
	EXPECT_EQ(info().evt_count, 1u);
}

TEST_F(RecorderTest, EmptyEventIsHeaderOnly)
{
	table[EV_GETSOCKNAME_X].filler = nullptr;  /* no filler: logged, published empty */
	ASSERT_EQ(syscall_exit(EV_GETSOCKNAME_X, 0), 1);
	auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].hdr.record_length, 26u);
	EXPECT_EQ(recs[0].hdr.param_count, 0u);
	EXPECT_EQ(sim::log_count("orvik: corrupted filler for event type 39: NULL callback"), 1);
}

TEST_F(RecorderTest, RecordWrapsThroughTheSecondMapping)
{
	table[EV_READ_X].filler = fill_read_like;
	const plat_u32 fixed = 26 + 8 + 8 + 8 + 4;  /* header, lengths, res, fd, size */
	struct { plat_u32 start, record, expect_head; } cases[] = {
		{S - 40, 100, 60},   /* 60 bytes past the end land at the start */
		{S - 100, 100, 0},   /* ends exactly at the end: nothing at the start */
		{S - 26, 26 + 8 + fixed, 8 + fixed},  /* only the header fits before the end */
	};
	for (const auto &k : cases) {
		ring().head = k.start;
		info().head = k.start;
		info().tail = k.start;
		memset(ring().data, 0xee, 128);
		regs.args[5] = k.record - fixed;
		ASSERT_EQ(syscall_exit(EV_READ_X, 0), 1);
		EXPECT_EQ(info().head, k.expect_head);
		/* The part past the end is at the start, up to the new head and
		 * not a byte further: size, the record's last parameter, ends
		 * there. */
		if (k.expect_head) {
			plat_u32 size_param;
			memcpy(&size_param, ring().data + k.expect_head - 4, 4);
			EXPECT_EQ(size_param, (plat_u32)regs.args[2]);
		}
		EXPECT_EQ(ring().data[k.expect_head], 0xee) << "nothing past the record";
		auto recs = read_ring(c, 0);
		ASSERT_EQ(recs.size(), 1u);
		EXPECT_EQ(recs[0].hdr.record_length, k.record);
		ASSERT_EQ(recs[0].params[1].size(), k.record - fixed);
		for (size_t i = 0; i < recs[0].params[1].size(); i++)
			ASSERT_EQ(recs[0].params[1][i], (plat_u8)i) << "byte " << i;
		info().tail = info().head;
	}
}

TEST_F(RecorderTest, SpaceChecks)
{
	/* Free space below the header and length table: drop_buf only. */
	ring().head = 100;
	info().head = 100;
	info().tail = 100 + 26 + 2 * 2;  /* free = 29 < 30 */
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 0);
	EXPECT_EQ(info().drop_buf, 1u);
	EXPECT_EQ(info().drop_buf_close_exit, 0u);
	EXPECT_EQ(info().evt_count, 1u);

	/* Exactly the header and the length table: the first value has no room. */
	info().tail = 100 + 26 + 2 * 2 + 1;  /* free = 30 */
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 0);
	EXPECT_EQ(info().drop_buf, 2u);
	EXPECT_EQ(info().drop_buf_close_exit, 1u);
	EXPECT_EQ(info().head, 100u) << "nothing published";

	/* A tail the consumer moved outside the data area: no write anywhere. */
	info().tail = S + 5;
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 0);
	EXPECT_EQ(info().drop_buf, 3u);
	EXPECT_EQ(ring().head, 100u);
}

TEST_F(RecorderTest, HeadComesFromTheModuleNotFromTheSharedPage)
{
	ASSERT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);
	plat_u32 head = ring().head;
	info().head = S + 100000;  /* a consumer scribbles on the shared page */
	ASSERT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);
	EXPECT_EQ(ring().head, 2 * head);
	EXPECT_EQ(info().head, 2 * head) << "the true head is published again";
}

TEST_F(RecorderTest, FillerStatusTable)
{
	table[EV_OPENAT_X].filler = fill_status;
	/* A filler's own failure is not a full ring: drop_filler, in the
	 * spare room of the ring-info page, counts it. */
	struct { int status; plat_u64 drop_buf, open_x, drop_pf, drop_filler; } cases[] = {
		{STATUS_NO_ROOM, 1, 1, 0, 0},
		{STATUS_BAD_USER_MEMORY, 0, 0, 1, 0},
		{STATUS_BROKEN, 0, 0, 0, 1},
		{STATUS_SKIP, 0, 0, 0, 0},
		{7, 0, 0, 0, 1},
		{-99, 0, 0, 0, 1},
	};
	for (const auto &k : cases) {
		memset(&info().evt_count, 0, sizeof(ppm_ring_info) - 8);
		ring_info_spare(&info())->drop_filler = 0;
		g_forced_status = k.status;
		EXPECT_EQ(syscall_exit(EV_OPENAT_X, 3), 0) << k.status;
		EXPECT_EQ(info().drop_buf, k.drop_buf) << k.status;
		EXPECT_EQ(info().drop_buf_open_x, k.open_x) << k.status;
		EXPECT_EQ(info().drop_pf, k.drop_pf) << k.status;
		EXPECT_EQ(ring_info_spare(&info())->drop_filler, k.drop_filler) << k.status;
		EXPECT_EQ(info().evt_count, 1u) << k.status;
		EXPECT_EQ(info().head, 0u) << k.status;
	}
}

TEST_F(RecorderTest, CategoryCountersByEventCode)
{
	table[0].filler = fill_status;
	g_forced_status = STATUS_NO_ROOM;
	struct { plat_u32 code; plat_u64 ppm_ring_info::*counter; } cases[] = {
		{306, &ppm_ring_info::drop_buf_open_e}, {337, &ppm_ring_info::drop_buf_open_x},
		{5, &ppm_ring_info::drop_buf_close_exit}, {22, &ppm_ring_info::drop_buf_connect_e},
		{23, &ppm_ring_info::drop_buf_connect_x}, {391, &ppm_ring_info::drop_buf_dir_file_x},
		{453, &ppm_ring_info::drop_buf_other_x}, {186, &ppm_ring_info::drop_buf_proc_exit},
		{335, &ppm_ring_info::drop_buf_clone_fork_x}, {331, &ppm_ring_info::drop_buf_execve_x},
	};
	for (const auto &k : cases) {
		table[k.code].filler = fill_status;
		memset(&info().evt_count, 0, sizeof(ppm_ring_info) - 8);
		probe_data pd = {};
		EXPECT_EQ(record_event_consumer(c, k.code, UF_KEEP, 1, &pd, TP_INTERNAL), 0);
		EXPECT_EQ(info().*k.counter, 1u) << "code " << k.code;
		EXPECT_EQ(info().drop_buf, 1u) << "code " << k.code;
	}
	/* Codes outside the table feed drop_buf alone. */
	table[EV_READ_X].filler = fill_status;
	memset(&info().evt_count, 0, sizeof(ppm_ring_info) - 8);
	EXPECT_EQ(syscall_exit(EV_READ_X, 0), 0);
	plat_u64 sum = 0;
	for (plat_u64 *p = &info().drop_buf_clone_fork_x; p <= &info().drop_buf_proc_exit; p++)
		sum += *p;
	EXPECT_EQ(sum, 0u);
	EXPECT_EQ(info().drop_buf, 1u);
}

/* The test-only parameter makes one event's filler fail: that event is a
 * filler's drop, the others are written. */
TEST_F(RecorderTest, TheBrokenFillerParameterFailsThatEventOnly)
{
	g_broken_filler_event = EV_BIND_X;
	EXPECT_EQ(syscall_exit(EV_BIND_X, 0), 0);
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);
	g_broken_filler_event = ~0u;
	EXPECT_EQ(ring_info_spare(&info())->drop_filler, 1u);
	EXPECT_EQ(info().drop_buf, 0u);
	EXPECT_EQ(syscall_exit(EV_BIND_X, 0), 1);
}

TEST_F(RecorderTest, WrongParameterCountIsLoggedAndDropped)
{
	table[EV_BIND_X].filler = fill_one_short;
	EXPECT_EQ(syscall_exit(EV_BIND_X, 0), 0);
	EXPECT_EQ(sim::log_count("orvik: corrupted filler for event type 21 (added 2 args, should have added 3)"), 1);
	EXPECT_EQ(info().drop_buf, 0u) << "not a full ring";
	EXPECT_EQ(ring_info_spare(&info())->drop_filler, 1u);
	EXPECT_EQ(info().head, 0u);
}

/* A broken event on a busy machine: one error line per kind and event
 * code, however often it fires, and every one of them still counted. */
TEST_F(RecorderTest, DataPathErrorsAreLoggedOncePerEventCodeAndAllCounted)
{
	table[EV_BIND_X].filler = fill_one_short;
	table[EV_CLOSE_X].filler = fill_one_short;
	table[EV_GENERIC_X].filler = nullptr;
	sim::clear_log();
	for (int i = 0; i < 1000; i++) {
		syscall_exit(EV_BIND_X, 0);
		syscall_exit(EV_CLOSE_X, 0);
		syscall_exit(EV_GENERIC_X, 0);
		info().tail = info().head;  /* the consumer keeps up */
	}
	EXPECT_EQ(sim::log_count("corrupted filler for event type 21 (added 2 args, should have added 3)"), 1);
	EXPECT_EQ(sim::log_count("corrupted filler for event type 5 (added 1 args, should have added 2)"), 1);
	EXPECT_EQ(sim::log_count("corrupted filler for event type 1: NULL callback"), 1);
	/* An event with parameters but no filler also has the wrong count. */
	EXPECT_EQ(sim::log_count("corrupted filler for event type 1 (added 0 args, should have added 2)"), 1);
	for (const auto &l : sim::log())
		EXPECT_NE(l.text.find("corrupted filler for event type"), std::string::npos) << l.text;
	EXPECT_EQ(sim::log().size(), 4u);
	EXPECT_EQ(ring_info_spare(&info())->drop_filler, 3000u) << "every one of them";
	EXPECT_EQ(info().drop_buf, 0u);
	EXPECT_EQ(info().evt_count, 3000u);
}

TEST_F(RecorderTest, SelectionByTracepointSyscallAndFailedCalls)
{
	/* No sys_exit in tp_set: nothing, not even sampling state changes. */
	c->tp_set = ~(1U << TP_SYS_EXIT);
	consumer_set_dropping_mode(c, 1);
	c->sampling_interval = 0;
	consumer_set_marker_pending(c, &c->drop_enter_pending, 1);
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 0);
	EXPECT_EQ(info().evt_count, 0u);
	EXPECT_EQ(c->is_dropping, 0u);
	EXPECT_EQ(c->drop_enter_pending, 1u);
	c->tp_set = ~0U;
	consumer_set_dropping_mode(c, 0);
	consumer_set_marker_pending(c, &c->drop_enter_pending, 0);

	/* The system call is not in the mask. */
	plat_clear_bit(c->syscall_mask, 57);
	consumer_list_refresh_selection();
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 0);
	EXPECT_EQ(info().evt_count, 0u);
	plat_set_bit(c->syscall_mask, 57);
	consumer_list_refresh_selection();

	/* drop_failed: a failed exit is neither written nor counted; the enter
	 * event of the same call is written. */
	c->drop_failed = true;
	EXPECT_EQ(syscall_exit(EV_OPENAT_X, -1, 0, 56), 0);
	EXPECT_EQ(info().evt_count, 0u);
	regs.ret = -1;
	probe_data pd = {};
	pd.category = PC_SYSCALL;
	pd.regs = &regs;
	pd.syscall_nr = 56;
	EXPECT_EQ(record_event_consumer(c, EV_OPENAT_E, UF_USED, 1, &pd, TP_SYS_ENTER), 1);
	EXPECT_EQ(syscall_exit(EV_OPENAT_X, 3, 0, 56), 1);
	EXPECT_EQ(info().evt_count, 2u);
}

TEST_F(RecorderTest, ContextHandedToTheFiller)
{
	table[EV_CLOSE_X].filler = capture_ctx;
	for (int i = 0; i < 6; i++)
		regs.args[i] = 100 + i;
	ASSERT_EQ(syscall_exit(EV_CLOSE_X, 0, UF_USED, 57), 1);
	EXPECT_EQ(g_last_ctx.consumer, c);
	EXPECT_EQ(g_last_ctx.syscall_nr, 57);
	EXPECT_EQ(g_last_ctx.args[0], 100u);
	EXPECT_EQ(g_last_ctx.args[5], 105u);
	EXPECT_EQ(g_last_ctx.params_expected, 2u);
	EXPECT_EQ(g_last_ctx.body_room, S - 1 - 26);
	EXPECT_EQ(g_last_ctx.data_room, S - 1 - 26 - 4);
	EXPECT_EQ(g_last_ctx.data_offset, 4u);
	EXPECT_EQ(g_last_ctx.record_body, ring().data + 26);
	EXPECT_EQ(g_last_ctx.string_storage, ring().string_storage);
	EXPECT_EQ(g_last_ctx.dpid, 1);

	/* Non-syscall events get syscall_nr -1 and no registers. */
	probe_data pd = {};
	pd.category = PC_CONTEXT;
	pd.first_task = 0x1111;
	pd.second_task = 0x2222;
	table[186].filler = capture_ctx;
	ASSERT_EQ(record_event_consumer(c, 186, UF_KEEP, 1, &pd, TP_SCHED_PROCESS_EXIT), 1);
	EXPECT_EQ(g_last_ctx.syscall_nr, -1);
	EXPECT_EQ(g_last_ctx.user_regs, nullptr);
	EXPECT_EQ(g_last_ctx.sched_prev, 0x1111u);
	EXPECT_EQ(g_last_ctx.sched_next, 0x2222u);
	EXPECT_EQ(info().switch_count, 1u) << "context events count as switches";
}

TEST_F(RecorderTest, SignalSenderRule)
{
	table[232].filler = capture_ctx;
	plat_siginfo user_sent = {321, 0};
	plat_siginfo kernel_sent = {321, 1};
	plat_siginfo queued = {321, -1};
	struct { plat_s32 sig; plat_siginfo *info; plat_s32 spid; } cases[] = {
		{15, &user_sent, 321}, {15, &kernel_sent, 0}, {2, &queued, 321},
		{9, &kernel_sent, 321}, {17, &kernel_sent, 321}, {40, &kernel_sent, 321},
		{64, &kernel_sent, 321}, {11, &user_sent, 0}, {15, nullptr, 0}, {65, &user_sent, 0},
	};
	for (const auto &k : cases) {
		probe_data pd = {};
		pd.category = PC_SIGNAL;
		pd.signo = k.sig;
		pd.siginfo = k.info;
		ASSERT_EQ(record_event_consumer(c, 232, UF_USED | UF_SKIP, 1, &pd, TP_SIGNAL_DELIVER), 1);
		EXPECT_EQ(g_last_ctx.signo, k.sig);
		EXPECT_EQ(g_last_ctx.spid, k.spid) << "signal " << k.sig;
	}
}

TEST_F(RecorderTest, ForkEventIsAttributedToTheChild)
{
	tracepoint_fillers tf = {nullptr, fill_numbers};
	g_tracepoint_fillers = &tf;
	plat_task child;
	child.pid = 777;
	probe_data pd = {};
	pd.category = PC_FORK;
	pd.child = &child;
	ASSERT_EQ(record_event_consumer(c, 223, UF_KEEP, 1, &pd, TP_SCHED_PROC_FORK), 1);
	auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].hdr.thread_id, 777u);
	EXPECT_EQ(recs[0].hdr.event_type, 223);
}

TEST_F(RecorderTest, NestingGuardRefusesASecondWriter)
{
	ring().busy = 1;  /* a recorder call already owns this ring */
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 0);
	EXPECT_EQ(info().busy_count, 1u);
	EXPECT_EQ(info().evt_count, 0u);
	EXPECT_EQ(ring().busy, 1);
	ring().busy = 0;
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);
	EXPECT_EQ(ring().busy, 0);
}

TEST_F(RecorderTest, HotplugIsReportedOnceAndNothingIsReplaced)
{
	table[PPME_CPU_HOTPLUG_E] = g_ppm_events[PPME_CPU_HOTPLUG_E];
	/* CPU 3 comes online after the consumer was created. */
	ring_release(&ring(3));
	sim::set_current_cpu(3);
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 0);
	EXPECT_EQ(c->hotplug_cpu, 3);

	sim::set_current_cpu(0);
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);
	EXPECT_EQ(c->hotplug_cpu, -1);
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);

	auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), 3u);
	EXPECT_EQ(recs[0].hdr.event_type, PPME_CPU_HOTPLUG_E);
	EXPECT_EQ(param_u64(recs[0], 0), 3u) << "cpu";
	EXPECT_EQ(param_u64(recs[0], 1), 0u) << "action";
	EXPECT_EQ(recs[1].hdr.event_type, EV_CLOSE_X);
	EXPECT_EQ(recs[2].hdr.event_type, EV_CLOSE_X);
	EXPECT_EQ(info().switch_count, 0u) << "the hotplug event is no switch";

	/* Events on other CPUs do not report it. */
	ring_release(&ring(3));
	sim::set_current_cpu(3);
	syscall_exit(EV_CLOSE_X, 0);
	sim::set_current_cpu(1);
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);
	EXPECT_EQ(c->hotplug_cpu, 3);
	EXPECT_EQ(read_ring(c, 1).size(), 1u);
}

TEST_F(RecorderTest, HotplugReportWaitsForRoom)
{
	ring_release(&ring(2));
	sim::set_current_cpu(2);
	syscall_exit(EV_CLOSE_X, 0);
	sim::set_current_cpu(0);
	info().tail = 0;
	ring().head = S - 20;  /* free = 19: neither record fits */
	info().head = S - 20;
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 0);
	EXPECT_EQ(c->hotplug_cpu, 2) << "kept until it was written";
}

/* Another CPU may find itself without a ring while the report is being
 * written: the report is claimed by one exchange, so that CPU is reported
 * next instead of being cleared with the first. */
int g_other_cpu_found;
int hotplug_filler_meeting_another_cpu(filler_context *ctx)
{
	consumer_set_cpu_to_report(ctx->consumer, (plat_s16)g_other_cpu_found);
	return g_ppm_events[PPME_CPU_HOTPLUG_E].filler(ctx);
}

TEST_F(RecorderTest, HotplugReportClaimedOnceKeepsACpuFoundMeanwhile)
{
	table[PPME_CPU_HOTPLUG_E].filler = hotplug_filler_meeting_another_cpu;
	g_other_cpu_found = 2;
	consumer_set_cpu_to_report(c, 3);
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);
	EXPECT_EQ(c->hotplug_cpu, 2) << "found while CPU 3 was reported";

	table[PPME_CPU_HOTPLUG_E] = g_ppm_events[PPME_CPU_HOTPLUG_E];
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);
	EXPECT_EQ(c->hotplug_cpu, -1);
	auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), 4u);
	EXPECT_EQ(recs[0].hdr.event_type, PPME_CPU_HOTPLUG_E);
	EXPECT_EQ(param_u64(recs[0], 0), 3u);
	EXPECT_EQ(recs[2].hdr.event_type, PPME_CPU_HOTPLUG_E);
	EXPECT_EQ(param_u64(recs[2], 0), 2u);
}

/* A consumer made while CPU 0 was offline has no ring there: its reports go
 * to the lowest CPU that has one. */
TEST_F(RecorderTest, HotplugReportOfAConsumerMadeWhileCpu0WasOffline)
{
	free_test_consumer(c);
	table[PPME_CPU_HOTPLUG_E] = g_ppm_events[PPME_CPU_HOTPLUG_E];
	sim::set_cpu_online(0, false);
	sim::set_cpu_online(1, false);
	c = make_test_consumer(S);
	c->tp_set = ~0U;
	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		plat_set_bit(c->syscall_mask, nr);
	consumer_list_refresh_selection();
	EXPECT_EQ(c->report_cpu, 2u);

	sim::set_cpu_online(0, true);
	sim::set_current_cpu(0);
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 0);
	EXPECT_EQ(c->hotplug_cpu, 0);

	sim::set_current_cpu(3);
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);
	EXPECT_EQ(c->hotplug_cpu, 0) << "only the report CPU reports";
	sim::set_current_cpu(2);
	EXPECT_EQ(syscall_exit(EV_CLOSE_X, 0), 1);
	EXPECT_EQ(c->hotplug_cpu, -1);
	auto recs = read_ring(c, 2);
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].hdr.event_type, PPME_CPU_HOTPLUG_E);
	EXPECT_EQ(param_u64(recs[0], 0), 0u) << "CPU 0 is the one without a ring";
}

class SamplingTest : public RecorderTest {
protected:
	void SetUp() override
	{
		RecorderTest::SetUp();
		table[PPME_DROP_E] = g_ppm_events[PPME_DROP_E];
		table[PPME_DROP_X] = g_ppm_events[PPME_DROP_X];
		consumer_set_dropping_mode(c, 1);
	}
	int at(plat_u64 p, plat_u32 event = EV_GENERIC_X, plat_u32 flags = 0)
	{
		sim::set_time(7 * NS_PER_SEC + p);
		return syscall_exit(event, 0, flags);
	}
	std::vector<plat_u32> codes()
	{
		std::vector<plat_u32> v;
		for (const auto &r : read_ring(c, 0))
			v.push_back(r.hdr.event_type);
		return v;
	}
};

TEST_F(SamplingTest, RatioTwoDropsTheSecondHalfOfEverySecond)
{
	table[EV_GENERIC_X].filler = fill_numbers;
	c->sampling_ratio = 2;
	c->sampling_interval = 500000000;
	EXPECT_EQ(at(0), 1);
	EXPECT_EQ(at(499999999), 1);
	EXPECT_EQ(at(500000000), 0);  /* drop enter, event dropped */
	EXPECT_EQ(c->is_dropping, 1u);
	EXPECT_EQ(at(999999999), 0);  /* still dropping, no second marker */
	EXPECT_EQ(at(NS_PER_SEC + 10), 1);  /* drop exit, then the event */
	EXPECT_EQ(c->is_dropping, 0u);
	std::vector<plat_u32> expect = {1, 1, PPME_DROP_E, PPME_DROP_X, 1};
	EXPECT_EQ(codes(), expect);
	auto recs = read_ring(c, 0);
	EXPECT_EQ(param_u64(recs[2], 0), 2u) << "markers carry the sampling ratio";
	EXPECT_EQ(recs[2].hdr.timestamp_ns, 7 * NS_PER_SEC + 500000000) << "same timestamp as its event";
}

TEST_F(SamplingTest, RatioOneKeepsEverythingButTheFilteredCases)
{
	table[EV_GENERIC_X].filler = fill_numbers;
	c->sampling_interval = 1000000000;
	EXPECT_EQ(at(999999999), 1);
	EXPECT_EQ(at(5, EV_GENERIC_X, UF_SKIP), 0);
	EXPECT_EQ(at(5, EV_GENERIC_X, UF_KEEP), 1);
	/* close and bind exits that failed, even with UF_KEEP */
	regs.ret = -9;
	probe_data pd = {};
	pd.category = PC_SYSCALL;
	pd.regs = &regs;
	pd.syscall_nr = 57;
	EXPECT_EQ(record_event_consumer(c, EV_CLOSE_X, UF_USED | UF_KEEP, 1, &pd, TP_SYS_EXIT), 0);
	EXPECT_EQ(record_event_consumer(c, EV_BIND_X, UF_USED, 1, &pd, TP_SYS_EXIT), 0);
	/* fcntl: only F_DUPFD, F_SETFD and F_DUPFD_CLOEXEC are sampled */
	struct { plat_u64 cmd; int kept; } fcntl_cases[] = {{3, 0}, {0, 1}, {2, 1}, {1030, 1}, {1, 0}};
	for (const auto &k : fcntl_cases) {
		regs.args[1] = k.cmd;
		EXPECT_EQ(syscall_exit(EV_FCNTL_X, 0, UF_USED), k.kept) << "fcntl cmd " << k.cmd;
	}
	EXPECT_EQ(c->is_dropping, 0u);
}

TEST_F(SamplingTest, UnwrittenMarkerStaysPendingAndIsRetried)
{
	table[EV_GENERIC_X].filler = fill_numbers;
	c->sampling_ratio = 2;
	c->sampling_interval = 500000000;
	g_verbose = true;
	/* A full ring when sampling starts dropping: the marker is pending. */
	ring().head = 10;
	info().head = 10;
	info().tail = 20;
	EXPECT_EQ(at(600000000), 0);
	EXPECT_EQ(c->drop_enter_pending, 1u);
	/* Room again: the next call writes the pending marker first. */
	info().tail = 10;
	EXPECT_EQ(at(NS_PER_SEC + 100), 1);
	EXPECT_EQ(c->drop_enter_pending, 0u);
	EXPECT_EQ(sim::log_count("drop enter event delayed insert"), 1);
	std::vector<plat_u32> expect = {PPME_DROP_E, PPME_DROP_X, 1};
	EXPECT_EQ(codes(), expect);
}

/* Switching dropping mode off leaves the dropping window and forgets the
 * markers still pending, so switching it on again writes no drop exit for a
 * window that closed with the mode. */
TEST_F(SamplingTest, SwitchingOffClearsTheDroppingState)
{
	table[EV_GENERIC_X].filler = fill_numbers;
	consumer_list_add_front(c);
	auto set_mode = [&](bool on) {
		const plat_u32 cmd = on ? PPM_IOCTL_ENABLE_DROPPING_MODE : PPM_IOCTL_DISABLE_DROPPING_MODE;
		ASSERT_EQ(ppm_ioctl(c->consumer_id, cmd, 2), 0);
	};
	set_mode(true);
	EXPECT_EQ(at(600000000), 0);
	ASSERT_EQ(c->is_dropping, 1u);
	set_mode(false);
	EXPECT_EQ(c->is_dropping, 0u);
	set_mode(true);
	EXPECT_EQ(at(NS_PER_SEC + 100), 1);
	std::vector<plat_u32> expect = {PPME_DROP_E, 1};
	EXPECT_EQ(codes(), expect) << "no drop exit after the switch";

	/* A pending marker goes with the mode too. */
	consumer_set_marker_pending(c, &c->drop_exit_pending, 1);
	consumer_set_marker_pending(c, &c->drop_enter_pending, 1);
	set_mode(false);
	EXPECT_EQ(c->drop_enter_pending, 0u);
	EXPECT_EQ(c->drop_exit_pending, 0u);
	set_mode(true);
	EXPECT_EQ(at(NS_PER_SEC + 200), 1);
	expect.push_back(1);
	EXPECT_EQ(codes(), expect) << "no pending marker after the switch";
	consumer_list_del(c);
}

/* The recorder tests one word for the rare states (markers pending,
 * dropping mode, a CPU to report) and the states themselves only when a
 * bit is up. Each step changes states the way the module does, then
 * records: the word must never be down while a state is on (a marker or
 * a report would be skipped, sampling ignored), and once the states are
 * off again the word is too (every record would take the long way). */
TEST_F(SamplingTest, RareConditionsWordFollowsEveryStateChange)
{
	table[EV_GENERIC_X].filler = fill_numbers;
	table[PPME_CPU_HOTPLUG_E] = g_ppm_events[PPME_CPU_HOTPLUG_E];
	consumer_list_add_front(c);
	auto ioctl = [&](plat_u32 cmd, plat_u64 arg) {
		ASSERT_EQ(ppm_ioctl(c->consumer_id, cmd, arg), 0);
	};
	/* No room at all, and all the room again (as a reader that caught up). */
	bool full = false;
	auto fill_ring = [&] {
		info().tail = (ring().head + 1) % S;
		full = true;
	};
	auto drain_ring = [&] {
		info().tail = ring().head;
		full = false;
	};
	struct step {
		const char *what;
		std::function<void()> change;
		plat_u64 at_ns;        /* within the second: the window */
		plat_u32 cpu;
		int recorded;
		std::vector<plat_u32> codes; /* what CPU 0's ring gained */
		plat_u32 word;         /* the bits up after the record */
	};
	const plat_u32 pending = RARE_MARKER_PENDING, dropping = RARE_DROPPING_MODE,
		       report = RARE_CPU_TO_REPORT;
	ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE, 0);
	const std::vector<step> steps = {
		{"nothing on", [] {}, 0, 0, 1, {1}, 0},
		{"dropping mode, kept window", [&] { ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2); },
		 100, 0, 1, {1}, dropping},
		{"dropped window: marker", [] {}, 600000000, 0, 0, {PPME_DROP_E}, dropping},
		{"kept window, full ring: exit marker pending", fill_ring, NS_PER_SEC + 100, 0, 0, {},
		 dropping | pending},
		{"room: the pending marker first", drain_ring, 2 * NS_PER_SEC + 100, 0, 1,
		 {PPME_DROP_X, 1}, dropping},
		{"mode off", [&] { ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE, 0); }, 700000000, 0, 1, {1},
		 0},
		{"a CPU without a ring", [&] { ring_release(&ring(3)); }, 100, 3, 0, {}, report},
		{"reported ahead of the next event", [] {}, 200, 0, 1, {PPME_CPU_HOTPLUG_E, 1}, 0},
		{"a report that waits for room", [&] { consumer_set_cpu_to_report(c, 3); fill_ring(); },
		 300, 0, 0, {}, report},
		{"written once there is room", drain_ring, 400, 0, 1, {PPME_CPU_HOTPLUG_E, 1}, 0},
		{"a marker left pending by a closed window, mode on",
		 [&] {
			 ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 2);
			 consumer_set_marker_pending(c, &c->drop_enter_pending, 1);
		 },
		 500, 0, 1, {PPME_DROP_E, 1}, dropping},
		{"mode off with a marker pending: both go",
		 [&] {
			 consumer_set_marker_pending(c, &c->drop_exit_pending, 1);
			 ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE, 0);
		 },
		 600, 0, 1, {1}, 0},
	};
	plat_u64 second = 10;
	for (const step &st : steps) {
		SCOPED_TRACE(st.what);
		st.change();
		const plat_u32 head_before = ring().head;
		sim::set_current_cpu(st.cpu);
		sim::set_time(second++ * NS_PER_SEC + st.at_ns);
		EXPECT_EQ(syscall_exit(EV_GENERIC_X, 0), st.recorded);
		sim::set_current_cpu(0);
		if (full) {
			EXPECT_TRUE(st.codes.empty());
			EXPECT_EQ(ring().head, head_before) << "nothing fits a full ring";
		} else {
			EXPECT_EQ(codes(), st.codes);
			drain_ring();
		}
		EXPECT_EQ(c->rare_conditions, st.word);
	}
	consumer_list_del(c);
}

TEST_F(RecorderTest, StatisticsLineOncePerSecondWithVerbose)
{
	g_verbose = true;
	ring().last_stats_time = 5 * NS_PER_SEC;
	sim::set_time(5 * NS_PER_SEC + 500);
	syscall_exit(EV_CLOSE_X, 0);
	EXPECT_EQ(sim::log_count("orvik: consumer:"), 0);
	sim::set_time(7 * NS_PER_SEC);
	syscall_exit(EV_CLOSE_X, 0, UF_QUIET);
	EXPECT_EQ(sim::log_count("orvik: consumer:"), 0) << "never from the scheduler";
	EXPECT_EQ(ring().last_stats_time, 5 * NS_PER_SEC);
	/* Every counter after evt_count a value of its own: 101, 102, ... */
	plat_u64 *later = &info().drop_buf;
	for (int k = 0; k < 14; k++)
		later[k] = 101 + k;
	syscall_exit(EV_CLOSE_X, 0);
	ASSERT_EQ(sim::log_count("orvik: consumer:"), 1);
	EXPECT_EQ(ring().last_stats_time, 7 * NS_PER_SEC);
	const std::string &line = sim::log().back().text;
	EXPECT_NE(line.find(" CPU:0, use:0%, ev:3, "), std::string::npos) << line;
	const std::string tail =
		", ev:3, dr_buf:101, dr_buf_clone_fork_x:102, dr_buf_execve_x:103, dr_buf_connect_e:104, "
		"dr_buf_connect_x:105, dr_buf_open_e:106, dr_buf_open_x:107, dr_buf_dir_file_x:108, "
		"dr_buf_other_x:109, dr_buf_close_exit:110, dr_buf_proc_exit:111, dr_pf:112, pr:113, cs:114";
	ASSERT_GE(line.size(), tail.size());
	EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
	EXPECT_EQ(sim::log().back().level, PLAT_LOG_INFO);

	/* Without verbose nothing is logged, but the time still advances. */
	g_verbose = false;
	sim::set_time(9 * NS_PER_SEC);
	syscall_exit(EV_CLOSE_X, 0);
	EXPECT_EQ(sim::log_count("orvik: consumer:"), 1);
	EXPECT_EQ(ring().last_stats_time, 9 * NS_PER_SEC);
}

TEST_F(RecorderTest, QuietCallsLogNothing)
{
	/* A context switch with everything that could log: no filler, verbose
	 * on, a pending marker, a hotplug report and a statistics line due. */
	table[152].filler = nullptr;
	table[PPME_DROP_E] = g_ppm_events[PPME_DROP_E];
	table[PPME_CPU_HOTPLUG_E] = g_ppm_events[PPME_CPU_HOTPLUG_E];
	g_verbose = true;
	consumer_set_marker_pending(c, &c->drop_enter_pending, 1);
	consumer_set_cpu_to_report(c, 2);
	ring().last_stats_time = 0;
	probe_data pd = {};
	pd.category = PC_CONTEXT;
	pd.first_task = 1;
	pd.second_task = 2;
	record_event_consumer(c, 152, UF_SKIP | UF_QUIET, 100 * NS_PER_SEC, &pd, TP_SCHED_SWITCH);
	EXPECT_EQ(c->drop_enter_pending, 0u) << "the marker was written";
	EXPECT_EQ(c->hotplug_cpu, -1) << "the hotplug report was written";
	EXPECT_EQ(sim::log().size(), 8u) << "only the ring set-up lines of the four CPUs";
}

} // namespace
