/*
 * Opening and closing the devices, consumers and their rings, and the
 * mappings of the rings.
 */
#include "devices_fixture.h"

#include <cstring>

#include "platform/plat_atomic.h"

namespace {

using Open = DevicesTest;

// Opening device 2 alone gives the consumer a ring for each of the four online CPUs. `ring_ready`
// marks a ring that exists, `dev_open` one whose device has been opened, so only ring 2 has both.
TEST_F(Open, FirstOpenCreatesTheConsumerWithARingPerOnlineCpu)
{
	ASSERT_EQ(open_dev(2), 0);
	ppm_consumer *c = consumer();
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->consumer_id, plat_current());
	EXPECT_EQ(c->hotplug_cpu, -1);
	EXPECT_EQ(c->buffer_bytes_dim, kTestRingBytes);
	EXPECT_EQ(c->tp_set, 0u);
	EXPECT_EQ(c->consumer_index, 0u);
	for (plat_u32 cpu = 0; cpu < 4; cpu++) {
		const ppm_ring &r = c->ring_buffers[cpu];
		EXPECT_TRUE(r.ring_ready);
		EXPECT_NE(r.info, nullptr);
		EXPECT_NE(r.data, nullptr);
		EXPECT_EQ(r.dev_open, cpu == 2) << cpu;
		EXPECT_EQ(sim::log_count("orvik: initializing ring buffer for CPU " + std::to_string(cpu)), 1);
	}
	EXPECT_EQ(sim::log_count("orvik: CPU buffer initialized, size=16384"), 4);
	EXPECT_EQ(sim::log_count("orvik: adding new consumer "), 1);
	// The file carries the opening task's pointer as the consumer's identity. Release and mmap are
	// given that identity, so they don't depend on which task is current.
	EXPECT_EQ(static_cast<plat_task *>(file_of(2)->private_data), plat_current());
}

TEST_F(Open, AllDevicesOfOneTaskShareOneConsumer)
{
	for (plat_u32 cpu = 0; cpu < 4; cpu++)
		ASSERT_EQ(open_dev(cpu), 0) << cpu;
	EXPECT_EQ(count_consumers(), 1u);
	EXPECT_EQ(sim::log_count("orvik: adding new consumer "), 1);
	EXPECT_EQ(sim::task_refs(plat_current()), 1) << "one reference per consumer, not per open";
	for (plat_u32 cpu = 0; cpu < 4; cpu++)
		EXPECT_TRUE(consumer()->ring_buffers[cpu].dev_open);
}

TEST_F(Open, FoundConsumerIsLoggedOnlyWhenVerbose)
{
	ASSERT_EQ(open_dev(0), 0);
	ASSERT_EQ(open_dev(1), 0);
	// The second open has already met an existing consumer, so the missing line shows that the
	// message is suppressed, not that its case never arose.
	EXPECT_FALSE(log_has("found already existent consumer"));
	EXPECT_FALSE(log_has("opening ring"));
	g_verbose = true;
	ASSERT_EQ(open_dev(2), 0);
	char expect[128];
	snprintf(expect, sizeof(expect), "orvik: found already existent consumer %p", (void *)plat_current());
	EXPECT_TRUE(log_has(expect));
	snprintf(expect, sizeof(expect), "orvik: opening ring 2, consumer %p", (void *)plat_current());
	EXPECT_TRUE(log_has(expect));
}

/* The settings belong to the consumer: opening another of its devices, or
 * reopening one, resets that ring only. A consumer made anew starts from the
 * defaults. */
