/*
 * Capture files: raw records as the rings held them, with a small header
 * that says what they are, so a capture made on one machine decodes on any
 * other.
 *
 * Layout (little-endian):
 *   header, header_bytes long (128 in version 1):
 *      0 magic "ORVIKCAP"          8 format version (u32)
 *     12 header_bytes (u32)       16 event-schema version of the records (u64)
 *     24 control-interface version (u64)
 *     32 possible CPUs of the capturing machine (u32)
 *     36 flags (u32): the module's opt-in settings the capture ran with
 *        (PPM_EXTRA_ bits of tables/ioctl_abi.h: complete generic exits,
 *        entry events of every call); 0 for the default records
 *     40 CLOCK_BOOTTIME at the start (ns)   48 CLOCK_REALTIME at that moment (ns)
 *     56 ring data size (u64)     64 driver version (16 bytes, NUL-padded)
 *     80 kernel release (48 bytes, NUL-padded)
 *   then blocks, each: type (u32), cpu (u32), length (u32), length bytes:
 *     type 1: one or more whole records of that CPU, in capture order
 *     type 2: that CPU's ring counters at the end (a ppm_ring_info, 128 bytes)
 *     type 3: the processes known when the capture started, one JSON object
 *             a line (pid, ppid, comm, exe, uid, cgroup, tids); cpu 0
 *     type 4: the calls and tracepoints the person chose (u32 tracepoint
 *             bits, then the calls' native numbers as u32); cpu 0. The file
 *             also holds the process events the process table needs; a
 *             replay shows only the chosen ones unless asked otherwise.
 *     type 5: the descriptors known when the file was started, one JSON
 *             object a line (pid, fds: fd, kind, path, ...); cpu 0. With
 *             it the file holds the descriptor events -y needs.
 *     type 6: that CPU's counters beyond the ring-info record (u64 each:
 *             the events dropped because their filler failed; later
 *             versions may append more), written with its counters block.
 *   Each file's counters are what changed while it was open: for a single
 *   file the whole capture, for one of a rotation its own stretch.
 *   Blocks of other types are skipped, so later versions can add some.
 *
 * Damage: a record that fails the check is reported once, and the reader
 * looks for the next record that passes it, byte by byte, counting the
 * bytes it skipped; a block cut short (the end of a file that was being
 * written) gives every whole record it holds before the error. A file that
 * ends cleanly but without the counters blocks the writer puts last was
 * cut short at a block boundary (capture_reader::counters_seen tells).
 *
 * The reader trusts nothing: every size is checked before it is used and
 * every record passes the record check before it is handed out.
 */
#ifndef ORVIK_LIB_CAPTURE_FILE_H
#define ORVIK_LIB_CAPTURE_FILE_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "orvik/record.h"
#include "tables/event_abi.h"

