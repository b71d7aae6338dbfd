/*
 * A consumer: one task that reads events through the devices, its rings and
 * every capture setting the control commands change and the recorder reads.
 */
#ifndef ORVIK_CONSUMER_H
#define ORVIK_CONSUMER_H

#include "ring.h"
#include "../platform/plat_atomic.h"
#include "../ppm_events/filler_context.h"

/* Intrusive list link. Probes walk the list without a lock: links are
 * published with release stores and entries are freed only after a grace
 * period. */
struct consumer_link {
	consumer_link *next;
	consumer_link *prev;
};

struct ppm_consumer {
	plat_u32 consumer_index;     /* its bit in the tracepoint reference sets */
	struct plat_task *consumer_id; /* the task that first opened a device */
	plat_s16 hotplug_cpu;        /* a CPU found without a ring, -1 for none */
	/* One bit for each state below that every record would test and
	 * that is nearly always off (rare_condition): a record tests this
	 * word, and only a record that finds a bit up tests the states. */
	plat_u32 rare_conditions;
	ppm_ring *ring_buffers;      /* indexed by CPU, plat_nr_cpu_ids() entries */
	/* Shared without a lock: the settings below, which the control
	 * commands change while the probes of every CPU read them, and the
	 * sampling flags, which the probes of every CPU change. Each is read
	 * and written once, by name (plat_atomic.h); the mask by its bit
	 * operations. */
	snaplen_settings snap;       /* snapshot length, dynamic mode, ports */
	plat_u32 sampling_ratio;
	plat_u32 sampling_interval;
	plat_u32 is_dropping;        /* inside a dropping window; changed by exchange */
	plat_u32 dropping_mode;
	bool drop_failed;
	plat_u32 drop_enter_pending;
	plat_u32 drop_exit_pending;
	plat_u64 syscall_mask[SYSCALL_TABLE_SIZE / 64];
	plat_u32 tp_set;
	consumer_link link;          /* published with release stores (above) */
	plat_u64 buffer_bytes_dim;   /* set before the consumer is published */
	/* The CPU whose ring carries the hotplug reports: 0, or the lowest CPU
	 * with a ring when CPU 0 was offline at creation. */
	plat_u32 report_cpu;
	/* The opt-in settings (PPM_EXTRA_ bits), 0 by default. Read by the
	 * probes only where the default path already decides (the generic
	 * exit, the entry probe that only runs while a consumer asks). */
	plat_u32 capture_extras;
};

/* The bits of rare_conditions. A bit may stay up a while after its state
 * went off (a record then takes the general way, which tests the state
 * itself). Once every setter has returned, it is never down while its state
 * is on: it is raised after the state is set, and lowered only by
 * consumer_follow_rare, which reads the state again after lowering it. While
 * one CPU lowers a bit and raises it again, a record on another CPU may read
 * it down with a marker pending there: that record is written the short way
 * and the marker goes ahead of the next one, as when the record had come just
 * before the marker was set. Every change of these states goes through the
 * setters below. */
enum rare_condition : plat_u32 {
	RARE_MARKER_PENDING = 1U << 0, /* drop_enter_pending or drop_exit_pending */
	RARE_DROPPING_MODE = 1U << 1,  /* dropping_mode: sampling decides */
	RARE_CPU_TO_REPORT = 1U << 2,  /* hotplug_cpu: a CPU found without a ring */
};

static inline plat_u32 consumer_rare_conditions(const ppm_consumer *c)
{
	return plat_read_once_u32(&c->rare_conditions);
}

/* Whether the state behind one bit is on, each field read once. */
static inline bool consumer_rare_state(const ppm_consumer *c, plat_u32 bit)
{
	switch (bit) {
	case RARE_MARKER_PENDING:
		return (plat_read_once_u32(&c->drop_enter_pending) |
			plat_read_once_u32(&c->drop_exit_pending)) != 0;
	case RARE_DROPPING_MODE:
		return plat_read_once_u32(&c->dropping_mode) != 0;
	default: /* RARE_CPU_TO_REPORT */
		return plat_read_once_s16(&c->hotplug_cpu) != -1;
	}
}

/* The bit follows its state after a change either way. Several CPUs set
 * and clear the markers and the CPU to report: a state set again between
 * the test and the lowering is seen by the second test, since its bit was
 * raised after it. */
static inline void consumer_follow_rare(ppm_consumer *c, plat_u32 bit)
{
	if (!consumer_rare_state(c, bit)) {
		plat_lower_bits_u32(&c->rare_conditions, bit);
		if (!consumer_rare_state(c, bit))
			return;
	}
	plat_raise_bits_u32(&c->rare_conditions, bit);
}

/* A drop marker left to write (1) or written (0); pending is one of the
 * consumer's two. */