TEST_F(Open, SettingsSurviveTheOpeningOfAnotherDeviceAndResetWithANewConsumer)
{
	// Gives the settings values that differ from the defaults checked at the end, so a reset can't
	// pass for a kept value. A failing ASSERT in a lambda leaves only the lambda, not the test.
	auto set_everything = [&] {
		ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_SNAPLEN, 1000), 0);
		ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_SYSCALL, 63), 0);
		ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN), 0);
		ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_STATSD_PORT, 9000), 0);
		// One argument carries both ports: the end in the upper 16 bits and the start in the
		// lower. Here that is 2000 and 1000, which `expect_settings_kept` reads back as separate
		// fields.
		ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, (2000u << 16) | 1000u), 0);
		ASSERT_EQ(ioctl(0, PPM_IOCTL_DROP_FAILED_CALLS), 0);
		// The argument is the sampling ratio. The one command both turns dropping mode on and
		// stores 4 in `sampling_ratio`.
		ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_DROPPING_MODE, 4), 0);
		ASSERT_EQ(ioctl(0, PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT), 0);
	};
	auto expect_settings_kept = [&](const char *when) {
		ppm_consumer *c = consumer();
		ASSERT_NE(c, nullptr) << when;
		EXPECT_EQ(c->snap.snaplen, 1000u) << when;
		EXPECT_TRUE(plat_test_bit(c->syscall_mask, 63)) << when;
		EXPECT_TRUE(c->snap.dynamic_snaplen) << when;
		EXPECT_EQ(c->snap.statsd_port, 9000) << when;
		EXPECT_EQ(c->snap.fullcapture_port_range_start, 1000) << when;
		EXPECT_EQ(c->snap.fullcapture_port_range_end, 2000) << when;
		EXPECT_TRUE(c->drop_failed) << when;
		EXPECT_EQ(c->dropping_mode, 1u) << when;
		EXPECT_EQ(c->sampling_ratio, 4u) << when;
		// `tp_set` holds one bit per attached tracepoint. Equality, not a bit test, also shows
		// that no other tracepoint was attached along the way.
		EXPECT_EQ(c->tp_set, 1u << TP_SYS_EXIT) << when;
	};

	ASSERT_EQ(open_dev(0), 0);
	set_everything();
	ASSERT_EQ(open_dev(3), 0);
	expect_settings_kept("after opening device 3");
	// Device 0 stays open here, so the consumer survives and only ring 3 goes through a close and
	// a reopen.
	ASSERT_EQ(close_dev(3), 0);
	ASSERT_EQ(open_dev(3), 0);
	expect_settings_kept("after reopening device 3");

	/* Closing every device destroys the consumer; the next open makes a
	 * new one with the defaults. */
	ASSERT_EQ(close_dev(3), 0);
	ASSERT_EQ(close_dev(0), 0);
	ASSERT_EQ(consumer(), nullptr);
	ASSERT_EQ(open_dev(1), 0);
	// The consumer is looked up again because the earlier record went with its last device. A
	// pointer kept from before would be stale.
	ppm_consumer *c = consumer();
	EXPECT_EQ(c->snap.snaplen, 80u);
	EXPECT_FALSE(plat_test_bit(c->syscall_mask, 63));
	EXPECT_FALSE(c->snap.dynamic_snaplen);
	EXPECT_EQ(c->snap.statsd_port, 8125);
	EXPECT_EQ(c->snap.fullcapture_port_range_end, 0);
	EXPECT_FALSE(c->drop_failed);
	EXPECT_EQ(c->dropping_mode, 0u);
	EXPECT_EQ(c->sampling_ratio, 1u);
	EXPECT_EQ(c->tp_set, 0u);
}

/* Each CPU writes its own ring state and hit counter on every event: no two
 * CPUs' share a cache line. */
TEST_F(Open, RingsAndHitCountersOfDifferentCpusShareNoCacheLine)
{
	ASSERT_EQ(open_dev(0), 0);
	const ppm_ring *rings = consumer()->ring_buffers;
	for (plat_u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++) {
		// A start on a line boundary is half of the proof. The size checks after the loop supply
		// the other half: an element that fills at least one whole line leaves no room in it for
		// its neighbour.
		const uintptr_t at = reinterpret_cast<uintptr_t>(&rings[cpu]);
		EXPECT_EQ(at % PPM_CACHE_LINE_BYTES, 0u) << "ring of CPU " << cpu;
		const uintptr_t hits = reinterpret_cast<uintptr_t>(&g_n_tracepoint_hit[cpu]);
		EXPECT_EQ(hits % PPM_CACHE_LINE_BYTES, 0u) << "hit counter of CPU " << cpu;
	}
	EXPECT_GE(sizeof(ppm_ring), PPM_CACHE_LINE_BYTES);
	EXPECT_EQ(sizeof(tracepoint_hit_counter), PPM_CACHE_LINE_BYTES);
}

