/*
 * Event records as they sit in a ring or a capture file: the check that a
 * block of bytes is one well-formed record, and a view of its parameters.
 *
 * Nothing here trusts the bytes. A record is checked completely before any
 * parameter is looked at: its length against the bytes available, its code
 * against the catalogue, its parameter count against the catalogue's, the
 * length table against the record length, and every fixed-width parameter
 * (dynamic ones included) against its width. A view is only made of a
 * record that passed.
 */
#ifndef ORVIK_LIB_RECORD_H
#define ORVIK_LIB_RECORD_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "tables/event_abi.h"

namespace orvik {

enum record_error : uint32_t {
	REC_OK = 0,
	REC_SHORT_HEADER,     /* fewer than 26 bytes available */
	REC_BAD_LENGTH,       /* record_length below the header or beyond the bytes */
	REC_UNKNOWN_EVENT,    /* code outside the catalogue, or a placeholder */
	REC_BAD_PARAM_COUNT,  /* param_count differs from the catalogue's */
	REC_SHORT_TABLE,      /* the length table does not fit in the record */
	REC_LENGTH_MISMATCH,  /* 26 + 2n + sum of lengths differs from record_length */
	REC_BAD_WIDTH,        /* a fixed-width parameter of another width */
	REC_BAD_DYN_INDEX,    /* a dynamic parameter's index outside its table */
	REC_BAD_DYN_WIDTH,    /* a dynamic parameter's value of another width */
};

/* Why a record was refused: the error, the parameter it concerns (for the
 * parameter errors) and the figures that disagree. */
struct record_problem {
	record_error error;
	uint32_t param;    /* parameter index, for the width and dynamic errors */
	uint64_t found;    /* the value read from the record */
	uint64_t expected; /* what it should have been (or the limit it broke) */
};

struct record_view {
	ppm_event_header hdr;        /* copied out: the ring gives no alignment */
	const event_descriptor *event;
	const uint8_t *bytes;        /* start of the record */
	uint32_t nparams;
	uint16_t len[PPM_MAX_EVENT_PARAMS];
	uint32_t off[PPM_MAX_EVENT_PARAMS]; /* from the start of the record */
};

/* Checks the record at p, of which avail bytes may be read, and fills the
 * view. Returns REC_OK or the first problem found; on a problem the view is
 * left unusable and, when why is given, the problem is described there. */
record_error parse_record(const void *p, size_t avail, record_view *out,
			  record_problem *why = nullptr);

/* Reads only the header, for callers that walk records before checking
 * them: false when fewer than 26 bytes are available. */
bool read_header(const void *p, size_t avail, ppm_event_header *out);

/* Width in bytes of a fixed-width value type; 0 for variable-length and
 * reserved types. The module's own table (tables/event_abi.h), so the
 * decoder checks every length by the widths the writer encodes with. */
inline uint32_t fixed_width_of(uint32_t type)
{
	return ppm_fixed_width(type);
}

/* A readable sentence for a refused record. */
std::string describe_problem(const record_problem &why);

/* Event direction by code parity: even codes enter, odd codes exit. */
inline bool is_exit_event(uint32_t code) { return (code & 1) != 0; }

} // namespace orvik

#endif
