// The captured system calls made with hostile pointers and sizes: unmapped
// memory, kernel addresses, pages without access, buffers and strings that
// run into a page the process may not touch. The module must not warn,
// and every event must still be produced or counted: on the CPU the caller
// runs on, the caller's records plus the ring's counted drops cover every
// call it made, and every ring accounts for its events exactly.
//
// ORVIK_FUZZ_SECONDS (default 6) is the time of the calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "module_fixture.h"
#include "ring_access.h"
#include "stress_hostile.h"
#include "stress_rings.h"
#include "tables/ioctl_abi.h"

namespace {

using stress::hostile_memory;
using stress::pointer_kind;
using stress::rng;

/* The kernel's page: 4 KiB or 16 KiB on the kernels the tests boot. */
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// Native arm64 numbers of the calls made here.
constexpr unsigned NR_getcwd = 17, NR_mkdirat = 34, NR_unlinkat = 35, NR_faccessat = 48,
		   NR_readv = 65, NR_writev = 66, NR_pread64 = 67, NR_pwrite64 = 68,
		   NR_readlinkat = 78, NR_newfstatat = 79, NR_bind = 200, NR_connect = 203,
		   NR_sendto = 206, NR_recvfrom = 207, NR_setsockopt = 208, NR_getsockopt = 209,
		   NR_sendmsg = 211, NR_recvmsg = 212, NR_execve = 221, NR_recvmmsg = 243,
		   NR_sendmmsg = 269, NR_openat2 = 437;

const unsigned kCalls[] = {stress::NR_read, stress::NR_write, NR_pread64, NR_pwrite64, NR_readv, NR_writev,
			   stress::NR_openat, NR_openat2, stress::NR_close, NR_connect, NR_bind, NR_sendto,
			   NR_recvfrom, NR_sendmsg, NR_recvmsg, NR_sendmmsg, NR_recvmmsg, NR_setsockopt,
			   NR_getsockopt, stress::NR_ppoll, stress::NR_nanosleep, NR_getcwd, NR_newfstatat,
			   NR_faccessat, NR_readlinkat, NR_mkdirat, NR_unlinkat, NR_execve};

struct calls_report {
	std::atomic<int> started, done;
	uint64_t start_ns; // the first call is made after this stamp
	uint64_t calls;  // system calls made in the loop
	uint64_t enters; // of which record an enter event too
	uint64_t by_nr[512];
	uint64_t current[7]; // the call being made: number and arguments
	int64_t last[8][2];  // the calls before it: number and result
};

// The descriptors a call may get: real ones of several kinds, and numbers
// that are none.
struct descriptors {
	int devnull, zero, udp, unix_dgram, pipe_r, pipe_w, dir;
	int pick(rng &r) const
	{
		const int all[] = {devnull, zero, udp, unix_dgram, pipe_r, pipe_w, dir, -1, 1000, 0x7fffffff,
				   -100 /* AT_FDCWD */};
		return all[r.below(sizeof(all) / sizeof(all[0]))];
	}
};

class caller {
public:
	caller(const hostile_memory &m, const descriptors &d, rng &r, calls_report &rep)
		: m_(m), d_(d), r_(r), rep_(rep)
	{
	}

