// Loading and unloading the real module, its parameters and its module
// information, on the kernel the VM booted.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <unistd.h>
#include <sys/stat.h>

#include "vm_support.h"

namespace {

// Drives the module through real loads and unloads and compares what it leaves behind, its log
// lines and its sysfs files, with exact expected text. Tests on the ModuleLoad fixture start with
// the module unloaded and leave it unloaded; BufferDimAtLoad runs one body on that fixture over a
// table of buffer sizes. A test opens its log cursor before the step it watches, then takes the
// lines and counts them. The ModuleInfo tests do without the fixture: one queries the installed
// module with modinfo, the other handles its own load and unload.
const char *const kLoading = "orvik: driver loading, orvik 10.2.0+driver";
const char *const kUnloading = "orvik: driver unloading";
const char *const kParseFailed = "orvik: parsing of 'g_buffer_bytes_dim' failed!";

std::string not_allowed(const std::string &v)
{
	// The page size it names is the running kernel's (4 KiB or 16 KiB).
	return "orvik: the specified per-CPU ring buffer dimension (" + v +
	       ") is not allowed! Please use a power of 2 and a multiple of the actual page_size (" +
	       std::to_string(sysconf(_SC_PAGESIZE)) + ")!";
}

// A sysfs read ends in a newline, so the value is trimmed before tests compare it with bare text
// such as "5".
std::string param(const char *name)
{
	return vm::trim(vm::read_file(std::string(vm::kParamDir) + "/" + name));
}

// SetUp ignores the result of the unload and asserts the state instead, so a module left over from
// an earlier test cannot distort this one. TearDown unloads only what is still loaded, because
// some tests unload the module themselves and others expect the load to fail.
class ModuleLoad : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (vm::module_loaded())
			vm::unload_module();
		ASSERT_FALSE(vm::module_loaded());
	}
	void TearDown() override
	{
		if (vm::module_loaded()) {
			EXPECT_EQ(0, vm::unload_module());
		}
	}
};

TEST_F(ModuleLoad, LoadsAndUnloadsTwentyTimes)
{
	// Opened before the first load so that the first take() covers it. Each later take() must hold
	// only the lines since the previous one: the zero counts below rely on that.
	vm::log_cursor log;
	for (int i = 0; i < 20; i++) {
		SCOPED_TRACE("cycle " + std::to_string(i));
		ASSERT_EQ(0, vm::load_module());
		ASSERT_TRUE(vm::module_loaded());
		auto loaded = vm::orvik_lines(log.take());
		EXPECT_EQ(1, vm::count_text(loaded, kLoading));
		EXPECT_EQ(0, vm::count_text(loaded, kUnloading));
		for (const auto &r : loaded)
			EXPECT_EQ(std::string::npos, r.text.find("failed to find")) << r.text;

		ASSERT_EQ(0, vm::unload_module());
		EXPECT_FALSE(vm::module_loaded());
		auto unloaded = vm::orvik_lines(log.take());
		EXPECT_EQ(1, vm::count_text(unloaded, kUnloading));
		EXPECT_EQ(0, vm::count_text(unloaded, kLoading));
	}
}

TEST_F(ModuleLoad, LoadAndUnloadLinesAreInformational)
{
	vm::log_cursor log;
	ASSERT_EQ(0, vm::load_module());
	ASSERT_EQ(0, vm::unload_module());
	auto lines = vm::orvik_lines(log.take());
	// Exactly two lines: anything else the module logs in a plain load and unload fails here.
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ(kLoading, lines[0].text);
	EXPECT_EQ(6, lines[0].level);
	EXPECT_EQ(kUnloading, lines[1].text);
	EXPECT_EQ(6, lines[1].level);
}

