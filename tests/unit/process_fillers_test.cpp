/*
 * The process fillers through the recorder, on simulated tasks: every step
 * of the clone/exec snapshot with its exact bytes (argument areas, failed
 * exec arrays and their bounded walk, environment, cgroup list, identity,
 * credentials, terminal, executable flags, clone flags and clone3's short
 * record), the exec and fork tracepoint events, exit with each reaper
 * case, switches with and without a memory map and signal delivery.
 */
#include "filler_harness.h"

#include <functional>
#include <string>

#include "ppm_fillers/fillers.h"
#include "ppm_fillers/process_snapshot.h"
#include "sim/sim_task.h"

namespace {

// Drives the process fillers with a simulated current task and checks the records they leave in a
// ring. The fixture owns one task and its state; a test edits that state or the user memory, fires
// an event through one of the helpers, and reads the record back by parameter name. The helpers
// return 1 when an event was recorded and 0 when it was dropped or skipped. Tests with several
// cases clear the ring before each one, because only_record expects a single record. User memory
// lives at fixed addresses, so the areas must not grow into each other.
constexpr plat_uptr ARGS = 0x500000;   /* argument area */
constexpr plat_uptr ENV = 0x510000;    /* environment area */
constexpr plat_uptr ARRAY = 0x520000;  /* user pointer arrays */
constexpr plat_uptr STRS = 0x540000;   /* strings the arrays point to */
constexpr plat_uptr BAD = 0x7f0000;    /* never mapped */
constexpr plat_u32 NR_CLONE = 220, NR_EXECVE = 221, NR_EXECVEAT = 281, NR_CLONE3 = 435;

std::string bytes(const std::vector<plat_u8> &v)
{
	// Built from the iterator range, so zero bytes inside a parameter survive and take part in the
	// comparison.
	return std::string(v.begin(), v.end());
}

std::string z(const std::string &s)
{
	// The count-and-character constructor is needed: a plain "\0" literal would convert to an
	// empty string and add nothing.
	return s + std::string(1, '\0');
}

/* Parameter index by name (the last of that name). */
int index_of(plat_u32 event_type, const char *name)
{
	const event_descriptor &d = g_event_info[event_type];
	// The decrement happens inside the test, so the first index looked at is nparams - 1, the last
	// is 0, and the unsigned counter is not used after it wraps.
	for (plat_u32 i = d.nparams; i-- > 0;)
		if (strcmp(d.params[i].name, name) == 0)
			return (int)i;
	// This failure does not stop the test: the caller goes on with parameter 0, so later
	// mismatches in the same test may be mere consequences.
	ADD_FAILURE() << "no parameter " << name;
	return 0;
}

/* An anonymous memory file's dentry. */
void set_memfd(plat_exe_facts &e)
{
	e.dentry_is_root = 1;
	// Copies exactly the eight characters, without a terminator. The name alone does not make a
	// memfd: the executable table below expects no flag once dentry_is_root is cleared.
	memcpy(e.name_prefix, "memfd:ab", 8);
}

// Fixture with a process 100 that leads its own group, has a memory map, and sits in the initial
// pid namespace. The baseline values differ between most fields, so a filler that reads the wrong
// one gives a visibly wrong number.
class ProcessFillerTest : public FillerHarness {
protected:
	void SetUp() override
	{
		FillerHarness::SetUp();
		sim::cgroup_subsys_reset();
		open_consumer(262144);

		task.pid = 100;
		task.tgid = 100;
		task.state = &state;
		state.ids.ptid = 1;
		state.ids.vtid = 100;
		state.ids.vpid = 100;
		state.ids.vpgid = 100;
		state.ids.pgid = 100;
		state.ids.pidns_is_init = 1;
		state.ids.children_pidns_is_init = 1;
		state.ids.has_pidns_reaper = 1;
		state.ids.pidns_reaper_start_time = 5000;
		state.ids.nofile_cur = 1024;
		// Identifies the open file table. The fork tests give the child this same value to stand
		// for a shared table and another value for a separate one.
		state.ids.files_id = 0xf11e5;
		strcpy(state.ids.comm, "prog");
		state.mem.has_mm = 1;
		state.mem.maj_flt = 3;
		state.mem.min_flt = 40;
		state.mem.total_vm = 1000;
		// Memory is given in pages and reported in kilobytes, with 4 KB per page: the three
		// resident parts are 10 + 20 + 5 = 35 pages, hence vm_rss 140. In the same way 1000 pages
		// give vm_size 4000 and 7 swap entries give 28.
		state.mem.rss_file = 10;
		state.mem.rss_anon = 20;
		state.mem.rss_shmem = 5;
		state.mem.swap_ents = 7;
		// Initialised by position, so reordering the members of the credentials type would
		// silently move these values. The tests rely on uid 1000, gid 1001 and login uid 4242.
		state.creds = {1000, 1001, 1000, 4242, 0, 0x3, 0x3};
		// Covers the fourteen subsystem ids that full_list names. An absent id ends the cgroup
		// list early, so a gap here would shorten the expected list.
		for (plat_s32 id = 0; id < 14; id++)
			state.cgroups[id] = "/";
		sim::set_current_task(&task);
		set_args(z("prog") + z("-v"));
		set_env(z("A=1") + z("B=2"));
	}
	// The current task is cleared while the fixture still exists, since the simulator was given a
	// pointer to its member task. The subsystem ids are reset because some tests change them.
	void TearDown() override
	{
		close_consumer();
		sim::set_current_task(nullptr);
		sim::cgroup_subsys_reset();
		FillerHarness::TearDown();
	}

	// Replaces the argument area. arg_end is exclusive and lies after the last byte of area,
	// whether or not that is a terminator. An empty area gives arg_end equal to ARGS, which is not
	// 0 and therefore does not trigger the drop for a missing area.
	void set_args(const std::string &area)
	{
		// Unmapping 64 KB first removes what a longer area or an unreadable mapping left behind.
		// ENV starts exactly 64 KB after ARGS, so an area must stay below that size.
		sim::user_unmap(ARGS, 0x10000);
		// The extra byte keeps the mapping from having size zero when area is empty.
		sim::user_map(ARGS, area.size() + 1);
		sim::user_write(ARGS, area.data(), area.size());
		state.mem.arg_start = ARGS;
		state.mem.arg_end = ARGS + area.size();
	}
	// Environment counterpart of set_args, with the same 64 KB limit on what is unmapped between
	// cases.
	void set_env(const std::string &area)
	{
		sim::user_unmap(ENV, 0x10000);
		sim::user_map(ENV, area.size() + 1);
		sim::user_write(ENV, area.data(), area.size());
		state.mem.env_start = ENV;
		state.mem.env_end = ENV + area.size();
	}
	/* A user array of pointers to the strings; a string "#bad" stands
	 * for an unreadable pointer. Returns the array's address. */
	plat_uptr user_array(const std::vector<std::string> &strs, plat_uptr at = ARRAY)
	{
		// One slot more than there are strings, for the null pointer that ends the array.
		sim::user_map(at, 8 * (strs.size() + 1));
		// The string area moves eight bytes for each byte the array moves: an array at ARRAY +
		// 0x1000 keeps its strings at STRS + 0x8000. Two arrays can thus coexist while the first
		// has at most 0x8000 bytes of strings and its pointers fit in 0x1000 bytes.
		plat_uptr s = STRS + (at - ARRAY) * 8;
		for (size_t i = 0; i < strs.size(); i++) {
			// A "#bad" entry keeps this unmapped address. It takes no room in the string area, so
			// the next good string follows the previous good one directly.
			plat_u64 p = BAD;
			if (strs[i] != "#bad") {
				sim::user_map(s, strs[i].size() + 1);
				sim::user_write_string(s, strs[i]);
				p = s;
				s += strs[i].size() + 1;
			}
			sim::user_write(at + 8 * i, &p, 8);
		}
		plat_u64 zero = 0;
		sim::user_write(at + 8 * strs.size(), &zero, 8);
		return at;
	}

