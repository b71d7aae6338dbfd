/*
 * The bounded queue between the thread that reads and decodes the rings
 * and the threads that format and write what it chose to show.
 *
 * The reading thread fills a job (records and the facts their lines need,
 * taken at the moment of each event) in a free slot and submits it; one
 * or more formatting threads turn jobs into text; one writing thread
 * writes the texts in the order the jobs were submitted. A slow terminal
 * or formatter fills the queue; only then does the reader wait, and the
 * wait is counted. What a job is, how it is formatted and where its text
 * goes are the caller's (a table of functions), so the queue knows nothing
 * of records.
 */
#ifndef ORVIK_CAPTURE_OUTPUT_QUEUE_H
#define ORVIK_CAPTURE_OUTPUT_QUEUE_H

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct output_queue_ops {
	void *(*make_job)(void *ctx);
	void (*free_job)(void *ctx, void *job);
	/* Empties a job for reuse (on the reading thread). */
	void (*reset_job)(void *ctx, void *job);
	/* On a formatting thread: appends the job's text. Several jobs are
	 * formatted at once, each by one thread. */
	void (*format)(void *ctx, void *job, std::string *text);
	/* On the writing thread, in submission order; false when the output
	 * is broken (nothing more is written). */
	bool (*write)(void *ctx, const std::string &text);
	/* Asked while the reader waits for a slot: true to give up waiting
	 * (the tool is ending at once). */
	bool (*give_up)(void *ctx);
	/* Told on the reading thread when a wait for a slot begins and ends
	 * (may be null). */
	void (*waiting)(void *ctx, bool begins);
	void *ctx;
};

enum slot_state : uint32_t { SLOT_FREE, SLOT_FILLING, SLOT_QUEUED, SLOT_FORMATTING, SLOT_FORMATTED };

struct queue_slot {
	void *job = nullptr;
	std::string text;
	slot_state state = SLOT_FREE;
};

struct output_queue_stats {
	uint64_t jobs = 0;       /* submitted */
	uint64_t waits = 0;      /* times the reader found every slot busy */
	uint64_t wait_ns = 0;    /* time it spent waiting for one */
};

struct output_queue {
	output_queue_ops ops{};
	std::vector<queue_slot> slots;
	std::mutex lock;
	std::condition_variable slot_free, job_ready, text_ready;
	std::vector<uint32_t> free_slots;   /* to fill */
	std::deque<uint32_t> pending;       /* submitted and not yet written, in order */
	unsigned formatters = 0;            /* 0: the writing thread formats too */
	bool ending = false;
	std::atomic<bool> broken{ false };
	std::vector<std::thread> threads;
	std::vector<int64_t> thread_ids;     /* kernel ids of the queue's threads */
	output_queue_stats stats;
	bool started = false;
};

/* Starts `formatters` formatting threads (none: the writing thread formats
 * each job before writing it) and the writing thread, with
 * `slots` jobs in all; the threads take no SIGINT or SIGTERM (the reading
 * thread does). Returns when every thread knows its kernel id. */
void queue_start(output_queue *q, const output_queue_ops &ops, unsigned formatters, unsigned slots);

/* A free, empty job; waits while every slot is in use. Null when ops.give_up
 * said so, or when the output is broken. */
queue_slot *queue_acquire(output_queue *q);

/* Hands the filled job over, to be formatted and written after those
 * submitted before it. */
void queue_submit(output_queue *q, queue_slot *s);

/* Waits until every job submitted is written (or the output broke). */
void queue_wait_written(output_queue *q);

/* Writes what was submitted, then ends the threads. With give_up set
 * (the tool ends at once) the threads are left to the process's end. */
void queue_stop(output_queue *q, bool abandon = false);

/* True once a write failed. */
bool queue_broken(const output_queue *q);

/* The number of formatting threads for this machine: one less than its
 * CPUs, at least one, at most three. */
unsigned queue_default_formatters();

#endif
