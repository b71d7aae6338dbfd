// File events of the real kernel: opens with their flags, modes, created
// flag, device and inode (compared with what fstat says), openat2's
// open_how, open_by_handle_at's path (descriptor 0 included), the overlay
// layer of files on an overlay mount, the data of reads and writes cut at
// the snapshot length, the in-kernel transfers, and the metadata calls on
// a scratch tree. Every value is checked by its parameter name in the
// module's catalogue; no error line may appear in the kernel log.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_catalogue.h"
#include "tables/ioctl_abi.h"

#ifndef PR_SET_TAGGED_ADDR_CTRL
// Fallbacks for system headers that lack the tagged address ABI; the numbers are the kernel's own,
// so the prctl call below builds and works the same with either set of headers.
#define PR_SET_TAGGED_ADDR_CTRL 55
#define PR_TAGGED_ADDR_ENABLE (1UL << 0)
#endif

namespace {

// Nothing is drained between start() and stop(), and stop() fails on a dropped record, so a ring
// has to hold all that its CPU records during a whole test.
constexpr uint64_t kRingBytes = 8388608;

// Event codes of the exits (and the two enters) these tests read.
enum : uint16_t {
	// Enter events have even codes and exit events odd ones, the exit one above its enter: openat
	// is 306 and 307, openat2 326 and 327. The codes index g_event_info directly.
	E_OPENAT = 306, X_OPENAT = 307, E_OPENAT2 = 326, X_OPENAT2 = 327, X_OPEN_BY_HANDLE = 337,
	X_READ = 7, X_WRITE = 9, X_PREAD = 113, X_PWRITE = 115, X_READV = 117, X_WRITEV = 119,
	X_SENDFILE = 189, X_SPLICE = 167, X_COPY_FILE_RANGE = 333, X_CLOSE = 5, X_FSTAT = 71,
	X_FCHDIR = 97, X_GETDENTS64 = 239, X_LSEEK = 87, X_GETCWD = 93, X_FCNTL = 151,
	X_RENAMEAT = 177, X_RENAMEAT2 = 319, X_SYMLINKAT = 181, X_LINKAT = 311, X_UNLINKAT = 303,
	X_MKDIRAT = 305, X_FCHMOD = 317, X_FCHMODAT = 313, X_FCHOWN = 383, X_FCHOWNAT = 385,
	X_MKNODAT = 417, X_NEWFSTATAT = 419, X_FLOCK = 243, X_DUP = 367, X_DUP3 = 365,
};

// file_flags codes.
constexpr uint64_t F_RDONLY = 0x1, F_WRONLY = 0x2, F_RDWR = 0x3, F_CREAT = 0x4,
		   F_CLOEXEC = 0x1000, F_CREATED = 0x4000, F_UPPER = 0x8000, F_LOWER = 0x10000;

// The kernel's id of the calling thread, by which stop() picks out the records that belong to the
// test.
long tid() { return syscall(SYS_gettid); }

// ---- parameters by name ----------------------------------------------------

int index_of(const vm::event &e, const char *name)
{
	// The event code is the index into the catalogue, and the catalogue's parameter order is taken
	// as the order of e.params, so one position serves both.
	const event_descriptor &d = g_event_info[e.type];
	for (uint32_t i = 0; i < d.nparams; i++)
		if (strcmp(d.params[i].name, name) == 0)
			return static_cast<int>(i);
	// A name the catalogue does not have; raw() turns this into a test failure.
	return -1;
}

// The parameter's bytes as recorded, terminator included. A name absent from the catalogue, or an
// event with fewer parameters than the catalogue lists, is a non-fatal failure and gives an empty
// string, so the test goes on and reports its other mismatches too.
std::string raw(const vm::event &e, const char *name)
{
	const int i = index_of(e, name);
	if (i < 0 || static_cast<size_t>(i) >= e.params.size()) {
		ADD_FAILURE() << "event " << e.type << " has no parameter " << name;
		return {};
	}
	return e.params[static_cast<size_t>(i)];
}

// A parameter as a number. It goes through raw(), so a wrong name is reported there and not here.
uint64_t u(const vm::event &e, const char *name) { return vm::le(raw(e, name)); }
// The cast merely reinterprets the 64 bits, so the checks against -100 or a negative errno hold
// only if the decoded value has its upper bits set, that is, if the event carries the number
// sign-extended.
int64_t s(const vm::event &e, const char *name) { return static_cast<int64_t>(u(e, name)); }

// A string parameter without its 0 byte (which must be there).
std::string text(const vm::event &e, const char *name)
{
	std::string r = raw(e, name);
	// An empty parameter has no terminator to check and is no failure. As this also makes "" out
	// of a lone 0 byte, tests that need a parameter with no bytes at all compare raw() instead.
	if (r.empty())
		return r;
	EXPECT_EQ('\0', r.back()) << name << " is not 0-terminated";
	return r.substr(0, r.size() - 1);
}

// Keeps the order of its input. stop() returns records in time order, so index i of the result is
// the i-th such call the test made.
std::vector<vm::event> of_type(const std::vector<vm::event> &all, uint16_t type)
{
	std::vector<vm::event> out;
	for (const auto &e : all)
		if (e.type == type)
			out.push_back(e);
	return out;
}

// The device number as the events carry it: the kernel's new_encode_dev,
// which is also what stat reports in st_dev.
uint64_t event_dev(dev_t d) { return static_cast<uint32_t>(d); }

// The reference values for dev and ino. The descriptor must still be open, which is why the tests
// call this before they close it; on failure the result is all zeros and the test is marked
// failed.
struct stat fstat_of(int fd)
{
	struct stat st = {};
	EXPECT_EQ(0, fstat(fd, &st));
	return st;
}

// One page of memory with no page mapped behind it; null on failure.
uint8_t *page_before_a_hole(long page)
{
	// Both pages are mapped first and the second is then given back, so the hole is known to be
	// empty. With a single page mapped, whatever lay behind it would be left to chance.
	void *area = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (area == MAP_FAILED)
		return nullptr;
	uint8_t *const p = static_cast<uint8_t *>(area);
	if (munmap(p + page, page) != 0) {
		// The whole area is released here, so a null result leaves nothing for the caller to free.
		// On success the caller owns one page and unmaps just that.
		munmap(p, 2 * page);
		return nullptr;
	}
	return p;
}

// The letters A to Z over and over: byte 0 is 'A', byte 25 'Z', byte 26 'A' again. Data taken from
// a wrong offset therefore shows, unless it is off by a multiple of 26.
std::string pattern(size_t n)
{
	std::string p(n, '\0');
	for (size_t i = 0; i < n; i++)
		p[i] = static_cast<char>('A' + i % 26);
	return p;
}

// ---- the fixture -------------------------------------------------------------

// A loaded module, a consumer of every CPU and a scratch tmpfs of its own.
class FileCapture : public vm::loaded_module {
protected:
	void SetUp() override
	{
		// The module has to be loaded before the rings can be opened. A fatal assertion in the
		// base class returns from its own SetUp and not from this one, hence the explicit check
		// after it.
		vm::loaded_module::SetUp();
		if (HasFatalFailure())
			return;
		// mkdtemp writes the chosen name into its argument, so this must be a writable array and
		// not a string literal.
		char tmpl[] = "/tmp/orvik-files-XXXXXX";
		ASSERT_NE(nullptr, mkdtemp(tmpl));
		// Set once the directory exists; TearDown takes an empty dir to mean that there is nothing
		// to remove.
		dir = tmpl;
		ASSERT_EQ(0, mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16m")) << strerror(errno);
		// Set after the mount succeeded, so that TearDown does not unmount a directory that never
		// became a mount point.
		mounted = true;
		// Base of the relative names in the tests, opened after the mount so that it refers to the
		// tmpfs and not to the directory underneath it.
		dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		ASSERT_GE(dfd, 0);
		rings = std::make_unique<vm::consumer_rings>(kRingBytes);
		// One ring for each possible CPU is required: a CPU without one could run the test's calls
		// and leave no record to read.
		ASSERT_EQ(vm::possible_cpus(), rings->open_all());
		ASSERT_EQ(0, rings->map_all());
		// CPU 2 where there are more than two, else the last one: 4 CPUs give 2, 2 give 1, and 1
		// gives 0. Pinning keeps the test thread's calls on one CPU.
		const int cpu = vm::possible_cpus() > 2 ? 2 : vm::possible_cpus() - 1;
		ASSERT_TRUE(vm::pin_to_cpu(cpu));
	}

	void TearDown() override
	{
		// The rings are released while the module is still there; the base class, which owns the
		// module, is torn down last.
		rings.reset();
		vm::unpin();
		if (dfd >= 0)
			close(dfd);
		// Newest first, and before the scratch tmpfs they lie on. MNT_DETACH lets the unmount
		// succeed even if a test that failed early left files open.
		for (auto it = extra_mounts.rbegin(); it != extra_mounts.rend(); ++it)
			umount2(it->c_str(), MNT_DETACH);
		if (mounted)
			umount2(dir.c_str(), MNT_DETACH);
		// The test's files went with the tmpfs, so the directory underneath is empty and rmdir is
		// enough.
		if (!dir.empty())
			rmdir(dir.c_str());
		vm::loaded_module::TearDown();
	}

	// Captures the given calls at exit (and openat/openat2 at entry).
	void start(std::initializer_list<unsigned> nrs)
	{
		// Becomes true if the list holds openat or openat2, the two calls whose enter events the
		// tests read.
		bool entry_calls = false;
		for (unsigned nr : nrs) {
			// The calls are selected before the tracepoints are attached, so capture begins with
			// the complete selection in place.
			ASSERT_EQ(0, rings->ctl(PPM_IOCTL_ENABLE_SYSCALL, nr)) << nr;
			entry_calls = entry_calls || nr == SYS_openat || nr == SYS_openat2;
		}
		ASSERT_EQ(0, rings->ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_ENTER));
		ASSERT_EQ(0, rings->ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
		// The entry events need the sys_enter probe these selections
		// have just registered.
		if (entry_calls && !vm::sys_enter_fires(rings->fd())) {
			// A probe that is registered but silent is reported as a failure together with a
			// request for a retry, since without enter events the comparisons in the test would
			// mean nothing.
			vm::request_retry("sys_enter registered but never fired");
			FAIL() << "sys_enter registered but never fired";
		}
	}

	// Stops capture; this thread's records, in time order.
	std::vector<vm::event> stop()
	{
		// Asked directly: vm::tracepoint_hits reads a file of its own,
		// which would be captured here too.
		std::vector<uint64_t> hits(static_cast<size_t>(rings->cpus()), 0);
		// Read before the detach below, while the tracepoints are still attached. A failed query
		// clears the vector, which the check further down treats like a count of zero.
		if (rings->ctl(PPM_IOCTL_QUERY_TRACEPOINT_HITS,
			       reinterpret_cast<unsigned long>(hits.data())) != 0)
			hits.clear();
		// Capture ends before the rings are drained, so no new record arrives while they are read.
		EXPECT_EQ(0, rings->ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
		EXPECT_EQ(0, rings->ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_ENTER));
		if (hits.empty() || vm::sum(hits) == 0) {
			vm::request_retry("sys_enter/sys_exit attached but never fired");
			ADD_FAILURE() << "the system call tracepoints never fired";
		}
		auto all = rings->drain_all();
		// A capture that lost or damaged records fails here, in the common path. The tests can
		// therefore index their events by call number without asking whether one was dropped.
		EXPECT_EQ(0, rings->malformed());
		EXPECT_EQ("", rings->counters_consistent());
		for (int cpu = 0; cpu < rings->cpus(); cpu++) {
			// A ring with no info page mapped has no drop counters to look at.
			if (!rings->ring(cpu).info)
				continue;
			EXPECT_EQ(0u, rings->ring(cpu).info->drop_buf) << "cpu " << cpu;
			EXPECT_EQ(0u, rings->ring(cpu).info->drop_pf) << "cpu " << cpu;
		}
		// Other threads' records are discarded, so stop() must be called on the thread that made
		// the calls under test.
		return vm::of_thread(all, static_cast<uint64_t>(tid()));
	}

	std::string path(const std::string &name) const { return dir + "/" + name; }

	// The mount point, under /tmp; empty until SetUp has created it.
	std::string dir;
	bool mounted = false;
	// Descriptor of the scratch directory, -1 while it is not open. The events must report this
	// very number as the dirfd.
	int dfd = -1;
	// Mounts a test adds itself, in the order made. A test appends one only after its mount call
	// succeeded, and TearDown detaches them.
	std::vector<std::string> extra_mounts;
	std::unique_ptr<vm::consumer_rings> rings;
};

// ---- opens -------------------------------------------------------------------

TEST_F(FileCapture, OpenatReportsCreatedDeviceAndInode)
{
	// From here to stop() the thread must make no openat calls but the ones under test, as the
	// events are counted and matched by position.
	start({SYS_openat});
	// The first open creates the file and the second one, with the same arguments, finds it there.
	// The pair tells O_CREAT as requested from a file that was really created.
	const int fd1 = static_cast<int>(syscall(SYS_openat, dfd, "made.txt",
						 O_CREAT | O_WRONLY | O_CLOEXEC, 0640));
	const int fd2 = static_cast<int>(syscall(SYS_openat, dfd, "made.txt",
						 O_CREAT | O_WRONLY | O_CLOEXEC, 0640));
	// A mode of 0755 is passed without O_CREAT on purpose: the kernel ignores it, and the events
	// must report 0 and not the stray argument.
	const long missing = syscall(SYS_openat, AT_FDCWD, "/orvik-no-such-file", O_RDONLY, 0755);
	// Saved at once, as the calls inside stop() can overwrite errno.
	const int missing_errno = errno;
	const auto mine = stop();
	ASSERT_GE(fd1, 0);
	ASSERT_GE(fd2, 0);
	ASSERT_EQ(-1, missing);
	const struct stat st = fstat_of(fd1);
	close(fd1);
	close(fd2);

	const auto enters = of_type(mine, E_OPENAT);
	ASSERT_EQ(3u, enters.size());
	EXPECT_EQ(dfd, s(enters[0], "dirfd"));
	EXPECT_EQ("made.txt", text(enters[0], "name"));
	// 0x2 + 0x4 + 0x1000, so 0x1006. At entry nobody can know yet whether the file will be
	// created, so F_CREATED is absent here and appears in the exit event alone, which makes
	// 0x5006.
	EXPECT_EQ(F_WRONLY | F_CREAT | F_CLOEXEC, u(enters[0], "flags"));
	EXPECT_EQ(0640u, u(enters[0], "mode"));
	// -100 is AT_FDCWD, carried as a plain number and not translated.
	EXPECT_EQ(-100, s(enters[2], "dirfd"));
	EXPECT_EQ(0u, u(enters[2], "mode")) << "no O_CREAT: no mode";

	const auto exits = of_type(mine, X_OPENAT);
	ASSERT_EQ(3u, exits.size());
	EXPECT_EQ(fd1, s(exits[0], "fd"));
	EXPECT_EQ(dfd, s(exits[0], "dirfd"));
	EXPECT_EQ("made.txt", text(exits[0], "name"));
	EXPECT_EQ(F_WRONLY | F_CREAT | F_CLOEXEC | F_CREATED, u(exits[0], "flags"));
	EXPECT_EQ(0640u, u(exits[0], "mode"));
	EXPECT_EQ(event_dev(st.st_dev), u(exits[0], "dev"));
	EXPECT_EQ(static_cast<uint64_t>(st.st_ino), u(exits[0], "ino"));

	EXPECT_EQ(fd2, s(exits[1], "fd"));
	EXPECT_EQ(F_WRONLY | F_CREAT | F_CLOEXEC, u(exits[1], "flags")) << "opened again: not created";
	EXPECT_EQ(static_cast<uint64_t>(st.st_ino), u(exits[1], "ino"));

	// The syscall wrapper returns -1 and sets errno, while the event holds the kernel's own return
	// value, the negated errno.
	EXPECT_EQ(-missing_errno, s(exits[2], "fd"));
	EXPECT_EQ("/orvik-no-such-file", text(exits[2], "name"));
	EXPECT_EQ(F_RDONLY, u(exits[2], "flags"));
	// No file was opened, so there is no device or inode to report.
	EXPECT_EQ(0u, u(exits[2], "dev"));
	EXPECT_EQ(0u, u(exits[2], "ino"));
}

// The new descriptor's facts are looked up the same way whether the
// task's descriptor table is its own (borrowed) or shared with another
// thread (counted): a file created, an O_PATH file and a FIFO's two ends,
// opened with a second thread alive and then without, each against fstat.
TEST_F(FileCapture, OpenatFactsAreTheSameWithTheTableSharedOrNot)
{
	// The FIFO is made before start() so that the opens below find it ready.
	const std::string fifo = path("fifo");
	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600)) << strerror(errno);
	// A descriptor and the flags its exit event must show.
	struct opened {
		int fd;
		uint64_t flags;
	};
	// Four opens, by name in the scratch directory; returns them.
	auto open_four = [&](const char *made) {
		// The order matters for the FIFO: a non-blocking open for writing fails with ENXIO while
		// there is no reader, so the read end comes first. The name in made must be new on each
		// use, or F_CREATED would not be reported. An O_PATH open is expected as plain F_RDONLY.
		std::vector<opened> v;
		v.push_back({static_cast<int>(syscall(SYS_openat, dfd, made, O_CREAT | O_RDWR, 0600)),
			     F_RDWR | F_CREAT | F_CREATED});
		v.push_back({static_cast<int>(syscall(SYS_openat, dfd, made, O_PATH)), F_RDONLY});
		v.push_back({static_cast<int>(syscall(SYS_openat, dfd, "fifo", O_RDONLY | O_NONBLOCK)),
			     F_RDONLY | 0x40});
		v.push_back({static_cast<int>(syscall(SYS_openat, dfd, "fifo", O_WRONLY | O_NONBLOCK)),
			     F_WRONLY | 0x40});
		return v;
	};

