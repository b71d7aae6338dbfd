// The devices under hostile use by root and by the processes root hands a
// descriptor to: random control commands with random and hostile
// arguments, random mappings, mprotect and mremap of the rings, opens of
// every minor, inherited and passed descriptors. Every result must be one
// the interface documents, the kernel must never warn, and the module can
// be removed exactly when nothing holds it any more.
//
// ORVIK_FUZZ_SECONDS (default 6) is the time of the random part.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "stress_hostile.h"
#include "stress_rings.h"
#include "tables/ioctl_abi.h"

namespace {

using stress::hostile_memory;
using stress::pointer_kind;
using stress::rng;

constexpr uint32_t kRingBytes = 65536;
/* The kernel's page: 4 KiB or 16 KiB on the kernels the tests boot. */
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Kernel log lines that must never appear.
bool is_kernel_complaint(const std::string &t)
{
	static const char *const bad[] = {"WARNING:", "BUG:", "Oops", "Call trace:", "refcount_t:",
					  "list_add corruption", "list_del corruption", "UBSAN:",
					  "soft lockup", "rcu_sched self-detected", "detected stall"};
	for (const char *b : bad)
		if (t.find(b) != std::string::npos)
			return true;
	return false;
}

// Every command of the interface and what its result may be.
struct command_case {
	unsigned cmd;
	const char *name;
};

const command_case kCommands[] = {
	{PPM_IOCTL_DISABLE_DROPPING_MODE, "DISABLE_DROPPING_MODE"},
	{PPM_IOCTL_ENABLE_DROPPING_MODE, "ENABLE_DROPPING_MODE"},
	{PPM_IOCTL_SET_SNAPLEN, "SET_SNAPLEN"},
	{PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, "DISABLE_DYNAMIC_SNAPLEN"},
	{PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, "ENABLE_DYNAMIC_SNAPLEN"},
	{PPM_IOCTL_QUERY_VTID, "QUERY_VTID"},
	{PPM_IOCTL_QUERY_VPID, "QUERY_VPID"},
	{PPM_IOCTL_QUERY_CURRENT_TID, "QUERY_CURRENT_TID"},
	{PPM_IOCTL_QUERY_CURRENT_PID, "QUERY_CURRENT_PID"},
	{PPM_IOCTL_GET_PROCLIST, "GET_PROCLIST"},
	{PPM_IOCTL_QUERY_TRACEPOINT_HITS, "QUERY_TRACEPOINT_HITS"},
	{PPM_IOCTL_QUERY_DRIVER_VERSION, "QUERY_DRIVER_VERSION"},
	{PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, "SET_FULLCAPTURE_PORT_RANGE"},
	{PPM_IOCTL_SET_STATSD_PORT, "SET_STATSD_PORT"},
	{PPM_IOCTL_QUERY_API_VERSION, "QUERY_API_VERSION"},
	{PPM_IOCTL_QUERY_SCHEMA_VERSION, "QUERY_SCHEMA_VERSION"},
	{PPM_IOCTL_ENABLE_SYSCALL, "ENABLE_SYSCALL"},
	{PPM_IOCTL_DISABLE_SYSCALL, "DISABLE_SYSCALL"},
	{PPM_IOCTL_ATTACH_TRACEPOINT, "ATTACH_TRACEPOINT"},
	{PPM_IOCTL_DETACH_TRACEPOINT, "DETACH_TRACEPOINT"},
	{PPM_IOCTL_DROP_FAILED_CALLS, "DROP_FAILED_CALLS"},
	{PPM_IOCTL_KEEP_FAILED_CALLS, "KEEP_FAILED_CALLS"},
	{PPM_IOCTL_SET_CAPTURE_EXTRAS, "SET_CAPTURE_EXTRAS"},
	{PPM_IOCTL_QUERY_CAPTURE_EXTRAS, "QUERY_CAPTURE_EXTRAS"},
};

// A command number: one of the interface, one in or near its range, or one
// with size and direction bits. Never a number the VFS itself serves
// (those are not the module's, and some freeze file systems).
unsigned random_command(rng &r)
{
	switch (r.below(10)) {
	case 0: case 1: case 2: case 3: case 4: case 5: return r.pick(kCommands).cmd;
	case 6: return 0x7300 + static_cast<unsigned>(r.below(0x100));
	case 7: return 0x7200 + static_cast<unsigned>(r.below(0x300));
	case 8: return (static_cast<unsigned>(r.below(4)) << 30) | (static_cast<unsigned>(r.below(0x4000)) << 16) |
		       r.pick(kCommands).cmd;
	default: return static_cast<unsigned>(r.below(0x100)) | (r.chance(50) ? 0x73000000u : 0x00730000u);
	}
}

// The argument: a value (small, near a limit, with high bits) or a pointer
// of some kind.
unsigned long random_argument(rng &r, const hostile_memory &m, pointer_kind *kind)
{
	static const unsigned long values[] = {0, 1, 2, 3, 4, 8, 9, 64, 128, 129, 511, 512, 65000, 65001,
					       0xffffffffu, 0x100000001ul, ~0ul, 0x1F901F40};
	*kind = stress::PTR_KIND_COUNT;
	if (r.chance(40)) {
		*kind = static_cast<pointer_kind>(r.below(stress::PTR_KIND_COUNT));
		return m.pointer(*kind, r);
	}
	return r.chance(70) ? r.pick(values) : r.next();
}

// "" when the result is one the interface documents for this command and
// argument, else why not.
std::string check_result(unsigned cmd, unsigned long arg, pointer_kind kind, const hostile_memory &m,
			 long res)
{
	const uint32_t v = static_cast<uint32_t>(arg);
	const bool bad_ptr = kind == stress::PTR_KIND_COUNT ? m.room(arg) == 0 : hostile_memory::hostile(kind);
	const size_t room = m.room(arg);
	auto want = [&](long expected) { return res == expected ? "" : "expected " + std::to_string(expected); };
	switch (cmd) {
	case PPM_IOCTL_DISABLE_DROPPING_MODE:
	case PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN:
	case PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN:
	case PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE:
	case PPM_IOCTL_SET_STATSD_PORT:
	case PPM_IOCTL_DROP_FAILED_CALLS:
	case PPM_IOCTL_KEEP_FAILED_CALLS:
		return want(0);
	case PPM_IOCTL_ENABLE_DROPPING_MODE:
		return want(ppm_sampling_ratio_valid(v) ? 0 : -EINVAL);
	case PPM_IOCTL_SET_SNAPLEN:
		return want(v <= PPM_MAX_SNAPLEN ? 0 : -EINVAL);
	case PPM_IOCTL_ENABLE_SYSCALL:
	case PPM_IOCTL_DISABLE_SYSCALL:
		return want(v <= PPM_MAX_SYSCALL_NR ? 0 : -EINVAL);
	case PPM_IOCTL_ATTACH_TRACEPOINT:
	case PPM_IOCTL_DETACH_TRACEPOINT:
		return want(v <= PPM_MAX_TP_CODE ? 0 : -EINVAL);
	case PPM_IOCTL_QUERY_CURRENT_TID:
		return want(syscall(SYS_gettid));
	case PPM_IOCTL_QUERY_CURRENT_PID:
		return want(getpid());
	case PPM_IOCTL_QUERY_VTID:
		if (v == static_cast<uint32_t>(syscall(SYS_gettid)))
			return want(syscall(SYS_gettid));
		return res >= 0 || res == -EINVAL ? "" : "expected a thread id or -EINVAL";
	case PPM_IOCTL_QUERY_VPID:
		if (v == static_cast<uint32_t>(syscall(SYS_gettid)))
			return want(getpid());
		return res >= 0 || res == -EINVAL ? "" : "expected a process id or -EINVAL";
	case PPM_IOCTL_QUERY_API_VERSION:
	case PPM_IOCTL_QUERY_SCHEMA_VERSION:
		if (bad_ptr)
			return want(-EINVAL);
		if (room >= 8) {
			uint64_t got;
			memcpy(&got, reinterpret_cast<const void *>(arg), 8);
			const uint64_t exp = cmd == PPM_IOCTL_QUERY_API_VERSION ? PPM_API_VERSION : PPM_SCHEMA_VERSION;
			if (res == 0 && got != exp)
				return "stored another version";
			return want(0);
		}
		return want(-EINVAL);
	case PPM_IOCTL_QUERY_DRIVER_VERSION:
		if (bad_ptr)
			return want(-EINVAL);
		if (room >= PPM_DRIVER_VERSION_LEN) {
			if (res == 0 && memcmp(reinterpret_cast<const void *>(arg), PPM_DRIVER_VERSION,
					       PPM_DRIVER_VERSION_LEN) != 0)
				return "stored another version text";
			return want(0);
		}
		return want(-EINVAL);
	case PPM_IOCTL_QUERY_TRACEPOINT_HITS:
		if (bad_ptr)
			return want(-EINVAL);
		return want(room >= 8 * static_cast<size_t>(vm::possible_cpus()) ? 0 : -EINVAL);
	case PPM_IOCTL_GET_PROCLIST:
		if (bad_ptr)
			return want(-EINVAL);
		return res == 0 || res == -ENOSPC || res == -EINVAL ? "" : "expected 0, -ENOSPC or -EINVAL";
	case PPM_IOCTL_SET_CAPTURE_EXTRAS:
		/* The whole argument is the set: any unknown bit is refused. */
		return want((arg & ~static_cast<unsigned long>(PPM_EXTRAS_KNOWN)) == 0 ? 0 : -EINVAL);
	case PPM_IOCTL_QUERY_CAPTURE_EXTRAS:
		return res >= 0 && res <= static_cast<long>(PPM_EXTRAS_KNOWN) ? "" : "expected the settings' bits";
	default:
		return want(-ENOTTY);
	}
}

class StressInterfaceFuzz : public vm::loaded_module {
protected:
	std::string params() const override { return "g_buffer_bytes_dim=" + std::to_string(kRingBytes); }

