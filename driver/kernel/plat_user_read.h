/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * Word reads of user memory for the glue's data-path copies, shared by the
 * string copy (plat_kernel.c) and the socket address copy (plat_net.c).
 */
#ifndef ORVIK_PLAT_USER_READ_H
#define ORVIK_PLAT_USER_READ_H

#include <linux/uaccess.h>
#include <linux/version.h>

/* Reads of user memory in a range access_ok has passed, unaligned allowed:
 * ORVIK_USER_READ gives 0, or -1 when the read faults (page faults are
 * disabled, so a page that is not present faults at once). The pointer is
 * masked as the kernel's own user reads mask it. Newer kernels open the
 * range once (user_read_access_begin: access_ok, then user access on;
 * ORVIK_USER_RANGE_OPEN is its second half, for a range checked already);
 * older ones enable user access per read inside __raw_get_user. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 10, 0)
#define ORVIK_USER_RANGE_BEGIN(p, n) user_read_access_begin(p, n)
#define ORVIK_USER_RANGE_OPEN() ({ uaccess_ttbr0_enable(); true; })
#define ORVIK_USER_RANGE_END() user_read_access_end()
#define ORVIK_USER_READ(x, ptr)                                        \
	({                                                             \
		__label__ failed;                                      \
		int r_ = 0;                                            \
		unsafe_get_user(x, ptr, failed);                       \
		if (0) {                                               \
failed:                                                                \
			r_ = -1;                                       \
		}                                                      \
		r_;                                                    \
	})
#else
#define ORVIK_USER_RANGE_BEGIN(p, n) access_ok(p, n)
#define ORVIK_USER_RANGE_OPEN() true
#define ORVIK_USER_RANGE_END() do { } while (0)
#define ORVIK_USER_READ(x, ptr)                                        \
	({                                                             \
		int e_ = 0;                                            \
		__raw_get_user(x, uaccess_mask_ptr(ptr), e_);          \
		e_ ? -1 : 0;                                           \
	})
#endif

#endif