TEST_F(Open, ReopeningADeviceDiscardsItsRing)
{
	ASSERT_EQ(open_dev(0), 0);
	ASSERT_EQ(open_dev(1), 0);
	// This reference stays valid across the close and reopen of device 1 only because device 0
	// keeps the consumer, and with it the ring array, alive.
	ppm_ring &r = consumer()->ring_buffers[1];
	// The head is kept twice, in the module's own ring state and in the info page shared with the
	// consumer. Both are made non-zero so that resetting just one of them would show.
	r.head = 300;
	r.info->head = 300;
	r.info->tail = 100;
	r.info->evt_count = 7;
	r.info->drop_buf = 2;
	r.info->switch_count = 5;
	r.committed_count = 3;

	ASSERT_EQ(close_dev(1), 0);
	ASSERT_NE(consumer(), nullptr) << "device 0 is still open";
	ASSERT_EQ(open_dev(1), 0);
	EXPECT_EQ(r.head, 0u);
	// Comparing the whole info page with zeroes also covers counters that the test didn't set, and
	// any field added later.
	ppm_ring_info zero;
	memset(&zero, 0, sizeof(zero));
	EXPECT_EQ(memcmp(r.info, &zero, sizeof(zero)), 0) << "offsets and all counters back to 0";
	EXPECT_EQ(r.committed_count, 0u);
	EXPECT_TRUE(r.dev_open);
}

TEST_F(Open, SameDeviceTwiceIsRefused)
{
	ASSERT_EQ(open_dev(1), 0);
	// Emptying the log makes the refusal's message the first entry, which the level check below
	// reads by index 0.
	sim::clear_log();
	EXPECT_EQ(open_dev(1), -PLAT_EBUSY);
	char expect[160];
	snprintf(expect, sizeof(expect),
		 "orvik: invalid operation: attempting to open device 1 multiple times for consumer %p",
		 (void *)plat_current());
	EXPECT_TRUE(log_has(expect));
	EXPECT_EQ(sim::log()[0].level, PLAT_LOG_ERR);
	EXPECT_TRUE(consumer()->ring_buffers[1].dev_open) << "the first open stays";
}

TEST_F(Open, MaxConsumersCountsDistinctTasks)
{
	std::vector<std::unique_ptr<plat_task>> tasks;
	for (int i = 0; i < 6; i++)
		tasks.push_back(make_task(100 + i));
	// Five tasks open two devices each: ten opens but five consumers. If the limit counted opens,
	// this loop would fail before its end.
	for (int i = 0; i < 5; i++) {
		sim::set_current_task(tasks[i].get());
		ASSERT_EQ(open_dev(0), 0) << i;
		ASSERT_EQ(open_dev(1), 0) << i;
	}
	sim::set_current_task(tasks[5].get());
	// Taken after the five consumers exist, so any difference after the refused open belongs to
	// that open alone.
	const int live = sim::live_allocations();
	EXPECT_EQ(open_dev(0), -PLAT_EBUSY);
	EXPECT_TRUE(log_has("orvik: maximum number of consumers reached"));
	EXPECT_EQ(sim::live_allocations(), live) << "a refused open allocates nothing";
	EXPECT_EQ(count_consumers(), 5u);

	/* One consumer goes; the sixth task fits now. */
	sim::set_current_task(tasks[2].get());
	// The slot comes free only when the task's last device closes, so both of its devices must go
	// before the sixth task can enter.
	ASSERT_EQ(close_dev(0), 0);
	ASSERT_EQ(close_dev(1), 0);
	sim::set_current_task(tasks[5].get());
	EXPECT_EQ(open_dev(0), 0);
	EXPECT_EQ(count_consumers(), 5u);
}

