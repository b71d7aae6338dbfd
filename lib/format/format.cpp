/*
 * Text and JSON forms of events. Everything printed is built from checked
 * records and bounded by the lengths the check fixed. Every form is written
 * onto the end of one string (appenders.h); the string-returning forms of
 * orvik/format.h start a fresh one.
 */
#include "orvik/format.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/appenders.h"
#include "format/file_format.h"
#include "format/json_writer.h"
#include "format/linux_names.h"
#include "format/net_format.h"
#include "format/process_format.h"
#include "format/sys_format.h"
#include "records/syscall_names.h"
#include "tables/value_names.h"

namespace orvik {

namespace {

// Writes parameter values, addresses and whole events as text or JSON onto the end of one buffer.
// A value is first sorted by its class: empty, string, block and opaque values are finished at
// once, while numbers go on to be matched by name table and type, with the plain number as the
// last resort. The JSON side writes numbers, strings and lists natively and otherwise wraps the
// text form in a string. Since the buffer may already hold earlier output, helpers note where they
// start and look only at what they added. The string-returning functions wrap the appenders around
// a fresh buffer.
constexpr int64_t AT_FDCWD_VALUE = -100;
constexpr int64_t MAX_ERRNO = 4095; /* results in [-4095, -1] are errors */
const char k_hex_digits[] = "0123456789abcdef";

void append_signal(text_out *out, uint64_t sig)
{
	// The lookup sees only the low 32 bits, so the range test uses the full value: 4294967311 has
	// 15 in its low bits but must not take that signal's name.
	if (const char *n = signal_name((uint32_t)sig); n && sig < 256) {
		*out += n;
		return;
	}
	if (sig >= KERNEL_SIGRTMIN && sig <= KERNEL_SIGRTMAX) {
		*out += "SIGRTMIN";
		// The lowest real-time signal has the bare name; the ones above it read as an offset, so
		// two above gives "SIGRTMIN+2".
		if (sig != KERNEL_SIGRTMIN) {
			*out += '+';
			append_decimal(out, sig - KERNEL_SIGRTMIN);
		}
		return;
	}
	append_decimal(out, sig);
}

/* Width mask of a fixed-width type, for hex views of signed values. */
uint64_t width_mask(uint32_t type)
{
	uint32_t w = fixed_width_of(type);
	// Shifting a 64-bit one by 64 is undefined, hence the separate case for eight bytes. A width
	// of 2 gives 0xffff.
	return w >= 8 ? ~0ull : ((1ull << (8 * w)) - 1);
}

// Both range tests rely on the enumerators of each family being consecutive.
bool is_flags_type(uint32_t t) { return t >= VT_FLAGS8 && t <= VT_FLAGS32; }
bool is_enum_type(uint32_t t) { return t >= VT_ENUMFLAGS8 && t <= VT_ENUMFLAGS32; }

void append_fdlist(text_out *out, const uint8_t *p, size_t len)
{
	std::vector<fd_entry> fds;
	// A list that does not decode is still shown, as hex of at most 64 bytes, so the line goes on
	// with the next parameter.
	if (!decode_fdlist(p, len, &fds)) {
		*out += "<malformed fd list ";
		append_hex_bytes(out, p, len, 64);
		*out += '>';
		return;
	}
	*out += '[';
	for (size_t i = 0; i < fds.size(); i++) {
		if (i)
			*out += ',';
		append_decimal(out, fds[i].fd);
		// An entry without flags is the bare descriptor: descriptor 3 with flags and 4 without
		// read as "[3:flags,4]".
		if (fds[i].flags) {
			*out += ':';
			append_flags(out, poll_flags, fds[i].flags);
		}
	}
	*out += ']';
}

void append_malformed(text_out *out, const char *what, const param_value &v)
{
	*out += "<malformed ";
	*out += what;
	*out += ' ';
	append_hex_bytes(out, v.data, v.len, 64);
	*out += '>';
}

void append_block(text_out *out, const param_value &v, const format_options &opt)
{
	switch (v.type) {
	case VT_SOCKADDR: {
		sockaddr_value a;
		if (!decode_sockaddr(v.data, v.len, &a))
			return append_malformed(out, "sockaddr", v);
		return append_sockaddr(out, a);
	}
	case VT_SOCKTUPLE: {
		socktuple_value t;
		if (!decode_socktuple(v.data, v.len, &t))
			return append_malformed(out, "tuple", v);
		return append_socktuple(out, t);
	}
	case VT_FDLIST:
		return append_fdlist(out, v.data, v.len);
	default: /* VT_BYTES */
		// Only these blocks obey opt.max_bytes; addresses, tuples and descriptor lists are shown
		// whole.
		if (v.fmt == FMT_HEX)
			return append_hex_bytes(out, v.data, v.len, opt.max_bytes);
		return append_quoted(out, v.data, v.len, opt.max_bytes);
	}
}

/* Widest rows first, so a multi-bit name (O_RDWR, S_IFBLK) wins over the
 * single bits it contains; ties keep table order. The tables are constant,
 * so each is sorted once per thread. */
const std::vector<const name_value *> &widest_first(const name_value *table)
{
	// Keyed by the table's address, so a table must stay in place and unchanged as long as a
	// thread may use it. The last table is remembered to spare the hash lookup when it repeats.
	struct sorted_tables {
		const name_value *last = nullptr;
		const std::vector<const name_value *> *last_rows = nullptr;
		std::unordered_map<const name_value *, std::vector<const name_value *>> rows;
	};
	static thread_local sorted_tables cache;
	if (cache.last == table)
		return *cache.last_rows;
	// Inserts an empty vector only if the table is new. References to map elements survive
	// rehashing, so last_rows stays valid as further tables are added.
	auto [it, made] = cache.rows.try_emplace(table);
	std::vector<const name_value *> &rows = it->second;
	if (made) {
		// The row with a null name ends the table. Zero rows are left out because a zero mask
		// would match any value.
		for (const name_value *r = table; r->name; r++)
			if (r->value != 0)
				rows.push_back(r);
		std::stable_sort(rows.begin(), rows.end(), [](const name_value *a, const name_value *b) {
			return __builtin_popcount(a->value) > __builtin_popcount(b->value);
		});
	}
	cache.last = table;
	cache.last_rows = &rows;
	return rows;
}

void append_ipv6(text_out *out, const uint8_t *addr)
{
	/* Shortest form: the longest run of two or more zero groups as "::". */
	uint16_t g[8];
	// The address is in network byte order, so the first byte of each pair is the high one.
	for (int i = 0; i < 8; i++)
		g[i] = (uint16_t)(addr[2 * i] << 8 | addr[2 * i + 1]);
	int best = -1, best_len = 0;
	for (int i = 0; i < 8;) {
		if (g[i] != 0) {
			i++;
			continue;
		}
		int j = i;
		while (j < 8 && g[j] == 0)
			j++;
		// Strictly longer, so the first of two equal runs wins. In 1:0:0:2:0:0:0:3 the run of
		// three wins, giving "1:0:0:2::3"; a lone zero group stays "0".
		if (j - i > best_len && j - i >= 2) {
			best = i;
			best_len = j - i;
		}
		i = j;
	}
	const size_t start = out->size();
	for (int i = 0; i < 8; i++) {
		if (i == best) {
			*out += "::";
			// Jumps to the last group of the run; the loop's own step then passes it.
			i += best_len - 1;
			continue;
		}
		// No colon is added after "::", which already ends in one. Comparing with start keeps
		// earlier text in the buffer out of this.
		if (i && out->size() > start && out->back() != ':')
			*out += ':';
		char buf[8];
		out->append(buf, (size_t)(std::to_chars(buf, buf + sizeof buf, g[i], 16).ptr - buf));
	}
}

void append_ipv4(text_out *out, const uint8_t *a)
{
	for (int i = 0; i < 4; i++) {
		if (i)
			*out += '.';
		append_decimal(out, (unsigned)a[i]);
	}
}

} // namespace

void append_unsigned(text_out *out, uint64_t v, uint32_t fmt)
{
	// Large enough for the longest case, 64 bits in octal: the leading zero and 22 digits.
	char buf[32];
	char *p = buf;
	int base = 10;
	if (fmt == FMT_HEX) {
		*p++ = '0';
		*p++ = 'x';
		base = 16;
	} else if (fmt == FMT_OCT) {
		// Without this case zero would print its prefix and its digit, "00".
		if (v == 0) {
			*out += '0';
			return;
		}
		*p++ = '0';
		base = 8;
	}
	// The digits start at p, after any prefix, but the length counts from buf, so the prefix is
	// included: 420 in octal gives "0644".
	out->append(buf, (size_t)(std::to_chars(p, buf + sizeof buf, v, base).ptr - buf));
}

void append_hex(text_out *out, uint64_t v) { append_unsigned(out, v, FMT_HEX); }

void append_hex_bytes(text_out *out, const uint8_t *p, size_t len, size_t limit)
{
	// The limit counts input bytes and not digits: de ad be with a limit of 2 gives "dead...".
	size_t n = (limit && len > limit) ? limit : len;
	const size_t at = out->size();
	out->resize(at + 2 * n);
	// Taken after the resize, which may move the buffer.
	char *d = &(*out)[at];
	for (size_t i = 0; i < n; i++) {
		d[2 * i] = k_hex_digits[p[i] >> 4];
		d[2 * i + 1] = k_hex_digits[p[i] & 15];
	}
	if (n < len)
		*out += "...";
}

void append_flags(text_out *out, const name_value *table, uint64_t value)
{
	// Flags without a table of names still show their bits, in hex.
	if (table == nullptr)
		return append_hex(out, value);
	if (value == 0) {
		// Some tables name the zero value; where none does, zero is "0" and not an empty text.
		for (const name_value *r = table; r->name; r++)
			if (r->value == 0) {
				*out += r->name;
				return;
			}
		*out += '0';
		return;
	}
	const std::vector<const name_value *> &rows = widest_first(table);
	uint64_t left = value;
	/* Each row taken clears at least one bit not cleared before. */
	const name_value *hit[64];
	size_t nhit = 0;
	for (const name_value *r : rows) {
		// A row must find all its bits among those not yet taken. With rows 1, 2 and 3, the value
		// 3 yields only the name of 3, because the wider row goes first and uses up both bits.
		if ((left & r->value) == r->value) {
			hit[nhit++] = r;
			left &= ~(uint64_t)r->value;
		}
	}
	/* In value order, ties in the order taken. */
	for (size_t i = 1; i < nhit; i++)
		for (size_t j = i; j > 0 && hit[j - 1]->value > hit[j]->value; j--)
			std::swap(hit[j - 1], hit[j]);
	const size_t start = out->size();
	for (size_t i = 0; i < nhit; i++) {
		if (i)
			*out += '|';
		*out += hit[i]->name;
	}
	// Bits that no row names are kept as hex at the end: with the same rows, 7 gives the name of 3
	// and then "|0x4".
	if (left) {
		if (out->size() > start)
			*out += '|';
		append_hex(out, left);
	}
}

std::string flags_text(const name_value *table, uint64_t value)
{
	text_out s;
	append_flags(&s, table, value);
	return s.str();
}

namespace {

/* escape_bytes' text; in_json: as it reads inside a JSON string. The text
 * is printable ASCII, so of JSON's escapes only the quote's and the
 * backslash's apply there: each backslash of the text doubles. */
template <bool in_json> void escape_into(text_out *out, const uint8_t *p, size_t len, size_t limit)
{
	const size_t n = (limit && len > limit) ? limit : len;
	/* Room for the worst case (every byte "\\xHH"), cut back after. */
	const size_t at = out->size();
	// A byte takes at most four characters as text and five in JSON, where the backslash doubles.
	// The other three are for the dots of a cut.
	out->resize(at + (in_json ? 5 : 4) * n + 3);
	char *const start = &(*out)[at];
	char *d = start;
	auto backslash = [&d] {
		*d++ = '\\';
		if (in_json)
			*d++ = '\\';
	};
	for (size_t i = 0; i < n; i++) {
		const uint8_t c = p[i];
		// Bytes from 0x80 up are escaped too, so a UTF-8 letter of two bytes becomes two hex
		// escapes.
		if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
			*d++ = (char)c;
			continue;
		}
		backslash();
		switch (c) {
		case '\n': *d++ = 'n'; break;
		case '\t': *d++ = 't'; break;
		case '\r': *d++ = 'r'; break;
		// The text has two backslashes for one, so in JSON there are four.
		case '\\': backslash(); break;
		case '"':
			// The quote needs its own JSON escape besides the doubled backslash before it: three
			// backslashes and then the quote.
			if (in_json)
				*d++ = '\\';
			*d++ = '"';
			break;
		case 0: *d++ = '0'; break;
		default:
			*d++ = 'x';
			*d++ = k_hex_digits[c >> 4];
			*d++ = k_hex_digits[c & 15];
		}
	}
	if (n < len)
		for (int i = 0; i < 3; i++)
			*d++ = '.';
	// Drops the unused room, so the buffer ends right after the last character written.
	out->resize(at + (size_t)(d - start));
}

} // namespace