	// One random call of the list.
	void one()
	{
		const unsigned nr = r_.pick(kCalls);
		switch (nr) {
		case stress::NR_read:
		case stress::NR_write:
		case NR_pread64:
		case NR_pwrite64: {
			uintptr_t p;
			const size_t n = buffer(&p, nr != stress::NR_write && nr != NR_pwrite64);
			call(nr, static_cast<unsigned long>(d_.pick(r_)), p, n, r_.below(1u << 20));
			break;
		}
		case NR_readv:
		case NR_writev:
			call(nr, static_cast<unsigned long>(d_.pick(r_)), iovecs(nr == NR_readv), r_.below(8) + (r_.chance(5) ? 2000 : 0));
			break;
		case stress::NR_openat: {
			const long fd = call(nr, static_cast<unsigned long>(d_.pick(r_)), path(), open_flags(), 0600);
			if (fd >= 0)
				call(stress::NR_close, static_cast<unsigned long>(fd));
			break;
		}
		case NR_openat2: {
			uintptr_t how;
			const size_t n = buffer(&how, false);
			if (m_.room(how) >= 24) {
				const uint64_t h[3] = {static_cast<uint64_t>(open_flags()) & ~static_cast<uint64_t>(O_CREAT), 0,
						       r_.below(32)};
				memcpy(reinterpret_cast<void *>(how), h, 24);
			}
			const long fd = call(nr, static_cast<unsigned long>(d_.pick(r_)), path(), how, r_.chance(80) ? 24 : n);
			if (fd >= 0)
				call(stress::NR_close, static_cast<unsigned long>(fd));
			break;
		}
		case stress::NR_close:
			// Never one of ours: numbers no descriptor has.
			call(nr, 1000 + r_.below(100));
			break;
		case NR_connect:
		case NR_bind: {
			uintptr_t a;
			const size_t n = buffer(&a, false);
			if (m_.room(a) >= sizeof(sockaddr_un) && r_.chance(50))
				fill_address(a);
			call(nr, static_cast<unsigned long>(r_.chance(50) ? d_.udp : d_.unix_dgram), a,
			     r_.chance(70) ? r_.below(130) : n);
			break;
		}
		case NR_sendto:
		case NR_recvfrom: {
			uintptr_t b, a;
			const size_t n = buffer(&b, nr == NR_recvfrom);
			buffer(&a, nr == NR_recvfrom);
			if (nr == NR_sendto && m_.room(a) >= sizeof(sockaddr_un) && r_.chance(50))
				fill_address(a);
			uintptr_t alen = 0;
			if (nr == NR_recvfrom) {
				alen = m_.pointer(static_cast<pointer_kind>(r_.below(stress::PTR_KIND_COUNT)), r_);
				if (m_.room(alen) >= 4) {
					const uint32_t v = static_cast<uint32_t>(r_.below(256));
					memcpy(reinterpret_cast<void *>(alen), &v, 4);
				}
			}
			call(nr, static_cast<unsigned long>(r_.chance(50) ? d_.udp : d_.unix_dgram), b, n,
			     MSG_DONTWAIT | (r_.chance(20) ? MSG_TRUNC : 0), a, nr == NR_recvfrom ? alen : r_.below(130));
			break;
		}
		case NR_sendmsg:
		case NR_recvmsg:
			call(nr, static_cast<unsigned long>(r_.chance(50) ? d_.udp : d_.unix_dgram), message(nr == NR_recvmsg),
			     MSG_DONTWAIT);
			break;
		case NR_sendmmsg:
		case NR_recvmmsg: {
			uintptr_t v;
			const size_t n = buffer(&v, false);
			if (m_.room(v) >= 2 * 64) {
				// Two message headers (with their lengths) of hostile parts.
				for (int i = 0; i < 2; i++) {
					const msghdr h = header(nr == NR_recvmmsg);
					memcpy(reinterpret_cast<uint8_t *>(v) + 64 * i, &h, sizeof(h));
				}
			}
			static const timespec zero{0, 0};
			call(nr, static_cast<unsigned long>(r_.chance(50) ? d_.udp : d_.unix_dgram), v,
			     r_.chance(80) ? r_.below(4) : n, MSG_DONTWAIT,
			     nr == NR_recvmmsg && r_.chance(50) ? reinterpret_cast<uintptr_t>(&zero) : unreadable());
			break;
		}
		case NR_setsockopt:
		case NR_getsockopt: {
			uintptr_t v, l = 0;
			const size_t n = buffer(&v, nr == NR_getsockopt);
			if (nr == NR_getsockopt) {
				l = m_.pointer(static_cast<pointer_kind>(r_.below(stress::PTR_KIND_COUNT)), r_);
				if (m_.room(l) >= 4) {
					const uint32_t len = static_cast<uint32_t>(r_.below(512));
					memcpy(reinterpret_cast<void *>(l), &len, 4);
				}
			}
			static const int levels[] = {SOL_SOCKET, IPPROTO_IP, IPPROTO_UDP, 0, 12345};
			static const int names[] = {SO_RCVBUF, SO_SNDBUF, SO_RCVTIMEO_OLD, SO_LINGER, SO_ATTACH_FILTER,
						    IP_TOS, IP_OPTIONS, 1, 99999};
			call(nr, static_cast<unsigned long>(r_.chance(50) ? d_.udp : d_.unix_dgram),
			     static_cast<unsigned long>(r_.pick(levels)), static_cast<unsigned long>(r_.pick(names)), v,
			     nr == NR_getsockopt ? l : (r_.chance(70) ? r_.below(64) : n));
			break;
		}
		case stress::NR_ppoll: {
			static const timespec zero{0, 0};
			uintptr_t fds;
			const size_t n = buffer(&fds, true);
			// Never a wait: the timeout is zero or a pointer that fails.
			const unsigned long nfds = r_.chance(80) ? r_.below(8) : n;
			const uintptr_t tmo = r_.chance(50) ? reinterpret_cast<uintptr_t>(&zero) : unreadable();
			const uintptr_t mask = r_.chance(50) ? 0 : hostile();
			call(nr, fds, nfds, tmo, mask, 8);
			break;
		}
		case stress::NR_nanosleep: {
			static const timespec zero{0, 0};
			call(nr, r_.chance(30) ? reinterpret_cast<uintptr_t>(&zero) : hostile(), hostile());
			break;
		}
		case NR_getcwd: {
			uintptr_t p;
			const size_t n = buffer(&p, true);
			call(nr, p, n);
			break;
		}
		case NR_newfstatat:
		case NR_faccessat:
		case NR_readlinkat: {
			uintptr_t b;
			const size_t n = buffer(&b, true);
			call(nr, static_cast<unsigned long>(d_.pick(r_)), path(), nr == NR_faccessat ? r_.below(8) : b,
			     nr == NR_readlinkat ? n : r_.below(0x2000));
			break;
		}
		case NR_mkdirat:
		case NR_unlinkat:
			// Names inside the scratch directory, or hostile pointers.
			call(nr, static_cast<unsigned long>(d_.dir), path(), nr == NR_mkdirat ? 0700 : (r_.chance(50) ? 0x200 : 0));
			break;
		default: /* execve: never a program that exists */
			call(nr, r_.chance(50) ? hostile() : reinterpret_cast<uintptr_t>("/orvik-no-such-program"), hostile(),
			     hostile());
			break;
		}
	}

private:
	long call(unsigned nr, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0, unsigned long d = 0,
		  unsigned long e = 0, unsigned long f = 0)
	{
		const uint64_t now[7] = {nr, a, b, c, d, e, f};
		memcpy(rep_.current, now, sizeof(now));
		const long r = syscall(nr, a, b, c, d, e, f);
		rep_.last[rep_.calls % 8][0] = nr;
		rep_.last[rep_.calls % 8][1] = r < 0 ? -errno : r;
		rep_.calls++;
		rep_.by_nr[nr]++;
		rep_.enters += nr == stress::NR_openat || nr == NR_connect || nr == NR_openat2;
		return r;
	}