/* Reference bits: the lowest free one, never one a live consumer holds. */
TEST_F(Open, EachLiveConsumerOwnsADistinctBit)
{
	auto a = make_task(10), b = make_task(11), c = make_task(12), d = make_task(13);
	for (plat_task *t : {a.get(), b.get(), c.get()}) {
		sim::set_current_task(t);
		ASSERT_EQ(open_dev(0), 0);
	}
	EXPECT_EQ(consumer(a.get())->consumer_index, 0u);
	EXPECT_EQ(consumer(b.get())->consumer_index, 1u);
	EXPECT_EQ(consumer(c.get())->consumer_index, 2u);
	// Bits 0, 1 and 2 are taken, giving 0x7. Closing the first task's device clears bit 0 and
	// leaves 0x6, so the next consumer gets index 0 and the mask returns to 0x7.
	EXPECT_EQ(g_consumer_bits_in_use, 0x7u);

	sim::set_current_task(a.get());
	ASSERT_EQ(close_dev(0), 0);
	EXPECT_EQ(g_consumer_bits_in_use, 0x6u);

	/* Two consumers remain; counting them would hand out bit 2 again. */
	sim::set_current_task(d.get());
	ASSERT_EQ(open_dev(0), 0);
	EXPECT_EQ(consumer(d.get())->consumer_index, 0u);
	EXPECT_EQ(g_consumer_bits_in_use, 0x7u);
}

TEST_F(Open, UpToThirtyTwoConsumersEachWithItsOwnBit)
{
	// The bit mask is 32 bits wide, so this is the largest number of consumers that can each have
	// a bit. The 33rd task must be refused even though it has no consumer yet.
	g_max_consumers = 32;
	std::vector<std::unique_ptr<plat_task>> tasks;
	for (int i = 0; i < 33; i++)
		tasks.push_back(make_task(1000 + i));
	for (int i = 0; i < 32; i++) {
		sim::set_current_task(tasks[i].get());
		ASSERT_EQ(open_dev(0), 0) << i;
	}
	EXPECT_EQ(g_consumer_bits_in_use, 0xffffffffu);
	sim::set_current_task(tasks[32].get());
	EXPECT_EQ(open_dev(0), -PLAT_EBUSY);
}

TEST_F(Open, FirstOpenOfAnOfflineCpuLeavesNoConsumerBehind)
{
	// The fixture has already loaded the module with every CPU online. It is unloaded and loaded
	// again so that CPU 1 is offline from the module's start; TearDown then unloads this second
	// load.
	tarn_exit();
	sim::set_cpu_online(1, false);
	ASSERT_EQ(tarn_init(), 0);
	// Measured after the reload, so the module's own allocations are part of the baseline.
	const int live = sim::live_allocations();

	EXPECT_EQ(open_dev(1), -PLAT_ENODEV);
	EXPECT_EQ(consumer(), nullptr);
	EXPECT_EQ(count_consumers(), 0u);
	EXPECT_EQ(g_consumer_bits_in_use, 0u);
	EXPECT_EQ(sim::task_refs(plat_current()), 0);
	EXPECT_EQ(sim::live_allocations(), live) << "the consumer's rings are freed again";

	/* With the slot free again the task can open an online CPU's device. */
	ASSERT_EQ(open_dev(0), 0);
	// The new consumer has a ring slot for CPU 1 but no ring in it. `ring_ready` is what tells the
	// two apart.
	EXPECT_FALSE(consumer()->ring_buffers[1].ring_ready);
	/* A later open of the offline device fails and keeps the consumer. */
	EXPECT_EQ(open_dev(1), -PLAT_ENODEV);
	ASSERT_NE(consumer(), nullptr);
	EXPECT_TRUE(consumer()->ring_buffers[0].dev_open);

	/* Coming online later gives this consumer no ring. */
	sim::set_cpu_online(1, true);
	// Rings are made when the consumer is created, for the CPUs online at that moment. This
	// consumer was created while CPU 1 was offline, so its slot stays without a ring.
	EXPECT_EQ(open_dev(1), -PLAT_ENODEV);
}

TEST_F(Open, MinorThatIsNoPossibleCpuIsRefusedBeforeAnything)
{
	sim::clear_log();
	const int allocations = sim::allocations_made();
	sim::file *f = nullptr;
	// The simulated machine has CPUs 0 to 3, so 4 is the first minor out of range. The largest
	// 32-bit value would slip past a check that treated the minor as signed.
	for (plat_u32 minor : {4u, 7u, 511u, 0xffffffffu}) {
		EXPECT_EQ(sim::open_minor(minor, &f), -PLAT_ENODEV) << minor;
		EXPECT_EQ(f, nullptr);
	}
	EXPECT_EQ(sim::allocations_made(), allocations);
	EXPECT_EQ(consumer(), nullptr);
	EXPECT_TRUE(sim::log().empty());
}

