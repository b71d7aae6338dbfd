/*
 * Wraps the system calls and files the VM tests depend on, and turns failures into values a test
 * can compare: an errno, an ok flag or a wait status. A log_cursor starts at the end of /dev/kmsg
 * and each take() reads on from where the last one stopped, so a cursor made just before an action
 * yields the records that follow it. Those records can then go through orvik_lines and count_text.
 */
#include "vm_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vm {

int load_module(const std::string &params)
{
	int fd = open(kModulePath, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	long r = syscall(SYS_finit_module, fd, params.c_str(), 0);
	// Saved before close(), which may overwrite errno.
	int err = r == 0 ? 0 : errno;
	close(fd);
	return err;
}

int unload_module()
{
	// With O_NONBLOCK a module still in use makes the call fail at once instead of waiting.
	long r = syscall(SYS_delete_module, "orvik", O_NONBLOCK);
	return r == 0 ? 0 : errno;
}

bool module_loaded()
{
	return access("/sys/module/orvik", F_OK) == 0;
}

log_cursor::log_cursor()
{
	fd_ = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd_ >= 0)
		lseek(fd_, 0, SEEK_END);
}

log_cursor::~log_cursor()
{
	if (fd_ >= 0)
		close(fd_);
}

std::vector<log_record> log_cursor::take()
{
	std::vector<log_record> out;
	if (fd_ < 0)
		return out;
	char buf[8192];
	for (;;) {
		// Each read() returns one whole record; the byte held back leaves room for the 0 that
		// strchr needs.
		ssize_t n = read(fd_, buf, sizeof(buf) - 1);
		if (n < 0) {
			if (errno == EPIPE) // overwritten records: go on with the next one
				continue;
			break; // EAGAIN: nothing more
		}
		buf[n] = 0;
		// "<prio>,<seq>,<time>,<flags>[,...];<text>\n[ continuation lines]"
		const char *semi = strchr(buf, ';');
		if (!semi)
			continue;
		int prio = atoi(buf);
		std::string text(semi + 1);
		size_t nl = text.find('\n');
		if (nl != std::string::npos)
			text.resize(nl);
		// The low three bits are the level, the rest the facility: a prefix of 30 gives level 6.
		out.push_back({prio & 7, text});
	}
	return out;
}

std::vector<log_record> orvik_lines(const std::vector<log_record> &all)
{
	std::vector<log_record> out;
	for (const auto &r : all)
		if (r.text.rfind("orvik: ", 0) == 0)
			out.push_back(r);
	return out;
}

int count_text(const std::vector<log_record> &lines, const std::string &text)
{
	int n = 0;
	for (const auto &r : lines)
		if (r.text == text)
			n++;
	return n;
}

std::string read_file(const std::string &path, bool *ok)
{
	std::string out;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (ok)
		*ok = fd >= 0;
	if (fd < 0)
		return out;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0)
		out.append(buf, static_cast<size_t>(n));
	close(fd);
	return out;
}

int write_file(const std::string &path, const std::string &text)
{
	int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	ssize_t n = write(fd, text.data(), text.size());
	// A short write sets no errno, so it is reported as EIO.
	int err = n == static_cast<ssize_t>(text.size()) ? 0 : (n < 0 ? errno : EIO);
	close(fd);
	return err;
}

std::string run_command(const std::string &cmd, int *status)
{
	std::string out;
	FILE *p = popen((cmd + " 2>&1").c_str(), "r");
	if (!p) {
		if (status)
			*status = -1;
		return out;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, n);
	int st = pclose(p);
	// The raw wait status, not the exit code: exit 1 arrives as 256.
	if (status)
		*status = st;
	return out;
}

std::string trim(const std::string &s)
{
	size_t b = s.find_first_not_of(" \t\n");
	if (b == std::string::npos)
		return "";
	size_t e = s.find_last_not_of(" \t\n");
	return s.substr(b, e - b + 1);
}

void request_retry(const std::string &why)
{
	printf("orvik-vm-retry: %s\n", why.c_str());
	fflush(stdout);
}

} // namespace vm
