/*
 * The output queue's threads.
 */
#include "output_queue.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

namespace {

uint64_t monotonic_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// Valid because slots is contiguous and keeps its size while the threads run; resizing it would
// also break references held outside the lock.
uint32_t index_of(const output_queue *q, const queue_slot *s)
{
	return (uint32_t)(s - q->slots.data());
}

// Wakes queue_start, which shares text_ready with the writing thread; notify_all is needed so the
// wakeup cannot go to the wrong waiter.
void note_thread_id(output_queue *q)
{
	std::lock_guard<std::mutex> g(q->lock);
	q->thread_ids.push_back((int64_t)syscall(SYS_gettid));
	q->text_ready.notify_all();
}

/* The oldest submitted job nobody formats yet. */
int next_unformatted(const output_queue *q)
{
	for (uint32_t i : q->pending)
		if (q->slots[i].state == SLOT_QUEUED)
			return (int)i;
	return -1;
}

void formatting_thread(output_queue *q)
{
	note_thread_id(q);
	std::unique_lock<std::mutex> g(q->lock);
	for (;;) {
		int i;
		q->job_ready.wait(g, [&] { return (i = next_unformatted(q)) >= 0 || q->ending; });
		// A negative index gets past the wait only when the queue is ending, so jobs still queued
		// are formatted before the thread leaves.
		if (i < 0)
			return;
		queue_slot &s = q->slots[(uint32_t)i];
		s.state = SLOT_FORMATTING;
		// Formatting runs unlocked so that several jobs can proceed at once; SLOT_FORMATTING keeps
		// the other formatting threads off this slot.
		g.unlock();
		s.text.clear();
		/* Nothing more is written once the output broke. */
		if (!q->broken.load(std::memory_order_relaxed))
			q->ops.format(q->ops.ctx, s.job, &s.text);
		g.lock();
		s.state = SLOT_FORMATTED;
		q->text_ready.notify_all();
	}
}

void writing_thread(output_queue *q)
{
	note_thread_id(q);
	std::unique_lock<std::mutex> g(q->lock);
	for (;;) {
		/* Without formatting threads, the writing thread formats. */
		const slot_state ready = q->formatters ? SLOT_FORMATTED : SLOT_QUEUED;
		// Only the front job counts, which keeps submission order: if job 2 is formatted before
		// job 1, it waits until job 1 is written and popped.
		q->text_ready.wait(g, [&] {
			return (!q->pending.empty() && q->slots[q->pending.front()].state == ready) ||
			       (q->ending && q->pending.empty());
		});
		if (q->pending.empty())
			return;
		const uint32_t i = q->pending.front();
		queue_slot &s = q->slots[i];
		g.unlock();
		if (!q->formatters) {
			s.text.clear();
			if (!q->broken.load(std::memory_order_relaxed))
				q->ops.format(q->ops.ctx, s.job, &s.text);
		}
		// After a failed write the loop keeps retiring jobs without writing them, so pending still
		// empties and waiters are released.
		if (!q->broken.load(std::memory_order_relaxed) && !s.text.empty() && !q->ops.write(q->ops.ctx, s.text))
			q->broken.store(true, std::memory_order_relaxed);
		g.lock();
		// Popped only after the write, so an empty pending means that nothing submitted is still
		// being written.
		q->pending.pop_front();
		s.state = SLOT_FREE;
		q->free_slots.push_back(i);
		q->slot_free.notify_all();
	}
}

} // namespace

void queue_start(output_queue *q, const output_queue_ops &ops, unsigned formatters, unsigned slots)
{
	q->ops = ops;
	q->slots.resize(slots ? slots : 1);
	for (uint32_t i = 0; i < q->slots.size(); i++) {
		q->slots[i].job = ops.make_job(ops.ctx);
		// Pushed in reverse because queue_acquire takes from the back: with 64 slots, 63 goes in
		// first and slot 0 is handed out first.
		q->free_slots.push_back((uint32_t)(q->slots.size() - 1 - i));
	}
	/* The reading thread takes the stop signals: its sleeps end at once. */
	sigset_t block, old;
	sigemptyset(&block);
	sigaddset(&block, SIGINT);
	sigaddset(&block, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &block, &old);
	q->formatters = formatters;
	for (unsigned i = 0; i < formatters; i++)
		q->threads.emplace_back(formatting_thread, q);
	q->threads.emplace_back(writing_thread, q);
	// New threads inherit the mask of their creator, so it is restored only after the last one is
	// created.
	pthread_sigmask(SIG_SETMASK, &old, nullptr);
	std::unique_lock<std::mutex> g(q->lock);
	q->text_ready.wait(g, [&] { return q->thread_ids.size() == q->threads.size(); });
	q->started = true;
}