TEST_F(ModuleLoad, DefaultParametersInSysfs)
{
	ASSERT_EQ(0, vm::load_module());
	EXPECT_EQ("8388608", param("g_buffer_bytes_dim"));
	EXPECT_EQ("5", param("max_consumers"));
	EXPECT_EQ("N", param("verbose"));

	struct {
		const char *name;
		mode_t mode;
	} const modes[] = {
		{"g_buffer_bytes_dim", 0644},
		{"max_consumers", 0444},
		{"verbose", 0444},
	};
	for (const auto &m : modes) {
		struct stat st;
		ASSERT_EQ(0, stat((std::string(vm::kParamDir) + "/" + m.name).c_str(), &st)) << m.name;
		// The mask drops the file type bits: a regular file's 0100644 becomes 0644.
		EXPECT_EQ(m.mode, st.st_mode & 07777) << m.name;
	}
}

TEST_F(ModuleLoad, ParametersGivenAtLoad)
{
	ASSERT_EQ(0, vm::load_module("max_consumers=7 verbose=1 g_buffer_bytes_dim=65536"));
	EXPECT_EQ("7", param("max_consumers"));
	// The kernel shows a bool parameter as Y or N, so verbose=1 reads back as "Y".
	EXPECT_EQ("Y", param("verbose"));
	EXPECT_EQ("65536", param("g_buffer_bytes_dim"));
}

