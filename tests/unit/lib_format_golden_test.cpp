/*
 * Every event of the catalogue, in several value mixes, formatted by each
 * form the library offers (the tool's text and JSON lines, the plain text
 * and JSON forms, the time columns) and compared byte for byte with the
 * lines recorded in golden/format_lines.txt.
 *
 * The records are built here from the catalogue's parameter types: fixed
 * widths from a table of awkward numbers (0, errors, AT_FDCWD, the top
 * bit, all bits), strings and byte buffers with quotes, backslashes,
 * control bytes, valid and invalid UTF-8, unterminated strings, argument
 * and cgroup lists, payloads longer than the byte limit, every address and
 * tuple family with malformed blocks, descriptor lists, every choice of a
 * dynamic parameter, and empty values. The process behind an event is
 * known, unknown, renamed to awkward bytes or in a container.
 *
 * A deliberate change of the output regenerates the file with
 * ORVIK_UPDATE_GOLDEN=1; its diff then shows every line that moved.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib_record_builder.h"
#include "format/event_line.h"
#include "orvik/format.h"
#include "tables/event_catalogue.h"

namespace {

using namespace orvik;

constexpr int VARIANTS = 4;

std::string zs(const std::string &s) { return s + std::string(1, '\0'); }

const uint64_t k_numbers[] = {
	0, 1, 3, (uint64_t)-2, 0x41, (uint64_t)-100, 0x80001, (uint64_t)-4095, 0x1ff,
	(uint64_t)-4096, 0x7fffffff, (uint64_t)-1, 0xdeadbeefcafef00dull, 1700000000123456789ull,
	0x8000000000000000ull, 12, 0x803, 0x10,
};

const std::string k_strings[] = {
	zs(""),
	zs("/etc/hostname"),
	zs("a \"quoted\" \\ back\nslash\t\x01\x1f\x7f end"),
	zs("caf\xc3\xa9 \xe2\x82\xac"),
	zs("bad \xff\xfe utf8"),
	"unterminated",
	zs("/srv/www/a file"),
};

std::vector<std::string> byte_buffers()
{
	std::string binary;
	for (int i = 0; i < 200; i++)
		binary += (char)(i * 7);
	return {
		"GET /index.html HTTP/1.1\r\nHost: example\r\n\r\n",
		binary,
		zs("-l") + zs("/tmp") + "last",
		zs("cpuset=/") + zs("memory=/user.slice/a b") + zs("noeq") + zs("x=\xc3\xa9"),
		"\xc3\xa9\xff text \"q\" \\",
		"hello\n",
		std::string(1, '\0'),
	};
}

std::vector<uint8_t> le_bytes(uint64_t v, unsigned width)
{
	std::vector<uint8_t> b(width);
	for (unsigned i = 0; i < width; i++)
		b[i] = (uint8_t)(v >> (8 * i));
	return b;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

std::vector<uint8_t> v6(std::initializer_list<uint8_t> head, std::initializer_list<uint8_t> tail)
{
	std::vector<uint8_t> a(16, 0);
	std::copy(head.begin(), head.end(), a.begin());
	std::copy(tail.begin(), tail.end(), a.end() - (long)tail.size());
	return a;
}

std::vector<std::vector<uint8_t>> sockaddrs()
{
	std::vector<uint8_t> unix_path{ 1 };
	for (char c : zs("/run/x \"s\""))
		unix_path.push_back((uint8_t)c);
	return {
		sockaddr_in_block(ipv4(10, 0, 0, 1), 5000),
		cat(cat({ 10 }, v6({}, { 1 })), le_bytes(53, 2)),
		cat(cat({ 10 }, v6({}, { 0xff, 0xff, 127, 0, 0, 1 })), le_bytes(8080, 2)),
		cat(cat({ 10 }, v6({ 0x20, 0x01, 0x0d, 0xb8 }, { 0, 1, 0, 0, 0, 0, 0, 1 })), le_bytes(443, 2)),
		unix_path,
		{ 1, 0 },
		{ 2, 1, 2 },
		{ 99, 1, 2, 3 },
	};
}

std::vector<std::vector<uint8_t>> tuples()
{
	std::vector<uint8_t> unix_tuple = cat(cat({ 1 }, le_bytes(0xffff000012345678ull, 8)), le_bytes(0x9abc, 8));
	for (char c : zs("/run/sock"))
		unix_tuple.push_back((uint8_t)c);
	return {
		tuple_in_block(ipv4(127, 0, 0, 1), 40000, ipv4(127, 0, 0, 1), 8080),
		cat(cat(cat(cat({ 10 }, v6({}, { 1 })), le_bytes(1, 2)), v6({ 0xfe, 0x80 }, { 2 })), le_bytes(65535, 2)),
		unix_tuple,
		cat(cat({ 1 }, le_bytes(1, 8)), cat(le_bytes(2, 8), { 0 })),
		{ 2, 0, 0 },
	};
}

std::vector<std::vector<uint8_t>> fdlists()
{
	return {
		cat(cat(le_bytes(2, 2), cat(le_bytes(3, 8), le_bytes(0x1, 2))), cat(le_bytes((uint64_t)-1, 8), le_bytes(0x19, 2))),
		le_bytes(0, 2),
		{ 5, 0, 1 },
	};
}

/* The bytes of one value of type t, the k-th of its kind. */
std::vector<uint8_t> value_of(uint32_t t, unsigned k)
{
	if (uint32_t w = fixed_width_of(t))
		return le_bytes(k_numbers[k % (sizeof k_numbers / sizeof k_numbers[0])], w);
	switch (t) {
	case VT_STRING: case VT_PATH: case VT_RELPATH: {
		const std::string &s = k_strings[k % (sizeof k_strings / sizeof k_strings[0])];
		return std::vector<uint8_t>(s.begin(), s.end());
	}
	case VT_BYTES: {
		static const std::vector<std::string> b = byte_buffers();
		const std::string &s = b[k % b.size()];
		return std::vector<uint8_t>(s.begin(), s.end());
	}
	case VT_SOCKADDR: {
		static const std::vector<std::vector<uint8_t>> a = sockaddrs();
		return a[k % a.size()];
	}
	case VT_SOCKTUPLE: {
		static const std::vector<std::vector<uint8_t>> a = tuples();
		return a[k % a.size()];
	}
	case VT_FDLIST: {
		static const std::vector<std::vector<uint8_t>> a = fdlists();
		return a[k % a.size()];
	}
	default:
		return { 0xde, 0xad, (uint8_t)k };
	}
}

