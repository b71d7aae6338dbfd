/*
 * Attaching the probes: reference sets per tracepoint, registration with
 * the kernel for the first user only, removal after the last.
 */
#include "devices_fixture.h"

namespace {

class Attach : public DevicesTest {
protected:
	void SetUp() override
	{
		DevicesTest::SetUp();
		a = make_task(501);
		b = make_task(502);
		// A consumer belongs to the task that opened the device, so the current task is switched
		// before each open.
		as(a.get());
		ASSERT_EQ(open_dev(0), 0);
		as(b.get());
		ASSERT_EQ(open_dev(0), 0);
	}

	void as(plat_task *t) { sim::set_current_task(t); }

	// Leaves t as the current task for whatever the test calls next.
	long attach(plat_task *t, plat_u32 code)
	{
		as(t);
		return ioctl(0, PPM_IOCTL_ATTACH_TRACEPOINT, code);
	}

	long detach(plat_task *t, plat_u32 code)
	{
		as(t);
		return ioctl(0, PPM_IOCTL_DETACH_TRACEPOINT, code);
	}

	long select(plat_task *t, plat_u32 nr, bool on = true)
	{
		as(t);
		return ioctl(0, on ? PPM_IOCTL_ENABLE_SYSCALL : PPM_IOCTL_DISABLE_SYSCALL, nr);
	}

	bool sys_enter_live() { return sim::registered_probe(TP_SYS_ENTER) == sim::tracepoint_find("sys_enter"); }

	// The consumer's bit in the reference sets: index 1 gives 0x2. The task must have the device
	// open, as its consumer is dereferenced.
	plat_u32 bit(plat_task *t) { return 1u << consumer(t)->consumer_index; }

	std::unique_ptr<plat_task> a, b;
};

TEST_F(Attach, TwoConsumersShareOneRegistration)
{
	ASSERT_EQ(attach(a.get(), TP_SYS_EXIT), 0);
	ASSERT_EQ(attach(b.get(), TP_SYS_EXIT), 0);
	EXPECT_EQ(sim::tp_register_calls(), 1);
	EXPECT_EQ(sim::registered_probe(TP_SYS_EXIT), sim::tracepoint_find("sys_exit"));
	EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], bit(a.get()) | bit(b.get()));
	EXPECT_EQ(g_tracepoints_attached, 1u << TP_SYS_EXIT);
	EXPECT_EQ(consumer(a.get())->tp_set, 1u << TP_SYS_EXIT);

	ASSERT_EQ(detach(a.get(), TP_SYS_EXIT), 0);
	EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], bit(b.get()));
	EXPECT_NE(sim::registered_probe(TP_SYS_EXIT), nullptr);
	EXPECT_EQ(consumer(a.get())->tp_set, 0u);

	ASSERT_EQ(detach(b.get(), TP_SYS_EXIT), 0);
	EXPECT_EQ(sim::registered_probe(TP_SYS_EXIT), nullptr);
	EXPECT_EQ(sim::tp_unregister_calls(), 1);
	EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], 0u);
	EXPECT_EQ(g_tracepoints_attached, 0u);
}

TEST_F(Attach, RepeatedAttachAndDetachAreHarmless)
{
	ASSERT_EQ(attach(a.get(), TP_SCHED_SWITCH), 0);
	ASSERT_EQ(attach(a.get(), TP_SCHED_SWITCH), 0);
	EXPECT_EQ(sim::tp_register_calls(), 1);
	/* b never had it: its detach leaves a's probe alone. */
	ASSERT_EQ(detach(b.get(), TP_SCHED_SWITCH), 0);
	EXPECT_NE(sim::registered_probe(TP_SCHED_SWITCH), nullptr);
	EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], bit(a.get()));
	ASSERT_EQ(detach(a.get(), TP_SCHED_SWITCH), 0);
	// A second detach succeeds but has no bit left to clear, so the unregister count stays at 1.
	ASSERT_EQ(detach(a.get(), TP_SCHED_SWITCH), 0);
	EXPECT_EQ(sim::tp_unregister_calls(), 1);
}

