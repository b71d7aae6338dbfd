/*
 * Fuzzing the capture-file reader.
 *
 * The first byte picks how the rest is used: even, as a whole file; odd,
 * as the blocks behind a valid header (a capture of 4 CPUs), so the block
 * and record paths are reached at once. Every record read is formatted.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "orvik/capture_file.h"
#include "orvik/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	std::vector<uint8_t> file;
	if (data[0] & 1) {
		orvik::capture_header h = orvik::capture_header_for(4);
		const uint8_t *p = reinterpret_cast<const uint8_t *>(&h);
		file.assign(p, p + sizeof h);
	}
	file.insert(file.end(), data + 1, data + size);
	if (file.empty())
		return 0;
	FILE *f = fmemopen(file.data(), file.size(), "rb");
	if (!f)
		return 0;
	orvik::capture_reader r;
	if (orvik::capture_open_stream(&r, f)) {
		orvik::format_options opt;
		opt.max_bytes = 16;
		orvik::capture_item item;
		for (int n = 0; n < 100000; n++) {
			orvik::capture_status st = orvik::capture_next(&r, &item);
			if (st == orvik::CAP_END || st == orvik::CAP_ERROR)
				break;
			if (st == orvik::CAP_RECORD) {
				(void)orvik::event_text(item.view, item.cpu, opt);
				(void)orvik::event_json(item.view, item.cpu, opt);
			} else if (st == orvik::CAP_BAD_RECORD) {
				(void)orvik::bad_record_json(item.cpu, item.why);
			}
		}
	}
	orvik::capture_end(&r);
	fclose(f);
	return 0;
}
