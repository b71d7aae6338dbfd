/*
 * The send/receive and socket option fillers run through the recorder into a
 * consumer's ring: one system call exit per call, the records read back as a
 * consumer sees them, and user memory laid out page by page.
 */
#ifndef ORVIK_TEST_NET_FILLER_FIXTURE_H
#define ORVIK_TEST_NET_FILLER_FIXTURE_H

#include "filler_harness.h"
#include "net_bytes.h"

#include <initializer_list>
#include <string>
#include <vector>

class NetFillerTest : public FillerHarness {
protected:
	static constexpr plat_uptr USER_BASE = 0x400000;
	static constexpr plat_uptr UNMAPPED = 0x7000000;

	void SetUp() override
	{
		FillerHarness::SetUp();
		open_consumer(1 << 17);
	}

	/* One system call exit event; the recorder's result. For the
	 * multi-message events, index is the message this event reports and
	 * *count the probe's loop bound, which the recorder may lower. */
	int exit_event(plat_u32 event_type, plat_u32 nr, plat_s64 ret,
		       std::initializer_list<plat_u64> args, plat_u64 index = 0,
		       plat_u64 *count = nullptr)
	{
		probe_data pd = syscall_probe(nr, ret, args);
		pd.message_index = index;
		pd.message_count = count ? *count : 1;
		int r = record(event_type, pd, TP_SYS_EXIT);
		if (count)
			*count = pd.message_count;
		return r;
	}

	seen_record only_record() { return single(take_records()); }

	/* Readable user bytes on pages of their own, followed by an unmapped
	 * page. */
	plat_uptr user_bytes(const void *bytes, size_t n)
	{
		const plat_uptr addr = next_user;
		const size_t pages = (n + 4095) / 4096;
		sim::user_map(addr, (pages ? pages : 1) * 4096);
		if (n)
			sim::user_write(addr, bytes, n);
		next_user += ((pages ? pages : 1) + 1) * 4096;
		return addr;
	}
	plat_uptr user_string(const std::string &s) { return user_bytes(s.data(), s.size()); }
	template <typename T> plat_uptr user_value(const T &v) { return user_bytes(&v, sizeof(v)); }

	plat_uptr next_user = USER_BASE;
};

#endif
