/*
 * The process table fed a synthetic stream, and the filters that use it.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace std::string_literals;

#include "lib_record_builder.h"
#include "orvik/capture_file.h"
#include "filters/capture_filter.h"
#include "orvik/process_table.h"
#include "format/event_line.h"
#include "process/fd_table.h"

namespace {

using namespace orvik;

constexpr uint16_t CLONE_X = 223, EXECVE_X = 293, PROCEXIT = 186, GETUID_X = 203, PRCTL_X = 401, OPENAT_X = 307;

// Both controllers get the same path, so it does not matter here which entry the library picks.
// Adding '\0' as a char keeps the NUL that ends each entry.
std::string cgroups(const std::string &path) { return std::string("cpuset=") + path + '\0' + "cpu=" + path + '\0'; }

/* clone exit: res, exe, args, tid, pid, ptid, cwd, fdlimit, pgft_maj,
 * pgft_min, vm_size, vm_rss, vm_swap, comm, cgroups, flags, uid, gid, vtid,
 * vpid, pidns_init_start_ts. */
std::vector<uint8_t> clone_x(int64_t writer, int64_t res, int64_t tid, int64_t pid, int64_t ptid,
			     const std::string &comm, const std::string &cg = "/", uint32_t flags = 0, uint64_t ts = 0,
			     const std::string &cwd = "/")
{
	test_record r(CLONE_X);
	r.tid = writer;
	r.ts = ts;
	r.s64(res).str("/bin/" + comm).bytes(comm + '\0').s64(tid).s64(pid).s64(ptid).str(cwd).s64(1024);
	r.u64(0).u64(0).u32(0).u32(0).u32(0).str(comm).bytes(cgroups(cg)).u32(flags).u32(1000).u32(1000);
	r.s64(tid).s64(pid).u64(0);
	return r.build();
}

/* execve exit, 31 parameters: res, exe, args, tid, pid, ptid, cwd, fdlimit,
 * pgft_maj, pgft_min, vm_size, vm_rss, vm_swap, comm, cgroups, env, tty,
 * vpgid, loginuid, flags, cap_inheritable, cap_permitted, cap_effective,
 * exe_ino, exe_ino_ctime, exe_ino_mtime, uid, trusted_exepath, pgid, gid,
 * filename. */
std::vector<uint8_t> execve_x(int64_t tid, int64_t pid, int64_t res, const std::string &exe, const std::string &comm,
			      const std::string &cg)
{
	test_record r(EXECVE_X);
	r.tid = tid;
	// The parent is written as 1 whatever the table knows, so a test can see whether an exec
	// overwrites the parent learnt at clone.
	r.s64(res).str(exe).bytes(comm + '\0').s64(tid).s64(pid).s64(1).str("/").u64(1024);
	r.u64(0).u64(0).u32(0).u32(0).u32(0).str(comm).bytes(cgroups(cg)).bytes("").u32(0).s64(pid).u32(0);
	r.u32(0).u64(0).u64(0).u64(0).u64(0).u64(0).u64(0).u32(0).str(exe).s64(pid).u32(0).str(exe);
	return r.build();
}

std::vector<uint8_t> procexit(int64_t tid)
{
	test_record r(PROCEXIT);
	r.tid = tid;
	r.s64(0).s64(0).u8(0).u8(0).s64(1);
	return r.build();
}

std::vector<uint8_t> getuid_x(int64_t tid)
{
	test_record r(GETUID_X);
	r.tid = tid;
	// The single parameter is a uid and not a result, which makes this the event that the
	// failed-call filters can judge neither way.
	r.u32(0);
	return r.build();
}

/* Processes already running when the stream starts. */
void seed(process_table *t, std::initializer_list<std::pair<int64_t, const char *>> procs)
{
	for (auto &[pid, comm] : procs) {
		process_info p;
		p.pid = pid;
		p.comm = comm;
		process_add(t, pid, p);
	}
}

// Feeds records to a table one after the other, as a capture would. Each call builds on what the
// earlier ones left in t, so the order of the feeds is part of a test.
struct stream {
	process_table t;
	std::vector<std::vector<uint8_t>> keep; /* views point into these */

	// The returned view stays valid after later feeds: when keep grows, the inner vectors are
	// moved and their heap buffers stay where they are. The check is an EXPECT because ASSERT
	// needs a function that returns void.
	record_view feed(std::vector<uint8_t> b)
	{
		keep.push_back(std::move(b));
		record_view v;
		EXPECT_EQ(parse_record(keep.back().data(), keep.back().size(), &v), REC_OK);
		process_learn(&t, v);
		return v;
	}
	std::string comm_of(int64_t tid)
	{
		const process_info *p = process_of(&t, tid);
		return p ? p->comm : "<none>";
	}
	int64_t pid_of(int64_t tid)
	{
		const process_info *p = process_of(&t, tid);
		return p ? p->pid : -1;
	}
};

