/*
 * Set-up, reset and release of one CPU's ring.
 */
#include "ring.h"
#include "../platform/log.h"
#include "../platform/plat_atomic.h"

void ring_clear(ppm_ring *ring)
{
	ring->ring_ready = false;
	ring->dev_open = false;
	ring->close_grace_pending = false;
	ring->close_grace_cookie = 0;
	ring->info = nullptr;
	ring->data = nullptr;
	ring->data_backing = nullptr;
	ring->string_storage = nullptr;
}

void reset_ring_buffer(ppm_ring *ring)
{
	ppm_ring_info *info = ring->info;

	ring->dev_open = false;
	ring->head = 0;
	ring->committed_count = 0;
	/* The offsets and every counter go back to zero. */
	info->head = 0;
	info->tail = 0;
#define PPM_RING_COUNTER_RESET(field, offset, key, name) info->field = 0;
	PPM_RING_COUNTERS(PPM_RING_COUNTER_RESET)
#undef PPM_RING_COUNTER_RESET
	ring_info_spare(info)->drop_filler = 0;
	ring->last_stats_time = plat_time_real_ns();
}

void ring_open(ppm_ring *ring)
{
	/* The recorder checks dev_open before it takes the ring; a writer that
	 * saw it open before the close may still be writing at its old head.
	 * Resetting under it would let it publish into the fresh ring a record
	 * the fresh counters never counted. */
	if (ring->close_grace_pending) {
		plat_grace_period_wait(ring->close_grace_cookie);
		ring->close_grace_pending = false;
	}
	reset_ring_buffer(ring);
	/* Pairs with the recorder's load-acquire in ring_is_open(): a writer
	 * that sees the ring open sees it reset. */
	plat_store_release_bool(&ring->dev_open, true);
}

void ring_close(ppm_ring *ring)
{
	__atomic_store_n(&ring->dev_open, false, __ATOMIC_RELAXED);
	ring->close_grace_cookie = plat_grace_period_start();
	ring->close_grace_pending = true;
}

void ring_release(ppm_ring *ring)
{
	plat_vfree(ring->info);
	plat_ring_data_unmap(ring->data, ring->data_backing);
	plat_page_free(ring->string_storage);
	ring->info = nullptr;
	ring->data = nullptr;
	ring->data_backing = nullptr;
	ring->string_storage = nullptr;
	ring->ring_ready = false;
}

int ring_setup(ppm_ring *ring, plat_u32 cpu, plat_u64 buffer_bytes_dim)
{
	ORVIK_INFO("initializing ring buffer for CPU %u", cpu);

	ring->string_storage = static_cast<plat_u8 *>(plat_page_alloc());
	if (!ring->string_storage) {
		ORVIK_ERR_RATELIMITED("Error allocating the string storage");
		goto fail;
	}

	ring->data = plat_ring_data_map(buffer_bytes_dim, ring_alias_bytes(buffer_bytes_dim),
					&ring->data_backing);
	if (!ring->data) {
		ORVIK_ERR_RATELIMITED("Error allocating ring memory");
		goto fail;
	}
	__builtin_memset(ring->data, 0, buffer_bytes_dim);

	/* The consumer maps the whole page that holds the record: allocate the
	 * page zeroed, so nothing but the record ever reaches user space. */
	ring->info = static_cast<ppm_ring_info *>(plat_vzalloc(plat_page_size()));
	if (!ring->info) {
		ORVIK_ERR_RATELIMITED("Error allocating ring memory");
		goto fail;
	}

	reset_ring_buffer(ring);
	plat_atomic_set(&ring->busy, 0);
	ring->ring_ready = true;
	ORVIK_INFO("CPU buffer initialized, size=%lu", (unsigned long)buffer_bytes_dim);
	return 0;

fail:
	ring_release(ring);
	ORVIK_ERR_RATELIMITED("can't initialize the ring buffer for CPU %u", cpu);
	return -PLAT_ENOMEM;
}
