/*
 * A consumer with rings on the simulated machine, for tests of the data path.
 */
#ifndef ORVIK_TEST_CONSUMER_FIXTURE_H
#define ORVIK_TEST_CONSUMER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "main/consumer.h"
#include "platform/log.h"
#include "main/recorder.h"
#include "sim/sim.h"
#include "tables/event_catalogue.h"
#include "ppm_fillers/filler_table.h"

/* Builds a consumer the way a device open does, without the devices: rings
 * for every online CPU, settings of an open, and the tracepoints and system
 * calls a test asks for. */
inline ppm_consumer *make_test_consumer(plat_u64 buffer_bytes_dim = 16384)
{
	auto *c = static_cast<ppm_consumer *>(plat_vzalloc(sizeof(ppm_consumer)));
	plat_u32 ncpus = plat_nr_cpu_ids();
	c->ring_buffers = static_cast<ppm_ring *>(plat_vzalloc(ncpus * sizeof(ppm_ring)));
	c->consumer_id = plat_current();
	c->hotplug_cpu = -1;
	c->buffer_bytes_dim = buffer_bytes_dim;
	for (plat_u32 cpu = 0; cpu < ncpus; cpu++) {
		ring_clear(&c->ring_buffers[cpu]);
		if (!plat_cpu_online(cpu))
			continue;
		if (ring_setup(&c->ring_buffers[cpu], cpu, buffer_bytes_dim) != 0)
			ADD_FAILURE() << "ring set-up failed";
		else
			ring_open(&c->ring_buffers[cpu]);
	}
	consumer_pick_report_cpu(c);
	consumer_reset_settings(c);
	return c;
}

inline void free_test_consumer(ppm_consumer *c)
{
	for (plat_u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++)
		ring_release(&c->ring_buffers[cpu]);
	plat_vfree(c->ring_buffers);
	plat_vfree(c);
}

/* One record as a consumer sees it. */
struct seen_record {
	ppm_event_header hdr;
	std::vector<plat_u16> lengths;
	std::vector<std::vector<plat_u8>> params;
};

/* Reads the published records of one ring from tail to head, the way a
 * consumer does through the double mapping (here: copying across the end). */
inline std::vector<seen_record> read_ring(const ppm_consumer *c, plat_u32 cpu)
{
	const ppm_ring &r = c->ring_buffers[cpu];
	const plat_u32 size = (plat_u32)c->buffer_bytes_dim;
	std::vector<seen_record> out;
	plat_u32 pos = r.info->tail;
	const plat_u32 head = r.info->head;
	auto byte_at = [&](plat_u32 off) { return r.data[(pos + off) % size]; };
	auto copy = [&](void *dst, plat_u32 off, plat_u32 n) {
		for (plat_u32 i = 0; i < n; i++)
			static_cast<plat_u8 *>(dst)[i] = byte_at(off + i);
	};
	while (pos != head) {
		seen_record rec;
		copy(&rec.hdr, 0, sizeof(rec.hdr));
		plat_u32 off = PPM_HEADER_LEN;
		for (plat_u32 i = 0; i < rec.hdr.param_count; i++) {
			plat_u16 len;
			copy(&len, off, 2);
			rec.lengths.push_back(len);
			off += 2;
		}
		for (plat_u16 len : rec.lengths) {
			std::vector<plat_u8> v(len);
			copy(v.data(), off, len);
			rec.params.push_back(v);
			off += len;
		}
		EXPECT_EQ(off, rec.hdr.record_length) << "record length disagrees with its parameters";
		out.push_back(rec);
		pos = (pos + rec.hdr.record_length) % size;
	}
	return out;
}

inline plat_u64 param_u64(const seen_record &r, size_t i)
{
	plat_u64 v = 0;
	memcpy(&v, r.params.at(i).data(), r.params.at(i).size() < 8 ? r.params.at(i).size() : 8);
	return v;
}

class SimTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::reset();
		log_reports_reset();
		g_verbose = false;
		g_filler_table = g_ppm_events;
		g_tracepoint_fillers = &g_sched_prog_fillers;
	}
	void TearDown() override
	{
		g_filler_table = g_ppm_events;
		g_tracepoint_fillers = &g_sched_prog_fillers;
		g_verbose = false;
	}
};

#endif
