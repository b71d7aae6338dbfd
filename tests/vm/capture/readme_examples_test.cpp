// Every orvik-capture example of the README, run as written in a shell of
// the VM (Ctrl-C, to the shell's whole process group, ends those that run
// until stopped), against a workload that gives each something to show.
// tests/cli/readme_examples checks on the host that every example line of
// the README is in the table below, as written.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../vm_support.h"
#include "tool_runner.h"

namespace {

using namespace capture_vm;

// The --container example names this same id, so the two must stay equal. It has 12 characters,
// and the test adds 52 more to reach the 64 of a full container id in the cgroup's name.
const std::string kContainer = "3f2a9c1b0d4e";

// A program named nginx, in a container's cgroup, that opens files, fails
// a chdir, sends a UDP datagram on a socket it makes each time and sleeps
// 20 ms a round.
pid_t start_nginx()
{
	// The parent returns at once with the child's pid, which the checks compare events with. The
	// child stays in the loop below until the test kills it.
	pid_t w = fork();
	if (w != 0)
		return w;
	// There is no exec here, so the name has to be set by hand. It is the comm that --comm nginx
	// and the comm filters match.
	prctl(PR_SET_NAME, "nginx");
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Port 8053 lies inside the 8000-8100 that the --fullcapture-ports example asks for.
	to.sin_port = htons(8053);
	int srv = socket(AF_INET, SOCK_DGRAM, 0);
	if (bind(srv, (sockaddr *)&to, sizeof to) != 0)
		_exit(1);
	for (;;) {
		char buf[64];
		int f = open("/etc/hostname", O_RDONLY);
		if (read(f, buf, sizeof buf) < 0)
			_exit(1);
		close(f);
		// /etc/passwd is what the -P example looks for. With /etc/hostname above it also feeds the
		// filter on names that start with "/etc".
		close(open("/etc/passwd", O_RDONLY));
		// This call fails in each round and so supplies the ") = -1 " lines that the --failed and
		// "failed" examples need.
		syscall(SYS_chdir, "/nonexistent");
		int u = socket(AF_INET, SOCK_DGRAM, 0);
		// Ten bytes, without the terminating zero: the payload check expects exactly "(10 bytes)".
		sendto(u, "ping-orvik", 10, 0, (sockaddr *)&to, sizeof to);
		// Takes the datagram off the bound socket so that its queue does not fill up over a long
		// run. MSG_DONTWAIT keeps the loop going when there is nothing to take.
		recv(srv, buf, sizeof buf, MSG_DONTWAIT);
		close(u);
		// Shows up as clock_nanosleep. At 20 ms it is well over the 10 ms threshold of the
		// --min-duration example.
		usleep(20000);
	}
}

// "HH:MM:SS.nnnnnnnnn cpu comm pid/tid call(...)": the event lines of out.
struct event_line {
	std::string text, comm, call;
	long pid = 0;
};

// Splits a line at its first four spaces. In "12:00:00.000000001 2 cat 41/41 openat(...)" the comm
// is what lies between the second and third space, the pid follows the third, and the call runs
// from the fourth to the parenthesis. Lines of another shape are left out, not reported.
std::vector<event_line> events_of(const std::string &out)
{
	std::vector<event_line> v;
	for (const std::string &l : lines_of(out)) {
		// A failed search hands npos on to the next ones, so a line with too few fields ends with
		// paren at npos and is skipped.
		size_t a = l.find(' '), b = a == std::string::npos ? a : l.find(' ', a + 1);
		size_t c = b == std::string::npos ? b : l.find(' ', b + 1);
		size_t d = c == std::string::npos ? c : l.find(' ', c + 1);
		size_t paren = d == std::string::npos ? d : l.find('(', d);
		if (l.rfind("-- ", 0) == 0 || paren == std::string::npos || l[0] < '0' || l[0] > '9')
			continue;
		event_line e;
		e.text = l;
		e.comm = l.substr(b + 1, c - b - 1);
		// strtol stops at the slash of "pid/tid", which leaves the process id.
		e.pid = strtol(l.c_str() + c + 1, nullptr, 10);
		e.call = l.substr(d + 1, paren - d - 1);
		v.push_back(e);
	}
	return v;
}

// One row of the table. Rows run in order and share /tmp: the row that reads trace.orvik with a
// filter needs the file an earlier -w row saved there, so moving rows can break them.
struct example {
	const char *line;       // the README's command line, as written
	const char *before;     // shell commands run first in the same shell ("" for none)
	double interrupt_after; // Ctrl-C after this many seconds of capture; 0: it ends by itself
	std::function<void(const run_result &, pid_t nginx)> check;
	int status = 0;         // of a run that ends by itself (a command's own status)
};

// False for an empty list, so a run that showed no events at all cannot pass a check made with
// this.
bool every(const std::vector<event_line> &ev, const std::function<bool(const event_line &)> &f)
{
	for (const event_line &e : ev)
		if (!f(e))
			return false;
	return !ev.empty();
}

// False for an empty list, so "none of these" alone would also hold for a run without output. The
// rows that expect a false result therefore also ask for an event that must be there.
bool any(const std::vector<event_line> &ev, const std::function<bool(const event_line &)> &f)
{
	for (const event_line &e : ev)
		if (f(e))
			return true;
	return false;
}

// Built on the first call and kept until the program ends, so the reference stays valid. The
// command lines are raw strings, which lets them hold quotes exactly as the README has them.
const std::vector<example> &examples()
{
	static const std::vector<example> all = {
		{ R"(orvik-capture)", "", 1.5,
		  [](const run_result &r, pid_t) {
			  EXPECT_GT(events_of(r.out).size(), 10u);
			  EXPECT_TRUE(contains(r.err, " events captured, ")) << r.err;
		  } },
		{ R"(orvik-capture -- sh -c 'cat /etc/hostname')", "", 0,
		  [](const run_result &r, pid_t) {
			  auto ev = events_of(r.out);
			  EXPECT_TRUE(any(ev, [](auto &e) { return e.comm == "cat" && contains(e.text, "\"/etc/hostname\""); }));
			  EXPECT_FALSE(any(ev, [](auto &e) { return e.comm == "nginx"; })) << "only the command's tree";
		  } },
		{ R"(orvik-capture -e openat,connect -n 20)", "", 0,
		  [](const run_result &r, pid_t) {
			  auto ev = events_of(r.out);
			  // No Ctrl-C is sent for this row: the count itself ends the run. The workload opens
			  // two files a round, so 20 events come within about ten rounds.
			  EXPECT_EQ(ev.size(), 20u) << r.err;
			  EXPECT_TRUE(every(ev, [](auto &e) { return e.call == "openat" || e.call == "connect"; }));
		  } },
		{ R"(orvik-capture -e %file,%net)", "", 1.5,
		  [](const run_result &r, pid_t) {
			  auto ev = events_of(r.out);
			  EXPECT_TRUE(any(ev, [](auto &e) { return e.call == "openat"; }));
			  EXPECT_TRUE(any(ev, [](auto &e) { return e.call == "sendto"; }));
			  EXPECT_FALSE(any(ev, [](auto &e) { return e.call == "clock_nanosleep" || e.call == "getuid"; }));
		  } },
		{ R"(orvik-capture -e '!read,write')", "", 1.5,
		  [](const run_result &r, pid_t) {
			  auto ev = events_of(r.out);
			  EXPECT_TRUE(any(ev, [](auto &e) { return e.call == "openat"; }));
			  EXPECT_FALSE(any(ev, [](auto &e) { return e.call == "read" || e.call == "write"; }));
		  } },
		{ R"(orvik-capture --pid 1234 --failed)", "", 1.5,
		  [](const run_result &r, pid_t w) {
			  auto ev = events_of(r.out);
			  // The 1234 of the line was replaced with the workload's pid before the run, so w is
			  // the process asked for.
			  EXPECT_TRUE(every(ev, [&](auto &e) { return e.pid == w && contains(e.text, ") = -1 "); })) << r.out;
			  EXPECT_TRUE(any(ev, [](auto &e) { return e.call == "chdir"; }));
		  } },
		{ R"(orvik-capture --comm nginx --json -d 10)", "", 0,
		  [](const run_result &r, pid_t) {
			  int events = 0;
			  for (const std::string &l : lines_of(r.out)) {
				  // Throws on a line that is not JSON, which fails the test. Objects with
				  // "statistics" are no events and are left out of the count.
				  nlohmann::json j = nlohmann::json::parse(l);
				  if (j.contains("statistics"))
					  continue;
				  EXPECT_EQ(j["comm"], "nginx") << l;
				  events++;
			  }
			  EXPECT_GT(events, 10);
		  } },
		{ R"(orvik-capture --container 3f2a9c1b0d4e)", "", 1.5,
		  [](const run_result &r, pid_t w) {
			  // The workload is the one process the test puts in this container's cgroup, so
			  // another pid here means the filter let something through.
			  EXPECT_TRUE(every(events_of(r.out), [&](auto &e) { return e.pid == w; })) << r.out.substr(0, 2000);
		  } },
		{ R"(orvik-capture --no-failed)", "", 1.5,
		  [](const run_result &r, pid_t) {
			  auto ev = events_of(r.out);
			  EXPECT_TRUE(any(ev, [](auto &e) { return e.call == "openat"; }));
			  EXPECT_FALSE(any(ev, [](auto &e) { return contains(e.text, ") = -1 "); }));
		  } },
		{ R"(orvik-capture -w trace.orvik)", "cd /tmp", 1.5,
		  [](const run_result &r, pid_t) {
			  EXPECT_TRUE(contains(r.err, " saved")) << r.err;
			  // "decode anywhere: orvik-capture -r trace.orvik"
			  run_result rd = run_shell("cd /tmp && orvik-capture -r trace.orvik");
			  // The saved file is decoded by a second run in a new shell, which has to change to
			  // /tmp again.
			  EXPECT_EQ(rd.status, 0) << rd.err;
			  EXPECT_TRUE(any(events_of(rd.out), [](auto &e) { return e.comm == "nginx"; }));
		  } },
		{ R"(orvik-capture -w - | orvik-capture -r -)", "", 1.5,
		  [](const run_result &r, pid_t) {
			  // Standard output here is the reader's, as the writer's goes into the pipe. Standard
			  // error has the messages of both, so " saved" and "standard input: driver " can be
			  // checked in the same text.
			  EXPECT_TRUE(any(events_of(r.out), [](auto &e) { return e.comm == "nginx"; }));
			  EXPECT_TRUE(contains(r.err, " saved")) << r.err;
			  EXPECT_TRUE(contains(r.err, "standard input: driver ")) << r.err;
			  EXPECT_FALSE(contains(r.err, "Broken pipe") || contains(r.err, "truncated") ||
				       contains(r.err, "cut short"))
				  << "Ctrl-C ends both cleanly: " << r.err;
		  } },
		{ R"(orvik-capture --list-events --json)", "", 0,
		  [](const run_result &r, pid_t) {
			  auto lines = lines_of(r.out);
			  // Leaves the lambda when there is no output, before lines[0] is used. The parse
			  // below reports bad JSON through is_discarded instead of throwing.
			  ASSERT_FALSE(lines.empty());
			  nlohmann::json j = nlohmann::json::parse(lines[0], nullptr, false);
			  EXPECT_FALSE(j.is_discarded()) << lines[0];
		  } },
		{ R"(orvik-capture -e %net -s 256 --dynamic-snaplen --fullcapture-ports 8000-8100)", "", 1.5,
		  [](const run_result &r, pid_t) {
			  EXPECT_TRUE(any(events_of(r.out), [](auto &e) {
				  return e.call == "sendto" && contains(e.text, "data=\"ping-orvik\" (10 bytes)");
			  })) << r.out.substr(0, 2000);
		  } },
		{ R"(orvik-capture -e execve --print-env)", "(sleep 1; env ORVIK_README=42 /bin/true) &", 2.5,
		  [](const run_result &r, pid_t) {
			  // The background shell sleeps one second first, to give the tool time to start
			  // capturing before env runs. The 2.5 seconds before Ctrl-C leave room for that.
			  EXPECT_TRUE(any(events_of(r.out), [](auto &e) {
				  return e.call == "execve" && contains(e.text, "ORVIK_README=42");
			  })) << r.out;
		  } },
		{ R"(orvik-capture -e openat -- sh -c 'cat /etc/hostname; ls /nonexistent')", "", 0,
		  [](const run_result &r, pid_t) {
			  EXPECT_TRUE(any(events_of(r.out), [](auto &e) {
				  return e.comm == "cat" && contains(e.text, "\"/etc/hostname\"");
			  })) << r.out;
			  EXPECT_TRUE(every(events_of(r.out), [](auto &e) { return e.call == "openat"; }));
		  },
		  1 /* ls's failure */ },
		{ R"(orvik-capture --filter 'event = openat and name startswith "/etc"')", "", 1.5,
		  [](const run_result &r, pid_t) {
			  EXPECT_TRUE(every(events_of(r.out), [](auto &e) {
				  return e.call == "openat" && contains(e.text, "name=\"/etc");
			  })) << r.out.substr(0, 2000);
		  } },
		{ R"(orvik-capture -r trace.orvik 'comm = nginx and failed')", "cd /tmp", 0,
		  [](const run_result &r, pid_t) {
			  EXPECT_EQ(r.status, 0) << r.err;
			  EXPECT_TRUE(every(events_of(r.out), [](auto &e) {
				  return e.comm == "nginx" && contains(e.text, ") = -1 ");
			  })) << r.out.substr(0, 2000);
		  } },
		{ R"(orvik-capture -P /etc/passwd)", "", 1.5,
		  [](const run_result &r, pid_t) {
			  EXPECT_TRUE(every(events_of(r.out), [](auto &e) { return contains(e.text, "/etc/passwd"); }))
				  << r.out.substr(0, 2000);
		  } },
		{ R"(orvik-capture -e read,write,sendfile -- sh -c 'cat /etc/hostname | cat')", "", 0,
		  [](const run_result &r, pid_t) {
			  // busybox's cat copies a file with sendfile.
			  EXPECT_TRUE(contains(r.out, "in_fd=3</etc/hostname>") || contains(r.out, "fd=3</etc/hostname>"))
				  << r.out;
			  // The second cat has the pipe as its standard input, hence descriptor 0 with a pipe
			  // behind it.
			  EXPECT_TRUE(any(events_of(r.out), [](auto &e) {
				  return e.comm == "cat" && e.call == "read" && contains(e.text, "fd=0<pipe:[");
			  })) << r.out;
		  } },
		{ R"(orvik-capture -s 256 --filter 'fd.type in (ipv4, ipv6)')", "", 1.5,
		  [](const run_result &r, pid_t) {
			  auto ev = events_of(r.out);
			  EXPECT_TRUE(any(ev, [](auto &e) {
				  return e.call == "sendto" && contains(e.text, "\"ping-orvik\"") && contains(e.text, "<UDP>");
			  })) << r.out.substr(0, 2000);
			  EXPECT_FALSE(any(ev, [](auto &e) { return e.call == "openat"; }));
		  } },
		{ R"(orvik-capture -c -- sh -c 'ls /')", "", 0,
		  [](const run_result &r, pid_t) {
			  EXPECT_EQ(r.status, 0) << r.err;
			  // With -c the output is searched as plain text, not as event lines. Listing a
			  // directory takes getdents64, so ls is sure to add that row.
			  EXPECT_TRUE(contains(r.out, "getdents64")) << r.out;
			  EXPECT_TRUE(contains(r.out, "total")) << r.out;
		  } },
		{ R"(orvik-capture -w trace.orvik -C 100 -W 5)", "cd /tmp", 1.5,
		  [](const run_result &r, pid_t) {
			  EXPECT_EQ(r.status, 0) << r.err;
			  // With -C and -W the file name gets a number, and the first file is trace.orvik0.
			  run_result rd = run_shell("cd /tmp && orvik-capture -r trace.orvik0");
			  EXPECT_EQ(rd.status, 0) << rd.err;
			  EXPECT_TRUE(any(events_of(rd.out), [](auto &e) { return e.comm == "nginx"; }));
		  } },
		{ R"(orvik-capture -T -e %file)", "", 1.5,
		  [](const run_result &r, pid_t) {
			  EXPECT_TRUE(any(events_of(r.out), [](auto &e) {
				  return e.call == "openat" && e.text.back() == '>' && contains(e.text, " <0.");
			  })) << r.out.substr(0, 2000);
		  } },
		{ R"(orvik-capture --min-duration 10)", "", 1.5,
		  [](const run_result &r, pid_t) {
			  auto ev = events_of(r.out);
			  EXPECT_TRUE(any(ev, [](auto &e) { return e.call == "clock_nanosleep"; })) << r.out.substr(0, 2000);
			  EXPECT_TRUE(every(ev, [](auto &e) {
				  // The last " <" is the one before the duration, since arguments can hold "<"
				  // too, as in fd=0<pipe:[...]>. From " <0.020113>" the two skipped characters
				  // leave 0.020113, which is at least the 10 ms asked for.
				  size_t lt = e.text.rfind(" <");
				  return lt != std::string::npos && strtod(e.text.c_str() + lt + 2, nullptr) >= 0.010;
			  })) << r.out.substr(0, 2000);
		  } },
	};
	return all;
}

class CaptureReadme : public KeeperSuite {
protected:
	static void SetUpTestSuite() { set_up_suite(); }
	static void TearDownTestSuite() { tear_down_suite(); }
};

TEST_F(CaptureReadme, EveryExampleDoesWhatItSays)
{
	vm::run_command("ip link set lo up");
	if (!contains(vm::read_file("/proc/mounts"), " cgroup2 "))
		vm::run_command("mkdir -p /sys/fs/cgroup && mount -t cgroup2 none /sys/fs/cgroup");
	const std::string dir = "/sys/fs/cgroup/docker-" + kContainer + std::string(52, '5') + ".scope";
	// A directory left by an earlier run is used again.
	ASSERT_TRUE(mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) << strerror(errno);
	pid_t nginx = start_nginx();
	// Moves the workload into the container's cgroup before the first example runs, so its events
	// carry the container from then on.
	ASSERT_EQ(vm::write_file(dir + "/cgroup.procs", std::to_string(nginx)), 0);
	for (const example &e : examples()) {
		std::string line = e.line;
		const size_t placeholder = line.find("1234");
		if (placeholder != std::string::npos)
			line.replace(placeholder, 4, std::to_string(nginx));
		// A newline joins the two parts because one setup command ends in "&", after which ";" or
		// "&&" would be a syntax error.
		const std::string cmd = *e.before ? std::string(e.before) + "\n" + line : line;
		SCOPED_TRACE(e.line);
		run_result r = run_shell(cmd, 60, e.interrupt_after);
		// Ctrl-C ends the shell (130) as well as the tool.
		if (e.interrupt_after > 0)
			EXPECT_TRUE(r.status == 0 || r.status == 130) << r.status << ": " << r.err;
		else
			EXPECT_EQ(r.status, e.status) << r.err;
		e.check(r, nginx);
	}
	// The process must be gone and reaped before rmdir, as a cgroup that still has a process in it
	// cannot be removed.
	kill(nginx, SIGKILL);
	waitpid(nginx, nullptr, 0);
	rmdir(dir.c_str());
	unlink("/tmp/trace.orvik");
	// The -W 5 example can leave up to five files, numbered 0 to 4.
	for (int i = 0; i < 5; i++)
		unlink(("/tmp/trace.orvik" + std::to_string(i)).c_str());
}

} // namespace
