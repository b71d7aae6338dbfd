/*
 * Closing and reopening one ring while its writer runs: a closed ring takes
 * no records, and an open resets a ring only once every writer that saw it
 * open has left, so nothing written for the old ring shows up in the fresh
 * one.
 */
#include "devices_fixture.h"

#include <atomic>
#include <functional>
#include <future>

#include "main/recorder.h"
#include "platform/plat_atomic.h"
#include "ppm_events/param_writer.h"
#include "ppm_fillers/filler_table.h"

namespace {

/* The filler of the generic exit event in these tests; set per test. */
std::function<void()> g_while_filling;

int generic_exit_filler(filler_context *ctx)
{
	if (g_while_filling)
		g_while_filling();
	int res = write_number(ctx, (plat_u64)ctx->syscall_nr);
	if (res == STATUS_OK)
		res = write_number(ctx, (plat_u64)ctx->syscall_nr);
	return res;
}

class RingReopen : public DevicesTest {
protected:
	void SetUp() override
	{
		DevicesTest::SetUp();
		table.assign(g_ppm_events, g_ppm_events + PPM_EVENT_COUNT);
		table[PPME_GENERIC_X].filler = generic_exit_filler;
		g_filler_table = table.data();
		g_while_filling = nullptr;
		ASSERT_EQ(open_dev(0), 0);
		ASSERT_EQ(open_dev(1), 0);
		c = consumer();
		c->tp_set = 1u << TP_SYS_EXIT;
		plat_set_bit(c->syscall_mask, 100);
		consumer_list_refresh_selection();
		regs = {};
	}
	void TearDown() override
	{
		g_while_filling = nullptr;
		g_filler_table = g_ppm_events;
		DevicesTest::TearDown();
	}

	/* A generic exit on `cpu`, as the exit probe hands it over, inside a
	 * probe's read-side section. */
	int record_on(plat_u32 cpu)
	{
		sim::reader_scope probe;
		sim::set_current_cpu(cpu);
		probe_data pd = {};
		pd.category = PC_SYSCALL;
		pd.regs = &regs;
		pd.syscall_nr = 100;
		return record_event_consumer(c, PPME_GENERIC_X, UF_SKIP, plat_time_real_ns(), &pd,
					     TP_SYS_EXIT);
	}

	ppm_ring &ring(plat_u32 cpu) { return c->ring_buffers[cpu]; }

	std::vector<filler_entry> table;
	ppm_consumer *c = nullptr;
	plat_syscall_regs regs;
};

TEST_F(RingReopen, AClosedRingTakesNothingUntilItIsOpenedAgain)
{
	ASSERT_EQ(record_on(1), 1);
	ASSERT_EQ(close_dev(1), 0);
	const ppm_ring_info before = *ring(1).info;

	EXPECT_EQ(record_on(1), 0);
	EXPECT_EQ(memcmp(ring(1).info, &before, sizeof(before)), 0)
		<< "a closed ring is neither written nor counted";
	EXPECT_EQ(c->hotplug_cpu, -1) << "a closed ring is not a missing ring";
	EXPECT_EQ(record_on(0), 1) << "the other rings go on";

	ASSERT_EQ(open_dev(1), 0);
	EXPECT_EQ(record_on(1), 1);
	EXPECT_EQ(ring(1).info->evt_count, 1u);
}

/* A reopen waits for the grace period that began at the close, unless a
 * whole one has already passed; a ring that was never closed needs none. */
TEST_F(RingReopen, AnOpenWaitsForAGracePeriodOnlyWhereAWriterMaySeeTheClosedRing)
{
	ASSERT_EQ(open_dev(2), 0) << "never closed";
	const int after_first_opens = sim::rcu_sync_count();

	ASSERT_EQ(close_dev(1), 0);
	ASSERT_EQ(open_dev(1), 0);
	EXPECT_EQ(sim::rcu_sync_count(), after_first_opens + 1) << "a reopen right after the close";

	ASSERT_EQ(close_dev(2), 0);
	plat_synchronize_rcu();  /* a grace period passes meanwhile */
	const int passed = sim::rcu_sync_count();
	ASSERT_EQ(open_dev(2), 0);
	EXPECT_EQ(sim::rcu_sync_count(), passed) << "the close is a whole grace period ago";
}

/* What a reset under a running writer does (the open did this before it
 * waited): the writer publishes into the fresh ring a record that the fresh
 * counters never counted. This is the fault the next test rules out. */
TEST_F(RingReopen, AResetUnderARunningWriterLeavesAnUncountedRecord)
{
	g_while_filling = [&] { reset_ring_buffer(&ring(1)); };
	ASSERT_EQ(record_on(1), 1);

	EXPECT_EQ(ring(1).info->evt_count, 0u);
	EXPECT_NE(ring(1).info->head, 0u) << "an uncounted record in the fresh ring";
	ring_open(&ring(1));  /* the file of device 1 is still open */
}

/* The reopen-during-write race, made deterministic: the writer on CPU 1 is
 * inside its filler while the control path closes and reopens device 1. The
 * open must wait in its grace period until the writer has left; only then
 * may it reset the ring, so the fresh ring is empty and its counters agree. */
TEST_F(RingReopen, AReopenDuringAWriteResetsOnlyAfterTheWriterHasLeft)
{
	std::promise<void> filling;
	std::atomic<bool> reopened{false};
	g_while_filling = [&] {
		filling.set_value();
		/* Go on once the reopen waits for us, or has finished without
		 * waiting (the fault this test catches). */
		sim::wait_for_grace_waiter_or([&] { return reopened.load(); });
	};

	std::future<int> writer = std::async(std::launch::async, [&] { return record_on(1); });
	filling.get_future().wait();
	ASSERT_EQ(close_dev(1), 0);
	ASSERT_EQ(open_dev(1), 0);
	reopened = true;
	sim::notify_readers();
	EXPECT_EQ(writer.get(), 1) << "the record went to the old ring";

	EXPECT_EQ(ring(1).info->head, 0u) << "no record from before the reopen";
	EXPECT_EQ(ring(1).info->evt_count, 0u);
	EXPECT_EQ(ring(1).head, 0u);
	EXPECT_EQ(sim::grace_waiters(), 0);

	/* The fresh ring takes records as usual. */
	g_while_filling = nullptr;
	EXPECT_EQ(record_on(1), 1);
	EXPECT_EQ(ring(1).info->evt_count, 1u);
}

} // namespace
