/*
 * Fuzzing the record check and the decoder.
 *
 * The first byte picks how the rest is used:
 *  - even: the bytes as they would sit in a ring, walked record by record;
 *    a refused record ends the walk (the reader resynchronises at head).
 *  - odd: a header is made for the event code in the next two bytes with
 *    the catalogue's parameter count, and the following bytes become the
 *    length table and the data, so the decoder's deeper paths are reached
 *    without the fuzzer having to guess a whole consistent header.
 * Every record that passes is formatted as text and as JSON.
 */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "orvik/format.h"
#include "orvik/record.h"
#include "tables/event_catalogue.h"

namespace {

void use(const uint8_t *p, size_t n)
{
	orvik::format_options opt;
	opt.max_bytes = 32;
	size_t pos = 0;
	while (pos < n) {
		orvik::record_view v;
		orvik::record_problem why{};
		if (orvik::parse_record(p + pos, n - pos, &v, &why) != orvik::REC_OK) {
			(void)orvik::bad_record_text(0, why);
			return;
		}
		(void)orvik::event_text(v, 1, opt);
		(void)orvik::event_json(v, 1, opt);
		pos += v.hdr.record_length;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	if ((data[0] & 1) == 0) {
		/* An exact-size copy, so ASan sees any read past the end. */
		std::vector<uint8_t> ring(data + 1, data + size);
		use(ring.data(), ring.size());
		return 0;
	}
	if (size < 3)
		return 0;
	uint16_t code = (uint16_t)((data[1] | data[2] << 8) % PPM_EVENT_COUNT);
	uint32_t n = g_event_info[code].nparams;
	const uint8_t *rest = data + 3;
	size_t rest_len = size - 3;
	/* Length table from the input, each length cut to what is left. */
	std::vector<uint8_t> rec(26 + 2 * n);
	size_t take = 0;
	for (uint32_t i = 0; i < n; i++) {
		uint16_t len = 0;
		if (rest_len >= 1) {
			len = rest[0] % 40;
			rest++;
			rest_len--;
		}
		memcpy(&rec[26 + 2 * i], &len, 2);
		take += len;
	}
	if (take > rest_len)
		take = rest_len;
	rec.insert(rec.end(), rest, rest + take);
	uint32_t total = (uint32_t)rec.size();
	uint64_t ts = 1;
	int64_t tid = 7;
	memcpy(&rec[0], &ts, 8);
	memcpy(&rec[8], &tid, 8);
	memcpy(&rec[16], &total, 4);
	memcpy(&rec[20], &code, 2);
	memcpy(&rec[22], &n, 4);
	use(rec.data(), rec.size());
	return 0;
}
