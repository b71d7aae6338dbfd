// orvik-capture on a program it starts: the exec event reads as the
// command line, with the cgroups, the capabilities and the flags by name,
// and the environment only with --print-env; the JSON form carries the
// same as arrays and objects.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "../vm_support.h"

namespace {

constexpr const char *kTool = "/bin/orvik-capture";

struct tool_result {
	int status = -1;
	std::string out, err;
};

double now_s()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec + t.tv_nsec / 1e9;
}

// Runs the tool to its end (killed after 60 s), collecting its output.
tool_result run_tool(const std::vector<std::string> &args)
{
	int out[2], err[2];
	EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
	EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		dup2(err[1], 2);
		std::vector<char *> argv{const_cast<char *>(kTool)};
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(kTool, argv.data());
		_exit(127);
	}
	close(out[1]);
	close(err[1]);
	tool_result r;
	pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	const double start = now_s();
	int open_fds = 2;
	while (open_fds > 0) {
		if (now_s() - start > 60) {
			kill(pid, SIGKILL);
			ADD_FAILURE() << "orvik-capture did not stop";
			break;
		}
		if (poll(fds, 2, 100) < 0)
			break;
		for (auto &f : fds) {
			if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP)))
				continue;
			char buf[4096];
			ssize_t n = read(f.fd, buf, sizeof buf);
			if (n <= 0) {
				close(f.fd);
				f.fd = -1;
				open_fds--;
				continue;
			}
			(&f == &fds[0] ? r.out : r.err).append(buf, static_cast<size_t>(n));
		}
	}
	for (auto &f : fds)
		if (f.fd >= 0)
			close(f.fd);
	int st = 0;
	waitpid(pid, &st, 0);
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
	return r;
}

// The line of the started program's exec event.
std::string exec_line(const std::string &out)
{
	size_t pos = 0;
	while (pos < out.size()) {
		size_t nl = out.find('\n', pos);
		if (nl == std::string::npos)
			nl = out.size();
		std::string l = out.substr(pos, nl - pos);
		const bool exec = l.find(" execve(") != std::string::npos ||
				  l.find("\"event\":\"execve\"") != std::string::npos;
		if (exec && l.find("orvik-arg") != std::string::npos)
			return l;
		pos = nl + 1;
	}
	return "";
}

bool contains(const std::string &s, const std::string &part)
{
	return s.find(part) != std::string::npos;
}

class ProcessLines : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		if (vm::module_loaded())
			vm::unload_module();
		ASSERT_EQ(vm::load_module(), 0);
		setenv("ORVIK_LINES", "shown-on-request", 1);
	}
	static void TearDownTestSuite()
	{
		unsetenv("ORVIK_LINES");
		vm::unload_module();
	}
	const std::vector<std::string> command = {"--", "/bin/busybox", "true", "orvik-arg"};
	std::vector<std::string> args(std::vector<std::string> options) const
	{
		options.insert(options.end(), command.begin(), command.end());
		return options;
	}
};

TEST_F(ProcessLines, AStartedProgramReadsAsItsCommandLine)
{
	tool_result r = run_tool(args({"-e", "execve", "-d", "20"}));
	ASSERT_EQ(0, r.status) << r.err;
	const std::string line = exec_line(r.out);
	ASSERT_FALSE(line.empty()) << r.out << r.err;
	EXPECT_TRUE(contains(line, "exe=\"/bin/busybox\", args=\"true orvik-arg\"")) << line;
	EXPECT_TRUE(contains(line, "cgroups=\"cpuset=/ cpu=/")) << line;
	EXPECT_TRUE(contains(line, "flags=EXE_WRITABLE")) << line;
	EXPECT_TRUE(contains(line, "cap_effective=ALL")) << line;
	EXPECT_TRUE(contains(line, "filename=\"/bin/busybox\"") || contains(line, "filename=/bin/busybox"))
		<< line;
	EXPECT_FALSE(contains(line, "env=")) << "the environment only on request: " << line;
	EXPECT_FALSE(contains(line, "ORVIK_LINES")) << line;

	r = run_tool(args({"-e", "execve", "-d", "20", "--print-env"}));
	ASSERT_EQ(0, r.status) << r.err;
	EXPECT_TRUE(contains(exec_line(r.out), "ORVIK_LINES=shown-on-request")) << r.out;
}

TEST_F(ProcessLines, JsonCarriesArgumentsCgroupsAndCapabilitiesStructured)
{
	tool_result r = run_tool(args({"-e", "execve", "-d", "20", "--json", "--print-env"}));
	ASSERT_EQ(0, r.status) << r.err;
	const std::string line = exec_line(r.out);
	ASSERT_FALSE(line.empty()) << r.out << r.err;
	nlohmann::json j = nlohmann::json::parse(line);
	const auto &p = j["params"];
	EXPECT_EQ(p["exe"], "/bin/busybox");
	EXPECT_EQ(p["args"], nlohmann::json::array({"true", "orvik-arg"}));
	ASSERT_TRUE(p["cgroups"].is_object()) << line;
	EXPECT_EQ(p["cgroups"].size(), 14u) << line;
	EXPECT_EQ(p["cgroups"]["cpuset"], "/");
	ASSERT_TRUE(p["cap_effective"].is_array()) << line;
	EXPECT_EQ(p["cap_effective"].size(), 41u);
	ASSERT_TRUE(p["env"].is_array()) << line;
	bool found = false;
	for (const auto &e : p["env"])
		found = found || e == "ORVIK_LINES=shown-on-request";
	EXPECT_TRUE(found) << line;
}

} // namespace
