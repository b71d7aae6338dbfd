/*
 * The HTTP prefix words of the protocol lookahead: each holds four ASCII
 * bytes in memory order, so the first four bytes of a buffer, read as one
 * 32-bit number, equal a word exactly when the buffer begins with them.
 */
#ifndef ORVIK_DPI_LOOKAHEAD_H
#define ORVIK_DPI_LOOKAHEAD_H

#include "../platform/platform.h"

extern plat_u32 g_http_get_intval;
extern plat_u32 g_http_post_intval;
extern plat_u32 g_http_put_intval;
extern plat_u32 g_http_delete_intval;
extern plat_u32 g_http_trace_intval;
extern plat_u32 g_http_connect_intval;
extern plat_u32 g_http_options_intval;
extern plat_u32 g_http_head_intval;
extern plat_u32 g_http_resp_intval;

/* Stores the nine words; run once at load, before any capture. 0 on success. */
int dpi_lookahead_init(void);

#endif