TEST(LibProcessTable, CloneExecExitAndAReusedTid)
{
	stream s;
	process_info shell;
	shell.pid = 100;
	shell.ppid = 1;
	shell.comm = "sh";
	process_add(&s.t, 100, shell);

	/* The parent's side names the child at once, with the parent's program. */
	s.feed(clone_x(100, 200, 100, 100, 1, "sh"));
	// The new pid comes from res, 200, and the parent from the writer's own pid, 100. The ptid in
	// this record, 1, is the parent of the writer and must not end up as the child's ppid.
	EXPECT_EQ(s.pid_of(200), 200);
	EXPECT_EQ(s.comm_of(200), "sh");
	EXPECT_EQ(process_of(&s.t, 200)->ppid, 100);
	/* The child's side confirms it; exec gives the new program and cgroup. */
	s.feed(clone_x(200, 0, 200, 200, 100, "sh"));
	s.feed(execve_x(200, 200, 0, "/bin/cat", "cat", "/system.slice/docker-" + std::string(64, 'a') + ".scope"));
	EXPECT_EQ(s.comm_of(200), "cat");
	EXPECT_EQ(process_of(&s.t, 200)->exe, "/bin/cat");
	// The id in the path has 64 characters and the table keeps the first 12 of them.
	EXPECT_EQ(process_of(&s.t, 200)->container, std::string(12, 'a'));
	// The exec record said parent 1, yet the 100 learnt from the clone stays.
	EXPECT_EQ(process_of(&s.t, 200)->ppid, 100);
	/* A failed exec changes nothing. */
	s.feed(execve_x(200, 200, -2, "/bin/nope", "nope", "/"));
	// With a negative res the old program goes on running, so the name, path and cgroup in the
	// record must not be taken over.
	EXPECT_EQ(s.comm_of(200), "cat");

	/* A thread of the child (same pid) shares its facts. */
	s.feed(clone_x(201, 0, 201, 200, 200, "cat"));
	EXPECT_EQ(s.pid_of(201), 200);
	EXPECT_EQ(s.comm_of(201), "cat");

	/* Exit: the facts stay until the exit event has been handled. */
	s.feed(procexit(201));
	s.feed(procexit(200));
	EXPECT_EQ(s.comm_of(200), "cat");
	// The exits above only mark the threads. This call does the removal, and it has to come after
	// the exit event has been used, or that event would find no process.
	process_forget_exited(&s.t);
	EXPECT_EQ(s.comm_of(200), "<none>");
	EXPECT_EQ(s.comm_of(201), "<none>");
	// The lookups above show that the tids no longer lead anywhere; this looks into the table
	// itself, where a leftover entry would otherwise go unseen.
	EXPECT_EQ(s.t.processes.count(200), 0u);

	/* The same tid, reused by a new process of another parent. */
	s.feed(clone_x(300, 0, 200, 200, 100, "sh"));
	s.feed(execve_x(200, 200, 0, "/bin/ls", "ls", "/"));
	EXPECT_EQ(s.comm_of(200), "ls");
	// The new exec ran in "/", which names no container, so the id of the process that had this
	// tid before must not linger.
	EXPECT_EQ(process_of(&s.t, 200)->container, "");
}

TEST(LibProcessTable, RenameByPrctl)
{
	stream s;
	process_info p;
	p.pid = 50;
	p.comm = "worker";
	process_add(&s.t, 50, p);
	test_record r(PRCTL_X);
	// The parameters of this record name no thread, so the tid in the header alone tells which
	// process gets the new name.
	r.tid = 50;
	/* PR_SET_NAME is 15 in the option table. */
	r.s64(0).u32(15).str("renamed").s64(0);
	s.feed(r.build());
	EXPECT_EQ(s.comm_of(50), "renamed");
}

std::vector<uint8_t> prctl_name(int64_t tid, const std::string &name)
{
	test_record r(PRCTL_X);
	r.tid = tid;
	/* PR_SET_NAME is 15 in the option table. */
	r.s64(0).u32(15).str(name).s64(0);
	return r.build();
}

std::vector<uint8_t> chdir_x(int64_t tid, int64_t res, const std::string &path)
{
	test_record r(95);
	r.tid = tid;
	r.s64(res).str(path);
	return r.build();
}

constexpr uint32_t CLONE_THREAD_FLAG = 0x2000;

TEST(LibProcessTable, ThreadsKeepTheirOwnNames)
{
	stream s;
	seed(&s.t, { { 50, "server" } });
	/* Two threads, from the parent's side (CLONE_THREAD) and their own. */
	s.feed(clone_x(50, 51, 50, 50, 1, "server", "/", CLONE_THREAD_FLAG));
	s.feed(clone_x(51, 0, 51, 50, 50, "server", "/", CLONE_THREAD_FLAG));
	s.feed(clone_x(50, 52, 50, 50, 1, "server", "/", CLONE_THREAD_FLAG));
	EXPECT_EQ(s.pid_of(51), 50);
	EXPECT_EQ(s.pid_of(52), 50);
	/* A thread that renames itself renames only itself. */
	s.feed(prctl_name(51, "io-worker"));
	EXPECT_EQ(*thread_name_of(&s.t, 51), "io-worker");
	EXPECT_EQ(thread_name_of(&s.t, 52), nullptr);
	EXPECT_EQ(s.comm_of(52), "server");
	EXPECT_EQ(s.comm_of(50), "server");
	/* A thread made by the renamed one starts with its name (the
	 * child's side carries it). */
	s.feed(clone_x(53, 0, 53, 50, 51, "io-worker", "/", CLONE_THREAD_FLAG));
	ASSERT_NE(thread_name_of(&s.t, 53), nullptr);
	EXPECT_EQ(*thread_name_of(&s.t, 53), "io-worker");
	/* The main thread's name is the process's. */
	s.feed(prctl_name(50, "main"));
	EXPECT_EQ(s.comm_of(52), "main");
	EXPECT_EQ(*thread_name_of(&s.t, 51), "io-worker");
	/* A capture file's table keeps the threads' own names (a rotated
	 * file starts from it). */
	const std::string saved = process_table_save(s.t);
	process_table back;
	ASSERT_TRUE(process_table_load(&back, reinterpret_cast<const uint8_t *>(saved.data()), saved.size()));
	ASSERT_NE(thread_name_of(&back, 51), nullptr);
	EXPECT_EQ(*thread_name_of(&back, 51), "io-worker");
	EXPECT_EQ(thread_name_of(&back, 52), nullptr);
	EXPECT_EQ(process_of(&back, 52)->comm, "main");
	/* Exec gives the process one name again. */
	s.feed(execve_x(50, 50, 0, "/bin/other", "other", "/"));
	EXPECT_EQ(s.comm_of(50), "other");
	EXPECT_EQ(thread_name_of(&s.t, 50), nullptr);
}

