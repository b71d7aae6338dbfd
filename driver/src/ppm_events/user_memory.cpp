/*
 * Reads of the current task's user memory that never sleep.
 *
 * The platform copy disables page faults around itself, strips a pointer
 * tag and refuses ranges outside the user address space, so a page that is
 * not present fails the read at once instead of faulting it in. The byte
 * copies (ppm_copy_from_user, ppm_copy_user_to_ring) are inline in
 * param_writer.h.
 */
#include "param_writer.h"

/* The platform's string copy reads up to the exact end of the readable
 * memory, so a string whose 0 byte lies just before an unmapped page is
 * captured whole rather than lost to a read that crossed into that page. */
plat_s64 ppm_strncpy_from_user(char *dst, plat_uptr src, plat_u64 n)
{
	if (n == 0)
		return 0;
	return plat_strncpy_from_user_nofault(dst, src, (plat_size)n);
}
