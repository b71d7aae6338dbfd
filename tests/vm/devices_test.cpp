// The devices of the real module as a user meets them: the nodes and who may
// open them, one consumer per task, the mappings and their refusals, the
// control commands, the version queries, the process list and the
// identifier queries across pid namespaces.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/ioctl_abi.h"

namespace {

constexpr uint64_t kDefaultBytes = 8388608;

pid_t gettid_now()
{
	return static_cast<pid_t>(syscall(SYS_gettid));
}

// Runs fn in a child process; returns its exit status (or -1).
template <typename Fn> int in_child(Fn fn)
{
	pid_t p = fork();
	if (p == 0)
		_exit(fn());
	int status = 0;
	if (p < 0 || waitpid(p, &status, 0) != p || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

class Devices : public vm::loaded_module {};

TEST_F(Devices, OneNodePerPossibleCpuReadableByTheOwnerOnly)
{
	const int n = vm::possible_cpus();
	ASSERT_GE(n, 2);
	unsigned major0 = 0;
	for (int i = 0; i < n; i++) {
		const std::string path = "/dev/orvik" + std::to_string(i);
		struct stat st;
		ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
		EXPECT_TRUE(S_ISCHR(st.st_mode)) << path;
		EXPECT_EQ(0400u, st.st_mode & 07777) << path;
		EXPECT_EQ(0u, st.st_uid) << path;
		EXPECT_EQ(static_cast<unsigned>(i), minor(st.st_rdev)) << path;
		if (i == 0)
			major0 = major(st.st_rdev);
		EXPECT_EQ(major0, major(st.st_rdev)) << path;
	}
	struct stat st;
	EXPECT_NE(0, stat(("/dev/orvik" + std::to_string(n)).c_str(), &st));
	EXPECT_EQ(0, access("/sys/class/orvik", F_OK));
}

TEST_F(Devices, NonRootProcessIsRefused)
{
	int status = in_child([] {
		if (setgid(65534) != 0 || setuid(65534) != 0)
			return 10;
		if (open("/dev/orvik0", O_RDONLY) >= 0 || errno != EACCES)
			return 11;
		if (open("/dev/orvik1", O_RDWR) >= 0 || errno != EACCES)
			return 12;
		return 0;
	});
	EXPECT_EQ(0, status);
	// The refusal is the node's: the module never saw an open.
	EXPECT_EQ(0, count_prefix("orvik: adding new consumer"));
}

TEST_F(Devices, OneTaskOpeningEveryDeviceIsOneConsumer)
{
	allow_error("orvik: invalid operation: attempting to open device 0 multiple times");
	const int n = vm::possible_cpus();
	{
		vm::consumer_rings rings(kDefaultBytes);
		ASSERT_EQ(n, rings.open_all());
		EXPECT_EQ(1, count_prefix("orvik: adding new consumer "));
		for (int i = 0; i < n; i++)
			EXPECT_EQ(1, count_line("orvik: initializing ring buffer for CPU " + std::to_string(i)));
		EXPECT_EQ(n, count_line("orvik: CPU buffer initialized, size=8388608"));

		// The same device twice from one task.
		int again = open("/dev/orvik0", O_RDWR);
		EXPECT_LT(again, 0);
		EXPECT_EQ(EBUSY, errno);
		EXPECT_EQ(1, count_prefix("orvik: invalid operation: attempting to open device 0 multiple "
					  "times for consumer "));

		// Closing one device keeps the consumer; the device opens again.
		close(rings.ring(1).fd);
		rings.ring(1).fd = -1;
		EXPECT_EQ(0, count_prefix("orvik: deallocating consumer "));
		EXPECT_EQ(n, rings.open_all());
		EXPECT_EQ(1, count_prefix("orvik: adding new consumer "));
	}
	// The last close destroys it.
	EXPECT_EQ(1, count_prefix("orvik: deallocating consumer "));
}

// A caller repeating refused commands and mappings writes a burst of each
// line (10 in 5 s), not a line per call, whatever the kernel's own limits.
TEST_F(Devices, RefusedCommandsRepeatedWriteABurstOfEachLine)
{
	allow_error("orvik: invalid tp 99");
	allow_error("orvik: invalid sampling ratio 3");
	// Two of the kernel's pages: neither the info page nor the data area.
	const size_t two_pages = 2 * static_cast<size_t>(sysconf(_SC_PAGESIZE));
	const std::string size_line = "orvik: Invalid mmap size " + std::to_string(two_pages);
	allow_error(size_line);
	vm::consumer_rings rings(kDefaultBytes);
	ASSERT_GE(rings.open_all(), 1);
	for (int i = 0; i < 200; i++) {
		EXPECT_NE(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, 99));
		EXPECT_NE(0, rings.ctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 3));
		void *m = mmap(nullptr, two_pages, PROT_READ, MAP_SHARED, rings.ring(0).fd, 0);
		EXPECT_EQ(MAP_FAILED, m);
		if (m != MAP_FAILED)
			munmap(m, two_pages);
	}
	EXPECT_EQ(10, count_line("orvik: invalid tp 99"));
	EXPECT_EQ(10, count_line("orvik: invalid sampling ratio 3"));
	EXPECT_EQ(10, count_line(size_line));
}

// A filler that fails (made to, by the test-only parameter, for getcwd's
// exit) drops its event as the filler's own fault: drop_filler, after the
// record in the ring-info page, not drop_buf; every other event is written.
class DevicesBrokenFiller : public vm::loaded_module {
protected:
	static constexpr unsigned kGetcwdExit = 93;
	std::string params() const override
	{
		return "broken_filler_event=" + std::to_string(kGetcwdExit);
	}
};

TEST_F(DevicesBrokenFiller, AFillerFaultIsCountedApartFromAFullRing)
{
	vm::consumer_rings rings(kDefaultBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	ASSERT_TRUE(vm::pin_to_cpu(0));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, SYS_getcwd));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, SYS_getppid));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	char cwd[256];
	for (int i = 0; i < 5; i++) {
		ASSERT_GT(syscall(SYS_getcwd, cwd, sizeof(cwd)), 0);
		syscall(SYS_getppid);
	}
	EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
	vm::unpin();
	const auto mine = vm::of_thread(rings.drain_all(), static_cast<uint64_t>(gettid_now()));
	EXPECT_EQ("", rings.counters_consistent());
	uint64_t filler = 0, full = 0;
	for (int cpu = 0; cpu < rings.cpus(); cpu++) {
		if (!rings.ring(cpu).info)
			continue;
		filler += ring_info_spare(rings.ring(cpu).info)->drop_filler;
		full += rings.ring(cpu).info->drop_buf;
	}
	EXPECT_GE(filler, 5u) << "each getcwd exit of this thread at least";
	EXPECT_EQ(0u, full) << "not a full ring";
	size_t getcwd_records = 0, others = 0;
	for (const auto &e : mine)
		(e.type == kGetcwdExit ? getcwd_records : others)++;
	EXPECT_EQ(0u, getcwd_records);
	EXPECT_GE(others, 5u) << "the getppid exits are written";
}

