/*
 * compute_snaplen: how many bytes of a data buffer an event keeps.
 *
 * The consumer's base snapshot length, raised in dynamic mode for traffic
 * worth seeing in full: ports of the consumer's full-capture range, its
 * statsd port, DNS, and payloads that look like MySQL, PostgreSQL, MongoDB
 * or HTTP. Each raise is a lower bound, so a larger base length always
 * stays in force. The decision looks at the socket's ports and at most the
 * first 16 bytes of the data; it never fails and never logs.
 */
#include "param_writer.h"
#include "dpi_lookahead.h"
#include "../tables/event_codes.h"

namespace {

constexpr plat_u32 FULLCAPTURE_SNAPLEN = 16000;
constexpr plat_u32 STATSD_SNAPLEN = 2000;
constexpr plat_u32 DNS_SNAPLEN = 512;
constexpr plat_u32 PROTOCOL_SNAPLEN = 2000;

constexpr plat_u16 PORT_DNS = 53;
constexpr plat_u16 PORT_MYSQL = 3306;
constexpr plat_u16 PORT_POSTGRES = 5432;
constexpr plat_u16 PORT_MONGODB = 27017;

/* The message header's msg_name pointer is its first field. */
constexpr plat_u32 MSGHDR_NAME_BYTES = 8;
constexpr plat_u32 SOCKADDR_IN_BYTES = 16;
constexpr plat_u32 SOCKADDR_IN6_BYTES = 28;

plat_u32 at_least(plat_u32 base, plat_u32 raise)
{
	return base > raise ? base : raise;
}

plat_u16 net16(const plat_u8 *p)
{
	return (plat_u16)((p[0] << 8) | p[1]);
}

plat_u32 word_at(const plat_u8 *p)
{
	plat_u32 w;
	__builtin_memcpy(&w, p, sizeof(w));
	return w;
}

/* The address a caller handed to a call of this event, for a socket that
 * is not connected; 0 for none. */
plat_uptr caller_address(const filler_context *ctx)
{
	switch (ctx->event_type) {
	case PPME_SOCKET_SENDTO_X:
	case PPME_SOCKET_RECVFROM_X:
		return (plat_uptr)ctx->args[4];
	case PPME_SOCKET_SENDMSG_X:
	case PPME_SOCKET_RECVMSG_X: {
		plat_u64 name = 0;
		if (ppm_copy_from_user(&name, (plat_uptr)ctx->args[1], MSGHDR_NAME_BYTES) != 0)
			return 0;
		return (plat_uptr)name;
	}
	default:
		return 0;
	}
}

/* Destination port of the caller's address, 0 when there is none or it
 * cannot be read. */
plat_u16 caller_port(const filler_context *ctx, plat_u16 family)
{
	const plat_uptr addr = caller_address(ctx);
	plat_u8 sa[SOCKADDR_IN6_BYTES];
	const plat_u32 n = family == PLAT_AF_INET ? SOCKADDR_IN_BYTES : SOCKADDR_IN6_BYTES;

	if (!addr || ppm_copy_from_user(sa, addr, n) != 0)
		return 0;
	return net16(sa + 2);
}

bool is_http(const plat_u8 *buf, plat_u32 lookahead)
{
	if (lookahead < 5)
		return false;
	const plat_u32 w = word_at(buf);
	return w == g_http_get_intval || w == g_http_post_intval || w == g_http_put_intval ||
	       w == g_http_delete_intval || w == g_http_trace_intval ||
	       w == g_http_connect_intval || w == g_http_options_intval ||
	       w == g_http_head_intval || (w == g_http_resp_intval && buf[4] == '/');
}

} // namespace

/* Outside dynamic mode, or without a descriptor, compute_snaplen (inline)
 * answers the base length without calling this. */
plat_u32 compute_dynamic_snaplen(filler_context *ctx, const plat_u8 *buf, plat_u32 lookahead_size)
{
	const snaplen_settings *s = ctx->snap;
	const plat_u32 base = snap_length(s);
	const plat_u16 full_start = plat_read_once_u16(&s->fullcapture_port_range_start);
	const plat_u16 full_end = plat_read_once_u16(&s->fullcapture_port_range_end);
	const plat_u16 statsd = plat_read_once_u16(&s->statsd_port);

	plat_sock_info si = {};
	if (plat_sock_lookup(ctx->fd, PLAT_SI_INET, &si) != 0 || !si.has_sk)
		return base;

	plat_u16 sport = 0;
	plat_u16 dport = 0;
	if (si.family == PLAT_AF_INET || si.family == PLAT_AF_INET6) {
		sport = net16(reinterpret_cast<const plat_u8 *>(&si.sport_be));
		dport = net16(reinterpret_cast<const plat_u8 *>(&si.dport_be));
		if (dport == 0)
			dport = caller_port(ctx, si.family);
	}

	auto either = [&](plat_u16 port) { return sport == port || dport == port; };

	if (full_end != 0 && ((sport >= full_start && sport <= full_end) ||
			      (dport >= full_start && dport <= full_end)))
		return at_least(base, FULLCAPTURE_SNAPLEN);
	if (dport == statsd)
		return at_least(base, STATSD_SNAPLEN);
	if (dport == PORT_DNS)
		return at_least(base, DNS_SNAPLEN);

	if (either(PORT_MYSQL)) {
		if (lookahead_size >= 5) {
			bool query = buf[2] == 0 && buf[3] == 0;
			for (plat_u32 i = 0; i < 5; i++)
				query = query || buf[i] == 3;
			return query ? at_least(base, PROTOCOL_SNAPLEN) : base;
		}
	} else if (either(PORT_POSTGRES)) {
		if (lookahead_size >= 7) {
			const bool query = ((buf[0] == 'Q' || buf[0] == 'P' || buf[0] == 'E') && buf[1] == 0) ||
					   (buf[4] == 0 && buf[5] == 3 && buf[6] == 0);
			return query ? at_least(base, PROTOCOL_SNAPLEN) : base;
		}
	}

	if (either(PORT_MONGODB))
		return at_least(base, PROTOCOL_SNAPLEN);
	if (lookahead_size >= 16) {
		const plat_u32 opcode = word_at(buf + 12);
		if (opcode == 1 || (opcode >= 2001 && opcode <= 2007))
			return at_least(base, PROTOCOL_SNAPLEN);
	}
	if (is_http(buf, lookahead_size))
		return at_least(base, PROTOCOL_SNAPLEN);
	return base;
}
