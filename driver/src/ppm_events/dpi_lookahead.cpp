/*
 * Preparation of the HTTP prefix words at module load.
 */
#include "dpi_lookahead.h"

plat_u32 g_http_get_intval;
plat_u32 g_http_post_intval;
plat_u32 g_http_put_intval;
plat_u32 g_http_delete_intval;
plat_u32 g_http_trace_intval;
plat_u32 g_http_connect_intval;
plat_u32 g_http_options_intval;
plat_u32 g_http_head_intval;
plat_u32 g_http_resp_intval;

namespace {

struct prefix_word {
	plat_u32 *word;
	const char bytes[5];
};

const prefix_word k_prefixes[] = {
	{&g_http_get_intval, "GET "},     {&g_http_post_intval, "POST"},
	{&g_http_put_intval, "PUT "},     {&g_http_delete_intval, "DELE"},
	{&g_http_trace_intval, "TRAC"},   {&g_http_connect_intval, "CONN"},
	{&g_http_options_intval, "OPTI"}, {&g_http_head_intval, "HEAD"},
	{&g_http_resp_intval, "HTTP"},
};

} // namespace

int dpi_lookahead_init(void)
{
	/* A byte copy keeps memory order whatever the CPU's byte order. */
	for (const prefix_word &p : k_prefixes)
		__builtin_memcpy(p.word, p.bytes, 4);
	return 0;
}
