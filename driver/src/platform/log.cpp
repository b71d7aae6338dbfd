/*
 * State of the module's logging.
 */
#include "log.h"

/* Bound to the "verbose" module parameter by the kernel glue. */
bool g_verbose = false;

namespace {

constexpr plat_u32 WORD_BITS = 64;

/* One bit per kind and code: set once its report was written. */
plat_u64 g_reported[REPORT_KINDS][REPORT_CODES / WORD_BITS];

/* The rate-limit windows of an older generation count as fresh. */
plat_u32 g_log_generation = 1;

} // namespace

bool log_report_first(data_path_report kind, plat_u32 code)
{
	if (kind >= REPORT_KINDS || code >= REPORT_CODES)
		return false;
	const plat_u64 bit = 1ULL << (code % WORD_BITS);
	/* Only the first call to set the bit reports, whichever CPU it runs on. */
	const plat_u64 old = __atomic_fetch_or(&g_reported[kind][code / WORD_BITS], bit,
					       __ATOMIC_RELAXED);
	return !(old & bit);
}

bool log_rate_allows(log_rate_state *s)
{
	const plat_u64 now = plat_time_real_ns();
	const plat_u32 generation = __atomic_load_n(&g_log_generation, __ATOMIC_RELAXED);

	/* A clock set back makes the difference huge: a new window too. */
	if (__atomic_load_n(&s->generation, __ATOMIC_RELAXED) != generation ||
	    now - __atomic_load_n(&s->window_start, __ATOMIC_RELAXED) >= LOG_RATE_INTERVAL_NS) {
		__atomic_store_n(&s->window_start, now, __ATOMIC_RELAXED);
		__atomic_store_n(&s->printed, 0, __ATOMIC_RELAXED);
		__atomic_store_n(&s->generation, generation, __ATOMIC_RELAXED);
	}
	if (__atomic_load_n(&s->printed, __ATOMIC_RELAXED) >= LOG_RATE_BURST)
		return false;
	return __atomic_fetch_add(&s->printed, 1, __ATOMIC_RELAXED) < LOG_RATE_BURST;
}

void log_reports_reset()
{
	__atomic_add_fetch(&g_log_generation, 1, __ATOMIC_RELAXED);
	for (plat_u32 k = 0; k < REPORT_KINDS; k++)
		for (plat_u32 w = 0; w < REPORT_CODES / WORD_BITS; w++)
			__atomic_store_n(&g_reported[k][w], 0, __ATOMIC_RELAXED);
}
