// Hostile user memory for the fuzz tests: a scratch area that ends at a
// page the process may not touch, unmapped holes, kernel addresses, and a
// small random generator whose seed is printed so a run can be replayed.
#ifndef ORVIK_VM_STRESS_HOSTILE_H
#define ORVIK_VM_STRESS_HOSTILE_H

#include <cstddef>
#include <cstdint>

namespace stress {

// xorshift64*: small, fast, and the same sequence for the same seed.
struct rng {
	uint64_t s;
	explicit rng(uint64_t seed) : s(seed ? seed : 0x9e3779b97f4a7c15ull) {}
	uint64_t next()
	{
		s ^= s >> 12;
		s ^= s << 25;
		s ^= s >> 27;
		return s * 0x2545f4914f6cdd1dull;
	}
	uint64_t below(uint64_t n) { return n ? next() % n : 0; }
	bool chance(unsigned percent) { return below(100) < percent; }
	template <typename T, size_t N> const T &pick(const T (&a)[N]) { return a[below(N)]; }
};

enum pointer_kind {
	PTR_NULL,
	PTR_KERNEL,     // an address in the kernel's half
	PTR_UNMAPPED,   // an address where the process has nothing mapped
	PTR_NO_ACCESS,  // a mapped page without access
	PTR_READ_ONLY,  // a page the process may read but not write
	PTR_VALID,      // the start of the scratch area
	PTR_MISALIGNED, // a few bytes into the scratch area
	PTR_PAGE_END,   // the last bytes before the page without access
	PTR_KIND_COUNT,
};

// The scratch area: `bytes` writable bytes (a multiple of the page size)
// followed by one page without access; a read-only page beside.
class hostile_memory {
public:
	explicit hostile_memory(size_t bytes);
	~hostile_memory();
	hostile_memory(const hostile_memory &) = delete;
	hostile_memory &operator=(const hostile_memory &) = delete;

	// A pointer of the kind; room() tells how many bytes from it are
	// writable (0 for the hostile kinds).
	uintptr_t pointer(pointer_kind kind, rng &r) const;
	static bool hostile(pointer_kind kind) { return kind <= PTR_READ_ONLY; }
	size_t room(uintptr_t p) const;

	uint8_t *scratch() const { return scratch_; }
	size_t bytes() const { return bytes_; }
	// A string whose terminating zero is the last byte before the page
	// without access; and one that runs into that page unterminated.
	const char *string_at_page_end(const char *text) const;
	const char *unterminated_at_page_end() const;

private:
	uint8_t *base_ = nullptr; // scratch + guard
	uint8_t *scratch_ = nullptr;
	size_t bytes_;
	uint8_t *read_only_ = nullptr;
};

} // namespace stress

#endif
