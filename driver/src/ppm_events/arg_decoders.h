/*
 * Decoders of system-call arguments that point at user structures: I/O
 * vectors, poll arrays, timespec values and socket option values. Each
 * reads the structure from the traced task's memory in the 64-bit layout,
 * stages it in the context's string storage and writes the resulting
 * parameter(s) through the parameter writer.
 */
#ifndef ORVIK_ARG_DECODERS_H
#define ORVIK_ARG_DECODERS_H

#include "filler_context.h"

/* What parse_readv_writev_bufs writes; size comes before data when both
 * are asked for. */
constexpr plat_u32 IOV_PUSH_SIZE = 1; /* the size parameter */
constexpr plat_u32 IOV_PUSH_DATA = 2; /* the gathered data parameter */
constexpr plat_u32 IOV_IS_WRITE = 4;  /* caller to kernel: the limit cuts neither size nor data */
/* args[0] of the call is not a descriptor (process_vm_readv's pid): no
 * socket decides the snapshot length of the data. */
constexpr plat_u32 IOV_NOT_A_DESCRIPTOR = 8;

/* Bytes of one user iovec (base pointer, length) and one user pollfd. */
constexpr plat_u32 IOVEC_BYTES = 16;
constexpr plat_u32 POLLFD_BYTES = 8;

/* Most elements a vector may have: the copied vector and at least one byte
 * of gathered data stay within the 4095 usable bytes of string storage. */
constexpr plat_u64 IOV_MAX_ELEMENTS = (STRING_STORAGE_SIZE - 1) / IOVEC_BYTES;
/* Most poll descriptors: 8 bytes of copied array and 10 of output each,
 * behind the 2-byte count. */
constexpr plat_u64 POLL_MAX_FDS = (STRING_STORAGE_SIZE - 2) / 18;

/* Size and/or data of the I/O vector of `count` elements at `iov`. limit:
 * the bytes the call transferred (read side) or the consumer's snaplen
 * (write side). STATUS_OK or the failed write's status; STATUS_NO_ROOM for
 * a vector of more than IOV_MAX_ELEMENTS, STATUS_BAD_USER_MEMORY when the
 * vector or an element's data cannot be read. */
int parse_readv_writev_bufs(filler_context *ctx, plat_uptr iov, plat_u64 count, plat_s64 limit,
			    plat_u32 flags);

/* The VT_FDLIST of the poll array at args[0] with args[1] entries and
 * their returned events; STATUS_NO_ROOM for more than POLL_MAX_FDS. */
int poll_parse_fds(filler_context *ctx);

/* The user timespec at `ts` as signed nanoseconds, 0 when unreadable. */
int timespec_parse(filler_context *ctx, plat_uptr ts);

/* The "val" dynamic parameter of a socket option: level and option are the
 * kernel's numbers as the caller passed them, len the low 32 bits of the
 * caller's length. */
int parse_sockopt(filler_context *ctx, plat_s32 level, plat_s32 optname, plat_uptr val,
		  plat_u32 len);

/* Kernel poll bits to the codes of the poll_flags table. */
plat_u16 poll_events_to_codes(plat_u16 events);

#endif
