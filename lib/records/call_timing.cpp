/*
 * Pairing entries and exits by thread and call.
 */
#include "records/call_timing.h"

#include <vector>

#include "orvik/decode.h"
#include "tables/event_codes.h"
#include "tables/syscall_table.h"

namespace orvik {

namespace {

// Measures system calls by keeping, per thread, the time and call code of the latest entry event
// until a matching exit arrives. call_of turns entry and exit events into one common code so that
// call_duration can compare them, and NO_CALL marks events that have none.
constexpr uint32_t NO_CALL = ~0u;

/* Our code of the call an event reports: the generic events name it in
 * their "ID"; every other system-call event belongs to its routing rows. */
uint32_t call_of(const record_view &v)
{
	const uint32_t code = v.hdr.event_type;
	if (code == PPME_GENERIC_E || code == PPME_GENERIC_X || code == PPME_GENERIC_COMPLETE_X) {
		const int i = param_index(v, "ID");
		return i < 0 ? NO_CALL : (uint32_t)decode_param(v, (uint32_t)i).u;
	}
	static const std::vector<uint32_t> by_event = [] {
		std::vector<uint32_t> m(PPM_EVENT_COUNT, NO_CALL);
		for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
			const syscall_route &r = g_syscall_table[nr];
			if (!(r.flags & UF_USED))
				continue;
			// Several rows may share an event; the first row in table order gives it its code.
			if (r.enter_event < PPM_EVENT_COUNT && m[r.enter_event] == NO_CALL)
				m[r.enter_event] = r.syscall_code;
			if (r.exit_event < PPM_EVENT_COUNT && m[r.exit_event] == NO_CALL)
				m[r.exit_event] = r.syscall_code;
		}
		return m;
	}();
	return code < PPM_EVENT_COUNT ? by_event[code] : NO_CALL;
}

bool is_syscall_event(const record_view &v)
{
	return v.event && (v.event->category & CAT_SYSCALL);
}

} // namespace

int64_t call_duration(call_timing *t, const record_view &v)
{
	if (!is_syscall_event(v))
		return -1;
	const uint32_t call = call_of(v);
	if (call == NO_CALL)
		return -1;
	const int64_t tid = (int64_t)v.hdr.thread_id;
	if (!is_exit_event(v.hdr.event_type)) {
		// A new entry overwrites one whose exit never came, so a thread has at most one pending
		// call.
		t->by_thread[tid] = {v.hdr.timestamp_ns, call};
		return -1;
	}
	auto it = t->by_thread.find(tid);
	// An exit of another call, or one stamped before the entry, gives no duration and leaves the
	// entry in place.
	if (it == t->by_thread.end() || it->second.call != call || v.hdr.timestamp_ns < it->second.ts_ns)
		return -1;
	const int64_t d = (int64_t)(v.hdr.timestamp_ns - it->second.ts_ns);
	t->by_thread.erase(it);
	return d;
}

bool is_opt_in_entry(const record_view &v)
{
	if (!is_syscall_event(v) || is_exit_event(v.hdr.event_type))
		return false;
	const uint32_t code = v.hdr.event_type;
	return code != PPME_OPENAT_E && code != PPME_CONNECT_E && code != PPME_OPENAT2_E;
}

} // namespace orvik