	void SetUp() override
	{
		vm::loaded_module::SetUp();
		// Every refusal the fuzz provokes is logged; these are the
		// documented ones.
		for (const char *p : {"orvik: invalid ", "orvik: Invalid mmap size ", "orvik: remap_pfn_range failed (1)",
				      "orvik: attempting to close unopened device", "orvik: corrupted filler for event type ",
				      "orvik: consumer:"})
			allow_error(p);
		kmsg_ = std::make_unique<vm::log_cursor>();
	}

	// Kernel complaints since the last look.
	void expect_quiet_kernel(const char *when)
	{
		for (const auto &r : kmsg_->take())
			EXPECT_FALSE(is_kernel_complaint(r.text)) << when << ": " << r.text;
	}

	std::unique_ptr<vm::log_cursor> kmsg_;
};

// A proclist buffer in the scratch area with a random capacity.
void prepare_argument(unsigned cmd, unsigned long arg, const hostile_memory &m, rng &r)
{
	if (cmd != PPM_IOCTL_GET_PROCLIST || m.room(arg) < 16)
		return;
	static const uint64_t caps[] = {0, 1, 2, 5, 100, 1000000, 1000001, ~0ull};
	uint64_t cap = r.pick(caps);
	memcpy(reinterpret_cast<uint8_t *>(arg) + 8, &cap, 8);
}

TEST_F(StressInterfaceFuzz, RandomCommandsGiveOnlyDocumentedResults)
{
	rng r(stress::run_seed("interface fuzz: commands"));
	const long seconds = stress::env_number("ORVIK_FUZZ_SECONDS", 6);
	alarm(static_cast<unsigned>(10 * seconds + 120));
	hostile_memory m(8 * kPage);
	vm::consumer_rings rings(kRingBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());

	const uint64_t end = stress::now_ns() + static_cast<uint64_t>(seconds) * 1000000000ull;
	uint64_t n = 0, refused = 0;
	int reported = 0;
	while (stress::now_ns() < end) {
		const unsigned cmd = random_command(r);
		pointer_kind kind;
		const unsigned long arg = random_argument(r, m, &kind);
		prepare_argument(cmd, arg, m, r);
		const int fd = rings.ring(static_cast<int>(r.below(static_cast<uint64_t>(rings.cpus())))).fd;
		const long res = vm::ctl(fd, cmd, arg);
		n++;
		refused += res < 0;
		const std::string why = check_result(cmd, arg, kind, m, res);
		if (!why.empty() && reported++ < 20)
			ADD_FAILURE() << "command 0x" << std::hex << cmd << " argument 0x" << arg << std::dec
				      << " (pointer kind " << kind << "): result " << res << ", " << why;
		if ((n & 255) == 0)
			expect_quiet_kernel("commands");
	}
	printf("interface fuzz: %llu commands, %llu refused\n", (unsigned long long)n, (unsigned long long)refused);
	for (unsigned tp = 0; tp <= PPM_MAX_TP_CODE; tp++)
		rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, tp);
	rings.close_all();
	expect_quiet_kernel("commands");
	alarm(0);
}