struct dim_case {
	const char *value;
	int err;              // errno of the load
	const char *message;  // the error line, or null
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// dim_case; without it a case is printed as raw bytes.
void PrintTo(const dim_case &c, std::ostream *os)
{
	*os << "g_buffer_bytes_dim=" << c.value;
}

// ModuleLoad already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class BufferDimAtLoad : public ModuleLoad, public ::testing::WithParamInterface<dim_case> {};

TEST_P(BufferDimAtLoad, IsCheckedBySetter)
{
	const dim_case &c = GetParam();
	vm::log_cursor log;
	int err = vm::load_module(std::string("g_buffer_bytes_dim=") + c.value);
	EXPECT_EQ(c.err, err) << strerror(err);
	auto lines = vm::orvik_lines(log.take());
	if (c.err == 0) {
		ASSERT_TRUE(vm::module_loaded());
		EXPECT_EQ(c.value, param("g_buffer_bytes_dim"));
		EXPECT_EQ(1, vm::count_text(lines, kLoading));
	} else {
		EXPECT_FALSE(vm::module_loaded());
		EXPECT_EQ(0, vm::count_text(lines, kLoading));
		// The setter's line, at the error level; the kernel adds its own
		// "invalid for parameter" line after it.
		ASSERT_FALSE(lines.empty());
		EXPECT_EQ(c.message, lines[0].text);
		EXPECT_EQ(3, lines[0].level);
		EXPECT_EQ(1, vm::count_text(lines, c.message));
	}
}

// dim_case keeps bare pointers, so these strings need static lifetime; c_str() of a temporary
// would dangle by the time a test reads it.
const std::string k8192 = not_allowed("8192");
const std::string k12288 = not_allowed("12288");
const std::string k4096 = not_allowed("4096");
const std::string k2p32 = not_allowed("4294967296");

// 12288 is 3 * 4096, a multiple of a 4 KiB page but no power of 2. 8192 is refused even with 4 KiB
// pages, where it is both. 4294967296 is 2^32, one doubling past the largest accepted size. The
// last three must fail as a whole, not be read as the digits they contain.
INSTANTIATE_TEST_SUITE_P(
	Values, BufferDimAtLoad,
	::testing::Values(dim_case{"16384", 0, nullptr},
			  dim_case{"2147483648", 0, nullptr}, // the largest 32-bit ring
			  dim_case{"8192", EINVAL, k8192.c_str()},
			  dim_case{"12288", EINVAL, k12288.c_str()},
			  dim_case{"4096", EINVAL, k4096.c_str()},
			  dim_case{"4294967296", EINVAL, k2p32.c_str()},
			  dim_case{"16384x", EINVAL, kParseFailed},
			  dim_case{"1z6384", EINVAL, kParseFailed},
			  dim_case{"-16384", EINVAL, kParseFailed}),
	[](const ::testing::TestParamInfo<dim_case> &info) {
		// GoogleTest allows only letters, digits and underscores in these names, and they must be
		// unique: "-16384" becomes "v_16384", distinct from "v16384". A new value must not map to
		// a name already used.
		std::string n;
		for (const char *p = info.param.value; *p; p++)
			n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
		return "v" + n;
	});

TEST_F(ModuleLoad, BufferDimWrittenThroughSysfs)
{
	ASSERT_EQ(0, vm::load_module());
	const std::string path = std::string(vm::kParamDir) + "/g_buffer_bytes_dim";
	vm::log_cursor log;

	EXPECT_EQ(0, vm::write_file(path, "32768\n"));
	EXPECT_EQ("32768", param("g_buffer_bytes_dim"));

	// A refused write must return the error to the writer and leave the last accepted value,
	// 32768, in place.
	EXPECT_EQ(EINVAL, vm::write_file(path, "12288\n"));
	EXPECT_EQ("32768", param("g_buffer_bytes_dim"));
	EXPECT_EQ(EINVAL, vm::write_file(path, "big\n"));
	EXPECT_EQ("32768", param("g_buffer_bytes_dim"));

	auto lines = vm::orvik_lines(log.take());
	EXPECT_EQ(1, vm::count_text(lines, not_allowed("12288")));
	EXPECT_EQ(1, vm::count_text(lines, kParseFailed));
}

TEST(ModuleInfo, ShowsTheInformationFields)
{
	// The initramfs installs the module under /lib/modules/<release>, where
	// busybox's modinfo looks it up by name.
	struct {
		const char *field;
		const char *value;
	} const fields[] = {
		{"license", "Dual MIT/GPL"},
		{"version", "10.2.0+driver"},
		{"api_version", "10.1.0"},
		{"schema_version", "4.6.0"},
		{"name", "orvik"},
	};
	for (const auto &f : fields) {
		int status = -1;
		std::string out = vm::run_command(std::string("modinfo -F ") + f.field + " orvik", &status);
		EXPECT_EQ(0, status) << f.field << ": " << out;
		EXPECT_EQ(f.value, vm::trim(out)) << f.field;
	}

	// The build commit is the repository's git describe (a short commit id,
	// "-dirty" for a changed tree), never the version repeated.
	int status = -1;
	std::string commit = vm::trim(vm::run_command("modinfo -F build_commit orvik", &status));
	EXPECT_EQ(0, status) << commit;
	EXPECT_NE("10.2.0+driver", commit);
	// Must match the whole text: "v1.0-3-g1a2b3c4-dirty" and a bare "1a2b3c4" both pass.
	static const std::regex describe("^(.*-g)?[0-9a-f]{7,40}(-dirty)?$");
	EXPECT_TRUE(std::regex_match(commit, describe)) << commit;

	std::string parms = vm::run_command("modinfo -F parm orvik", &status);
	ASSERT_EQ(0, status) << parms;
	// The newline in the searched text pins the end of the description, so extra text after it
	// fails; the order of the parameters does not matter.
	EXPECT_NE(std::string::npos, parms.find("verbose:Enable verbose logging\n")) << parms;
	EXPECT_NE(std::string::npos,
		  parms.find("max_consumers:Maximum number of consumers that can simultaneously open "
			     "the devices\n")) << parms;
	EXPECT_NE(std::string::npos,
		  parms.find("g_buffer_bytes_dim:This is the dimension of a single per-CPU buffer in "
			     "bytes. Please note: this buffer will be mapped twice in the process "
			     "virtual memory, so pay attention to its size.\n")) << parms;
}

TEST(ModuleInfo, VersionInSysfsWhileLoaded)
{
	if (vm::module_loaded())
		vm::unload_module();
	ASSERT_EQ(0, vm::load_module());
	// EXPECT rather than ASSERT, so that a wrong version still reaches the unload below; no
	// fixture would do it here.
	EXPECT_EQ("10.2.0+driver", vm::trim(vm::read_file("/sys/module/orvik/version")));
	EXPECT_EQ(0, vm::unload_module());
}

} // namespace