	int exit_event(plat_u32 event_type, plat_u32 nr, plat_s64 ret,
		       std::initializer_list<plat_u64> args = {})
	{
		return syscall_event(event_type, nr, ret, args);
	}
	// Fires the exec tracepoint. It yields the same event type as a failing execve exit, so the
	// category and tracepoint are what lead to the other filler.
	int exec_event(plat_binprm *b)
	{
		probe_data pd = {};
		pd.category = PC_EXEC;
		pd.binprm = b;
		return record(PPME_EXECVE_X, pd, TP_SCHED_PROC_EXEC, UF_KEEP);
	}
	// Fires the fork tracepoint with the fixture's task as parent. The result is a clone exit
	// event, but one that describes the child.
	int fork_event(plat_task *child)
	{
		probe_data pd = {};
		pd.category = PC_FORK;
		pd.child = child;
		return record(PPME_CLONE_X, pd, TP_SCHED_PROC_FORK, UF_KEEP);
	}
	// Passes both tasks as integers, the way probe_data carries them, so a null task arrives as 0.
	// Exit passes the same task twice; a switch passes the previous task first and the next one
	// second.
	int context_event(plat_u32 event_type, plat_task *a, plat_task *b, plat_u32 tp, plat_u32 flags)
	{
		probe_data pd = {};
		pd.category = PC_CONTEXT;
		pd.first_task = (plat_u64)(plat_uptr)a;
		pd.second_task = (plat_u64)(plat_uptr)b;
		return record(event_type, pd, tp, flags);
	}

	// Reads ring 0 and expects one record in it, so a loop must call clear_ring before its next
	// event.
	seen_record only_record() { return single(read_ring(c, 0)); }
	// Raw bytes of a named parameter, including any terminators. This is what separates an empty
	// string, one zero byte, from a parameter of no bytes at all.
	std::string p(const seen_record &r, const char *name)
	{
		return bytes(r.params.at((size_t)index_of(r.hdr.event_type, name)));
	}
	plat_u64 u(const seen_record &r, const char *name)
	{
		return param_u64(r, (size_t)index_of(r.hdr.event_type, name));
	}

	plat_task task;
	sim::task_state state;
};

/* ---- clone family ------------------------------------------------------- */

TEST_F(ProcessFillerTest, CloneExitOfTheParentCarriesItsWholeSnapshot)
{
	// 0x100 becomes 0x8000 and 0x400 becomes 0x1. The low byte 0x11 is the signal sent when the
	// child exits and must not leak into the event's flags.
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 321, {0x100 | 0x400 | 0x11 /* SIGCHLD */}), 1);
	auto r = only_record();
	ASSERT_EQ(r.params.size(), 21u);
	EXPECT_EQ(r.hdr.thread_id, 100u);
	EXPECT_EQ(u(r, "res"), 321u);
	EXPECT_EQ(p(r, "exe"), z("prog"));
	EXPECT_EQ(p(r, "args"), z("-v"));
	EXPECT_EQ(u(r, "tid"), 100u);
	EXPECT_EQ(u(r, "pid"), 100u);
	EXPECT_EQ(u(r, "ptid"), 1u);
	EXPECT_EQ(r.params[6].size(), 0u) << "cwd is always empty";
	EXPECT_EQ(u(r, "fdlimit"), 1024u);
	EXPECT_EQ(u(r, "pgft_maj"), 3u);
	EXPECT_EQ(u(r, "pgft_min"), 40u);
	EXPECT_EQ(u(r, "vm_size"), 4000u);
	EXPECT_EQ(u(r, "vm_rss"), 140u);
	EXPECT_EQ(u(r, "vm_swap"), 28u);
	EXPECT_EQ(r.params[11].size(), 4u);
	EXPECT_EQ(p(r, "comm"), z("prog"));
	EXPECT_EQ(u(r, "flags"), 0x8000u | 0x1u) << "CLONE_VM, CLONE_FILES; the exit signal dropped";
	EXPECT_EQ(u(r, "uid"), 1000u);
	EXPECT_EQ(u(r, "gid"), 1001u);
	EXPECT_EQ(u(r, "vtid"), 100u);
	EXPECT_EQ(u(r, "vpid"), 100u);
	// The fixture does have a reaper start time, 5000, so this zero comes from the nonzero result
	// 321 and not from missing data.
	EXPECT_EQ(u(r, "pidns_init_start_ts"), 0u) << "only for a zero result";
}

TEST_F(ProcessFillerTest, CloneFlagTranslationAndTheChildNamespaceFlag)
{
	struct flag_case {
		plat_u64 kernel;
		plat_u8 pidns_is_init, children_pidns_is_init;
		plat_u32 event;
	};
	// A row lists kernel bits and the expected event bits in the same order, so 0x200 pairs with
	// 0x2 and 0x80000000 with 0x4. The row that expects 0 includes 0x400 shifted up by 32, which
	// must not be mistaken for 0x400. In the last two rows either namespace field being 0 is
	// enough to set 0x20000000.
	const flag_case cases[] = {
		{0x400, 1, 1, 0x1},
		{0x200 | 0x80000000ULL, 1, 1, 0x2 | 0x4},
		{0x8000000 | 0x40000000 | 0x20000 | 0x20000000 | 0x4000000, 1, 1, 0x8 | 0x10 | 0x20 | 0x40 | 0x80},
		{0x8000 | 0x100000 | 0x2000 | 0x800 | 0x40000, 1, 1, 0x100 | 0x200 | 0x400 | 0x800 | 0x1000},
		{0x10000 | 0x800000 | 0x100 | 0x10000000, 1, 1, 0x2000 | 0x4000 | 0x8000 | 0x100000},
		{0x200000 | 0x1000000 | 0x80000 | 0x4000 | 0x2000000, 1, 1,
		 0x800000 | 0x1000000 | 0x2000000 | 0x8000000 | 0x10000000},
		/* CLONE_PIDFD, CLONE_DETACHED, the exit signal, bits above 32. */
		{0x1000 | 0x400000 | 0x11 | (1ULL << 32) | (0x400ULL << 32), 1, 1, 0},
		{0, 0, 1, 0x20000000},
		{0, 1, 0, 0x20000000},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << k.kernel);
		clear_ring();
		// Both fields are set for every row, since the state outlives an iteration and the
		// previous row's values would otherwise decide the namespace bit.
		state.ids.pidns_is_init = k.pidns_is_init;
		state.ids.children_pidns_is_init = k.children_pidns_is_init;
		ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 5, {k.kernel}), 1);
		EXPECT_EQ(u(only_record(), "flags"), k.event);
	}
	/* fork and vfork take no flags. */
	for (plat_u32 ev : {PPME_FORK_X, PPME_VFORK_X}) {
		clear_ring();
		state.ids.pidns_is_init = 0;
		// With all 32 bits set in the first argument, any use of it as flags would show. The
		// expected 0x20000000 stems from the namespace fields alone.
		ASSERT_EQ(exit_event(ev, 0, 5, {0xffffffff}), 1);
		EXPECT_EQ(u(only_record(), "flags"), 0x20000000u);
	}
}

TEST_F(ProcessFillerTest, FailedCloneAndTheZeroResultCase)
{
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, -11, {0x100}), 1);
	auto r = only_record();
	EXPECT_EQ((plat_s64)u(r, "res"), -11);
	// exe is still a string, so it holds its terminator, while args holds no bytes. Identity and
	// the translated flags are filled in although the call failed.
	EXPECT_EQ(p(r, "exe"), z("")) << "nothing is read for a failed clone";
	EXPECT_EQ(p(r, "args"), "");
	EXPECT_EQ(u(r, "tid"), 100u);
	EXPECT_EQ(p(r, "comm"), z("prog"));
	EXPECT_EQ(u(r, "flags"), 0x8000u);

	/* A zero result (the probe never passes it) carries the start of
	 * the namespace's init. */
	clear_ring();
	// The second run below clears has_pidns_reaper but leaves the start time at 5000, which shows
	// that the time is used only when a reaper exists.
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 0, {0}), 1);
	EXPECT_EQ(u(only_record(), "pidns_init_start_ts"), 5000u);
	clear_ring();
	state.ids.has_pidns_reaper = 0;
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 0, {0}), 1);
	EXPECT_EQ(u(only_record(), "pidns_init_start_ts"), 0u);
}

/* The name is copied as its whole array; the record holds only the name and
 * its 0 byte, and the list after it is whole. */
TEST_F(ProcessFillerTest, TheCommandNameTakesItsOwnBytesAtEveryLength)
{
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 7, {0}), 1);
	const std::string cgroups = p(only_record(), "cgroups");
	for (const char *name : {"", "a", "fifteen-chars-x"}) {
		SCOPED_TRACE(name);
		strcpy(state.ids.comm, name);
		clear_ring();
		ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 7, {0}), 1);
		auto r = only_record();
		EXPECT_EQ(p(r, "comm"), z(name));
		EXPECT_EQ(p(r, "cgroups"), cgroups);
	}
}

