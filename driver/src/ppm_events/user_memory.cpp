/*
 * Reads of the current task's user memory that never sleep.
 *
 * The platform copy disables page faults around itself, strips a pointer
 * tag and refuses ranges outside the user address space, so a page that is
 * not present fails the read at once instead of faulting it in.
 */
#include "param_writer.h"

namespace {

/* Strings are read in small chunks so that the read stops soon after the
 * 0 byte instead of running into a page that the string does not reach. */
constexpr plat_u64 STRING_CHUNK_BYTES = 4;

} // namespace

plat_u64 ppm_copy_from_user(void *dst, plat_uptr src, plat_u64 n)
{
	return plat_copy_from_user_nofault(dst, src, (plat_size)n);
}

plat_s64 ppm_strncpy_from_user(char *dst, plat_uptr src, plat_u64 n)
{
	plat_u64 done = 0;

	if (n == 0)
		return 0;

	for (;;) {
		const plat_u64 left = n - done;
		const plat_u64 chunk = left < STRING_CHUNK_BYTES ? left : STRING_CHUNK_BYTES;

		if (plat_copy_from_user_nofault(dst + done, src + done, (plat_size)chunk) != 0)
			return -1;
		for (plat_u64 i = 0; i < chunk; i++) {
			if (dst[done + i] == '\0')
				return (plat_s64)(done + i + 1);
		}
		done += chunk;
		if (done == n)
			return (plat_s64)n;
	}
}
