/*
 * liborvik's forms of the process events: the command line joined, the
 * environment only on request, the cgroup list, capabilities and flags by
 * name, in text and in JSON.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "lib_record_builder.h"
#include "orvik/format.h"
#include "format/process_format.h"
#include "orvik/record.h"

namespace {

using namespace orvik;

// Adds the terminator that a plain literal would lose on conversion. Lists in these records are
// such strings laid end to end.
std::string zs(const std::string &s)
{
	return s + std::string(1, '\0');
}

/* An execve exit of "ls -l /tmp" with two environment entries. */
test_record exec_record()
{
	// Values go in by position, in the order of the event's parameters, so adding or dropping one
	// shifts all that follow.
	test_record r(293);
	r.s64(0).str("ls").bytes(zs("-l") + zs("/tmp")).s64(42).s64(42).s64(1).empty();
	r.u64(1024).u64(0).u64(10).u32(400).u32(100).u32(0).str("ls");
	r.bytes(zs("cpuset=/") + zs("memory=/user.slice"));
	r.bytes(zs("HOME=/root") + zs("TERM=xterm"));
	r.u32(0x8803).s64(42).u32(1000).u32(0x1 | 0x4);
	// Three capability sets for the three printed forms: none, bits 0 and 5, and all 41 low bits.
	r.u64(0).u64((1ull << 0) | (1ull << 5)).u64(0x1ffffffffffull);
	r.u64(77).u64(1).u64(2).u32(1000).str("/usr/bin/ls").s64(42).u32(1000).str("/bin/ls");
	return r;
}

// Keeps the record's bytes alive for as long as the view parsed from them.
struct parsed {
	std::vector<uint8_t> bytes;
	record_view view;
	explicit parsed(const test_record &r) : bytes(r.build())
	{
		EXPECT_EQ(parse_record(bytes.data(), bytes.size(), &view), REC_OK);
	}
};

TEST(LibProcessFormat, ExecTextReadsAsACommandLine)
{
	parsed p(exec_record());
	format_options opt;
	const std::string line = event_text(p.view, 0, opt);
	// The spaces around the pattern pin a whole field, so the end of a longer name cannot match.
	EXPECT_NE(line.find(" exe=\"ls\" args=\"-l /tmp\" "), std::string::npos) << line;
	EXPECT_NE(line.find(" cgroups=\"cpuset=/ memory=/user.slice\" "), std::string::npos) << line;
	EXPECT_EQ(line.find("env="), std::string::npos) << "the environment only on request";
	EXPECT_EQ(line.find("HOME"), std::string::npos);
	EXPECT_NE(line.find(" flags=EXE_WRITABLE|EXE_FROM_MEMFD "), std::string::npos) << line;
	EXPECT_NE(line.find(" cap_inheritable=0 cap_permitted=CAP_CHOWN|CAP_KILL cap_effective=ALL "),
		  std::string::npos) << line;

	opt.print_env = true;
	const std::string with_env = event_text(p.view, 0, opt);
	EXPECT_NE(with_env.find(" env=\"HOME=/root TERM=xterm\" "), std::string::npos) << with_env;
}

TEST(LibProcessFormat, ExecJsonHasArraysAndObjects)
{
	parsed p(exec_record());
	format_options opt;
	auto j = nlohmann::json::parse(event_json(p.view, 0, opt));
	// The array keeps the argument boundaries that the joined text no longer shows.
	EXPECT_EQ(j["params"]["args"], nlohmann::json::array({"-l", "/tmp"}));
	EXPECT_EQ(j["params"]["cgroups"]["memory"], "/user.slice");
	EXPECT_EQ(j["params"]["cgroups"]["cpuset"], "/");
	// The key is absent, not null. This must be asked before indexing with env, which would create
	// the key.
	EXPECT_FALSE(j["params"].contains("env"));
	EXPECT_EQ(j["params"]["cap_permitted"], nlohmann::json::array({"CAP_CHOWN", "CAP_KILL"}));
	// JSON spells out each of the 41 names where the text says ALL.
	EXPECT_EQ(j["params"]["cap_effective"].size(), 41u);
	EXPECT_EQ(j["params"]["flags"], "EXE_WRITABLE|EXE_FROM_MEMFD");
	opt.print_env = true;
	j = nlohmann::json::parse(event_json(p.view, 0, opt));
	EXPECT_EQ(j["params"]["env"], nlohmann::json::array({"HOME=/root", "TERM=xterm"}));
}

TEST(LibProcessFormat, CloneFlagsAndAnUnterminatedLastArgument)
{
	test_record r(223);
	// The last argument has no terminator and must still be read whole.
	r.s64(0).str("sh").bytes(zs("-c") + "echo").s64(7).s64(7).s64(1).empty();
	// The final zero-length value is the cgroup list, which prints as <empty>.
	r.s64(1024).u64(0).u64(1).u32(4).u32(4).u32(0).str("sh").bytes("");
	// Bit 0x1 is CLONE_FILES here but EXE_WRITABLE in an execve record, so the names of flags
	// depend on the event.
	r.u32(0x1 | 0x8000 | 0x20000000).u32(0).u32(0).s64(1).s64(1).u64(5);
	parsed p(r);
	format_options opt;
	const std::string line = event_text(p.view, 0, opt);
	EXPECT_NE(line.find(" args=\"-c echo\" "), std::string::npos) << line;
	EXPECT_NE(line.find(" cgroups=<empty> "), std::string::npos) << line;
	EXPECT_NE(line.find(" flags=CLONE_FILES|CLONE_VM|CLONE_CHILD_IN_PIDNS "), std::string::npos) << line;
}

TEST(LibProcessFormat, CapabilityNames)
{
	EXPECT_EQ(capabilities_text(0), "0");
	EXPECT_EQ(capabilities_text(1ull << 21), "CAP_SYS_ADMIN");
	EXPECT_EQ(capabilities_text(0x1ffffffffffull), "ALL");
	// Bit 40 is the highest with a name; bit 45 is kept as a hex remainder.
	EXPECT_EQ(capabilities_text((1ull << 40) | (1ull << 45)), "CAP_CHECKPOINT_RESTORE|0x200000000000");
}

} // namespace
