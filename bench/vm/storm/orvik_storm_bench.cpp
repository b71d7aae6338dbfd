// The capture tool under a storm, in the VM: for each mode (a tool and its
// arguments, its standard output to a file), the tool is started, a storm
// of fork/exec, files, TCP and UDP, thread renames and cgroup moves runs on
// every CPU for a fixed time, the tool is stopped with SIGINT, and its
// summary line is read back. One table row per mode:
//
//   captured   events the module counted (records written + ring losses)
//   written    what the tool wrote (lines, or records saved with -w)
//   lost       what the rings could not hold
//   read %     records read of those captured
//   out/s      what the tool wrote per second, from the storm's start to
//              the tool's end (its drain included)
//   waits      times its reader waited for its decoding thread (itself
//              behind its output threads), and the losses over those
//              waits (the tool's own doing)
//
//   orvik-storm-bench [--seconds S] [--rounds R] [--rounds-per-s N] MODE...
//   MODE: name=/path/to/tool,arg,arg  (",-" for no argument)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

double now_s()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// ---- the storm ----------------------------------------------------------

const char *const kCgroupRoot = "/sys/fs/cgroup";

// --rounds-per-s R: each worker makes at most R rounds a second (0: flat
// out), for a storm of about a given rate rather than all the machine
// gives; a worker behind its schedule does not rest.
long g_rounds_per_s = 0;

struct pacer {
	uint64_t next_ns = 0;
	void rest()
	{
		if (g_rounds_per_s <= 0)
			return;
		const uint64_t now = (uint64_t)(now_s() * 1e9);
		if (!next_ns)
			next_ns = now;
		next_ns += 1000000000ull / (uint64_t)g_rounds_per_s;
		/* The emulator's sleeps are coarse: rest only when 2 ms ahead,
		 * for all the rounds made early; a worker far behind (0.1 s)
		 * drops its debt. */
		if (next_ns + 100000000ull < now)
			next_ns = now;
		if (next_ns < now + 2000000ull)
			return;
		struct timespec ts = { (time_t)((next_ns - now) / 1000000000ull),
				       (long)((next_ns - now) % 1000000000ull) };
		nanosleep(&ts, nullptr);
	}
};

void storm_exec(double until)
{
	pacer pace;
	while (now_s() < until) {
		pid_t p = fork();
		if (p == 0) {
			execl("/bin/true", "true", (char *)nullptr);
			_exit(127);
		}
		if (p > 0)
			waitpid(p, nullptr, 0);
		pace.rest();
	}
}

void storm_files(double until, int n)
{
	char path[64], buf[256];
	memset(buf, 'f', sizeof buf);
	pacer pace;
	for (uint64_t i = 0; now_s() < until; i++) {
		snprintf(path, sizeof path, "/tmp/storm-%d-%llu", n, (unsigned long long)(i % 16));
		int fd = open(path, O_CREAT | O_RDWR | O_TRUNC, 0600);
		if (fd < 0)
			continue;
		ssize_t w = write(fd, buf, sizeof buf);
		lseek(fd, 0, SEEK_SET);
		ssize_t r = read(fd, buf, sizeof buf);
		(void)w;
		(void)r;
		struct stat st;
		fstat(fd, &st);
		close(fd);
		if (i % 16 == 15)
			unlink(path);
		pace.rest();
	}
}

int tcp_pair(int listener, const sockaddr_in &at, int *server)
{
	int c = socket(AF_INET, SOCK_STREAM, 0);
	if (c < 0)
		return -1;
	if (connect(c, (const sockaddr *)&at, sizeof at) != 0) {
		close(c);
		return -1;
	}
	*server = accept(listener, nullptr, nullptr);
	return c;
}

void storm_net(double until, int n)
{
	int l = socket(AF_INET, SOCK_STREAM, 0);
	int one = 1;
	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	sockaddr_in at{};
	at.sin_family = AF_INET;
	at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	at.sin_port = htons((uint16_t)(47000 + n));
	if (bind(l, (sockaddr *)&at, sizeof at) != 0 || listen(l, 16) != 0) {
		perror("storm: tcp listener");
		return;
	}
	int u1 = socket(AF_INET, SOCK_DGRAM, 0), u2 = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in ua = at;
	ua.sin_port = htons((uint16_t)(48000 + n));
	bind(u2, (sockaddr *)&ua, sizeof ua);
	char buf[128];
	memset(buf, 'n', sizeof buf);
	int s = -1, c = -1;
	pacer pace;
	for (uint64_t i = 0; now_s() < until; i++) {
		if (i % 64 == 0) {
			if (c >= 0) {
				close(c);
				close(s);
			}
			c = tcp_pair(l, at, &s);
			if (c < 0 || s < 0)
				continue;
		}
		ssize_t k = send(c, buf, sizeof buf, 0);
		k = recv(s, buf, sizeof buf, 0);
		k = sendto(u1, buf, 64, 0, (sockaddr *)&ua, sizeof ua);
		k = recvfrom(u2, buf, sizeof buf, MSG_DONTWAIT, nullptr, nullptr);
		(void)k;
		pace.rest();
	}
	close(c);
	close(s);
	close(l);
	close(u1);
	close(u2);
}

