#include "stress_hostile.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace stress {

namespace {
/* The kernel's page: 4 KiB or 16 KiB on the kernels the tests boot. */
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

hostile_memory::hostile_memory(size_t bytes) : bytes_(bytes)
{
	// The extra page becomes the guard, and mprotect takes only a page-aligned address, hence the
	// multiple of the page size.
	void *p = mmap(nullptr, bytes + kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	void *ro = mmap(nullptr, kPage, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED || ro == MAP_FAILED)
		abort();
	base_ = static_cast<uint8_t *>(p);
	scratch_ = base_;
	mprotect(base_ + bytes, kPage, PROT_NONE);
	read_only_ = static_cast<uint8_t *>(ro);
}

hostile_memory::~hostile_memory()
{
	munmap(base_, bytes_ + kPage);
	munmap(read_only_, kPage);
}

uintptr_t hostile_memory::pointer(pointer_kind kind, rng &r) const
{
	// (The offset below keeps the last of them from wrapping to null.)
	static const uintptr_t kernel[] = {0xffff000000000000ull, 0xffff800008000000ull, 0xffffffffffffff00ull,
					   0xffffffffffffffc0ull, 0x0000800000000000ull};
	switch (kind) {
	case PTR_NULL: return r.chance(80) ? 0 : r.below(4096);
	// The offset is a multiple of 8 up to 56, so the highest result is 0xfffffffffffffff8.
	case PTR_KERNEL: return r.pick(kernel) + (r.below(64) & ~7ull);
	case PTR_UNMAPPED: {
		// Far below where mappings are placed (top down), and the page
		// just above the lowest the kernel ever maps.
		static const uintptr_t holes[] = {0x100000000000ull, 0x10000ull, 0x7fff0000ull};
		return r.pick(holes) + r.below(4 * kPage);
	}
	case PTR_NO_ACCESS: return reinterpret_cast<uintptr_t>(scratch_ + bytes_) + r.below(kPage);
	case PTR_READ_ONLY: return reinterpret_cast<uintptr_t>(read_only_) + r.below(kPage / 2);
	case PTR_VALID: return reinterpret_cast<uintptr_t>(scratch_);
	case PTR_MISALIGNED: return reinterpret_cast<uintptr_t>(scratch_) + 1 + r.below(7);
	// Lands 1 to 24 bytes before the guard page, and room() returns that same distance.
	default: return reinterpret_cast<uintptr_t>(scratch_ + bytes_) - 1 - r.below(24);
	}
}

size_t hostile_memory::room(uintptr_t p) const
{
	const uintptr_t s = reinterpret_cast<uintptr_t>(scratch_);
	return p >= s && p < s + bytes_ ? s + bytes_ - p : 0;
}

const char *hostile_memory::string_at_page_end(const char *text) const
{
	const size_t n = strlen(text) + 1;
	// The text and its zero must fit in the area; "abc" takes the last 4 bytes.
	char *p = reinterpret_cast<char *>(scratch_ + bytes_ - n);
	memcpy(p, text, n);
	return p;
}

const char *hostile_memory::unterminated_at_page_end() const
{
	char *p = reinterpret_cast<char *>(scratch_ + bytes_ - 64);
	memset(p, 'a', 64);
	return p;
}

} // namespace stress
