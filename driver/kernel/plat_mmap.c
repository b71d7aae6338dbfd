// SPDX-License-Identifier: GPL-2.0 OR MIT
/*
 * Memory-mapping services of the core on a real kernel.
 */
#include <linux/mm.h>
#include <linux/version.h>
#include <linux/vmalloc.h>

#include "platform/platform.h"

/* The core maps rings in the kernel's pages (plat_page_size()); its
 * 4096-byte string storage lives in one page. */
_Static_assert(PAGE_SIZE >= 4096, "the string storage needs 4096 bytes in one page");

void plat_vma_facts_get(const struct plat_vma *pvma, struct plat_vma_facts *out)
{
	const struct vm_area_struct *vma = (const struct vm_area_struct *)pvma;

	out->start = vma->vm_start;
	out->end = vma->vm_end;
	out->pgoff = vma->vm_pgoff;
	out->flags = vma->vm_flags;
	out->write = !!(vma->vm_flags & VM_WRITE);
}

void plat_vma_deny_write(struct plat_vma *pvma)
{
	struct vm_area_struct *vma = (struct vm_area_struct *)pvma;

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_clear(vma, VM_MAYWRITE);
#else
	vma->vm_flags &= ~VM_MAYWRITE;
#endif
}

int plat_remap_vmalloc_page(struct plat_vma *pvma, plat_uptr uaddr, const void *kaddr)
{
	struct vm_area_struct *vma = (struct vm_area_struct *)pvma;

	/* The area's own protection: a read-only mapping stays read-only. */
	return remap_pfn_range(vma, uaddr, vmalloc_to_pfn(kaddr), PAGE_SIZE, vma->vm_page_prot);
}