void append_escaped(text_out *out, const uint8_t *p, size_t len, size_t limit)
{
	escape_into<false>(out, p, len, limit);
}

void append_escaped_json(text_out *out, const uint8_t *p, size_t len, size_t limit)
{
	*out += '"';
	escape_into<true>(out, p, len, limit);
	*out += '"';
}

void append_name_text(text_out *out, const char *p, size_t len)
{
	// Nothing is written until the whole name has been looked at. One control character makes all
	// of it escaped, including quotes, backslashes and bytes from 0x80 up; otherwise the name goes
	// out as it is, those bytes included.
	for (size_t i = 0; i < len; i++) {
		const unsigned char c = (unsigned char)p[i];
		if (c < 0x20 || c == 0x7f) {
			append_escaped(out, reinterpret_cast<const uint8_t *>(p), len, 0);
			return;
		}
	}
	out->append(p, len);
}

void append_quoted(text_out *out, const uint8_t *p, size_t len, size_t limit)
{
	*out += '"';
	// The dots of a cut land inside the quotes.
	append_escaped(out, p, len, limit);
	*out += '"';
}

std::string name_text(const std::string &name)
{
	text_out s;
	append_name_text(&s, name.data(), name.size());
	return s.str();
}

std::string escape_bytes(const uint8_t *p, size_t len, size_t limit)
{
	text_out s;
	append_escaped(&s, p, len, limit);
	return s.str();
}