TEST_F(ProcessFillerTest, Clone3ReadsOnlyTheFlagsFieldOfItsRecord)
{
	/* A 64-byte record whose page ends right after its first 8 bytes is
	 * the worst case; every record that the kernel itself accepted at
	 * least has readable flags. */
	const plat_uptr page_end = 0x600000;
	sim::user_map(page_end - 4096, 4096);
	const plat_u64 flags = 0x400 | 0x200;
	// The flags occupy the last eight mapped bytes, so copying the full 64 or 88 bytes would
	// fault. Starting four bytes later, only half of the field is mapped and the flags become 0.
	// In every row the event itself is still recorded.
	sim::user_write(page_end - 8, &flags, 8);
	struct c3_case {
		plat_uptr at;
		plat_u64 size;
		plat_u32 event;
	};
	const c3_case cases[] = {
		{page_end - 8, 64, 0x1 | 0x2},
		{page_end - 8, 88, 0x1 | 0x2},
		{page_end - 8, 4, 0x1 | 0x2}, /* low 4 bytes only: the same bits */
		{page_end - 4, 64, 0},        /* flags cross into the unmapped page */
		{BAD, 64, 0},
		{page_end - 8, 0, 0},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << k.at << " size " << k.size);
		clear_ring();
		ASSERT_EQ(exit_event(PPME_CLONE3_X, NR_CLONE3, 7, {k.at, k.size}), 1);
		EXPECT_EQ(u(only_record(), "flags"), k.event);
	}
}

/* ---- the argument block --------------------------------------------------- */

TEST_F(ProcessFillerTest, ArgumentAreaOfTheMemoryMap)
{
	const std::string long_first(4200, 'a');
	// 3000 + 1 + 3000 = 6001 bytes. The 4096-byte page holds the first string with its terminator,
	// 3001 bytes, and leaves 1095: 1094 times 'y' and a final 0.
	const std::string big = std::string(3000, 'x') + std::string(1, '\0') + std::string(3000, 'y');
	struct area_case {
		const char *what;
		std::string area;
		bool readable;
		std::string exe, args;
	};
	// The last byte of the copied area is forced to 0. In "ls\0-l" that costs the final l and
	// leaves "-"; the length 5 is spelled out there because the literal contains a zero. A first
	// string of 4200 characters keeps 4095 and leaves nothing for args. An unreadable area empties
	// both parameters without dropping the event.
	const area_case cases[] = {
		{"two strings", z("ls") + z("-l"), true, z("ls"), z("-l")},
		{"one string", z("ls"), true, z("ls"), ""},
		{"no terminator at the end", std::string("ls\0-l", 5), true, z("ls"), z("-")},
		{"longer than the page", big, true, z(std::string(3000, 'x')),
		 std::string(1094, 'y') + std::string(1, '\0')},
		{"first string fills the page", long_first, true, z(std::string(4095, 'a')), ""},
		{"unreadable", z("ls"), false, z(""), ""},
		{"empty", "", true, z(""), ""},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		clear_ring();
		set_args(k.area);
		// Must come after set_args, which needs the area writable to fill it and maps it afresh
		// for the next case.
		if (!k.readable)
			sim::user_map(ARGS, 4096, false);
		ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 9, {0}), 1);
		auto r = only_record();
		EXPECT_EQ(p(r, "exe"), k.exe);
		EXPECT_EQ(p(r, "args"), k.args);
	}
}

/* The argument and environment areas are read straight into the record
 * when its room holds them. At the room's limit a snapshot is dropped, or
 * written with its areas whole (only a string at the very end is cut to
 * the room, as any string there). */
TEST_F(ProcessFillerTest, SnapshotAtTheLimitOfTheRoomKeepsItsAreasWhole)
{
	set_args(z(std::string(100, 'p')) + z(std::string(150, 'a')));
	set_env(z(std::string(300, 'e')));
	sim::task_state cs = state;
	plat_task child;
	child.pid = 200;
	child.tgid = 200;
	child.state = &cs;
	plat_binprm b;
	b.filename = "/bin/prog";
	struct event_case {
		const char *what;
		std::function<int()> fire;
	};
	const event_case events[] = {
		{"clone exit", [&] { return exit_event(PPME_CLONE_X, NR_CLONE, 9, {0}); }},
		{"fork tracepoint", [&] { return fork_event(&child); }},
		{"exec tracepoint", [&] { return exec_event(&b); }},
	};
	for (const auto &e : events) {
		SCOPED_TRACE(e.what);
		clear_ring();
		ASSERT_EQ(e.fire(), 1);
		const seen_record whole = only_record();
		const plat_u32 len = whole.hdr.record_length;
		const bool exec = whole.hdr.event_type == PPME_EXECVE_X;
		/* Too short for the argument area, one byte short, exact, and
		 * one byte to spare. */
		for (const plat_u32 free : {PPM_HEADER_LEN + 200, len - 1, len, len + 1}) {
			SCOPED_TRACE(free);
			const plat_u64 drops = info().drop_buf;
			c->ring_buffers[0].head = info().head = 1000;
			info().tail = 1000 + free + 1;
			const int written = e.fire();
			if (written == 0) {
				EXPECT_LT(free, len);
				EXPECT_EQ(info().head, 1000u) << "nothing published";
				EXPECT_EQ(info().drop_buf, drops + 1);
				continue;
			}
			EXPECT_GE(free, len - 1);
			info().tail = 1000;
			const seen_record r = only_record();
			for (const char *name : {"exe", "args", "cgroups"}) {
				EXPECT_EQ(p(r, name), p(whole, name)) << name;
			}
			if (exec) {
				EXPECT_EQ(p(r, "env"), p(whole, "env"));
			}
			if (free >= len) {
				EXPECT_EQ(r.params, whole.params);
			}
		}
	}
}

TEST_F(ProcessFillerTest, NoMemoryMapOrNoArgumentAreaDropsTheEvent)
{
	struct drop_case {
		plat_u8 has_mm;
		plat_uptr arg_end;
		const char *line;
	};
	const drop_case cases[] = {
		{0, ARGS + 4, "orvik: f_proc_startupdate drop, mm=NULL"},
		{1, 0, "orvik: f_proc_startupdate drop, mm->arg_end=NULL"},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.line);
		sim::clear_log();
		const plat_u64 drops = ring_info_spare(&info())->drop_filler;
		state.mem.has_mm = k.has_mm;
		state.mem.arg_end = k.arg_end;
		c->ring_buffers[0].string_storage[0] = 'q';
		EXPECT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 9, {0}), 0);
		EXPECT_EQ(read_ring(c, 0).size(), 0u);
		EXPECT_EQ(ring_info_spare(&info())->drop_filler, drops + 1);
		EXPECT_EQ(info().drop_buf, 0u);
		EXPECT_EQ(c->ring_buffers[0].string_storage[0], 0);
		ASSERT_EQ(sim::log().size(), 1u);
		EXPECT_EQ(sim::log()[0].level, PLAT_LOG_INFO);
		EXPECT_EQ(sim::log()[0].text, k.line);
	}
	/* A failed call reads no memory map: it is still recorded. */
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, -12, {0}), 1);
}

/* ---- failed execs ---------------------------------------------------------- */

