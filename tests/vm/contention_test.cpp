// The locks behind the probes' facts, kept busy while every call is
// captured: threads opening, duplicating and closing descriptors of one
// shared table (and dup2 onto the numbers just opened), UNIX datagram
// sockets connecting and sending both ways, cgroups made, removed and
// renamed (a v1 hierarchy, where renames are allowed, holds the test's own
// process), and children executing a program whose directory is renamed
// meanwhile, with a thread changing its working directory.
//
// What the probes read must never wait for such a lock: on a kernel where
// spin locks sleep (PREEMPT_RT) a probe that did would schedule while
// atomic, which the harness's log judge fails. The records must also stay
// right under the churn: the path and the inode of an open come from one
// file, an executable's path is one of its two names, and the cgroup paths
// are the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_abi.h"
#include "tables/event_catalogue.h"
#include "tables/event_codes.h"
#include "tables/ioctl_abi.h"

namespace {

constexpr uint64_t kRingBytes = 8388608;
const std::string kTop = "/tmp/orvik-ct";         // a tmpfs: handles work there
const std::string kCg1 = "/tmp/orvik-ct-cg1";      // the v1 hierarchy
const std::string kCg2 = "/sys/fs/cgroup";         // the v2 hierarchy
const char *const kDirs[2] = {"d_a", "d_b"};       // the renamed directory's names
const char *const kGroups[2] = {"ren_a", "ren_b"}; // the renamed v1 cgroup's names
constexpr int kFiles = 4;

int seconds()
{
	const char *s = getenv("ORVIK_CONTENTION_SECONDS");
	return s && atoi(s) > 0 ? atoi(s) : 10;
}

bool preempt_rt()
{
	struct utsname u;
	return uname(&u) == 0 && strstr(u.version, "PREEMPT_RT") != nullptr;
}

// The value of one parameter, by the catalogue's name for it.
std::string param(const vm::event &e, const char *name)
{
	const event_descriptor &d = g_event_info[e.type];
	for (size_t i = 0; i < d.nparams && i < e.params.size(); i++)
		if (strcmp(name, d.params[i].name) == 0)
			return e.params[i];
	ADD_FAILURE() << g_event_info[e.type].name << " has no parameter " << name;
	return {};
}

std::string cstring(const std::string &raw) { return std::string(raw.c_str()); }

std::string base_name(const std::string &path)
{
	const size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The entries of a cgroup list ("name=path\0..."), by subsystem name.
std::map<std::string, std::string> cgroup_entries(const std::string &raw)
{
	std::map<std::string, std::string> out;
	size_t at = 0;
	while (at < raw.size()) {
		const std::string entry = raw.c_str() + at;
		at += entry.size() + 1;
		const size_t eq = entry.find('=');
		if (eq != std::string::npos)
			out[entry.substr(0, eq)] = entry.substr(eq + 1);
	}
	return out;
}

sockaddr_un abstract_name(const char *name, socklen_t *len)
{
	sockaddr_un a{};
	a.sun_family = AF_UNIX;
	memcpy(a.sun_path + 1, name, strlen(name));
	*len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strlen(name));
	return a;
}

// A path under the renamed directory, whichever name it has now.
std::string current_path(const char *leaf)
{
	for (const char *d : kDirs) {
		std::string p = kTop + "/" + d + "/" + leaf;
		if (access(p.c_str(), F_OK) == 0)
			return p;
	}
	return kTop + "/" + kDirs[0] + "/" + leaf;
}

class Contention : public vm::loaded_module {
protected:
	void TearDown() override
	{
		vm::write_file(kCg1 + "/cgroup.procs", std::to_string(getpid()));
		vm::write_file(kCg2 + "/cgroup.procs", std::to_string(getpid()));
		for (const char *g : kGroups)
			rmdir((kCg1 + "/" + g).c_str());
		umount(kCg1.c_str());
		rmdir((kCg2 + "/orvik-ct/inner").c_str());
		rmdir((kCg2 + "/orvik-ct").c_str());
		umount(kTop.c_str());
		vm::loaded_module::TearDown();
	}
};

// The v1 hierarchy of the first controller no v2 hierarchy holds.
std::string mount_v1()
{
	mkdir(kCg1.c_str(), 0755);
	for (const char *c : {"freezer", "net_cls", "devices"})
		if (mount("orvik-ct", kCg1.c_str(), "cgroup", 0, c) == 0)
			return c;
	return "";
}

void create_file(const std::string &path, const std::string &body)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
	ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
	ASSERT_EQ(static_cast<ssize_t>(body.size()), write(fd, body.data(), body.size()));
	close(fd);
}