TEST(LibProcessTable, AReusedPidAfterALostExitGetsTheNewIdentity)
{
	stream s;
	seed(&s.t, { { 100, "sh" }, { 500, "cron" } });
	/* sh's child 200 runs cat; its exit is lost. */
	s.feed(clone_x(100, 200, 100, 100, 1, "sh", "/", 0, 1000));
	s.feed(execve_x(200, 200, 0, "/bin/cat", "cat", "/"));
	EXPECT_EQ(process_of(&s.t, 200)->ppid, 100);
	/* cron forks and the kernel hands out 200 again: seen from the
	 * parent's side first, then from the child's. */
	s.feed(clone_x(500, 200, 500, 500, 1, "cron", "/", 0, 5000000000ull));
	EXPECT_EQ(s.comm_of(200), "cron");
	EXPECT_EQ(process_of(&s.t, 200)->ppid, 500);
	EXPECT_EQ(process_of(&s.t, 200)->exe, "");
	/* Only the child's side seen (the parent's was lost): it sets the
	 * parent too. */
	s.feed(clone_x(300, 0, 300, 300, 100, "sh", "/", 0, 6000000000ull));
	s.feed(execve_x(300, 300, 0, "/bin/ls", "ls", "/"));
	s.feed(clone_x(300, 0, 300, 300, 500, "cron", "/", 0, 9000000000ull));
	EXPECT_EQ(s.comm_of(300), "cron");
	EXPECT_EQ(process_of(&s.t, 300)->ppid, 500);
	/* Both sides of one clone, the child's first: the parent's side
	 * does not undo what the child said. */
	s.feed(clone_x(400, 0, 400, 400, 100, "sh", "/", 0, 10000000000ull, "/home"));
	s.feed(clone_x(100, 400, 100, 100, 1, "sh", "/", 0, 10000100000ull));
	EXPECT_EQ(process_of(&s.t, 400)->cwd, "/home");
	EXPECT_EQ(process_of(&s.t, 400)->ppid, 100);
}

TEST(LibProcessTable, WithoutExitEventsTheTableStaysBounded)
{
	stream s;
	s.t.max_threads = 1000;
	seed(&s.t, { { 10, "sh" } });
	/* 100 000 short-lived children, none of their exits seen; the shell
	 * keeps making calls, so it is never the least recently seen. */
	for (int64_t i = 0; i < 100000; i++) {
		int64_t child = 1000 + i;
		s.keep.clear();
		test_record r(GETUID_X);
		r.tid = 10;
		r.ts = (uint64_t)i * 2;
		r.u32(0);
		s.feed(r.build());
		s.feed(clone_x(10, child, 10, 10, 1, "sh", "/", 0, (uint64_t)i * 2 + 1));
		ASSERT_LE(s.t.threads.size(), 1000u) << i;
		ASSERT_LE(s.t.processes.size(), 1000u) << i;
	}
	EXPECT_GT(s.t.aged_out, 90000u);
	EXPECT_EQ(s.comm_of(10), "sh");
	EXPECT_EQ(s.comm_of(100999), "sh");
	EXPECT_EQ(process_of(&s.t, 100999)->ppid, 10);
	/* The set of ids the live system did not know is bounded too. */
	s.t.source = [](void *, int64_t, int64_t *, process_info *) { return false; };
	for (int64_t tid = 200000; tid < 210000; tid++)
		EXPECT_EQ(process_of(&s.t, tid), nullptr);
	EXPECT_LE(s.t.asked.size(), MAX_UNKNOWN_TIDS);
}

TEST(LibProcessTable, WorkingDirectoryFromTheRecordsAndChdir)
{
	struct cwd_case { std::string cwd, path, want; };
	std::vector<cwd_case> cs = {
		{ "/home/a", "/tmp", "/tmp" },     { "/home/a", "b", "/home/a/b" },
		{ "/home/a", "..", "/home" },       { "/home/a", "../../..", "/" },
		{ "/", "./x//y/.", "/x/y" },        { "", "rel", "" },
		{ "", "/abs", "/abs" },             { "/a", "", "/a" },
	};
	for (const cwd_case &c : cs)
		EXPECT_EQ(resolve_cwd(c.cwd, c.path), c.want) << c.cwd << " + " << c.path;
	stream s;
	process_info p;
	p.pid = 70;
	p.comm = "sh";
	p.cwd = "/root";
	process_add(&s.t, 70, p);
	s.feed(chdir_x(70, 0, "work"));
	EXPECT_EQ(process_of(&s.t, 70)->cwd, "/root/work");
	s.feed(chdir_x(70, -2, "/nonexistent"));
	EXPECT_EQ(process_of(&s.t, 70)->cwd, "/root/work");
	/* A child whose record carries no cwd inherits its parent's. */
	s.feed(clone_x(70, 71, 70, 70, 1, "sh", "/", 0, 0, ""));
	s.feed(clone_x(71, 0, 71, 71, 70, "sh", "/", 0, 0, ""));
	EXPECT_EQ(process_of(&s.t, 71)->cwd, "/root/work");
	/* The line of a clone whose record carries no cwd shows the table's. */
	record_view child = s.feed(clone_x(72, 0, 72, 72, 71, "sh", "/", 0, 0, ""));
	const std::string line = event_line(child, 0, "t", process_of(&s.t, 72), format_options{});
	EXPECT_NE(line.find("cwd=\"/root/work\""), std::string::npos) << line;
	std::string saved = process_table_save(s.t);
	process_table back;
	ASSERT_TRUE(process_table_load(&back, reinterpret_cast<const uint8_t *>(saved.data()), saved.size()));
	EXPECT_EQ(process_of(&back, 71)->cwd, "/root/work");
}

/* ---- descriptors --------------------------------------------------------- */

std::vector<uint8_t> fd_rec(uint16_t code, int64_t tid, const std::function<void(test_record &)> &params)
{
	test_record r(code);
	r.tid = tid;
	params(r);
	return r.build();
}

struct fd_stream : stream {
	fd_table fds;
	void add(std::vector<uint8_t> b)
	{
		record_view v = feed(std::move(b));
		fd_learn(&fds, &t, v);
		process_forget_exited(&t);
	}
	std::string what(int64_t pid, int64_t fd)
	{
		const fd_info *f = fd_of(&fds, pid, fd);
		if (!f)
			return "<none>";
		return std::string(fd_type_name(*f)) + ":" + f->path + (f->cloexec ? ":cloexec" : "");
	}
};