TEST_F(Open, AllocationFailureAtEachStepLeavesNothing)
{
	/* The allocations of a first open with 4 online CPUs: the record, the
	 * ring set, then per CPU string storage, data area and info page. */
	const int steps = 2 + 4 * 3;
	for (int nth = 1; nth <= steps; nth++) {
		sim::clear_log();
		/* Past the window of the rate-limited lines: each open's are written. */
		sim::advance_time(LOG_RATE_INTERVAL_NS);
		const int live = sim::live_allocations();
		sim::fail_allocation(nth);
		EXPECT_EQ(open_dev(0), -PLAT_ENOMEM) << nth;
		sim::fail_allocation(0);
		EXPECT_EQ(consumer(), nullptr) << nth;
		EXPECT_EQ(g_consumer_bits_in_use, 0u) << nth;
		EXPECT_EQ(sim::task_refs(plat_current()), 0) << nth;
		EXPECT_EQ(sim::live_allocations(), live) << nth;
		if (nth == 1)
			EXPECT_TRUE(log_has("orvik: can't allocate consumer"));
		else if (nth == 2)
			EXPECT_TRUE(log_has("orvik: can't allocate the ring buffer array"));
		else {
			const int cpu = (nth - 3) / 3;
			EXPECT_TRUE(log_has("orvik: can't initialize the ring buffer for CPU " +
					    std::to_string(cpu)))
				<< nth;
			EXPECT_TRUE(log_has("orvik: deallocating consumer")) << nth;
		}
	}
	/* And the next open works. */
	EXPECT_EQ(open_dev(0), 0);
}

using Release = DevicesTest;

TEST_F(Release, LastCloseDestroysTheConsumer)
{
	ASSERT_EQ(open_dev(0), 0);
	ASSERT_EQ(open_dev(3), 0);
	const int syncs = sim::rcu_sync_count();
	ASSERT_EQ(close_dev(0), 0);
	EXPECT_NE(consumer(), nullptr);
	EXPECT_FALSE(log_has("deallocating consumer"));

	ASSERT_EQ(close_dev(3), 0);
	EXPECT_EQ(consumer(), nullptr);
	char expect[96];
	snprintf(expect, sizeof(expect), "orvik: deallocating consumer %p", (void *)plat_current());
	EXPECT_TRUE(log_has(expect));
	EXPECT_EQ(sim::rcu_sync_count(), syncs + 1) << "a grace period before the rings go";
	EXPECT_EQ(sim::task_refs(plat_current()), 0);
	EXPECT_EQ(sim::live_allocations(), 2)
		<< "only the device records and the per-CPU cgroup lists of the module remain";
}

TEST_F(Release, ByAnotherTaskFindsTheConsumerByItsIdentity)
{
	auto opener = make_task(50), other = make_task(60);
	sim::set_current_task(opener.get());
	ASSERT_EQ(open_dev(0), 0);
	sim::set_current_task(other.get());
	// The current task is `other`; the opener is passed only to find the fixture's file. The close
	// must therefore take the consumer from the file and not from the current task.
	EXPECT_EQ(close_dev(0, opener.get()), 0);
	EXPECT_EQ(consumer(opener.get()), nullptr);
}

TEST_F(Release, UnknownConsumerIsRefused)
{
	int dummy;
	// Called directly, because no open file could carry this identity. The address of a local
	// variable matches no task that has a consumer.
	EXPECT_EQ(ppm_release(0, &dummy), -PLAT_EBUSY);
	char expect[96];
	snprintf(expect, sizeof(expect), "orvik: release: unknown consumer %p", (void *)&dummy);
	EXPECT_TRUE(log_has(expect));
	EXPECT_EQ(sim::log().back().level, PLAT_LOG_ERR);
}

TEST_F(Release, DeviceThatIsNotOpenIsRefused)
{
	ASSERT_EQ(open_dev(0), 0);
	// Minor 2 has a ring that was never opened, while 9 lies beyond the four CPUs. Both get the
	// same answer, so the number has to be checked before it is used as an index.
	for (plat_u32 minor : {2u, 9u}) {
		EXPECT_EQ(ppm_release(minor, plat_current()), -PLAT_EBUSY);
		char expect[128];
		snprintf(expect, sizeof(expect),
			 "orvik: attempting to close unopened device %u for consumer %p", minor,
			 (void *)plat_current());
		EXPECT_TRUE(log_has(expect)) << minor;
	}
	EXPECT_TRUE(consumer()->ring_buffers[0].dev_open);
}

