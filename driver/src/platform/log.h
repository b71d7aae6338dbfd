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

#endif