TEST_F(Attach, EveryCodeReachesItsOwnRecord)
{
	const struct {
		plat_u32 code;
		const char *name;
	} codes[] = {{0, "sys_enter"},    {1, "sys_exit"},           {2, "sched_process_exit"},
		     {3, "sched_switch"}, {6, "signal_deliver"},     {7, "sched_process_fork"},
		     {8, "sched_process_exec"}};
	/* sys_enter is registered for a selection with an entry call. */
	ASSERT_EQ(select(a.get(), 56), 0);
	for (const auto &k : codes) {
		ASSERT_EQ(attach(a.get(), k.code), 0) << k.name;
		EXPECT_EQ(sim::registered_probe(k.code), sim::tracepoint_find(k.name)) << k.name;
	}
	EXPECT_EQ(consumer(a.get())->tp_set, 0x1cfu);
}

TEST_F(Attach, PageFaultCodesAreOnlyBookKept)
{
	// The request succeeds and sets both masks, yet no probe is registered, so the detach has none
	// to remove.
	ASSERT_EQ(attach(a.get(), TP_PAGE_FAULT_USER), 0);
	EXPECT_EQ(g_tracepoints_attached, 1u << TP_PAGE_FAULT_USER);
	EXPECT_EQ(consumer(a.get())->tp_set, 1u << TP_PAGE_FAULT_USER);
	EXPECT_EQ(sim::tp_register_calls(), 0);
	ASSERT_EQ(detach(a.get(), TP_PAGE_FAULT_USER), 0);
	EXPECT_EQ(sim::tp_unregister_calls(), 0);
	EXPECT_EQ(g_tracepoints_attached, 0u);
}

TEST_F(Attach, DestroyedConsumerDetachesAndZeroesTheHitCounters)
{
	ASSERT_EQ(select(a.get(), 203), 0);
	for (plat_u32 code : {0u, 1u, 3u})
		ASSERT_EQ(attach(a.get(), code), 0);
	for (plat_u32 cpu = 0; cpu < 4; cpu++)
		g_n_tracepoint_hit[cpu].hits = 50 + cpu;
	const int syncs = sim::tp_sync_count();

	as(a.get());
	ASSERT_EQ(close_dev(0, a.get()), 0);
	EXPECT_EQ(sim::tp_unregister_calls(), 3);
	EXPECT_EQ(g_tracepoints_attached, 0u);
	for (plat_u32 code : {0u, 1u, 3u})
		EXPECT_EQ(sim::registered_probe(code), nullptr);
	EXPECT_GT(sim::tp_sync_count(), syncs) << "no probe may run when the counters are cleared";
	for (plat_u32 cpu = 0; cpu < 4; cpu++)
		EXPECT_EQ(g_n_tracepoint_hit[cpu].hits, 0u) << cpu;
}

TEST_F(Attach, CountersStayWhileAProbeRemains)
{
	ASSERT_EQ(attach(a.get(), TP_SYS_ENTER), 0);
	ASSERT_EQ(attach(b.get(), TP_SYS_EXIT), 0);
	g_n_tracepoint_hit[1].hits = 9;
	ASSERT_EQ(detach(a.get(), TP_SYS_ENTER), 0);
	// b's sys_exit probe is still attached; the counters are cleared when the last tracepoint
	// goes, not the first.
	EXPECT_EQ(g_n_tracepoint_hit[1].hits, 9u);
	ASSERT_EQ(detach(b.get(), TP_SYS_EXIT), 0);
	EXPECT_EQ(g_n_tracepoint_hit[1].hits, 0u);
}

/* sys_enter is in use for every consumer that attaches it, but registered
 * only while one of them selects a call with an entry event (openat 56,
 * connect 203, openat2 437): each step of the table changes the set or the
 * selection of one consumer and names what must then hold. */
