// The recorder writing one ring on one thread while liborvik's in-place
// reader drains it on another, as the module's CPU and a consumer process
// do: millions of records through a ring of 16 KiB, so the ring wraps
// tens of thousands of times and the writer keeps running into the reader.
// Every record must arrive whole, in order, with the bytes it was written
// with, and every event the ring counted must be read or counted as a
// drop. ThreadSanitizer checks that the head and tail handshake orders
// every byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "main/recorder.h"
#include "sim_consumer_fixture.h"
#include "orvik/record.h"
#include "orvik/ring_reader.h"
#include "tables/event_codes.h"

namespace {

constexpr plat_u32 kRingBytes = 16384;
constexpr plat_u64 kRecords = 2000000;
constexpr plat_u64 kFirstStamp = 1000000000;

// The k-th record: a generic exit (34 bytes) or an empty getsockname exit
// (26 bytes), so the records end at ever different places of the ring.
plat_u32 event_of(plat_u64 k)
{
	return k % 3 == 2 ? 39u /* getsockname exit, no parameters */ : PPME_GENERIC_X;
}

class RingRace : public SimConsumerTest {
protected:
	RingRace() : SimConsumerTest(kRingBytes) {}
	void SetUp() override
	{
		SimConsumerTest::SetUp();
		for (plat_u32 nr = 0; nr <= PPM_MAX_SYSCALL_NR; nr++)
			ASSERT_EQ(0, sim::ioctl(file_, PPM_IOCTL_ENABLE_SYSCALL, nr));
	}
};

TEST_F(RingRace, ReaderOnAnotherThreadGetsEveryRecordWholeAndInOrder)
{
	ppm_ring &ring = consumer_->ring_buffers[0];
	ASSERT_NE(nullptr, ring.info);
	ppm_consumer *c = consumer_;

	std::atomic<bool> writer_done{false};
	plat_u64 retries = 0;
	std::thread writer([&] {
		plat_syscall_regs regs = {};
		for (plat_u64 k = 0; k < kRecords; k++) {
			regs.ret = static_cast<plat_s64>(k);
			probe_data pd = {};
			pd.category = PC_SYSCALL;
			pd.regs = &regs;
			pd.syscall_nr = static_cast<plat_u32>(k % 512);
			// A full ring drops the event (and counts it); the same
			// record is tried again until the reader made room.
			while (record_event_consumer(c, event_of(k), UF_SKIP, kFirstStamp + k, &pd, TP_SYS_EXIT) != 1) {
				retries++;
				std::this_thread::yield();
			}
		}
		writer_done.store(true);
	});

	std::string problem;
	plat_u64 got = 0;
	std::thread reader([&] {
		orvik::ring_cursor cur;
		orvik::cursor_init(&cur, orvik::ring_source{0, ring.info, ring.data, kRingBytes});
		while (got < kRecords && problem.empty()) {
			orvik::record_problem why{};
			const orvik::peek_status st = orvik::cursor_peek(&cur, &why);
			if (st == orvik::PEEK_EMPTY) {
				if (writer_done.load() && cur.tail == __atomic_load_n(&ring.info->head, __ATOMIC_ACQUIRE))
					break;
				std::this_thread::yield();
				continue;
			}
			if (st == orvik::PEEK_BAD) {
				problem = "record " + std::to_string(got) + ": " + orvik::describe_problem(why);
				break;
			}
			const orvik::record_view &v = cur.view;
			if (v.hdr.event_type != event_of(got) || v.hdr.timestamp_ns != kFirstStamp + got) {
				problem = "record " + std::to_string(got) + ": type " + std::to_string(v.hdr.event_type) +
					  " stamp " + std::to_string(v.hdr.timestamp_ns);
				break;
			}
			if (v.hdr.event_type == PPME_GENERIC_X) {
				plat_u16 nr;
				memcpy(&nr, v.bytes + v.off[1], 2);
				if (nr != got % 512) {
					problem = "record " + std::to_string(got) + ": nativeID " + std::to_string(nr);
					break;
				}
			}
			orvik::cursor_consume(&cur);
			got++;
		}
	});
	writer.join();
	reader.join();

	EXPECT_EQ("", problem);
	EXPECT_EQ(kRecords, got);
	const ppm_ring_info &i = *ring.info;
	// Every try was an event of the ring: published once, or dropped.
	EXPECT_EQ(kRecords + retries, i.evt_count);
	EXPECT_EQ(retries, i.drop_buf);
	EXPECT_EQ(0u, i.drop_pf);
	EXPECT_EQ(i.head, i.tail);
	// The ring wrapped many times over.
	EXPECT_GT(kRecords * 26 / kRingBytes, 1000u);
}

} // namespace
