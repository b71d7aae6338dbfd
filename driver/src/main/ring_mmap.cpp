/*
 * Mapping a ring into its consumer: the length of the mapping decides what
 * it gets. Up to one of the kernel's pages (4 KiB, 16 KiB or 64 KiB): the ring-info page, writable, so the consumer
 * can advance the tail. Exactly twice the data size: the data area twice in
 * a row, read-only, so a record that wraps around the end reads as one
 * block. The kernel's own second mapping of the first pages is never
 * mapped (only the data area's pages, each twice).
 */
#include "devices.h"

#include "../platform/log.h"

namespace {

int map_ring_info(struct plat_vma *vma, plat_uptr start, const ppm_ring *ring)
{
	ORVIK_VERBOSE_INFO("mapping the ring info");
	int err = plat_remap_vmalloc_page(vma, start, ring->info);
	if (err)
		ORVIK_ERR_RATELIMITED("remap_pfn_range failed (1)");
	return err;
}

int map_data_twice(struct plat_vma *vma, const plat_vma_facts &f, const ppm_ring *ring,
		   plat_u64 size)
{
	ORVIK_VERBOSE_INFO("mapping the data buffer");
	if (f.write) {
		ORVIK_ERR_RATELIMITED("invalid mmap flags 0x%lx", static_cast<unsigned long>(f.flags));
		return -PLAT_EIO;
	}
	/* Read-only for good: mprotect must not make it writable later. */
	plat_vma_deny_write(vma);

	const plat_u64 page = plat_page_size();
	plat_uptr uaddr = f.start;
	for (int copy = 0; copy < 2; copy++) {
		for (plat_u64 off = 0; off < size; off += page, uaddr += page) {
			int err = plat_remap_vmalloc_page(vma, uaddr, ring->data + off);
			if (err) {
				ORVIK_ERR_RATELIMITED("remap_pfn_range failed (1)");
				return err;
			}
		}
	}
	return 0;
}

} // namespace

int ppm_mmap(plat_u32 minor, void *private_data, struct plat_vma *vma)
{
	int ret;
	plat_vma_facts f;

	plat_consumer_lock();

	ppm_consumer *c = find_consumer(private_data);
	if (!c) {
		ORVIK_ERR_RATELIMITED("mmap: unknown consumer %p", private_data);
		ret = -PLAT_EIO;
		goto out;
	}

	plat_vma_facts_get(vma, &f);
	if (f.pgoff != 0) {
		ORVIK_ERR_RATELIMITED("invalid pgoff %lu, must be 0", static_cast<unsigned long>(f.pgoff));
		ret = -PLAT_EIO;
		goto out;
	}

	{
		const plat_u64 len = f.end - f.start;
		const plat_u64 size = c->buffer_bytes_dim;

		ORVIK_VERBOSE_INFO("mmap for consumer %p, CPU %d, start=%lu len=%ld page_size=%lu",
				   c->consumer_id, (int)minor, static_cast<unsigned long>(f.start),
				   static_cast<long>(len), static_cast<unsigned long>(plat_page_size()));

		/* An open file always has its ring; anything else is refused
		 * before a pointer of it is used. */
		const ppm_ring *ring = ppm_minor_is_cpu(minor) ? &c->ring_buffers[minor] : nullptr;
		if (!ring || !ring->ring_ready || !ring->info || !ring->data) {
			ret = -PLAT_ENODEV;
			goto out;
		}

		/* The area is page-rounded: any length up to one of the
		 * kernel's pages asks for the ring info. */
		if (len <= plat_page_size())
			ret = map_ring_info(vma, f.start, ring);
		else if (len == 2 * size)
			ret = map_data_twice(vma, f, ring, size);
		else {
			ORVIK_ERR_RATELIMITED("Invalid mmap size %ld", static_cast<long>(len));
			ret = -PLAT_EIO;
		}
	}

out:
	plat_consumer_unlock();
	return ret;
}