class DevicesTwoConsumers : public vm::loaded_module {
protected:
	std::string params() const override { return "max_consumers=2"; }
};

TEST_F(DevicesTwoConsumers, ATaskBeyondMaxConsumersIsRefused)
{
	allow_error("orvik: maximum number of consumers reached");
	// This task and one child hold consumers; a second child is refused.
	vm::consumer_rings mine(kDefaultBytes);
	ASSERT_GE(mine.open_all(), 1);

	int ready[2], release[2];
	ASSERT_EQ(0, pipe(ready));
	ASSERT_EQ(0, pipe(release));
	pid_t holder = fork();
	if (holder == 0) {
		int fd = open("/dev/orvik0", O_RDWR);
		char c = fd >= 0 ? 'y' : 'n';
		(void)!write(ready[1], &c, 1);
		(void)!read(release[0], &c, 1);
		_exit(0);
	}
	char c = 0;
	ASSERT_EQ(1, read(ready[0], &c, 1));
	EXPECT_EQ('y', c);

	int status = in_child([] {
		int fd = open("/dev/orvik0", O_RDWR);
		return fd < 0 && errno == EBUSY ? 0 : 1;
	});
	EXPECT_EQ(0, status);
	EXPECT_EQ(1, count_line("orvik: maximum number of consumers reached"));

	// Once the holder is gone, its place is free again.
	(void)!write(release[1], "x", 1);
	waitpid(holder, nullptr, 0);
	status = in_child([] { return open("/dev/orvik0", O_RDWR) >= 0 ? 0 : 1; });
	EXPECT_EQ(0, status);
	for (int fd : {ready[0], ready[1], release[0], release[1]})
		close(fd);
}

