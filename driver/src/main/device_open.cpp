/*
 * Opening and closing the devices: the first open by a task creates its
 * consumer with one ring per online CPU and the consumer's default
 * settings, every open resets the opened CPU's ring, and the release that
 * leaves none of its devices open destroys it.
 */
#include "devices.h"
#include "capture_extras.h"

#include "../platform/log.h"
#include "module_load.h"
#include "tracepoint_attach.h"

plat_u32 g_consumer_bits_in_use;

namespace {

/* The lowest reference bit no live consumer holds, or -1. */
int lowest_free_consumer_bit()
{
	for (plat_u32 i = 0; i < PPM_MAX_CONSUMER_BITS; i++)
		if (!(g_consumer_bits_in_use & (1U << i)))
			return static_cast<int>(i);
	return -1;
}

/* Frees what a consumer owns; it is off the list and has no probes. */
void free_consumer(ppm_consumer *c)
{
	const plat_u32 ncpus = plat_nr_cpu_ids();

	for (plat_u32 cpu = 0; cpu < ncpus; cpu++)
		if (plat_cpu_possible(cpu))
			ring_release(&c->ring_buffers[cpu]);
	plat_vfree(c->ring_buffers);
	g_consumer_bits_in_use &= ~(1U << c->consumer_index);
	plat_task_put(c->consumer_id);
	plat_vfree(c);
}

/* A new consumer for the current task, with the rings of the online CPUs;
 * not yet on the list. Null (with its message) when something could not be
 * allocated; *err says why. */
ppm_consumer *create_consumer(int *err)
{
	struct plat_task *task = plat_current();
	const plat_u32 ncpus = plat_nr_cpu_ids();
	const int bit = lowest_free_consumer_bit();

	*err = -PLAT_EBUSY;
	if (bit < 0) {
		ORVIK_ERR_RATELIMITED("maximum number of consumers reached");
		return nullptr;
	}

	ORVIK_INFO("adding new consumer %p", task);

	*err = -PLAT_ENOMEM;
	auto *c = static_cast<ppm_consumer *>(plat_vzalloc(sizeof(ppm_consumer)));
	if (!c) {
		ORVIK_ERR_RATELIMITED("can't allocate consumer");
		return nullptr;
	}
	c->hotplug_cpu = -1;
	c->consumer_index = static_cast<plat_u32>(bit);
	c->consumer_id = task;
	c->buffer_bytes_dim = __atomic_load_n(&g_buffer_bytes_dim, __ATOMIC_RELAXED);
	c->tp_set = 0;

	c->ring_buffers = static_cast<ppm_ring *>(plat_vzalloc(ncpus * sizeof(ppm_ring)));
	if (!c->ring_buffers) {
		ORVIK_ERR_RATELIMITED("can't allocate the ring buffer array");
		plat_vfree(c);
		return nullptr;
	}

	/* From here on the consumer is whole enough for check_remove_consumer:
	 * it owns its bit and a reference on its task. */
	g_consumer_bits_in_use |= 1U << c->consumer_index;
	plat_task_get(task);

	for (plat_u32 cpu = 0; cpu < ncpus; cpu++)
		ring_clear(&c->ring_buffers[cpu]);

	for (plat_u32 cpu = 0; cpu < ncpus; cpu++) {
		if (!plat_cpu_possible(cpu) || !plat_cpu_online(cpu))
			continue;
		if (ring_setup(&c->ring_buffers[cpu], cpu, c->buffer_bytes_dim) != 0) {
			check_remove_consumer(c, false);
			return nullptr;
		}
	}
	consumer_pick_report_cpu(c);
	*err = 0;
	return c;
}

} // namespace

bool ppm_minor_is_cpu(plat_u32 minor)
{
	return minor < plat_nr_cpu_ids() && plat_cpu_possible(minor);
}

ppm_consumer *find_consumer(const void *id)
{
	for (consumer_link *l = g_consumer_list.next; l != &g_consumer_list; l = l->next) {
		ppm_consumer *c = consumer_of_link(l);
		if (c->consumer_id == id)
			return c;
	}
	return nullptr;
}

plat_u32 count_consumers()
{
	plat_u32 n = 0;
	for (consumer_link *l = g_consumer_list.next; l != &g_consumer_list; l = l->next)
		n++;
	return n;
}