void append_sockaddr(text_out *out, const sockaddr_value &a, bool with_port)
{
	switch (a.family) {
	case FAMILY_INET:
		append_ipv4(out, a.addr);
		break;
	case FAMILY_INET6: {
		/* An IPv4 client of a dual-stack socket: "::ffff:127.0.0.1". */
		static const uint8_t v4_mapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
		// The brackets keep the address's colons apart from the port's, as in "[::1]:80", so they
		// are needed only with a port.
		if (with_port)
			*out += '[';
		if (!memcmp(a.addr, v4_mapped, 12)) {
			*out += "::ffff:";
			append_ipv4(out, a.addr + 12);
		} else {
			append_ipv6(out, a.addr);
		}
		if (with_port)
			*out += ']';
		break;
	}
	case FAMILY_UNIX: {
		const size_t start = out->size();
		append_escaped(out, reinterpret_cast<const uint8_t *>(a.path.data()), a.path.size(), 0);
		// If nothing was appended the path was empty, and the marker stands in for it. Returning
		// here skips the port, which this family does not have.
		if (out->size() == start)
			*out += "<unnamed>";
		return;
	}
	default:
		*out += "<family ";
		append_decimal(out, (unsigned)a.family);
		*out += '>';
		return;
	}
	if (with_port) {
		*out += ':';
		append_decimal(out, (unsigned)a.port);
	}
}