// What a mapping request may give: 0 when it maps, else an errno. The
// kernel's own checks come first (length, offset alignment, address
// space); then the module's: offset 0, one page for the ring info, exactly
// twice the area, read-only, for the data.
bool mmap_result_ok(int err, size_t len, off_t off, int prot, uint32_t ring_bytes)
{
	if (len == 0 || (off & (kPage - 1)) != 0)
		return err == EINVAL;
	const size_t span = (len + kPage - 1) / kPage * kPage;
	if (span >= (1ull << 40))
		return err == ENOMEM || err == EIO;
	if (off != 0)
		return err == EIO;
	if (span <= kPage)
		return err == 0;
	if (span != 2ull * ring_bytes)
		return err == EIO;
	return err == ((prot & PROT_WRITE) ? EIO : 0);
}

TEST_F(StressInterfaceFuzz, RandomMappingsAndTheirChangesAreRefusedOrSafe)
{
	rng r(stress::run_seed("interface fuzz: mappings"));
	const long seconds = stress::env_number("ORVIK_FUZZ_SECONDS", 6);
	alarm(static_cast<unsigned>(10 * seconds + 120));
	vm::consumer_rings rings(kRingBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	// A capture of this process's own calls writes into the rings while
	// they are mapped, unmapped and moved.
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, 222 /* mmap */));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, 215 /* munmap */));
	ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));

	const size_t S = kRingBytes;
	const size_t lengths[] = {1, 100, kPage - 1, kPage, kPage + 1, 2 * kPage, S, 2 * S - 1, 2 * S,
				  2 * S + 1, 2 * S + kPage, 4 * S, 1ull << 40};
	const off_t offsets[] = {0, 0, 0, 0, static_cast<off_t>(kPage), static_cast<off_t>(2 * S), 1, 4095};
	const int prots[] = {PROT_READ, PROT_READ | PROT_WRITE, PROT_WRITE, PROT_NONE, PROT_READ | PROT_EXEC,
			     PROT_READ | PROT_WRITE | PROT_EXEC};
	const int flag_sets[] = {MAP_SHARED, MAP_SHARED, MAP_PRIVATE, MAP_SHARED | MAP_POPULATE,
				 MAP_SHARED | MAP_NORESERVE, MAP_SHARED | MAP_LOCKED};

	const uint64_t end = stress::now_ns() + static_cast<uint64_t>(seconds) * 1000000000ull;
	uint64_t n = 0, mapped = 0, changed = 0;
	int reported = 0;
	while (stress::now_ns() < end) {
		const int fd = rings.ring(static_cast<int>(r.below(static_cast<uint64_t>(rings.cpus())))).fd;
		size_t len = r.chance(85) ? r.pick(lengths) : 1 + r.below(4 * S);
		const off_t off = r.pick(offsets);
		int prot = r.pick(prots);
		const int flags = r.pick(flag_sets);
		void *p = mmap(nullptr, len, prot, flags, fd, off);
		const int err = p == MAP_FAILED ? errno : 0;
		n++;
		if (!mmap_result_ok(err, len, off, prot, kRingBytes) && reported++ < 20)
			ADD_FAILURE() << "mmap len " << len << " off " << off << " prot " << prot << " flags 0x"
				      << std::hex << flags << std::dec << ": " << (err ? strerror(err) : "mapped");
		if (err)
			continue;
		mapped++;
		const size_t span = (len + kPage - 1) / kPage * kPage;
		volatile const uint8_t *b = static_cast<const uint8_t *>(p);
		if (prot & PROT_READ)
			for (size_t o = 0; o < span; o += kPage)
				(void)b[o];
		// Changes of the mapping: the area never becomes writable.
		switch (r.below(3)) {
		case 0: {
			const int np = r.pick(prots);
			const int rc = mprotect(p, span, np) == 0 ? 0 : errno;
			const bool data = span == 2 * S;
			const int w = data && (np & PROT_WRITE) ? EACCES : 0;
			if (rc != w && reported++ < 20)
				ADD_FAILURE() << "mprotect of a " << span << "-byte mapping to " << np << ": "
					      << (rc ? strerror(rc) : "done") << ", expected "
					      << (w ? strerror(w) : "done");
			if (rc == 0)
				prot = np;
			changed++;
			break;
		}
		case 1: {
			const size_t nl = r.chance(50) ? span / 2 : span * 2;
			void *q = mremap(p, span, nl, r.chance(50) ? MREMAP_MAYMOVE : 0);
			if (q != MAP_FAILED) {
				if (nl > span && reported++ < 20)
					ADD_FAILURE() << "a " << span << "-byte ring mapping grew to " << nl;
				p = q;
				len = nl;
				if (prot & PROT_READ) {
					volatile const uint8_t *c = static_cast<const uint8_t *>(q);
					for (size_t o = 0; o < nl; o += kPage)
						(void)c[o];
				}
			} else {
				EXPECT_TRUE(errno == EFAULT || errno == ENOMEM || errno == EINVAL) << strerror(errno);
				len = span;
			}
			changed++;
			break;
		}
		default:
			break;
		}
		// The consumer's own tail, hostile: the module must keep writing
		// only inside the area.
		if (span == kPage && (prot & PROT_WRITE) && (flags & MAP_SHARED) && r.chance(30)) {
			auto *info = static_cast<ppm_ring_info *>(p);
			static const uint32_t tails[] = {0, 1, 7, 0xffffffffu, static_cast<uint32_t>(S),
							 static_cast<uint32_t>(S - 1), 0x80000000u};
			__atomic_store_n(&info->tail, r.pick(tails), __ATOMIC_RELEASE);
		}
		munmap(p, (len + kPage - 1) / kPage * kPage);
		if ((n & 127) == 0)
			expect_quiet_kernel("mappings");
	}
	printf("interface fuzz: %llu mappings asked, %llu made, %llu changed\n", (unsigned long long)n,
	       (unsigned long long)mapped, (unsigned long long)changed);
	EXPECT_GT(mapped, 0u);
	rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT);
	rings.close_all();
	expect_quiet_kernel("mappings");
	alarm(0);
}

