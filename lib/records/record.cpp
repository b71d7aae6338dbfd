/*
 * The record check. Every read is bounded by the bytes the caller says are
 * there; all arithmetic is in 64 bits so no sum can wrap.
 */
#include "orvik/record.h"

#include <stdio.h>
#include <string.h>

#include "tables/event_catalogue.h"

namespace orvik {

// Decides whether bytes form a well-formed event record and gives the caller a view of it.
// parse_record copies the header, checks it against the event catalogue, walks the length table to
// place the parameters, then compares their lengths with their types. The first failed check ends
// the work through refuse, which records the details that describe_problem can turn into text. The
// view is complete only on REC_OK, and it points at the caller's bytes instead of copying them.
bool read_header(const void *p, size_t avail, ppm_event_header *out)
{
	if (avail < PPM_HEADER_LEN)
		return false;
	memcpy(out, p, PPM_HEADER_LEN);
	return true;
}

namespace {

// Hands e back so that a check can refuse in one statement; why may be null.
record_error refuse(record_problem *why, record_error e, uint32_t param, uint64_t found,
		    uint64_t expected)
{
	if (why)
		*why = record_problem{ e, param, found, expected };
	return e;
}

/* A dynamic parameter: one index byte, then a value of the type of the
 * table entry it selects. */
record_error check_dynamic(const param_descriptor &pd, const uint8_t *data, uint16_t len,
			   uint32_t i, record_problem *why)
{
	// The caller has already skipped empty parameters, so the index byte is there.
	uint8_t index = data[0];
	if (pd.info == nullptr || index >= pd.ninfo)
		return refuse(why, REC_BAD_DYN_INDEX, i, index, pd.ninfo);
	const param_descriptor &inner = static_cast<const param_descriptor *>(pd.info)[index];
	uint32_t w = fixed_width_of(inner.type);
	// len counts the index byte too: a 4-byte inner type needs len 5. Width 0 means no fixed size,
	// so such a type takes any length here.
	if (w != 0 && (uint32_t)(len - 1) != w)
		return refuse(why, REC_BAD_DYN_WIDTH, i, len - 1u, w);
	return REC_OK;
}

} // namespace

record_error parse_record(const void *p, size_t avail, record_view *out, record_problem *why)
{
	const uint8_t *b = static_cast<const uint8_t *>(p);
	ppm_event_header h;
	if (!read_header(p, avail, &h))
		return refuse(why, REC_SHORT_HEADER, 0, avail, PPM_HEADER_LEN);
	// avail may reach past this record, so being shorter than it is fine. The expected value is
	// whichever bound was broken, and describe_problem tells the two cases apart by comparing
	// found with the header length.
	if (h.record_length < PPM_HEADER_LEN || h.record_length > avail)
		return refuse(why, REC_BAD_LENGTH, 0, h.record_length,
			      h.record_length < PPM_HEADER_LEN ? PPM_HEADER_LEN : avail);
	// The range test must come first, as it guards the index into g_event_info. Placeholder rows
	// are refused with the same code.
	if (h.event_type >= PPM_EVENT_COUNT || (g_event_info[h.event_type].flags & EVF_PLACEHOLDER))
		return refuse(why, REC_UNKNOWN_EVENT, 0, h.event_type, PPM_EVENT_COUNT);
	const event_descriptor &ev = g_event_info[h.event_type];
	if (h.param_count != ev.nparams)
		return refuse(why, REC_BAD_PARAM_COUNT, 0, h.param_count, ev.nparams);

	uint64_t n = h.param_count;
	// Two length bytes per parameter follow the header, so three parameters put the data 6 bytes
	// after it. The table must be known to fit before the loop reads it.
	uint64_t data_start = PPM_HEADER_LEN + 2 * n;
	if (data_start > h.record_length)
		return refuse(why, REC_SHORT_TABLE, 0, h.record_length, data_start);

	uint64_t pos = data_start;
	for (uint32_t i = 0; i < n; i++) {
		uint16_t len;
		// Copied rather than dereferenced, because the table entry may be unaligned.
		memcpy(&len, b + PPM_HEADER_LEN + 2 * i, 2);
		out->len[i] = len;
		out->off[i] = (uint32_t)pos; /* only used once the total is known to fit */
		pos += len;
	}
	// Equality is required, not just a fit: bytes that no parameter claims are refused too.
	if (pos != h.record_length)
		return refuse(why, REC_LENGTH_MISMATCH, 0, pos, h.record_length);

	for (uint32_t i = 0; i < n; i++) {
		const param_descriptor &pd = ev.params[i];
		uint16_t len = out->len[i];
		if (len == 0)
			continue; /* an empty parameter is valid for every type */
		if (pd.type == VT_DYNAMIC) {
			record_error e = check_dynamic(pd, b + out->off[i], len, i, why);
			if (e != REC_OK)
				return e;
			continue;
		}
		uint32_t w = fixed_width_of(pd.type);
		if (w != 0 && len != w)
			return refuse(why, REC_BAD_WIDTH, i, len, w);
	}

	// Set last, so a refused record leaves these fields as they were, though len and off may
	// already be overwritten.
	out->hdr = h;
	out->event = &ev;
	out->bytes = b;
	out->nparams = (uint32_t)n;
	return REC_OK;
}

std::string describe_problem(const record_problem &why)
{
	char buf[200];
	switch (why.error) {
	case REC_OK:
		return "no problem";
	case REC_SHORT_HEADER:
		snprintf(buf, sizeof buf, "only %llu bytes left, a record header needs %llu",
			 (unsigned long long)why.found, (unsigned long long)why.expected);
		break;
	case REC_BAD_LENGTH:
		if (why.found < PPM_HEADER_LEN)
			snprintf(buf, sizeof buf, "record_length %llu is below the %u-byte header",
				 (unsigned long long)why.found, PPM_HEADER_LEN);
		else
			snprintf(buf, sizeof buf, "record_length %llu runs past the %llu bytes available",
				 (unsigned long long)why.found, (unsigned long long)why.expected);
		break;
	case REC_UNKNOWN_EVENT:
		snprintf(buf, sizeof buf, "unknown event code %llu", (unsigned long long)why.found);
		break;
	case REC_BAD_PARAM_COUNT:
		snprintf(buf, sizeof buf, "param_count %llu, the event has %llu parameters",
			 (unsigned long long)why.found, (unsigned long long)why.expected);
		break;
	case REC_SHORT_TABLE:
		snprintf(buf, sizeof buf, "record_length %llu cannot hold the length table (%llu bytes)",
			 (unsigned long long)why.found, (unsigned long long)why.expected);
		break;
	case REC_LENGTH_MISMATCH:
		snprintf(buf, sizeof buf, "parameters add up to %llu bytes, record_length says %llu",
			 (unsigned long long)why.found, (unsigned long long)why.expected);
		break;
	case REC_BAD_WIDTH:
		snprintf(buf, sizeof buf, "parameter %u is %llu bytes long, its type is %llu bytes wide",
			 why.param, (unsigned long long)why.found, (unsigned long long)why.expected);
		break;
	case REC_BAD_DYN_INDEX:
		snprintf(buf, sizeof buf, "dynamic parameter %u has index %llu, its table has %llu entries",
			 why.param, (unsigned long long)why.found, (unsigned long long)why.expected);
		break;
	case REC_BAD_DYN_WIDTH:
		snprintf(buf, sizeof buf, "dynamic parameter %u holds %llu bytes, its type is %llu bytes wide",
			 why.param, (unsigned long long)why.found, (unsigned long long)why.expected);
		break;
	default:
		snprintf(buf, sizeof buf, "problem %u", (unsigned)why.error);
		break;
	}
	return buf;
}

} // namespace orvik