struct handle_buf {
	file_handle h;
	unsigned char bytes[MAX_HANDLE_SZ];
};

TEST_F(Contention, TheFactsLocksStayBusyWhileEveryCallIsCaptured)
{
	// ---- the places the threads work on ----
	mkdir(kTop.c_str(), 0755);
	ASSERT_EQ(0, mount("orvik-ct", kTop.c_str(), "tmpfs", 0, "size=16m")) << strerror(errno);
	ASSERT_EQ(0, mkdir((kTop + "/" + kDirs[0]).c_str(), 0755));
	std::map<std::string, uint64_t> ino_of; // file name -> inode
	std::vector<handle_buf> handles(kFiles);
	for (int i = 0; i < kFiles; i++) {
		const std::string name = "f" + std::to_string(i);
		const std::string path = kTop + "/" + kDirs[0] + "/" + name;
		create_file(path, "x");
		struct stat st;
		ASSERT_EQ(0, stat(path.c_str(), &st));
		ino_of[name] = st.st_ino;
		int mount_id;
		handles[i].h.handle_bytes = MAX_HANDLE_SZ;
		ASSERT_EQ(0, name_to_handle_at(AT_FDCWD, path.c_str(), &handles[i].h, &mount_id, 0))
			<< strerror(errno);
	}
	create_file(kTop + "/" + kDirs[0] + "/true", vm::read_file("/bin/busybox"));
	const int mount_fd = open(kTop.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(mount_fd, 0);

	if (access((kCg2 + "/cgroup.procs").c_str(), F_OK) != 0) {
		mkdir(kCg2.c_str(), 0755);
		ASSERT_EQ(0, mount("none", kCg2.c_str(), "cgroup2", 0, nullptr)) << strerror(errno);
	}
	ASSERT_EQ(0, vm::write_file(kCg2 + "/cgroup.subtree_control", "+pids"));
	rmdir((kCg2 + "/orvik-ct/inner").c_str());
	rmdir((kCg2 + "/orvik-ct").c_str());
	ASSERT_EQ(0, mkdir((kCg2 + "/orvik-ct").c_str(), 0755));
	ASSERT_EQ(0, vm::write_file(kCg2 + "/orvik-ct/cgroup.subtree_control", "+pids"));
	ASSERT_EQ(0, mkdir((kCg2 + "/orvik-ct/inner").c_str(), 0755));
	ASSERT_EQ(0, vm::write_file(kCg2 + "/orvik-ct/inner/cgroup.procs", std::to_string(getpid())));
	const std::string v1 = mount_v1();
	ASSERT_NE("", v1) << "no controller could be mounted on a v1 hierarchy";
	ASSERT_EQ(0, mkdir((kCg1 + "/" + kGroups[0]).c_str(), 0755));
	ASSERT_EQ(0, vm::write_file(kCg1 + "/" + kGroups[0] + "/cgroup.procs", std::to_string(getpid())));

	int sock[2];
	sockaddr_un addr[2];
	socklen_t addr_len[2];
	for (int i = 0; i < 2; i++) {
		sock[i] = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
		ASSERT_GE(sock[i], 0);
		addr[i] = abstract_name(i ? "orvik-ct-b" : "orvik-ct-a", &addr_len[i]);
		ASSERT_EQ(0, bind(sock[i], reinterpret_cast<sockaddr *>(&addr[i]), addr_len[i]));
	}

	// ---- capture of every call ----
	vm::consumer_rings rings(kRingBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	for (unsigned nr = 0; nr < SYSCALL_TABLE_SIZE; nr++)
		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, nr));
	for (unsigned tp : {TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_PROCESS_EXIT, TP_SCHED_PROC_FORK,
			    TP_SCHED_PROC_EXEC})
		ASSERT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, tp)) << tp;

	// ---- the threads ----
	std::atomic<bool> stop{false};
	std::atomic<int> last_opened{-1};
	std::map<std::string, std::atomic<long>> rounds;
	for (const char *w : {"open", "handle", "dup2", "connect", "send", "cgroup", "rename-dir",
			      "rename-cgroup", "exec", "chdir", "read-cgroup"})
		rounds[w] = 0;
	auto loop = [&](const char *what, std::function<void()> body) {
		return std::thread([&, what, body] {
			while (!stop.load(std::memory_order_relaxed)) {
				body();
				rounds[what]++;
			}
		});
	};
	std::vector<std::thread> threads;
	for (int t = 0; t < 3; t++)
		threads.push_back(loop("open", [&, t] {
			const int fd = open(current_path(("f" + std::to_string(t)).c_str()).c_str(), O_RDONLY);
			if (fd < 0)
				return;
			last_opened.store(fd);
			const int copy = dup(fd);
			close(fd);
			if (copy >= 0)
				close(copy);
		}));
	threads.push_back(loop("handle", [&] {
		for (int i = 0; i < kFiles; i++) {
			const int fd = open_by_handle_at(mount_fd, &handles[i].h, O_RDONLY);
			if (fd < 0)
				continue;
			last_opened.store(fd);
			close(fd);
		}
	}));
	const int dup_src = open((kTop + "/" + kDirs[0] + "/f3").c_str(), O_RDONLY);
	ASSERT_GE(dup_src, 0);
	threads.push_back(loop("dup2", [&] {
		// Onto a number a worker just opened: never one the test's own
		// devices or sockets hold, as those were open before.
		const int n = last_opened.load();
		// Closed again at once: a number its owner had already closed
		// would otherwise stay open, and the table would fill up.
		if (n > dup_src && dup2(dup_src, n) == n)
			close(n);
	}));
	for (int i = 0; i < 2; i++) {
		threads.push_back(loop("connect", [&, i] {
			connect(sock[i], reinterpret_cast<sockaddr *>(&addr[1 - i]), addr_len[1 - i]);
			sockaddr un{};
			un.sa_family = AF_UNSPEC;
			connect(sock[i], &un, sizeof(un));
		}));
		threads.push_back(loop("send", [&, i] {
			char b[16] = "orvik";
			sendto(sock[i], b, sizeof(b), MSG_DONTWAIT,
			       reinterpret_cast<sockaddr *>(&addr[1 - i]), addr_len[1 - i]);
			send(sock[i], b, sizeof(b), MSG_DONTWAIT);
			sockaddr_un from;
			socklen_t from_len = sizeof(from);
			recvfrom(sock[i], b, sizeof(b), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
				 &from_len);
		}));
	}
	threads.push_back(loop("cgroup", [&] {
		static int n;
		const std::string a = kCg2 + "/orvik-ct/churn" + std::to_string(n % 4);
		const std::string b = kCg1 + "/churn" + std::to_string(n % 4);
		n++;
		mkdir(a.c_str(), 0755);
		mkdir(b.c_str(), 0755);
		rmdir(a.c_str());
		rmdir(b.c_str());
	}));
	threads.push_back(loop("rename-cgroup", [&] {
		static int n;
		rename((kCg1 + "/" + kGroups[n % 2]).c_str(), (kCg1 + "/" + kGroups[1 - n % 2]).c_str());
		n++;
	}));
	threads.push_back(loop("read-cgroup", [&] { vm::read_file("/proc/self/cgroup"); }));
	threads.push_back(loop("rename-dir", [&] {
		static int n;
		rename((kTop + "/" + kDirs[n % 2]).c_str(), (kTop + "/" + kDirs[1 - n % 2]).c_str());
		n++;
	}));
	threads.push_back(loop("chdir", [&] {
		chdir(kTop.c_str());
		chdir("/");
	}));
	threads.push_back(loop("exec", [&] {
		const pid_t child = fork();
		if (child == 0) {
			for (const char *d : kDirs) {
				const std::string p = kTop + "/" + d + "/true";
				execl(p.c_str(), "true", static_cast<char *>(nullptr));
			}
			_exit(127);
		}
		if (child > 0)
			waitpid(child, nullptr, 0);
	}));

	// The records of interest, taken while the threads run.
	std::vector<vm::event> kept;
	uint64_t taken = 0;
	auto take = [&] {
		for (auto &e : rings.drain_all()) {
			taken++;
			if (e.type == PPME_OPEN_BY_HANDLE_AT_X || e.type == PPME_EXECVE_X)
				kept.push_back(std::move(e));
		}
	};
	// The churn lasts its time whatever the reading costs (a full ring
	// drops, and counts it); the reading only follows.
	std::thread timer([&] {
		sleep(static_cast<unsigned>(seconds()));
		stop = true;
	});
	while (!stop.load()) {
		take();
		usleep(20000);
	}
	timer.join();
	for (auto &t : threads)
		t.join();
	const auto hits = vm::tracepoint_hits(rings.fd());
	for (unsigned tp = 0; tp <= PPM_MAX_TP_CODE; tp++)
		rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, tp);
	take();
	close(dup_src);
	close(mount_fd);
	close(sock[0]);
	close(sock[1]);
	if (taken == 0 && vm::sum(hits) == 0) {
		vm::request_retry("sys_exit attached but never fired");
		FAIL() << "sys_exit attached but never fired";
	}
	printf("contention: %llu records taken, %llu probe hits (%zu CPUs answered)\n",
	       static_cast<unsigned long long>(taken), static_cast<unsigned long long>(vm::sum(hits)),
	       hits.size());

	// ---- every lock was busy, and the records came through ----
	for (const auto &[what, n] : rounds)
		EXPECT_GT(n.load(), 10) << what << " barely ran";
	EXPECT_GT(taken, 10000u);
	EXPECT_EQ(0, rings.malformed());
	EXPECT_EQ("", rings.counters_consistent());

	// ---- and say what they should under the churn ----
	const bool rt = preempt_rt();
	int handle_paths = 0, exec_records = 0, unknown_exe_paths = 0, unknown_v1_paths = 0;
	for (const auto &e : kept) {
		if (e.type == PPME_OPEN_BY_HANDLE_AT_X) {
			if (static_cast<int64_t>(vm::le(param(e, "fd"))) < 0)
				continue;
			const std::string path = cstring(param(e, "path"));
			const std::string name = base_name(path);
			if (ino_of.count(name) == 0)
				continue; // unknown, or the file a dup2 put there
			handle_paths++;
			EXPECT_EQ(ino_of[name], vm::le(param(e, "ino")))
				<< path << ": the inode and the path of one open are of one file";
			continue;
		}
		// The children's execs of the renamed program (its name is its
		// command).
		if (static_cast<int64_t>(vm::le(param(e, "res"))) != 0 ||
		    cstring(param(e, "comm")) != "true")
			continue;
		exec_records++;
		const std::string exe = cstring(param(e, "trusted_exepath"));
		if (exe.empty()) {
			// Where spin locks sleep, a rename at that moment leaves
			// the path unknown rather than waiting for it.
			EXPECT_TRUE(rt) << "an exec's path is unknown";
			unknown_exe_paths++;
		} else {
			EXPECT_TRUE(exe == kTop + "/d_a/true" || exe == kTop + "/d_b/true") << exe;
		}
		const auto groups = cgroup_entries(param(e, "cgroups"));
		if (groups.count("pids") == 0 || groups.count(v1) == 0) {
			ADD_FAILURE() << "no pids or " << v1 << " cgroup in the exec's list";
			continue;
		}
		EXPECT_EQ("/orvik-ct/inner", groups.at("pids"));
		const std::string &g = groups.at(v1);
		// A kernel whose rename lock sleeps cannot read the name of a
		// cgroup that may be renamed: it says so.
		EXPECT_TRUE(g == "/ren_a" || g == "/ren_b" || (rt && g == "NA")) << v1 << "=" << g;
		unknown_v1_paths += g == "NA";
	}
	printf("contention: %d handle opens checked; %d execs, %d with the path unknown, %d with the "
	       "%s cgroup unknown\n",
	       handle_paths, exec_records, unknown_exe_paths, unknown_v1_paths, v1.c_str());
	EXPECT_GT(handle_paths, 0);
	EXPECT_GT(exec_records, unknown_exe_paths) << "no exec's path was read";
}

} // namespace