struct renamer_arg {
	double until;
	int n;
};

void *renamer(void *p)
{
	const renamer_arg *a = static_cast<const renamer_arg *>(p);
	char name[16];
	pacer pace;
	for (uint64_t i = 0; now_s() < a->until; i++) {
		snprintf(name, sizeof name, "storm-t%d-%llu", a->n, (unsigned long long)(i % 100));
		prctl(PR_SET_NAME, name, 0, 0, 0);
		getppid();
		pace.rest();
	}
	return nullptr;
}

bool write_text(const std::string &path, const std::string &text)
{
	int fd = open(path.c_str(), O_WRONLY);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
	close(fd);
	return ok;
}

// Threads renaming themselves; the process moving between two cgroups.
void storm_threads_and_cgroups(double until)
{
	pthread_t t[2];
	renamer_arg args[2] = { { until, 0 }, { until, 1 } };
	for (int i = 0; i < 2; i++)
		pthread_create(&t[i], nullptr, renamer, &args[i]);
	const std::string groups[2] = { std::string(kCgroupRoot) + "/storm-a", std::string(kCgroupRoot) + "/storm-b" };
	const std::string self = std::to_string(getpid());
	for (uint64_t i = 0; now_s() < until; i++) {
		write_text(groups[i % 2] + "/cgroup.procs", self);
		struct timespec ts = { 0, 200 * 1000 };
		nanosleep(&ts, nullptr);
	}
	for (int i = 0; i < 2; i++)
		pthread_join(t[i], nullptr);
	write_text(std::string(kCgroupRoot) + "/cgroup.procs", self);
}

void prepare_cgroups()
{
	if (access((std::string(kCgroupRoot) + "/cgroup.procs").c_str(), F_OK) != 0)
		mount("none", kCgroupRoot, "cgroup2", 0, nullptr);
	mkdir((std::string(kCgroupRoot) + "/storm-a").c_str(), 0755);
	mkdir((std::string(kCgroupRoot) + "/storm-b").c_str(), 0755);
}

// The storm's processes: two of fork/exec, files, network, and one of
// renaming threads moving between cgroups.
std::vector<pid_t> start_storm(double seconds)
{
	const double until = now_s() + seconds;
	std::vector<pid_t> pids;
	for (int kind = 0; kind < 7; kind++) {
		pid_t p = fork();
		if (p == 0) {
			switch (kind) {
			case 0: case 1: storm_exec(until); break;
			case 2: case 3: storm_files(until, kind); break;
			case 4: case 5: storm_net(until, kind); break;
			default: storm_threads_and_cgroups(until); break;
			}
			_exit(0);
		}
		if (p > 0)
			pids.push_back(p);
	}
	return pids;
}

// ---- one mode -------------------------------------------------------------

struct mode {
	std::string name;
	std::vector<std::string> argv;
};

struct result {
	bool ok = false;
	double seconds = 0;
	unsigned long long captured = 0, written = 0, lost = 0, lines = 0, waits = 0, lost_waiting = 0;
	std::string summary;
};

// "N events captured, M shown|saved, ..., L lost (...)" and the -v line of
// the output waits.
void parse_summary(const std::string &err, result *r)
{
	size_t at = err.find(" events captured, ");
	if (at == std::string::npos)
		return;
	size_t line = err.rfind('\n', at);
	line = line == std::string::npos ? 0 : line + 1;
	size_t end = err.find('\n', at);
	r->summary = err.substr(line, end - line);
	const char *s = r->summary.c_str();
	const char *p = strstr(s, "orvik-capture: ");
	if (!p)
		return;
	r->captured = strtoull(p + 15, nullptr, 10);
	const char *q = strstr(s, " events captured, ");
	r->written = strtoull(q + 18, nullptr, 10);
	if (const char *l = strstr(s, " lost (")) {
		const char *b = l;
		while (b > s && b[-1] != ' ')
			b--;
		r->lost = strtoull(b, nullptr, 10);
	}
	r->ok = true;
	const char *w = strstr(err.c_str(), "the reader waited for the decoding ");
	if (w) {
		r->waits = strtoull(w + 35, nullptr, 10);
		if (const char *m = strstr(w, "ms); "))
			r->lost_waiting = strtoull(m + 5, nullptr, 10);
	}
}

unsigned long long count_lines(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "r");
	if (!f)
		return 0;
	unsigned long long n = 0;
	char buf[1 << 16];
	size_t k;
	while ((k = fread(buf, 1, sizeof buf, f)) > 0)
		for (size_t i = 0; i < k; i++)
			n += buf[i] == '\n';
	fclose(f);
	return n;
}

