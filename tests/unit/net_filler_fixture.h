/*
 * The send/receive and socket option fillers run through the recorder into a
 * consumer's ring: one system call exit per call, the records read back as a
 * consumer sees them, and user memory laid out page by page.
 */
#ifndef ORVIK_TEST_NET_FILLER_FIXTURE_H
#define ORVIK_TEST_NET_FILLER_FIXTURE_H

#include "consumer_fixture.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/plat_atomic.h"
#include "tables/syscall_table.h"

class NetFillerTest : public SimTest {
protected:
	static constexpr plat_uptr USER_BASE = 0x400000;
	static constexpr plat_uptr UNMAPPED = 0x7000000;

	void SetUp() override
	{
		SimTest::SetUp();
		c = make_test_consumer(1 << 17);
		c->tp_set = ~0U;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			plat_set_bit(c->syscall_mask, nr);
	}
	void TearDown() override
	{
		free_test_consumer(c);
		SimTest::TearDown();
	}

	/* One system call exit event; the recorder's result. For the
	 * multi-message events, index is the message this event reports and
	 * *count the probe's loop bound, which the recorder may lower. */
	int exit_event(plat_u32 event_type, plat_u32 nr, plat_s64 ret,
		       std::initializer_list<plat_u64> args, plat_u64 index = 0,
		       plat_u64 *count = nullptr)
	{
		regs = {};
		regs.ret = ret;
		int i = 0;
		for (plat_u64 a : args)
			regs.args[i++] = a;
		probe_data pd = {};
		pd.category = PC_SYSCALL;
		pd.regs = &regs;
		pd.syscall_nr = nr;
		pd.message_index = index;
		pd.message_count = count ? *count : 1;
		int r = record_event_consumer(c, event_type, UF_USED, plat_time_real_ns(), &pd,
					      TP_SYS_EXIT);
		if (count)
			*count = pd.message_count;
		return r;
	}

	/* The records published since the last call. */
	std::vector<seen_record> take_records()
	{
		auto recs = read_ring(c, 0);
		c->ring_buffers[0].info->tail = c->ring_buffers[0].info->head;
		return recs;
	}

	seen_record only_record()
	{
		auto recs = take_records();
		EXPECT_EQ(recs.size(), 1u);
		return recs.empty() ? seen_record{} : recs[0];
	}

	/* Readable user bytes on pages of their own, followed by an unmapped
	 * page. */
	plat_uptr user_bytes(const void *bytes, size_t n)
	{
		const plat_uptr addr = next_user;
		const size_t pages = (n + 4095) / 4096;
		sim::user_map(addr, (pages ? pages : 1) * 4096);
		if (n)
			sim::user_write(addr, bytes, n);
		next_user += ((pages ? pages : 1) + 1) * 4096;
		return addr;
	}
	plat_uptr user_string(const std::string &s) { return user_bytes(s.data(), s.size()); }
	template <typename T> plat_uptr user_value(const T &v) { return user_bytes(&v, sizeof(v)); }

	ppm_ring_info &info() { return *c->ring_buffers[0].info; }

	ppm_consumer *c = nullptr;
	plat_syscall_regs regs = {};
	plat_uptr next_user = USER_BASE;
};

inline std::string param_text(const seen_record &r, size_t i)
{
	const auto &p = r.params.at(i);
	return std::string(p.begin(), p.end());
}

inline plat_s64 param_s64(const seen_record &r, size_t i)
{
	return (plat_s64)param_u64(r, i);
}

inline std::vector<plat_u8> le_bytes(plat_u64 v, int width)
{
	std::vector<plat_u8> out;
	for (int i = 0; i < width; i++)
		out.push_back((plat_u8)(v >> (8 * i)));
	return out;
}

#endif