namespace orvik {

constexpr char CAPTURE_MAGIC[8] = { 'O', 'R', 'V', 'I', 'K', 'C', 'A', 'P' };
constexpr uint32_t CAPTURE_FORMAT_VERSION = 1;
constexpr uint32_t CAPTURE_HEADER_BYTES = 128;
constexpr uint32_t CAPTURE_MAX_HEADER_BYTES = 4096;
constexpr uint32_t CAPTURE_MAX_CPUS = 4096;
constexpr uint32_t CAPTURE_BLOCK_RECORDS = 1;
constexpr uint32_t CAPTURE_BLOCK_COUNTERS = 2;
constexpr uint32_t CAPTURE_BLOCK_PROCESSES = 3;
constexpr uint32_t CAPTURE_BLOCK_SELECTION = 4;
constexpr uint32_t CAPTURE_BLOCK_DESCRIPTORS = 5;
constexpr uint32_t CAPTURE_BLOCK_MORE_COUNTERS = 6;
constexpr uint32_t CAPTURE_BLOCK_HEADER_BYTES = 12;
constexpr uint32_t CAPTURE_MAX_BLOCK_BYTES = 16u << 20;
/* The writer's block: records of one CPU gathered up to this size. */
constexpr uint32_t CAPTURE_WRITE_BLOCK_BYTES = 64u << 10;

struct capture_header {
	char magic[8];
	uint32_t format_version;
	uint32_t header_bytes;
	uint64_t schema_version;
	uint64_t api_version;
	uint32_t cpu_count;
	uint32_t flags;
	uint64_t boot_ns;
	uint64_t wall_ns;
	uint64_t ring_bytes;
	char driver_version[16];
	char kernel_release[48];
};
static_assert(sizeof(capture_header) == 128, "capture header is 128 bytes");

/* A header for this build's records, the rest filled by the caller. */
capture_header capture_header_for(uint32_t cpu_count);

/* The counters of a ring the module keeps beyond its ring-info record. */
struct capture_more_counters {
	uint64_t drop_filler = 0; /* events dropped because their filler failed */
};

/* What the counters did between then and now (each counter's difference;
 * head and tail are now's): a rotated file's own stretch. */
ppm_ring_info counters_since(const ppm_ring_info &now, const ppm_ring_info &then);

/* ---- writing ------------------------------------------------------------- */

struct capture_writer {
	FILE *f = nullptr;
	std::vector<uint8_t> block;
	uint32_t block_cpu = 0;
	bool failed = false;
	bool owns_file = true;
	std::string error;
};

/* Every writer call returns false once anything has failed (w->error says
 * what: the file could not be created, a write or the close failed); after
 * a failure the calls write nothing more. */

/* Creates (or truncates) the file and writes the header; path "-" writes
 * to standard output. */
bool capture_create(capture_writer *w, const char *path, const capture_header &h);
/* One whole record (len bytes, as the ring held it) seen on cpu; records of
 * one CPU are gathered into blocks of CAPTURE_WRITE_BLOCK_BYTES. */
bool capture_add_record(capture_writer *w, uint32_t cpu, const uint8_t *rec, uint32_t len);
/* A CPU's ring counters, read at the end of the capture (read_counters). */
bool capture_add_counters(capture_writer *w, uint32_t cpu, const ppm_ring_info &counters);
/* The process table's saved form (process_table_save). */
bool capture_add_processes(capture_writer *w, const std::string &table);
/* The descriptor tables' saved form (fd_table_save). */
bool capture_add_descriptors(capture_writer *w, const std::string &tables);
/* A CPU's counters beyond the ring-info record, after its counters. */
bool capture_add_more_counters(capture_writer *w, uint32_t cpu, const capture_more_counters &more);
/* The chosen calls and tracepoints. */
bool capture_add_selection(capture_writer *w, uint32_t tracepoints, const std::vector<uint32_t> &calls);
/* Writes what is gathered and closes; false if anything failed on the way. */
bool capture_close(capture_writer *w);

/* ---- reading --------------------------------------------------------------- */

enum capture_status : uint32_t {
	CAP_RECORD,     /* item.view holds a checked record of item.cpu */
	CAP_COUNTERS,   /* item.counters holds item.cpu's ring counters */
	CAP_PROCESSES,  /* item.processes holds a saved process table */
	CAP_SELECTION,  /* item.tracepoints and item.calls: what was chosen */
	CAP_DESCRIPTORS, /* item.descriptors holds saved descriptor tables */
	CAP_MORE_COUNTERS, /* item.more holds item.cpu's counters beyond the ring-info record */
	CAP_BAD_RECORD, /* item.why: a refused record; item.skipped bytes were passed over to the next good one */
	CAP_END,        /* the file ended cleanly */
	CAP_ERROR,      /* the file is damaged here; error says how */
};

struct capture_item {
	uint32_t cpu;
	record_view view;
	ppm_ring_info counters;
	record_problem why;
	std::vector<uint8_t> processes;
	std::vector<uint8_t> descriptors;
	capture_more_counters more;
	uint32_t tracepoints;
	std::vector<uint32_t> calls;
	uint64_t skipped;
};

struct capture_reader {
	FILE *f = nullptr;
	bool owns_file = false;
	capture_header hdr{};
	std::vector<uint8_t> block;
	uint32_t block_cpu = 0;
	size_t pos = 0;       /* next record in block */
	uint64_t offset = 0;  /* file offset of the next block */
	bool done = false;
	std::string error;
	std::string cut;             /* the last block was cut short: its error, once its records are out */
	bool counters_seen = false;  /* a counters block was read */
	uint64_t skipped_bytes = 0;  /* passed over after refused records */
	uint64_t bad_records = 0;    /* refused records (stretches of damage) */
};

/* Opens a file ("-": standard input) and checks its header; false with
 * r->error set. */
bool capture_open(capture_reader *r, const char *path);
/* The same over an open stream (not closed by capture_end). Both refuse a
 * file of another format version, or whose records follow another major
 * version of the event schema. */
bool capture_open_stream(capture_reader *r, FILE *f);
/* The next item of the file. A view handed out stays valid until the next
 * call. CAP_ERROR ends the file: r->error says where and how it is damaged
 * (a truncated or oversized block, a block of a CPU the header does not
 * have); everything before it was good. */
capture_status capture_next(capture_reader *r, capture_item *item);
/* Closes the file (unless it was the caller's stream). */
void capture_end(capture_reader *r);

} // namespace orvik

#endif
