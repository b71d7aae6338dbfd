// The control commands changing a consumer's settings on one thread while
// the recorder writes its events on another, as an ioctl and a CPU's probe
// do in the module: sampling switched on and off with its ratio, the
// snapshot length and its dynamic mode, the full-capture ports, the statsd
// port, the failed-call filter, the system calls and tracepoints chosen.
// The recorder reads every one of them without a lock, and the sampling
// flags it changes itself; ThreadSanitizer checks that each is read and
// written as a shared field.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "main/recorder.h"
#include "sim_consumer_fixture.h"
#include "tables/event_codes.h"

namespace {

constexpr plat_u64 kEvents = 200000;
constexpr plat_uptr kUserBuffer = 0x10000;
constexpr plat_u32 kBufferBytes = 512;
constexpr plat_u32 kReadNr = 63;

class SettingsRace : public SimConsumerTest {
protected:
	void SetUp() override
	{
		SimConsumerTest::SetUp();
		ASSERT_EQ(0, sim::ioctl(file_, PPM_IOCTL_ENABLE_SYSCALL, kReadNr));
		sim::user_map(kUserBuffer, kBufferBytes);
		std::vector<plat_u8> bytes(kBufferBytes, 'x');
		sim::user_write(kUserBuffer, bytes.data(), bytes.size());
	}
};

TEST_F(SettingsRace, ControlCommandsWhileTheRecorderReadsTheSettings)
{
	ppm_ring &ring = consumer_->ring_buffers[0];
	ASSERT_NE(nullptr, ring.info);
	ppm_consumer *c = consumer_;
	std::atomic<bool> writer_done{false};
	plat_u64 published = 0;

	std::thread writer([&] {
		plat_syscall_regs regs = {};
		regs.args[0] = 3;
		regs.args[1] = kUserBuffer;
		regs.args[2] = kBufferBytes;
		for (plat_u64 k = 0; k < kEvents; k++) {
			// Every fourth call failed; the clock moves 1 ms a call, so
			// the sampling windows open and close.
			regs.ret = k % 4 == 3 ? -11 : kBufferBytes;
			probe_data pd = probe_data_of(PC_SYSCALL);
			pd.regs = &regs;
			pd.syscall_nr = kReadNr;
			published += record_event_consumer(c, PPME_READ_X, UF_USED, 1000000000 + k * 1000000,
							   &pd, TP_SYS_EXIT);
			// The writer is its own reader: the ring never fills.
			plat_store_release_u32(&ring.info->tail, plat_load_acquire_u32(&ring.info->head));
		}
		writer_done.store(true);
	});

	plat_u32 round = 0;
	while (!writer_done.load()) {
		const plat_u32 k = round++;
		if (k % 2)
			sim::ioctl(file_, PPM_IOCTL_ENABLE_DROPPING_MODE, 1u << (k % 7));
		else
			sim::ioctl(file_, PPM_IOCTL_DISABLE_DROPPING_MODE, 0);
		sim::ioctl(file_, PPM_IOCTL_SET_SNAPLEN, 16 + k % 300);
		sim::ioctl(file_, k % 3 ? PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN : PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0);
		sim::ioctl(file_, PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, (k % 5) << 16 | (k % 3));
		sim::ioctl(file_, PPM_IOCTL_SET_STATSD_PORT, 8000 + k % 200);
		sim::ioctl(file_, k % 5 ? PPM_IOCTL_KEEP_FAILED_CALLS : PPM_IOCTL_DROP_FAILED_CALLS, 0);
		sim::ioctl(file_, k % 7 ? PPM_IOCTL_ENABLE_SYSCALL : PPM_IOCTL_DISABLE_SYSCALL, kReadNr);
		sim::ioctl(file_, k % 2 ? PPM_IOCTL_ATTACH_TRACEPOINT : PPM_IOCTL_DETACH_TRACEPOINT,
			   TP_SCHED_SWITCH);
	}
	writer.join();

	// The writer ran beside the commands, and its events were written.
	EXPECT_GT(round, 10u);
	EXPECT_GT(published, 0u);
	EXPECT_EQ(0u, ring.info->drop_pf);
}

} // namespace
