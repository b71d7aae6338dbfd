/*
 * The consumer of the host benchmarks: rings of ring_bytes on every
 * simulated CPU, capturing every system call on every tracepoint, as after
 * a device open and the enabling ioctls (each ring marked open, or the
 * recorder writes nothing into it).
 */
#ifndef ORVIK_BENCH_CONSUMER_H
#define ORVIK_BENCH_CONSUMER_H

#include <cstdio>
#include <cstdlib>

#include "main/consumer.h"
#include "platform/plat_atomic.h"
#include "tables/syscall_table.h"

inline ppm_consumer *new_bench_consumer(plat_u64 ring_bytes)
{
	ppm_consumer *c = static_cast<ppm_consumer *>(plat_vzalloc(sizeof(ppm_consumer)));
	c->ring_buffers = static_cast<ppm_ring *>(plat_vzalloc(plat_nr_cpu_ids() * sizeof(ppm_ring)));
	c->consumer_id = plat_current();
	c->hotplug_cpu = -1;
	c->buffer_bytes_dim = ring_bytes;
	for (plat_u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++) {
		ring_clear(&c->ring_buffers[cpu]);
		if (ring_setup(&c->ring_buffers[cpu], cpu, ring_bytes) != 0) {
			fprintf(stderr, "ring set-up failed\n");
			abort();
		}
		ring_open(&c->ring_buffers[cpu]);
	}
	consumer_reset_settings(c);
	c->tp_set = ~0U;
	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		plat_set_bit(c->syscall_mask, nr);
	consumer_list_refresh_selection();
	return c;
}

inline void free_bench_consumer(ppm_consumer *c)
{
	for (plat_u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++)
		ring_release(&c->ring_buffers[cpu]);
	plat_vfree(c->ring_buffers);
	plat_vfree(c);
}

#endif