TEST_F(ProcessFillerTest, FailedExecGathersTheArraysOfEitherLayout)
{
	const plat_uptr argv = user_array({"ls", "-l"});
	// Placed 0x1000 above argv, which puts its strings at STRS + 0x8000. The file name at STRS +
	// 0x10000 lies beyond both.
	const plat_uptr envp = user_array({"PATH=/bin", "HOME=/"}, ARRAY + 0x1000);
	sim::user_map(STRS + 0x10000, 64);
	sim::user_write_string(STRS + 0x10000, "/bin/nope");

	struct layout_case {
		plat_u32 event, nr;
		std::initializer_list<plat_u64> args;
		size_t nparams;
	};
	// execveat has a directory descriptor in front, so path, argv and envp sit one argument later
	// than for execve. A filler using the wrong layout would read the path's text as pointers.
	const layout_case cases[] = {
		{PPME_EXECVE_X, NR_EXECVE, {STRS + 0x10000, argv, envp}, 31},
		{PPME_EXECVEAT_X, NR_EXECVEAT, {(plat_u64)-100, STRS + 0x10000, argv, envp, 0}, 30},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.event);
		clear_ring();
		ASSERT_EQ(exit_event(k.event, k.nr, -2, k.args), 1);
		auto r = only_record();
		ASSERT_EQ(r.params.size(), k.nparams);
		EXPECT_EQ((plat_s64)u(r, "res"), -2);
		EXPECT_EQ(p(r, "exe"), z("ls"));
		EXPECT_EQ(p(r, "args"), z("-l"));
		EXPECT_EQ(p(r, "env"), z("PATH=/bin") + z("HOME=/"));
		// The execveat event is one parameter shorter and has no filename; looking the name up
		// there would itself be reported as a failure.
		if (k.event == PPME_EXECVE_X) {
			EXPECT_EQ(p(r, "filename"), z("/bin/nope"));
		}
	}
}

TEST_F(ProcessFillerTest, PointerArrayWalkIsBounded)
{
	const std::string s2000(2000, 's');
	struct walk_case {
		const char *what;
		std::vector<std::string> strs;
		std::string block;
	};
	// An empty string still contributes its terminator. The first bad pointer ends the walk, which
	// is why 10000 of them give an empty block and "c" is lost after "#bad". In the last row two
	// strings take 2 * 2001 = 4002 bytes, leaving 94: 93 characters and a final 0.
	const walk_case cases[] = {
		{"empty array", {}, ""},
		{"empty strings count", {"", "a"}, z("") + z("a")},
		{"an unreadable string ends the walk", {"a", "#bad", "c"}, z("a")},
		{"only bad pointers", std::vector<std::string>(10000, "#bad"), ""},
		{"more than a page", {s2000, s2000, s2000}, z(s2000) + z(s2000) + std::string(93, 's') + std::string(1, '\0')},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		// Removes the pointers of a longer previous array. The range ends at STRS, so an array may
		// hold at most 16383 pointers plus its null.
		sim::user_unmap(ARRAY, 0x20000);
		const plat_uptr array = user_array(k.strs);
		plat_u8 dst[STRING_STORAGE_SIZE];
		// With the buffer filled by a nonzero byte, a terminator that was not written cannot pass
		// by chance. This matters most for the empty block, where dst[0] must become 0 although
		// the length is 0.
		memset(dst, 0x5a, sizeof(dst));
		const plat_u32 n = accumulate_argv_or_env(array, dst);
		EXPECT_EQ(std::string((const char *)dst, n), k.block);
		if (n == 0) {
			EXPECT_EQ(dst[0], 0);
		}
	}

	/* The array itself runs into an unmapped page after two pointers. */
	plat_u8 dst[STRING_STORAGE_SIZE];
	// Sixteen bytes before the boundary leave room for two pointers and no null. Reading the third
	// slot faults, which must end the walk and keep the two strings already copied.
	const plat_uptr edge = 0x700000 - 16;
	sim::user_map(edge, 16);
	sim::user_map(STRS, 16);
	sim::user_write_string(STRS, "a");
	sim::user_write_string(STRS + 2, "b");
	plat_u64 ptrs[2] = {STRS, STRS + 2};
	sim::user_write(edge, ptrs, 16);
	EXPECT_EQ(std::string((const char *)dst, accumulate_argv_or_env(edge, dst)), z("a") + z("b"));
	/* A null array. */
	dst[0] = 'q';
	EXPECT_EQ(accumulate_argv_or_env(0, dst), 0u);
	EXPECT_EQ(dst[0], 0);
	/* Many short strings: the walk stops once the page is full, with
	 * its last byte 0. */
	sim::user_unmap(ARRAY, 0x20000);
	// Each string takes two bytes, so 2048 of the 5000 fill the 4096-byte page exactly. The
	// returned length is then the whole page, terminator included.
	const plat_uptr many = user_array(std::vector<std::string>(5000, "x"));
	EXPECT_EQ(accumulate_argv_or_env(many, dst), STRING_STORAGE_SIZE);
	EXPECT_EQ(dst[STRING_STORAGE_SIZE - 1], 0);
}

TEST_F(ProcessFillerTest, SuccessfulExecExitIsSkipped)
{
	for (plat_u32 ev : {PPME_EXECVE_X, PPME_EXECVEAT_X}) {
		const plat_u64 drops = info().drop_buf;
		// A successful exec is reported by the tracepoint instead, with result 0. The exit must
		// return 0 without raising a drop counter, or each exec would look like a lost event.
		EXPECT_EQ(exit_event(ev, ev == PPME_EXECVE_X ? NR_EXECVE : NR_EXECVEAT, 0, {}), 0);
		EXPECT_EQ(read_ring(c, 0).size(), 0u);
		EXPECT_EQ(info().drop_buf, drops) << "a skip is no drop";
	}
}

/* ---- the exec tracepoint ---------------------------------------------------- */

TEST_F(ProcessFillerTest, ExecTracepointWritesTheNewProgramsSnapshot)
{
	state.has_tty = true;
	state.tty = {3, 136, 0};
	// The two group ids differ here, unlike in the fixture, so that a mix-up of vpgid and pgid is
	// seen.
	state.ids.vpgid = 7;
	state.ids.pgid = 90;
	state.creds.cap_inheritable = ~0ULL;
	state.creds.cap_permitted = 0x1ffffffffffULL;
	state.creds.cap_effective = 1ULL << 41;
	state.exe = {};
	state.exe.present = 1;
	state.exe.has_inode = 1;
	state.exe.writable = 1;
	state.exe.ino = 4711;
	state.exe.ctime_ns = 11;
	state.exe.mtime_ns = 22;
	state.exe_path = "/usr/bin/prog";
	plat_binprm b;
	// Differs from exe_path on purpose of the check below: filename carries the path as given to
	// exec, trusted_exepath the path of the executable that was opened.
	b.filename = "/usr/bin/prog-link";

	ASSERT_EQ(exec_event(&b), 1);
	auto r = only_record();
	ASSERT_EQ(r.params.size(), 31u);
	EXPECT_EQ(r.hdr.event_type, PPME_EXECVE_X);
	EXPECT_EQ(u(r, "res"), 0u);
	EXPECT_EQ(p(r, "exe"), z("prog"));
	EXPECT_EQ(p(r, "args"), z("-v"));
	EXPECT_EQ(p(r, "env"), z("A=1") + z("B=2"));
	// Major 136 goes to the second byte and index 3 to the lowest: 136 * 256 + 3 = 0x8803.
	EXPECT_EQ(u(r, "tty"), 0x8803u);
	EXPECT_EQ(u(r, "vpgid"), 7u);
	EXPECT_EQ(u(r, "loginuid"), 4242u);
	EXPECT_EQ(u(r, "flags"), 0x1u);
	// All 64 bits were set, and the mask leaves bits 0 to 40. The effective set has only bit 41
	// and therefore ends up empty.
	EXPECT_EQ(u(r, "cap_inheritable"), 0x1ffffffffffULL);
	EXPECT_EQ(u(r, "cap_permitted"), 0x1ffffffffffULL);
	EXPECT_EQ(u(r, "cap_effective"), 0u) << "bit 41 is beyond the last capability";
	EXPECT_EQ(u(r, "exe_ino"), 4711u);
	EXPECT_EQ(u(r, "exe_ino_ctime"), 11u);
	EXPECT_EQ(u(r, "exe_ino_mtime"), 22u);
	EXPECT_EQ(u(r, "uid"), 1000u);
	EXPECT_EQ(p(r, "trusted_exepath"), z("/usr/bin/prog"));
	EXPECT_EQ(u(r, "pgid"), 90u);
	EXPECT_EQ(u(r, "gid"), 1001u);
	EXPECT_EQ(p(r, "filename"), z("/usr/bin/prog-link"));
}