result run_mode(const mode &m, double seconds)
{
	result r;
	const std::string out_path = "/tmp/storm-out";
	unlink(out_path.c_str());
	unlink("/tmp/storm.orvik");
	int err_pipe[2];
	if (pipe(err_pipe) != 0)
		return r;
	pid_t tool = fork();
	if (tool == 0) {
		int o = open(out_path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
		dup2(o, 1);
		dup2(err_pipe[1], 2);
		close(err_pipe[0]);
		std::vector<char *> a;
		for (const std::string &s : m.argv)
			a.push_back(const_cast<char *>(s.c_str()));
		a.push_back(nullptr);
		execv(a[0], a.data());
		_exit(127);
	}
	close(err_pipe[1]);
	std::string err;
	char buf[4096];
	auto read_some = [&](int timeout_ms) {
		pollfd p{ err_pipe[0], POLLIN, 0 };
		if (poll(&p, 1, timeout_ms) <= 0)
			return true;
		ssize_t n = read(err_pipe[0], buf, sizeof buf);
		if (n <= 0)
			return false;
		err.append(buf, (size_t)n);
		return true;
	};
	const double ready_by = now_s() + 30;
	while (err.find("capturing on") == std::string::npos && now_s() < ready_by)
		if (!read_some(200))
			break;
	if (err.find("capturing on") == std::string::npos) {
		kill(tool, SIGKILL);
		waitpid(tool, nullptr, 0);
		fprintf(stderr, "storm: %s did not start: %s\n", m.name.c_str(), err.c_str());
		return r;
	}
	const double t0 = now_s();
	std::vector<pid_t> storm = start_storm(seconds);
	for (pid_t p : storm)
		waitpid(p, nullptr, 0);
	kill(tool, SIGINT);
	const double give_up = now_s() + 120;
	while (read_some(200) && now_s() < give_up) {
	}
	int st = 0;
	if (now_s() >= give_up)
		kill(tool, SIGKILL);
	waitpid(tool, &st, 0);
	r.seconds = now_s() - t0;
	close(err_pipe[0]);
	parse_summary(err, &r);
	r.lines = count_lines(out_path);
	if (!r.ok)
		fprintf(stderr, "storm: %s: no summary: %s\n", m.name.c_str(), err.c_str());
	unlink(out_path.c_str());
	unlink("/tmp/storm.orvik");
	return r;
}

mode parse_mode(const char *text)
{
	mode m;
	std::string s = text;
	size_t eq = s.find('=');
	m.name = s.substr(0, eq);
	std::string rest = s.substr(eq + 1);
	size_t at = 0;
	while (at <= rest.size()) {
		size_t c = rest.find(',', at);
		std::string a = rest.substr(at, c == std::string::npos ? std::string::npos : c - at);
		if (a != "-")
			m.argv.push_back(a);
		if (c == std::string::npos)
			break;
		at = c + 1;
	}
	return m;
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = 20;
	int rounds = 1;
	std::vector<mode> modes;
	for (int i = 1; i < argc; i++) {
		if (!strcmp(argv[i], "--seconds") && i + 1 < argc)
			seconds = atof(argv[++i]);
		else if (!strcmp(argv[i], "--rounds") && i + 1 < argc)
			rounds = atoi(argv[++i]);
		else if (!strcmp(argv[i], "--rounds-per-s") && i + 1 < argc)
			g_rounds_per_s = atol(argv[++i]);
		else
			modes.push_back(parse_mode(argv[i]));
	}
	prepare_cgroups();
	signal(SIGPIPE, SIG_IGN);
	printf("=== bench-storm table ===\n");
	printf("storm of %.0f s on %ld CPUs (fork/exec, files, TCP/UDP, thread renames, cgroup moves), %s\n", seconds,
	       sysconf(_SC_NPROCESSORS_ONLN),
	       g_rounds_per_s ? ("each worker at most " + std::to_string(g_rounds_per_s) + " rounds a second").c_str()
			      : "flat out");
	printf("%-12s %5s %7s %10s %10s %10s %7s %9s %9s %6s %9s\n", "mode", "round", "seconds", "captured",
	       "written", "lost", "read%", "out/s", "capt/s", "waits", "lost-wait");
	int bad = 0;
	for (int round = 1; round <= rounds; round++)
		for (const mode &m : modes) {
			result r = run_mode(m, seconds);
			if (!r.ok) {
				bad++;
				printf("%-12s %5d failed\n", m.name.c_str(), round);
				continue;
			}
			/* An earlier tool counted only the records it read as
			 * captured: the rings' losses come on top. */
			const unsigned long long total = r.lost > r.captured ? r.captured + r.lost : r.captured;
			const double read_pct = total ? 100.0 * (double)(total - r.lost) / (double)total : 0;
			printf("%-12s %5d %7.1f %10llu %10llu %10llu %6.1f%% %9.0f %9.0f %6llu %9llu\n", m.name.c_str(),
			       round, r.seconds, total, r.written, r.lost, read_pct, (double)r.written / r.seconds,
			       (double)total / r.seconds, r.waits, r.lost_waiting);
			/* Text and JSON: every line written is one counted. */
			if (m.name.find("-w") == std::string::npos && r.lines < r.written)
				printf("%-12s %5d   %llu lines in the file, %llu counted\n", m.name.c_str(), round, r.lines,
				       r.written);
			printf("%-12s %5d   %s\n", m.name.c_str(), round, r.summary.c_str());
			fflush(stdout);
		}
	printf("=== bench-storm table end ===\n");
	return bad ? 1 : 0;
}
