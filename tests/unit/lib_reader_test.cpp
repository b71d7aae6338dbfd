/*
 * liborvik's ring reader and the merged stream, on rings mapped as the
 * module maps them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <utility>
#include <vector>

#include "lib_record_builder.h"
#include "lib_ring_fixture.h"
#include "orvik/ring_reader.h"
#include "rings/reorder.h"

#include <string.h>

namespace {

using namespace orvik;

std::vector<uint8_t> getuid_record(uint64_t ts, uint32_t uid, int64_t tid = 1)
{
	// The record is 26 bytes of header, one 2-byte length and a 4-byte uid, 32 bytes in all. The
	// tail checks below count on that size.
	test_record r(203);
	r.ts = ts;
	r.tid = tid;
	r.u32(uid);
	return r.build();
}

/* A record of a given total size: write exit with a data buffer. */
std::vector<uint8_t> sized_record(uint64_t ts, size_t total)
{
	test_record r(9);
	r.ts = ts;
	// Header, four 2-byte lengths and the three fixed values make 54 bytes, and the buffer fills
	// the rest: a total of 60 leaves 6 bytes of data. The total must be at least 54, or the
	// unsigned subtraction wraps.
	size_t fixed = 26 + 2 * 4 + 8 + 8 + 4;
	r.s64(0).bytes(std::string(total - fixed, 'x')).s64(1).u32(0);
	return r.build();
}

TEST(LibReader, RecordsAcrossTheEndOfTheAreaReadWholeAndTailFollows)
{
	test_ring ring(0, 16384);
	// The first record takes offsets 16284 to 16344 and leaves 40 bytes before the end. The second
	// puts 40 bytes there and 260 at the start, so the third begins at 260.
	ring.start_at(16384 - 100);
	auto a = sized_record(1, 60);   /* fits before the end */
	auto b = sized_record(2, 300);  /* crosses it */
	auto c = sized_record(3, 1000); /* after the start */
	ring.publish(a);
	ring.publish(b);
	ring.publish(c);

	ring_cursor cur;
	cursor_init(&cur, ring.source());
	uint32_t expect_tail = 16384 - 100;
	for (auto *rec : { &a, &b, &c }) {
		record_problem why{};
		ASSERT_EQ(cursor_peek(&cur, &why), PEEK_RECORD) << describe_problem(why);
		EXPECT_EQ(cur.view.hdr.record_length, rec->size());
		// One memcmp can cover the crossing record because the area is mapped a second time right
		// behind itself.
		EXPECT_EQ(memcmp(cur.view.bytes, rec->data(), rec->size()), 0);
		/* Tail moves only on consume. */
		EXPECT_EQ(ring.info->tail, expect_tail);
		cursor_consume(&cur);
		// Tail wraps with the area: 16344, then 16644 - 16384 = 260, then 1260.
		expect_tail = (uint32_t)((expect_tail + rec->size()) % 16384);
		EXPECT_EQ(ring.info->tail, expect_tail);
	}
	EXPECT_EQ(cursor_peek(&cur, nullptr), PEEK_EMPTY);
	EXPECT_EQ(ring.info->tail, ring.info->head);
	EXPECT_EQ(cur.stats.records, 3u);
	EXPECT_EQ(cur.stats.bytes, a.size() + b.size() + c.size());
}

TEST(LibReader, ARecordEndingExactlyAtTheEndLeavesTailAtZero)
{
	test_ring ring(0, 16384);
	ring.start_at(16384 - 200);
	ring.publish(sized_record(1, 200));
	// 16184 + 200 is exactly 16384, which is stored as 0, since a valid offset is below the size
	// of the area.
	EXPECT_EQ(ring.info->head, 0u);
	ring_cursor cur;
	cursor_init(&cur, ring.source());
	ASSERT_EQ(cursor_peek(&cur, nullptr), PEEK_RECORD);
	cursor_consume(&cur);
	EXPECT_EQ(ring.info->tail, 0u);
}

TEST(LibReader, ARefusedRecordSkipsTheRingToHeadAndReadingGoesOn)
{
	test_ring ring(1, 16384);
	auto bad = getuid_record(1, 0);
	/* The first event code past the catalogue. */
	bad[20] = (uint8_t)(PPM_EVENT_COUNT & 0xff);
	bad[21] = (uint8_t)(PPM_EVENT_COUNT >> 8);
	ring.publish(bad);
	ring.publish(getuid_record(2, 5)); /* lost: nothing tells where it starts */

	ring_cursor cur;
	cursor_init(&cur, ring.source());
	record_problem why{};
	EXPECT_EQ(cursor_peek(&cur, &why), PEEK_BAD);
	EXPECT_EQ(why.error, REC_UNKNOWN_EVENT);
	EXPECT_EQ(ring.info->tail, ring.info->head);
	EXPECT_EQ(cur.stats.bad_records, 1u);

	ring.publish(getuid_record(3, 7));
	ASSERT_EQ(cursor_peek(&cur, nullptr), PEEK_RECORD);
	EXPECT_EQ(cur.view.hdr.timestamp_ns, 3u);
}

