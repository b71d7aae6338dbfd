/*
 * System call events of the file fillers run through the recorder into a
 * consumer's ring on the simulated machine, with the caller's strings and
 * buffers in simulated user memory.
 */
#ifndef ORVIK_TEST_FILE_FILLER_FIXTURE_H
#define ORVIK_TEST_FILE_FILLER_FIXTURE_H

#include "filler_harness.h"

#include <initializer_list>
#include <string>

#include "sim/sim_files.h"

class FileFillerTest : public FillerHarness {
protected:
	static constexpr plat_uptr USER_BASE = 0x400000;
	static constexpr plat_size USER_BYTES = 64 * 4096;
	/* Mapped but unreadable, and not mapped at all. */
	static constexpr plat_uptr UNREADABLE = 0x900000;
	static constexpr plat_uptr UNMAPPED = 0xa00000;

	void SetUp() override
	{
		FillerHarness::SetUp();
		open_consumer(1 << 20);
		sim::user_map(USER_BASE, USER_BYTES);
		sim::user_map(UNREADABLE, 4096, false);
		next_user = USER_BASE;
	}
	/* Bytes (or a string with its 0 byte) placed in user memory. */
	plat_uptr user_bytes(const void *p, size_t n)
	{
		plat_uptr at = next_user;
		sim::user_write(at, p, n);
		next_user += (n + 15) & ~size_t(15);
		return at;
	}
	plat_uptr user_bytes(const std::string &s) { return user_bytes(s.data(), s.size()); }
	plat_uptr user_string(const std::string &s) { return user_bytes(s.c_str(), s.size() + 1); }

	/* One event of a system call; returns 1 when it was published. */
	int event(plat_u32 event_type, plat_s64 ret, std::initializer_list<plat_u64> args,
		  plat_u32 tp = TP_SYS_EXIT)
	{
		return syscall_event(event_type, 0, ret, args, tp);
	}

	/* The records published since the last call. */
	std::vector<seen_record> take() { return take_records(); }

	/* One event that must be published; its record. */
	seen_record one(plat_u32 event_type, plat_s64 ret, std::initializer_list<plat_u64> args,
			plat_u32 tp = TP_SYS_EXIT)
	{
		EXPECT_EQ(1, event(event_type, ret, args, tp)) << "event " << event_type;
		return single(take());
	}

	plat_uptr next_user = USER_BASE;
};

/* A parameter's bytes as a string. */
inline std::string bytes(const seen_record &r, size_t i) { return param_text(r, i); }

/* A string parameter as written: its characters and the 0 byte. */
inline std::string with_nul(const std::string &s) { return std::string(s.c_str(), s.size() + 1); }

#endif