TEST_F(Release, VerboseCloseLogsTheRingStatistics)
{
	ASSERT_EQ(open_dev(1), 0);
	ppm_ring_info *i = consumer()->ring_buffers[1].info;
	// The counters are filled through one pointer, which relies on fifteen consecutive 64-bit
	// fields starting at `evt_count`. Distinct values from 100 to 114 reveal two fields swapped in
	// the log line. Reordering the fields means changing this test too.
	plat_u64 *counters = &i->evt_count;
	for (int k = 0; k < 15; k++)
		counters[k] = 100 + k;
	g_verbose = true;
	ASSERT_EQ(close_dev(1), 0);
	char expect[512];
	snprintf(expect, sizeof(expect),
		 "orvik: closing ring 1, consumer:%p evt:100, dr_buf:101, dr_buf_clone_fork_x:102, "
		 "dr_buf_execve_x:103, dr_buf_connect_e:104, dr_buf_connect_x:105, dr_buf_open_e:106, "
		 "dr_buf_open_x:107, dr_buf_dir_file_x:108, dr_buf_other_x:109, dr_buf_close_exit:110, "
		 "dr_buf_proc_exit:111, dr_pf:112, pr:113, cs:114",
		 (void *)plat_current());
	EXPECT_TRUE(log_has(expect));
}

/* The consumer pins its task: a record that is still referenced is never
 * reused for another task, so no other task can adopt this consumer. */
TEST_F(Release, ConsumerHoldsItsTaskForItsLifetime)
{
	auto t = make_task(77);
	sim::set_current_task(t.get());
	EXPECT_EQ(sim::task_refs(t.get()), 0);
	ASSERT_EQ(open_dev(0), 0);
	EXPECT_EQ(sim::task_refs(t.get()), 1);
	ASSERT_EQ(open_dev(1), 0);
	EXPECT_EQ(sim::task_refs(t.get()), 1);
	ASSERT_EQ(close_dev(0), 0);
	EXPECT_EQ(sim::task_refs(t.get()), 1);
	ASSERT_EQ(close_dev(1), 0);
	EXPECT_EQ(sim::task_refs(t.get()), 0);
}

using Mmap = DevicesTest;

TEST_F(Mmap, UpToOnePageMapsTheRingInfo)
{
	ASSERT_EQ(open_dev(2), 0);
	// A length below a page still maps one whole page, so 1, 100 and 4096 all end with the same
	// single entry.
	for (plat_u64 len : {4096ull, 100ull, 1ull}) {
		plat_vma vma;
		ASSERT_EQ(sim::mmap(file_of(2), &vma, 0x10000000, len, 0, true), 0) << len;
		ASSERT_EQ(vma.pages.size(), 1u);
		EXPECT_EQ(vma.pages.at(0x10000000),
			  reinterpret_cast<const plat_u8 *>(consumer()->ring_buffers[2].info));
		EXPECT_TRUE(vma.flags & SIM_VM_MAYWRITE) << "the consumer writes its tail";
	}
}

TEST_F(Mmap, DataAreaIsMappedTwiceInARowReadOnly)
{
	ASSERT_EQ(open_dev(0), 0);
	const plat_u64 S = kTestRingBytes;
	ppm_ring &r = consumer()->ring_buffers[0];
	// The page number is added because k * 7 alone repeats every 256 bytes and would make all
	// pages alike. With it, page 0 starts with 0 and page 1 with 1, so pages mapped in the wrong
	// order are noticed.
	for (plat_u64 k = 0; k < S + RING_OVERFLOW_BYTES; k++)
		r.data[k] = static_cast<plat_u8>(k * 7 + k / 4096);

	plat_vma vma;
	const plat_uptr start = 0x20000000;
	ASSERT_EQ(sim::mmap(file_of(0), &vma, start, 2 * S, 0, false), 0);
	EXPECT_EQ(vma.pages.size(), 2 * S / 4096);
	for (plat_u64 k = 0; k < 2 * S; k++) {
		// Byte 16384 of the mapping is byte 0 of the ring again. A reader can thus follow a record
		// across the end of the data area without splitting it.
		ASSERT_EQ(sim::vma_byte(vma, start + k), r.data[k % S]) << k;
		if (k >= S) {
			ASSERT_EQ(sim::vma_byte(vma, start + k), sim::vma_byte(vma, start + k - S)) << k;
		}
	}
	for (const auto &p : vma.pages)
		EXPECT_LT(p.second, r.data + S) << "the overflow area is never mapped";
	EXPECT_FALSE(vma.flags & SIM_VM_MAYWRITE) << "mprotect cannot make it writable later";
}