TEST_F(Devices, MappingsKeepTheConsumerAndTheModuleUntilUnmapped)
{
	int fd = open("/dev/orvik0", O_RDWR);
	ASSERT_GE(fd, 0);
	void *data = mmap(nullptr, 2 * kDefaultBytes, PROT_READ, MAP_SHARED, fd, 0);
	ASSERT_NE(MAP_FAILED, data);

	EXPECT_EQ(EAGAIN, vm::unload_module()) << "unloaded with a device open";
	close(fd);
	// The mapping holds the file: the consumer lives on.
	EXPECT_EQ(0, count_prefix("orvik: deallocating consumer "));
	EXPECT_EQ(EAGAIN, vm::unload_module()) << "unloaded with a mapping left";
	ASSERT_TRUE(vm::module_loaded());

	munmap(data, 2 * kDefaultBytes);
	EXPECT_EQ(1, count_prefix("orvik: deallocating consumer "));
}

// The consumer ids the module logged after a prefix, in order.
std::vector<std::string> ids_after(const std::vector<vm::log_record> &lines, const std::string &prefix)
{
	std::vector<std::string> out;
	for (const auto &r : lines)
		if (r.text.rfind(prefix, 0) == 0)
			out.push_back(r.text.substr(prefix.size()));
	return out;
}

TEST_F(Devices, AConsumerOutlivesItsTaskThroughInheritedFiles)
{
	// A process opens every device, hands the files to its child and
	// exits. The child goes on using them; new processes that come and go
	// meanwhile each get a consumer of their own.
	int ready[2], release[2], answer[2];
	ASSERT_EQ(0, pipe(ready));
	ASSERT_EQ(0, pipe(release));
	ASSERT_EQ(0, pipe(answer));
	// The orphaned child becomes ours, so its end can be waited for.
	ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
	pid_t opener = fork();
	if (opener == 0) {
		vm::consumer_rings rings(kDefaultBytes);
		if (rings.open_all() != vm::possible_cpus())
			_exit(1);
		const int fd = rings.fd();
		pid_t heir = fork();
		if (heir == 0) {
			char c;
			(void)!write(ready[1], "r", 1);
			(void)!read(release[0], &c, 1);
			long got[2] = {vm::ctl(fd, PPM_IOCTL_QUERY_CURRENT_TID),
				       vm::ctl(fd, PPM_IOCTL_ENABLE_SYSCALL, 172)};
			long me = syscall(SYS_gettid);
			got[0] = got[0] == me ? 0 : -1;
			(void)!write(answer[1], got, sizeof(got));
			_exit(0); // closes the last files of the consumer
		}
		// The child is ready: then its pid is the one thing in the pipe.
		char r;
		if (read(ready[0], &r, 1) != 1)
			_exit(2);
		(void)!write(ready[1], &heir, sizeof(heir));
		_exit(0);
	}
	int status = 0;
	ASSERT_EQ(opener, waitpid(opener, &status, 0));
	ASSERT_EQ(0, status);
	pid_t heir = 0;
	ASSERT_EQ((ssize_t)sizeof(heir), read(ready[0], &heir, sizeof(heir)));
	const auto first = ids_after(take_log(), "orvik: adding new consumer ");
	ASSERT_EQ(1u, first.size());
	const std::string orphan = first[0];

	for (int i = 0; i < 20; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(0, in_child([] { return open("/dev/orvik0", O_RDWR) >= 0 ? 0 : errno; }));
	}
	const auto lines = take_log();
	const auto added = ids_after(lines, "orvik: adding new consumer ");
	EXPECT_EQ(21u, added.size());
	for (size_t i = 1; i < added.size(); i++)
		EXPECT_NE(orphan, added[i]) << "a new task took over the orphaned consumer";
	for (const auto &id : ids_after(lines, "orvik: deallocating consumer "))
		EXPECT_NE(orphan, id) << "destroyed while its files are open";

	// The child's commands act on the consumer of the files it inherited.
	(void)!write(release[1], "x", 1);
	long got[2] = {1, 1};
	ASSERT_EQ((ssize_t)sizeof(got), read(answer[0], got, sizeof(got)));
	EXPECT_EQ(0, got[0]) << "the current tid is the caller's";
	EXPECT_EQ(0, got[1]);
	// Its exit closes the files and destroys the consumer.
	ASSERT_EQ(heir, waitpid(heir, &status, 0));
	EXPECT_EQ(0, status);
	prctl(PR_SET_CHILD_SUBREAPER, 0);
	EXPECT_EQ(1u, ids_after(take_log(), "orvik: deallocating consumer " + orphan).size());
	for (int p : {ready[0], ready[1], release[0], release[1], answer[0], answer[1]})
		close(p);
}

