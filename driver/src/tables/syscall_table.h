/*
 * The routing table: for every native system call number of the arm64
 * generic numbering, the events that describe the call, the flags that
 * steer sampling, and the call's code in our own numbering.
 */
#ifndef ORVIK_SYSCALL_TABLE_H
#define ORVIK_SYSCALL_TABLE_H

#include "event_abi.h"

/* Indexed directly by the native number, 0 to 511. Rows without UF_USED are
 * reported by the generic events 0/1; rows of numbers that have no system
 * call are all zero. 32-bit tasks are never routed, so there is no table for
 * the compat numbering. */
extern const syscall_route g_syscall_table[SYSCALL_TABLE_SIZE];

#endif