/* A kernel with 16 KiB pages: the area the kernel hands over is rounded to
 * its page, so an mmap of 4096 bytes arrives as 16384 and still asks for
 * the ring info; the data area is mapped in 16 KiB pages. */
class Mmap16K : public DevicesTest {
protected:
	void SetUp() override
	{
		load_in_setup = false;
		DevicesTest::SetUp();
		sim::set_page_size(16384);
		g_buffer_bytes_dim = 2 * 16384;
		ASSERT_EQ(tarn_init(), 0);
		load_in_setup = true;
	}
};

TEST_F(Mmap16K, RingInfoIsOneKernelPage)
{
	ASSERT_EQ(open_dev(1), 0);
	const ppm_ring &r = consumer()->ring_buffers[1];
	for (plat_u64 len : {4096ull, 16384ull, 1ull}) {
		plat_vma vma;
		ASSERT_EQ(sim::mmap(file_of(1), &vma, 0x10000000, len, 0, true), 0) << len;
		EXPECT_EQ(vma.end - vma.start, 16384u);
		ASSERT_EQ(vma.pages.size(), 4u);
		EXPECT_EQ(vma.pages.at(0x10000000), reinterpret_cast<const plat_u8 *>(r.info));
		/* The rest of the page is zero: nothing else of the kernel's shows. */
		for (plat_u64 k = sizeof(ppm_ring_info); k < 16384; k++)
			ASSERT_EQ(sim::vma_byte(vma, 0x10000000 + k), 0) << k;
	}
}

TEST_F(Mmap16K, DataAreaTwiceInKernelPages)
{
	ASSERT_EQ(open_dev(0), 0);
	const plat_u64 S = 2 * 16384;
	ppm_ring &r = consumer()->ring_buffers[0];
	for (plat_u64 k = 0; k < S; k++)
		r.data[k] = static_cast<plat_u8>(k * 13 + k / 16384);
	plat_vma vma;
	const plat_uptr start = 0x20000000;
	ASSERT_EQ(sim::mmap(file_of(0), &vma, start, 2 * S, 0, false), 0);
	for (plat_u64 k = 0; k < 2 * S; k++)
		ASSERT_EQ(sim::vma_byte(vma, start + k), r.data[k % S]) << k;
	/* 4096 bytes short of twice the size rounds up to it: still the data. */
	plat_vma rounded;
	EXPECT_EQ(sim::mmap(file_of(0), &rounded, 0x30000000, 2 * S - 4096, 0, false), 0);
	plat_vma other;
	EXPECT_EQ(sim::mmap(file_of(0), &other, 0x40000000, 2 * S + 4096, 0, false), -PLAT_EIO);
	EXPECT_TRUE(log_has("orvik: Invalid mmap size " + std::to_string(2 * S + 16384)));
}

TEST_F(Mmap, WritableDataMappingIsRefused)
{
	ASSERT_EQ(open_dev(0), 0);
	plat_vma vma;
	EXPECT_EQ(sim::mmap(file_of(0), &vma, 0x20000000, 2 * kTestRingBytes, 0, true), -PLAT_EIO);
	EXPECT_TRUE(vma.pages.empty());
	EXPECT_EQ(sim::log_count("orvik: invalid mmap flags 0x3b"), 1);
}