// ---- mappings ---------------------------------------------------------------

struct map_case {
	const char *name;
	uint64_t length;
	int prot;
	off_t offset;
	std::string line; // the module's error line (a prefix)
};

TEST_F(Devices, MappingsTheModuleRefuses)
{
	allow_error("orvik: Invalid mmap size ");
	allow_error("orvik: invalid pgoff ");
	allow_error("orvik: invalid mmap flags 0x");
	const uint64_t s = kDefaultBytes;
	// In the kernel's pages (4 KiB or 16 KiB): the module sees page-rounded lengths.
	const uint64_t pg = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
	const off_t pg_off = static_cast<off_t>(pg);
	auto size_line = [](uint64_t n) { return "orvik: Invalid mmap size " + std::to_string(n); };
	const map_case cases[] = {
		{"two pages", 2 * pg, PROT_READ, 0, size_line(2 * pg)},
		{"one page short of twice the area", 2 * s - pg, PROT_READ, 0, size_line(2 * s - pg)},
		{"one page more than twice the area", 2 * s + pg, PROT_READ, 0, size_line(2 * s + pg)},
		{"the area once", s, PROT_READ, 0, size_line(s)},
		{"info page at offset 1", pg, PROT_READ, pg_off, "orvik: invalid pgoff 1, must be 0"},
		{"data at offset 1", 2 * s, PROT_READ, pg_off, "orvik: invalid pgoff 1, must be 0"},
		{"writable data", 2 * s, PROT_READ | PROT_WRITE, 0, "orvik: invalid mmap flags 0x"},
	};
	int fd = open("/dev/orvik0", O_RDWR);
	ASSERT_GE(fd, 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const int before = count_prefix(c.line);
		void *p = mmap(nullptr, c.length, c.prot, MAP_SHARED, fd, c.offset);
		EXPECT_EQ(MAP_FAILED, p);
		EXPECT_EQ(EIO, errno);
		if (p != MAP_FAILED)
			munmap(p, c.length);
		EXPECT_EQ(before + 1, count_prefix(c.line));
	}
	close(fd);
}

TEST_F(Devices, DataMappingIsReadOnlyForGood)
{
	int fd = open("/dev/orvik0", O_RDWR);
	ASSERT_GE(fd, 0);
	void *data = mmap(nullptr, 2 * kDefaultBytes, PROT_READ, MAP_SHARED, fd, 0);
	ASSERT_NE(MAP_FAILED, data);
	EXPECT_NE(0, mprotect(data, 2 * kDefaultBytes, PROT_READ | PROT_WRITE));
	EXPECT_EQ(EACCES, errno);
	EXPECT_NE(0, mprotect(data, 4096, PROT_WRITE));
	// The first and second copies of a fresh area read alike.
	const uint8_t *b = static_cast<const uint8_t *>(data);
	EXPECT_EQ(0, memcmp(b, b + kDefaultBytes, kDefaultBytes));
	munmap(data, 2 * kDefaultBytes);
	close(fd);
}