	start({SYS_openat});
	std::vector<opened> shared;
	{
		// A second thread shares the table while the opens run.
		int ready[2], go[2];
		// Two pipes hold the second thread in place: a byte on ready says that it runs, and it
		// then blocks on go until the four opens are done.
		ASSERT_EQ(0, pipe(ready));
		ASSERT_EQ(0, pipe(go));
		std::atomic<long> other_tid{0};
		std::thread other([&] {
			char c = 0;
			// Stored before the byte is sent, so the id is valid once the main thread has read
			// from ready.
			other_tid = tid();
			EXPECT_EQ(1, write(ready[1], &c, 1));
			EXPECT_EQ(1, read(go[0], &c, 1));
		});
		char c = 0;
		ASSERT_EQ(1, read(ready[0], &c, 1));
		shared = open_four("shared.txt");
		ASSERT_EQ(1, write(go[1], &c, 1));
		other.join();
		// join returns before the thread has let go of the table: it is
		// gone once it cannot be signalled.
		while (syscall(SYS_tgkill, getpid(), other_tid.load(), 0) == 0)
			sched_yield();
		// Closed before the second round, with the second thread already gone from the table.
		for (int fd : {ready[0], ready[1], go[0], go[1]})
			close(fd);
	}
	const std::vector<opened> own = open_four("own.txt");
	const auto mine = stop();