std::string sockaddr_text(const sockaddr_value &a)
{
	text_out s;
	append_sockaddr(&s, a);
	return s.str();
}

void append_socktuple(text_out *out, const socktuple_value &t)
{
	// Both ends of a Unix pair are identifiers, not addresses, so they print in hex and the path
	// follows only if there is one.
	if (t.family == FAMILY_UNIX) {
		append_hex(out, t.source_id);
		*out += "->";
		append_hex(out, t.dest_id);
		if (!t.path.empty()) {
			*out += ' ';
			append_escaped(out, reinterpret_cast<const uint8_t *>(t.path.data()), t.path.size(), 0);
		}
		return;
	}
	sockaddr_value src{}, dst{};
	src.family = dst.family = t.family;
	memcpy(src.addr, t.saddr, 16);
	memcpy(dst.addr, t.daddr, 16);
	src.port = t.sport;
	dst.port = t.dport;
	append_sockaddr(out, src);
	*out += "->";
	append_sockaddr(out, dst);
}

std::string socktuple_text(const socktuple_value &t)
{
	text_out s;
	append_socktuple(&s, t);
	return s.str();
}

void append_value_text(text_out *out, const param_value &v, const format_options &opt)
{
	switch (v.cls) {
	case VAL_EMPTY:
		*out += "<empty>";
		return;
	case VAL_STRING:
		return append_quoted(out, v.data, v.len, 0);
	case VAL_BLOCK:
		return append_block(out, v, opt);
	case VAL_OPAQUE:
		*out += '<';
		append_hex_bytes(out, v.data, v.len, 64);
		*out += '>';
		return;
	case VAL_SIGNED:
	case VAL_UNSIGNED:
		break;
	}

	// Gets the first chance at each number; when it declines, the rules below apply in order.
	if (append_sys_value_text(out, v))
		return;
	if (v.names && (is_flags_type(v.type) || v.type == VT_MODE)) {
		if (v.type == VT_MODE) {
			// A mode shows its octal number and then the names in parentheses, so bits can be read
			// either way.
			append_unsigned(out, v.u, FMT_OCT);
			*out += '(';
			append_flags(out, v.names, v.u);
			*out += ')';
			return;
		}
		return append_flags(out, v.names, v.u);
	}
	if (v.names && is_enum_type(v.type)) {
		// An enumeration must match a row as a whole value; it is not split into bits as flags
		// are. Without a match the number is shown in the parameter's own format.
		if (const char *n = enum_name(v.names, v.u)) {
			*out += n;
			return;
		}
		return append_unsigned(out, v.u, v.fmt);
	}
	switch (v.type) {
	case VT_ERRNO:
		// The sign stays here: -2 reads "-2(ENOENT)". The line's final result has its own form and
		// does not come this way when it is an error.
		if (v.s < 0 && v.s >= -MAX_ERRNO) {
			append_decimal(out, v.s);
			if (const char *n = errno_name(v.s)) {
				*out += '(';
				*out += n;
				*out += ')';
			}
			return;
		}
		if (v.fmt == FMT_HEX)
			return append_hex(out, v.u);
		return append_decimal(out, v.s);
	case VT_FD:
		if (v.s == AT_FDCWD_VALUE) {
			*out += "AT_FDCWD";
			return;
		}
		return append_decimal(out, v.s);
	case VT_SIGNAL:
		return append_signal(out, v.u);
	case VT_SYSCALLID:
		if (const char *n = syscall_name_of_code((uint32_t)v.u)) {
			*out += n;
			return;
		}
		return append_decimal(out, v.u);
	case VT_SIGSET:
		return append_hex(out, v.u);
	default:
		break;
	}
	if (v.cls == VAL_SIGNED) {
		// The value is held sign-extended in 64 bits. The mask cuts it to its own width, so a
		// 32-bit -1 in hex is 0xffffffff and not sixteen digits.
		if (v.fmt == FMT_HEX || v.fmt == FMT_OCT)
			return append_unsigned(out, v.u & width_mask(v.type), v.fmt);
		return append_decimal(out, v.s);
	}
	/* An address argument the caller left null (mmap's hint, brk's
	 * query, futex's word) reads as the caller wrote it. */
	if (v.u == 0 && v.type == VT_UINT64 && v.fmt == FMT_HEX && v.name && !strcmp(v.name, "addr")) {
		*out += "NULL";
		return;
	}
	append_unsigned(out, v.u, v.fmt);
}