TEST_F(Devices, RingInfoMapsForAnyLengthUpToOnePage)
{
	int fd = open("/dev/orvik0", O_RDWR);
	ASSERT_GE(fd, 0);
	auto *page = static_cast<ppm_ring_info *>(
		mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
	auto *small = static_cast<ppm_ring_info *>(
		mmap(nullptr, 100, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
	ASSERT_NE(MAP_FAILED, static_cast<void *>(page));
	ASSERT_NE(MAP_FAILED, static_cast<void *>(small));
	// A new ring: empty, every counter 0.
	const uint8_t zero[sizeof(ppm_ring_info)] = {};
	EXPECT_EQ(0, memcmp(page, zero, sizeof(zero)));
	// Both views are the same record: the tail written through one shows
	// in the other.
	__atomic_store_n(&small->tail, 8u, __ATOMIC_RELEASE);
	EXPECT_EQ(8u, __atomic_load_n(&page->tail, __ATOMIC_ACQUIRE));
	__atomic_store_n(&page->tail, 0u, __ATOMIC_RELEASE);
	EXPECT_EQ(0u, small->tail);
	munmap(small, 100);
	munmap(page, 4096);
	close(fd);
}

// ---- control commands ---------------------------------------------------------

struct command_case {
	const char *name;
	unsigned cmd;
	unsigned long arg;
	long result;
	const char *line; // a line the command writes (exact text), or null
};

TEST_F(Devices, ControlCommandValuesAndRefusals)
{
	allow_error("orvik: invalid sampling ratio ");
	allow_error("orvik: invalid snaplen ");
	allow_error("orvik: invalid syscall ");
	allow_error("orvik: invalid tp ");
	const command_case cases[] = {
		{"dropping mode off", PPM_IOCTL_DISABLE_DROPPING_MODE, 0, 0, nullptr},
		{"ratio 128", PPM_IOCTL_ENABLE_DROPPING_MODE, 128, 0, nullptr},
		{"ratio 1", PPM_IOCTL_ENABLE_DROPPING_MODE, 1, 0, nullptr},
		{"ratio 3", PPM_IOCTL_ENABLE_DROPPING_MODE, 3, -EINVAL, "orvik: invalid sampling ratio 3"},
		{"ratio 0", PPM_IOCTL_ENABLE_DROPPING_MODE, 0, -EINVAL, "orvik: invalid sampling ratio 0"},
		{"ratio 256", PPM_IOCTL_ENABLE_DROPPING_MODE, 256, -EINVAL, "orvik: invalid sampling ratio 256"},
		{"snaplen 65000", PPM_IOCTL_SET_SNAPLEN, 65000, 0, nullptr},
		{"snaplen 65001", PPM_IOCTL_SET_SNAPLEN, 65001, -EINVAL, "orvik: invalid snaplen 65001"},
		{"dynamic snaplen on", PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0, 0, nullptr},
		{"dynamic snaplen off", PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0, 0, nullptr},
		{"port range", PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x1F901F40, 0,
		 "orvik: new fullcapture_port_range_end: 8080"},
		{"statsd port", PPM_IOCTL_SET_STATSD_PORT, 0x10000 | 8126, 0, "orvik: new statsd_port: 8126"},
		{"syscall 511 on", PPM_IOCTL_ENABLE_SYSCALL, 511, 0, nullptr},
		{"syscall 511 off", PPM_IOCTL_DISABLE_SYSCALL, 511, 0, nullptr},
		{"syscall 512 on", PPM_IOCTL_ENABLE_SYSCALL, 512, -EINVAL, "orvik: invalid syscall 512"},
		{"syscall 512 off", PPM_IOCTL_DISABLE_SYSCALL, 512, -EINVAL, "orvik: invalid syscall 512"},
		{"attach 9", PPM_IOCTL_ATTACH_TRACEPOINT, 9, -EINVAL, "orvik: invalid tp 9"},
		{"detach 9", PPM_IOCTL_DETACH_TRACEPOINT, 9, -EINVAL, "orvik: invalid tp 9"},
		{"attach page_fault_user", PPM_IOCTL_ATTACH_TRACEPOINT, 4, 0, nullptr},
		{"detach page_fault_user", PPM_IOCTL_DETACH_TRACEPOINT, 4, 0, nullptr},
		{"drop failed calls", PPM_IOCTL_DROP_FAILED_CALLS, 0, 0, nullptr},
		{"keep failed calls", PPM_IOCTL_KEEP_FAILED_CALLS, 0, 0, nullptr},
		{"code 0x7300", ppm_ioctl_code(0), 0, -ENOTTY, nullptr},
		{"code 0x7301", ppm_ioctl_code(1), 0, -ENOTTY, nullptr},
		{"code 0x7305", ppm_ioctl_code(5), 0, -ENOTTY, nullptr},
		{"code 0x7325", ppm_ioctl_code(0x25), 0, -ENOTTY, nullptr},
		{"capture extras, unknown bit", PPM_IOCTL_SET_CAPTURE_EXTRAS, 4, -EINVAL, nullptr},
		{"capture extras", PPM_IOCTL_SET_CAPTURE_EXTRAS, PPM_EXTRA_COMPLETE_EXITS, 0, nullptr},
		{"another type letter", 0x7402, 0, -ENOTTY, nullptr},
	};
	int fd = open("/dev/orvik0", O_RDWR);
	ASSERT_GE(fd, 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const int before = c.line ? count_line(c.line) : 0;
		EXPECT_EQ(c.result, vm::ctl(fd, c.cmd, c.arg));
		if (c.line) {
			EXPECT_EQ(before + 1, count_line(c.line));
		}
	}
	EXPECT_EQ(1, count_line("orvik: new fullcapture_port_range_start: 8000"));
	close(fd);
}

TEST_F(Devices, CurrentTidAndPidOfTheCallingThread)
{
	int fd = open("/dev/orvik0", O_RDWR);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(gettid_now(), vm::ctl(fd, PPM_IOCTL_QUERY_CURRENT_TID));
	EXPECT_EQ(getpid(), vm::ctl(fd, PPM_IOCTL_QUERY_CURRENT_PID));

	// Another thread of the process uses the same file (and so the same
	// consumer) and gets its own thread id.
	struct result {
		int fd;
		long tid, pid, own_tid;
	} r = {fd, 0, 0, 0};
	pthread_t t;
	ASSERT_EQ(0, pthread_create(
			     &t, nullptr,
			     [](void *p) -> void * {
				     auto *r = static_cast<result *>(p);
				     r->own_tid = gettid_now();
				     r->tid = vm::ctl(r->fd, PPM_IOCTL_QUERY_CURRENT_TID);
				     r->pid = vm::ctl(r->fd, PPM_IOCTL_QUERY_CURRENT_PID);
				     return nullptr;
			     },
			     &r));
	pthread_join(t, nullptr);
	EXPECT_NE(gettid_now(), r.own_tid);
	EXPECT_EQ(r.own_tid, r.tid);
	EXPECT_EQ(getpid(), r.pid);
	close(fd);
}

TEST_F(Devices, VersionQueriesByteForByte)
{
	int fd = open("/dev/orvik0", O_RDWR);
	ASSERT_GE(fd, 0);

	unsigned char text[32];
	memset(text, 0xee, sizeof(text));
	ASSERT_EQ(0, vm::ctl(fd, PPM_IOCTL_QUERY_DRIVER_VERSION, text));
	const unsigned char want_text[14] = {'1', '0', '.', '2', '.', '0', '+', 'd', 'r', 'i', 'v', 'e', 'r', 0};
	EXPECT_EQ(0, memcmp(want_text, text, sizeof(want_text)));
	EXPECT_EQ(0xee, text[14]) << "wrote past the 14 bytes";

	unsigned char v[16];
	memset(v, 0xee, sizeof(v));
	ASSERT_EQ(0, vm::ctl(fd, PPM_IOCTL_QUERY_API_VERSION, v));
	const unsigned char want_api[8] = {0x00, 0x00, 0x00, 0x01, 0x00, 0xa0, 0x00, 0x00};
	EXPECT_EQ(0, memcmp(want_api, v, 8));
	EXPECT_EQ(0xee, v[8]);

	memset(v, 0xee, sizeof(v));
	ASSERT_EQ(0, vm::ctl(fd, PPM_IOCTL_QUERY_SCHEMA_VERSION, v));
	// The schema version moves with the catalogue: the module's own
	// numbers, little-endian.
	const uint64_t want_schema = PPM_SCHEMA_VERSION;
	EXPECT_EQ(0, memcmp(&want_schema, v, 8));
	EXPECT_EQ(0xee, v[8]);

	// Addresses the kernel refuses: in the kernel's half, and unmapped.
	void *hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(MAP_FAILED, hole);
	munmap(hole, 4096);
	for (unsigned long bad : {0xffff000000000000ul, reinterpret_cast<unsigned long>(hole)}) {
		SCOPED_TRACE(bad);
		EXPECT_EQ(-EINVAL, vm::ctl(fd, PPM_IOCTL_QUERY_DRIVER_VERSION, bad));
		EXPECT_EQ(-EINVAL, vm::ctl(fd, PPM_IOCTL_QUERY_API_VERSION, bad));
		EXPECT_EQ(-EINVAL, vm::ctl(fd, PPM_IOCTL_QUERY_SCHEMA_VERSION, bad));
		EXPECT_EQ(-EINVAL, vm::ctl(fd, PPM_IOCTL_QUERY_TRACEPOINT_HITS, bad));
		EXPECT_EQ(-EINVAL, vm::ctl(fd, PPM_IOCTL_GET_PROCLIST, bad));
	}
	close(fd);
}

// ---- the process list -----------------------------------------------------------

std::set<long> threads_in_proc()
{
	std::set<long> out;
	DIR *d = opendir("/proc");
	if (!d)
		return out;
	while (dirent *e = readdir(d)) {
		char *end;
		long pid = strtol(e->d_name, &end, 10);
		if (*end || pid <= 0)
			continue;
		DIR *t = opendir(("/proc/" + std::string(e->d_name) + "/task").c_str());
		if (!t)
			continue;
		while (dirent *te = readdir(t)) {
			long tid = strtol(te->d_name, &end, 10);
			if (!*end && tid > 0)
				out.insert(tid);
		}
		closedir(t);
	}
	closedir(d);
	return out;
}

// utime and stime of a thread in /proc (fields 14 and 15), in 1/100 s.
bool proc_times(long tid, uint64_t *utime, uint64_t *stime)
{
	std::string s = vm::read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
	size_t p = s.rfind(')');
	if (p == std::string::npos)
		return false;
	unsigned long long u, st;
	if (sscanf(s.c_str() + p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &u,
		   &st) != 2)
		return false;
	*utime = u;
	*stime = st;
	return true;
}

TEST_F(Devices, ProcessListMatchesProc)
{
	int fd = open("/dev/orvik0", O_RDWR);
	ASSERT_GE(fd, 0);
	// Some CPU time for this thread, so the times are not all 0.
	for (volatile int i = 0; i < 30000000; i++) {
	}

	const uint64_t cap = 100000;
	std::vector<unsigned char> buf(ppm_proclist_bytes(cap));
	auto *list = reinterpret_cast<ppm_proclist_info *>(buf.data());
	list->max_entries = cap;

	const long me = gettid_now();
	uint64_t u0, s0, u1, s1;
	ASSERT_TRUE(proc_times(me, &u0, &s0));
	const std::set<long> before = threads_in_proc();
	ASSERT_EQ(0, vm::ctl(fd, PPM_IOCTL_GET_PROCLIST, list));
	const std::set<long> after = threads_in_proc();
	ASSERT_TRUE(proc_times(me, &u1, &s1));

	std::set<long> listed;
	const ppm_proc_info *mine = nullptr;
	for (uint64_t i = 0; i < list->n_entries; i++) {
		EXPECT_TRUE(listed.insert(static_cast<long>(list->entries[i].pid)).second)
			<< "listed twice: " << list->entries[i].pid;
		if (list->entries[i].pid == me)
			mine = &list->entries[i];
	}
	EXPECT_EQ(0u, listed.count(0)) << "the idle task is not a thread of the list";
	// Every thread that lived through the call is listed; nothing is
	// listed that /proc never showed.
	for (long t : before)
		if (after.count(t)) {
			EXPECT_EQ(1u, listed.count(t)) << "missing thread " << t;
		}
	for (long t : listed)
		EXPECT_TRUE(before.count(t) || after.count(t)) << "unknown thread " << t;
	EXPECT_GT(listed.size(), 10u) << "kernel threads are listed too";

	// This thread's times are those of /proc, read around the call.
	ASSERT_NE(nullptr, mine);
	EXPECT_LE(u0, mine->utime);
	EXPECT_GE(u1, mine->utime);
	EXPECT_LE(s0, mine->stime);
	EXPECT_GE(s1, mine->stime);
	EXPECT_GT(mine->utime + mine->stime, 0u);
	close(fd);
}

TEST_F(Devices, ProcessListThatDoesNotFitReturnsOnlyTheCount)
{
	int fd = open("/dev/orvik0", O_RDWR);
	ASSERT_GE(fd, 0);
	const size_t threads = threads_in_proc().size();

	for (uint64_t cap : {0ull, 1ull, 5ull}) {
		SCOPED_TRACE(cap);
		std::vector<unsigned char> buf(ppm_proclist_bytes(cap + 1), 0xab);
		auto *list = reinterpret_cast<ppm_proclist_info *>(buf.data());
		list->max_entries = cap;
		EXPECT_EQ(-ENOSPC, vm::ctl(fd, PPM_IOCTL_GET_PROCLIST, list));
		EXPECT_GE(list->n_entries, threads - 2);
		EXPECT_LE(list->n_entries, threads + 8);
		EXPECT_EQ(cap, list->max_entries);
		// Only the header came back.
		for (size_t i = sizeof(ppm_proclist_info); i < buf.size(); i++)
			ASSERT_EQ(0xab, buf[i]) << "byte " << i;
	}

	// The exact count does not fit either: the list needs one spare entry.
	std::vector<unsigned char> buf(ppm_proclist_bytes(100000));
	auto *list = reinterpret_cast<ppm_proclist_info *>(buf.data());
	list->max_entries = 100000;
	ASSERT_EQ(0, vm::ctl(fd, PPM_IOCTL_GET_PROCLIST, list));
	const uint64_t n = list->n_entries;
	list->max_entries = n;
	const long r = vm::ctl(fd, PPM_IOCTL_GET_PROCLIST, list);
	if (list->n_entries == n) { // nothing started or ended in between
		EXPECT_EQ(-ENOSPC, r);
	}

	list->max_entries = 1000001;
	EXPECT_EQ(-EINVAL, vm::ctl(fd, PPM_IOCTL_GET_PROCLIST, list));
	close(fd);
}

// ---- identifiers across pid namespaces ---------------------------------------------

TEST_F(Devices, VirtualIdsInsideANewPidNamespace)
{
	int fd = open("/dev/orvik0", O_RDWR);
	ASSERT_GE(fd, 0);

	// In this namespace the ids are the ids.
	EXPECT_EQ(gettid_now(), vm::ctl(fd, PPM_IOCTL_QUERY_VTID, gettid_now()));
	EXPECT_EQ(getpid(), vm::ctl(fd, PPM_IOCTL_QUERY_VPID, gettid_now()));
	EXPECT_EQ(-EINVAL, vm::ctl(fd, PPM_IOCTL_QUERY_VTID, 4000000));
	EXPECT_EQ(-EINVAL, vm::ctl(fd, PPM_IOCTL_QUERY_VPID, 4000000));

	// A child unshares the pid namespace; its next child is pid 1 there
	// and starts a second thread. Both wait until this test has asked.
	int ready[2], release[2], report[2], outerp[2];
	ASSERT_EQ(0, pipe(ready));
	ASSERT_EQ(0, pipe(release));
	ASSERT_EQ(0, pipe(report));
	ASSERT_EQ(0, pipe(outerp));
	pid_t middle = fork();
	if (middle == 0) {
		if (unshare(CLONE_NEWPID) != 0)
			_exit(20);
		pid_t init = fork();
		if (init == 0) {
			static int rel;
			rel = release[0];
			pthread_t t;
			static long inner_tid;
			if (pthread_create(
				    &t, nullptr,
				    [](void *) -> void * {
					    inner_tid = syscall(SYS_gettid);
					    char c;
					    (void)!read(rel, &c, 1);
					    return nullptr;
				    },
				    nullptr) != 0)
				_exit(21);
			while (__atomic_load_n(&inner_tid, __ATOMIC_ACQUIRE) == 0)
				usleep(1000);
			long ids[3] = {getpid(), (long)syscall(SYS_gettid), inner_tid};
			(void)!write(report[1], ids, sizeof(ids));
			(void)!write(ready[1], "r", 1);
			pthread_join(t, nullptr);
			_exit(0);
		}
		// The outer pid of the namespace's init, for the test.
		long outer = init;
		(void)!write(outerp[1], &outer, sizeof(outer));
		int st = 0;
		waitpid(init, &st, 0);
		_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 22);
	}
	long outer_init = 0, inner[3] = {0, 0, 0};
	ASSERT_EQ((ssize_t)sizeof(outer_init), read(outerp[0], &outer_init, sizeof(outer_init)));
	char c;
	ASSERT_EQ(1, read(ready[0], &c, 1));
	ASSERT_EQ((ssize_t)sizeof(inner), read(report[0], inner, sizeof(inner)));
	EXPECT_EQ(1, inner[0]);
	EXPECT_EQ(1, inner[1]);
	EXPECT_EQ(2, inner[2]);

	// The thread's outer id, from this namespace's /proc.
	long outer_thread = 0;
	DIR *d = opendir(("/proc/" + std::to_string(outer_init) + "/task").c_str());
	ASSERT_NE(nullptr, d);
	while (dirent *e = readdir(d)) {
		long t = atol(e->d_name);
		if (t > 0 && t != outer_init)
			outer_thread = t;
	}
	closedir(d);
	ASSERT_GT(outer_thread, 0);

	EXPECT_EQ(1, vm::ctl(fd, PPM_IOCTL_QUERY_VTID, outer_init));
	EXPECT_EQ(1, vm::ctl(fd, PPM_IOCTL_QUERY_VPID, outer_init));
	EXPECT_EQ(2, vm::ctl(fd, PPM_IOCTL_QUERY_VTID, outer_thread));
	EXPECT_EQ(1, vm::ctl(fd, PPM_IOCTL_QUERY_VPID, outer_thread));
	// The process that unshared stays in this namespace.
	EXPECT_EQ(middle, vm::ctl(fd, PPM_IOCTL_QUERY_VTID, middle));

	(void)!write(release[1], "x", 1);
	int status = 0;
	ASSERT_EQ(middle, waitpid(middle, &status, 0));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	for (int p : {ready[0], ready[1], release[0], release[1], report[0], report[1], outerp[0], outerp[1]})
		close(p);
	close(fd);
}

} // namespace