TEST(LibReader, ARecordLongerThanWhatIsPublishedIsRefused)
{
	test_ring ring(0, 16384);
	auto rec = getuid_record(1, 0);
	ring.publish(rec);
	/* Head says fewer bytes than the record claims. */
	ring.info->head = (uint32_t)rec.size() - 1;
	ring_cursor cur;
	cursor_init(&cur, ring.source());
	record_problem why{};
	// Head offers 31 bytes while the record claims 32, so reading it would go past what has been
	// published.
	EXPECT_EQ(cursor_peek(&cur, &why), PEEK_BAD);
	EXPECT_EQ(why.error, REC_BAD_LENGTH);
}

TEST(LibReader, AHeadOutsideTheAreaIsIgnored)
{
	test_ring ring(0, 16384);
	ring.publish(getuid_record(1, 0));
	uint32_t real = ring.info->head;
	ring.info->head = 16384;
	ring_cursor cur;
	cursor_init(&cur, ring.source());
	// 16384 is one past the last valid offset. The reader counts it and leaves tail alone, so the
	// record is still there once head is valid again.
	EXPECT_EQ(cursor_peek(&cur, nullptr), PEEK_EMPTY);
	EXPECT_EQ(cur.stats.bad_heads, 1u);
	EXPECT_EQ(ring.info->tail, 0u);
	ring.info->head = real;
	EXPECT_EQ(cursor_peek(&cur, nullptr), PEEK_RECORD);
}

TEST(LibReader, TheStreamMergesByTimeAndKeepsEqualStampsInCpuOrder)
{
	// Held by pointer because test_ring can be neither copied nor moved, which a growing vector
	// would need.
	std::vector<std::unique_ptr<test_ring>> rings;
	for (uint32_t cpu = 0; cpu < 3; cpu++)
		rings.push_back(std::make_unique<test_ring>(cpu, 16384));
	/* (cpu, ts, tag): the tag tells records of equal stamps apart. */
	std::vector<std::tuple<uint32_t, uint64_t, uint32_t>> in = {
		{ 0, 10, 1 }, { 0, 30, 2 }, { 0, 30, 3 }, { 1, 20, 4 }, { 1, 30, 5 },
		{ 2, 5, 6 },  { 2, 30, 7 }, { 2, 40, 8 }, { 1, 35, 9 },
	};
	for (auto &[cpu, ts, tag] : in)
		rings[cpu]->publish(getuid_record(ts, tag));
	std::vector<ring_source> src;
	for (auto &r : rings)
		src.push_back(r->source());
	event_stream s;
	stream_init(&s, src);

	std::vector<std::pair<uint32_t, uint32_t>> out; /* cpu, tag */
	stream_record rec;
	while (stream_next(&s, &rec, nullptr) == STREAM_RECORD) {
		uint32_t tag;
		// The uid, used as the tag, starts at byte 28, after the header of 26 bytes and one 2-byte
		// length.
		memcpy(&tag, rec.view.bytes + 28, 4);
		out.push_back({ rec.cpu, tag });
	}
	// Stamps 5, 10 and 20 come first. Then the four of stamp 30 go by cpu, 0 before 1 before 2,
	// with tags 2 and 3 in the order they were published, and 35 and 40 end the list.
	std::vector<std::pair<uint32_t, uint32_t>> expected = {
		{ 2, 6 }, { 0, 1 }, { 1, 4 }, { 0, 2 }, { 0, 3 }, { 1, 5 }, { 2, 7 }, { 1, 9 }, { 2, 8 },
	};
	EXPECT_EQ(out, expected);
	// The call that found nothing more has also released the last record.
	for (auto &r : rings)
		EXPECT_EQ(r->info->tail, r->info->head);
}

TEST(LibReader, TheStreamHoldsOnlyTheRecordItHandedOut)
{
	test_ring a(0, 16384), b(1, 16384);
	a.publish(getuid_record(1, 0));
	a.publish(getuid_record(3, 0));
	b.publish(getuid_record(2, 0));
	event_stream s;
	stream_init(&s, { a.source(), b.source() });
	stream_record rec;
	ASSERT_EQ(stream_next(&s, &rec, nullptr), STREAM_RECORD);
	EXPECT_EQ(rec.view.hdr.timestamp_ns, 1u);
	/* Handed out, not yet consumed: the module may not reuse its bytes. */
	EXPECT_EQ(a.info->tail, 0u);
	ASSERT_EQ(stream_next(&s, &rec, nullptr), STREAM_RECORD);
	EXPECT_EQ(rec.cpu, 1u);
	// Asking for the next record is what releases the previous one, so ring a moves on by 32 bytes
	// only now.
	EXPECT_EQ(a.info->tail, 32u);
	EXPECT_EQ(b.info->tail, 0u);
	// Gives the record back without asking for another.
	stream_release(&s);
	EXPECT_EQ(b.info->tail, 32u);
	/* A bad record on one ring is reported and the others go on. */
	auto bad = getuid_record(4, 0);
	// Byte 22 is the low byte of the parameter count, which becomes 9 instead of 1.
	bad[22] = 9;
	b.publish(bad);
	stream_problem problem{};
	EXPECT_EQ(stream_next(&s, &rec, &problem), STREAM_BAD);
	EXPECT_EQ(problem.cpu, 1u);
	EXPECT_EQ(problem.why.error, REC_BAD_PARAM_COUNT);
	ASSERT_EQ(stream_next(&s, &rec, nullptr), STREAM_RECORD);
	EXPECT_EQ(rec.view.hdr.timestamp_ns, 3u);
	EXPECT_EQ(stream_next(&s, &rec, nullptr), STREAM_EMPTY);
}