// Opens of every minor (and of minors no CPU has, through nodes of our
// own), in every mode, opened and closed in random order by this task and
// by forked children holding inherited descriptors.
TEST_F(StressInterfaceFuzz, EveryMinorOpensAndClosesInAnyOrder)
{
	allow_error("orvik: invalid operation: attempting to open device ");
	rng r(stress::run_seed("interface fuzz: opens"));
	const int n = vm::possible_cpus();
	struct stat st;
	ASSERT_EQ(0, stat("/dev/orvik0", &st));
	const unsigned major_nr = major(st.st_rdev);
	// Nodes for minors beyond the possible CPUs.
	std::vector<std::string> paths;
	for (int i = 0; i < n; i++)
		paths.push_back("/dev/orvik" + std::to_string(i));
	for (unsigned minor_nr : {static_cast<unsigned>(n), static_cast<unsigned>(n + 1), 255u, 1048575u}) {
		std::string p = "/tmp/orvik-minor-" + std::to_string(minor_nr);
		unlink(p.c_str());
		ASSERT_EQ(0, mknod(p.c_str(), S_IFCHR | 0400, makedev(major_nr, minor_nr))) << strerror(errno);
		paths.push_back(p);
	}
	const int modes[] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_NONBLOCK, O_RDONLY | O_NONBLOCK};
	std::vector<int> fds(paths.size(), -1);
	int reported = 0;
	for (int round = 0; round < 3000; round++) {
		const size_t i = r.below(paths.size());
		if (fds[i] >= 0 && r.chance(60)) {
			EXPECT_EQ(0, close(fds[i]));
			fds[i] = -1;
			continue;
		}
		const int fd = open(paths[i].c_str(), r.pick(modes) | O_CLOEXEC);
		const int err = fd < 0 ? errno : 0;
		// A CPU's device opens once per task; a minor without CPU never.
		const int want = i >= static_cast<size_t>(n) ? ENXIO : fds[i] >= 0 ? EBUSY : 0;
		if (err != want && reported++ < 20)
			ADD_FAILURE() << "open " << paths[i] << ": " << (err ? strerror(err) : "opened") << ", expected "
				      << (want ? strerror(want) : "opened");
		if (fd >= 0 && fds[i] < 0)
			fds[i] = fd;
		else if (fd >= 0)
			close(fd);
		// Now and then a child takes the open descriptors with it: its
		// commands reach this task's consumer, and whichever of the two
		// closes last releases the device.
		if (round % 200 == 199) {
			pid_t p = fork();
			if (p == 0) {
				int bad = 0;
				for (int fdc : fds)
					if (fdc >= 0 && vm::ctl(fdc, PPM_IOCTL_QUERY_CURRENT_TID) != syscall(SYS_gettid))
						bad++;
				_exit(bad);
			}
			int status = 0;
			ASSERT_EQ(p, waitpid(p, &status, 0));
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		}
	}
	// The last close of a device comes from a child, after this task closed.
	pid_t p = fork();
	if (p == 0) {
		stress::sleep_ms(50);
		_exit(0);
	}
	for (int &fd : fds)
		if (fd >= 0)
			close(fd);
	waitpid(p, nullptr, 0);
	for (size_t i = static_cast<size_t>(n); i < paths.size(); i++)
		unlink(paths[i].c_str());
	expect_quiet_kernel("opens");
}

