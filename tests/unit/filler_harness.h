/*
 * The common ground of the filler tests: a consumer with every tracepoint
 * and system call switched on, one event run through the recorder into its
 * rings, and the records read back as a consumer sees them.
 */
#ifndef ORVIK_TEST_FILLER_HARNESS_H
#define ORVIK_TEST_FILLER_HARNESS_H

#include "consumer_fixture.h"

#include <string>
#include <vector>

#include "platform/plat_atomic.h"
#include "ppm_fillers/cgroup_list_cache.h"
#include "tables/syscall_table.h"

class FillerHarness : public SimTest {
protected:
	/* Each test starts with empty cgroup lists, as after a load. */
	void SetUp() override
	{
		SimTest::SetUp();
		ASSERT_EQ(cgroup_list_cache_create(), 0);
	}
	void TearDown() override
	{
		close_consumer();
		cgroup_list_cache_destroy();
		SimTest::TearDown();
	}

	/* A consumer of rings of this size that takes every event. */
	void open_consumer(plat_u64 ring_bytes = 16384)
	{
		c = make_test_consumer(ring_bytes);
		c->tp_set = ~0U;
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
			plat_set_bit(c->syscall_mask, nr);
		consumer_list_refresh_selection();
	}
	void close_consumer()
	{
		if (c)
			free_test_consumer(c);
		c = nullptr;
	}
	/* A fresh consumer with rings of another size. */
	void reopen_consumer(plat_u64 ring_bytes)
	{
		close_consumer();
		open_consumer(ring_bytes);
	}

	/* The probe's data for a system call with this result and these
	 * arguments (kept in regs). */
	probe_data syscall_probe(plat_u32 nr, plat_s64 ret, const std::vector<plat_u64> &args)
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
		return pd;
	}

	/* The recorder's result for one event. */
	int record(plat_u32 event_type, probe_data &pd, plat_u32 tp, plat_u32 flags = UF_USED)
	{
		return record_event_consumer(c, event_type, flags, plat_time_real_ns(), &pd, tp);
	}

	/* One system call event; the recorder's result. */
	int syscall_event(plat_u32 event_type, plat_u32 nr, plat_s64 ret,
			  const std::vector<plat_u64> &args, plat_u32 tp = TP_SYS_EXIT)
	{
		probe_data pd = syscall_probe(nr, ret, args);
		return record(event_type, pd, tp);
	}

	/* The records published since the last call (or clear_ring()). */
	std::vector<seen_record> take_records()
	{
		auto recs = read_ring(c, 0);
		clear_ring();
		return recs;
	}
	void clear_ring() { info().tail = info().head; }

	/* The only record of a list that must hold exactly one. */
	static seen_record single(const std::vector<seen_record> &recs)
	{
		EXPECT_EQ(recs.size(), 1u);
		return recs.empty() ? seen_record{} : recs[0];
	}

	ppm_ring_info &info() { return *c->ring_buffers[0].info; }

	ppm_consumer *c = nullptr;
	plat_syscall_regs regs = {};
};

/* A parameter's bytes as a string. */
inline std::string param_text(const seen_record &r, size_t i)
{
	const auto &p = r.params.at(i);
	return std::string(p.begin(), p.end());
}

inline plat_s64 param_s64(const seen_record &r, size_t i)
{
	return (plat_s64)param_u64(r, i);
}

#endif
