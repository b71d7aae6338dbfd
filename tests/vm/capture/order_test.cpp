// orvik-capture's live lines in time order across CPUs: a process pinned to
// each CPU calls getuid as fast as it can while the tool shows the calls
// with the epoch time column. Every line that steps back in time is one
// the summary counts as out of order, exactly, with the default window and
// with a window of nothing; and the summary adds up.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using namespace capture_vm;

class CaptureOrder : public KeeperSuite {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_NO_FATAL_FAILURE(load_fresh_module());
		attach_firing_keeper(keeper_);
	}
	static void TearDownTestSuite()
	{
		close_keeper_and_unload(keeper_);
		expect_no_error_lines(log_);
	}
};

// One getuid loop pinned to each CPU, until killed.
struct pinned_callers {
	std::vector<pid_t> pids;
	pinned_callers()
	{
		const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
		for (long c = 0; c < cpus; c++) {
			pid_t p = fork();
			if (p == 0) {
				cpu_set_t set;
				CPU_ZERO(&set);
				CPU_SET((int)c, &set);
				sched_setaffinity(0, sizeof set, &set);
				for (;;) {
					syscall(SYS_getuid);
					sched_yield();
				}
			}
			pids.push_back(p);
		}
	}
	~pinned_callers()
	{
		for (pid_t p : pids) {
			kill(p, SIGKILL);
			waitpid(p, nullptr, 0);
		}
	}
	std::string list() const
	{
		std::string s;
		for (pid_t p : pids)
			s += (s.empty() ? "" : ",") + std::to_string(p);
		return s;
	}
};

// The number in the summary just before `what` (0 when it is not there).
unsigned long long count_before(const std::string &summary, const std::string &what)
{
	size_t at = summary.find(" " + what);
	if (at == std::string::npos || at == 0)
		return 0;
	size_t start = summary.rfind(' ', at - 1);
	return strtoull(summary.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10);
}

TEST_F(CaptureOrder, LinesStepBackInTimeOnlyAsOftenAsTheSummarySays)
{
	pinned_callers callers;
	for (const char *window : { "100", "0" }) {
		SCOPED_TRACE(std::string("--merge-window ") + window);
		run_result r = run_tool({ "-e", "getuid", "--pid", callers.list(), "-t", "epoch", "-d", "3",
					  "--merge-window", window },
					60);
		ASSERT_EQ(r.status, 0) << r.err;
		std::vector<std::string> lines = lines_of(r.out);
		ASSERT_GT(lines.size(), 100u) << r.err;
		std::set<unsigned> cpus;
		unsigned long long stepped_back = 0, newest = 0;
		for (const std::string &l : lines) {
			// "1700000000.123456789 cpu comm pid/tid getuid() = 0"
			ASSERT_GT(l.size(), 21u) << l;
			ASSERT_EQ(l[10], '.') << l;
			ASSERT_TRUE(contains(l, " getuid() = 0")) << l;
			const unsigned long long ns = strtoull(l.c_str(), nullptr, 10) * 1000000000ull +
						      strtoull(l.c_str() + 11, nullptr, 10);
			cpus.insert((unsigned)strtoul(l.c_str() + 21, nullptr, 10));
			if (ns < newest)
				stepped_back++;
			else
				newest = ns;
		}
		EXPECT_GE(cpus.size(), 2u) << "the callers ran on one CPU only";
		const size_t at = r.err.find(" events captured, ");
		ASSERT_NE(at, std::string::npos) << r.err;
		const size_t line = r.err.rfind('\n', at);
		const std::string summary = r.err.substr(line == std::string::npos ? 0 : line + 1,
							 r.err.find('\n', at) - (line == std::string::npos ? 0 : line + 1));
		EXPECT_EQ(stepped_back, count_before(summary, "shown out of time order")) << summary;
		// A record that commits later than the window is rare: the
		// window holds the rest.
		if (std::string(window) == "100") {
			EXPECT_LE(stepped_back * 100, lines.size()) << summary;
		}
		// captured = shown + filtered + the tool's own + lost.
		const unsigned long long captured = strtoull(
			summary.c_str() + summary.find("orvik-capture: ") + 15, nullptr, 10);
		EXPECT_EQ(count_before(summary, "shown"), lines.size()) << summary;
		EXPECT_EQ(captured, count_before(summary, "shown") + count_before(summary, "filtered") +
					    count_before(summary, "of the tool itself") + count_before(summary, "lost ("))
			<< summary;
	}
}

} // namespace
