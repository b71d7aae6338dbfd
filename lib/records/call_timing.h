/*
 * Durations of system calls: an entry event and the exit of the same call
 * on the same thread are the call's start and end (entry events of every
 * call are an opt-in setting of the module; openat, connect and openat2
 * have theirs by default).
 */
#ifndef ORVIK_LIB_CALL_TIMING_H
#define ORVIK_LIB_CALL_TIMING_H

#include <stdint.h>

#include <unordered_map>

#include "orvik/record.h"

namespace orvik {

struct call_timing {
	struct started {
		uint64_t ts_ns;
		uint32_t call; /* our code of the call */
	};
	std::unordered_map<int64_t, started> by_thread;
};

/* An entry event of a call is remembered for its thread (and -1 returned);
 * the exit of the same call on that thread returns the time between them
 * and forgets the entry. Any other record, or an exit without its entry
 * (the call began before the capture), gives -1. */
int64_t call_duration(call_timing *t, const record_view &v);

/* An entry event that only the opt-in setting writes: every system-call
 * entry but those of openat, connect and openat2. */
bool is_opt_in_entry(const record_view &v);

} // namespace orvik

#endif
