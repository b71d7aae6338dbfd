/*
 * The probes copy a record into the next consumers without comparing their
 * record settings while every consumer on the list has the same ones. A
 * setting changed through its command, or a consumer that joins with its
 * defaults, must end that: the consumer then gets a record of its own
 * settings, not a copy of the first consumer's.
 */
#include "devices_fixture.h"

#include <cstring>
#include <vector>

#include "tables/event_codes.h"

namespace {

constexpr plat_uptr USER_BUF = 0x600000;
constexpr plat_u32 NR_READ = 63;

class RecordSettingsFlag : public DevicesTest {
protected:
	void SetUp() override
	{
		DevicesTest::SetUp();
		a = make_task(601);
		b = make_task(602);
		for (plat_task *t : {a.get(), b.get()}) {
			as(t);
			ASSERT_EQ(open_dev(0), 0);
			ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_SYSCALL, NR_READ), 0);
			ASSERT_EQ(ioctl(0, PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT), 0);
		}
		sim::user_map(USER_BUF, 4096);
		std::vector<plat_u8> bytes(4096, 0x77);
		sim::user_write(USER_BUF, bytes.data(), bytes.size());
	}

	void as(plat_task *t) { sim::set_current_task(t); }

	/* A read of 200 bytes; the data length of t's record of it. */
	plat_u32 read_hit_data_length(plat_task *t)
	{
		ppm_ring &r = consumer(t)->ring_buffers[0];
		const plat_u32 head = r.head;
		plat_hit h = {};
		h.sc_nr = NR_READ;
		h.regs.ret = 200;
		h.regs.args[0] = 3;
		h.regs.args[1] = USER_BUF;
		h.regs.args[2] = 200;
		sim::set_current_cpu(0);
		core_tp_hit(TP_SYS_EXIT, &h);
		if (r.head == head)
			return ~0u;
		/* The data is the read exit's second parameter. */
		plat_u16 len;
		memcpy(&len, r.data + head + PPM_HEADER_LEN + 2, sizeof(len));
		return len;
	}

	std::unique_ptr<plat_task> a, b;
};

/* The list is newest first: b writes the record, a gets the copy. */
TEST_F(RecordSettingsFlag, AChangedSettingEndsTheCopyWithoutComparison)
{
	EXPECT_TRUE(g_record_settings_uniform);
	EXPECT_EQ(read_hit_data_length(a.get()), 80u);

	as(a.get());
	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_SNAPLEN, 16), 0);
	EXPECT_FALSE(g_record_settings_uniform);
	EXPECT_EQ(read_hit_data_length(a.get()), 16u) << "a got b's record";
	EXPECT_EQ(read_hit_data_length(b.get()), 80u);

	/* Alike again: the flag comes back. */
	ASSERT_EQ(ioctl(0, PPM_IOCTL_SET_SNAPLEN, 80), 0);
	EXPECT_TRUE(g_record_settings_uniform);
	EXPECT_EQ(read_hit_data_length(a.get()), 80u);
}

TEST_F(RecordSettingsFlag, EachRecordSettingCountsAndANewConsumerToo)
{
	const struct {
		plat_u32 cmd;
		plat_u64 arg;
	} changes[] = {{PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0},
		       {PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 80 | (81u << 16)},
		       {PPM_IOCTL_SET_STATSD_PORT, 9125}};
	for (const auto &ch : changes) {
		as(b.get());
		ASSERT_EQ(ioctl(0, ch.cmd, ch.arg), 0) << ch.cmd;
		EXPECT_FALSE(g_record_settings_uniform) << ch.cmd;
		as(a.get());
		ASSERT_EQ(ioctl(0, ch.cmd, ch.arg), 0) << ch.cmd;
		EXPECT_TRUE(g_record_settings_uniform) << ch.cmd;
	}
	/* A consumer that joins has the defaults, unlike a and b now. */
	auto c = make_task(603);
	as(c.get());
	ASSERT_EQ(open_dev(0), 0);
	EXPECT_FALSE(g_record_settings_uniform);
	/* Other commands leave the flag alone. */
	ASSERT_EQ(ioctl(0, PPM_IOCTL_ENABLE_SYSCALL, NR_READ), 0);
	EXPECT_FALSE(g_record_settings_uniform);
	ASSERT_EQ(close_dev(0, c.get()), 0);
	EXPECT_TRUE(g_record_settings_uniform) << "the one unlike the others left";
}

} // namespace
