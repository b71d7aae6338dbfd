/*
 * compute_snaplen: how many bytes of a data buffer an event keeps.
 *
 * For now every buffer keeps the consumer's base snapshot length; the
 * per-port and per-protocol raises come with the lookahead policy.
 */
#include "param_writer.h"
#include "../main/consumer.h"

plat_u32 compute_snaplen(filler_context *ctx, const plat_u8 *buf, plat_u32 lookahead_size)
{
	(void)buf;
	(void)lookahead_size;
	return ctx->consumer->snaplen;
}
