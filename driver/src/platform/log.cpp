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

void log_reports_reset()
{
	for (plat_u32 k = 0; k < REPORT_KINDS; k++)
		for (plat_u32 w = 0; w < REPORT_CODES / WORD_BITS; w++)
			__atomic_store_n(&g_reported[k][w], 0, __ATOMIC_RELAXED);
}