	// Both rounds ran on this thread, so its exit events come in the same order: the four shared
	// opens, then the four others.
	std::vector<opened> all = shared;
	all.insert(all.end(), own.begin(), own.end());
	const auto exits = of_type(mine, X_OPENAT);
	ASSERT_EQ(all.size(), exits.size());
	for (size_t i = 0; i < all.size(); i++) {
		// Names the round and the open within it: with four opens each, index 5 reads as "own
		// table, open 1".
		SCOPED_TRACE(testing::Message() << (i < shared.size() ? "shared table, open " : "own table, open ")
						<< i % shared.size());
		ASSERT_GE(all[i].fd, 0) << strerror(errno);
		const struct stat st = fstat_of(all[i].fd);
		EXPECT_EQ(all[i].fd, s(exits[i], "fd"));
		EXPECT_EQ(all[i].flags, u(exits[i], "flags"));
		EXPECT_EQ(event_dev(st.st_dev), u(exits[i], "dev"));
		EXPECT_EQ(static_cast<uint64_t>(st.st_ino), u(exits[i], "ino"));
	}
	for (const opened &o : all)
		close(o.fd);
}

// openat's name as both events carry it, written so that its 0 byte lies
// just before a page that is not mapped (captured whole, at every length
// around the word size), or so that it runs into that page (the call
// fails with EFAULT and both events carry an empty name).
TEST_F(FileCapture, OpenatNamesNextToAnUnmappedPage)
{
	const long page = sysconf(_SC_PAGESIZE);
	char *area = reinterpret_cast<char *>(page_before_a_hole(page));
	ASSERT_NE(nullptr, area);
	// Fills the page with a letter, so the one 0 byte in it is the one the loop places.
	memset(area, 'n', static_cast<size_t>(page));
	struct named {
		std::string name; // what both events carry
		long ret;
	};
	std::vector<named> want;

	start({SYS_openat});
	// The name's first byte moves back by one each round while its 0 byte stays on the page's last
	// byte. For len 1 the letter is at page - 2, for len 20 the name starts at page - 21, so the
	// start takes every alignment to a word.
	for (size_t len = 1; len <= 20; len++) {
		// len bytes and the 0 byte, ending at the page's end.
		char *at = area + page - static_cast<long>(len) - 1;
		at[len] = '\0';
		const long ret = syscall(SYS_openat, dfd, at, O_RDONLY);
		// Puts the result in the form the event has: the descriptor, or the negated errno.
		want.push_back({std::string(at, len), ret < 0 ? -errno : ret});
		// Takes the 0 byte away again. Without this, the call after the loop would find a
		// terminator on the page's last byte and not run into the hole.
		at[len] = 'n';
	}
	// No 0 byte before the page's end.
	const long faulted = syscall(SYS_openat, dfd, area + page - 12, O_RDONLY);
	// Kept from here because stop() makes calls of its own.
	const int faulted_errno = errno;
	const auto mine = stop();
	munmap(area, page);

	const auto enters = of_type(mine, E_OPENAT);
	const auto exits = of_type(mine, X_OPENAT);
	ASSERT_EQ(want.size() + 1, enters.size());
	ASSERT_EQ(want.size() + 1, exits.size());
	for (size_t i = 0; i < want.size(); i++) {
		SCOPED_TRACE(testing::Message() << "a name of " << want[i].name.size() << " bytes");
		// No file made of these letters exists in the scratch directory, so ENOENT shows that the
		// kernel read the name without a fault.
		EXPECT_EQ(-ENOENT, want[i].ret);
		EXPECT_EQ(want[i].name, text(enters[i], "name"));
		EXPECT_EQ(want[i].name, text(exits[i], "name"));
		EXPECT_EQ(want[i].ret, s(exits[i], "fd"));
	}
	EXPECT_EQ(-1, faulted);
	EXPECT_EQ(EFAULT, faulted_errno);
	// raw() and not text(): the parameter must hold no bytes at all, and text() would also accept
	// a lone 0 byte.
	EXPECT_EQ("", raw(enters.back(), "name"));
	EXPECT_EQ("", raw(exits.back(), "name"));
	EXPECT_EQ(-EFAULT, s(exits.back(), "fd"));
}

