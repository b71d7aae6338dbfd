/*
 * The memory fillers (protection and mapping flags, the memory figures
 * after brk, mmap and munmap) and the IPC and notification fillers (pipes
 * with the inode of their read end, descriptor flags, futex operations,
 * semaphores, io_uring) through the recorder.
 */
#include "sys_filler_fixture.h"

namespace {

class MemoryIpcFillerTest : public SysFillerTest {};

// User address that the cases treat as unreadable, to show what is recorded when an argument
// cannot be copied.
constexpr plat_uptr UNMAPPED = 0x900000;

TEST_F(MemoryIpcFillerTest, MappingCalls)
{
	// The counters are in pages of 4 KiB and the event reports KiB: 1000 pages give 4000, the
	// three resident counts 10 + 20 + 2 give 128, and 3 swapped pages give 12.
	state.mem.has_mm = 1;
	state.mem.total_vm = 1000;
	state.mem.rss_file = 10;
	state.mem.rss_anon = 20;
	state.mem.rss_shmem = 2;
	state.mem.swap_ents = 3;
	const std::vector<pv> figures = {num(4000), num(128), num(12)};
	// Puts the parameters in the order of these events: result, the three memory figures, then the
	// arguments of the call.
	auto with_figures = [&](plat_s64 res, std::vector<pv> rest) {
		std::vector<pv> v = {snum(res)};
		v.insert(v.end(), figures.begin(), figures.end());
		v.insert(v.end(), rest.begin(), rest.end());
		return v;
	};
	// Each row gives the call number, its result, its arguments and the expected parameters. Flags
	// are translated to the event's own bits and unknown ones dropped: 0x22 becomes 0xa, and
	// 0x02000010 keeps just the bit that becomes 0x20. The descriptor is read as a signed 32-bit
	// value, so 0xffffffff is reported as -1. Failed calls still carry their arguments and the
	// memory figures.
	const filler_case cases[] = {
		{"mmap anonymous private", 161, 0x7f0000, {0, 8192, 0x3, 0x22, 0xffffffffULL, 0},
		 with_figures(0x7f0000, {num(0), num(8192), num(0x3), num(0xa), snum(-1), num(0)})},
		{"mmap shared fixed populate", 161, 0x10000, {0x10000, 4096, 0x1, 0x1 | 0x10 | 0x8000, 3, 4096},
		 with_figures(0x10000, {num(0x10000), num(4096), num(0x1), num(0x85), num(3), num(4096)})},
		{"mmap every named flag", 161, -12,
		 {0, 1, 0x0300000f, 0x1 | 0x2 | 0x10 | 0x20 | 0x100 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x80000, 0, 0},
		 with_figures(-12, {num(0), num(1), num(0x3f), num(0x4fcf), num(0), num(0)})},
		{"mmap2 as mmap", 163, 0x5000, {0, 4096, 0x4, 0x2, 4, 2},
		 with_figures(0x5000, {num(0), num(4096), num(0x4), num(0x2), num(4), num(2)})},
		{"munmap", 165, 0, {0x7f0000, 8192}, with_figures(0, {num(0x7f0000), num(8192)})},
		{"munmap failing", 165, -22, {0x7f0001, 0}, with_figures(-22, {num(0x7f0001), num(0)})},
		{"brk", 159, 0x600000, {0x600000}, with_figures(0x600000, {num(0x600000)})},
		{"mprotect GROWSDOWN|READ", 329, 0, {0x1000, 4096, 0x01000001}, {num(0), num(0x1000), num(4096), num(0x11)}},
		{"mprotect drops unknown bits", 329, -22, {0x1000, 4096, 0x02000010}, {snum(-22), num(0x1000), num(4096), num(0x20)}},
		{"mlock", 345, 0, {0x2000, 100}, {num(0), num(0x2000), num(100)}},
		{"munlock", 347, -12, {0x2000, 100}, {snum(-12), num(0x2000), num(100)}},
		{"mlock2 ONFAULT", 371, 0, {0x2000, 100, 0xff}, {num(0), num(0x2000), num(100), num(1)}},
		{"mlockall 0xff", 349, -22, {0xff}, {snum(-22), num(7)}},
		{"mlockall CURRENT|FUTURE", 349, 0, {3}, {num(0), num(3)}},
		{"munlockall", 351, 0, {}, {num(0)}},
	};
	RUN_CASES(cases);
}

TEST_F(MemoryIpcFillerTest, MemoryFiguresFollowTheMapAndAreZeroWithoutOne)
{
	state.mem.has_mm = 1;
	state.mem.total_vm = 256;
	state.mem.rss_anon = 4;
	expect_event(159, 0x600000, {0}, {num(0x600000), num(1024), num(16), num(0), num(0)});
	// 512 pages now, so the size goes from 1024 to 2048 while the resident figure stays at 4
	// pages, 16.
	state.mem.total_vm += 256; /* the heap grew by 1 MiB */
	expect_event(159, 0x700000, {0x700000}, {num(0x700000), num(2048), num(16), num(0), num(0x700000)});

	/* A task without a memory map (its counters are then not looked at). */
	state.mem.has_mm = 0;
	// The page counters still hold their values, so the zeros can come from the has_mm flag alone.
	expect_event(165, 0, {0x1000, 4096}, {num(0), num(0), num(0), num(0), num(0x1000), num(4096)});
}

TEST_F(MemoryIpcFillerTest, Pipes)
{
	const plat_s32 pair[2] = {5, 6};
	const plat_uptr fds = USER_BASE;
	sim::user_write(fds, pair, sizeof(pair));
	sim::open_file pipe_end;
	// Installed as descriptor 5, the first of the pair; the event's inode is looked up through
	// that descriptor, so 6 needs no file.
	pipe_end.ino = 0xabcdef;
	sim::fd_install(5, pipe_end);
	sim::fd_install(9, sim::open_file{}); /* a file without inode */
	const plat_s32 no_inode[2] = {9, 10};
	sim::user_write(USER_BASE + 64, no_inode, sizeof(no_inode));
	// The flags are translated: 0x80000 becomes 0x1000, 0x800 becomes 0x40 and 0x10000 becomes
	// 0x200, while a negative value gives 0. A failed call still reports the pair if it can be
	// read, but with inode 0; an unreadable pair is reported as -1, -1.
	const filler_case cases[] = {
		{"pipe2 CLOEXEC|NONBLOCK", 393, 0, {fds, 0x80800}, {num(0), num(5), num(6), num(0xabcdef), num(0x1040)}},
		{"pipe2 O_DIRECT", 393, 0, {fds, 0x10000}, {num(0), num(5), num(6), num(0xabcdef), num(0x200)}},
		{"pipe2 flags -1", 393, -22, {fds, 0xffffffffULL}, {snum(-22), num(5), num(6), num(0), num(0)}},
		{"pipe2 EFAULT", 393, -14, {UNMAPPED, 0}, {snum(-14), snum(-1), snum(-1), num(0), num(0)}},
		{"pipe2 whose slot has no inode", 393, 0, {USER_BASE + 64, 0}, {num(0), num(9), num(10), num(0), num(0)}},
		{"pipe", 61, 0, {fds}, {num(0), num(5), num(6), num(0xabcdef)}},
	};
	RUN_CASES(cases);
}

TEST_F(MemoryIpcFillerTest, NotificationDescriptors)
{
	// The same flag values give different results by call: eventfd2 keeps both bits of 0x80800,
	// timerfd_create reports NONBLOCK but not CLOEXEC, and epoll_create1 has its own bit, 1, for
	// CLOEXEC. Flags that are negative as 32 bits give 0 even where a known bit is set, as in
	// 0xfffff800. Values are cut to the width of their parameter: the result 0x100000004 is
	// reported as 4 and the clock 0x101 as 1. The older calls without a flags argument report 0
	// for it.
	const filler_case cases[] = {
		{"eventfd2", 397, 3, {7, 0x80800}, {num(3), num(0x1040), num(7)}},
		{"eventfd2 negative flags", 397, -22, {7, 0x80000000}, {snum(-22), num(0), num(7)}},
		{"eventfd2 drops O_DIRECT", 397, 3, {0, 0x10000}, {num(3), num(0), num(0)}},
		{"eventfd", 63, 3, {9}, {num(3), num(9), num(0)}},
		{"signalfd4: res as 32 bits", 399, 0x100000004LL, {0xffffffffULL, USER_BASE, 8, 0x800},
		 {num(4), num(0x40), snum(-1), num(0)}},
		{"signalfd", 127, -9, {3, USER_BASE, 8}, {snum(-9), num(3), num(0), num(0)}},
		{"timerfd_create NONBLOCK", 137, 4, {0x101, 0x800}, {num(4), num(1), num(0x40)}},
		{"timerfd_create negative flags", 137, -22, {1, 0xfffff800ULL}, {snum(-22), num(1), num(0)}},
		{"timerfd_create CLOEXEC only", 137, 4, {0, 0x80000}, {num(4), num(0), num(0)}},
		{"inotify_init1", 395, 5, {0x80000}, {num(5), num(0x1000)}},
		{"inotify_init", 139, 5, {}, {num(5), num(0)}},
		{"epoll_create1 CLOEXEC", 377, 6, {0x80000}, {num(6), num(1)}},
		{"epoll_create1 other bits", 377, -22, {0x800}, {snum(-22), num(0)}},
		{"epoll_create", 375, 6, {10}, {num(6), num(10)}},
		{"epoll_wait", 79, 2, {6, USER_BASE, 16, 100}, {num(2), num(16)}},
	};
	RUN_CASES(cases);
}

TEST_F(MemoryIpcFillerTest, FutexAndSemaphores)
{
	// An unknown futex command contributes 0, while flag bits are kept: 0x100 | 9 stays 0x109. For
	// semget the permission bits are dropped and 0x600 becomes 0x6000. The semctl value is
	// reported for SETVAL; the GETVAL row passes the same 5 and must give 0. Command numbers
	// without a translation give 0.
	const filler_case cases[] = {
		{"futex WAKE|PRIVATE", 65, 1, {0x4000, 0x81, 1}, {num(1), num(0x4000), num(0x81), num(1)}},
		{"futex command 13 is unknown", 65, -38, {0x4000, 13, 0}, {snum(-38), num(0x4000), num(0), num(0)}},
		{"futex CLOCK_REALTIME keeps its bit", 65, 0, {0x4000, 0x100 | 9, 5}, {num(0), num(0x4000), num(0x109), num(5)}},
		{"futex command 0 is unknown", 65, 0, {0x4000, 0x80, 0}, {num(0), num(0x4000), num(0x80), num(0)}},
		{"semget CREAT|EXCL", 263, 3, {0x1234, 2, 0x600 | 0600}, {num(3), num(0x1234), num(2), num(0x6000)}},
		{"semctl SETVAL 5", 253, 0, {3, 0, 16, 5}, {num(0), num(3), num(0), num(0x1000), num(5)}},
		{"semctl GETVAL: no value", 253, 1, {3, 0, 12, 5}, {num(1), num(3), num(0), num(0x200), num(0)}},
		{"semctl IPC_RMID", 253, 0, {3, 0, 0, 0}, {num(0), num(3), num(0), num(0x4), num(0)}},
		{"semctl 4 to 10 and above 19", 253, -22, {3, 0, 7, 0}, {snum(-22), num(3), num(0), num(0), num(0)}},
		{"semctl 20", 253, -22, {3, 0, 20, 0}, {snum(-22), num(3), num(0), num(0), num(0)}},
		{"semctl SEM_INFO", 253, 0, {0, 0, 19, 0}, {num(0), num(0), num(0), num(0x10), num(0)}},
	};
	RUN_CASES(cases);
}

TEST_F(MemoryIpcFillerTest, SemopReportsTheFirstTwoOperations)
{
	// Laid out as the six-byte record the call reads from user memory. The third entry is there to
	// show that it is left out, though the count still says 3.
	struct sembuf_record {
		plat_u16 num;
		plat_s16 op;
		plat_u16 flg;
	} ops[3] = {{0, -1, 0x1000}, {1, 2, 0x800 | 0x1000}, {2, 3, 0}};
	sim::user_write(USER_BASE, ops, sizeof(ops));
	// Two operations of three fields each; both slots are present in the event whatever the count
	// is.
	const std::vector<pv> zeros = {num(0), num(0), num(0), num(0), num(0), num(0)};
	// Parameter order of the event: result, operation count, the six operation fields, and the
	// semaphore id last.
	auto rec = [](plat_s64 res, plat_u64 nsops, std::vector<pv> mid, plat_u64 semid) {
		std::vector<pv> v = {snum(res), num(nsops)};
		v.insert(v.end(), mid.begin(), mid.end());
		v.push_back(num(semid));
		return v;
	};
	// Operation flags are translated as well: 0x1000 becomes 0x2, and 0x800 with 0x1000 becomes
	// 0x3. Operations are reported for a successful call whose array can be read; otherwise the
	// fields are zero and the count and id remain.
	const filler_case cases[] = {
		{"three operations", 251, 0, {7, USER_BASE, 3},
		 rec(0, 3, {num(0), snum(-1), num(0x2), num(1), num(2), num(0x3)}, 7)},
		{"a failed call reports none", 251, -11, {7, USER_BASE, 3}, rec(-11, 3, zeros, 7)},
		{"unreadable operations", 251, 0, {7, UNMAPPED, 2}, rec(0, 2, zeros, 7)},
		{"semid from the low 32 bits", 251, 0, {0xffffffffULL, 0, 0}, rec(0, 0, zeros, (plat_u64)-1)},
	};
	RUN_CASES(cases);

	/* One operation is copied alone: a record that ends the mapping is
	 * still read. */
	const plat_uptr last = USER_BASE + 4 * 4096 - 6;
	sim::user_write(last, &ops[1], 6);
	expect_event(251, 0, {7, last, 1}, rec(0, 1, {num(1), num(2), num(0x3), num(0), num(0), num(0)}, 7));
	/* Two or more copy both records; one past the mapping reads none. */
	expect_event(251, 0, {7, last, 2}, rec(0, 2, zeros, 7));
}

/* The descriptor list of ppoll and poll: count, then each descriptor with
 * its returned events. */
std::string fdlist(std::initializer_list<std::pair<plat_s64, plat_u16>> fds)
{
	std::string s;
	const plat_u16 n = (plat_u16)fds.size();
	s.append(reinterpret_cast<const char *>(&n), 2);
	// The two fields are appended one by one, because the pair has padding after its 16-bit
	// member. An entry takes 10 bytes, so three of them with the count make 32.
	for (const auto &f : fds) {
		s.append(reinterpret_cast<const char *>(&f.first), 8);
		s.append(reinterpret_cast<const char *>(&f.second), 2);
	}
	return s;
}

TEST_F(MemoryIpcFillerTest, PollAndPpoll)
{
	// The requested and returned events differ in the second and third entries, so the expected
	// list shows that the returned ones are reported. They are translated too: 0x10 becomes 0x20.
	struct pollfd_record {
		plat_s32 fd;
		plat_u16 events, revents;
	} fds[3] = {{3, 1, 1}, {4, 4, 4 | 0x10}, {-1, 1, 0}};
	sim::user_write(USER_BASE, fds, sizeof(fds));
	// Seconds and nanoseconds, reported as one number of nanoseconds: 2 s and 5 ns give
	// 2000000005.
	const plat_s64 ts[2] = {2, 5};
	sim::user_write(USER_BASE + 64, ts, sizeof(ts));
	// Bits are set in the upper half too, since the event carries the low 32 bits alone, here 5.
	put(USER_BASE + 128, (plat_u64)0xfffffffe00000005ULL); /* SIGHUP and SIGINT... */
	const std::string three = fdlist({{3, 0x1}, {4, 0x4 | 0x20}, {-1, 0}});
	const filler_case cases[] = {
		{"ppoll of three with a mask", 255, 2, {USER_BASE, 3, USER_BASE + 64, USER_BASE + 128, 8},
		 {num(2), bytes(three), num(2000000005), num(5)}},
		{"ppoll without a mask", 255, 0, {USER_BASE, 3, USER_BASE + 64, 0, 8},
		 {num(0), bytes(three), num(2000000005), num(0)}},
		{"ppoll without a timeout, mask unreadable", 255, -4, {USER_BASE, 1, 0, UNMAPPED, 8},
		 {snum(-4), bytes(fdlist({{3, 0x1}})), num(0), num(0)}},
		{"ppoll of an unreadable array", 255, -14, {UNMAPPED, 2, 0, 0, 8},
		 {snum(-14), bytes(fdlist({})), num(0), num(0)}},
		{"poll", 81, 2, {USER_BASE, 3, 1000}, {num(2), bytes(three), num(1000)}},
	};
	RUN_CASES(cases);

	/* Too many descriptors for the staging page: the event is counted as
	 * a full buffer. */
	EXPECT_EQ(exit_event(255, 0, {USER_BASE, 228, 0, 0, 8}), 0);
	// The record is dropped as a whole, not shortened to the descriptors that would fit.
	EXPECT_EQ(info().drop_buf, 1u);
}

TEST_F(MemoryIpcFillerTest, IoUring)
{
	plat_u8 params[120] = {};
	// These six words fill the start of the parameter block; the rest stays zero. The first is the
	// submission entry count, reported next to the same count from the call's argument.
	const plat_u32 head[6] = {128, 256, 0x1 | 0x40 | 0x80, 2, 1000, 0xffff};
	memcpy(params, head, sizeof(head));
	sim::user_write(USER_BASE, params, sizeof(params));
	// When the block cannot be read, the entry count from the argument is still reported and the
	// other fields are 0. Arguments are cut to 32 bits: descriptor 0xffffffff becomes -1,
	// 0x12345678abcd becomes 0x5678abcd, and the register operation 0x100000000 becomes 0. Unknown
	// bits are dropped, so the enter flags 0xff give 0xf and the features 0xffff give 0x6ff.
	const filler_case cases[] = {
		{"io_uring_setup IOPOLL|R_DISABLED", 339, 3, {128, USER_BASE},
		 {num(3), num(128), num(128), num(256), num(0x85), num(2), num(1000), num(0x6ff)}},
		{"io_uring_setup unreadable parameters", 339, -14, {64, UNMAPPED},
		 {snum(-14), num(64), num(0), num(0), num(0), num(0), num(0), num(0)}},
		{"io_uring_enter", 341, 1, {0xffffffffULL, 1, 1, 0xff, 0x12345678abcdULL},
		 {num(1), snum(-1), num(1), num(1), num(0xf), num(0x5678abcd)}},
		{"io_uring_register", 343, 0, {3, 0x100000000ULL, USER_BASE, 2}, {num(0), num(3), num(0), num(USER_BASE), num(2)}},
	};
	RUN_CASES(cases);
}

} // namespace