TEST_F(ProcessFillerTest, EnvironmentArea)
{
	plat_binprm b;
	b.filename = "/x";
	struct env_case {
		const char *what;
		std::string area;
		bool readable;
		std::string env;
	};
	// Neither an unreadable nor an empty area costs the event; both give a parameter of no bytes.
	// Of 5000 characters 4095 are kept, because the last byte of the page is the terminator.
	const env_case cases[] = {
		{"two entries", z("A=1") + z("B=2"), true, z("A=1") + z("B=2")},
		{"empty", "", true, ""},
		{"unreadable", z("A=1"), false, ""},
		{"longer than the page", std::string(5000, 'e'), true, std::string(4095, 'e') + std::string(1, '\0')},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		clear_ring();
		set_env(k.area);
		if (!k.readable)
			sim::user_map(ENV, 4096, false);
		ASSERT_EQ(exec_event(&b), 1);
		EXPECT_EQ(p(only_record(), "env"), k.env);
	}
}

TEST_F(ProcessFillerTest, TerminalNumbersInTheUserSpaceEncoding)
{
	plat_binprm b;
	struct tty_case {
		bool has;
		plat_task_tty tty;
		plat_u32 dev;
	};
	// A terminal is given as index, major and first minor. For the last row the minor is 64 + 300
	// = 364 = 0x16c: the low byte 0x6c stays, the 0x100 moves up 12 bits to 0x100000, and major 4
	// adds 0x400, which gives 0x10046c.
	const tty_case cases[] = {
		{false, {}, 0},
		{true, {3, 136, 0}, 0x8803},       /* /dev/pts/3 */
		{true, {1, 4, 0}, 0x401},          /* /dev/tty1 */
		{true, {300, 4, 64}, 0x10046c},    /* minor 364: its high bits move up */
	};
	for (const auto &k : cases) {
		clear_ring();
		state.has_tty = k.has;
		state.tty = k.tty;
		ASSERT_EQ(exec_event(&b), 1);
		EXPECT_EQ(u(only_record(), "tty"), k.dev);
	}
}

TEST_F(ProcessFillerTest, ExecutableFlagsAndIdentity)
{
	plat_binprm b;
	struct exe_case {
		const char *what;
		// A plain function pointer is enough because the lambdas capture nothing. Each one changes
		// only what its row is about, on top of the baseline set in the loop.
		void (*setup)(plat_exe_facts &, std::string &, bool &);
		plat_u32 flags;
		plat_u64 ino;
		std::string path;
	};
	// Without an inode the writable bit is not reported, though the path still is. The upper
	// overlay layer adds 0x2 to the 0x1 for writable, and the lower layer gives 0x8. A path that
	// cannot be built leaves an empty parameter and does not affect the flags or the inode data.
	const exe_case cases[] = {
		{"no file", [](plat_exe_facts &e, std::string &, bool &) { e.present = 0; }, 0, 0, ""},
		{"no inode", [](plat_exe_facts &e, std::string &, bool &) { e.has_inode = 0; e.writable = 1; }, 0, 0, z("/bin/p")},
		{"plain", [](plat_exe_facts &, std::string &, bool &) {}, 0, 9, z("/bin/p")},
		{"writable", [](plat_exe_facts &e, std::string &, bool &) { e.writable = 1; }, 0x1, 9, z("/bin/p")},
		{"memfd", [](plat_exe_facts &e, std::string &path, bool &) { set_memfd(e); path = "/memfd:ab (deleted)"; }, 0x4, 9, z("/memfd:ab (deleted)")},
		{"memfd name, not a root dentry", [](plat_exe_facts &e, std::string &, bool &) { set_memfd(e); e.dentry_is_root = 0; }, 0, 9, z("/bin/p")},
		{"upper layer", [](plat_exe_facts &e, std::string &, bool &) { e.overlay_layer = 1; e.writable = 1; }, 0x3, 9, z("/bin/p")},
		{"lower layer", [](plat_exe_facts &e, std::string &, bool &) { e.overlay_layer = 2; }, 0x8, 9, z("/bin/p")},
		{"path fails", [](plat_exe_facts &, std::string &, bool &fails) { fails = true; }, 0, 9, ""},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		clear_ring();
		// Resets the facts, the path and the failure switch before setup runs, so a change made
		// for one row does not reach the next.
		state.exe = {};
		state.exe.present = 1;
		state.exe.has_inode = 1;
		state.exe.ino = 9;
		state.exe.ctime_ns = 1;
		state.exe.mtime_ns = 2;
		state.exe_path = "/bin/p";
		state.exe_path_fails = false;
		k.setup(state.exe, state.exe_path, state.exe_path_fails);
		ASSERT_EQ(exec_event(&b), 1);
		auto r = only_record();
		EXPECT_EQ(u(r, "flags"), k.flags);
		EXPECT_EQ(u(r, "exe_ino"), k.ino);
		EXPECT_EQ(u(r, "exe_ino_ctime"), k.ino ? 1u : 0u);
		EXPECT_EQ(u(r, "exe_ino_mtime"), k.ino ? 2u : 0u);
		EXPECT_EQ(p(r, "trusted_exepath"), k.path);
	}
}

TEST_F(ProcessFillerTest, ExecTracepointDropsWithoutAMemoryMap)
{
	plat_binprm b;
	state.mem.has_mm = 0;
	EXPECT_EQ(exec_event(&b), 0);
	EXPECT_EQ(sim::log_count("orvik: 'f_sched_prog_exec' drop, mm=NULL"), 1);
	state.mem.has_mm = 1;
	state.mem.arg_end = 0;
	EXPECT_EQ(exec_event(&b), 0);
	EXPECT_EQ(sim::log_count("orvik: 'f_sched_prog_exec' drop, mm->arg_end=NULL"), 1);
	EXPECT_EQ(ring_info_spare(&info())->drop_filler, 2u);
	EXPECT_EQ(info().drop_buf, 0u);
}

/* ---- cgroups ------------------------------------------------------------------ */

std::string full_list(const std::string &memory_path)
{
	// The position in this array is the default subsystem id, so memory is 4 and io is 3, and the
	// event lists its entries in this order. Each entry is name=path with a terminator.
	const char *names[] = {"cpuset", "cpu", "cpuacct", "io", "memory", "devices", "freezer",
			       "net_cls", "perf_event", "net_prio", "hugetlb", "pids", "rdma", "misc"};
	std::string s;
	for (const char *n : names)
		s += z(std::string(n) + "=" + (strcmp(n, "memory") ? "/" : memory_path));
	return s;
}

TEST_F(ProcessFillerTest, CgroupListOfEverySubsystem)
{
	state.cgroups[4] = "/system.slice/app.service";
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(p(only_record(), "cgroups"), full_list("/system.slice/app.service"));

	/* A subsystem the kernel lacks has no entry; ids of the others are
	 * the kernel's. */
	clear_ring();
	sim::set_cgroup_subsys_id(2, -1);  /* no cpuacct */
	// With misc at id 12 its path is looked up under the number rdma had, yet the entry stays at
	// the end of the list: the order follows the names, not the ids.
	sim::set_cgroup_subsys_id(13, 12); /* misc has rdma's id... */
	sim::set_cgroup_subsys_id(12, -1); /* ...and rdma is missing */
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	std::string want = full_list("/system.slice/app.service");
	for (const char *gone : {"cpuacct=/", "rdma=/"})
		want.erase(want.find(z(gone)), strlen(gone) + 1);
	EXPECT_EQ(p(only_record(), "cgroups"), want);
}

TEST_F(ProcessFillerTest, CgroupListStopsWhereAnEntryIsMissingOrDoesNotFit)
{
	/* The task has no entry for "io": the list stops before it. */
	state.cgroups.erase(3);
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(p(only_record(), "cgroups"), z("cpuset=/") + z("cpu=/") + z("cpuacct=/"));
	state.cgroups[3] = "/";

	/* A path that cannot be made is "NA". */
	clear_ring();
	state.cgroup_errors[1] = true;
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(p(only_record(), "cgroups").substr(0, 16), z("cpuset=/") + z("cpu=NA"));
	state.cgroup_errors.clear();

	/* A path that does not fit the rest of the page ends the list; the
	 * entries before it stay. "cpuset=/" and "cpu=" + 4080 characters
	 * take 9 + 4085 bytes: 2 are left, too few for "cpuacct=/". */
	clear_ring();
	state.cgroups[1] = "/" + std::string(4079, 'c');
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(p(only_record(), "cgroups"), z("cpuset=/") + z("cpu=" + state.cgroups[1]));
	/* One character more and "cpu" itself does not fit. */
	clear_ring();
	state.cgroups[1] = "/" + std::string(4083, 'c');
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(p(only_record(), "cgroups"), z("cpuset=/"));
	/* Subsystems naming one cgroup share its path, made once, with the
	 * same room rules: "cpuset=" + 2041 characters takes 2049 bytes, and
	 * "cpu=" with the same path the 2046 after it of the 2047 left... */
	clear_ring();
	state.cgroups[0] = state.cgroups[1] = "/" + std::string(2040, 'c');
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(p(only_record(), "cgroups"),
		  z("cpuset=" + state.cgroups[0]) + z("cpu=" + state.cgroups[1]));
	/* ...and with one character more it does not fit. */
	clear_ring();
	state.cgroups[0] = state.cgroups[1] = "/" + std::string(2041, 'c');
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(p(only_record(), "cgroups"), z("cpuset=" + state.cgroups[0]));
	state.cgroups[0] = state.cgroups[1] = "/";
	/* A task without any cgroup: an empty list. */
	clear_ring();
	state.cgroups.clear();
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(p(only_record(), "cgroups"), "");
}