TEST_F(Mmap, OtherLengthsAreRefused)
{
	ASSERT_EQ(open_dev(0), 0);
	// Above one page, only exactly twice the ring size, 32768, is accepted. The list tries the
	// ring size itself, one page to either side of the double, and twice the double.
	for (plat_u64 len : {8192ull, kTestRingBytes, 2 * kTestRingBytes - 4096, 2 * kTestRingBytes + 4096,
			     4 * kTestRingBytes}) {
		plat_vma vma;
		EXPECT_EQ(sim::mmap(file_of(0), &vma, 0x20000000, len, 0, false), -PLAT_EIO) << len;
		EXPECT_TRUE(vma.pages.empty());
		EXPECT_TRUE(log_has("orvik: Invalid mmap size " + std::to_string(len))) << len;
	}
}

TEST_F(Mmap, PageOffsetIsCheckedBeforeTheLength)
{
	ASSERT_EQ(open_dev(0), 0);
	plat_vma vma;
	// Both the offset and the length are wrong here, so the message that appears shows which check
	// runs first.
	EXPECT_EQ(sim::mmap(file_of(0), &vma, 0x20000000, 8192, 1, false), -PLAT_EIO);
	EXPECT_TRUE(log_has("orvik: invalid pgoff 1, must be 0"));
	EXPECT_FALSE(log_has("Invalid mmap size"));
	// 4096 is a valid length for the info page, so here the offset alone causes the refusal.
	EXPECT_EQ(sim::mmap(file_of(0), &vma, 0x20000000, 4096, 1, true), -PLAT_EIO);
	EXPECT_TRUE(vma.pages.empty());
}

TEST_F(Mmap, UnknownConsumerIsRefused)
{
	int dummy;
	plat_vma vma;
	// The range is one page long, which would be accepted for a known consumer. The unknown
	// identity is the only reason to refuse it.
	vma.start = 0x1000;
	vma.end = 0x2000;
	EXPECT_EQ(ppm_mmap(0, &dummy, &vma), -PLAT_EIO);
	char expect[96];
	snprintf(expect, sizeof(expect), "orvik: mmap: unknown consumer %p", (void *)&dummy);
	EXPECT_TRUE(log_has(expect));
	// The lookup fails partway through the call, and this early return must give the mutex back as
	// well.
	EXPECT_FALSE(sim::consumer_mutex_held());
}

TEST_F(Mmap, PageMappingFailureReturnsTheKernelsError)
{
	ASSERT_EQ(open_dev(0), 0);
	plat_vma vma;
	/* The sixth page is the second copy's second page. */
	sim::fail_remap(6, -PLAT_EFAULT);
	// The mapping call's own error is passed on, unlike the module's refusals, which return
	// -PLAT_EIO. One copy is 16384 / 4096 = 4 pages, so five succeed before the sixth fails.
	EXPECT_EQ(sim::mmap(file_of(0), &vma, 0x20000000, 2 * kTestRingBytes, 0, false), -PLAT_EFAULT);
	EXPECT_TRUE(log_has("orvik: remap_pfn_range failed (1)"));
	EXPECT_EQ(vma.pages.size(), 5u) << "pages mapped before stay mapped";

	// The info page is a single mapping, so the first one is made to fail. A different error code
	// shows that this path passes on what it receives too.
	sim::fail_remap(1, -PLAT_ENOMEM);
	EXPECT_EQ(sim::mmap(file_of(0), &vma, 0x30000000, 4096, 0, true), -PLAT_ENOMEM);
}

TEST_F(Mmap, VerboseLinesNameTheMapping)
{
	ASSERT_EQ(open_dev(1), 0);
	g_verbose = true;
	plat_vma vma;
	ASSERT_EQ(sim::mmap(file_of(1), &vma, 0x20000000, 2 * kTestRingBytes, 0, false), 0);
	char expect[160];
	// The start address is printed in decimal, so 0x20000000 appears as 536870912, and the length
	// as 32768.
	snprintf(expect, sizeof(expect),
		 "orvik: mmap for consumer %p, CPU 1, start=%lu len=%ld page_size=4096",
		 (void *)plat_current(), 0x20000000UL, (long)(2 * kTestRingBytes));
	EXPECT_TRUE(log_has(expect));
	EXPECT_TRUE(log_has("orvik: mapping the data buffer"));
	ASSERT_EQ(sim::mmap(file_of(1), &vma, 0x30000000, 4096, 0, true), 0);
	EXPECT_TRUE(log_has("orvik: mapping the ring info"));
}

} // namespace