	// A pointer the kernel cannot read (never null: a null timeout waits).
	uintptr_t unreadable()
	{
		return m_.pointer(static_cast<pointer_kind>(stress::PTR_KERNEL + r_.below(3)), r_);
	}

	uintptr_t hostile()
	{
		return m_.pointer(static_cast<pointer_kind>(r_.below(stress::PTR_READ_ONLY + 1)), r_);
	}

	// A buffer pointer and a size: within the scratch area, running past
	// its end, or hostile with any size.
	size_t buffer(uintptr_t *p, bool written)
	{
		static const size_t sizes[] = {0, 1, 2, 7, 64, 4095, 4096, 65536, 1u << 20, ~0ul, 0x7fffffff};
		const pointer_kind k = static_cast<pointer_kind>(r_.below(stress::PTR_KIND_COUNT));
		*p = m_.pointer(k, r_);
		const size_t room = m_.room(*p);
		if (room && r_.chance(written ? 90 : 60))
			return r_.below(room + 1);
		// Past the end (the kernel writes what fits and faults), or any size.
		return r_.chance(50) ? room + 1 + r_.below(64) : r_.pick(sizes);
	}

	uintptr_t iovecs(bool written)
	{
		uintptr_t v;
		buffer(&v, false);
		if (m_.room(v) >= 8 * sizeof(iovec)) {
			iovec io[8];
			for (auto &i : io) {
				uintptr_t b;
				i.iov_len = buffer(&b, written);
				i.iov_base = reinterpret_cast<void *>(b);
			}
			memcpy(reinterpret_cast<void *>(v), io, sizeof(io));
		}
		return v;
	}

	// A message header in the scratch area (its own page), or a hostile pointer.
	uintptr_t message(bool written)
	{
		if (r_.chance(20))
			return hostile();
		const msghdr h = header(written);
		uint8_t *slot = m_.scratch() + 7 * kPage;
		memcpy(slot, &h, sizeof(h));
		return reinterpret_cast<uintptr_t>(slot);
	}

