/*
 * Capture files kept as tcpdump users keep them: -w FILE rotated into
 * numbered files by size (-C) or time (-G), the last N kept (-W).
 *
 * The first file is FILE itself, the next FILE1, FILE2, ...; with a keep
 * count N the numbers cycle through 0 .. N-1 (FILE0 is then the first) and
 * a file is overwritten when its number comes round again, so at most N
 * exist. Each file is whole and readable alone: it starts with the header,
 * the process table of its moment and the choice of calls (what the
 * caller's open hook writes), and ends with the counters block (the close
 * hook), as a single file does.
 */
#ifndef ORVIK_LIB_RECORDS_CAPTURE_ROTATION_H
#define ORVIK_LIB_RECORDS_CAPTURE_ROTATION_H

#include <stdint.h>

#include <functional>
#include <string>

#include "orvik/capture_file.h"

namespace orvik {

struct rotation_limits {
	uint64_t max_bytes = 0;   /* -C: 0 for no size limit */
	uint64_t max_ns = 0;      /* -G: 0 for no time limit */
	uint32_t keep = 0;        /* -W: 0 keeps every file */
};

struct rotating_writer {
	capture_writer w;
	std::string base;
	capture_header hdr{};
	rotation_limits limits;
	uint32_t index = 0;       /* of the file open now */
	uint64_t files = 0;       /* files opened so far */
	uint64_t bytes = 0;       /* record bytes in the file open now */
	uint64_t opened_ns = 0;   /* when it was opened (the caller's clock) */
	std::function<bool(capture_writer *)> on_open;  /* the preamble of each file */
	std::function<bool(capture_writer *)> on_close; /* the closing blocks of each file */
	std::string error;
};

/* The name of file number index of base. */
std::string rotated_name(const std::string &base, uint32_t index, const rotation_limits &limits);

/* Opens the first file. */
bool rotating_open(rotating_writer *r, const std::string &base, const capture_header &hdr,
		   const rotation_limits &limits, uint64_t now_ns);

/* One record, after closing the file and opening the next when a limit is
 * reached. */
bool rotating_add_record(rotating_writer *r, uint32_t cpu, const uint8_t *rec, uint32_t len, uint64_t now_ns);

/* Ends the file open now (its closing blocks first). */
bool rotating_close(rotating_writer *r);

} // namespace orvik

#endif