queue_slot *queue_acquire(output_queue *q)
{
	std::unique_lock<std::mutex> g(q->lock);
	if (q->broken.load(std::memory_order_relaxed))
		return nullptr;
	if (q->free_slots.empty()) {
		const uint64_t t0 = monotonic_ns();
		q->stats.waits++;
		if (q->ops.waiting) {
			g.unlock();
			q->ops.waiting(q->ops.ctx, true);
			g.lock();
		}
		while (q->free_slots.empty()) {
			if (q->broken.load(std::memory_order_relaxed) || (q->ops.give_up && q->ops.give_up(q->ops.ctx)))
				break;
			// The timeout lets give_up be asked again every 50 ms, since nothing notifies
			// slot_free when its answer changes.
			q->slot_free.wait_for(g, std::chrono::milliseconds(50));
		}
		q->stats.wait_ns += monotonic_ns() - t0;
		if (q->ops.waiting) {
			g.unlock();
			q->ops.waiting(q->ops.ctx, false);
			g.lock();
		}
		if (q->free_slots.empty())
			return nullptr;
	}
	const uint32_t i = q->free_slots.back();
	q->free_slots.pop_back();
	queue_slot &s = q->slots[i];
	s.state = SLOT_FILLING;
	// The slot is in neither free_slots nor pending now, so the job can be reset without the lock.
	g.unlock();
	q->ops.reset_job(q->ops.ctx, s.job);
	return &s;
}

void queue_submit(output_queue *q, queue_slot *s)
{
	std::lock_guard<std::mutex> g(q->lock);
	s->state = SLOT_QUEUED;
	q->pending.push_back(index_of(q, s));
	q->stats.jobs++;
	// One job needs one formatting thread, and any of those waiting will do; without them, the
	// writing thread waits on text_ready.
	if (q->formatters)
		q->job_ready.notify_one();
	else
		q->text_ready.notify_all();
}

void queue_wait_written(output_queue *q)
{
	std::unique_lock<std::mutex> g(q->lock);
	while (!q->pending.empty()) {
		if (q->ops.give_up && q->ops.give_up(q->ops.ctx))
			return;
		q->slot_free.wait_for(g, std::chrono::milliseconds(50));
	}
}

// Without abandon, the threads finish what is pending before join returns, even if the wait above
// was given up. With abandon they are detached and go on using q, which must outlive them.
void queue_stop(output_queue *q, bool abandon)
{
	if (!q->started)
		return;
	if (!abandon)
		queue_wait_written(q);
	{
		std::lock_guard<std::mutex> g(q->lock);
		q->ending = true;
		q->job_ready.notify_all();
		q->text_ready.notify_all();
	}
	for (std::thread &t : q->threads) {
		if (abandon)
			t.detach();
		else
			t.join();
	}
	q->threads.clear();
	q->started = false;
	if (abandon)
		return; /* a thread may still hold a job */
	for (queue_slot &s : q->slots)
		q->ops.free_job(q->ops.ctx, s.job);
	q->slots.clear();
}

bool queue_broken(const output_queue *q)
{
	return q->broken.load(std::memory_order_relaxed);
}

unsigned queue_default_formatters()
{
	long cpus = sysconf(_SC_NPROCESSORS_ONLN);
	// Also covers sysconf failing with -1. Otherwise 3 CPUs give 2 threads, 4 give 3, and 8 still
	// give 3.
	if (cpus <= 2)
		return 1;
	return cpus > 4 ? 3 : (unsigned)(cpus - 1);
}