	// A message header whose parts are any kind of memory.
	msghdr header(bool written)
	{
		msghdr h{};
		uintptr_t name, ctl;
		h.msg_namelen = static_cast<socklen_t>(buffer(&name, written) & 0xff);
		h.msg_name = reinterpret_cast<void *>(name);
		h.msg_iov = reinterpret_cast<iovec *>(iovecs(written));
		h.msg_iovlen = r_.below(4);
		h.msg_controllen = buffer(&ctl, written) & 0xfff;
		h.msg_control = reinterpret_cast<void *>(ctl);
		return h;
	}

	void fill_address(uintptr_t a)
	{
		if (r_.chance(50)) {
			sockaddr_in in{};
			in.sin_family = AF_INET;
			in.sin_port = htons(static_cast<uint16_t>(r_.below(65536)));
			in.sin_addr.s_addr = htonl(r_.chance(50) ? INADDR_LOOPBACK : static_cast<uint32_t>(r_.next()));
			memcpy(reinterpret_cast<void *>(a), &in, sizeof(in));
		} else {
			sockaddr_un un{};
			un.sun_family = r_.chance(90) ? AF_UNIX : static_cast<sa_family_t>(r_.below(64));
			snprintf(un.sun_path, sizeof(un.sun_path), "/tmp/orvik-umem/s%u", static_cast<unsigned>(r_.below(4)));
			memcpy(reinterpret_cast<void *>(a), &un, sizeof(un));
		}
	}

	// A path: hostile, running unterminated into the page without access,
	// ending exactly before it, or a short name of the scratch directory.
	uintptr_t path()
	{
		static const char *const names[] = {"f0", "f1", "d0", "d0/f2", "", "no/such/dir", "f0/"};
		switch (r_.below(5)) {
		case 0: return hostile();
		case 1: return reinterpret_cast<uintptr_t>(m_.unterminated_at_page_end());
		case 2: return reinterpret_cast<uintptr_t>(m_.string_at_page_end(r_.pick(names)));
		default: return reinterpret_cast<uintptr_t>(r_.pick(names));
		}
	}

	int open_flags()
	{
		static const int flags[] = {O_RDONLY, O_WRONLY | O_CREAT, O_RDWR | O_CREAT | O_TRUNC, O_DIRECTORY,
					    O_PATH, O_RDONLY | O_NOFOLLOW, O_WRONLY | O_APPEND | O_CREAT, O_CREAT | O_EXCL};
		return r_.pick(flags) | O_CLOEXEC | O_NONBLOCK;
	}

