/*
 * The process control and credential fillers through the recorder: ptrace
 * and its request-dependent data, prctl's three shapes, the signal
 * senders, namespaces, ids, capabilities, limits and the pidfd calls, each
 * for calls that succeed and fail and for user memory that cannot be read.
 */
#include "sys_filler_fixture.h"

namespace {

// Feeds simulated system calls to the fillers and compares the recorded parameters with tables. A
// row holds a label, the syscall number, the return value, the raw arguments and the expected
// parameters in order. User memory is written first and its address passed as an argument;
// UNMAPPED is the address that cannot be read. The capset test takes its values from the simulated
// credentials in state instead. Events that must be dropped go through exit_event directly, where
// 0 and a drop counter are checked.
class ProcessControlFillerTest : public SysFillerTest {};

constexpr plat_uptr UNMAPPED = 0x900000;

// Peek requests report the word found at the address in data, the others data itself. dyn's first
// argument is 1 in the two rows where data is a signal, cut to a byte (0x10a gives 0x0a). The
// request is matched on 64 bits, so 0x100000002 gives 0, not the 3 of request 2; the pid keeps its
// low 32 bits.
TEST_F(ProcessControlFillerTest, Ptrace)
{
	const plat_uptr word_at = put(USER_BASE, (plat_u64)0x1122334455667788ULL);
	const filler_case cases[] = {
		{"PEEKDATA: the word the call stored", 169, 0, {2, 77, 0x7000, word_at},
		 {num(0), dyn(0, 0x7000), dyn(0, 0x1122334455667788ULL), num(3), num(77)}},
		{"PEEKTEXT and PEEKUSR read the same way", 169, 0, {3, 77, 0x10, word_at},
		 {num(0), dyn(0, 0x10), dyn(0, 0x1122334455667788ULL), num(4), num(77)}},
		{"CONT: data is the signal", 169, 0, {7, 77, 0, 9},
		 {num(0), dyn(0, 0), dyn(1, 9), num(8), num(77)}},
		{"DETACH with a signal above a byte", 169, 0, {17, 77, 0, 0x10a},
		 {num(0), dyn(0, 0), dyn(1, 0x0a), num(12), num(77)}},
		{"request 12 does not exist here", 169, 0, {12, 77, 0x20, 0x30},
		 {num(0), dyn(0, 0x20), dyn(0, 0x30), num(0), num(77)}},
		{"the request is compared as 64 bits", 169, 0, {0x100000002ULL, 77, 1, 2},
		 {num(0), dyn(0, 1), dyn(0, 2), num(0), num(77)}},
		{"failed ATTACH: addr and data 0", 169, -1, {16, 0xffffffff00000005ULL, 0x40, 0x50},
		 {snum(-1), dyn(0, 0), dyn(0, 0), num(11), num(5)}},
		{"SEIZE with options", 169, 0, {0x4206, 77, 0, 0x7f},
		 {num(0), dyn(0, 0), dyn(0, 0x7f), num(20), num(77)}},
		{"failed PEEKDATA reads nothing", 169, -3, {2, 77, 0x7000, UNMAPPED},
		 {snum(-3), dyn(0, 0), dyn(0, 0), num(3), num(77)}},
	};
	RUN_CASES(cases);
}

TEST_F(ProcessControlFillerTest, PtracePeekWithoutItsWordIsDropped)
{
	// The call returned 0, so the word is required and the fault costs the whole event. The last
	// row of the table above uses the same address with result -3 and is still recorded, with
	// zeros.
	EXPECT_EQ(exit_event(169, 0, {2, 77, 0x7000, UNMAPPED}), 0);
	EXPECT_EQ(info().drop_pf, 1u);
	EXPECT_EQ(info().head, 0u);
}

TEST_F(ProcessControlFillerTest, Prctl)
{
	sim::user_write_string(USER_BASE, "worker");
	// Four bytes are stored, so the answer must be read as 32 bits and widened with its sign: zero
	// extension would give 0xfffffff9 instead of -7.
	const plat_uptr answer = put(USER_BASE + 64, (plat_s32)-7);
	const filler_case cases[] = {
		{"PR_SET_NAME: the name", 401, 0, {15, USER_BASE}, {num(0), num(15), str("worker"), num(0)}},
		{"PR_GET_NAME: the name returned", 401, 0, {16, USER_BASE}, {num(0), num(16), str("worker"), num(0)}},
		{"PR_SET_NAME of an unreadable name", 401, -14, {15, UNMAPPED}, {snum(-14), num(15), empty(), num(0)}},
		{"PR_GET_CHILD_SUBREAPER: the answer, sign-extended", 401, 0, {37, answer},
		 {num(0), num(37), empty(), snum(-7)}},
		{"PR_GET_CHILD_SUBREAPER unreadable: 0", 401, -14, {37, UNMAPPED}, {snum(-14), num(37), empty(), num(0)}},
		{"other options: args[1] itself", 401, 0, {38, 0x1234}, {num(0), num(38), empty(), num(0x1234)}},
		{"the option is the low 32 bits", 401, 0, {0x100000026ULL, 1}, {num(0), num(38), empty(), num(1)}},
	};
	RUN_CASES(cases);
}

TEST_F(ProcessControlFillerTest, SignalsNamespacesAndIds)
{
	// Truncation differs by field. kill's signal 300 is 0x12c and leaves 0x2c, which is 44; its
	// pid 0xabcd00000010 leaves 0x10. seccomp cuts op to 32 bits but keeps flags whole. unshare
	// maps 0x20000 to 0x20 and 0x10000000 to 0x100000.
	const filler_case cases[] = {
		{"kill: the low byte of the signal", 129, 0, {1234, 300}, {num(0), num(1234), num(44)}},
		{"kill of a process group", 129, -3, {(plat_u64)-1234LL, 9}, {snum(-3), snum(-1234), num(9)}},
		{"kill: pid from the low 32 bits", 129, 0, {0xabcd00000010ULL, 15}, {num(0), num(16), num(15)}},
		{"tkill", 131, 0, {55, 6}, {num(0), num(55), num(6)}},
		{"tgkill", 133, -22, {10, 11, 0x109}, {snum(-22), num(10), num(11), num(9)}},
		{"setns: nstype translated", 241, 0, {3, 0x40000000}, {num(0), num(3), num(0x10)}},
		{"setns of a bad descriptor", 241, -9, {0xffffffffULL, 0}, {snum(-9), snum(-1), num(0)}},
		{"unshare NEWNS|NEWUSER", 285, 0, {0x20000 | 0x10000000}, {num(0), num(0x100020)}},
		{"unshare drops unnamed bits", 285, -22, {0x1000 | 0x100000000ULL | 0x100}, {snum(-22), num(0x8000)}},
		{"setuid", 199, 0, {1000}, {num(0), num(1000)}},
		{"setuid(-1) as 32 bits", 199, -1, {0xffffffffffffffffULL}, {snum(-1), num(0xffffffff)}},
		{"setgid", 201, 0, {100}, {num(0), num(100)}},
		{"setresuid", 193, 0, {0, 1000, 0xffffffff}, {num(0), num(0), num(1000), num(0xffffffff)}},
		{"setresgid failing", 195, -1, {1, 2, 3}, {snum(-1), num(1), num(2), num(3)}},
		{"setpgid", 295, 0, {0, 0}, {num(0), num(0), num(0)}},
		{"setpgid of another process", 295, -3, {4321, 4321}, {snum(-3), num(4321), num(4321)}},
		{"seccomp: op as 32 bits, flags whole", 299, 0, {0x100000001ULL, 0x8000000000000001ULL},
		 {num(0), num(1), num(0x8000000000000001ULL)}},
		{"seccomp failing", 299, -22, {7, 0}, {snum(-22), num(7), num(0)}},
	};
	RUN_CASES(cases);
}

TEST_F(ProcessControlFillerTest, GetresuidAndGid)
{
	const plat_uptr r = put(USER_BASE, (plat_u32)1000);
	const plat_uptr e = put(USER_BASE + 8, (plat_u32)0);
	// An id with its top bit set must stay the unsigned 0xfffffffe. The second row rotates the
	// three addresses, which exposes swapped outputs.
	const plat_uptr s = put(USER_BASE + 16, (plat_u32)0xfffffffe);
	const filler_case cases[] = {
		{"getresuid", 211, 0, {r, e, s}, {num(0), num(1000), num(0), num(0xfffffffe)}},
		{"getresgid", 213, 0, {s, r, e}, {num(0), num(0xfffffffe), num(1000), num(0)}},
	};
	RUN_CASES(cases);

	/* The ids are the event: without one of them it is dropped. */
	EXPECT_EQ(exit_event(211, -14, {r, e, UNMAPPED}), 0);
	EXPECT_EQ(exit_event(213, -14, {UNMAPPED, e, s}), 0);
	EXPECT_EQ(info().drop_pf, 2u);
}

TEST_F(ProcessControlFillerTest, CapsetReportsTheSetsAfterTheCall)
{
	// Of these 64 bits the event keeps the 41 in 0x1ffffffffff, bits 0 to 40. The effective set
	// below has bits 41 and 0, so it becomes 1.
	state.creds.cap_inheritable = 0xffffffffffffffffULL;
	state.creds.cap_permitted = 0x1ffffffffffULL;
	state.creds.cap_effective = 0x20000000001ULL;
	// Nothing is written at the two user addresses: the expected sets come from state.creds, for
	// the failing call below as well.
	expect_event(353, 0, {USER_BASE, USER_BASE + 64},
		     {num(0), num(0x1ffffffffffULL), num(0x1ffffffffffULL), num(0x1)});
	state.creds = {};
	state.creds.cap_permitted = 0x3;
	state.creds.cap_effective = 0x1;
	expect_event(353, -1, {USER_BASE, USER_BASE + 64}, {snum(-1), num(0), num(3), num(1)});
}

TEST_F(ProcessControlFillerTest, Limits)
{
	struct rlimit_record {
		plat_s64 cur, max;
	};
	const plat_uptr lim = put(USER_BASE, rlimit_record{1024, 4096});
	const plat_uptr inf = put(USER_BASE + 32, rlimit_record{-1, -1});
	// A failed getrlimit reports -1 for both limits, while a successful one with an unreadable
	// answer is kept with zeros. setrlimit's limits are input and are reported even on failure.
	// prlimit puts the new pair before the old; on failure the old pair is -1 although its address
	// is readable.
	const filler_case cases[] = {
		{"getrlimit NOFILE", 141, 0, {7, lim}, {num(0), num(1024), num(4096), num(7)}},
		{"getrlimit failing: -1, unknown resource", 141, -22, {99, lim},
		 {snum(-22), snum(-1), snum(-1), num(255)}},
		{"getrlimit with an unreadable answer", 141, 0, {7, UNMAPPED}, {num(0), num(0), num(0), num(7)}},
		{"getrlimit resource from the low 32 bits", 141, 0, {0x100000003ULL, inf},
		 {num(0), snum(-1), snum(-1), num(3)}},
		{"getrlimit resource 16 is unknown", 141, -22, {16, lim}, {snum(-22), snum(-1), snum(-1), num(255)}},
		{"setrlimit: the limits asked for", 143, 0, {1, lim}, {num(0), num(1024), num(4096), num(1)}},
		{"setrlimit failing still reports them", 143, -1, {1, lim}, {snum(-1), num(1024), num(4096), num(1)}},
		{"setrlimit unreadable", 143, -14, {1, UNMAPPED}, {snum(-14), num(0), num(0), num(1)}},
		{"prlimit read-only: no new limits", 145, 0, {0, 7, 0, lim},
		 {num(0), num(0), num(0), num(1024), num(4096), num(0), num(7)}},
		{"prlimit set and get", 145, 0, {1234, 3, inf, lim},
		 {num(0), snum(-1), snum(-1), num(1024), num(4096), num(1234), num(3)}},
		{"prlimit failing: old limits -1", 145, -3, {(plat_u64)-5LL, 7, lim, lim},
		 {snum(-3), num(1024), num(4096), snum(-1), snum(-1), snum(-5), num(7)}},
	};
	RUN_CASES(cases);
}

TEST_F(ProcessControlFillerTest, Pidfd)
{
	// Of the open flags 0x800 gives 1 and 0x1 gives 0. Descriptors are signed 32-bit values, so
	// 0xffffffff is reported as -1.
	const filler_case cases[] = {
		{"pidfd_open non-blocking", 409, 5, {1234, 0x800}, {num(5), num(1234), num(1)}},
		{"pidfd_open", 409, 6, {1234, 0}, {num(6), num(1234), num(0)}},
		{"pidfd_open other bits", 409, -22, {1234, 0x1}, {snum(-22), num(1234), num(0)}},
		{"pidfd_getfd", 407, 7, {5, 3, 0}, {num(7), num(5), num(3), num(0)}},
		{"pidfd_getfd failing", 407, -9, {0xffffffffULL, 99, 0x100000001ULL},
		 {snum(-9), snum(-1), num(99), num(1)}},
	};
	RUN_CASES(cases);
}

TEST_F(ProcessControlFillerTest, NanosleepInterval)
{
	const plat_s64 one_and_a_half[2] = {1, 500000000};
	const plat_s64 negative[2] = {-1, 500000000};
	sim::user_write(USER_BASE, one_and_a_half, sizeof(one_and_a_half));
	sim::user_write(USER_BASE + 64, negative, sizeof(negative));
	// The interval is seconds * 1000000000 + nanoseconds, signed: -1000000000 + 500000000 =
	// -500000000. The interrupted row has the negative record as second argument, yet expects the
	// first one's 1.5 s.
	const filler_case cases[] = {
		{"1.5 s", 135, 0, {USER_BASE, 0}, {num(0), num(1500000000)}},
		{"-1 s + 0.5 s", 135, -22, {USER_BASE + 64, 0}, {snum(-22), snum(-500000000)}},
		{"unreadable", 135, -14, {UNMAPPED, 0}, {snum(-14), num(0)}},
		{"interrupted", 135, -4, {USER_BASE, USER_BASE + 64}, {snum(-4), num(1500000000)}},
	};
	RUN_CASES(cases);
}

} // namespace