/* The list of the cgroups a task is in is made once per CPU and written
 * again while the task (or the next one) is in the same cgroups: each case
 * changes one fact between two clone exits on CPU 0 and names the second
 * event's list, and whether it had to read paths again. */
struct cgroup_change {
	const char *name;
	void (*change)(sim::task_state &s);
	std::string (*want)();
	bool reads_paths;
};

class CgroupListAcrossEvents : public ProcessFillerTest,
			       public ::testing::WithParamInterface<cgroup_change> {};

TEST_P(CgroupListAcrossEvents, SecondEventWritesTheListOfItsOwnCgroups)
{
	const cgroup_change &k = GetParam();
	state.cgroups[4] = "/app";
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	ASSERT_EQ(p(only_record(), "cgroups"), full_list("/app"));

	clear_ring();
	k.change(state);
	const plat_u64 reads = sim::cgroup_path_reads();
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(p(only_record(), "cgroups"), k.want());
	EXPECT_EQ(sim::cgroup_path_reads() != reads, k.reads_paths);
}

INSTANTIATE_TEST_SUITE_P(
	Changes, CgroupListAcrossEvents,
	::testing::Values(
		cgroup_change{"Unchanged", [](sim::task_state &) {}, [] { return full_list("/app"); },
			      false},
		cgroup_change{"MovedToAnotherCgroup", [](sim::task_state &s) { s.cgroups[4] = "/other"; },
			      [] { return full_list("/other"); }, true},
		/* A v1 cgroup keeps its id when renamed: its list is never kept. */
		cgroup_change{"RenamedInAHierarchyThatRenames",
			      [](sim::task_state &s) {
				      s.cgroups_renamable = true;
				      s.cgroup_ids[4] = 77;
				      s.cgroups[4] = "/renamed";
			      },
			      [] { return full_list("/renamed"); }, true},
		cgroup_change{"PathThatCannotBeMade",
			      [](sim::task_state &s) { s.cgroup_errors[4] = true; },
			      [] {
				      std::string l = full_list("/app");
				      return l.replace(l.find(z("memory=/app")), 12, z("memory=NA"));
			      },
			      true},
		cgroup_change{"SubsystemTheKernelLacks",
			      [](sim::task_state &) { sim::set_cgroup_subsys_id(2, -1); },
			      [] {
				      std::string l = full_list("/app");
				      return l.erase(l.find(z("cpuacct=/")), 10);
			      },
			      true},
		cgroup_change{"NoCgroupOfOneSubsystem", [](sim::task_state &s) { s.cgroups.erase(1); },
			      [] { return z("cpuset=/"); }, true}),
	[](const ::testing::TestParamInfo<cgroup_change> &info) { return std::string(info.param.name); });

TEST_F(ProcessFillerTest, CgroupListIsKeptPerCpuAndSharedByEveryProcessEvent)
{
	state.cgroups[4] = "/app";
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	const plat_u64 reads = sim::cgroup_path_reads();

	/* The fork and exec events of the same cgroups read no path... */
	sim::task_state cs = state;
	plat_task child;
	child.pid = 200;
	child.tgid = 200;
	child.state = &cs;
	ASSERT_EQ(fork_event(&child), 1);
	plat_binprm b;
	b.filename = "/bin/prog";
	ASSERT_EQ(exec_event(&b), 1);
	EXPECT_EQ(sim::cgroup_path_reads(), reads);
	for (const seen_record &r : read_ring(c, 0))
		EXPECT_EQ(p(r, "cgroups"), full_list("/app")) << r.hdr.event_type;

	/* ...another CPU makes its own list... */
	sim::set_current_cpu(1);
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_GT(sim::cgroup_path_reads(), reads);
	EXPECT_EQ(p(read_ring(c, 1).back(), "cgroups"), full_list("/app"));

	/* ...and a task in other cgroups on CPU 0 leaves CPU 1's list as it
	 * was. */
	sim::set_current_cpu(0);
	clear_ring();
	state.cgroups[4] = "/other";
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(p(only_record(), "cgroups"), full_list("/other"));
	sim::set_current_cpu(1);
	state.cgroups[4] = "/app";
	const plat_u64 before = sim::cgroup_path_reads();
	ASSERT_EQ(exit_event(PPME_CLONE_X, NR_CLONE, 3, {0}), 1);
	EXPECT_EQ(sim::cgroup_path_reads(), before);
	EXPECT_EQ(p(read_ring(c, 1).back(), "cgroups"), full_list("/app"));
	sim::set_current_cpu(0);
}

/* ---- the fork tracepoint ---------------------------------------------------------- */

TEST_F(ProcessFillerTest, ForkTracepointReportsTheChild)
{
	// Starts as a copy of the parent, which includes the argument area's addresses. The fields
	// changed below then reveal whether a parameter was taken from the child or from the parent.
	sim::task_state cs = state;
	plat_task child;
	child.pid = 200;
	child.tgid = 200;
	child.state = &cs;
	cs.ids.ptid = 100;
	cs.ids.vtid = 1;
	cs.ids.vpid = 1;
	cs.ids.pidns_is_init = 0;
	cs.ids.pidns_reaper_start_time = 777;
	cs.ids.nofile_cur = 5;      /* the parent's counts */
	cs.ids.files_id = 0xc0;
	strcpy(cs.ids.comm, "child");
	cs.mem.maj_flt = 0;
	cs.mem.min_flt = 1;
	cs.mem.total_vm = 10;
	cs.creds.real_cred_euid = 33;
	// euid differs from real_cred_euid so that the test can tell which of the two the uid
	// parameter uses; 33 is expected, not 44.
	cs.creds.euid = 44;
	cs.creds.egid = 55;
	cs.cgroups.clear();         /* the parent's cgroups count */
	state.cgroups[4] = "/parent";

	ASSERT_EQ(fork_event(&child), 1);
	auto r = only_record();
	ASSERT_EQ(r.params.size(), 21u);
	EXPECT_EQ(r.hdr.event_type, PPME_CLONE_X);
	EXPECT_EQ(r.hdr.thread_id, 200u) << "the header names the child";
	EXPECT_EQ(u(r, "res"), 0u);
	EXPECT_EQ(p(r, "exe"), z("prog")) << "read through the parent's address space";
	EXPECT_EQ(p(r, "args"), z("-v"));
	EXPECT_EQ(u(r, "tid"), 200u);
	EXPECT_EQ(u(r, "pid"), 200u);
	EXPECT_EQ(u(r, "ptid"), 100u);
	// The child's own limit is 5, so 1024 shows that the parent's value is used, as it is for the
	// cgroup list. Fault counts, memory sizes and comm are the child's.
	EXPECT_EQ(u(r, "fdlimit"), 1024u);
	EXPECT_EQ(u(r, "pgft_min"), 1u);
	EXPECT_EQ(u(r, "vm_size"), 40u);
	EXPECT_EQ(p(r, "comm"), z("child"));
	EXPECT_EQ(p(r, "cgroups"), full_list("/parent"));
	// Just the namespace bit: the child's files_id differs from the parent's, and its pid equals
	// its tgid, so neither sharing nor a thread is inferred.
	EXPECT_EQ(u(r, "flags"), 0x20000000u);
	EXPECT_EQ(u(r, "uid"), 33u) << "euid of the real credentials";
	EXPECT_EQ(u(r, "gid"), 55u);
	EXPECT_EQ(u(r, "vtid"), 1u);
	EXPECT_EQ(u(r, "vpid"), 1u);
	EXPECT_EQ(u(r, "pidns_init_start_ts"), 777u);
}

