/*
 * Capture file writer and reader.
 */
#include "orvik/capture_file.h"

#include <errno.h>
#include <string.h>

#include "tables/ioctl_abi.h"

namespace orvik {

// Writes and reads capture files: a fixed header, then blocks that each carry a type, a CPU and a
// length. The writer gathers records of one CPU into a block and flushes it before any block of
// another type, so the file keeps the order of the calls; its first failure sticks and makes later
// writes fail. The reader checks the header once, then capture_next hands out one record or one
// whole block per call. Every writer ends with capture_close and every reader with capture_end.
capture_header capture_header_for(uint32_t cpu_count)
{
	capture_header h{};
	memcpy(h.magic, CAPTURE_MAGIC, 8);
	h.format_version = CAPTURE_FORMAT_VERSION;
	h.header_bytes = CAPTURE_HEADER_BYTES;
	h.schema_version = PPM_SCHEMA_VERSION;
	h.api_version = PPM_API_VERSION;
	h.cpu_count = cpu_count;
	return h;
}

ppm_ring_info counters_since(const ppm_ring_info &now, const ppm_ring_info &then)
{
	// Starting from a copy of now keeps now's value in any field that the counter list does not
	// name.
	ppm_ring_info d = now;
#define ORVIK_COUNTER_DIFFERENCE(field, offset, key, name) d.field = now.field - then.field;
	PPM_RING_COUNTERS(ORVIK_COUNTER_DIFFERENCE)
#undef ORVIK_COUNTER_DIFFERENCE
	return d;
}

/* ---- writing ------------------------------------------------------------------ */

namespace {

bool put(capture_writer *w, const void *p, size_t n)
{
	// After a failure nothing more is written, so the error text stays that of the first one.
	if (w->failed)
		return false;
	if (fwrite(p, 1, n, w->f) != n) {
		w->failed = true;
		w->error = std::string("write failed: ") + strerror(errno);
		return false;
	}
	return true;
}

bool put_block(capture_writer *w, uint32_t type, uint32_t cpu, const void *p, uint32_t len)
{
	// capture_next reads these three words back in the same order.
	uint32_t bh[3] = { type, cpu, len };
	return put(w, bh, sizeof bh) && put(w, p, len);
}

bool flush_block(capture_writer *w)
{
	if (w->block.empty())
		return !w->failed;
	bool ok = put_block(w, CAPTURE_BLOCK_RECORDS, w->block_cpu, w->block.data(), (uint32_t)w->block.size());
	w->block.clear();
	return ok;
}

} // namespace

bool capture_create(capture_writer *w, const char *path, const capture_header &h)
{
	*w = capture_writer{};
	if (!strcmp(path, "-")) {
		// stdout is flushed by capture_close but not closed.
		w->f = stdout;
		w->owns_file = false;
	} else {
		w->f = fopen(path, "wb");
	}
	if (!w->f) {
		w->failed = true;
		w->error = std::string("cannot create ") + path + ": " + strerror(errno);
		return false;
	}
	/* Large stdio buffer: few writes, each of them an event of our own. */
	setvbuf(w->f, nullptr, _IOFBF, 1 << 20);
	w->block.reserve(CAPTURE_WRITE_BLOCK_BYTES);
	return put(w, &h, sizeof h);
}

bool capture_add_record(capture_writer *w, uint32_t cpu, const uint8_t *rec, uint32_t len)
{
	if (w->failed)
		return false;
	// A block header names one CPU, so a record of another CPU starts a new block, as does one
	// that would not fit.
	if (!w->block.empty() && (cpu != w->block_cpu || w->block.size() + len > CAPTURE_WRITE_BLOCK_BYTES))
		if (!flush_block(w))
			return false;
	// A record larger than a whole block gets a block of its own. The buffer is empty by now,
	// since the test above flushed it, so the order holds.
	if (len > CAPTURE_WRITE_BLOCK_BYTES)
		return put_block(w, CAPTURE_BLOCK_RECORDS, cpu, rec, len);
	w->block_cpu = cpu;
	w->block.insert(w->block.end(), rec, rec + len);
	return true;
}

bool capture_add_counters(capture_writer *w, uint32_t cpu, const ppm_ring_info &counters)
{
	return flush_block(w) && put_block(w, CAPTURE_BLOCK_COUNTERS, cpu, &counters, sizeof counters);
}

bool capture_add_processes(capture_writer *w, const std::string &table)
{
	// capture_next stops with an error at a block above this size, so writing it would cost
	// everything after it.
	if (table.size() > CAPTURE_MAX_BLOCK_BYTES)
		return true; /* a table that large is left out: the events still decode */
	return flush_block(w) && put_block(w, CAPTURE_BLOCK_PROCESSES, 0, table.data(), (uint32_t)table.size());
}

bool capture_add_descriptors(capture_writer *w, const std::string &tables)
{
	if (tables.size() > CAPTURE_MAX_BLOCK_BYTES)
		return true; /* as the process table: left out, the events still decode */
	return flush_block(w) && put_block(w, CAPTURE_BLOCK_DESCRIPTORS, 0, tables.data(), (uint32_t)tables.size());
}

bool capture_add_more_counters(capture_writer *w, uint32_t cpu, const capture_more_counters &more)
{
	const uint64_t words[1] = { more.drop_filler };
	return flush_block(w) && put_block(w, CAPTURE_BLOCK_MORE_COUNTERS, cpu, words, sizeof words);
}

bool capture_add_selection(capture_writer *w, uint32_t tracepoints, const std::vector<uint32_t> &calls)
{
	std::vector<uint32_t> body;
	// The first word is the tracepoints and the rest are the calls: three calls make a body of 16
	// bytes.
	body.push_back(tracepoints);
	body.insert(body.end(), calls.begin(), calls.end());
	return flush_block(w) &&
	       put_block(w, CAPTURE_BLOCK_SELECTION, 0, body.data(), (uint32_t)(body.size() * sizeof(uint32_t)));
}

bool capture_close(capture_writer *w)
{
	if (!w->f)
		return false;
	// Data may still sit in the buffers, so a full disk can show up only here. The file is closed
	// even after a failure, and the result is true only if every step and every earlier write
	// succeeded.
	bool ok = flush_block(w);
	if (fflush(w->f) != 0 && !w->failed) {
		w->failed = true;
		w->error = std::string("write failed: ") + strerror(errno);
	}
	if (w->owns_file && fclose(w->f) != 0 && !w->failed) {
		w->failed = true;
		w->error = std::string("close failed: ") + strerror(errno);
	}
	w->f = nullptr;
	return ok && !w->failed;
}

/* ---- reading ------------------------------------------------------------------- */

namespace {

/* fread that goes on after a signal interrupted it (a handler without
 * SA_RESTART would otherwise cut a pipe's stream there). */
size_t read_some(void *p, size_t n, FILE *f)
{
	size_t got = 0;
	while (got < n) {
		// Bytes that arrived before the interruption are counted, and the next round continues
		// behind them.
		got += fread(static_cast<uint8_t *>(p) + got, 1, n - got, f);
		if (got == n || !ferror(f) || errno != EINTR)
			break;
		// The error flag is sticky and has to be cleared before the retry.
		clearerr(f);
	}
	return got;
}

bool read_exact(capture_reader *r, void *p, size_t n, size_t *got)
{
	*got = read_some(p, n, r->f);
	return *got == n;
}

/* Reads a block of len bytes in steps, so a damaged length costs no more
 * memory than the file really holds. */
bool read_block(capture_reader *r, uint32_t len, size_t *got)
{
	constexpr size_t step = 64 * 1024;
	r->block.clear();
	*got = 0;
	while (*got < len) {
		// A len of 150000 is read as 65536, 65536 and 18928 bytes; on a short read the block
		// shrinks to what really came.
		size_t want = len - *got < step ? len - *got : step;
		r->block.resize(*got + want);
		size_t n = read_some(r->block.data() + *got, want, r->f);
		*got += n;
		if (n < want) {
			r->block.resize(*got);
			return false;
		}
	}
	return true;
}

bool refuse(capture_reader *r, std::string msg)
{
	r->error = std::move(msg);
	return false;
}

std::string version_text(uint64_t v)
{
	return std::to_string(ppm_version_major(v)) + "." + std::to_string(ppm_version_minor(v)) + "." +
	       std::to_string(ppm_version_patch(v));
}

bool check_header(capture_reader *r)
{
	capture_header &h = r->hdr;
	size_t got;
	if (!read_exact(r, &h, sizeof h, &got)) {
		// Eight bytes are enough to tell a foreign file from a capture that was cut short.
		if (got >= 8 && memcmp(h.magic, CAPTURE_MAGIC, 8) != 0)
			return refuse(r, "not an orvik capture file (bad magic)");
		return refuse(r, "file too short for a capture header (" + std::to_string(got) + " bytes)");
	}
	if (memcmp(h.magic, CAPTURE_MAGIC, 8) != 0)
		return refuse(r, "not an orvik capture file (bad magic)");
	if (h.format_version != CAPTURE_FORMAT_VERSION)
		return refuse(r, "capture format version " + std::to_string(h.format_version) +
					 ", this build reads version " + std::to_string(CAPTURE_FORMAT_VERSION));
	if (h.header_bytes < CAPTURE_HEADER_BYTES || h.header_bytes > CAPTURE_MAX_HEADER_BYTES)
		return refuse(r, "capture header of " + std::to_string(h.header_bytes) + " bytes");
	// Only the major version has to match.
	if (ppm_version_major(h.schema_version) != ppm_version_major(PPM_SCHEMA_VERSION))
		return refuse(r, "the records follow event schema " + version_text(h.schema_version) +
					 "; this build decodes schema " + version_text(PPM_SCHEMA_VERSION));
	if (h.cpu_count == 0 || h.cpu_count > CAPTURE_MAX_CPUS)
		return refuse(r, "capture of " + std::to_string(h.cpu_count) + " CPUs");
	// The strings come from the file and may lack their terminator.
	h.driver_version[sizeof h.driver_version - 1] = 0;
	h.kernel_release[sizeof h.kernel_release - 1] = 0;
	/* Header fields of later versions are skipped. */
	for (uint32_t extra = h.header_bytes - CAPTURE_HEADER_BYTES; extra > 0; extra--)
		if (fgetc(r->f) == EOF)
			return refuse(r, "capture header cut short");
	r->offset = h.header_bytes;
	return true;
}

} // namespace

bool capture_open_stream(capture_reader *r, FILE *f)
{
	*r = capture_reader{};
	r->f = f;
	return check_header(r);
}

bool capture_open(capture_reader *r, const char *path)
{
	if (!strcmp(path, "-"))
		return capture_open_stream(r, stdin);
	FILE *f = fopen(path, "rb");
	if (!f) {
		*r = capture_reader{};
		r->error = strerror(errno);
		return false;
	}
	bool ok = capture_open_stream(r, f);
	// Set after capture_open_stream, which resets the whole reader. A file with a refused header
	// is still open here, so capture_end is needed after a failure as well.
	r->owns_file = true;
	return ok;
}

namespace {

/* After a refused record at pos: the next offset where a record passes
 * the check, or the end of the block. */
size_t next_good_record(const capture_reader *r, size_t pos)
{
	record_view v;
	// Starting one byte past the refused record guarantees progress.
	for (size_t q = pos + 1; q + sizeof(ppm_event_header) <= r->block.size(); q++)
		if (parse_record(r->block.data() + q, r->block.size() - q, &v) == REC_OK)
			return q;
	return r->block.size();
}

} // namespace

capture_status capture_next(capture_reader *r, capture_item *item)
{
	for (;;) {
		if (r->done)
			return CAP_END;
		// What is left of the current records block is served before anything more is read from
		// the file.
		if (r->pos < r->block.size()) {
			item->cpu = r->block_cpu;
			if (parse_record(r->block.data() + r->pos, r->block.size() - r->pos, &item->view, &item->why) != REC_OK) {
				size_t next = next_good_record(r, r->pos);
				item->skipped = next - r->pos;
				r->skipped_bytes += item->skipped;
				r->bad_records++;
				r->pos = next;
				return CAP_BAD_RECORD;
			}
			r->pos += item->view.hdr.record_length;
			return CAP_RECORD;
		}
		// The records of a shortened block have been handed out by now, so the error kept for it
		// is due. With done set, later calls give CAP_END.
		if (!r->cut.empty()) {
			r->done = true;
			r->error = r->cut;
			return CAP_ERROR;
		}
		uint32_t bh[3];
		size_t got;
		if (!read_exact(r, bh, sizeof bh, &got)) {
			r->done = true;
			// Only a file that ends exactly between two blocks, without a read error, ended
			// properly; part of a header is an error.
			if (got == 0 && !ferror(r->f))
				return CAP_END;
			r->error = "truncated block header at offset " + std::to_string(r->offset);
			return CAP_ERROR;
		}
		uint32_t type = bh[0], cpu = bh[1], len = bh[2];
		// Checked before any of the body is read.
		if (len > CAPTURE_MAX_BLOCK_BYTES) {
			r->done = true;
			r->error = "block of " + std::to_string(len) + " bytes at offset " + std::to_string(r->offset);
			return CAP_ERROR;
		}
		if (cpu >= r->hdr.cpu_count) {
			r->done = true;
			r->error = "block of CPU " + std::to_string(cpu) + " in a capture of " +
				   std::to_string(r->hdr.cpu_count) + " CPUs, at offset " + std::to_string(r->offset);
			return CAP_ERROR;
		}
		r->pos = 0;
		if (!read_block(r, len, &got)) {
			std::string msg = "block at offset " + std::to_string(r->offset) + " cut short (" +
					  std::to_string(got) + " of " + std::to_string(len) + " bytes)";
			if (type != CAPTURE_BLOCK_RECORDS) {
				r->done = true;
				r->block.clear();
				r->error = msg;
				return CAP_ERROR;
			}
			/* Its whole records first, then the error. */
			r->cut = msg;
			r->block_cpu = cpu;
			continue;
		}
		// Advanced only after a complete block, so the messages above give the offset where the
		// failing block starts.
		r->offset += CAPTURE_BLOCK_HEADER_BYTES + len;
		r->block_cpu = cpu;
		if (type == CAPTURE_BLOCK_RECORDS)
			continue;
		std::vector<uint8_t> body;
		// Taking the body out leaves r->block empty; otherwise the next call would parse these
		// bytes as records.
		body.swap(r->block);
		r->pos = 0;
		if (type == CAPTURE_BLOCK_COUNTERS) {
			if (len != sizeof(ppm_ring_info)) {
				r->done = true;
				r->error = "counters block of " + std::to_string(len) + " bytes";
				return CAP_ERROR;
			}
			item->cpu = cpu;
			memcpy(&item->counters, body.data(), sizeof item->counters);
			r->counters_seen = true;
			return CAP_COUNTERS;
		}
		if (type == CAPTURE_BLOCK_PROCESSES) {
			item->cpu = cpu;
			item->processes.swap(body);
			return CAP_PROCESSES;
		}
		if (type == CAPTURE_BLOCK_DESCRIPTORS) {
			item->cpu = cpu;
			item->descriptors.swap(body);
			return CAP_DESCRIPTORS;
		}
		if (type == CAPTURE_BLOCK_MORE_COUNTERS && len >= 8) {
			/* Counters a later version appends are skipped. */
			item->cpu = cpu;
			item->more = capture_more_counters{};
			memcpy(&item->more.drop_filler, body.data(), 8);
			return CAP_MORE_COUNTERS;
		}
		// A block that fails its length test here, or in the test above, is passed over like an
		// unknown type, and the loop goes on to the next header.
		if (type == CAPTURE_BLOCK_SELECTION && len >= 4 && len % 4 == 0) {
			std::vector<uint32_t> words(len / 4);
			memcpy(words.data(), body.data(), len);
			item->cpu = cpu;
			item->tracepoints = words[0];
			item->calls.assign(words.begin() + 1, words.end());
			return CAP_SELECTION;
		}
		/* A block type of a later version: skipped. */
	}
}

void capture_end(capture_reader *r)
{
	// A stream the caller passed in, or stdin, stays open. With f cleared, a second call closes
	// nothing.
	if (r->f && r->owns_file)
		fclose(r->f);
	r->f = nullptr;
	r->block.clear();
}

} // namespace orvik