TEST(LibReader, BackoffGrowsToItsCeilingAndStartsOverAfterARecord)
{
	idle_backoff b;
	b.min_us = 1000;
	b.max_us = 20000;
	std::vector<uint32_t> steps;
	for (int i = 0; i < 7; i++)
		steps.push_back(backoff_step(&b));
	// The wait doubles until 16000; the next step would be 32000 and is cut to 20000.
	EXPECT_EQ(steps, (std::vector<uint32_t>{ 1000, 2000, 4000, 8000, 16000, 20000, 20000 }));
	backoff_reset(&b);
	EXPECT_EQ(backoff_step(&b), 1000u);
}

} // namespace

namespace {

/* The merge window: records out in stamp order once a window old; a late
 * one still out, and counted. */
TEST(LibReorder, RecordsComeOutInTimeOrderWithinTheWindow)
{
	orvik::reorder_buffer b;
	b.window_ns = 100;
	auto push = [&](uint32_t cpu, uint64_t ts) {
		uint8_t rec[8];
		memcpy(rec, &ts, 8);
		orvik::reorder_push(&b, cpu, rec, 8, ts);
	};
	auto pop_all = [&](uint64_t now, bool flush) {
		std::vector<uint64_t> out;
		orvik::held_record h;
		while (orvik::reorder_pop(&b, now, flush, &h)) {
			uint64_t ts;
			memcpy(&ts, h.bytes.data(), 8);
			out.push_back(ts);
		}
		return out;
	};
	push(0, 1000);
	push(1, 950); /* an earlier stamp seen later, on another CPU */
	push(0, 1010);
	EXPECT_EQ(pop_all(1049, false), std::vector<uint64_t>{});
	EXPECT_EQ(pop_all(1100, false), (std::vector<uint64_t>{ 950, 1000 }));
	push(2, 990); /* later than the window: out at once, counted */
	EXPECT_EQ(pop_all(1105, false), (std::vector<uint64_t>{ 990 }));
	EXPECT_EQ(b.out_of_order, 1u);
	push(1, 1010); /* equal stamps: in arrival order */
	EXPECT_EQ(pop_all(0, true), (std::vector<uint64_t>{ 1010, 1010 }));
	/* A full buffer lets the oldest out early. */
	b.max_records = 2;
	push(0, 5000);
	push(0, 5001);
	push(0, 5002);
	EXPECT_EQ(pop_all(0, false), (std::vector<uint64_t>{ 5000 }));
}

/* Each CPU's records keep their bytes through the arena's compaction, and
 * a CPU's own late record takes its place among that CPU's records. */
TEST(LibReorder, HeldBytesSurviveCompactionAndALateRecordOfOneCpuIsPlaced)
{
	orvik::reorder_buffer b;
	b.window_ns = 1000;
	auto push = [&](uint32_t cpu, uint64_t ts) {
		std::vector<uint8_t> rec(200, (uint8_t)(ts * 7));
		memcpy(rec.data(), &ts, 8);
		orvik::reorder_push(&b, cpu, rec.data(), (uint32_t)rec.size(), ts);
	};
	std::vector<uint64_t> out;
	auto pop_due = [&](uint64_t now, bool flush) {
		orvik::held_record h;
		while (orvik::reorder_pop(&b, now, flush, &h)) {
			ASSERT_EQ(h.bytes.size(), 200u);
			uint64_t ts;
			memcpy(&ts, h.bytes.data(), 8);
			for (size_t i = 8; i < h.bytes.size(); i++)
				ASSERT_EQ(h.bytes[i], (uint8_t)(ts * 7)) << "stamp " << ts << " byte " << i;
			EXPECT_EQ(h.cpu, (uint32_t)(ts % 2));
			out.push_back(ts);
		}
	};
	/* Two CPUs, 10 apart, popped as the clock moves: several hundred
	 * kilobytes go through each arena. */
	for (uint64_t ts = 10; ts < 40000; ts += 10) {
		push((uint32_t)(ts / 10 % 2), ts / 10 % 2 ? ts + 1 : ts);
		if (ts == 20000)
			push(0, 19950); /* late on its own CPU, within the window */
		pop_due(ts, false);
	}
	pop_due(0, true);
	EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
	EXPECT_EQ(out.size(), 4000u);
	EXPECT_EQ(b.out_of_order, 0u);
}

} // namespace