TEST_F(ProcessFillerTest, ForkFlagSynthesis)
{
	sim::task_state cs = state;
	plat_task child;
	child.state = &cs;
	struct fork_case {
		const char *what;
		plat_s32 pid, tgid;
		plat_u64 files;
		plat_u8 pidns_is_init, has_reaper;
		plat_u32 flags;
		plat_u64 start;
	};
	// The tracepoint has no clone arguments, so flags are inferred from the child. An equal
	// files_id gives 0x1. The thread has pid 202 in group 100 and gets 0xa800 on top, which makes
	// 0xa801. A namespace other than the initial one gives 0x20000000, and without a reaper the
	// start time is 0.
	const fork_case cases[] = {
		{"plain fork", 201, 201, 0x1, 1, 1, 0, 5000},
		{"thread", 202, 100, 0xf11e5, 1, 1, 0xa801, 5000},
		{"process sharing files", 203, 203, 0xf11e5, 1, 1, 0x1, 5000},
		{"in a child namespace", 204, 204, 0x1, 0, 1, 0x20000000, 5000},
		{"namespace without a reaper", 205, 205, 0x1, 0, 0, 0x20000000, 0},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		clear_ring();
		child.pid = k.pid;
		child.tgid = k.tgid;
		cs.ids.files_id = k.files;
		cs.ids.pidns_is_init = k.pidns_is_init;
		cs.ids.has_pidns_reaper = k.has_reaper;
		ASSERT_EQ(fork_event(&child), 1);
		auto r = only_record();
		EXPECT_EQ(u(r, "flags"), k.flags);
		EXPECT_EQ(u(r, "pidns_init_start_ts"), k.start);
	}
	/* A child without a memory map. */
	cs.mem.has_mm = 0;
	// The parent still has its map here, so the drop is decided by the child's memory map.
	EXPECT_EQ(fork_event(&child), 0);
	EXPECT_EQ(sim::log_count("orvik: 'f_sched_prog_fork' drop, mm=NULL"), 1);
	cs.mem.has_mm = 1;
	cs.mem.arg_end = 0;
	EXPECT_EQ(fork_event(&child), 0);
	EXPECT_EQ(sim::log_count("orvik: 'f_sched_prog_fork' drop, mm->arg_end=NULL"), 1);
}

/* ---- exit ----------------------------------------------------------------------- */

TEST_F(ProcessFillerTest, ExitStatusIsSplitIntoItsParts)
{
	struct status_case {
		plat_s32 code;
		plat_s64 status, ret;
		plat_u64 sig, core;
	};
	// ret is bits 8 to 15, core is bit 7 and sig the low seven bits, except that 0x7f counts as no
	// signal. So 0x8b splits into 0x80, a core dump, and 0x0b, signal 11. For -1 all bits are set:
	// ret 255, core 1, and signal 0 because the low bits are 0x7f.
	const status_case cases[] = {
		{0x300, 0x300, 3, 0, 0},  /* exit(3) */
		{0x8b, 0x8b, 0, 11, 1},   /* SIGSEGV with a core dump */
		{0x9, 0x9, 0, 9, 0},      /* SIGKILL */
		{0x7f, 0x7f, 0, 0, 0},    /* a stop status names no signal */
		{0x7e, 0x7e, 0, 126, 0},
		{0xff00, 0xff00, 255, 0, 0},
		{0, 0, 0, 0, 0},
		{-1, -1, 255, 0, 1},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.code);
		clear_ring();
		state.family = {};
		state.family.exit_code = k.code;
		// Without children nobody needs a new parent, so reaper_tid is 0 and the rows test the
		// status alone.
		state.family.children_empty = 1;
		ASSERT_EQ(context_event(PPME_PROCEXIT_E, &task, &task, TP_SCHED_PROCESS_EXIT, UF_KEEP), 1);
		auto r = only_record();
		ASSERT_EQ(r.params.size(), 5u);
		EXPECT_EQ((plat_s64)u(r, "status"), k.status);
		EXPECT_EQ((plat_s64)u(r, "ret"), k.ret);
		EXPECT_EQ(u(r, "sig"), k.sig);
		EXPECT_EQ(r.params[2].size(), 1u);
		EXPECT_EQ(u(r, "core"), k.core);
		EXPECT_EQ(u(r, "reaper_tid"), 0u);
	}
	// With no task there is nothing to describe, and the event must be refused instead of the null
	// being followed.
	EXPECT_EQ(context_event(PPME_PROCEXIT_E, nullptr, nullptr, TP_SCHED_PROCESS_EXIT, UF_KEEP), 0);
}

TEST_F(ProcessFillerTest, ReaperRule)
{
	/* Ancestors: parent (300) <- grandparent (400) <- init (1). */
	sim::task_state ps, gs, is;
	plat_task parent, grand, init;
	parent.pid = parent.tgid = 300;
	grand.pid = grand.tgid = 400;
	init.pid = init.tgid = 1;
	parent.state = &ps;
	grand.state = &gs;
	init.state = &is;
	struct reaper_case {
		const char *what;
		void (*setup)(plat_task_family &self, plat_task_family &p, plat_task_family &g,
			      plat_task_family &i);
		plat_s64 reaper;
	};
	// The outcomes rank as follows: no children or being the namespace's init gives 0, a live
	// sibling thread gives its pid, then the nearest suitable subreaper, and last the namespace's
	// init. A suitable ancestor is marked as subreaper, has a live thread and shares the pid
	// level. Its live thread is reported, hence 401 and not the grandparent's own 400. A live
	// thread whose pid is 0 is passed over.
	const reaper_case cases[] = {
		{"no children", [](plat_task_family &s, plat_task_family &, plat_task_family &, plat_task_family &) { s.children_empty = 1; }, 0},
		{"a live sibling thread", [](plat_task_family &s, plat_task_family &, plat_task_family &, plat_task_family &) { s.live_thread_found = 1; s.live_thread_pid = 101; }, 101},
		{"a live thread without a pid", [](plat_task_family &s, plat_task_family &, plat_task_family &, plat_task_family &) { s.live_thread_found = 1; s.live_thread_pid = 0; }, 1},
		{"the namespace's init", [](plat_task_family &s, plat_task_family &, plat_task_family &, plat_task_family &) { s.is_pidns_reaper = 1; }, 0},
		{"no subreaper: the namespace's init", [](plat_task_family &, plat_task_family &, plat_task_family &, plat_task_family &) {}, 1},
		{"a container's init", [](plat_task_family &s, plat_task_family &, plat_task_family &, plat_task_family &) { s.pidns_reaper_pid = 5555; }, 5555},
		{"the grandparent is a subreaper", [](plat_task_family &s, plat_task_family &, plat_task_family &g, plat_task_family &) { s.has_child_subreaper = 1; g.is_child_subreaper = 1; g.live_thread_found = 1; g.live_thread_pid = 401; }, 401},
		{"the parent is the nearer one", [](plat_task_family &s, plat_task_family &p, plat_task_family &g, plat_task_family &) { s.has_child_subreaper = 1; p.is_child_subreaper = 1; p.live_thread_found = 1; p.live_thread_pid = 300; g.is_child_subreaper = 1; g.live_thread_found = 1; g.live_thread_pid = 401; }, 300},
		{"a subreaper with no live thread is passed", [](plat_task_family &s, plat_task_family &p, plat_task_family &g, plat_task_family &) { s.has_child_subreaper = 1; p.is_child_subreaper = 1; g.is_child_subreaper = 1; g.live_thread_found = 1; g.live_thread_pid = 402; }, 402},
		{"a subreaper of another namespace level", [](plat_task_family &s, plat_task_family &, plat_task_family &g, plat_task_family &) { s.has_child_subreaper = 1; g.is_child_subreaper = 1; g.live_thread_found = 1; g.live_thread_pid = 401; g.pid_level = 1; }, 1},
		{"the walk ends at the initial task", [](plat_task_family &s, plat_task_family &, plat_task_family &g, plat_task_family &) { s.has_child_subreaper = 1; g.is_init_task = 1; g.is_child_subreaper = 1; g.live_thread_found = 1; g.live_thread_pid = 401; }, 1},
		{"a flag without a subreaper", [](plat_task_family &s, plat_task_family &, plat_task_family &, plat_task_family &) { s.has_child_subreaper = 1; }, 1},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		clear_ring();
		state.family = {};
		ps.family = {};
		gs.family = {};
		is.family = {};
		state.family.pidns_reaper_pid = 1;
		// Assigned again in each round, since resetting the families also cleared the parent
		// links. setup must run after this so that its changes are not overwritten.
		state.family.real_parent = &parent;
		ps.family.real_parent = &grand;
		gs.family.real_parent = &init;
		is.family.real_parent = nullptr;
		// This mark ends the walk up the ancestors, so the null parent of the last task is not
		// followed.
		is.family.is_init_task = 1;
		k.setup(state.family, ps.family, gs.family, is.family);
		ASSERT_EQ(context_event(PPME_PROCEXIT_E, &task, &task, TP_SCHED_PROCESS_EXIT, UF_KEEP), 1);
		EXPECT_EQ((plat_s64)u(only_record(), "reaper_tid"), k.reaper);
	}
}

