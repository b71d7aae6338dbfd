/*
 * Load and unload sequence, and the module parameters.
 *
 * Loading is a list of steps, each with its undo; a failing step has logged
 * its own message, and the steps before it are undone in reverse order, so
 * that a failed load leaves nothing behind. Unloading undoes every step in
 * reverse and then waits until no probe can still be running.
 */
#include "module_load.h"

#include "devices.h"
#include "../platform/log.h"
#include "tracepoint_attach.h"
#include "capture_extras.h"
#include "tracepoint_lookup.h"
#include "../ppm_events/dpi_lookahead.h"
#include "../ppm_fillers/cgroup_list_cache.h"

plat_u32 g_max_consumers = ORVIK_DEFAULT_MAX_CONSUMERS;
plat_size g_buffer_bytes_dim = ORVIK_DEFAULT_BUFFER_BYTES_DIM;

namespace {

/* Decimal digits, optionally followed by one newline (a sysfs write). */
bool parse_decimal(const char *text, plat_u64 *out)
{
	if (!text || !*text)
		return false;
	plat_u64 v = 0;
	const char *p = text;
	for (; *p >= '0' && *p <= '9'; p++) {
		plat_u64 digit = static_cast<plat_u64>(*p - '0');
		if (v > (~0ULL - digit) / 10)
			return false;
		v = v * 10 + digit;
	}
	if (p == text)
		return false;
	if (*p == '\n')
		p++;
	if (*p)
		return false;
	*out = v;
	return true;
}

bool buffer_dim_allowed(plat_u64 v)
{
	/* A multiple of the kernel's page: the data area is mapped page by page. */
	return v > 8192 && (v & (v - 1)) == 0 && v % plat_page_size() == 0 &&
	       v <= ORVIK_MAX_BUFFER_BYTES_DIM;
}

struct load_step {
	int (*run)(void);
	void (*undo)(void); /* null when there is nothing to undo */
};

/* Each consumer owns one bit of the 32-bit tracepoint reference sets, so
 * no more than 32 can be allowed at once. */
int check_max_consumers(void)
{
	if (g_max_consumers > PPM_MAX_CONSUMER_BITS) {
		ORVIK_ERR("max_consumers %u is above the limit of %u", g_max_consumers,
			  PPM_MAX_CONSUMER_BITS);
		return -PLAT_EINVAL;
	}
	return 0;
}

int prepare_lookahead(void)
{
	if (dpi_lookahead_init() != 0) {
		ORVIK_ERR("initializing lookahead-based snaplen failed");
		return -PLAT_EFAULT;
	}
	return 0;
}

const load_step k_load_steps[] = {
	{check_max_consumers, nullptr},
	{find_tracepoints, nullptr},
	{ppm_region_create, ppm_region_destroy},
	{ppm_class_create, ppm_class_destroy},
	{ppm_devs_alloc, ppm_devs_free},
	{ppm_devices_add, ppm_devices_remove},
	{prepare_lookahead, nullptr},
	{cgroup_list_cache_create, cgroup_list_cache_destroy},
	{tracepoint_sets_clear, nullptr},
	{capture_extras_clear, nullptr},
};

constexpr int k_nr_load_steps = sizeof(k_load_steps) / sizeof(k_load_steps[0]);

void undo_steps(int done)
{
	while (done-- > 0) {
		if (k_load_steps[done].undo)
			k_load_steps[done].undo();
	}
}

} // namespace

int set_g_buffer_bytes_dim(const char *text)
{
	plat_u64 v;
	if (!parse_decimal(text, &v)) {
		ORVIK_ERR("parsing of 'g_buffer_bytes_dim' failed!");
		return -PLAT_EINVAL;
	}
	if (!buffer_dim_allowed(v)) {
		ORVIK_ERR("the specified per-CPU ring buffer dimension (%lu) is not allowed! "
			  "Please use a power of 2 and a multiple of the actual page_size (%lu)!",
			  static_cast<unsigned long>(v), static_cast<unsigned long>(plat_page_size()));
		return -PLAT_EINVAL;
	}
	__atomic_store_n(&g_buffer_bytes_dim, static_cast<plat_size>(v), __ATOMIC_RELAXED);
	return 0;
}

int tarn_init(void)
{
	ORVIK_INFO("driver loading, orvik " ORVIK_DRIVER_VERSION);
	log_reports_reset();
	for (int i = 0; i < k_nr_load_steps; i++) {
		int err = k_load_steps[i].run();
		if (err) {
			undo_steps(i);
			return err;
		}
	}
	return 0;
}

void tarn_exit(void)
{
	ORVIK_INFO("driver unloading");
	undo_steps(k_nr_load_steps);
	plat_tp_sync();
}