static inline void consumer_set_marker_pending(ppm_consumer *c, plat_u32 *pending, plat_u32 v)
{
	plat_write_once_u32(pending, v);
	consumer_follow_rare(c, RARE_MARKER_PENDING);
}

static inline void consumer_set_dropping_mode(ppm_consumer *c, plat_u32 on)
{
	plat_write_once_u32(&c->dropping_mode, on);
	consumer_follow_rare(c, RARE_DROPPING_MODE);
}

/* A CPU to report (found without a ring), or -1 once it was reported;
 * the claims by exchange stay in the recorder, which follows them with
 * consumer_follow_rare. */
static inline void consumer_set_cpu_to_report(ppm_consumer *c, plat_s16 cpu)
{
	plat_write_once_s16(&c->hotplug_cpu, cpu);
	consumer_follow_rare(c, RARE_CPU_TO_REPORT);
}

/* Newest first; changed only under the consumer mutex. */
extern consumer_link g_consumer_list;

/* The union of the system-call masks of the consumers on the list, in one
 * cache line: the probes' first test, so that a call no consumer selects
 * returns before anything is read for it. The control path rebuilds it
 * under the consumer mutex after every change of a mask or of the list; a
 * bit is set after the consumer's own and cleared after it, so the union
 * always holds every consumer's mask (the recorder still tests each one). */
static_assert(sizeof(g_core_selected_syscalls) * 8 == SYSCALL_TABLE_SIZE,
	      "the union has a bit per system call");
static_assert(sizeof(g_core_selected_syscalls) <= PPM_CACHE_LINE_BYTES,
	      "the union fits one cache line");

/* Rebuilds g_core_selected_syscalls from the list (under the consumer mutex):
 * the list changes do it themselves, a change of a listed consumer's mask
 * calls it. */
void consumer_list_refresh_selection();

/* Whether every consumer on the list has the same record settings
 * (snaplen_settings): the probes then copy a record into the next
 * consumers without comparing theirs. Cleared before a setting changes and
 * worked out again after it and after every list change (under the
 * consumer mutex); a probe reads it when it copies, and one that read it
 * just before a change copies as if the change came after its hit. */
extern bool g_record_settings_uniform;
void consumer_record_settings_changing();
void consumer_list_refresh_settings();

/* Whether two consumers' records would hold the same bytes: the settings a
 * record is written with, each read once. */
static inline bool same_snaplen_settings(const snaplen_settings *a, const snaplen_settings *b)
{
	return plat_read_once_u32(&a->snaplen) == plat_read_once_u32(&b->snaplen) &&
	       plat_read_once_bool(&a->dynamic_snaplen) == plat_read_once_bool(&b->dynamic_snaplen) &&
	       plat_read_once_u16(&a->fullcapture_port_range_start) ==
		       plat_read_once_u16(&b->fullcapture_port_range_start) &&
	       plat_read_once_u16(&a->fullcapture_port_range_end) ==
		       plat_read_once_u16(&b->fullcapture_port_range_end) &&
	       plat_read_once_u16(&a->statsd_port) == plat_read_once_u16(&b->statsd_port);
}

/* Whether any consumer selects call nr (below SYSCALL_TABLE_SIZE). */
static inline bool syscall_selected_by_any(plat_u32 nr)
{
	return plat_test_bit(g_core_selected_syscalls, nr);
}

static inline ppm_consumer *consumer_of_link(consumer_link *l)
{
	return reinterpret_cast<ppm_consumer *>(reinterpret_cast<plat_u8 *>(l) -
						__builtin_offsetof(ppm_consumer, link));
}

/* List changes (control path, under the mutex). */
void consumer_list_add_front(ppm_consumer *c);
void consumer_list_del(ppm_consumer *c);
bool consumer_list_empty();

/* The first consumer for a probe's walk, and the one after it; null at the
 * end. Inline: every probe hit walks the list. */
static inline ppm_consumer *consumer_of_walk_link(void *l)
{
	if (l == &g_consumer_list)
		return nullptr;
	ppm_consumer *c = consumer_of_link(static_cast<consumer_link *>(l));
	/* A link on the list is inside a consumer: telling the compiler so
	 * spares the walk a second test per step. */
	if (!c)
		__builtin_unreachable();
	return c;
}

static inline ppm_consumer *consumer_list_first()
{
	return consumer_of_walk_link(
		plat_load_acquire_ptr(reinterpret_cast<void *const *>(&g_consumer_list.next)));
}

static inline ppm_consumer *consumer_list_next(ppm_consumer *c)
{
	return consumer_of_walk_link(
		plat_load_acquire_ptr(reinterpret_cast<void *const *>(&c->link.next)));
}

/* The settings a new consumer starts with. */
void consumer_reset_settings(ppm_consumer *c);
/* Chooses report_cpu once the rings of the online CPUs are set up. */
void consumer_pick_report_cpu(ppm_consumer *c);

#endif