TEST(LibFdTable, EveryCallThatMakesCopiesOrEndsADescriptor)
{
	fd_stream s;
	process_info p;
	p.pid = 80;
	p.comm = "srv";
	p.cwd = "/srv";
	process_add(&s.t, 80, p);
	auto openat = [](int64_t fd, int64_t dirfd, const std::string &name, uint32_t flags) {
		return fd_rec(307, 80, [=](test_record &r) { r.s64(fd).s64(dirfd).str(name).u32(flags).u32(0).u32(0).u64(0); });
	};
	s.add(openat(3, -100, "/etc/hostname", 0x1));
	s.add(openat(4, -100, "data/x", 0x1 | 0x1000)); /* O_CLOEXEC */
	s.add(openat(5, -100, "/etc", 0x1));
	s.add(openat(6, 5, "passwd", 0x1));       /* relative to a directory descriptor */
	s.add(openat(-2, -100, "/nope", 0x1));    /* failed: nothing */
	EXPECT_EQ(s.what(80, 3), "file:/etc/hostname");
	EXPECT_EQ(s.what(80, 4), "file:/srv/data/x:cloexec");
	EXPECT_EQ(s.what(80, 6), "file:/etc/passwd");
	/* socket (SOCK_STREAM | SOCK_CLOEXEC), then connect gives its tuple. */
	s.add(fd_rec(19, 80, [](test_record &r) { r.s64(7).u32(2).u32(1 | 02000000).u32(0).u32(0); }));
	/* (its family from the socket call, before any address) */
	EXPECT_EQ(s.what(80, 7), "ipv4::cloexec");
	std::vector<uint8_t> tuple = { 2, 127, 0, 0, 1, 0x40, 0x9c, 127, 0, 0, 1, 0x90, 0x1f };
	std::vector<uint8_t> addr = { 2, 127, 0, 0, 1, 0x90, 0x1f };
	s.add(fd_rec(23, 80, [&](test_record &r) { r.s64(0).raw(tuple).s64(7).raw(addr); }));
	const fd_info *sock = fd_of(&s.fds, 80, 7);
	ASSERT_NE(sock, nullptr);
	EXPECT_TRUE(sock->has_tuple);
	EXPECT_EQ(sock->tuple.dport, 8080);
	EXPECT_EQ(std::string(fd_type_name(*sock)), "ipv4");
	/* pipe2 gives two; dup2 copies (without close-on-exec); fcntl F_DUPFD_CLOEXEC copies with it. */
	s.add(fd_rec(393, 80, [](test_record &r) { r.s64(0).s64(8).s64(9).u64(1234).u32(0); }));
	EXPECT_EQ(fd_of(&s.fds, 80, 9)->ino, 1234u);
	EXPECT_EQ(s.what(80, 8), "pipe:");
	s.add(fd_rec(363, 80, [](test_record &r) { r.s64(10).s64(4).s64(10); }));
	EXPECT_EQ(s.what(80, 10), "file:/srv/data/x");
	s.add(fd_rec(151, 80, [](test_record &r) { r.s64(11).s64(3).u8(0x1a).u64(0); }));
	EXPECT_EQ(s.what(80, 11), "file:/etc/hostname:cloexec");
	s.add(fd_rec(151, 80, [](test_record &r) { r.s64(0).s64(3).u8(0x2).u64(1); })); /* not a dup */
	/* close and close_range end them. */
	s.add(fd_rec(5, 80, [](test_record &r) { r.s64(0).s64(3); }));
	EXPECT_EQ(s.what(80, 3), "<none>");
	s.add(fd_rec(5, 80, [](test_record &r) { r.s64(-9).s64(6); })); /* failed close: still open */
	EXPECT_EQ(s.what(80, 6), "file:/etc/passwd");
	/* A child gets a copy; exec closes the close-on-exec ones. */
	s.add(clone_x(80, 81, 80, 80, 1, "srv"));
	s.add(clone_x(81, 0, 81, 81, 80, "srv"));
	s.add(execve_x(81, 81, 0, "/bin/cat", "cat", "/"));
	EXPECT_EQ(s.what(81, 4), "<none>");
	EXPECT_EQ(s.what(81, 7), "<none>");
	EXPECT_EQ(s.what(81, 11), "<none>");
	EXPECT_EQ(s.what(81, 10), "file:/srv/data/x");
	EXPECT_EQ(s.what(81, 9), "pipe:");
	EXPECT_EQ(s.what(80, 4), "file:/srv/data/x:cloexec") << "the parent's own are untouched";
	s.add(fd_rec(451, 81, [](test_record &r) { r.s64(0).u32(9).u32(0xffffffff).u32(0); }));
	EXPECT_EQ(s.what(81, 9), "<none>");
	EXPECT_EQ(s.what(81, 10), "<none>");
	EXPECT_EQ(s.what(81, 8), "pipe:");
	/* The main thread's exit drops the process's table. */
	s.add(procexit(81));
	EXPECT_EQ(s.fds.procs.count(81), 0u);
}

TEST(LibFdTable, SeededFromProcAndBounded)
{
	char dir[] = "/tmp/orvik-fds-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string root = dir;
	mkdir((root + "/90").c_str(), 0755);
	mkdir((root + "/90/fd").c_str(), 0755);
	symlink("/var/log/app.log", (root + "/90/fd/1").c_str());
	symlink("pipe:[777]", (root + "/90/fd/2").c_str());
	symlink("socket:[888]", (root + "/90/fd/3").c_str());
	symlink("anon_inode:[eventfd]", (root + "/90/fd/4").c_str());
	fd_table t;
	t.seed = proc_fd_source;
	t.seed_ctx = const_cast<char *>(root.c_str());
	ASSERT_NE(fd_of(&t, 90, 1), nullptr);
	EXPECT_EQ(fd_of(&t, 90, 1)->path, "/var/log/app.log");
	EXPECT_EQ(std::string(fd_type_name(*fd_of(&t, 90, 2))), "pipe");
	EXPECT_EQ(fd_of(&t, 90, 2)->ino, 777u);
	EXPECT_EQ(std::string(fd_type_name(*fd_of(&t, 90, 3))), "socket");
	EXPECT_EQ(std::string(fd_type_name(*fd_of(&t, 90, 4))), "eventfd");
	EXPECT_EQ(fd_of(&t, 90, 5), nullptr);
	/* A capture file starts with every known process's table, from the
	 * seed for those not asked about yet. */
	mkdir((root + "/91").c_str(), 0755);
	mkdir((root + "/91/fd").c_str(), 0755);
	symlink("/dev/null", (root + "/91/fd/0").c_str());
	process_table procs;
	process_info p;
	p.pid = 91;
	process_add(&procs, 91, p);
	p.pid = 92; /* gone from /proc: an empty table */
	process_add(&procs, 92, p);
	fd_seed_all(&t, procs);
	ASSERT_EQ(t.procs.count(91), 1u);
	EXPECT_EQ(t.procs[91].fds[0].path, "/dev/null");
	EXPECT_EQ(t.procs.count(92), 1u);
	EXPECT_TRUE(t.procs[92].fds.empty());
	std::string cmd = "rm -rf " + root;
	ASSERT_EQ(system(cmd.c_str()), 0);
	/* No more tables than the bound. */
	fd_table b;
	b.max_processes = 100;
	for (int64_t pid = 1; pid <= 1000; pid++)
		fd_of(&b, pid, 0);
	EXPECT_LE(b.procs.size(), 100u);
}

