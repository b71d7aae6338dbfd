/*
 * Names of Linux error numbers and signal numbers as the arm64 kernel
 * numbers them (the generic numbering). Our own tables, so a capture
 * decodes the same on any machine, whatever its C library says.
 */
#ifndef ORVIK_LIB_LINUX_NAMES_H
#define ORVIK_LIB_LINUX_NAMES_H

#include <stdint.h>

namespace orvik {

/* "ENOENT" for 2, including the kernel-internal numbers 512 to 530;
 * null for a number without a name. */
const char *errno_name(int64_t err);

/* "SIGKILL" for 9; null for 0 and for numbers without a fixed name
 * (real-time signals are named by the caller as SIGRTMIN+n). */
const char *signal_name(uint32_t sig);

/* First real-time signal of the kernel (not of the C library). */
constexpr uint32_t KERNEL_SIGRTMIN = 32;
constexpr uint32_t KERNEL_SIGRTMAX = 64;

} // namespace orvik

#endif
