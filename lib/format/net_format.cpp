/*
 * Network values in text and JSON.
 *
 * Text:  data="GET / HTTP/1.1\r\n..." (78 bytes)   the count is of the bytes captured
 *        type=SOCK_STREAM|SOCK_CLOEXEC
 *        val=1.000500000s                        a socket option timeout
 * JSON:  "data":{"bytes":78,"text":"GET / HTTP/1.1\r\n..."}
 *        "tuple":{"family":"AF_INET","src":"127.0.0.1","sport":40000,"dst":"127.0.0.1","dport":8080}
 *        "tuple":{"family":"AF_UNIX","src_id":"0x...","dst_id":"0x...","path":"/run/x"}
 *        "addr":{"family":"AF_INET6","addr":"::1","port":53} or {"family":"AF_UNIX","path":"/run/x"}
 * Socket identities are hex strings: they are kernel addresses, too wide
 * for the numbers of many JSON readers.
 */
#include "format/net_format.h"

#include <string.h>

#include "format/appenders.h"
#include "format/json_writer.h"
#include "format/net_names.h"
#include "format/param_roles.h"
#include "tables/value_names.h"

namespace orvik {

namespace {

/* The sockopt_dynamic_param variant of a socket option timeout. */
constexpr int32_t SOCKOPT_TIMEVAL_INDEX = 4;

struct type_name {
	uint64_t value;
	const char *name;
};

constexpr uint64_t SOCK_TYPE_MASK = 0xf;
constexpr type_name SOCK_TYPES[] = {
	{ 1, "SOCK_STREAM" }, { 2, "SOCK_DGRAM" },     { 3, "SOCK_RAW" },
	{ 4, "SOCK_RDM" },    { 5, "SOCK_SEQPACKET" }, { 6, "SOCK_DCCP" },
	{ 10, "SOCK_PACKET" },
};
constexpr type_name SOCK_TYPE_FLAGS[] = {
	{ 0x800, "SOCK_NONBLOCK" },
	{ 0x80000, "SOCK_CLOEXEC" },
};

const char *family_name(uint8_t family)
{
	const char *n = enum_name(socket_families, family);
	/* The table names code 1 twice; AF_UNIX is the name people use. */
	return family == FAMILY_UNIX ? "AF_UNIX" : n;
}

uint16_t role_of(const record_view &view, uint32_t i) { return roles_of(view.hdr.event_type).param[i]; }

bool is_sockopt_value(const record_view &view, uint32_t i, const param_value &v)
{
	return (role_of(view, i) & ROLE_SOCKOPT) && v.dyn_index >= 0;
}

bool is_socket_type(const record_view &view, uint32_t i, const param_value &v)
{
	return (role_of(view, i) & ROLE_SOCKET_TYPE) && v.cls == VAL_UNSIGNED;
}

/* A family parameter naming the UNIX family, which the table also calls
 * AF_LOCAL. */
bool is_unix_family(const param_value &v)
{
	return v.names == socket_families && v.cls == VAL_UNSIGNED && v.u == FAMILY_UNIX;
}

/* Data a call moved (read, write, send, receive and their kin) and the
 * control data of a message; other byte buffers (argument lists, option
 * bytes) keep their plain forms. */
bool is_payload(const record_view &view, uint32_t i, const param_value &v)
{
	return v.type == VT_BYTES && v.cls == VAL_BLOCK && v.fmt != FMT_HEX && (role_of(view, i) & ROLE_PAYLOAD);
}

/* "1.000500000s", "-0.500000000s". */
void append_seconds(text_out *out, int64_t ns)
{
	const uint64_t mag = ns < 0 ? 0 - (uint64_t)ns : (uint64_t)ns;
	if (ns < 0)
		*out += '-';
	append_decimal(out, mag / 1000000000ull);
	char frac[11];
	uint64_t f = mag % 1000000000ull;
	frac[0] = '.';
	for (int d = 9; d >= 1; d--) {
		frac[d] = (char)('0' + f % 10);
		f /= 10;
	}
	frac[10] = 's';
	out->append(frac, sizeof frac);
}

/* A JSON string of text only the text appenders write (ASCII, escaped). */
template <typename F> void append_json_text(text_out *out, F write)
{
	const size_t at = begin_json_text(out);
	write();
	end_json_text(out, at);
}

void append_unix_path_json(text_out *out, const std::string &path)
{
	append_escaped_json(out, reinterpret_cast<const uint8_t *>(path.data()), path.size(), 0);
}

void append_family_json(text_out *out, uint8_t family)
{
	*out += "{\"family\":";
	append_json_string(out, family_name(family));
}

void append_sockaddr_json(text_out *out, const sockaddr_value &a)
{
	append_family_json(out, a.family);
	if (a.family == FAMILY_UNIX) {
		*out += ",\"path\":";
		append_unix_path_json(out, a.path);
	} else {
		*out += ",\"addr\":";
		append_json_text(out, [&] { append_sockaddr(out, a, false); });
		*out += ",\"port\":";
		append_decimal(out, (unsigned)a.port);
	}
	*out += '}';
}

void append_socktuple_json(text_out *out, const socktuple_value &t)
{
	append_family_json(out, t.family);
	if (t.family == FAMILY_UNIX) {
		*out += ",\"src_id\":\"";
		append_hex(out, t.source_id);
		*out += "\",\"dst_id\":\"";
		append_hex(out, t.dest_id);
		*out += "\",\"path\":";
		append_unix_path_json(out, t.path);
		*out += '}';
		return;
	}
	sockaddr_value src{}, dst{};
	src.family = dst.family = t.family;
	memcpy(src.addr, t.saddr, sizeof src.addr);
	memcpy(dst.addr, t.daddr, sizeof dst.addr);
	*out += ",\"src\":";
	append_json_text(out, [&] { append_sockaddr(out, src, false); });
	*out += ",\"sport\":";
	append_decimal(out, (unsigned)t.sport);
	*out += ",\"dst\":";
	append_json_text(out, [&] { append_sockaddr(out, dst, false); });
	*out += ",\"dport\":";
	append_decimal(out, (unsigned)t.dport);
	*out += '}';
}

void append_socket_type(text_out *out, uint64_t type)
{
	const uint64_t base = type & SOCK_TYPE_MASK;
	uint64_t left = type & ~SOCK_TYPE_MASK;

	const char *name = nullptr;
	for (const type_name &t : SOCK_TYPES)
		if (t.value == base)
			name = t.name;
	if (name)
		*out += name;
	else
		append_hex(out, base);
	for (const type_name &f : SOCK_TYPE_FLAGS) {
		if (left & f.value) {
			*out += '|';
			*out += f.name;
			left &= ~f.value;
		}
	}
	if (left) {
		*out += '|';
		append_hex(out, left);
	}
}

} // namespace

std::string socket_type_text(uint64_t type)
{
	text_out s;
	append_socket_type(&s, type);
	return s.str();
}

bool append_net_value_text(text_out *out, const record_view &view, uint32_t i, const param_value &v,
			   const format_options &opt)
{
	if (is_payload(view, i, v)) {
		append_quoted(out, v.data, v.len, opt.max_bytes);
		*out += " (";
		append_decimal(out, v.len);
		*out += v.len == 1 ? " byte)" : " bytes)";
		return true;
	}
	if (is_socket_type(view, i, v)) {
		append_socket_type(out, v.u);
		return true;
	}
	if (is_unix_family(v)) {
		*out += family_name(FAMILY_UNIX);
		return true;
	}
	if (is_sockopt_value(view, i, v) && v.dyn_index == SOCKOPT_TIMEVAL_INDEX && v.cls != VAL_EMPTY) {
		append_seconds(out, v.s);
		return true;
	}
	return false;
}

bool append_net_value_json(text_out *out, const record_view &view, uint32_t i, const param_value &v,
			   const format_options &opt)
{
	if (v.cls == VAL_BLOCK && v.type == VT_SOCKTUPLE) {
		socktuple_value t;
		if (!decode_socktuple(v.data, v.len, &t))
			return false;
		append_socktuple_json(out, t);
		return true;
	}
	if (v.cls == VAL_BLOCK && v.type == VT_SOCKADDR) {
		sockaddr_value a;
		if (!decode_sockaddr(v.data, v.len, &a))
			return false;
		append_sockaddr_json(out, a);
		return true;
	}
	if (is_payload(view, i, v)) {
		*out += "{\"bytes\":";
		append_decimal(out, v.len);
		*out += ",\"text\":";
		append_escaped_json(out, v.data, v.len, opt.max_bytes);
		*out += '}';
		return true;
	}
	if (is_socket_type(view, i, v)) {
		append_json_text(out, [&] { append_socket_type(out, v.u); });
		return true;
	}
	if (is_unix_family(v)) {
		append_json_string(out, family_name(FAMILY_UNIX));
		return true;
	}
	return false;
}

} // namespace orvik