TEST(LibFdTable, FchdirMovesTheWorkingDirectoryToTheDescriptorsPath)
{
	fd_stream s;
	process_info p;
	p.pid = 82;
	p.comm = "sh";
	p.cwd = "/root";
	process_add(&s.t, 82, p);
	auto openat = [](int64_t fd, const std::string &name) {
		return fd_rec(307, 82, [=](test_record &r) { r.s64(fd).s64(-100).str(name).u32(0x1).u32(0).u32(0).u64(0); });
	};
	auto fchdir = [](int64_t res, int64_t fd) { return fd_rec(97, 82, [=](test_record &r) { r.s64(res).s64(fd); }); };
	s.add(openat(3, "/var/lib"));
	s.add(openat(4, "tmp/../cache"));
	s.add(fd_rec(19, 82, [](test_record &r) { r.s64(5).u32(2).u32(1).u32(0).u32(0); }));
	struct step { const char *what; std::vector<uint8_t> rec; const char *cwd; };
	std::vector<step> steps = {
		{ "to an opened directory", fchdir(0, 3), "/var/lib" },
		{ "a failed fchdir moves nothing", fchdir(-20, 4), "/var/lib" },
		{ "to a relative path opened from /root", fchdir(0, 4), "/root/cache" },
		{ "an unknown descriptor leaves it", fchdir(0, 9), "/root/cache" },
		{ "a socket is no directory", fchdir(0, 5), "/root/cache" },
	};
	for (step &st : steps) {
		s.add(std::move(st.rec));
		EXPECT_EQ(process_of(&s.t, 82)->cwd, st.cwd) << st.what;
	}
	/* What is opened after it is relative to the new directory. */
	s.add(fchdir(0, 3));
	s.add(openat(6, "dpkg/status"));
	EXPECT_EQ(s.what(82, 6), "file:/var/lib/dpkg/status");
}

TEST(LibFdTable, SavedAndLoadedForACaptureFile)
{
	fd_stream s;
	process_info p;
	p.pid = 83;
	p.comm = "srv";
	p.cwd = "/";
	process_add(&s.t, 83, p);
	p.pid = 84;
	process_add(&s.t, 84, p);
	s.add(fd_rec(307, 83, [](test_record &r) { r.s64(3).s64(-100).str("/etc/ho\"st\nname").u32(0x1 | 0x1000).u32(0).u32(0).u64(0); }));
	s.add(fd_rec(19, 83, [](test_record &r) { r.s64(4).u32(2).u32(1).u32(0).u32(0); }));
	std::vector<uint8_t> tuple = { 2, 10, 0, 0, 1, 0x40, 0x9c, 10, 0, 0, 2, 0x90, 0x1f };
	std::vector<uint8_t> addr = { 2, 10, 0, 0, 2, 0x90, 0x1f };
	s.add(fd_rec(23, 83, [&](test_record &r) { r.s64(0).raw(tuple).s64(4).raw(addr); }));
	s.add(fd_rec(393, 83, [](test_record &r) { r.s64(0).s64(5).s64(6).u64(4321).u32(0); }));
	s.add(fd_rec(405, 84, [](test_record &r) { r.s64(7).str("buf").u32(0); }));
	s.add(fd_rec(19, 84, [](test_record &r) { r.s64(8).u32(10).u32(2).u32(0).u32(0); })); /* UDP over IPv6, unconnected */
	const std::string saved = fd_table_save(s.fds);
	fd_table back;
	ASSERT_TRUE(fd_table_load(&back, reinterpret_cast<const uint8_t *>(saved.data()), saved.size())) << saved;
	for (int64_t pid : { 83, 84 })
		for (int64_t fd = 0; fd < 10; fd++) {
			const fd_info *a = fd_of(&s.fds, pid, fd), *b = fd_of(&back, pid, fd);
			ASSERT_EQ(a == nullptr, b == nullptr) << pid << " fd " << fd;
			if (!a)
				continue;
			EXPECT_EQ(a->kind, b->kind) << fd;
			EXPECT_EQ(a->path, b->path) << fd;
			EXPECT_EQ(a->cloexec, b->cloexec) << fd;
			EXPECT_EQ(a->ino, b->ino) << fd;
			EXPECT_EQ(a->sock_type, b->sock_type) << fd;
			ASSERT_EQ(a->has_tuple, b->has_tuple) << fd;
			EXPECT_EQ(0, memcmp(a->tuple.daddr, b->tuple.daddr, 16));
			EXPECT_EQ(a->tuple.family, b->tuple.family) << fd;
			EXPECT_EQ(a->tuple.dport, b->tuple.dport);
			EXPECT_EQ(a->tuple.sport, b->tuple.sport);
		}
	EXPECT_EQ(fd_of(&back, 83, 4)->tuple.dport, 8080);
	EXPECT_EQ(fd_of(&back, 83, 6)->ino, 4321u);
	EXPECT_EQ(std::string(fd_type_name(*fd_of(&back, 84, 8))), "ipv6");
	/* Damaged blocks: refused, not thrown; the lines before the damage stay. */
	const std::string good = "{\"pid\":90,\"fds\":[{\"fd\":3,\"kind\":\"file\",\"path\":\"/a\"}]}\n";
	for (std::string bad : std::vector<std::string>{ "{\"pid\":91,\"fds\":[{\"fd\":\"x\"}]}\n", "not json\n",
							 "{\"pid\":91,\"fds\":7}\n", "{\"pid\":91,\"fds\":[{\"fd\":1,\"path\":5}]}\n",
							 "{\"pid\":91,\"fds\":[{\"fd\":1,\"tuple\":{\"saddr\":\"zz\"}}]}\n" }) {
		fd_table t2;
		const std::string block = good + bad;
		EXPECT_FALSE(fd_table_load(&t2, reinterpret_cast<const uint8_t *>(block.data()), block.size())) << bad;
		ASSERT_NE(fd_of(&t2, 90, 3), nullptr) << bad;
		EXPECT_EQ(fd_of(&t2, 90, 3)->path, "/a");
	}
}

