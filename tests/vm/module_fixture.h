// A test fixture that loads the module for each test and unloads it after
// the test has closed its devices; unloading must succeed. Every error line
// the module writes during the test must be one the test expects.
#ifndef ORVIK_VM_MODULE_FIXTURE_H
#define ORVIK_VM_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vm_support.h"

namespace vm {

class loaded_module : public ::testing::Test {
protected:
	// Parameters of the load; a test overrides it.
	virtual std::string params() const { return ""; }

	void SetUp() override
	{
		if (module_loaded())
			unload_module();
		ASSERT_FALSE(module_loaded());
		log_ = std::make_unique<log_cursor>();
		ASSERT_EQ(0, load_module(params()));
	}

	void TearDown() override
	{
		// The test has closed and unmapped everything: the module unloads.
		EXPECT_EQ(0, unload_module()) << "the module is still in use";
		EXPECT_FALSE(module_loaded());
		take_log();
		for (const auto &r : lines_) {
			if (r.level > 3)
				continue;
			bool expected = false;
			for (const auto &p : allowed_errors_)
				expected = expected || r.text.rfind(p, 0) == 0;
			EXPECT_TRUE(expected) << "unexpected error line: " << r.text;
		}
	}

	// The module's lines so far (kept across calls).
	const std::vector<log_record> &take_log()
	{
		if (!log_)
			return lines_;
		auto more = orvik_lines(log_->take());
		lines_.insert(lines_.end(), more.begin(), more.end());
		return lines_;
	}

	// An error line that starts with this text is expected.
	void allow_error(const std::string &prefix) { allowed_errors_.push_back(prefix); }

	int count_line(const std::string &text)
	{
		return count_text(take_log(), text);
	}
	int count_prefix(const std::string &prefix)
	{
		int n = 0;
		for (const auto &r : take_log())
			n += r.text.rfind(prefix, 0) == 0;
		return n;
	}

private:
	std::unique_ptr<log_cursor> log_;
	std::vector<log_record> lines_;
	std::vector<std::string> allowed_errors_;
};

} // namespace vm

#endif