TEST_F(Attach, SysEnterIsRegisteredOnlyWhileAnEntryCallIsSelected)
{
	enum op { ATTACH, DETACH, SELECT, UNSELECT, CLOSE };
	const struct step {
		char who;
		op what;
		plat_u32 arg;
		bool live;
	} steps[] = {
		{'a', ATTACH, TP_SYS_ENTER, false}, /* in use, nothing to enter */
		{'a', SELECT, 0, false},            /* read: no entry event */
		{'b', SELECT, 203, false},          /* b selects connect, has no sys_enter */
		{'b', ATTACH, TP_SYS_ENTER, true},  /* now it has */
		{'a', SELECT, 437, true},
		{'b', UNSELECT, 203, true},         /* a's openat2 keeps it */
		{'a', UNSELECT, 437, false},
		{'a', SELECT, 56, true},
		{'a', DETACH, TP_SYS_ENTER, false}, /* b still uses it, selects nothing */
		{'b', SELECT, 56, true},
		{'b', CLOSE, 0, false},             /* closing drops b's selection */
	};
	int registrations = 0;
	for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); i++) {
		const step &s = steps[i];
		plat_task *t = s.who == 'a' ? a.get() : b.get();
		const bool was = sys_enter_live();
		long r = 0;
		switch (s.what) {
		case ATTACH: r = attach(t, s.arg); break;
		case DETACH: r = detach(t, s.arg); break;
		case SELECT: r = select(t, s.arg); break;
		case UNSELECT: r = select(t, s.arg, false); break;
		case CLOSE: as(t); r = close_dev(0, t); break;
		}
		ASSERT_EQ(r, 0) << "step " << i;
		EXPECT_EQ(sys_enter_live(), s.live) << "step " << i;
		registrations += !was && s.live;
		EXPECT_EQ(sim::tp_register_calls(), registrations) << "step " << i;
		/* The code stays in use (and in the consumer's set) throughout. */
		if (s.what != CLOSE && s.what != DETACH) {
			EXPECT_TRUE(g_tracepoints_attached & (1u << TP_SYS_ENTER)) << "step " << i;
		}
	}
	EXPECT_EQ(sim::tp_unregister_calls(), registrations);
}

/* Asking for the entry events of every call makes any selected call one
 * that sys_enter must see. */
TEST_F(Attach, EntryEventsMakeAnySelectedCallNeedSysEnter)
{
	ASSERT_EQ(attach(a.get(), TP_SYS_ENTER), 0);
	ASSERT_EQ(select(a.get(), 0), 0);
	EXPECT_FALSE(sys_enter_live());
	as(a.get());
	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_CAPTURE_EXTRAS, PPM_EXTRA_ENTRY_EVENTS), 0);
	EXPECT_TRUE(sys_enter_live());
	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_CAPTURE_EXTRAS, 0), 0);
	EXPECT_FALSE(sys_enter_live());

	/* Refused: the settings stay as they were. */
	sim::fail_tp_register(TP_SYS_ENTER, -PLAT_ENOMEM);
	EXPECT_EQ(ioctl(0, PPM_IOCTL_SET_CAPTURE_EXTRAS, PPM_EXTRA_ENTRY_EVENTS), -PLAT_ENOMEM);
	EXPECT_EQ(consumer(a.get())->capture_extras, 0u);
	EXPECT_FALSE(sys_enter_live());
	sim::fail_tp_register(TP_SYS_ENTER, 0);
}

/* A registration the selection asks for and the kernel refuses: the
 * command that asked fails and leaves nothing half done. */
TEST_F(Attach, RefusedSysEnterRegistrationUndoesItsCommand)
{
	sim::fail_tp_register(TP_SYS_ENTER, -PLAT_ENOMEM);
	/* The selection came first: the attach is refused. */
	ASSERT_EQ(select(a.get(), 56), 0);
	EXPECT_EQ(attach(a.get(), TP_SYS_ENTER), -PLAT_ENOMEM);
	EXPECT_EQ(consumer(a.get())->tp_set, 0u);
	EXPECT_EQ(g_tracepoints_refs[TP_SYS_ENTER], 0u);
	EXPECT_EQ(g_tracepoints_attached, 0u);
	/* The attach came first: the selection is refused. */
	ASSERT_EQ(attach(b.get(), TP_SYS_ENTER), 0);
	EXPECT_EQ(select(b.get(), 203), -PLAT_ENOMEM);
	EXPECT_FALSE(plat_test_bit(consumer(b.get())->syscall_mask, 203));
	EXPECT_FALSE(core_syscall_selected(203));
	EXPECT_TRUE(log_has("orvik: can't attach the sys_enter tracepoint"));
	EXPECT_FALSE(sys_enter_live());

	sim::fail_tp_register(TP_SYS_ENTER, 0);
	EXPECT_EQ(select(b.get(), 203), 0);
	EXPECT_TRUE(sys_enter_live());
}

/* The kernel's refusal reaches the caller, and the consumer is not told it
 * has a tracepoint it does not have. */