// ---- descriptors that leave their task --------------------------------------

int send_fd(int sock, int fd)
{
	char byte = 'f';
	iovec iov{&byte, 1};
	char ctl[CMSG_SPACE(sizeof(int))] = {};
	msghdr msg{};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = ctl;
	msg.msg_controllen = sizeof(ctl);
	cmsghdr *c = CMSG_FIRSTHDR(&msg);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof(int));
	memcpy(CMSG_DATA(c), &fd, sizeof(int));
	return sendmsg(sock, &msg, 0) == 1 ? 0 : errno;
}

int receive_fd(int sock)
{
	char byte;
	iovec iov{&byte, 1};
	char ctl[CMSG_SPACE(sizeof(int))] = {};
	msghdr msg{};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = ctl;
	msg.msg_controllen = sizeof(ctl);
	if (recvmsg(sock, &msg, 0) != 1)
		return -1;
	cmsghdr *c = CMSG_FIRSTHDR(&msg);
	if (!c || c->cmsg_type != SCM_RIGHTS)
		return -1;
	int fd;
	memcpy(&fd, CMSG_DATA(c), sizeof(int));
	return fd;
}

// What the unprivileged holder of a passed descriptor found, in order.
enum holder_step : int {
	H_OK = 0,
	H_NO_FD = 10,
	H_SETUID,
	H_OPENED_ITSELF,  // it could open a device node: it must not
	H_TID,            // a command did not act for the caller
	H_ENABLE,         // the consumer's settings could not be changed
	H_MAP_INFO,
	H_MAP_DATA,
	H_MAP_DATA_WRITABLE,
	H_NO_RECORDS,     // its own calls did not reach the ring it maps
};

