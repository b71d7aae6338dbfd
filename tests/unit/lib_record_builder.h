/*
 * Builds event records byte by byte for the liborvik tests, independently
 * of the library: header, length table and parameters in the ring's layout.
 */
#ifndef ORVIK_TEST_LIB_RECORD_BUILDER_H
#define ORVIK_TEST_LIB_RECORD_BUILDER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

/* The setters append to params and return the record, so calls can be chained. Their order is the
   order of the parameters in the finished record. */
struct test_record {
	uint16_t code;
	uint64_t ts = 1700000000123456789ull;
	int64_t tid = 1234;
	std::vector<std::vector<uint8_t>> params;
	/* Overrides for corrupted records. */
	int64_t force_length = -1;
	int64_t force_count = -1;

	explicit test_record(uint16_t c) : code(c) {}

	test_record &raw(const std::vector<uint8_t> &b)
	{
		params.push_back(b);
		return *this;
	}
	/* Writes the low byte first whatever the host does: le(0x8803, 4) gives 03 88 00 00. */
	test_record &le(uint64_t v, unsigned width)
	{
		std::vector<uint8_t> b(width);
		for (unsigned i = 0; i < width; i++)
			b[i] = (uint8_t)(v >> (8 * i));
		return raw(b);
	}
	test_record &u8(uint64_t v) { return le(v, 1); }
	test_record &u16(uint64_t v) { return le(v, 2); }
	test_record &u32(uint64_t v) { return le(v, 4); }
	test_record &u64(uint64_t v) { return le(v, 8); }
	test_record &s64(int64_t v) { return le((uint64_t)v, 8); }
	test_record &str(const std::string &s)
	{
		std::vector<uint8_t> b(s.begin(), s.end());
		b.push_back(0);
		return raw(b);
	}
	test_record &bytes(const std::string &s) { return raw(std::vector<uint8_t>(s.begin(), s.end())); }
	/* The parameter still counts and has an entry of 0 in the length table, unlike one that is
	   left out. */
	test_record &empty() { return raw({}); }
	/* A dynamic parameter: index byte, then the value's bytes. */
	test_record &dyn(uint8_t index, std::vector<uint8_t> value)
	{
		value.insert(value.begin(), index);
		return raw(value);
	}

	std::vector<uint8_t> build() const
	{
		uint32_t n = force_count >= 0 ? (uint32_t)force_count : (uint32_t)params.size();
		/* 26 is the header: 8 + 8 + 4 + 2 + 4 bytes. The sum goes by the real parameters, so a
		   forced count or length changes that one field and leaves the other bytes as they are. */
		uint64_t total = 26 + 2 * params.size();
		for (auto &p : params)
			total += p.size();
		uint32_t len = force_length >= 0 ? (uint32_t)force_length : (uint32_t)total;
		std::vector<uint8_t> out(26);
		/* The header is packed, and the count at offset 22 is not aligned for 4 bytes, hence
		   memcpy. */
		std::memcpy(&out[0], &ts, 8);
		std::memcpy(&out[8], &tid, 8);
		std::memcpy(&out[16], &len, 4);
		std::memcpy(&out[20], &code, 2);
		std::memcpy(&out[22], &n, 4);
		for (auto &p : params) {
			/* Lengths have 16 bits, so a parameter must stay below 65536 bytes. */
			uint16_t l = (uint16_t)p.size();
			out.push_back((uint8_t)l);
			out.push_back((uint8_t)(l >> 8));
		}
		/* A second pass, because the whole length table comes before the first value. */
		for (auto &p : params)
			out.insert(out.end(), p.begin(), p.end());
		return out;
	}
};

inline std::vector<uint8_t> ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return { a, b, c, d }; }

/* Socket-address and tuple blocks in the module's layout. */
inline std::vector<uint8_t> sockaddr_in_block(std::vector<uint8_t> addr, uint16_t port)
{
	/* One byte of 2, the address, then the port with its low byte first, not in network order:
	   port 443 (0x01bb) is bb 01. With an ipv4() address the block has 7 bytes. */
	std::vector<uint8_t> b{ 2 };
	b.insert(b.end(), addr.begin(), addr.end());
	b.push_back((uint8_t)port);
	b.push_back((uint8_t)(port >> 8));
	return b;
}

inline std::vector<uint8_t> tuple_in_block(std::vector<uint8_t> sa, uint16_t sp, std::vector<uint8_t> da,
					   uint16_t dp)
{
	std::vector<uint8_t> b{ 2 };
	b.insert(b.end(), sa.begin(), sa.end());
	b.push_back((uint8_t)sp);
	b.push_back((uint8_t)(sp >> 8));
	b.insert(b.end(), da.begin(), da.end());
	b.push_back((uint8_t)dp);
	b.push_back((uint8_t)(dp >> 8));
	return b;
}

/* `times` copies of r, each 1 us after the one before, appended to out:
 * the rounds of a workload mix. */
inline void add_stamped_copies(std::vector<std::vector<uint8_t>> *out, test_record r, int times)
{
	for (int i = 0; i < times; i++) {
		r.ts += 1000;
		out->push_back(r.build());
	}
}

#endif