TEST(LibProcessTable, ContainerIdsOfTheCommonRuntimes)
{
	const std::string id(64, 'f');
	// 16 + 48 = 64 digits, a full id whose digits differ. The expected "0123456789ab" shows that
	// the short form is taken from the front, which an id of 64 equal digits could not show.
	const std::string id2 = "0123456789abcdef" + std::string(48, '0');
	struct cg_case { std::string path, want; };
	// An id counts when it is exactly 64 digits long, either as a whole path component or between
	// a runtime's prefix and ".scope". The last two rows try 63 and 65 digits and get no id.
	std::vector<cg_case> cs = {
		{ "/system.slice/docker-" + id + ".scope", "ffffffffffff" },
		{ "/docker/" + id, "ffffffffffff" },
		{ "/kubepods/besteffort/pod1234/" + id2, "0123456789ab" },
		{ "/kubepods.slice/kubepods-pod1.slice/cri-containerd-" + id2 + ".scope", "0123456789ab" },
		{ "/machine.slice/libpod-" + id + ".scope", "ffffffffffff" },
		{ "/crio-" + id2 + ".scope", "0123456789ab" },
		{ "/user.slice/user-1000.slice", "" },
		{ "/", "" },
		{ "/docker/" + id.substr(0, 63), "" },    /* too short for an id */
		{ "/docker/" + id + "0", "" },             /* too long */
	};
	for (const cg_case &c : cs)
		EXPECT_EQ(container_id_of(c.path), c.want) << c.path;
	// The s suffix keeps the NULs inside the literal; as a plain C string it would end after
	// "cpu=/a". Of two paths below the root, the first one wins.
	std::string list = "cpu=/a\0memory=/b\0"s;
	EXPECT_EQ(cgroup_of_list(reinterpret_cast<const uint8_t *>(list.data()), list.size()), "/a");
	/* cgroup v2 with only some controllers enabled below the root. */
	std::string v2 = "cpuset=/\0cpu=/\0memory=/docker-abc.scope\0pids=/docker-abc.scope\0"s;
	EXPECT_EQ(cgroup_of_list(reinterpret_cast<const uint8_t *>(v2.data()), v2.size()), "/docker-abc.scope");
	// With nothing but root entries there is no better path to pick, so the answer is "/" and not
	// an empty string.
	std::string root = "cpuset=/\0cpu=/\0"s;
	EXPECT_EQ(cgroup_of_list(reinterpret_cast<const uint8_t *>(root.data()), root.size()), "/");
	// The same function also takes the text of /proc/<pid>/cgroup, one entry per line. The "0::"
	// line of the unified hierarchy is preferred, although "/x" comes first and is below the root
	// too.
	std::string proc = "5:cpu:/x\n0::/unified/path\n";
	EXPECT_EQ(cgroup_of_list(reinterpret_cast<const uint8_t *>(proc.data()), proc.size()), "/unified/path");
}

TEST(LibProcessTable, SavedAndLoaded)
{
	process_table t;
	process_info p;
	p.pid = 10;
	p.ppid = 1;
	// The quote inside the name would end a string early if it were saved without escaping.
	p.comm = "init\"quoted";
	p.exe = "/sbin/init";
	p.uid = 0;
	p.cgroup = "/docker/" + std::string(64, 'b');
	process_add(&t, 10, p);
	// Tids 10 and 11 carry the same pid, so they are two threads of one process, and the lookup of
	// 11 after loading must lead to pid 10. The container is not set here: it has to be derived
	// from the cgroup.
	process_add(&t, 11, p);
	std::string saved = process_table_save(t);
	process_table back;
	ASSERT_TRUE(process_table_load(&back, reinterpret_cast<const uint8_t *>(saved.data()), saved.size()));
	const process_info *q = process_of(&back, 11);
	ASSERT_NE(q, nullptr);
	EXPECT_EQ(q->pid, 10);
	EXPECT_EQ(q->comm, "init\"quoted");
	EXPECT_EQ(q->container, std::string(12, 'b'));
	/* Damaged blocks are refused, not half-trusted or thrown. */
	for (std::string bad : std::vector<std::string>{ "{\"pid\":\"x\"}\n", "not json\n", "{\"pid\":5,\"comm\":7}\n", "[1,2]\n" }) {
		// A fresh table for each block. The blocks fail in different ways: a pid that is a string,
		// text that is not JSON, a comm that is a number, and an array in place of an object.
		process_table t2;
		EXPECT_FALSE(process_table_load(&t2, reinterpret_cast<const uint8_t *>(bad.data()), bad.size())) << bad;
	}
}

