/*
 * Rotating capture files.
 */
#include "records/capture_rotation.h"

namespace orvik {

// Splits a stream of capture records over numbered files. rotating_open must run first; after it,
// rotating_add_record asks due whether the next record would break a limit, and if so closes the
// file, advances the index and opens the next one before writing. The index, byte count and
// opening time in rotating_writer carry the state between calls.
std::string rotated_name(const std::string &base, uint32_t index, const rotation_limits &limits)
{
	if (index == 0 && limits.keep == 0)
		return base;
	return base + std::to_string(index);
}

namespace {

bool open_file(rotating_writer *r, uint64_t now_ns)
{
	const std::string name = rotated_name(r->base, r->index, r->limits);
	if (!capture_create(&r->w, name.c_str(), r->hdr) || (r->on_open && !r->on_open(&r->w))) {
		r->error = r->w.error;
		return false;
	}
	r->files++;
	r->bytes = 0;
	r->opened_ns = now_ns;
	return true;
}

bool due(const rotating_writer *r, uint32_t len, uint64_t now_ns)
{
	if (r->bytes == 0)
		return false; /* never an empty file */
	// With max_bytes 100 and 90 bytes held, a record of 10 stays and one of 11 rotates; a record
	// above the limit gets a file to itself.
	if (r->limits.max_bytes && r->bytes + len > r->limits.max_bytes)
		return true;
	return r->limits.max_ns && now_ns - r->opened_ns >= r->limits.max_ns;
}

} // namespace

bool rotating_open(rotating_writer *r, const std::string &base, const capture_header &hdr,
		   const rotation_limits &limits, uint64_t now_ns)
{
	r->base = base;
	r->hdr = hdr;
	r->limits = limits;
	r->index = 0;
	r->files = 0;
	return open_file(r, now_ns);
}

bool rotating_close(rotating_writer *r)
{
	bool ok = !r->on_close || r->on_close(&r->w);
	// capture_close runs even after the hook has failed.
	if (!capture_close(&r->w) || !ok) {
		r->error = r->w.error;
		return false;
	}
	return true;
}

bool rotating_add_record(rotating_writer *r, uint32_t cpu, const uint8_t *rec, uint32_t len, uint64_t now_ns)
{
	const bool rotates = r->limits.max_bytes || r->limits.max_ns;
	if (!r->opened_ns)
		r->opened_ns = now_ns; /* the first file's clock starts with its first record */
	if (rotates && due(r, len, now_ns)) {
		if (!rotating_close(r))
			return false;
		r->index = r->limits.keep ? (r->index + 1) % r->limits.keep : r->index + 1;
		if (!open_file(r, now_ns))
			return false;
	}
	r->bytes += len;
	if (!capture_add_record(&r->w, cpu, rec, len)) {
		r->error = r->w.error;
		return false;
	}
	return true;
}

} // namespace orvik
