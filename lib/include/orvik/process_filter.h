/*
 * User-space filters of a capture by thread id and process id, and the
 * exclusion of the capturing process itself (whose own system calls would
 * otherwise feed back into what it prints).
 *
 * Records carry the thread id only. The process of a thread is learnt from
 * the records that name both (the clone and execve exits), and otherwise
 * asked once per thread from a look-up function (the live capture reads
 * /proc/<tid>/status; a capture file has no such source).
 */
#ifndef ORVIK_LIB_PROCESS_FILTER_H
#define ORVIK_LIB_PROCESS_FILTER_H

#include <stdint.h>

#include <set>
#include <unordered_map>

#include "orvik/record.h"

namespace orvik {

struct process_filter {
	std::set<int64_t> tids;    /* keep only these threads (empty: all) */
	std::set<int64_t> pids;    /* keep only threads of these processes (empty: all) */
	int64_t self_tid = -1;     /* drop this thread's events (the capture's own) */
	/* pid of a thread, or -1 when unknown. */
	int64_t (*lookup)(void *ctx, int64_t tid) = nullptr;
	void *lookup_ctx = nullptr;
	std::unordered_map<int64_t, int64_t> pid_of; /* learnt and looked-up ids */
	uint64_t dropped = 0;
};

/* Learns from the record and says whether it passes. */
bool filter_accepts(process_filter *f, const record_view &v);

/* The look-up of the live system: Tgid of /proc/<tid>/status. */
int64_t proc_status_tgid(void *ctx, int64_t tid);

} // namespace orvik

#endif