// A directory open is O_DIRECTORY and nothing more (O_TMPFILE holds the
// O_DIRECTORY bit, but is only reported with its own bit too), and takes no
// mode; an O_TMPFILE open reports both, and its mode.
TEST_F(FileCapture, OpenatReportsTmpfileOnlyForATmpfileOpen)
{
	// More file_flags codes, needed in this test alone: 0x40 non-blocking, 0x400 directory, 0x2000
	// the temporary file's own bit.
	constexpr uint64_t F_NONBLOCK = 0x40, F_DIRECTORY = 0x400, F_TMPFILE = 0x2000;
	start({SYS_openat});
	const int dir_fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, dir.c_str(),
						    O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC, 0755));
	// The path of an O_TMPFILE open is the directory to create the unnamed file in, here the
	// scratch tmpfs itself.
	const int tmp_fd = static_cast<int>(syscall(SYS_openat, dfd, ".", O_TMPFILE | O_RDWR, 0600));
	const auto mine = stop();
	ASSERT_GE(dir_fd, 0);
	ASSERT_GE(tmp_fd, 0) << strerror(errno);
	close(dir_fd);
	close(tmp_fd);

	const auto enters = of_type(mine, E_OPENAT);
	const auto exits = of_type(mine, X_OPENAT);
	ASSERT_EQ(2u, enters.size());
	ASSERT_EQ(2u, exits.size());
	// The same expectations for the enter and the exit event of the directory open.
	for (const auto &e : {enters[0], exits[0]}) {
		EXPECT_EQ(F_RDONLY | F_NONBLOCK | F_DIRECTORY | F_CLOEXEC, u(e, "flags"));
		EXPECT_EQ(0u, u(e, "mode")) << "a directory open creates nothing";
	}
	EXPECT_EQ(F_RDWR | F_DIRECTORY | F_TMPFILE, u(enters[1], "flags"));
	// F_CREATED is masked out, so the test takes no stand on whether an unnamed file counts as
	// created.
	EXPECT_EQ(F_RDWR | F_DIRECTORY | F_TMPFILE, u(exits[1], "flags") & ~F_CREATED);
	EXPECT_EQ(0600u, u(enters[1], "mode"));
	EXPECT_EQ(0600u, u(exits[1], "mode"));
}

// Laid out like the kernel's struct open_how: three 64-bit fields, 24 bytes. Its size is passed
// with each call, so a field added here would change what the kernel is told.
struct open_how_arg {
	uint64_t flags, mode, resolve;
};

// Three opens: one that creates, one that reads the file back under two resolve restrictions, and
// one that tries to leave the directory and is refused.
TEST_F(FileCapture, Openat2ReportsItsOpenHow)
{
	const open_how_arg create = {O_CREAT | O_RDWR | O_EXCL, 0600, 0x8 /* RESOLVE_BENEATH */};
	const open_how_arg beneath = {O_RDONLY, 0, 0x8 | 0x1 /* RESOLVE_BENEATH|RESOLVE_NO_XDEV */};
	// With RESOLVE_BENEATH the ".." in "../etc" would climb above dfd, so the kernel answers EXDEV
	// before it matters whether the target exists.
	const open_how_arg escape = {O_RDONLY, 0, 0x8};
	start({SYS_openat2});
	const int fd1 = static_cast<int>(syscall(SYS_openat2, dfd, "how.txt", &create, sizeof(create)));
	const int fd2 = static_cast<int>(syscall(SYS_openat2, dfd, "how.txt", &beneath, sizeof(beneath)));
	const long outside = syscall(SYS_openat2, dfd, "../etc", &escape, sizeof(escape));
	const auto mine = stop();
	ASSERT_GE(fd1, 0);
	ASSERT_GE(fd2, 0);
	EXPECT_EQ(-1, outside);
	const struct stat st = fstat_of(fd2);
	close(fd1);
	close(fd2);

	const auto enters = of_type(mine, E_OPENAT2);
	ASSERT_EQ(3u, enters.size());
	EXPECT_EQ("how.txt", text(enters[0], "name"));
	EXPECT_EQ(F_RDWR | F_CREAT | 0x20 /* O_EXCL */, u(enters[0], "flags"));
	EXPECT_EQ(0600u, u(enters[0], "mode"));
	// The events use their own resolve codes: the kernel's 0x8 (BENEATH) is reported as 0x1.
	EXPECT_EQ(0x1u, u(enters[0], "resolve"));

	const auto exits = of_type(mine, X_OPENAT2);
	ASSERT_EQ(3u, exits.size());
	EXPECT_EQ(fd1, s(exits[0], "fd"));
	// 0x3 + 0x4 + 0x20 + 0x4000, so 0x4027; the enter event has 0x27, without the created bit.
	EXPECT_EQ(F_RDWR | F_CREAT | 0x20 | F_CREATED, u(exits[0], "flags"));
	EXPECT_EQ(0600u, u(exits[0], "mode"));
	EXPECT_EQ(0x1u, u(exits[0], "resolve"));
	EXPECT_EQ(fd2, s(exits[1], "fd"));
	EXPECT_EQ(dfd, s(exits[1], "dirfd"));
	EXPECT_EQ(F_RDONLY, u(exits[1], "flags"));
	EXPECT_EQ(0u, u(exits[1], "mode"));
	// 0x1 for BENEATH plus 0x10 for NO_XDEV; the caller passed 0x8 | 0x1, which is 0x9.
	EXPECT_EQ(0x11u, u(exits[1], "resolve"));
	EXPECT_EQ(event_dev(st.st_dev), u(exits[1], "dev"));
	EXPECT_EQ(static_cast<uint64_t>(st.st_ino), u(exits[1], "ino"));
	EXPECT_EQ(-EXDEV, s(exits[2], "fd"));
	EXPECT_EQ("../etc", text(exits[2], "name"));
	EXPECT_EQ(0u, u(exits[2], "ino"));
}

// A handle carries no file name, so the path in the event has to come from the opened file. The
// second open returns descriptor 0, a valid result that must not be taken for a missing one.
TEST_F(FileCapture, OpenByHandleAtResolvesThePathAlsoForDescriptorZero)
{
	const int made = openat(dfd, "handle.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
	ASSERT_GE(made, 0);
	const struct stat st = fstat_of(made);
	close(made);
	// struct file_handle ends in an array without a size; the union reserves the room the handle's
	// bytes need behind the header.
	union {
		struct file_handle fh;
		char space[sizeof(struct file_handle) + MAX_HANDLE_SZ];
	} h;
	// In: the space available. Out: the length of the handle, written by the kernel, which the
	// later opens rely on.
	h.fh.handle_bytes = MAX_HANDLE_SZ;
	int mount_id = 0;
	ASSERT_EQ(0, syscall(SYS_name_to_handle_at, dfd, "handle.txt", &h.fh, &mount_id, 0))
		<< strerror(errno);

	// Descriptor 0 is free for the second open.
	const int saved_stdin = dup(0);
	ASSERT_GE(saved_stdin, 0);
	start({SYS_open_by_handle_at});
	const int fd_any = static_cast<int>(syscall(SYS_open_by_handle_at, dfd, &h.fh, O_RDONLY));
	// An open gets the lowest free descriptor, so with 0 closed the next one returns 0. The close
	// itself leaves no event, as it is not among the selected calls.
	close(0);
	const int fd_zero = static_cast<int>(syscall(SYS_open_by_handle_at, dfd, &h.fh, O_RDONLY));
	// Without a valid mount descriptor the handle cannot be resolved; the call fails with EBADF.
	const long bad = syscall(SYS_open_by_handle_at, -1, &h.fh, O_RDONLY);
	const auto mine = stop();
	ASSERT_EQ(0, fd_zero);
	// Puts standard input back for the tests that follow.
	dup2(saved_stdin, 0);
	close(saved_stdin);
	ASSERT_GT(fd_any, 0);
	close(fd_any);
	EXPECT_EQ(-1, bad);

	const auto exits = of_type(mine, X_OPEN_BY_HANDLE);
	ASSERT_EQ(3u, exits.size());
	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE(i == 0 ? "descriptor above 0" : "descriptor 0");
		EXPECT_EQ(i == 0 ? fd_any : 0, s(exits[i], "fd"));
		EXPECT_EQ(dfd, s(exits[i], "mountfd"));
		EXPECT_EQ(F_RDONLY, u(exits[i], "flags"));
		// The event has the absolute path, though the handle was made from a relative name.
		EXPECT_EQ(path("handle.txt"), text(exits[i], "path"));
		EXPECT_EQ(event_dev(st.st_dev), u(exits[i], "dev"));
		EXPECT_EQ(static_cast<uint64_t>(st.st_ino), u(exits[i], "ino"));
	}
	EXPECT_EQ(-EBADF, s(exits[2], "fd"));
	EXPECT_EQ("", raw(exits[2], "path"));
	EXPECT_EQ(0u, u(exits[2], "ino"));
}

