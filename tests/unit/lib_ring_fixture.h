/*
 * A ring in the layout the module maps: a ring-info page and a data area
 * of S bytes mapped twice in a row (a memfd mapped at two neighbouring
 * addresses), written by the test as the module would write it.
 */
#ifndef ORVIK_TEST_LIB_RING_FIXTURE_H
#define ORVIK_TEST_LIB_RING_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "orvik/ring_reader.h"

struct test_ring {
	uint32_t size = 0;
	uint32_t cpu = 0;
	ppm_ring_info *info = nullptr;
	uint8_t *data = nullptr;
	int fd = -1;

	test_ring(uint32_t cpu_, uint32_t size_) : size(size_), cpu(cpu_)
	{
		void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		EXPECT_NE(page, MAP_FAILED);
		info = static_cast<ppm_ring_info *>(page);
		memset(info, 0, 4096);
		fd = memfd_create("orvik-test-ring", 0);
		EXPECT_GE(fd, 0);
		EXPECT_EQ(ftruncate(fd, size), 0);
		void *base = mmap(nullptr, 2 * (size_t)size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		EXPECT_NE(base, MAP_FAILED);
		data = static_cast<uint8_t *>(base);
		EXPECT_NE(mmap(data, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
		EXPECT_NE(mmap(data + size, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
	}
	~test_ring()
	{
		munmap(data, 2 * (size_t)size);
		munmap(info, 4096);
		close(fd);
	}
	test_ring(const test_ring &) = delete;
	test_ring &operator=(const test_ring &) = delete;

	/* Puts the record at head and publishes it, as the module does. */
	void publish(const std::vector<uint8_t> &rec)
	{
		uint32_t h = info->head;
		memcpy(data + h, rec.data(), rec.size()); /* the second mapping takes the wrap */
		__atomic_store_n(&info->head, (uint32_t)((h + rec.size()) % size), __ATOMIC_RELEASE);
	}
	/* Moves an empty ring to offset at, as a long capture leaves it. */
	void start_at(uint32_t at)
	{
		info->head = at;
		info->tail = at;
	}
	orvik::ring_source source() const { return orvik::ring_source{ cpu, info, data, size }; }
};

#endif