TEST_F(Attach, RegistrationFailureIsReported)
{
	sim::fail_tp_register(TP_SCHED_SWITCH, -PLAT_ENOMEM);
	EXPECT_EQ(attach(a.get(), TP_SCHED_SWITCH), -PLAT_ENOMEM);
	EXPECT_TRUE(log_has("orvik: can't attach the sched_switch tracepoint"));
	EXPECT_EQ(consumer(a.get())->tp_set, 0u);
	EXPECT_EQ(g_tracepoints_attached, 0u);
	// A bit left behind by the failed attach would make the next one look like a second user,
	// which registers nothing.
	EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], 0u);

	sim::fail_tp_register(TP_SCHED_SWITCH, 0);
	EXPECT_EQ(attach(a.get(), TP_SCHED_SWITCH), 0);
	EXPECT_EQ(consumer(a.get())->tp_set, 1u << TP_SCHED_SWITCH);
}

TEST_F(Attach, RegistrationFailureStopsAtTheFailingCode)
{
	// Attached beforehand, to show that a failure at bit 3 leaves a higher bit alone.
	ASSERT_EQ(attach(a.get(), TP_SCHED_PROC_EXEC), 0);
	sim::fail_tp_register(TP_SCHED_SWITCH, -PLAT_EBUSY);
	as(a.get());
	ppm_consumer *c = consumer(a.get());
	// 0x1ff asks for codes 0 to 8, taken in rising order. Code 3 fails, so 0 to 2 (0x007) stay
	// attached and the earlier 8 (0x100) remains, which makes 0x107.
	EXPECT_EQ(set_consumer_tracepoints(c, 0x1ff), -PLAT_EBUSY);
	EXPECT_EQ(g_tracepoints_attached, 0x107u) << "0 to 2 attached, 4 to 8 as they were";
	EXPECT_EQ(c->tp_set, 0x107u) << "bits 0 to 2 requested and had, 3 refused, 8 kept";
	for (plat_u32 code : {4u, 5u, 6u, 7u})
		EXPECT_EQ(sim::registered_probe(code), nullptr) << code;
	EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], 0u);
	sim::fail_tp_register(TP_SCHED_SWITCH, 0);
}

/* The fault of index-by-count: after a removal, a new consumer would get a
 * remaining consumer's bit, and its detach would pull that one's probe. */
TEST_F(Attach, ReusedSlotDoesNotShareABit)
{
	auto c = make_task(503);
	as(c.get());
	ASSERT_EQ(open_dev(0), 0);
	/* a goes: b and c remain, a new task d arrives. */
	as(a.get());
	ASSERT_EQ(close_dev(0, a.get()), 0);
	auto d = make_task(504);
	as(d.get());
	ASSERT_EQ(open_dev(0), 0);
	// With an index taken from the count, the two remaining consumers would give d index 2, which
	// c already has.
	EXPECT_NE(bit(d.get()), bit(b.get()));
	EXPECT_NE(bit(d.get()), bit(c.get()));

	ASSERT_EQ(attach(c.get(), TP_SYS_EXIT), 0);
	ASSERT_EQ(attach(d.get(), TP_SYS_EXIT), 0);
	ASSERT_EQ(detach(d.get(), TP_SYS_EXIT), 0);
	EXPECT_NE(sim::registered_probe(TP_SYS_EXIT), nullptr) << "c still uses it";
	EXPECT_EQ(g_tracepoints_refs[TP_SYS_EXIT], bit(c.get()));
	ASSERT_EQ(detach(c.get(), TP_SYS_EXIT), 0);
	EXPECT_EQ(sim::registered_probe(TP_SYS_EXIT), nullptr);
}

TEST_F(Attach, VerboseSetLines)
{
	g_verbose = true;
	ASSERT_EQ(attach(a.get(), TP_SCHED_PROC_FORK), 0);
	char expect[96];
	// The set is logged as a decimal mask: the fork code is 7, and 1 << 7 is 128.
	snprintf(expect, sizeof(expect), "orvik: consumer %p | requested tp set: 128", (void *)a.get());
	EXPECT_TRUE(log_has(expect));
	snprintf(expect, sizeof(expect), "orvik: consumer %p | set tp set: 128", (void *)a.get());
	EXPECT_TRUE(log_has(expect));
}

} // namespace