	const hostile_memory &m_;
	const descriptors &d_;
	rng &r_;
	calls_report &rep_;
};

class StressUserMemory : public vm::loaded_module {
protected:
	void TearDown() override
	{
		vm::unpin();
		vm::loaded_module::TearDown();
	}
};

TEST_F(StressUserMemory, HostilePointersAreCapturedOrCountedNeverFatal)
{
	allow_error("orvik: corrupted filler for event type ");
	const uint64_t seed = stress::run_seed("user-memory fuzz");
	const long seconds = stress::env_number("ORVIK_FUZZ_SECONDS", 6);
	alarm(static_cast<unsigned>(10 * seconds + 120));
	const int ncpu = vm::possible_cpus();
	ASSERT_GE(ncpu, 2);
	const int caller_cpu = 1, reader_cpu = ncpu - 1 == 1 ? 0 : ncpu - 1;

	vm::log_cursor kmsg;
	stress::selection sel{std::vector<unsigned>(std::begin(kCalls), std::end(kCalls)), {TP_SYS_ENTER, TP_SYS_EXIT}};
	stress::consumer c(8388608, sel);
	ASSERT_EQ(ncpu, c.open_all());
	ASSERT_EQ(0, stress::apply(c.fd(), sel));
	ASSERT_TRUE(vm::pin_to_cpu(reader_cpu));

	calls_report *rep = stress::shared_new<calls_report>();
	mkdir("/tmp/orvik-umem", 0700);
	pid_t child = fork();
	if (child == 0) {
		c.close_all();
		if (!vm::pin_to_cpu(caller_cpu) || chdir("/tmp/orvik-umem") != 0)
			_exit(2);
		hostile_memory m(8 * kPage);
		int p[2];
		if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0)
			_exit(3);
		descriptors d{open("/dev/null", O_RDWR | O_CLOEXEC), open("/dev/zero", O_RDONLY | O_CLOEXEC),
			      socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0),
			      socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), p[0], p[1],
			      open("/tmp/orvik-umem", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
		rng r(seed);
		caller k(m, d, r, *rep);
		// Nothing but the calls between the two stamps: the clock is read
		// without a system call.
		rep->start_ns = stress::now_ns();
		rep->started.store(1);
		const uint64_t end = rep->start_ns + static_cast<uint64_t>(seconds) * 1000000000ull;
		while (stress::now_ns() < end)
			for (int i = 0; i < 64; i++)
				k.one();
		rep->done.store(1);
		_exit(0);
	}
	ASSERT_GT(child, 0);
	int status = 0;
	pid_t gone = 0;
	while (!rep->started.load() && (gone = waitpid(child, &status, WNOHANG)) == 0)
		stress::sleep_ms(1);
	ASSERT_EQ(0, gone) << "the caller ended before its calls, status " << status;
	c.watch(static_cast<uint64_t>(child), rep->start_ns);
	const uint64_t deadline = rep->start_ns + static_cast<uint64_t>(seconds + 30) * 1000000000ull;
	while (!rep->done.load() && stress::now_ns() < deadline && (gone = waitpid(child, &status, WNOHANG)) == 0) {
		if (c.drain_all() == 0)
			stress::sleep_ms(2);
	}
	ASSERT_EQ(0, gone) << "the caller died in its calls: status " << status << ", after call " << rep->current[0];
	if (!rep->done.load()) {
		ADD_FAILURE() << "the caller is stuck in call " << rep->current[0] << " (" << std::hex << rep->current[1]
			      << ", " << rep->current[2] << ", " << rep->current[3] << ", " << rep->current[4] << ", "
			      << rep->current[5] << ", " << rep->current[6] << ")" << std::dec << "; its kernel stack:\n"
			      << vm::read_file("/proc/" + std::to_string(child) + "/stack")
			      << "state: " << vm::read_file("/proc/" + std::to_string(child) + "/wchan") << " "
			      << vm::read_file("/proc/" + std::to_string(child) + "/syscall")
			      << vm::run_command("grep -E 'State|Sig' /proc/" + std::to_string(child) + "/status") << "\nbefore it:"
			      << [&] {
				      std::string s;
				      for (uint64_t i = 0; i < 8; i++) {
					      const auto &l = rep->last[(rep->calls + i) % 8];
					      s += " " + std::to_string(l[0]) + "=" + std::to_string(l[1]);
				      }
				      return s;
			      }();
		kill(child, SIGKILL);
	}
	ASSERT_EQ(child, waitpid(child, &status, 0));
	ASSERT_TRUE(WIFEXITED(status));
	ASSERT_EQ(0, WEXITSTATUS(status));
	stress::detach(c.fd(), sel);
	stress::wait_for_writers();
	while (c.drain_all() != 0) {
	}

	printf("user-memory fuzz: %llu calls (%llu with an enter event), %llu records, %llu drops\n",
	       (unsigned long long)rep->calls, (unsigned long long)rep->enters, (unsigned long long)c.records(),
	       (unsigned long long)c.drops());
	EXPECT_GT(rep->calls, 0u);
	EXPECT_EQ(0u, c.bad()) << c.problems();
	EXPECT_EQ("", c.check_exact());

	// Every call of the caller reached the ring of its CPU: as a record or
	// as a counted drop. Its records there are its calls' events, no more.
	const stress::ring &cr = c.at(caller_cpu);
	const uint64_t events = rep->calls + rep->enters;
	EXPECT_LE(cr.watched, events) << "more records of the caller than events of its calls";
	EXPECT_GE(cr.watched + cr.info->drop_buf + cr.info->drop_pf + ring_info_spare(cr.info)->drop_filler,
		  events)
		<< "events of the caller's calls neither read nor counted on CPU " << caller_cpu;
	EXPECT_EQ(0u, cr.info->busy_count);
	printf("user-memory fuzz: %llu records of the caller on CPU %d\n", (unsigned long long)cr.watched, caller_cpu);

	for (const auto &r : kmsg.take()) {
		EXPECT_EQ(std::string::npos, r.text.find("WARNING:")) << r.text;
		EXPECT_EQ(std::string::npos, r.text.find("BUG:")) << r.text;
		EXPECT_EQ(std::string::npos, r.text.find("Call trace:")) << r.text;
	}
	alarm(0);
}

} // namespace
