// Helpers of the VM test programs: loading the module, reading the kernel
// log, reading and writing files. They run as root inside the test VM.
#ifndef ORVIK_VM_SUPPORT_H
#define ORVIK_VM_SUPPORT_H

#include <string>
#include <vector>

namespace vm {

// Where the initramfs puts the module.
constexpr const char *kModulePath = "/orvik.ko";
constexpr const char *kParamDir = "/sys/module/orvik/parameters";

// finit_module with the parameter string; 0 or the errno.
int load_module(const std::string &params = "");
// delete_module("orvik"); 0 or the errno.
int unload_module();
bool module_loaded();

struct log_record {
	int level;        // 0..7
	std::string text; // without the trailing newline
};

// Kernel log records written after the cursor was made.
class log_cursor {
public:
	log_cursor();
	~log_cursor();
	log_cursor(const log_cursor &) = delete;
	log_cursor &operator=(const log_cursor &) = delete;
	// Everything new since the last call (or since construction).
	std::vector<log_record> take();

private:
	int fd_;
};

// The records whose text starts with "orvik: ".
std::vector<log_record> orvik_lines(const std::vector<log_record> &all);
int count_text(const std::vector<log_record> &lines, const std::string &text);

// Whole file, or "" with ok=false.
std::string read_file(const std::string &path, bool *ok = nullptr);
// One write() of the text; 0 or the errno.
int write_file(const std::string &path, const std::string &text);
// Output of a shell command (stdout and stderr).
std::string run_command(const std::string &cmd, int *status = nullptr);

std::string trim(const std::string &s);

// Under the emulator an attached sched_switch probe very rarely never
// fires. A test that finds an attached tracepoint silent calls this: the
// harness then boots the suite once more (and only for this reason).
void request_retry(const std::string &why);

} // namespace vm

#endif
