/*
 * Running one system call exit event through the recorder into a
 * consumer's ring, and checking its parameters against a list of expected
 * values, for the process control, memory, IPC and administration fillers.
 */
#ifndef ORVIK_TEST_SYS_FILLER_FIXTURE_H
#define ORVIK_TEST_SYS_FILLER_FIXTURE_H

#include "filler_harness.h"

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_files.h"
#include "sim/sim_task.h"

/* One expected parameter. */
struct pv {
	enum kind_t { NUM, STR, EMPTY, DYN_NUM, DYN_STR } kind;
	plat_u64 n = 0;
	std::string s;
	plat_u8 idx = 0;
};

inline pv num(plat_u64 v) { return {pv::NUM, v, "", 0}; }
inline pv snum(plat_s64 v) { return {pv::NUM, (plat_u64)v, "", 0}; }
/* A string as written: its characters and the 0 byte. */
inline pv str(const std::string &s) { return {pv::STR, 0, s + std::string(1, '\0'), 0}; }
inline pv bytes(const std::string &s) { return {pv::STR, 0, s, 0}; }
inline pv empty() { return {pv::EMPTY, 0, "", 0}; }
inline pv dyn(plat_u8 idx, plat_u64 v) { return {pv::DYN_NUM, v, "", idx}; }
inline pv dyn_str(plat_u8 idx, const std::string &s)
{
	return {pv::DYN_STR, 0, s + std::string(1, '\0'), idx};
}

inline plat_u64 low_bytes(plat_u64 v, size_t n)
{
	return n >= 8 ? v : v & ((1ULL << (8 * n)) - 1);
}

/* "" when the record's parameters are the expected ones, else what differs. */
inline std::string params_differ(const seen_record &r, const std::vector<pv> &want)
{
	std::ostringstream o;
	if (r.params.size() != want.size())
		o << "parameter count " << r.params.size() << ", expected " << want.size() << "; ";
	for (size_t i = 0; i < r.params.size() && i < want.size(); i++) {
		const std::vector<plat_u8> &p = r.params[i];
		const pv &w = want[i];
		const char *name = g_event_info[r.hdr.event_type].params[i].name;
		std::string got(p.begin(), p.end());
		switch (w.kind) {
		case pv::NUM:
			if (p.empty() || p.size() > 8 || (p.size() & (p.size() - 1)))
				o << name << ": length " << p.size() << "; ";
			else if (param_u64(r, i) != low_bytes(w.n, p.size()))
				o << name << ": 0x" << std::hex << param_u64(r, i) << ", expected 0x"
				  << low_bytes(w.n, p.size()) << std::dec << "; ";
			break;
		case pv::STR:
			if (got != w.s)
				o << name << ": \"" << got << "\" (" << got.size() << " bytes), expected \""
				  << w.s << "\" (" << w.s.size() << "); ";
			break;
		case pv::EMPTY:
			if (!p.empty())
				o << name << ": " << p.size() << " bytes, expected empty; ";
			break;
		case pv::DYN_NUM:
		case pv::DYN_STR: {
			if (p.empty() || p[0] != w.idx) {
				o << name << ": index " << (p.empty() ? -1 : (int)p[0]) << ", expected "
				  << (int)w.idx << "; ";
				break;
			}
			std::string rest = got.substr(1);
			if (w.kind == pv::DYN_STR) {
				if (rest != w.s)
					o << name << ": \"" << rest << "\", expected \"" << w.s << "\"; ";
				break;
			}
			plat_u64 v = 0;
			memcpy(&v, rest.data(), rest.size() < 8 ? rest.size() : 8);
			if (rest.empty() || v != low_bytes(w.n, rest.size()))
				o << name << ": 0x" << std::hex << v << ", expected 0x" << w.n << std::dec << "; ";
			break;
		}
		}
	}
	return o.str();
}

class SysFillerTest : public FillerHarness {
protected:
	static constexpr plat_uptr USER_BASE = 0x400000;

	void SetUp() override
	{
		FillerHarness::SetUp();
		/* The calling task, with the process facts a case sets. */
		task.state = &state;
		sim::set_current_task(&task);
		open_consumer();
		sim::user_map(USER_BASE, 4 * 4096);
		sim::clear_log();
	}
	void TearDown() override
	{
		close_consumer();
		sim::set_current_task(nullptr);
		FillerHarness::TearDown();
	}

	/* A native number routed to the event, or 0 for events no number
	 * reaches (their fillers do not look at it). */
	static plat_u32 number_of(plat_u32 event_type)
	{
		for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
			if (g_syscall_table[nr].exit_event == event_type)
				return nr;
		}
		return 0;
	}

	/* One exit event; the recorder's result (1: a record was published). */
	int exit_event(plat_u32 event_type, plat_s64 ret, const std::vector<plat_u64> &args = {})
	{
		return syscall_event(event_type, number_of(event_type), ret, args);
	}

	/* Runs the event and checks that exactly one record with these
	 * parameters was published, and nothing was logged. */
	void expect_event(plat_u32 event_type, plat_s64 ret, const std::vector<plat_u64> &args,
			  const std::vector<pv> &want)
	{
		ASSERT_EQ(exit_event(event_type, ret, args), 1) << g_event_info[event_type].name;
		auto recs = take_records();
		ASSERT_EQ(recs.size(), 1u);
		const seen_record &r = recs[0];
		EXPECT_EQ(r.hdr.event_type, event_type);
		EXPECT_EQ(params_differ(r, want), "") << g_event_info[event_type].name;
		EXPECT_TRUE(sim::log().empty()) << sim::log()[0].text;
		sim::clear_log();
	}

	/* Writes a plain value into simulated user memory. */
	template <typename T>
	plat_uptr put(plat_uptr addr, const T &v)
	{
		sim::user_write(addr, &v, sizeof(v));
		return addr;
	}

	plat_task task;
	sim::task_state state;
};

/* Runs every case of a table. */
#define RUN_CASES(cases)                                                        \
	for (const filler_case &k : cases) {                                    \
		SCOPED_TRACE(k.name);                                           \
		expect_event(k.event, k.ret, k.args, k.want);                   \
	}

/* A case of a table: a name, the event, its result and arguments, and the
 * parameters it must carry. */
struct filler_case {
	const char *name;
	plat_u32 event;
	plat_s64 ret;
	const std::vector<plat_u64> &args;
	std::vector<pv> want;
};

#endif