std::string value_text(const param_value &v, const format_options &opt)
{
	text_out s;
	append_value_text(&s, v, opt);
	return s.str();
}

// The time of day in UTC with nine digits of nanoseconds. The date is dropped, so times start
// again from 00:00:00 at midnight.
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

/* The text of a value as a JSON string. */
static void append_text_as_json(text_out *out, const param_value &v, const format_options &opt)
{
	const size_t at = begin_json_text(out);
	// Writes the plain text first; the call after it turns everything from the mark on into the
	// JSON string.
	append_value_text(out, v, opt);
	end_json_text(out, at);
}

void append_value_json(text_out *out, const param_value &v, const format_options &opt)
{
	switch (v.cls) {
	case VAL_EMPTY:
		*out += "null";
		return;
	case VAL_STRING:
		return append_json_string(out, reinterpret_cast<const char *>(v.data), v.len);
	case VAL_OPAQUE: {
		*out += '"';
		// Hex digits and dots need no JSON escaping, so plain quotes around them are enough.
		append_hex_bytes(out, v.data, v.len, 64);
		*out += '"';
		return;
	}
	case VAL_BLOCK:
		if (v.type == VT_FDLIST) {
			std::vector<fd_entry> fds;
			// A list that does not decode becomes a string with the malformed marker, so the key
			// still has a valid JSON value.
			if (!decode_fdlist(v.data, v.len, &fds))
				return append_text_as_json(out, v, opt);
			*out += '[';
			for (size_t i = 0; i < fds.size(); i++) {
				if (i)
					*out += ',';
				*out += "{\"fd\":";
				append_decimal(out, fds[i].fd);
				*out += ",\"events\":";
				const size_t at = begin_json_text(out);
				append_flags(out, poll_flags, fds[i].flags);
				end_json_text(out, at);
				*out += '}';
			}
			*out += ']';
			return;
		}
		if (v.type == VT_BYTES) {
			if (v.fmt != FMT_HEX)
				return append_escaped_json(out, v.data, v.len, opt.max_bytes);
			*out += '"';
			append_hex_bytes(out, v.data, v.len, opt.max_bytes);
			*out += '"';
			return;
		}
		return append_text_as_json(out, v, opt);
	case VAL_SIGNED:
	case VAL_UNSIGNED:
		break;
	}
	// Values that have names become strings; other numbers stay JSON numbers in decimal whatever
	// their format. A descriptor of -100 without a name table is therefore -100 here, where the
	// text says AT_FDCWD.
	if (v.names || v.type == VT_SIGNAL || v.type == VT_SYSCALLID)
		return append_text_as_json(out, v, opt);
	if (v.cls == VAL_SIGNED)
		return append_decimal(out, v.s);
	append_decimal(out, v.u);
}

