/*
 * The consumer list and the settings of a device open.
 */
#include "consumer.h"
#include "../platform/plat_atomic.h"

consumer_link g_consumer_list = {&g_consumer_list, &g_consumer_list};
alignas(PPM_CACHE_LINE_BYTES) plat_u64 g_core_selected_syscalls[SYSCALL_TABLE_SIZE / 64];

bool g_record_settings_uniform;

void consumer_record_settings_changing()
{
	/* Down before any setting moves: the exchange's acquire keeps the
	 * settings' stores after it. */
	(void)__atomic_exchange_n(&g_record_settings_uniform, false, __ATOMIC_ACQ_REL);
}

void consumer_list_refresh_settings()
{
	consumer_link *first = g_consumer_list.next;
	bool uniform = true;

	for (consumer_link *l = g_consumer_list.next; l != &g_consumer_list; l = l->next)
		uniform = uniform && same_snaplen_settings(&consumer_of_link(first)->snap,
							   &consumer_of_link(l)->snap);
	/* The settings are in place before the flag says they are alike. */
	__atomic_store_n(&g_record_settings_uniform, uniform, __ATOMIC_RELEASE);
}

bool consumer_list_empty()
{
	return g_consumer_list.next == &g_consumer_list;
}

void consumer_list_add_front(ppm_consumer *c)
{
	consumer_link *first = g_consumer_list.next;

	/* A probe that meets the new consumer compares its settings. */
	consumer_record_settings_changing();
	c->link.next = first;
	c->link.prev = &g_consumer_list;
	first->prev = &c->link;
	/* The entry is complete before a probe can reach it. */
	plat_store_release_ptr(reinterpret_cast<void **>(&g_consumer_list.next), &c->link);
	consumer_list_refresh_selection();
	consumer_list_refresh_settings();
}

void consumer_list_del(ppm_consumer *c)
{
	consumer_link *prev = c->link.prev;
	consumer_link *next = c->link.next;

	/* A probe standing on c still finds its way on through c->link.next,
	 * which stays intact until the grace period has passed. */
	plat_store_release_ptr(reinterpret_cast<void **>(&prev->next), next);
	next->prev = prev;
	consumer_list_refresh_selection();
	consumer_list_refresh_settings();
}

void consumer_list_refresh_selection()
{
	for (plat_u32 w = 0; w < SYSCALL_TABLE_SIZE / 64; w++) {
		plat_u64 any = 0;
		for (consumer_link *l = g_consumer_list.next; l != &g_consumer_list; l = l->next)
			any |= __atomic_load_n(&consumer_of_link(l)->syscall_mask[w], __ATOMIC_RELAXED);
		__atomic_store_n(&g_core_selected_syscalls[w], any, __ATOMIC_RELAXED);
	}
}

void consumer_pick_report_cpu(ppm_consumer *c)
{
	const plat_u32 ncpus = plat_nr_cpu_ids();

	c->report_cpu = 0;
	for (plat_u32 cpu = 0; cpu < ncpus; cpu++) {
		if (c->ring_buffers[cpu].info) {
			c->report_cpu = cpu;
			return;
		}
	}
}

/* The probes may be reading the consumer (a reopen): each setting is
 * written once, and the mask word by word. */
void consumer_reset_settings(ppm_consumer *c)
{
	plat_write_once_u32(&c->snap.snaplen, 80);
	plat_write_once_u32(&c->sampling_ratio, 1);
	plat_write_once_bool(&c->snap.dynamic_snaplen, false);
	plat_write_once_u32(&c->sampling_interval, 0);
	plat_write_once_u32(&c->is_dropping, 0);
	consumer_set_dropping_mode(c, 0);
	plat_write_once_bool(&c->drop_failed, false);
	consumer_set_marker_pending(c, &c->drop_enter_pending, 0);
	consumer_set_marker_pending(c, &c->drop_exit_pending, 0);
	plat_write_once_u16(&c->snap.fullcapture_port_range_start, 0);
	plat_write_once_u16(&c->snap.fullcapture_port_range_end, 0);
	plat_write_once_u16(&c->snap.statsd_port, 8125);
	for (plat_u64 &word : c->syscall_mask)
		__atomic_store_n(&word, 0, __ATOMIC_RELAXED);
	plat_write_once_u32(&c->capture_extras, 0);
}
