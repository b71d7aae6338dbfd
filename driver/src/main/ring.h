/*
 * Per-CPU rings: one single-producer, single-consumer byte ring per consumer
 * and CPU. The module appends records at the head from the ring's own CPU;
 * the consumer reads them at the tail through its mapping.
 */
#ifndef ORVIK_RING_H
#define ORVIK_RING_H

#include "../tables/event_abi.h"

/* Rings of neighbouring CPUs sit side by side in the consumer's array; each
 * takes whole cache lines of its own (128 bytes covers every arm64 core), so
 * one CPU's writes never bounce another CPU's ring state. */
constexpr plat_u32 PPM_CACHE_LINE_BYTES = 128;

struct alignas(PPM_CACHE_LINE_BYTES) ppm_ring {
	bool ring_ready;            /* memory set up (CPU was online at creation) */
	/* The consumer holds this CPU's device open; the recorder writes only
	 * into open rings. Set with a store-release once the ring is reset,
	 * read with a load-acquire by the recorder. */
	bool dev_open;
	/* The ring was closed while its consumer was on the list: a writer
	 * may still have seen it open, so the next open waits for the grace
	 * period that began at the close before it resets the ring. */
	bool close_grace_pending;
	plat_u64 close_grace_cookie;
	ppm_ring_info *info;        /* shared with the consumer; whole page, zeroed */
	/* buffer_bytes_dim, then the same bytes again (ring_alias_bytes,
	 * plat_ring_data_map): a record that runs past the end is written
	 * straight into the start, no copy. */
	plat_u8 *data;
	void *data_backing;         /* for plat_ring_data_unmap */
	plat_u64 last_stats_time;
	plat_u32 committed_count;
	plat_s32 busy;              /* nesting guard: 1 while a recorder call owns the ring */
	plat_u8 *string_storage;    /* one page of scratch space for fillers */
	/* The write position. It lives here, never read back from the shared
	 * page, so nothing a consumer writes can move the writer; it is only
	 * published to info->head. */
	plat_u32 head;
};

static_assert(sizeof(ppm_ring) % PPM_CACHE_LINE_BYTES == 0, "rings share no cache line");

/* Free bytes, by the head the module keeps (below size) and the tail the
 * consumer wrote. A tail outside the data area leaves no free space at
 * all. The size is a power of two (the buffer size parameter's rule): the
 * distance from head round to tail is a mask, with no branch. */
static inline plat_u32 ring_free_space(plat_u32 head, plat_u32 tail, plat_u32 size)
{
	if (tail >= size)
		return 0;
	return (tail - head - 1) & (size - 1);
}

/* How much of the data area is mapped again behind it: all of it (and at
 * least RING_OVERFLOW_BYTES, for a ring smaller than that), so that a record
 * that fits the free space is written in one piece wherever it starts. */
static inline plat_u64 ring_alias_bytes(plat_u64 size)
{
	return size > RING_OVERFLOW_BYTES ? size : RING_OVERFLOW_BYTES;
}

/* The largest record that may start at head: the free space, wherever head
 * is, since the free space is shorter than the area and the whole area
 * follows itself. */
static inline plat_u32 ring_room_at_head(plat_u32 free, plat_u32 head, plat_u32 size)
{
	(void)head;
	(void)size;
	return free;
}

/* Clears the CPU-indexed set before any set-up. */
void ring_clear(ppm_ring *ring);
/* Allocates the ring of one CPU; 0 or -PLAT_ENOMEM (with its messages). */
int ring_setup(ppm_ring *ring, plat_u32 cpu, plat_u64 buffer_bytes_dim);
void reset_ring_buffer(ppm_ring *ring);
/* Device open and release of a ring that is set up. Opening waits, where a
 * writer may still be inside since the ring was closed, for that writer to
 * leave, then resets the ring and opens it. May sleep. */
void ring_open(ppm_ring *ring);
void ring_close(ppm_ring *ring);
/* For the recorder: the ring takes records. */
static inline bool ring_is_open(const ppm_ring *ring)
{
	return __atomic_load_n(&ring->dev_open, __ATOMIC_ACQUIRE);
}
void ring_release(ppm_ring *ring);

#endif