namespace {

const char *direction_of(uint32_t code) { return is_exit_event(code) ? "exit" : "enter"; }

} // namespace

std::string event_text(const record_view &view, uint32_t cpu, const format_options &opt)
{
	text_out s;
	s += time_text(view.hdr.timestamp_ns);
	s += " cpu=";
	append_decimal(&s, cpu);
	s += " tid=";
	append_decimal(&s, (int64_t)view.hdr.thread_id);
	s += ' ';
	s += view.event->name;
	s += ' ';
	s += direction_of(view.hdr.event_type);
	for (uint32_t i = 0; i < view.nparams; i++) {
		param_value v = decode_param(view, i);
		// Asked for every parameter, so hidden ones are dropped before their separator and name
		// are written.
		const param_form form = process_param_form(view, i, v, opt);
		if (form == param_form::hidden)
			continue;
		s += ' ';
		s += v.name;
		s += '=';
		if (form == param_form::custom)
			append_process_param_text(&s, view, i, v);
		else if (!append_file_value_text(&s, view, i, v) && !append_net_value_text(&s, view, i, v, opt))
			append_value_text(&s, v, opt);
	}
	return s.str();
}

void append_param_json(text_out *out, const record_view &view, uint32_t i, const param_value &v,
		       const format_options &opt)
{
	// The network form goes first and returns false when it does not apply; the generic form then
	// takes any value.
	if (!append_net_value_json(out, view, i, v, opt))
		append_value_json(out, v, opt);
}

std::string event_json(const record_view &view, uint32_t cpu, const format_options &opt)
{
	text_out s;
	s += "{\"ts\":";
	append_decimal(&s, (uint64_t)view.hdr.timestamp_ns);
	s += ",\"cpu\":";
	append_decimal(&s, cpu);
	s += ",\"tid\":";
	append_decimal(&s, (int64_t)view.hdr.thread_id);
	s += ",\"code\":";
	append_decimal(&s, (uint32_t)view.hdr.event_type);
	s += ",\"event\":";
	append_json_string(&s, view.event->name);
	s += ",\"dir\":\"";
	s += direction_of(view.hdr.event_type);
	s += "\",\"params\":{";
	for (uint32_t i = 0; i < view.nparams; i++) {
		param_value v = decode_param(view, i);
		const param_form form = process_param_form(view, i, v, opt);
		if (form == param_form::hidden)
			continue;
		append_json_key(&s, v.name, strlen(v.name));
		if (form == param_form::custom)
			append_process_param_json(&s, view, i, v);
		else
			append_param_json(&s, view, i, v, opt);
	}
	s += "}}";
	return s.str();
}

std::string bad_record_text(uint32_t cpu, const record_problem &why)
{
	char head[48];
	// The longest CPU number has ten digits, so this prefix always fits. The problem text is
	// joined outside the buffer.
	snprintf(head, sizeof head, "cpu=%u bad record: ", cpu);
	return head + describe_problem(why);
}

std::string bad_record_json(uint32_t cpu, const record_problem &why)
{
	// The ordered type keeps the keys as inserted, so "cpu" comes first.
	nlohmann::ordered_json j;
	j["cpu"] = cpu;
	j["error"] = "bad record";
	j["problem"] = describe_problem(why);
	return j.dump();
}

} // namespace orvik
