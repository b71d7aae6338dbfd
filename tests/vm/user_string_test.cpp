// User strings as the real kernel's module reads them: at every alignment
// and length around the word size, ending just before an unmapped page or
// running into it, longer than a parameter may be, and through tagged
// pointers with and without the tagged address ABI. chdir carries the
// string (its exit event: res, path); its path is written as read, or
// empty when the memory ends before its 0 byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "module_fixture.h"
#include "ring_access.h"
#include "tables/event_abi.h"
#include "tables/ioctl_abi.h"

#ifndef PR_SET_TAGGED_ADDR_CTRL
#define PR_SET_TAGGED_ADDR_CTRL 55
#define PR_TAGGED_ADDR_ENABLE (1UL << 0)
#endif

namespace {

constexpr uint64_t kRingBytes = 8388608;
constexpr unsigned NR_chdir = 49;
constexpr uint16_t EV_CHDIR_X = 95;
/* The kernel's page: 4 KiB or 16 KiB on the kernels the tests boot. */
const long kPage = sysconf(_SC_PAGESIZE);
/* The longest string parameter, 0 byte included. */
constexpr size_t kMaxArg = 65000;

class UserString : public vm::loaded_module {
protected:
	void SetUp() override
	{
		vm::loaded_module::SetUp();
		rings = std::make_unique<vm::consumer_rings>(kRingBytes);
		ASSERT_EQ(vm::possible_cpus(), rings->open_all());
		ASSERT_EQ(0, rings->map_all());
		ASSERT_TRUE(vm::pin_to_cpu(vm::possible_cpus() - 1));
		ASSERT_EQ(0, rings->ctl(PPM_IOCTL_ENABLE_SYSCALL, NR_chdir));
		ASSERT_EQ(0, rings->ctl(PPM_IOCTL_ATTACH_TRACEPOINT, TP_SYS_EXIT));
	}
	void TearDown() override
	{
		rings.reset();
		vm::unpin();
		vm::loaded_module::TearDown();
	}

	/* chdir's paths as captured for this thread, in call order. */
	std::vector<std::string> captured()
	{
		const auto hits = vm::tracepoint_hits(rings->fd());
		EXPECT_EQ(0, rings->ctl(PPM_IOCTL_DETACH_TRACEPOINT, TP_SYS_EXIT));
		if (hits.empty() || vm::sum(hits) == 0) {
			vm::request_retry("sys_exit attached but never fired");
			ADD_FAILURE() << "sys_exit attached but never fired";
			return {};
		}
		std::vector<std::string> seen;
		for (const auto &e : vm::of_thread(rings->drain_all(), (uint64_t)syscall(SYS_gettid)))
			if (e.type == EV_CHDIR_X && e.params.size() == 2)
				seen.push_back(e.params[1]);
		return seen;
	}

	std::unique_ptr<vm::consumer_rings> rings;
};

/* A page of memory followed by one that is not mapped. */
struct page_before_hole {
	char *area = nullptr;
	page_before_hole()
	{
		area = static_cast<char *>(mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE,
						MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		if (area != MAP_FAILED)
			munmap(area + kPage, kPage);
	}
	~page_before_hole()
	{
		if (area != MAP_FAILED)
			munmap(area, kPage);
	}
	char *end() const { return area + kPage; }
};

// Every length from 0 to 24 characters with its 0 byte 0 to 8 bytes before
// the hole: every alignment of the start and of the end against the word
// size; then strings that run into the hole without a 0 byte, which are
// written empty.
TEST_F(UserString, EveryAlignmentAndLengthAtThePageEnd)
{
	page_before_hole mem;
	ASSERT_NE(MAP_FAILED, mem.area);

	std::vector<std::string> want;
	for (size_t len = 0; len <= 24; len++) {
		for (long gap = 0; gap <= 8; gap++) {
			memset(mem.area, 'x', kPage);
			char *at = mem.end() - gap - (long)len - 1;
			for (size_t i = 0; i < len; i++)
				at[i] = (char)('a' + (i + (size_t)gap) % 26);
			at[len] = '\0';
			syscall(SYS_chdir, at);
			want.push_back(std::string(at, len + 1));
		}
	}
	for (long left = 1; left <= 17; left++) {
		memset(mem.area, 'y', kPage);
		syscall(SYS_chdir, mem.end() - left);
		want.push_back("");
	}

	const auto seen = captured();
	ASSERT_EQ(want.size(), seen.size());
	for (size_t i = 0; i < want.size(); i++)
		EXPECT_EQ(want[i], seen[i]) << "case " << i;
}

// A string longer than a parameter may be is cut to its last byte, which is
// 0; one that fills it exactly with its 0 byte is whole.
TEST_F(UserString, LongStringsAreCutToTheLongestParameter)
{
	std::string exact(kMaxArg - 1, 'e');
	std::string longer(kMaxArg + 5000, 'l');
	syscall(SYS_chdir, exact.c_str());
	syscall(SYS_chdir, longer.c_str());

	const auto seen = captured();
	ASSERT_EQ(2u, seen.size());
	EXPECT_EQ(std::string(exact.c_str(), exact.size() + 1), seen[0]);
	EXPECT_EQ(std::string(kMaxArg - 1, 'l') + std::string(1, '\0'), seen[1]);
}

// A pointer with a tag in its top byte is user memory only for a task that
// took the tagged address ABI, as for the call itself; kernel addresses and
// null never are.
TEST_F(UserString, TaggedKernelAndNullPointers)
{
	static const char path[] = "/tagged/path";
	const uintptr_t tagged = (uintptr_t)path | (0x5aull << 56);

	syscall(SYS_chdir, (const char *)tagged);
	const bool abi = prctl(PR_SET_TAGGED_ADDR_CTRL, PR_TAGGED_ADDR_ENABLE, 0, 0, 0) == 0;
	syscall(SYS_chdir, (const char *)tagged);
	if (abi)
		prctl(PR_SET_TAGGED_ADDR_CTRL, 0, 0, 0, 0);
	syscall(SYS_chdir, (const char *)0xffff800008000000ull);
	syscall(SYS_chdir, nullptr);

	const auto seen = captured();
	ASSERT_EQ(4u, seen.size());
	EXPECT_EQ("", seen[0]) << "a tag without the ABI";
	if (abi) {
		EXPECT_EQ(std::string(path, sizeof(path)), seen[1]) << "a tag with the ABI";
	}
	EXPECT_EQ("", seen[2]) << "a kernel address";
	EXPECT_EQ("", seen[3]) << "null";
}

} // namespace
