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

#include <stdio.h>
#include <string.h>

#include "format/net_names.h"
#include "tables/value_names.h"

namespace orvik {

namespace {

using ojson = nlohmann::ordered_json;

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

std::string hex(uint64_t v)
{
	char buf[24];
	snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
	return buf;
}

const char *family_name(uint8_t family)
{
	const char *n = enum_name(socket_families, family);
	/* The table names code 1 twice; AF_UNIX is the name people use. */
	return family == FAMILY_UNIX ? "AF_UNIX" : n;
}

bool is_event(const record_view &view, const char *name)
{
	return strcmp(view.event->name, name) == 0;
}

bool is_sockopt_value(const record_view &view, const param_value &v)
{
	return (is_event(view, "setsockopt") || is_event(view, "getsockopt")) && v.dyn_index >= 0;
}

bool is_socket_type(const record_view &view, const param_value &v)
{
	return (is_event(view, "socket") || is_event(view, "socketpair")) && strcmp(v.name, "type") == 0 &&
	       v.cls == VAL_UNSIGNED;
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
bool is_payload(const param_value &v)
{
	return v.type == VT_BYTES && v.cls == VAL_BLOCK && v.fmt != FMT_HEX &&
	       (strcmp(v.name, "data") == 0 || strcmp(v.name, "msgcontrol") == 0);
}

/* "1.000500000s", "-0.500000000s". */
std::string seconds_text(int64_t ns)
{
	char buf[40];
	const uint64_t mag = ns < 0 ? 0 - (uint64_t)ns : (uint64_t)ns;
	snprintf(buf, sizeof buf, "%s%llu.%09llus", ns < 0 ? "-" : "", (unsigned long long)(mag / 1000000000ull),
		 (unsigned long long)(mag % 1000000000ull));
	return buf;
}

/* The address part of an address text: "127.0.0.1" of "127.0.0.1:80",
 * "::1" of "[::1]:53"; the same digits as the text form. */
std::string address_only(const sockaddr_value &a)
{
	std::string s = sockaddr_text(a);
	if (a.family == FAMILY_INET6) {
		size_t close = s.find(']');
		return close == std::string::npos ? s : s.substr(1, close - 1);
	}
	size_t colon = s.rfind(':');
	return colon == std::string::npos ? s : s.substr(0, colon);
}

std::string unix_path_text(const std::string &path)
{
	return escape_bytes(reinterpret_cast<const uint8_t *>(path.data()), path.size(), 0);
}

ojson sockaddr_json(const sockaddr_value &a)
{
	ojson j;
	j["family"] = family_name(a.family);
	if (a.family == FAMILY_UNIX) {
		j["path"] = unix_path_text(a.path);
		return j;
	}
	j["addr"] = address_only(a);
	j["port"] = a.port;
	return j;
}

ojson socktuple_json(const socktuple_value &t)
{
	ojson j;
	j["family"] = family_name(t.family);
	if (t.family == FAMILY_UNIX) {
		j["src_id"] = hex(t.source_id);
		j["dst_id"] = hex(t.dest_id);
		j["path"] = unix_path_text(t.path);
		return j;
	}
	sockaddr_value src{}, dst{};
	src.family = dst.family = t.family;
	memcpy(src.addr, t.saddr, sizeof src.addr);
	memcpy(dst.addr, t.daddr, sizeof dst.addr);
	j["src"] = address_only(src);
	j["sport"] = t.sport;
	j["dst"] = address_only(dst);
	j["dport"] = t.dport;
	return j;
}

} // namespace

std::string socket_type_text(uint64_t type)
{
	std::string s;
	const uint64_t base = type & SOCK_TYPE_MASK;
	uint64_t left = type & ~SOCK_TYPE_MASK;

	for (const type_name &t : SOCK_TYPES)
		if (t.value == base)
			s = t.name;
	if (s.empty())
		s = hex(base);
	for (const type_name &f : SOCK_TYPE_FLAGS) {
		if (left & f.value) {
			s += '|';
			s += f.name;
			left &= ~f.value;
		}
	}
	if (left)
		s += "|" + hex(left);
	return s;
}

bool net_value_text(const record_view &view, const param_value &v, const format_options &opt,
		    std::string *out)
{
	if (is_payload(v)) {
		std::string &t = *out;
		t = '"';
		t += escape_bytes(v.data, v.len, opt.max_bytes);
		t += "\" (";
		t += std::to_string(v.len);
		t += v.len == 1 ? " byte)" : " bytes)";
		return true;
	}
	if (is_socket_type(view, v)) {
		*out = socket_type_text(v.u);
		return true;
	}
	if (is_unix_family(v)) {
		*out = family_name(FAMILY_UNIX);
		return true;
	}
	if (is_sockopt_value(view, v) && v.dyn_index == SOCKOPT_TIMEVAL_INDEX && v.cls != VAL_EMPTY) {
		*out = seconds_text(v.s);
		return true;
	}
	return false;
}

bool net_value_json(const record_view &view, const param_value &v, const format_options &opt,
		    ojson *out)
{
	if (v.cls == VAL_BLOCK && v.type == VT_SOCKTUPLE) {
		socktuple_value t;
		if (!decode_socktuple(v.data, v.len, &t))
			return false;
		*out = socktuple_json(t);
		return true;
	}
	if (v.cls == VAL_BLOCK && v.type == VT_SOCKADDR) {
		sockaddr_value a;
		if (!decode_sockaddr(v.data, v.len, &a))
			return false;
		*out = sockaddr_json(a);
		return true;
	}
	if (is_payload(v)) {
		*out = ojson{ { "bytes", v.len }, { "text", escape_bytes(v.data, v.len, opt.max_bytes) } };
		return true;
	}
	if (is_socket_type(view, v)) {
		*out = socket_type_text(v.u);
		return true;
	}
	if (is_unix_family(v)) {
		*out = family_name(FAMILY_UNIX);
		return true;
	}
	return false;
}

} // namespace orvik
