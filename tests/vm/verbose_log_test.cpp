// The module's verbose log lines on the real kernel: with the parameter
// "verbose" on, the control commands, the mappings and the rings' opening
// and closing each say what they did; with it off (the default) none of
// these lines is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_abi.h"
#include "tables/ioctl_abi.h"

namespace {

constexpr uint64_t kRingBytes = 8388608;

// The lines one consumer's session causes, by prefix (a consumer is shown
// as a hashed pointer, so the lines are matched up to it).
const std::vector<std::string> kVerbosePrefixes = {
	"orvik: opening ring 0, consumer ",
	"orvik: mapping the ring info",
	"orvik: mapping the data buffer",
	"orvik: PPM_IOCTL_SET_SNAPLEN, consumer ",
	"orvik: new snaplen: 123",
	"orvik: PPM_IOCTL_ENABLE_SYSCALL (5), consumer ",
	"orvik: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer ",
	"orvik: new sampling ratio: 8",
	"orvik: PPM_IOCTL_DISABLE_DROPPING_MODE, consumer ",
	"orvik: closing ring 0, consumer:",
};

// Opens and maps every ring, runs the commands, closes everything.
void one_session()
{
	vm::consumer_rings rings(kRingBytes);
	ASSERT_EQ(vm::possible_cpus(), rings.open_all());
	ASSERT_EQ(0, rings.map_all());
	EXPECT_EQ(0, rings.ctl(PPM_IOCTL_SET_SNAPLEN, 123));
	EXPECT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_SYSCALL, 5));
	EXPECT_EQ(0, rings.ctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 8));
	EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DISABLE_DROPPING_MODE));
	// A code without a probe: its set is book-kept and logged.
	EXPECT_EQ(0, rings.ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_PAGE_FAULT_USER));
	EXPECT_EQ(0, rings.ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_PAGE_FAULT_USER));
}

class VerboseLog : public vm::loaded_module {
protected:
	std::string params() const override { return "verbose=1"; }
};

class QuietLog : public vm::loaded_module {};

int count_containing(const std::vector<vm::log_record> &lines, const std::string &part)
{
	int n = 0;
	for (const auto &r : lines)
		n += r.text.find(part) != std::string::npos;
	return n;
}

TEST_F(VerboseLog, EachStepOfASessionIsLogged)
{
	ASSERT_EQ("Y", vm::trim(vm::read_file("/sys/module/orvik/parameters/verbose")));
	one_session();
	for (const auto &p : kVerbosePrefixes)
		EXPECT_GE(count_prefix(p), 1) << p;
	// Every ring is opened and closed with its line, the closing one with
	// the ring's counters.
	const int cpus = vm::possible_cpus();
	EXPECT_EQ(cpus, count_prefix("orvik: opening ring "));
	EXPECT_EQ(cpus, count_prefix("orvik: closing ring "));
	EXPECT_EQ(cpus, count_containing(take_log(), ", dr_buf:"));
	// The tracepoint set before and after, 1 << 4 for page_fault_user.
	EXPECT_EQ(1, count_containing(take_log(), "| requested tp set: 16"));
	EXPECT_EQ(1, count_containing(take_log(), "| set tp set: 16"));
	EXPECT_GE(count_containing(take_log(), "| requested tp set: 0"), 1) << "the detach, and the close";
	// Nothing of it is an error line.
	for (const auto &r : take_log()) {
		for (const auto &p : kVerbosePrefixes) {
			if (r.text.rfind(p, 0) == 0) {
				EXPECT_GT(r.level, 3) << r.text;
			}
		}
	}
}

TEST_F(QuietLog, WithoutTheParameterNoneOfTheLines)
{
	ASSERT_EQ("N", vm::trim(vm::read_file("/sys/module/orvik/parameters/verbose")));
	one_session();
	for (const auto &p : kVerbosePrefixes)
		EXPECT_EQ(0, count_prefix(p)) << p;
	EXPECT_EQ(0, count_containing(take_log(), "tp set:"));
}

} // namespace