TEST_F(StressInterfaceFuzz, APassedDescriptorCarriesItsConsumersRights)
{
	const int n = vm::possible_cpus();
	const int cpu = n > 1 ? 1 : 0;
	vm::consumer_rings rings(kRingBytes);
	ASSERT_EQ(n, rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	int sv[2];
	ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
	int go[2];
	ASSERT_EQ(0, pipe(go));

	pid_t child = fork();
	if (child == 0) {
		close(sv[0]);
		close(go[1]);
		// Unprivileged before the descriptor arrives.
		rings.close_all();
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(H_SETUID);
		if (open("/dev/orvik0", O_RDWR) >= 0 || errno != EACCES)
			_exit(H_OPENED_ITSELF);
		int fd = receive_fd(sv[1]);
		if (fd < 0)
			_exit(H_NO_FD);
		if (vm::ctl(fd, PPM_IOCTL_QUERY_CURRENT_TID) != syscall(SYS_gettid))
			_exit(H_TID);
		if (vm::ctl(fd, PPM_IOCTL_ENABLE_SYSCALL, stress::NR_getppid) != 0 ||
		    vm::ctl(fd, PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT) != 0)
			_exit(H_ENABLE);
		void *info = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		if (info == MAP_FAILED)
			_exit(H_MAP_INFO);
		if (mmap(nullptr, 2 * kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) != MAP_FAILED ||
		    errno != EIO)
			_exit(H_MAP_DATA_WRITABLE);
		void *data = mmap(nullptr, 2 * kRingBytes, PROT_READ, MAP_SHARED, fd, 0);
		if (data == MAP_FAILED)
			_exit(H_MAP_DATA);
		if (!vm::pin_to_cpu(cpu))
			_exit(H_NO_RECORDS);
		for (int i = 0; i < 5; i++)
			syscall(SYS_getppid);
		// Its own records, read through its own mapping.
		const auto *ri = static_cast<const ppm_ring_info *>(info);
		const uint32_t head = __atomic_load_n(&ri->head, __ATOMIC_ACQUIRE);
		uint32_t off = ri->tail;
		int mine = 0;
		while (off != head) {
			ppm_event_header h;
			memcpy(&h, static_cast<const uint8_t *>(data) + off, sizeof(h));
			mine += h.thread_id == static_cast<uint64_t>(syscall(SYS_gettid)) && h.event_type == 1;
			off = (off + h.record_length) % kRingBytes;
		}
		if (mine < 5)
			_exit(H_NO_RECORDS);
		// Holds the descriptor until told.
		char c;
		(void)!read(go[0], &c, 1);
		_exit(H_OK);
	}
	close(sv[1]);
	close(go[0]);
	ASSERT_EQ(0, send_fd(sv[0], rings.ring(cpu).fd));
	// This task lets go of everything; the child's descriptor holds the
	// module.
	stress::sleep_ms(300);
	rings.close_all();
	EXPECT_NE(0, vm::unload_module()) << "removed while a passed descriptor was open";
	EXPECT_TRUE(vm::module_loaded());
	close(go[1]);
	int status = 0;
	ASSERT_EQ(child, waitpid(child, &status, 0));
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(H_OK, WEXITSTATUS(status)) << "holder step " << WEXITSTATUS(status);
	close(sv[0]);
	// The module goes once nothing holds it, and comes back for the
	// fixture.
	EXPECT_EQ(0, vm::unload_module());
	ASSERT_EQ(0, vm::load_module(params()));
	expect_quiet_kernel("passed descriptor");
}

// The module stays while a descriptor, a mapping alone, or a child's
// inherited descriptor holds it, and goes as soon as none does.
TEST_F(StressInterfaceFuzz, RemovalIsRefusedWhileAnythingHoldsTheModule)
{
	struct holder {
		const char *name;
		int kind;
	};
	for (const holder h : {holder{"an open descriptor", 0}, holder{"a mapping alone", 1},
			       holder{"a child's inherited descriptor", 2}}) {
		SCOPED_TRACE(h.name);
		int fd = open("/dev/orvik0", O_RDWR | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		void *info = nullptr;
		pid_t child = -1;
		int go[2] = {-1, -1};
		if (h.kind == 1) {
			info = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
			ASSERT_NE(MAP_FAILED, info);
			close(fd);
			fd = -1;
		} else if (h.kind == 2) {
			ASSERT_EQ(0, pipe(go));
			child = fork();
			if (child == 0) {
				char c;
				close(go[1]);
				(void)!read(go[0], &c, 1);
				_exit(0);
			}
			close(go[0]);
			close(fd);
			fd = -1;
		}
		const int err = vm::unload_module();
		EXPECT_TRUE(err == EWOULDBLOCK || err == EBUSY) << strerror(err);
		EXPECT_TRUE(vm::module_loaded());
		if (fd >= 0)
			close(fd);
		if (info)
			munmap(info, kPage);
		if (child > 0) {
			close(go[1]);
			waitpid(child, nullptr, 0);
		}
		EXPECT_EQ(0, vm::unload_module());
		ASSERT_EQ(0, vm::load_module(params()));
	}
	expect_quiet_kernel("removal");
}

} // namespace