void check_remove_consumer(ppm_consumer *consumer, bool remove_from_list)
{
	const plat_u32 ncpus = plat_nr_cpu_ids();

	for (plat_u32 cpu = 0; cpu < ncpus; cpu++)
		if (plat_cpu_possible(cpu) && consumer->ring_buffers[cpu].dev_open)
			return;

	ORVIK_INFO("deallocating consumer %p", consumer->consumer_id);

	set_consumer_tracepoints(consumer, 0);
	release_capture_extras(consumer);

	if (remove_from_list) {
		consumer_list_del(consumer);
		/* Probes walk the list without the mutex: none may still stand
		 * on this consumer when its rings go. */
		plat_synchronize_rcu();
	}

	free_consumer(consumer);
}

int ppm_open(plat_u32 minor, void **private_data)
{
	/* A device that is not a possible CPU has no ring state behind it. */
	if (!ppm_minor_is_cpu(minor))
		return -PLAT_ENODEV;

	struct plat_task *id = plat_current();
	const plat_u32 cpu = minor;
	int ret = 0;
	bool created = false;

	*private_data = id;
	plat_consumer_lock();

	ppm_consumer *c = find_consumer(id);
	if (c) {
		ORVIK_VERBOSE_INFO("found already existent consumer %p", id);
	} else {
		const plat_u32 n = count_consumers();
		if (n >= g_max_consumers) {
			ORVIK_ERR_RATELIMITED("maximum number of consumers reached");
			ret = -PLAT_EBUSY;
			goto out;
		}
		c = create_consumer(&ret);
		if (!c)
			goto out;
		created = true;
	}

	{
		ppm_ring *ring = &c->ring_buffers[cpu];

		if (!ring->ring_ready || !ring->data) {
			/* The CPU was not online when the consumer was created. A
			 * consumer made by this open goes again: it has no device
			 * open and would never be released. */
			ret = -PLAT_ENODEV;
			if (created)
				check_remove_consumer(c, false);
			goto out;
		}

		if (ring->dev_open) {
			ORVIK_ERR_RATELIMITED("invalid operation: attempting to open device %d multiple times for consumer %p",
				  (int)cpu, c->consumer_id);
			ret = -PLAT_EBUSY;
			goto out;
		}

		ORVIK_VERBOSE_INFO("opening ring %d, consumer %p", (int)cpu, c->consumer_id);
		/* The settings are the consumer's: a new consumer starts from the
		 * defaults, and opening another of its devices resets only that
		 * device's ring. */
		if (created)
			consumer_reset_settings(c);
		ring_open(ring);
	}

	/* A new consumer reaches the probes only once it is complete. */
	if (created)
		consumer_list_add_front(c);

out:
	plat_consumer_unlock();
	return ret;
}

int ppm_release(plat_u32 minor, void *private_data)
{
	int ret = 0;

	plat_consumer_lock();

	ppm_consumer *c = find_consumer(private_data);
	if (!c) {
		ORVIK_ERR_RATELIMITED("release: unknown consumer %p", private_data);
		ret = -PLAT_EBUSY;
		goto out;
	}

	{
		const plat_u32 cpu = minor;
		ppm_ring *ring = ppm_minor_is_cpu(minor) ? &c->ring_buffers[cpu] : nullptr;

		if (!ring || !ring->dev_open) {
			ORVIK_ERR_RATELIMITED("attempting to close unopened device %d for consumer %p", (int)minor,
				  c->consumer_id);
			ret = -PLAT_EBUSY;
			goto out;
		}

		if (g_verbose) {
			const ppm_ring_info *info = ring->info;
			/* "evt:%llu" first, then ", dr_buf:%llu" and the others. */
			ORVIK_INFO("closing ring %d, consumer:%p evt:%llu"
				   PPM_RING_LATER_COUNTERS(PPM_RING_COUNTER_LOG_FORMAT),
				   (int)cpu, c->consumer_id, (unsigned long long)info->evt_count
				   PPM_RING_LATER_COUNTERS(PPM_RING_COUNTER_LOG_ARG));
		}

		ring_close(ring);
		check_remove_consumer(c, true);
	}

out:
	plat_consumer_unlock();
	return ret;
}