// Follows one file through the layers of an overlay: read from the lower one, copied up by an open
// for writing, then read again from the upper one. A file created through the mount is upper from
// the start.
TEST_F(FileCapture, FilesOnAnOverlayMountReportTheirLayer)
{
	// The file system may be built in or loaded already; the module is inserted just when the
	// kernel does not list it, since a second insmod would fail.
	if (vm::read_file("/proc/filesystems").find("overlay") == std::string::npos) {
		int status = 0;
		const std::string out = vm::run_command("insmod /overlay.ko", &status);
		ASSERT_EQ(0, status) << "loading the overlay module: " << out;
	}
	for (const char *d : {"lower", "upper", "work", "merged"})
		ASSERT_EQ(0, mkdirat(dfd, d, 0755));
	// Written straight into the lower directory before the mount exists, so the file is there and
	// nowhere else.
	const int lowfd = openat(dfd, "lower/low.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
	ASSERT_GE(lowfd, 0);
	ASSERT_EQ(5, write(lowfd, "lower", 5));
	close(lowfd);
	// The upper and work directories must lie on the same file system, which the scratch tmpfs
	// provides.
	const std::string opts = "lowerdir=" + path("lower") + ",upperdir=" + path("upper") +
				 ",workdir=" + path("work");
	ASSERT_EQ(0, mount("overlay", path("merged").c_str(), "overlay", 0, opts.c_str()))
		<< strerror(errno);
	// Recorded so that TearDown detaches the overlay before the tmpfs that holds its layers.
	extra_mounts.push_back(path("merged"));
	const std::string low = path("merged/low.txt"), fresh = path("merged/fresh.txt");

	start({SYS_openat});
	// Must come before the open for writing, as this is the one time low.txt is still served from
	// the lower layer.
	const int lower_ro = static_cast<int>(syscall(SYS_openat, AT_FDCWD, low.c_str(), O_RDONLY, 0));
	const int created = static_cast<int>(syscall(SYS_openat, AT_FDCWD, fresh.c_str(),
						     O_CREAT | O_WRONLY, 0644));
	// Opening for writing copies the file up; from then on it is upper.
	const int copy_up = static_cast<int>(syscall(SYS_openat, AT_FDCWD, low.c_str(), O_WRONLY, 0));
	const int upper_ro = static_cast<int>(syscall(SYS_openat, AT_FDCWD, low.c_str(), O_RDONLY, 0));
	const auto mine = stop();
	for (int fd : {lower_ro, created, copy_up, upper_ro}) {
		EXPECT_GE(fd, 0);
		close(fd);
	}

	const auto exits = of_type(mine, X_OPENAT);
	ASSERT_EQ(4u, exits.size());
	EXPECT_EQ(low, text(exits[0], "name"));
	EXPECT_EQ(F_RDONLY | F_LOWER, u(exits[0], "flags"));
	EXPECT_EQ(F_WRONLY | F_CREAT | F_CREATED | F_UPPER, u(exits[1], "flags"));
	EXPECT_EQ(F_WRONLY | F_UPPER, u(exits[2], "flags"));
	EXPECT_EQ(F_RDONLY | F_UPPER, u(exits[3], "flags"));
	// The inode is merely required to be present here; it is not compared with fstat.
	for (const auto &e : exits)
		EXPECT_NE(0u, u(e, "ino"));
}

// ---- data --------------------------------------------------------------------

// A write's data as the module copies it from the caller: at every length
// from 1 to past the short copies' limit and every alignment, ending just
// before an unmapped page (copied whole) or running into it from its first
// byte, its middle or its last one (no data at all: a copy that faults
// part-way keeps none of the bytes it read before), and through a tagged
// pointer with and without the tagged address ABI (data only with it).
// /dev/null takes the write without reading the buffer, so the call
// succeeds either way.
TEST_F(FileCapture, WriteDataNextToAnUnmappedPageIsCopiedWholeOrNotAtAll)
{
	const long page = sysconf(_SC_PAGESIZE);
	uint8_t *const area = page_before_a_hole(page);
	ASSERT_NE(nullptr, area);
	// Neighbouring bytes differ by 7 and the sequence repeats after 256 bytes, so data copied from
	// a shifted address does not match.
	for (long i = 0; i < page; i++)
		area[i] = static_cast<uint8_t>(i * 7 + 3);
	uint8_t *const end = area + page;
	const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(null_fd, 0);
	constexpr size_t kLongest = 140;
	// One write: where its buffer starts, its length, and whether all of it is mapped, which
	// decides if the event must hold the data or nothing.
	struct written {
		const uint8_t *at;
		size_t n;
		bool readable;
	};
	std::vector<written> calls;
	// Five writes per length. For n = 8 they start 8, 7, 4 and 0 bytes before the hole: all
	// mapped, last byte missing, last four missing, none mapped. The fifth lies well inside the
	// page. As n / 2 is less than n, the third runs into the hole at every length; for n = 1 the
	// second to fourth are the same call.
	for (size_t n = 1; n <= kLongest; n++) {
		calls.push_back({end - n, n, true});
		calls.push_back({end - n + 1, n, false});
		calls.push_back({end - n / 2, n, false});
		calls.push_back({end, n, false});
		// n % 8 moves the start through all eight alignments. The furthest byte used is below 64 +
		// 7 + 140 = 211, far from the page's end.
		calls.push_back({area + 64 + n % 8, n, true});
	}

	// Above the longest write of 140 bytes, so a short or empty data parameter cannot be the
	// snapshot length's doing; the default of 80 would cut the longer ones.
	ASSERT_EQ(0, rings->ctl(PPM_IOCTL_SET_SNAPLEN, 256));
	start({SYS_write});
	for (const written &w : calls)
		ASSERT_EQ(static_cast<long>(w.n), syscall(SYS_write, null_fd, w.at, w.n));
	static const char tagged_text[] = "tagged write data, 40 bytes long.......";
	// Puts 0x5a in the top byte of the address, bits 56 to 63, and leaves the rest pointing at the
	// text.
	const uintptr_t tagged = reinterpret_cast<uintptr_t>(tagged_text) | (0x5aull << 56);
	const long without_abi = syscall(SYS_write, null_fd, tagged, sizeof(tagged_text));
	// Fails where the kernel or the processor does not offer the ABI; the second tagged write is
	// then left out, and so are its checks.
	const bool abi = prctl(PR_SET_TAGGED_ADDR_CTRL, PR_TAGGED_ADDR_ENABLE, 0, 0, 0) == 0;
	const long with_abi = abi ? syscall(SYS_write, null_fd, tagged, sizeof(tagged_text)) : 0;
	// Turns the ABI off again, so the later calls of this process run with the setting they
	// started with.
	if (abi)
		prctl(PR_SET_TAGGED_ADDR_CTRL, 0, 0, 0, 0);
	const auto mine = stop();
	close(null_fd);

	const auto writes = of_type(mine, X_WRITE);
	ASSERT_EQ(calls.size() + (without_abi == -1 ? 1 : 0) + (abi ? 1 : 0), writes.size());
	for (size_t i = 0; i < calls.size(); i++) {
		const written &w = calls[i];
		SCOPED_TRACE(testing::Message() << w.n << " bytes " << (end - w.at) << " before the page's end");
		EXPECT_EQ(w.n, u(writes[i], "size"));
		const std::string want = w.readable ? std::string(reinterpret_cast<const char *>(w.at), w.n) : "";
		EXPECT_EQ(want, raw(writes[i], "data"));
	}
	// Not before this point: the loop above still reads the expected bytes from the page.
	munmap(area, page);
	size_t next = calls.size();
	if (without_abi == -1) {
		EXPECT_EQ(-EFAULT, s(writes[next], "res"));
		EXPECT_EQ("", raw(writes[next++], "data")) << "a tag without the ABI";
	}
	if (abi) {
		EXPECT_EQ(static_cast<long>(sizeof(tagged_text)), with_abi);
		// sizeof counts the text's final 0 byte, so the expected data has it as well.
		EXPECT_EQ(std::string(tagged_text, sizeof(tagged_text)), raw(writes[next], "data"))
			<< "a tag with the ABI";
	}
}

// The file's layout explains the numbers: small fills bytes 0 to 15, big 16 to 315, the vectors
// 316 to 333, and the positioned write puts 16 bytes at 1000, which makes the size 1016.
TEST_F(FileCapture, ReadsAndWritesCarryTheirDataUpToTheSnapshotLength)
{
	const int fd = openat(dfd, "data.bin", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
	ASSERT_GE(fd, 0);
	const std::string small = "orvik file data\n";
	const std::string big = pattern(300);
	char back[512] = {};
	const std::string v1 = "first-", v2 = "second-", v3 = "third";
	struct iovec wv[3] = {{const_cast<char *>(v1.data()), v1.size()},
			      {const_cast<char *>(v2.data()), v2.size()},
			      {const_cast<char *>(v3.data()), v3.size()}};
	char r1[4] = {}, r2[100] = {};
	struct iovec rv[2] = {{r1, sizeof(r1)}, {r2, sizeof(r2)}};

	start({SYS_read, SYS_write, SYS_pread64, SYS_pwrite64, SYS_readv, SYS_writev});
	const long w_small = syscall(SYS_write, fd, small.data(), small.size());
	const long w_big = syscall(SYS_write, fd, big.data(), big.size());
	const long w_bad = syscall(SYS_write, -1, "0123456789", 10);
	// pwrite and pread leave the file position alone, so the writev below still goes to byte 316.
	const long pw = syscall(SYS_pwrite64, fd, small.data(), small.size(), 1000);
	// Offset 16 is where big starts, so the 200 bytes read are its first 200.
	const long pr = syscall(SYS_pread64, fd, back, 200, 16);
	const long wv_n = syscall(SYS_writev, fd, wv, 3);
	// The seeks are not among the selected calls and add no event.
	lseek(fd, 0, SEEK_SET);
	const long rv_n = syscall(SYS_readv, fd, rv, 2);
	lseek(fd, 0, SEEK_END);
	// The position is the file's end, so the read returns 0, and its event must have no data
	// although a 512-byte buffer was passed.
	const long at_end = syscall(SYS_read, fd, back, sizeof(back));
	// Changed while capture runs: the calls before it were cut at 80 bytes, the two after it are
	// cut at 30.
	ASSERT_EQ(0, rings->ctl(PPM_IOCTL_SET_SNAPLEN, 30));
	const long w_cut = syscall(SYS_write, fd, big.data(), big.size());
	lseek(fd, 0, SEEK_SET);
	const long r_cut = syscall(SYS_read, fd, back, 100);
	const auto mine = stop();
	close(fd);

	ASSERT_EQ(static_cast<long>(small.size()), w_small);
	ASSERT_EQ(300, w_big);
	ASSERT_EQ(-1, w_bad);
	ASSERT_EQ(static_cast<long>(small.size()), pw);
	ASSERT_EQ(200, pr);
	ASSERT_EQ(18, wv_n);
	ASSERT_EQ(104, rv_n);
	ASSERT_EQ(0, at_end);
	ASSERT_EQ(300, w_cut);
	ASSERT_EQ(100, r_cut);

	const auto writes = of_type(mine, X_WRITE);
	ASSERT_EQ(4u, writes.size());
	EXPECT_EQ(small, raw(writes[0], "data"));
	EXPECT_EQ(fd, s(writes[0], "fd"));
	EXPECT_EQ(small.size(), u(writes[0], "size"));
	EXPECT_EQ(big.substr(0, 80), raw(writes[1], "data")) << "cut at the default 80 bytes";
	EXPECT_EQ(300u, u(writes[1], "size"));
	EXPECT_EQ(-EBADF, s(writes[2], "res"));
	EXPECT_EQ("0123456789", raw(writes[2], "data")) << "a failed write shows its buffer";
	EXPECT_EQ(-1, s(writes[2], "fd"));
	EXPECT_EQ(big.substr(0, 30), raw(writes[3], "data")) << "cut at the snapshot length set";

	const auto pwrites = of_type(mine, X_PWRITE);
	ASSERT_EQ(1u, pwrites.size());
	EXPECT_EQ(small, raw(pwrites[0], "data"));
	EXPECT_EQ(1000u, u(pwrites[0], "pos"));

	const auto preads = of_type(mine, X_PREAD);
	ASSERT_EQ(1u, preads.size());
	EXPECT_EQ(200, s(preads[0], "res"));
	EXPECT_EQ(big.substr(0, 80), raw(preads[0], "data"));
	EXPECT_EQ(200u, u(preads[0], "size"));
	EXPECT_EQ(16u, u(preads[0], "pos"));

	const auto writevs = of_type(mine, X_WRITEV);
	ASSERT_EQ(1u, writevs.size());
	EXPECT_EQ(v1 + v2 + v3, raw(writevs[0], "data"));
	// The sum of the three vectors, 6 + 7 + 5.
	EXPECT_EQ(18u, u(writevs[0], "size"));
	EXPECT_EQ(fd, s(writevs[0], "fd"));

	const auto readvs = of_type(mine, X_READV);
	ASSERT_EQ(1u, readvs.size());
	EXPECT_EQ(104u, u(readvs[0], "size"));
	// 80 bytes out of the 104 read: 4 from the first vector and 76 from the second. In the file
	// these are the 16 bytes of small and the first 64 of big.
	EXPECT_EQ((small + big).substr(0, 80), raw(readvs[0], "data")) << "gathered across vectors";

	const auto reads = of_type(mine, X_READ);
	ASSERT_EQ(2u, reads.size());
	EXPECT_EQ(0, s(reads[0], "res"));
	EXPECT_EQ("", raw(reads[0], "data"));
	// The size is what the caller asked for, 512, and not the 0 bytes that came back.
	EXPECT_EQ(sizeof(back), u(reads[0], "size"));
	// 16 bytes of small and 14 of big; 100 were read.
	EXPECT_EQ((small + big).substr(0, 30), raw(reads[1], "data"));
}

// The transfers differ in what their offsets mean in the event: sendfile reports the value after
// the call, copy_file_range the addresses of the caller's offset variables.
TEST_F(FileCapture, InKernelTransfersReportDescriptorsOffsetsAndSizes)
{
	const int in = openat(dfd, "src.bin", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
	const int out = openat(dfd, "dst.bin", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
	ASSERT_GE(in, 0);
	ASSERT_GE(out, 0);
	ASSERT_EQ(4096, write(in, pattern(4096).data(), 4096));
	int pipefd[2];
	ASSERT_EQ(0, pipe2(pipefd, O_CLOEXEC));
	off_t off = 100;
	// Both are moved on by the calls that take them: off_in goes from 10 to 522 with the splice
	// and on to 822 with the copy. The events are not checked against these values.
	loff_t off_in = 10, off_out = 20;

	start({SYS_sendfile, SYS_splice, SYS_copy_file_range});
	const long sf = syscall(SYS_sendfile, out, in, &off, 1000);
	// With no offset pointer the event must report 0, and a length of 0 makes the call succeed
	// without moving data.
	const long sf_null = syscall(SYS_sendfile, out, in, nullptr, 0);
	const long sp = syscall(SYS_splice, in, &off_in, pipefd[1], nullptr, 512,
				SPLICE_F_MOVE | SPLICE_F_MORE);
	// An unknown flag bit fails the call; the event keeps the named ones.
	const long sp_bad = syscall(SYS_splice, in, &off_in, pipefd[1], nullptr, 512, 0x1f);
	const long cfr = syscall(SYS_copy_file_range, in, &off_in, out, &off_out, 300, 0);
	const long cfr_bad = syscall(SYS_copy_file_range, in, nullptr, -1, nullptr, 300, 0);
	const auto mine = stop();
	EXPECT_EQ(1000, sf);
	EXPECT_EQ(0, sf_null);
	EXPECT_EQ(512, sp);
	EXPECT_EQ(-1, sp_bad);
	EXPECT_EQ(300, cfr);
	EXPECT_EQ(-1, cfr_bad);

	const auto sfs = of_type(mine, X_SENDFILE);
	ASSERT_EQ(2u, sfs.size());
	EXPECT_EQ(1000, s(sfs[0], "res"));
	// Started at 100 and moved 1000 bytes. The value before the call would read 100.
	EXPECT_EQ(1100u, u(sfs[0], "offset")) << "the offset after the transfer";
	EXPECT_EQ(out, s(sfs[0], "out_fd"));
	EXPECT_EQ(in, s(sfs[0], "in_fd"));
	EXPECT_EQ(1000u, u(sfs[0], "size"));
	EXPECT_EQ(0u, u(sfs[1], "offset"));

	const auto sps = of_type(mine, X_SPLICE);
	ASSERT_EQ(2u, sps.size());
	EXPECT_EQ(512, s(sps[0], "res"));
	EXPECT_EQ(in, s(sps[0], "fd_in"));
	EXPECT_EQ(pipefd[1], s(sps[0], "fd_out"));
	EXPECT_EQ(512u, u(sps[0], "size"));
	EXPECT_EQ(static_cast<uint64_t>(SPLICE_F_MOVE | SPLICE_F_MORE), u(sps[0], "flags"));
	EXPECT_EQ(-EINVAL, s(sps[1], "res"));
	// 0x1f without the unknown bit 0x10.
	EXPECT_EQ(0xfu, u(sps[1], "flags"));

	const auto cfrs = of_type(mine, X_COPY_FILE_RANGE);
	ASSERT_EQ(2u, cfrs.size());
	EXPECT_EQ(300, s(cfrs[0], "res"));
	EXPECT_EQ(out, s(cfrs[0], "fdout"));
	// The pointer itself is compared, not the 20 or 320 it points to; the null pointers of the
	// failed call below read as 0.
	EXPECT_EQ(reinterpret_cast<uint64_t>(&off_out), u(cfrs[0], "offout"));
	EXPECT_EQ(in, s(cfrs[0], "fdin"));
	EXPECT_EQ(reinterpret_cast<uint64_t>(&off_in), u(cfrs[0], "offin"));
	EXPECT_EQ(300u, u(cfrs[0], "len"));
	EXPECT_EQ(-EBADF, s(cfrs[1], "res"));
	EXPECT_EQ(0u, u(cfrs[1], "offin"));
	EXPECT_EQ(0u, u(cfrs[1], "offout"));
	close(pipefd[0]);
	close(pipefd[1]);
	close(in);
	close(out);
}

// ---- metadata ------------------------------------------------------------------

TEST_F(FileCapture, MetadataCallsOnAScratchTree)
{
	const int fd = openat(dfd, "meta.txt", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(5, write(fd, "12345", 5));
	char cwd[256] = {};
	char dents[1024];
	struct stat st;

	// close is selected, so any descriptor closed before stop() adds an event; one(X_CLOSE, 1)
	// allows for the single close under test.
	start({SYS_mkdirat, SYS_renameat, SYS_renameat2, SYS_linkat, SYS_symlinkat, SYS_unlinkat,
	       SYS_fchmodat, SYS_fchmod, SYS_fchownat, SYS_fchown, SYS_mknodat, SYS_lseek,
	       SYS_fcntl, SYS_dup, SYS_dup3, SYS_getdents64, SYS_getcwd, SYS_newfstatat, SYS_fstat,
	       SYS_flock, SYS_fchdir, SYS_close});
	const long mk = syscall(SYS_mkdirat, dfd, "sub", 0750);
	const long mk_again = syscall(SYS_mkdirat, dfd, "sub", 0750);
	// fd still refers to the file under its new name, so the descriptor calls further down are not
	// affected by the rename.
	const long rn = syscall(SYS_renameat, dfd, "meta.txt", dfd, "sub/renamed.txt");
	const long rn_missing = syscall(SYS_renameat, dfd, "no-such", dfd, "x");
	// The target "sub" exists, and with NOREPLACE that alone gives EEXIST.
	const long rn2 = syscall(SYS_renameat2, dfd, "sub/renamed.txt", dfd, "sub", 1 /* NOREPLACE */);
	const long ln = syscall(SYS_linkat, dfd, "sub/renamed.txt", AT_FDCWD, path("hard").c_str(), 0);
	// The target is stored as text and not looked up; the event must show it unchanged.
	const long sl = syscall(SYS_symlinkat, "sub/renamed.txt", dfd, "soft");
	const long ul = syscall(SYS_unlinkat, dfd, "hard", 0);
	// Fails with ENOTEMPTY because renamed.txt was moved into the directory above.
	const long ul_dir = syscall(SYS_unlinkat, dfd, "sub", AT_REMOVEDIR);
	// The mode includes the regular-file type bits, to show that the event drops them and keeps
	// 0604.
	const long chm = syscall(SYS_fchmodat, dfd, "sub/renamed.txt", 0100604, 0);
	const long fchm = syscall(SYS_fchmod, fd, 0640);
	const long cho = syscall(SYS_fchownat, dfd, "soft", 1000, 1001, AT_SYMLINK_NOFOLLOW);
	const long fcho = syscall(SYS_fchown, fd, 0, 0);
	const long fifo = syscall(SYS_mknodat, dfd, "fifo", S_IFIFO | 0644, 0);
	const long sk = syscall(SYS_lseek, fd, 2, SEEK_SET);
	// 7 is no valid whence, so the call fails with EINVAL.
	const long sk_bad = syscall(SYS_lseek, fd, 0, 7);
	// Asks for the lowest free descriptor from 40 up.
	const long dupfd = syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, 40);
	const long d = syscall(SYS_dup, fd);
	const long d3 = syscall(SYS_dup3, fd, 50, O_CLOEXEC);
	const long gd = syscall(SYS_getdents64, dfd, dents, sizeof(dents));
	const long gc = syscall(SYS_getcwd, cwd, sizeof(cwd));
	// One byte cannot hold even "/" with its 0 byte, so the call fails with ERANGE.
	const long gc_short = syscall(SYS_getcwd, cwd, 1);
	const long nf = syscall(SYS_newfstatat, dfd, "soft", &st, AT_SYMLINK_NOFOLLOW);
	const long fs = syscall(SYS_fstat, fd, &st);
	const long fl = syscall(SYS_flock, fd, LOCK_EX | LOCK_NB);
	// fd is a regular file, so this fails with ENOTDIR and the working directory stays as it was.
	const long fcd = syscall(SYS_fchdir, fd);
	const long cl = syscall(SYS_close, d3);
	const auto mine = stop();
	// After stop(), so that these closes are not recorded. The directory "sub" and the file in it
	// go with the tmpfs.
	close(static_cast<int>(dupfd));
	close(static_cast<int>(d));
	close(fd);
	unlinkat(dfd, "fifo", 0);
	unlinkat(dfd, "soft", 0);

	EXPECT_EQ(0, mk);
	EXPECT_EQ(-1, mk_again);
	EXPECT_EQ(0, rn);
	EXPECT_EQ(-1, rn_missing);
	EXPECT_EQ(-1, rn2);
	EXPECT_EQ(0, ln);
	EXPECT_EQ(0, sl);
	EXPECT_EQ(0, ul);
	EXPECT_EQ(-1, ul_dir) << "not empty";
	EXPECT_EQ(0, chm);
	EXPECT_EQ(0, fchm);
	EXPECT_EQ(0, cho);
	EXPECT_EQ(0, fcho);
	EXPECT_EQ(0, fifo);
	EXPECT_EQ(2, sk);
	EXPECT_EQ(-1, sk_bad);
	EXPECT_GE(dupfd, 40);
	EXPECT_GE(d, 0);
	EXPECT_EQ(50, d3);
	EXPECT_GT(gd, 0);
	EXPECT_GT(gc, 0);
	EXPECT_EQ(-1, gc_short);
	EXPECT_EQ(0, nf);
	EXPECT_EQ(0, fs);
	EXPECT_EQ(0, fl);
	EXPECT_EQ(-1, fcd) << "not a directory";
	EXPECT_EQ(0, cl);

	// Fetches the events of one type and checks their number. The resize makes the result n long
	// even when the count is wrong, so the indexing below stays in bounds and the mismatch shows
	// as a failed check, not a crash.
	auto one = [&](uint16_t type, size_t n) {
		auto v = of_type(mine, type);
		EXPECT_EQ(n, v.size()) << "events of type " << type;
		v.resize(n);
		return v;
	};
	const auto mkd = one(X_MKDIRAT, 2);
	EXPECT_EQ(0, s(mkd[0], "res"));
	EXPECT_EQ(dfd, s(mkd[0], "dirfd"));
	EXPECT_EQ("sub", text(mkd[0], "path"));
	EXPECT_EQ(0750u, u(mkd[0], "mode"));
	EXPECT_EQ(-EEXIST, s(mkd[1], "res"));

	const auto ren = one(X_RENAMEAT, 2);
	EXPECT_EQ(0, s(ren[0], "res"));
	EXPECT_EQ(dfd, s(ren[0], "olddirfd"));
	EXPECT_EQ("meta.txt", text(ren[0], "oldpath"));
	EXPECT_EQ(dfd, s(ren[0], "newdirfd"));
	EXPECT_EQ("sub/renamed.txt", text(ren[0], "newpath"));
	EXPECT_EQ(-ENOENT, s(ren[1], "res"));
	EXPECT_EQ("no-such", text(ren[1], "oldpath"));

	const auto ren2 = one(X_RENAMEAT2, 1);
	EXPECT_EQ(-EEXIST, s(ren2[0], "res"));
	EXPECT_EQ("sub", text(ren2[0], "newpath"));
	EXPECT_EQ(1u, u(ren2[0], "flags"));

	const auto lnk = one(X_LINKAT, 1);
	EXPECT_EQ(0, s(lnk[0], "res"));
	EXPECT_EQ(dfd, s(lnk[0], "olddir"));
	EXPECT_EQ(-100, s(lnk[0], "newdir"));
	EXPECT_EQ(path("hard"), text(lnk[0], "newpath"));
	EXPECT_EQ(0u, u(lnk[0], "flags"));

	const auto sym = one(X_SYMLINKAT, 1);
	EXPECT_EQ("sub/renamed.txt", text(sym[0], "target"));
	EXPECT_EQ(dfd, s(sym[0], "linkdirfd"));
	EXPECT_EQ("soft", text(sym[0], "linkpath"));

	const auto unl = one(X_UNLINKAT, 2);
	EXPECT_EQ(0, s(unl[0], "res"));
	EXPECT_EQ("hard", text(unl[0], "name"));
	EXPECT_EQ(0u, u(unl[0], "flags"));
	EXPECT_EQ(-ENOTEMPTY, s(unl[1], "res"));
	// AT_REMOVEDIR, which has the same value in the event as in the call.
	EXPECT_EQ(0x200u, u(unl[1], "flags"));

	const auto chmd = one(X_FCHMODAT, 1);
	EXPECT_EQ("sub/renamed.txt", text(chmd[0], "filename"));
	EXPECT_EQ(0604u, u(chmd[0], "mode"));
	const auto fchmd = one(X_FCHMOD, 1);
	EXPECT_EQ(fd, s(fchmd[0], "fd"));
	EXPECT_EQ(0640u, u(fchmd[0], "mode"));

	const auto chown_at = one(X_FCHOWNAT, 1);
	EXPECT_EQ(0, s(chown_at[0], "res"));
	EXPECT_EQ("soft", text(chown_at[0], "pathname"));
	EXPECT_EQ(1000u, u(chown_at[0], "uid"));
	EXPECT_EQ(1001u, u(chown_at[0], "gid"));
	// The caller's AT_SYMLINK_NOFOLLOW is 0x100. It is reported as 0x400 here but as 0x100 by
	// newfstatat below, so the two events need different expected values.
	EXPECT_EQ(0x400u, u(chown_at[0], "flags")) << "the caller's NOFOLLOW, by its table code";
	const auto fchown_ = one(X_FCHOWN, 1);
	EXPECT_EQ(fd, s(fchown_[0], "fd"));
	EXPECT_EQ(0u, u(fchown_[0], "uid"));

	const auto mkn = one(X_MKNODAT, 1);
	EXPECT_EQ(0, s(mkn[0], "res"));
	EXPECT_EQ("fifo", text(mkn[0], "path"));
	// S_IFIFO is 0x1000, so unlike fchmodat's the mode keeps the file type here: 0x1000 | 0x1a4 is
	// 0x11a4.
	EXPECT_EQ(0x1000u | 0644, u(mkn[0], "mode"));
	EXPECT_EQ(0u, u(mkn[0], "dev"));

	const auto seeks = one(X_LSEEK, 2);
	EXPECT_EQ(2, s(seeks[0], "res"));
	EXPECT_EQ(2u, u(seeks[0], "offset"));
	EXPECT_EQ(0u, u(seeks[0], "whence"));
	EXPECT_EQ(-EINVAL, s(seeks[1], "res"));
	// The invalid whence of 7 is reported as 0, the same as SEEK_SET; the result tells the two
	// events apart.
	EXPECT_EQ(0u, u(seeks[1], "whence"));

	const auto fc = one(X_FCNTL, 1);
	EXPECT_EQ(dupfd, s(fc[0], "res"));
	EXPECT_EQ(fd, s(fc[0], "fd"));
	// The event's own code for F_DUPFD_CLOEXEC, whose number in the system call is 1030.
	EXPECT_EQ(26u, u(fc[0], "cmd"));
	EXPECT_EQ(40u, u(fc[0], "arg"));

	const auto dups = one(X_DUP, 1);
	EXPECT_EQ(d, s(dups[0], "res"));
	EXPECT_EQ(fd, s(dups[0], "oldfd"));
	const auto dup3s = one(X_DUP3, 1);
	EXPECT_EQ(50, s(dup3s[0], "res"));
	EXPECT_EQ(50, s(dup3s[0], "newfd"));
	EXPECT_EQ(F_CLOEXEC, u(dup3s[0], "flags"));

	const auto gds = one(X_GETDENTS64, 1);
	EXPECT_EQ(gd, s(gds[0], "res"));
	EXPECT_EQ(dfd, s(gds[0], "fd"));

	const auto cwds = one(X_GETCWD, 2);
	EXPECT_EQ(gc, s(cwds[0], "res"));
	// The buffer still holds the first call's answer, as the one that failed with ERANGE wrote
	// nothing to it. The raw system call returns the length with the 0 byte counted.
	EXPECT_EQ(std::string(cwd), text(cwds[0], "path"));
	EXPECT_EQ(-ERANGE, s(cwds[1], "res"));
	EXPECT_EQ("", raw(cwds[1], "path"));

	const auto nfs = one(X_NEWFSTATAT, 1);
	EXPECT_EQ("soft", text(nfs[0], "path"));
	EXPECT_EQ(0x100u, u(nfs[0], "flags"));
	EXPECT_EQ(fd, s(one(X_FSTAT, 1)[0], "fd"));
	const auto fls = one(X_FLOCK, 1);
	// LOCK_EX (2) plus LOCK_NB (4).
	EXPECT_EQ(6u, u(fls[0], "operation"));
	const auto fcds = one(X_FCHDIR, 1);
	EXPECT_EQ(-ENOTDIR, s(fcds[0], "res"));
	const auto cls = one(X_CLOSE, 1);
	EXPECT_EQ(0, s(cls[0], "res"));
	EXPECT_EQ(50, s(cls[0], "fd"));
}

} // namespace
