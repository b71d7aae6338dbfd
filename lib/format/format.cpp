/*
 * Text and JSON forms of events. Everything printed is built from checked
 * records and bounded by the lengths the check fixed.
 */
#include "orvik/format.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/format_json.h"
#include "format/file_format.h"
#include "format/linux_names.h"
#include "format/process_format.h"
#include "records/syscall_names.h"
#include "format/net_format.h"
#include "format/sys_format.h"
#include "tables/value_names.h"

namespace orvik {

namespace {

using ojson = nlohmann::ordered_json;

constexpr int64_t AT_FDCWD_VALUE = -100;
constexpr int64_t MAX_ERRNO = 4095; /* results in [-4095, -1] are errors */

std::string fmt_u(uint64_t v, uint32_t fmt)
{
	char buf[32];
	char *p = buf;
	int base = 10;
	if (fmt == FMT_HEX) {
		*p++ = '0';
		*p++ = 'x';
		base = 16;
	} else if (fmt == FMT_OCT) {
		if (v == 0)
			return "0";
		*p++ = '0';
		base = 8;
	}
	return std::string(buf, (size_t)(std::to_chars(p, buf + sizeof buf, v, base).ptr - buf));
}

std::string fmt_s(int64_t v)
{
	char buf[32];
	return std::string(buf, (size_t)(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

std::string hex_bytes(const uint8_t *p, size_t len, size_t limit)
{
	static const char digits[] = "0123456789abcdef";
	size_t n = (limit && len > limit) ? limit : len;
	std::string s;
	s.reserve(2 * n + 3);
	for (size_t i = 0; i < n; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	if (n < len)
		s += "...";
	return s;
}

std::string signal_text(uint64_t sig)
{
	if (const char *n = signal_name((uint32_t)sig); n && sig < 256)
		return n;
	if (sig >= KERNEL_SIGRTMIN && sig <= KERNEL_SIGRTMAX)
		return sig == KERNEL_SIGRTMIN ? std::string("SIGRTMIN")
					      : "SIGRTMIN+" + std::to_string(sig - KERNEL_SIGRTMIN);
	return std::to_string(sig);
}

/* Width mask of a fixed-width type, for hex views of signed values. */
uint64_t width_mask(uint32_t type)
{
	uint32_t w = fixed_width_of(type);
	return w >= 8 ? ~0ull : ((1ull << (8 * w)) - 1);
}

bool is_flags_type(uint32_t t) { return t >= VT_FLAGS8 && t <= VT_FLAGS32; }
bool is_enum_type(uint32_t t) { return t >= VT_ENUMFLAGS8 && t <= VT_ENUMFLAGS32; }

std::string fdlist_text(const uint8_t *p, size_t len)
{
	std::vector<fd_entry> fds;
	if (!decode_fdlist(p, len, &fds))
		return "<malformed fd list " + hex_bytes(p, len, 64) + ">";
	std::string s = "[";
	for (size_t i = 0; i < fds.size(); i++) {
		if (i)
			s += ',';
		s += fmt_s(fds[i].fd);
		if (fds[i].flags) {
			s += ':';
			s += flags_text(poll_flags, fds[i].flags);
		}
	}
	return s + "]";
}

std::string block_text(const param_value &v, const format_options &opt)
{
	switch (v.type) {
	case VT_SOCKADDR: {
		sockaddr_value a;
		if (!decode_sockaddr(v.data, v.len, &a))
			return "<malformed sockaddr " + hex_bytes(v.data, v.len, 64) + ">";
		return sockaddr_text(a);
	}
	case VT_SOCKTUPLE: {
		socktuple_value t;
		if (!decode_socktuple(v.data, v.len, &t))
			return "<malformed tuple " + hex_bytes(v.data, v.len, 64) + ">";
		return socktuple_text(t);
	}
	case VT_FDLIST:
		return fdlist_text(v.data, v.len);
	default: /* VT_BYTES */
		if (v.fmt == FMT_HEX)
			return hex_bytes(v.data, v.len, opt.max_bytes);
		return "\"" + escape_bytes(v.data, v.len, opt.max_bytes) + "\"";
	}
}

/* Widest rows first, so a multi-bit name (O_RDWR, S_IFBLK) wins over the
 * single bits it contains; ties keep table order. The tables are constant,
 * so each is sorted once per thread. */
const std::vector<const name_value *> &widest_first(const name_value *table)
{
	static thread_local std::unordered_map<const name_value *, std::vector<const name_value *>> sorted;
	auto [it, made] = sorted.try_emplace(table);
	if (!made)
		return it->second;
	std::vector<const name_value *> &rows = it->second;
	for (const name_value *r = table; r->name; r++)
		if (r->value != 0)
			rows.push_back(r);
	std::stable_sort(rows.begin(), rows.end(), [](const name_value *a, const name_value *b) {
		return __builtin_popcount(a->value) > __builtin_popcount(b->value);
	});
	return rows;
}

} // namespace

std::string flags_text(const name_value *table, uint64_t value)
{
	if (table == nullptr)
		return fmt_u(value, FMT_HEX);
	if (value == 0) {
		for (const name_value *r = table; r->name; r++)
			if (r->value == 0)
				return r->name;
		return "0";
	}
	const std::vector<const name_value *> &rows = widest_first(table);
	uint64_t left = value;
	std::vector<const name_value *> hit;
	hit.reserve(8);
	for (const name_value *r : rows) {
		if ((left & r->value) == r->value) {
			hit.push_back(r);
			left &= ~(uint64_t)r->value;
		}
	}
	std::stable_sort(hit.begin(), hit.end(),
			 [](const name_value *a, const name_value *b) { return a->value < b->value; });
	std::string s;
	for (const name_value *r : hit) {
		if (!s.empty())
			s += '|';
		s += r->name;
	}
	if (left) {
		if (!s.empty())
			s += '|';
		s += fmt_u(left, FMT_HEX);
	}
	return s;
}

std::string escape_bytes(const uint8_t *p, size_t len, size_t limit)
{
	static const char digits[] = "0123456789abcdef";
	size_t n = (limit && len > limit) ? limit : len;
	std::string s;
	s.reserve(n + 8);
	for (size_t i = 0; i < n; i++) {
		/* Printable runs in one append. */
		size_t run = i;
		while (run < n && p[run] >= 0x20 && p[run] < 0x7f && p[run] != '\\' && p[run] != '"')
			run++;
		if (run > i) {
			s.append(reinterpret_cast<const char *>(p + i), run - i);
			i = run;
			if (i == n)
				break;
		}
		uint8_t c = p[i];
		switch (c) {
		case '\n': s += "\\n"; break;
		case '\t': s += "\\t"; break;
		case '\r': s += "\\r"; break;
		case '\\': s += "\\\\"; break;
		case '"': s += "\\\""; break;
		case 0: s += "\\0"; break;
		default:
			if (c >= 0x20 && c < 0x7f) {
				s += (char)c;
			} else {
				s += "\\x";
				s += digits[c >> 4];
				s += digits[c & 15];
			}
		}
	}
	if (n < len)
		s += "...";
	return s;
}

std::string sockaddr_text(const sockaddr_value &a)
{
	char buf[80];
	switch (a.family) {
	case FAMILY_INET:
		snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", a.addr[0], a.addr[1], a.addr[2], a.addr[3],
			 a.port);
		return buf;
	case FAMILY_INET6: {
		/* Shortest form: the longest run of two or more zero groups as "::". */
		uint16_t g[8];
		for (int i = 0; i < 8; i++)
			g[i] = (uint16_t)(a.addr[2 * i] << 8 | a.addr[2 * i + 1]);
		int best = -1, best_len = 0;
		for (int i = 0; i < 8;) {
			if (g[i] != 0) {
				i++;
				continue;
			}
			int j = i;
			while (j < 8 && g[j] == 0)
				j++;
			if (j - i > best_len && j - i >= 2) {
				best = i;
				best_len = j - i;
			}
			i = j;
		}
		/* An IPv4 client of a dual-stack socket: "::ffff:127.0.0.1". */
		static const uint8_t v4_mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
		if (!memcmp(a.addr, v4_mapped, 12)) {
			snprintf(buf, sizeof buf, "[::ffff:%u.%u.%u.%u]:%u", a.addr[12], a.addr[13], a.addr[14], a.addr[15],
				 a.port);
			return buf;
		}
		std::string s = "[";
		for (int i = 0; i < 8; i++) {
			if (i == best) {
				s += "::";
				i += best_len - 1;
				continue;
			}
			if (i && s.back() != ':')
				s += ':';
			snprintf(buf, sizeof buf, "%x", g[i]);
			s += buf;
		}
		snprintf(buf, sizeof buf, "]:%u", a.port);
		return s + buf;
	}
	case FAMILY_UNIX: {
		std::string p = escape_bytes(reinterpret_cast<const uint8_t *>(a.path.data()), a.path.size(), 0);
		return p.empty() ? std::string("<unnamed>") : p;
	}
	default:
		snprintf(buf, sizeof buf, "<family %u>", a.family);
		return buf;
	}
}

std::string socktuple_text(const socktuple_value &t)
{
	if (t.family == FAMILY_UNIX) {
		char buf[64];
		snprintf(buf, sizeof buf, "0x%llx->0x%llx", (unsigned long long)t.source_id,
			 (unsigned long long)t.dest_id);
		std::string s = buf;
		if (!t.path.empty())
			s += " " + escape_bytes(reinterpret_cast<const uint8_t *>(t.path.data()), t.path.size(), 0);
		return s;
	}
	sockaddr_value src{}, dst{};
	src.family = dst.family = t.family;
	memcpy(src.addr, t.saddr, 16);
	memcpy(dst.addr, t.daddr, 16);
	src.port = t.sport;
	dst.port = t.dport;
	return sockaddr_text(src) + "->" + sockaddr_text(dst);
}

std::string value_text(const param_value &v, const format_options &opt)
{
	switch (v.cls) {
	case VAL_EMPTY:
		return "<empty>";
	case VAL_STRING:
		return "\"" + escape_bytes(v.data, v.len, 0) + "\"";
	case VAL_BLOCK:
		return block_text(v, opt);
	case VAL_OPAQUE:
		return "<" + hex_bytes(v.data, v.len, 64) + ">";
	case VAL_SIGNED:
	case VAL_UNSIGNED:
		break;
	}

	if (std::string sys; sys_value_text(v, &sys))
		return sys;
	if (v.names && (is_flags_type(v.type) || v.type == VT_MODE)) {
		std::string names = flags_text(v.names, v.u);
		if (v.type == VT_MODE)
			return fmt_u(v.u, FMT_OCT) + "(" + names + ")";
		return names;
	}
	if (v.names && is_enum_type(v.type)) {
		if (const char *n = enum_name(v.names, v.u))
			return n;
		return fmt_u(v.u, v.fmt);
	}
	switch (v.type) {
	case VT_ERRNO:
		if (v.s < 0 && v.s >= -MAX_ERRNO) {
			const char *n = errno_name(v.s);
			return fmt_s(v.s) + (n ? std::string("(") + n + ")" : std::string());
		}
		return v.fmt == FMT_HEX ? fmt_u(v.u, FMT_HEX) : fmt_s(v.s);
	case VT_FD:
		return v.s == AT_FDCWD_VALUE ? std::string("AT_FDCWD") : fmt_s(v.s);
	case VT_SIGNAL:
		return signal_text(v.u);
	case VT_SYSCALLID:
		if (const char *n = syscall_name_of_code((uint32_t)v.u))
			return n;
		return fmt_u(v.u, FMT_DEC);
	case VT_SIGSET:
		return fmt_u(v.u, FMT_HEX);
	default:
		break;
	}
	if (v.cls == VAL_SIGNED) {
		if (v.fmt == FMT_HEX || v.fmt == FMT_OCT)
			return fmt_u(v.u & width_mask(v.type), v.fmt);
		return fmt_s(v.s);
	}
	/* An address argument the caller left null (mmap's hint, brk's
	 * query, futex's word) reads as the caller wrote it. */
	if (v.u == 0 && v.type == VT_UINT64 && v.fmt == FMT_HEX && v.name && !strcmp(v.name, "addr"))
		return "NULL";
	return fmt_u(v.u, v.fmt);
}

std::string time_text(uint64_t ts_ns)
{
	time_t secs = (time_t)(ts_ns / 1000000000ull);
	struct tm tm;
	gmtime_r(&secs, &tm);
	char buf[48];
	snprintf(buf, sizeof buf, "%02d:%02d:%02d.%09llu", tm.tm_hour, tm.tm_min, tm.tm_sec,
		 (unsigned long long)(ts_ns % 1000000000ull));
	return buf;
}

namespace {

const char *direction_of(uint32_t code) { return is_exit_event(code) ? "exit" : "enter"; }

ojson value_json(const param_value &v, const format_options &opt)
{
	switch (v.cls) {
	case VAL_EMPTY:
		return nullptr;
	case VAL_STRING:
		return std::string(reinterpret_cast<const char *>(v.data), v.len);
	case VAL_OPAQUE:
		return hex_bytes(v.data, v.len, 64);
	case VAL_BLOCK:
		if (v.type == VT_FDLIST) {
			std::vector<fd_entry> fds;
			if (!decode_fdlist(v.data, v.len, &fds))
				return value_text(v, opt);
			ojson a = ojson::array();
			for (const fd_entry &e : fds)
				a.push_back(ojson{ { "fd", e.fd }, { "events", flags_text(poll_flags, e.flags) } });
			return a;
		}
		if (v.type == VT_BYTES) {
			if (v.fmt == FMT_HEX)
				return hex_bytes(v.data, v.len, opt.max_bytes);
			return escape_bytes(v.data, v.len, opt.max_bytes);
		}
		return value_text(v, opt);
	case VAL_SIGNED:
	case VAL_UNSIGNED:
		break;
	}
	if (v.names || v.type == VT_SIGNAL || v.type == VT_SYSCALLID)
		return value_text(v, opt);
	if (v.cls == VAL_SIGNED)
		return v.s;
	return v.u;
}

} // namespace

std::string event_text(const record_view &view, uint32_t cpu, const format_options &opt)
{
	char head[96];
	snprintf(head, sizeof head, " cpu=%u tid=%lld ", cpu, (long long)view.hdr.thread_id);
	std::string s = time_text(view.hdr.timestamp_ns);
	s += head;
	s += view.event->name;
	s += ' ';
	s += direction_of(view.hdr.event_type);
	for (uint32_t i = 0; i < view.nparams; i++) {
		param_value v = decode_param(view, i);
		std::string custom;
		const param_form form = process_param_text(view, v, opt, &custom);
		if (form == param_form::hidden)
			continue;
		s += ' ';
		s += v.name;
		s += '=';
		std::string t;
		if (form == param_form::custom)
			s += custom;
		else if (std::string own = file_value_text(view.hdr.event_type, v); !own.empty())
			s += own;
		else
			s += net_value_text(view, v, opt, &t) ? t : value_text(v, opt);
	}
	return s;
}

ojson param_json(const param_value &v, const format_options &opt)
{
	return value_json(v, opt);
}

std::string event_json(const record_view &view, uint32_t cpu, const format_options &opt)
{
	ojson j;
	j["ts"] = view.hdr.timestamp_ns;
	j["cpu"] = cpu;
	j["tid"] = (int64_t)view.hdr.thread_id;
	j["code"] = view.hdr.event_type;
	j["event"] = view.event->name;
	j["dir"] = direction_of(view.hdr.event_type);
	ojson params = ojson::object();
	for (uint32_t i = 0; i < view.nparams; i++) {
		param_value v = decode_param(view, i);
		ojson custom;
		const param_form form = process_param_json(view, v, opt, &custom);
		if (form == param_form::hidden)
			continue;
		ojson pj;
		if (form == param_form::custom)
			params[v.name] = std::move(custom);
		else
			params[v.name] = net_value_json(view, v, opt, &pj) ? std::move(pj) : value_json(v, opt);
	}
	j["params"] = std::move(params);
	return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bad_record_text(uint32_t cpu, const record_problem &why)
{
	char head[48];
	snprintf(head, sizeof head, "cpu=%u bad record: ", cpu);
	return head + describe_problem(why);
}

std::string bad_record_json(uint32_t cpu, const record_problem &why)
{
	ojson j;
	j["cpu"] = cpu;
	j["error"] = "bad record";
	j["problem"] = describe_problem(why);
	return j.dump();
}

} // namespace orvik