TEST(LibProcessTable, SeededFromAProcTree)
{
	// An array and not a pointer to a literal, because mkdtemp writes the final name over the X
	// characters.
	char dir[] = "/tmp/orvik-proc-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	std::string root = dir;
	// The temporary stream is closed at the end of the statement, so the text is in the file
	// before the tree is read.
	auto write = [](const std::string &path, const std::string &text) {
		std::ofstream(path) << text;
	};
	mkdir((root + "/42").c_str(), 0755);
	mkdir((root + "/42/task").c_str(), 0755);
	mkdir((root + "/42/task/42").c_str(), 0755);
	// Thread 43 has a directory and nothing else; its facts must come from the files of process
	// 42.
	mkdir((root + "/42/task/43").c_str(), 0755);
	// A name that is not a number, as the real /proc has, which must not disturb the scan.
	mkdir((root + "/self").c_str(), 0755);
	write(root + "/42/status", "Name:\tnginx\nTgid:\t42\nPPid:\t1\nUid:\t33\t33\t33\t33\n");
	write(root + "/42/cgroup", "0::/docker/" + std::string(64, 'c') + "\n");
	symlink("/usr/sbin/nginx", (root + "/42/exe").c_str());
	process_table t;
	process_seed_from_proc(&t, root.c_str());
	const process_info *p = process_of(&t, 43);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->pid, 42);
	EXPECT_EQ(p->ppid, 1);
	EXPECT_EQ(p->comm, "nginx");
	EXPECT_EQ(p->uid, 33);
	EXPECT_EQ(p->exe, "/usr/sbin/nginx");
	EXPECT_EQ(p->container, std::string(12, 'c'));
	std::string cmd = "rm -rf " + root;
	ASSERT_EQ(system(cmd.c_str()), 0);
}

/* ---- filters on a stream ------------------------------------------------ */

struct filtered_stream : stream {
	capture_filter f;
	// Learning comes first, so a record can be judged by the facts it brings itself. Forgetting
	// comes last, so an exit record still finds its process when the filter looks it up.
	bool pass(std::vector<uint8_t> b)
	{
		record_view v = feed(std::move(b));
		bool ok = filter_accepts(&f, &t, v);
		process_forget_exited(&t);
		return ok;
	}
};

std::vector<uint8_t> openat_x(int64_t tid, int64_t res)
{
	/* res, dirfd, name, flags, mode, dev, ino */
	test_record r(OPENAT_X);
	r.tid = tid;
	// A negative res, such as -2, is a failed call and 3 is a file descriptor that was opened. The
	// directory -100 is AT_FDCWD.
	r.s64(res).s64(-100).str("/etc/x").u32(0).u32(0).u32(0).u64(0);
	return r.build();
}

TEST(LibCaptureFilter, PidFollowsTheTreeBornDuringTheCapture)
{
	filtered_stream s;
	process_info sh, other;
	sh.pid = 100;
	sh.ppid = 1;
	sh.comm = "sh";
	other.pid = 500;
	other.ppid = 1;
	other.comm = "other";
	process_add(&s.t, 100, sh);
	process_add(&s.t, 500, other);
	// Only the root of the tree is named. The others are reached through their parents: 300 leads
	// to 200 and 200 to 100, links that the clone records below put into the table.
	s.f.pids = { 100 };
	EXPECT_TRUE(s.pass(getuid_x(100)));
	EXPECT_FALSE(s.pass(getuid_x(500)));
	/* A child and a grandchild, each seen from its parent's side first. */
	EXPECT_TRUE(s.pass(clone_x(100, 200, 100, 100, 1, "sh")));
	EXPECT_TRUE(s.pass(getuid_x(200)));
	EXPECT_TRUE(s.pass(clone_x(200, 300, 200, 200, 100, "sh")));
	EXPECT_TRUE(s.pass(clone_x(300, 0, 300, 300, 200, "sh")));
	EXPECT_TRUE(s.pass(getuid_x(300)));
	/* Another process's child stays out. */
	EXPECT_FALSE(s.pass(clone_x(500, 600, 500, 500, 1, "other")));
	EXPECT_FALSE(s.pass(getuid_x(600)));
	// The three refused events: getuid of 500, the clone by 500 and getuid of 600.
	EXPECT_EQ(s.f.filtered, 3u);
}

TEST(LibCaptureFilter, AFollowedProcessThatEndsIsNotFollowedUnderItsReusedPid)
{
	filtered_stream s;
	seed(&s.t, { { 100, "sh" }, { 500, "other" } });
	s.f.pids = { 100 };
	EXPECT_TRUE(s.pass(clone_x(100, 200, 100, 100, 1, "sh")));
	EXPECT_TRUE(s.pass(getuid_x(200)));
	EXPECT_TRUE(s.pass(procexit(200)));
	/* 200 again, now a child of another process. */
	EXPECT_FALSE(s.pass(clone_x(500, 200, 500, 500, 1, "other")));
	EXPECT_FALSE(s.pass(getuid_x(200)));
	/* And the same with the exit lost: the new parent's clone decides. */
	EXPECT_TRUE(s.pass(clone_x(100, 300, 100, 100, 1, "sh")));
	EXPECT_TRUE(s.pass(getuid_x(300)));
	EXPECT_FALSE(s.pass(clone_x(500, 300, 500, 500, 1, "other", "/", 0, 1)));
	EXPECT_FALSE(s.pass(getuid_x(300)));
}

TEST(LibCaptureFilter, ACommandBornOfTheToolStaysFollowedAndAnEmptiedSetShowsNothing)
{
	filtered_stream s;
	seed(&s.t, { { 40, "orvik-capture" } });
	s.f.self_tid = 40;
	s.f.pids = { 41 };
	/* The tool forks its command after the capture started: the child's
	 * side names a parent outside the set. */
	EXPECT_FALSE(s.pass(clone_x(40, 41, 40, 40, 1, "orvik-capture")));
	EXPECT_TRUE(s.pass(clone_x(41, 0, 41, 41, 40, "orvik-capture")));
	EXPECT_TRUE(s.pass(getuid_x(41)));
	EXPECT_TRUE(s.pass(procexit(41)));
	/* The set is empty now: nothing is followed, not everything. */
	EXPECT_FALSE(s.pass(getuid_x(99)));
}

