/*
 * System call events of the file fillers run through the recorder into a
 * consumer's ring on the simulated machine, with the caller's strings and
 * buffers in simulated user memory.
 */
#ifndef ORVIK_TEST_FILE_FILLER_FIXTURE_H
#define ORVIK_TEST_FILE_FILLER_FIXTURE_H

#include "consumer_fixture.h"

#include <initializer_list>
#include <string>

#include "platform/plat_atomic.h"
#include "sim/sim_files.h"
#include "tables/syscall_table.h"

class FileFillerTest : public SimTest {
protected:
	static constexpr plat_uptr USER_BASE = 0x400000;
	static constexpr plat_size USER_BYTES = 64 * 4096;
	/* Mapped but unreadable, and not mapped at all. */
	static constexpr plat_uptr UNREADABLE = 0x900000;
	static constexpr plat_uptr UNMAPPED = 0xa00000;

	void SetUp() override
	{
		SimTest::SetUp();
		c = make_test_consumer(1 << 20);
		c->tp_set = ~0U;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			plat_set_bit(c->syscall_mask, nr);
		sim::user_map(USER_BASE, USER_BYTES);
		sim::user_map(UNREADABLE, 4096, false);
		next_user = USER_BASE;
	}
	void TearDown() override
	{
		free_test_consumer(c);
		SimTest::TearDown();
	}

	/* Bytes (or a string with its 0 byte) placed in user memory. */
	plat_uptr user_bytes(const void *p, size_t n)
	{
		plat_uptr at = next_user;
		sim::user_write(at, p, n);
		next_user += (n + 15) & ~size_t(15);
		return at;
	}
	plat_uptr user_bytes(const std::string &s) { return user_bytes(s.data(), s.size()); }
	plat_uptr user_string(const std::string &s) { return user_bytes(s.c_str(), s.size() + 1); }

	/* One event of a system call; returns 1 when it was published. */
	int event(plat_u32 event_type, plat_s64 ret, std::initializer_list<plat_u64> args,
		  plat_u32 tp = TP_SYS_EXIT)
	{
		regs = {};
		regs.ret = ret;
		int i = 0;
		for (plat_u64 a : args)
			regs.args[i++] = a;
		probe_data pd = {};
		pd.category = PC_SYSCALL;
		pd.regs = &regs;
		pd.syscall_nr = 0;
		return record_event_consumer(c, event_type, UF_USED, plat_time_real_ns(), &pd, tp);
	}

	/* The records published since the last call. */
	std::vector<seen_record> take()
	{
		auto recs = read_ring(c, 0);
		c->ring_buffers[0].info->tail = c->ring_buffers[0].info->head;
		return recs;
	}

	/* One event that must be published; its record. */
	seen_record one(plat_u32 event_type, plat_s64 ret, std::initializer_list<plat_u64> args,
			plat_u32 tp = TP_SYS_EXIT)
	{
		EXPECT_EQ(1, event(event_type, ret, args, tp)) << "event " << event_type;
		auto recs = take();
		EXPECT_EQ(1u, recs.size());
		return recs.empty() ? seen_record{} : recs[0];
	}

	ppm_ring_info &info() { return *c->ring_buffers[0].info; }

	ppm_consumer *c = nullptr;
	plat_syscall_regs regs = {};
	plat_uptr next_user = USER_BASE;
};

/* A parameter's bytes as a string. */
inline std::string bytes(const seen_record &r, size_t i)
{
	const auto &p = r.params.at(i);
	return std::string(p.begin(), p.end());
}

/* A string parameter as written: its characters and the 0 byte. */
inline std::string with_nul(const std::string &s) { return std::string(s.c_str(), s.size() + 1); }

inline plat_s64 param_s64(const seen_record &r, size_t i) { return (plat_s64)param_u64(r, i); }

#endif