/* Parameter i of event code in variant v; variant 3 leaves every other
 * value empty. */
std::vector<uint8_t> param_bytes(const param_descriptor &d, uint32_t code, int v, unsigned i)
{
	if (v == 3 && (i & 1))
		return {};
	const unsigned k = (unsigned)v * 5 + i * 3 + code;
	if (d.type == VT_DYNAMIC) {
		const unsigned choice = (unsigned)(v + (int)i) % d.ninfo;
		const param_descriptor &inner = static_cast<const param_descriptor *>(d.info)[choice];
		return cat({ (uint8_t)choice }, value_of(inner.type, k));
	}
	return value_of(d.type, k);
}

std::string fd_text_of(void *, int64_t fd)
{
	if (fd == 3)
		return "/etc/hostname";
	if (fd == 1)
		return "TCP 127.0.0.1:40000->127.0.0.1:8080";
	return "";
}

process_info process_for(int v)
{
	process_info p;
	p.pid = 40 + v;
	switch (v) {
	case 0: p.comm = "cat"; p.cwd = "/srv/www"; break;
	case 1: p.comm = "a \"q\" \\ \xc3\xa9"; p.container = "0123456789ab"; break;
	case 2: p.comm = "bad\xff\x01"; p.cwd = "/tmp/\"x\""; break;
	default: break;
	}
	return p;
}

/* All lines of the cases, in order, each prefixed by its case. The append
 * forms, fed the same events into one buffer, must give the same lines:
 * *appended and *returned collect both. */
