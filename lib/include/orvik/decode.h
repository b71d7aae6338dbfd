/*
 * Typed values of a checked record's parameters, and the decoders of the
 * structured blocks (socket addresses, connection tuples, descriptor lists).
 *
 * A value is decoded by the catalogue's type for its parameter; a dynamic
 * parameter is decoded by the type its index selects, so callers never see
 * VT_DYNAMIC itself. Structured blocks are decoded only when their length
 * matches their layout; a block that does not is reported as malformed and
 * its bytes are still available.
 */
#ifndef ORVIK_LIB_DECODE_H
#define ORVIK_LIB_DECODE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "orvik/record.h"

namespace orvik {

enum value_class : uint32_t {
	VAL_EMPTY,    /* length 0: no value */
	VAL_SIGNED,   /* s holds the value */
	VAL_UNSIGNED, /* u holds the value */
	VAL_STRING,   /* data/len: the characters, the terminating 0 not included */
	VAL_BLOCK,    /* data/len: bytes, a byte buffer or a structured block */
	VAL_OPAQUE,   /* data/len: a reserved or unknown type, shown as bytes */
};

struct param_value {
	const char *name;        /* parameter name from the catalogue */
	uint32_t type;           /* value type; for dynamic parameters the selected one */
	uint32_t fmt;            /* print format of that type */
	const name_value *names; /* value-name table, or null */
	int32_t dyn_index;       /* index byte of a dynamic parameter, else -1 */
	value_class cls;
	int64_t s;
	uint64_t u;
	const uint8_t *data;
	uint32_t len;
	bool terminated;         /* VAL_STRING: the 0 byte was there */
};

/* Value of parameter i (i < view.nparams) of a record that passed
 * parse_record. */
param_value decode_param(const record_view &view, uint32_t i);

/* Index of the parameter of that name in the record's event, or -1. */
int param_index(const record_view &view, const char *name);

/* First row of the table with exactly this value, or null. */
const char *enum_name(const name_value *table, uint64_t value);

/* ---- socket addresses and tuples -------------------------------------- */

constexpr uint8_t FAMILY_UNIX = 1;
constexpr uint8_t FAMILY_INET = 2;
constexpr uint8_t FAMILY_INET6 = 10;

struct sockaddr_value {
	uint8_t family;
	uint8_t addr[16];  /* IPv4 in the first 4 bytes, network order */
	uint16_t port;     /* host order */
	std::string path;  /* UNIX */
};

struct socktuple_value {
	uint8_t family;
	uint8_t saddr[16], daddr[16];
	uint16_t sport, dport;
	uint64_t source_id, dest_id; /* UNIX: kernel socket identities */
	std::string path;            /* UNIX */
};

/* Both return false for a family they do not know or a length that does
 * not fit the family's layout. */
bool decode_sockaddr(const uint8_t *p, size_t len, sockaddr_value *out);
bool decode_socktuple(const uint8_t *p, size_t len, socktuple_value *out);

/* ---- descriptor lists ------------------------------------------------- */

struct fd_entry {
	int64_t fd;
	uint16_t flags; /* poll flags, named by poll_flags */
};

/* False unless len is exactly 2 + 10 * count. */
bool decode_fdlist(const uint8_t *p, size_t len, std::vector<fd_entry> *out);

} // namespace orvik

#endif
