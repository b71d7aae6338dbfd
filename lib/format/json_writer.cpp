/*
 * JSON strings as the JSON library's serializer writes them (json_writer.h).
 */
#include "format/json_writer.h"

#include <string.h>

#include <nlohmann/json.hpp>

namespace orvik {

namespace {

/* What the serializer writes for an ASCII byte: the byte, or its escape.
 * 0 where the byte stands for itself. */
struct ascii_escapes {
	char text[128][7];
	constexpr ascii_escapes() : text()
	{
		const char digits[] = "0123456789abcdef";
		for (int c = 0; c < 0x20; c++) {
			const char esc[7] = { '\\', 'u', '0', '0', digits[c >> 4], digits[c & 15], 0 };
			for (int i = 0; i < 7; i++)
				text[c][i] = esc[i];
		}
		const struct { char c; char e; } shorts[] = {
			{ '"', '"' }, { '\\', '\\' }, { '\b', 'b' }, { '\f', 'f' }, { '\n', 'n' }, { '\r', 'r' }, { '\t', 't' },
		};
		for (auto s : shorts) {
			text[(int)s.c][0] = '\\';
			text[(int)s.c][1] = s.e;
			for (int i = 2; i < 7; i++)
				text[(int)s.c][i] = 0;
		}
	}
};
constexpr ascii_escapes k_escapes;

/* Printable ASCII but the quote and the backslash: written as it is. */
bool plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

/* Outside ASCII: the serializer itself, which checks the UTF-8. */
void append_through_library(text_out *out, const char *p, size_t n)
{
	*out += nlohmann::ordered_json(std::string(p, n)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void append_json_string(text_out *out, const char *p, size_t n)
{
	const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
	const size_t start = out->size();
	*out += '"';
	size_t i = 0;
	while (i < n) {
		size_t run = i;
		while (run < n && plain(u[run]))
			run++;
		out->append(p + i, run - i);
		if (run == n)
			break;
		if (u[run] >= 0x80) {
			out->resize(start);
			append_through_library(out, p, n);
			return;
		}
		*out += k_escapes.text[u[run]];
		i = run + 1;
	}
	*out += '"';
}

size_t begin_json_text(text_out *out)
{
	*out += '"';
	return out->size();
}

void end_json_text(text_out *out, size_t begin)
{
	bool clean = true;
	for (size_t i = begin; i < out->size() && clean; i++)
		clean = plain((unsigned char)(*out)[i]);
	if (clean) {
		*out += '"';
		return;
	}
	static thread_local std::string raw;
	raw.assign(out->data() + begin, out->size() - begin);
	out->resize(begin - 1);
	append_json_string(out, raw.data(), raw.size());
}

void append_json_key(text_out *out, const char *key, size_t n)
{
	const char last = out->empty() ? '{' : out->back();
	if (last != '{' && last != '[')
		*out += ',';
	append_json_string(out, key, n);
	*out += ':';
}

} // namespace orvik