TEST(LibCaptureFilter, CommContainerFailedAndSelf)
{
	filtered_stream s;
	process_info a, b;
	a.pid = 10;
	a.comm = "cat";
	a.container = "abcdef012345";
	b.pid = 20;
	b.comm = "ls";
	process_add(&s.t, 10, a);
	process_add(&s.t, 20, b);

	s.f.comm = "cat";
	EXPECT_TRUE(s.pass(getuid_x(10)));
	EXPECT_FALSE(s.pass(getuid_x(20)));
	EXPECT_FALSE(s.pass(getuid_x(99))); /* unknown: not of that name */
	// An empty string turns the filter off. Without this the container checks below would also be
	// held to the name "cat".
	s.f.comm.clear();

	// The table holds the 12-digit form, while a user may give a shorter prefix, the same 12
	// digits or the full 64 (12 + 52). All three must match.
	for (std::string id : std::vector<std::string>{ "abc", "abcdef012345", "abcdef012345" + std::string(52, '9') }) {
		s.f.container = id;
		EXPECT_TRUE(s.pass(getuid_x(10))) << id;
		EXPECT_FALSE(s.pass(getuid_x(20))) << id;
	}
	s.f.container = "abd";
	EXPECT_FALSE(s.pass(getuid_x(10)));
	s.f.container.clear();

	s.f.failed = FAILED_ONLY;
	EXPECT_TRUE(s.pass(openat_x(10, -2)));
	EXPECT_FALSE(s.pass(openat_x(10, 3)));
	EXPECT_FALSE(s.pass(getuid_x(10))); /* no result: not a failed call */
	s.f.failed = FAILED_NONE;
	EXPECT_FALSE(s.pass(openat_x(10, -2)));
	EXPECT_TRUE(s.pass(openat_x(10, 3)));
	EXPECT_TRUE(s.pass(getuid_x(10)));
	s.f.failed = FAILED_ANY;

	s.f.self_tid = 10;
	// Taken before the call, because the refusals above have already raised this count.
	uint64_t filtered = s.f.filtered;
	EXPECT_FALSE(s.pass(getuid_x(10)));
	EXPECT_EQ(s.f.own, 1u);
	EXPECT_EQ(s.f.filtered, filtered); /* our own events are not "filtered" */
}

/* Every filter on a saved capture: the file carries the process table it
 * started with, and the events add to it. */
TEST(LibCaptureFilter, EveryFilterWorksOnASavedCapture)
{
	char path[] = "/tmp/orvik-filters-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	close(fd);
	// The table as it stands when the capture starts. Thread 30 is missing because the clone
	// record will bring it, and 40 stays unknown to the end.
	process_table start;
	process_info cat, sh;
	cat.pid = 10;
	cat.comm = "cat";
	cat.cgroup = "/docker/" + std::string(64, 'd');
	sh.pid = 20;
	sh.ppid = 1;
	sh.comm = "sh";
	process_add(&start, 10, cat);
	process_add(&start, 20, sh);
	capture_writer w;
	ASSERT_TRUE(capture_create(&w, path, capture_header_for(4)));
	// The processes go in ahead of the records, so a reader has them loaded before it judges the
	// first event.
	ASSERT_TRUE(capture_add_processes(&w, process_table_save(start)));
	std::vector<std::vector<uint8_t>> recs = {
		getuid_x(10), openat_x(10, -2), getuid_x(20),
		clone_x(20, 30, 20, 20, 1, "sh"), /* sh's child 30, born in the capture */
		getuid_x(30), openat_x(30, 3), getuid_x(40),
	};
	for (auto &r : recs)
		ASSERT_TRUE(capture_add_record(&w, 0, r.data(), (uint32_t)r.size()));
	ASSERT_TRUE(capture_close(&w));

	// A plain function pointer is enough for set, since the lambdas below capture nothing. The
	// tids are those of the record headers, so sh's clone counts as 20 and not as the new 30.
	struct filter_case {
		const char *what;
		void (*set)(capture_filter *);
		std::vector<int64_t> tids; /* of the events kept, in order */
	};
	std::vector<filter_case> cs = {
		{ "none", [](capture_filter *) {}, { 10, 10, 20, 20, 30, 30, 40 } },
		{ "--comm cat", [](capture_filter *f) { f->comm = "cat"; }, { 10, 10 } },
		{ "--container", [](capture_filter *f) { f->container = "dddd"; }, { 10, 10 } },
		{ "--pid 20 and its child", [](capture_filter *f) { f->pids = { 20 }; }, { 20, 20, 30, 30 } },
		{ "--tid 30", [](capture_filter *f) { f->tids = { 30 }; }, { 30, 30 } },
		{ "--failed", [](capture_filter *f) { f->failed = FAILED_ONLY; }, { 10 } },
		{ "--no-failed", [](capture_filter *f) { f->failed = FAILED_NONE; }, { 10, 20, 20, 30, 30, 40 } },
		{ "-e openat", [](capture_filter *f) {
			  capture_selection sel;
			  std::string err;
			  ASSERT_TRUE(resolve_selection({ "openat" }, &sel, &err));
			  f->by_event = true;
			  f->events = events_of_selection(sel);
		  }, { 10, 30 } },
	};
	for (const filter_case &c : cs) {
		// Each case reads the file from its start with an empty table and filter, so nothing
		// learnt in one case can help the next.
		capture_reader r;
		ASSERT_TRUE(capture_open(&r, path)) << r.error;
		process_table t;
		capture_filter f;
		c.set(&f);
		std::vector<int64_t> kept;
		capture_item item;
		for (capture_status st; (st = capture_next(&r, &item)) != CAP_END;) {
			ASSERT_NE(st, CAP_ERROR) << r.error;
			if (st == CAP_PROCESSES) {
				ASSERT_TRUE(process_table_load(&t, item.processes.data(), item.processes.size()));
				continue;
			}
			if (st != CAP_RECORD)
				continue;
			// The same order as in filtered_stream::pass: learn, judge, then forget.
			process_learn(&t, item.view);
			if (filter_accepts(&f, &t, item.view))
				kept.push_back((int64_t)item.view.hdr.thread_id);
			process_forget_exited(&t);
		}
		capture_end(&r);
		EXPECT_EQ(kept, c.tids) << c.what;
	}
	unlink(path);
}

} // namespace
