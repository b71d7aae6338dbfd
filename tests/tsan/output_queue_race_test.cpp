// The capture tool's output queue under ThreadSanitizer: several threads
// format jobs at once and one writes them, in the order they were
// submitted; a full queue makes the reader wait (counted) and never loses a
// job; a broken output or the tool ending at once never leaves the reader
// waiting.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "output_queue.h"

namespace {

// A job: a run of numbers; its text: one line per number, the formatter
// yielding now and then so that jobs finish out of order.
struct number_job {
	uint64_t first = 0, count = 0;
};

struct sink {
	std::string written;
	std::atomic<int> gate{ 1 };        // 0: the writer holds back
	std::atomic<bool> fail{ false };   // writes fail
	std::atomic<bool> give_up{ false };
	std::atomic<uint64_t> writes{ 0 };
};

void *make_job(void *) { return new number_job; }
void free_job(void *, void *j) { delete static_cast<number_job *>(j); }
void reset_job(void *, void *j) { *static_cast<number_job *>(j) = number_job{}; }

void format_job(void *, void *j, std::string *text)
{
	const number_job *n = static_cast<const number_job *>(j);
	for (uint64_t i = 0; i < n->count; i++) {
		*text += std::to_string(n->first + i);
		*text += '\n';
		if ((n->first + i) % 7 == 0)
			sched_yield();
	}
}

bool write_text(void *ctx, const std::string &text)
{
	sink *s = static_cast<sink *>(ctx);
	while (!s->gate.load())
		usleep(100);
	s->writes++;
	if (s->fail.load())
		return false;
	s->written += text; // the writing thread's alone
	return true;
}

bool give_up(void *ctx) { return static_cast<sink *>(ctx)->give_up.load(); }

output_queue_ops ops_for(sink *s)
{
	output_queue_ops ops{};
	ops.make_job = make_job;
	ops.free_job = free_job;
	ops.reset_job = reset_job;
	ops.format = format_job;
	ops.write = write_text;
	ops.give_up = give_up;
	ops.ctx = s;
	return ops;
}

std::string numbers(uint64_t n)
{
	std::string s;
	for (uint64_t i = 0; i < n; i++)
		s += std::to_string(i) + "\n";
	return s;
}

// Submits jobs of `per_job` numbers up to `total`; false when a slot was refused.
bool submit_numbers(output_queue *q, uint64_t total, uint64_t per_job)
{
	for (uint64_t at = 0; at < total; at += per_job) {
		queue_slot *s = queue_acquire(q);
		if (!s)
			return false;
		number_job *j = static_cast<number_job *>(s->job);
		j->first = at;
		j->count = std::min(per_job, total - at);
		queue_submit(q, s);
	}
	return true;
}

TEST(OutputQueueRace, JobsOfSeveralFormattersAreWrittenInSubmissionOrder)
{
	struct shape {
		unsigned formatters, slots;
		uint64_t per_job;
	};
	for (const shape &sh : { shape{ 1, 1, 1 }, shape{ 3, 4, 5 }, shape{ 3, 64, 97 }, shape{ 2, 2, 1000 } }) {
		SCOPED_TRACE("formatters " + std::to_string(sh.formatters) + ", slots " + std::to_string(sh.slots));
		sink s;
		output_queue q;
		queue_start(&q, ops_for(&s), sh.formatters, sh.slots);
		EXPECT_EQ(q.thread_ids.size(), sh.formatters + 1u);
		ASSERT_TRUE(submit_numbers(&q, 20000, sh.per_job));
		queue_stop(&q);
		EXPECT_EQ(s.written, numbers(20000));
		EXPECT_EQ(q.stats.jobs, (20000 + sh.per_job - 1) / sh.per_job);
	}
}

TEST(OutputQueueRace, AFullQueueMakesTheReaderWaitAndLosesNothing)
{
	sink s;
	s.gate = 0;
	output_queue q;
	queue_start(&q, ops_for(&s), 2, 3);
	std::atomic<bool> done{ false };
	std::thread reader([&] {
		EXPECT_TRUE(submit_numbers(&q, 100, 10));
		done = true;
	});
	// Three slots for ten jobs: the reader cannot finish while the
	// writer holds back.
	usleep(50 * 1000);
	EXPECT_FALSE(done.load());
	s.gate = 1;
	reader.join();
	queue_wait_written(&q);
	EXPECT_EQ(s.written, numbers(100));
	queue_stop(&q);
	EXPECT_GE(q.stats.waits, 1u);
	EXPECT_GT(q.stats.wait_ns, 0u);
}

TEST(OutputQueueRace, ABrokenOutputRefusesSlotsAndStops)
{
	sink s;
	s.fail = true;
	output_queue q;
	queue_start(&q, ops_for(&s), 2, 2);
	// The first write fails; the jobs after it are dropped, not waited for.
	EXPECT_FALSE(submit_numbers(&q, 1000000, 10));
	EXPECT_TRUE(queue_broken(&q));
	queue_stop(&q);
	EXPECT_EQ(s.writes.load(), 1u);
	EXPECT_TRUE(s.written.empty());
}

TEST(OutputQueueRace, EndingAtOnceLeavesAStuckWriterBehind)
{
	// Left to the process's end with its threads, as the tool leaves it.
	sink *s = new sink;
	s->gate = 0;
	output_queue *q = new output_queue;
	queue_start(q, ops_for(s), 1, 2);
	std::thread reader([&] { EXPECT_FALSE(submit_numbers(q, 100, 10)); });
	usleep(20 * 1000);
	s->give_up = true;
	reader.join();
	queue_stop(q, true);
	EXPECT_FALSE(q->started);
	s->gate = 1;
}

} // namespace
