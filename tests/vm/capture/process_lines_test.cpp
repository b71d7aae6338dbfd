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
#include "tool_runner.h"

namespace {

using namespace capture_vm;

// The line of the started program's exec event.
std::string exec_line(const std::string &out)
{
	// Both output forms are accepted, the text call and the JSON event field. The orvik-arg marker
	// is required as well, so exec events of other programs are passed over.
	for (const std::string &l : lines_of(out)) {
		const bool exec = contains(l, " execve(") || contains(l, "\"event\":\"execve\"");
		if (exec && contains(l, "orvik-arg"))
			return l;
	}
	// With no match the result is empty, and the callers' checks then fail.
	return "";
}

class ProcessLines : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		// A module left loaded by an earlier suite goes first, so this suite starts from a fresh
		// load.
		if (vm::module_loaded())
			vm::unload_module();
		ASSERT_EQ(vm::load_module(), 0);
		// run_tool hands environ to the tool, so the variable must be set before a run to reach
		// the started program.
		setenv("ORVIK_LINES", "shown-on-request", 1);
	}
	static void TearDownTestSuite()
	{
		unsetenv("ORVIK_LINES");
		vm::unload_module();
	}
	// The double dash separates the tool's options from the program to start; orvik-arg is the
	// marker exec_line looks for.
	const std::vector<std::string> command = {"--", "/bin/busybox", "true", "orvik-arg"};
	std::vector<std::string> args(std::vector<std::string> options) const
	{
		// The command goes last: {"-e", "execve"} becomes -e execve -- /bin/busybox true
		// orvik-arg.
		options.insert(options.end(), command.begin(), command.end());
		return options;
	}
};

TEST_F(ProcessLines, AStartedProgramReadsAsItsCommandLine)
{
	run_result r = run_tool(args({"-e", "execve", "-d", "20"}));
	ASSERT_EQ(0, r.status) << r.err;
	const std::string line = exec_line(r.out);
	// An empty line would satisfy the two EXPECT_FALSE checks below, so it has to be ruled out
	// here.
	ASSERT_FALSE(line.empty()) << r.out << r.err;
	EXPECT_TRUE(contains(line, "exe=\"/bin/busybox\", args=\"true orvik-arg\"")) << line;
	EXPECT_TRUE(contains(line, "cgroups=\"cpuset=/ cpu=/")) << line;
	EXPECT_TRUE(contains(line, "flags=EXE_WRITABLE")) << line;
	EXPECT_TRUE(contains(line, "cap_effective=ALL")) << line;
	// The file name may be printed with or without quotes.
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
	run_result r = run_tool(args({"-e", "execve", "-d", "20", "--json", "--print-env"}));
	ASSERT_EQ(0, r.status) << r.err;
	const std::string line = exec_line(r.out);
	ASSERT_FALSE(line.empty()) << r.out << r.err;
	nlohmann::json j = nlohmann::json::parse(line);
	const auto &p = j["params"];
	EXPECT_EQ(p["exe"], "/bin/busybox");
	// Arguments stay separate elements here, where the text form joins them with a space.
	EXPECT_EQ(p["args"], nlohmann::json::array({"true", "orvik-arg"}));
	// The type is asserted before the size and the key are looked at.
	ASSERT_TRUE(p["cgroups"].is_object()) << line;
	EXPECT_EQ(p["cgroups"].size(), 14u) << line;
	EXPECT_EQ(p["cgroups"]["cpuset"], "/");
	ASSERT_TRUE(p["cap_effective"].is_array()) << line;
	EXPECT_EQ(p["cap_effective"].size(), 41u);
	ASSERT_TRUE(p["env"].is_array()) << line;
	bool found = false;
	// The environment holds other entries too, so the variable may stand at any position.
	for (const auto &e : p["env"])
		found = found || e == "ORVIK_LINES=shown-on-request";
	EXPECT_TRUE(found) << line;
}

} // namespace