std::string all_lines(std::string *appended, std::string *returned)
{
	std::ostringstream out;
	const time_style styles[] = { TS_UTC, TS_LOCAL, TS_REL, TS_DELTA, TS_EPOCH };
	for (int v = 0; v < VARIANTS; v++) {
		time_column clock;
		clock.style = styles[v];
		time_column clock2;
		clock2.style = styles[(v + 4) % 5];
		time_column clock3;
		clock3.style = clock.style;
		format_options opt;
		opt.max_bytes = v == 2 ? 0 : (v == 1 ? 16 : 80);
		opt.print_env = v & 1;
		if (v != 3) {
			opt.fd_text = fd_text_of;
			opt.fd_ctx = nullptr;
		}
		const process_info proc = process_for(v);
		for (uint32_t code = 0; code < PPM_EVENT_COUNT; code++) {
			const event_descriptor &e = g_event_info[code];
			if (e.flags & EVF_PLACEHOLDER)
				continue;
			test_record r((uint16_t)code);
			r.tid = 41 + v;
			r.ts = 1700000000123456789ull + (uint64_t)code * 1000003ull * (uint64_t)(v + 1);
			for (uint32_t i = 0; i < e.nparams; i++)
				r.raw(param_bytes(e.params[i], code, v, i));
			const std::vector<uint8_t> bytes = r.build();
			record_view view;
			const std::string tag = std::to_string(code) + "/" + std::to_string(v) + " ";
			if (parse_record(bytes.data(), bytes.size(), &view) != REC_OK) {
				out << tag << "unparsed\n";
				continue;
			}
			const process_info *p = v == 3 ? nullptr : &proc;
			const int64_t duration = (code % 3 == 0) ? -1 : (int64_t)(code * 1234567ull);
			const uint32_t cpu = code % 7;
			const std::string line = event_line(view, cpu, next_time_text(&clock, r.ts), p, opt, duration);
			const std::string json = event_json_line(view, cpu, p, opt, duration);
			out << tag << "L " << line << '\n';
			out << tag << "J " << json << '\n';
			*returned += line + '\n' + json + '\n';
			append_event_line(appended, &clock3, view, cpu, p, opt, duration);
			*appended += '\n';
			append_event_json_line(appended, view, cpu, p, opt, duration);
			*appended += '\n';
			if (code % 4 == (uint32_t)v) {
				out << tag << "t " << event_text(view, cpu, opt) << '\n';
				out << tag << "j " << event_json(view, cpu, opt) << '\n';
				out << tag << "c " << next_time_text(&clock2, r.ts) << '\n';
			}
		}
	}
	record_problem why{ REC_BAD_WIDTH, 2, 3, 8 };
	ppm_event_header h{};
	h.thread_id = 77;
	h.event_type = 307;
	h.record_length = 99;
	h.param_count = 7;
	out << "bad L " << bad_record_line("22:13:20.123456789", 1, &h, why) << '\n';
	out << "bad L " << bad_record_line("22:13:20.123456789", 1, nullptr, why) << '\n';
	out << "bad t " << bad_record_text(1, why) << '\n';
	out << "bad j " << bad_record_json(1, why) << '\n';
	return out.str();
}

std::string golden_path()
{
	std::string here = __FILE__;
	return here.substr(0, here.rfind('/')) + "/golden/format_lines.txt";
}

struct tz_override {
	std::string old;
	bool had;
	explicit tz_override(const char *tz)
	{
		const char *o = getenv("TZ");
		had = o != nullptr;
		if (had)
			old = o;
		setenv("TZ", tz, 1);
		tzset();
	}
	~tz_override()
	{
		if (had)
			setenv("TZ", old.c_str(), 1);
		else
			unsetenv("TZ");
		tzset();
	}
};

TEST(LibFormatGolden, EveryEventInEveryFormMatchesTheRecordedLines)
{
	tz_override tz("UTC");
	std::string appended = "kept:", returned = "kept:";
	const std::string got = all_lines(&appended, &returned);
	EXPECT_TRUE(appended == returned) << "the append forms differ from the string forms";
	if (getenv("ORVIK_UPDATE_GOLDEN")) {
		std::ofstream(golden_path(), std::ios::binary) << got;
		GTEST_SKIP() << "rewrote " << golden_path();
	}
	std::ifstream in(golden_path(), std::ios::binary);
	ASSERT_TRUE(in.good()) << golden_path();
	std::stringstream want_s;
	want_s << in.rdbuf();
	const std::string want = want_s.str();

	std::istringstream g(got), w(want);
	std::string gl, wl;
	size_t line = 0, wrong = 0;
	while (true) {
		const bool more_g = (bool)std::getline(g, gl);
		const bool more_w = (bool)std::getline(w, wl);
		if (!more_g && !more_w)
			break;
		line++;
		if (gl != wl && ++wrong <= 10)
			ADD_FAILURE() << "line " << line << "\n  want: " << wl << "\n  got:  " << gl;
		if (!more_g || !more_w) {
			ADD_FAILURE() << "the outputs differ in length at line " << line;
			break;
		}
	}
	EXPECT_EQ(wrong, 0u);
	/* The mix reaches the kinds it was built for. */
	EXPECT_EQ(got.find(" unparsed\n"), std::string::npos);
	for (const char *seen : { "caf\xc3\xa9", "\xef\xbf\xbd", "fd=3</etc/hostname>", "[::ffff:127.0.0.1]:8080",
				  "<malformed", "\"tuple\":{\"family\":\"AF_INET6\"", "-1 ENOENT", "<enter>", "AT_FDCWD",
				  "\"duration_ns\":", "<empty>", "\"container\":\"0123456789ab\"" })
		EXPECT_NE(want.find(seen), std::string::npos) << "no line shows " << seen;
}

} // namespace

namespace {

/* The JSON lines write each parameter as one key of "params": a name given
 * twice in one event would make a line with a repeated key. */
TEST(LibFormatGolden, NoEventNamesAParameterTwice)
{
	for (uint32_t code = 0; code < PPM_EVENT_COUNT; code++) {
		const event_descriptor &e = g_event_info[code];
		for (uint32_t i = 0; i < e.nparams; i++)
			for (uint32_t j = i + 1; j < e.nparams; j++)
				EXPECT_STRNE(e.params[i].name, e.params[j].name) << e.name << " (" << code << ")";
	}
}

} // namespace