/* A chain of ancestors deeper than the search reads: a subreaper within
 * reach is found, one beyond it is not, and init is reported instead (the
 * search, in the exit tracepoint, has a bound). A cycle ends too. */
TEST_F(ProcessFillerTest, ReaperSearchHasABound)
{
	constexpr size_t kChain = 5000;
	std::vector<plat_task> chain(kChain);
	std::vector<sim::task_state> states(kChain);
	for (size_t i = 0; i < kChain; i++) {
		chain[i].pid = chain[i].tgid = (plat_s32)(10000 + i);
		chain[i].state = &states[i];
		states[i].family.real_parent = i + 1 < kChain ? &chain[i + 1] : nullptr;
	}
	struct {
		size_t subreaper_at;
		plat_s64 reaper;
	} cases[] = {{100, 20100}, {4095, 24095}, {4096, 1}, {4999, 1}};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.subreaper_at);
		clear_ring();
		state.family = {};
		state.family.has_child_subreaper = 1;
		state.family.pidns_reaper_pid = 1;
		state.family.real_parent = &chain[0];
		for (auto &st : states)
			st.family.is_child_subreaper = st.family.live_thread_found = 0;
		states[k.subreaper_at].family.is_child_subreaper = 1;
		states[k.subreaper_at].family.live_thread_found = 1;
		states[k.subreaper_at].family.live_thread_pid = 20000 + (plat_s32)k.subreaper_at;
		ASSERT_EQ(context_event(PPME_PROCEXIT_E, &task, &task, TP_SCHED_PROCESS_EXIT, UF_KEEP), 1);
		EXPECT_EQ((plat_s64)u(only_record(), "reaper_tid"), k.reaper);
	}
	/* A loop of parents (a torn read) ends at the bound as well. */
	clear_ring();
	for (auto &st : states)
		st.family.is_child_subreaper = st.family.live_thread_found = 0;
	states[kChain - 1].family.real_parent = &chain[0];
	ASSERT_EQ(context_event(PPME_PROCEXIT_E, &task, &task, TP_SCHED_PROCESS_EXIT, UF_KEEP), 1);
	EXPECT_EQ((plat_s64)u(only_record(), "reaper_tid"), 1);
}

/* ---- switch and signal -------------------------------------------------------- */

TEST_F(ProcessFillerTest, SwitchNamesTheNextTaskAndTheMemoryOfThePrevious)
{
	plat_task kthread;
	kthread.pid = 2;
	sim::task_state ks;
	ks.mem.has_mm = 0;
	ks.mem.min_flt = 6;
	ks.mem.total_vm = 999; /* no map: never looked at */
	kthread.state = &ks;
	sim::clear_log();

	ASSERT_EQ(context_event(PPME_SCHEDSWITCH_E, &task, &kthread, TP_SCHED_SWITCH, UF_SKIP | UF_QUIET), 1);
	ASSERT_EQ(context_event(PPME_SCHEDSWITCH_E, &kthread, &task, TP_SCHED_SWITCH, UF_SKIP | UF_QUIET), 1);
	auto recs = read_ring(c, 0);
	ASSERT_EQ(recs.size(), 2u);
	ASSERT_EQ(recs[0].params.size(), 6u);
	EXPECT_EQ(param_u64(recs[0], 0), 2u);
	EXPECT_EQ(param_u64(recs[0], 1), 3u);
	EXPECT_EQ(param_u64(recs[0], 2), 40u);
	EXPECT_EQ(param_u64(recs[0], 3), 4000u);
	EXPECT_EQ(param_u64(recs[0], 4), 140u);
	EXPECT_EQ(param_u64(recs[0], 5), 28u);
	EXPECT_EQ(param_u64(recs[1], 0), 100u);
	EXPECT_EQ(param_u64(recs[1], 2), 6u) << "fault counters need no memory map";
	EXPECT_EQ(param_u64(recs[1], 3), 0u);
	EXPECT_EQ(param_u64(recs[1], 4), 0u);
	EXPECT_EQ(param_u64(recs[1], 5), 0u);
	EXPECT_EQ(info().switch_count, 2u);

	/* A missing task is the filler's fault, not a full ring, silently. */
	EXPECT_EQ(context_event(PPME_SCHEDSWITCH_E, &task, nullptr, TP_SCHED_SWITCH, UF_SKIP | UF_QUIET), 0);
	EXPECT_EQ(ring_info_spare(&info())->drop_filler, 1u);
	EXPECT_EQ(info().drop_buf, 0u);
	EXPECT_TRUE(sim::log().empty()) << "nothing logs inside the scheduler";
}

TEST_F(ProcessFillerTest, SignalDeliveryNamesSenderReceiverAndSignal)
{
	plat_siginfo from_process = {4321, 0};
	struct sig_case {
		plat_s32 sig;
		plat_siginfo *info;
		plat_s64 spid;
	};
	// Signal 11 reports sender 0 even though siginfo holds 4321: for a memory fault that place in
	// the record describes the fault, not a sending process. Without a siginfo the sender is 0 as
	// well.
	const sig_case cases[] = {
		{15, &from_process, 4321},
		{11, &from_process, 0},
		{17, &from_process, 4321},
		{15, nullptr, 0},
	};
	for (const auto &k : cases) {
		clear_ring();
		probe_data pd = {};
		pd.category = PC_SIGNAL;
		pd.signo = k.sig;
		pd.siginfo = k.info;
		ASSERT_EQ(record_event_consumer(c, PPME_SIGNALDELIVER_E, UF_USED | UF_SKIP, 1, &pd,
						TP_SIGNAL_DELIVER), 1);
		auto r = only_record();
		ASSERT_EQ(r.params.size(), 3u);
		EXPECT_EQ((plat_s64)param_u64(r, 0), k.spid);
		EXPECT_EQ(param_u64(r, 1), 100u) << "the receiver is the current task";
		EXPECT_EQ(r.params[2].size(), 1u);
		EXPECT_EQ(param_u64(r, 2), (plat_u64)k.sig);
	}
}

/* ---- a full ring ------------------------------------------------------------------ */

TEST_F(ProcessFillerTest, AFullRingEndsTheSnapshotAndIsCountedByCategory)
{
	ppm_consumer *small = make_test_consumer(8192);
	small->tp_set = ~0U;
	for (plat_u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		plat_set_bit(small->syscall_mask, nr);
	consumer_list_refresh_selection();
	set_args(std::string(3000, 'a') + std::string(1, '\0') + std::string(3000, 'b'));
	set_env(std::string(4000, 'e'));
	const plat_uptr argv = user_array({std::string(3000, 'a'), std::string(3000, 'b')});
	regs = {};
	regs.ret = -2;
	regs.args[0] = argv;
	regs.args[1] = argv;
	regs.args[2] = argv;
	probe_data pd = {};
	pd.category = PC_SYSCALL;
	pd.regs = &regs;
	pd.syscall_nr = NR_EXECVE;
	EXPECT_EQ(record_event_consumer(small, PPME_EXECVE_X, UF_USED, 1, &pd, TP_SYS_EXIT), 0);
	EXPECT_EQ(small->ring_buffers[0].info->drop_buf_execve_x, 1u);
	EXPECT_EQ(small->ring_buffers[0].info->drop_buf, 1u);
	EXPECT_EQ(small->ring_buffers[0].info->head, 0u);
	free_test_consumer(small);
}

} // namespace
