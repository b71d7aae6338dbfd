/*
 * Log lines of the module. Every line starts with "orvik: "; the prefix is
 * pasted at compile time so the hosts see one plain format string.
 */
#ifndef ORVIK_LOG_H
#define ORVIK_LOG_H

#include "platform.h"

#define ORVIK_ERR(fmt, ...) plat_log(PLAT_LOG_ERR, "orvik: " fmt, ##__VA_ARGS__)
#define ORVIK_INFO(fmt, ...) plat_log(PLAT_LOG_INFO, "orvik: " fmt, ##__VA_ARGS__)

/* The verbose module parameter gates the lines marked as verbose. */
extern bool g_verbose;

#define ORVIK_VERBOSE_INFO(fmt, ...) \
	do { if (g_verbose) ORVIK_INFO(fmt, ##__VA_ARGS__); } while (0)

/* Error lines of the data path are written once per kind and event code (or
 * system call number): a broken event that fires a million times writes one
 * line, not a million, and the kernel log stays quiet under any load. The
 * event is still counted wherever it is counted. */
enum data_path_report : plat_u32 {
	REPORT_NULL_FILLER,     /* an event without filler */
	REPORT_PARAM_COUNT,     /* a filler that wrote the wrong number of parameters */
	REPORT_TOO_MANY_ARGS,   /* the writer: a parameter beyond the declared count */
	REPORT_INVALID_TYPE,    /* the writer: a type it cannot encode */
	REPORT_ENTER_ROUTE,     /* the enter probe: a routing row without UF_USED */
	REPORT_KINDS,
};
/* Codes up to this many are tracked; every event code and system call
 * number is below it. */
constexpr plat_u32 REPORT_CODES = 512;

/* True the first time (kind, code) is reported since load, false after;
 * codes beyond the tracked range always report false. Safe on any CPU. */
bool log_report_first(data_path_report kind, plat_u32 code);
/* Forgets every report made and every rate-limit window, as a fresh load
 * does. */
void log_reports_reset();

#define ORVIK_ERR_ONCE_PER_CODE(kind, code, fmt, ...) \
	do { if (log_report_first(kind, code)) ORVIK_ERR(fmt, ##__VA_ARGS__); } while (0)

/* Lines a caller can trigger at will (a refused command, open or mapping,
 * a setting echoed back) are rate-limited, each line on its own: at most
 * LOG_RATE_BURST of them in LOG_RATE_INTERVAL_NS, the rest dropped, as
 * the kernel's printk_ratelimited does. A caller looping on a bad command
 * writes a few lines, not one per call. */
constexpr plat_u32 LOG_RATE_BURST = 10;
constexpr plat_u64 LOG_RATE_INTERVAL_NS = 5000000000ULL;

/* One line's window; zero is a fresh one. */
struct log_rate_state {
	plat_u64 window_start;
	plat_u32 printed;
	plat_u32 generation; /* of log_reports_reset, which opens every window anew */
};

/* True when the line may be written now. Safe on any CPU; under a race a
 * window may let a line or two more through. */
bool log_rate_allows(log_rate_state *s);

#define ORVIK_RATELIMITED(log_macro, fmt, ...)                        \
	do {                                                          \
		static log_rate_state orvik_rate_;                    \
		if (log_rate_allows(&orvik_rate_))                    \
			log_macro(fmt, ##__VA_ARGS__);                \
	} while (0)
#define ORVIK_ERR_RATELIMITED(fmt, ...) ORVIK_RATELIMITED(ORVIK_ERR, fmt, ##__VA_ARGS__)
#define ORVIK_INFO_RATELIMITED(fmt, ...) ORVIK_RATELIMITED(ORVIK_INFO, fmt, ##__VA_ARGS__)

#endif
