/*
 * Parameter values by their catalogue type. The record check has already
 * fixed every fixed-width length, so the loads here cannot run past the
 * parameter; the block decoders check their own layouts.
 */
#include "orvik/decode.h"

#include <string.h>

namespace orvik {

namespace {

// Turns the raw parameter bytes of a checked record into typed values. decode_param finds a
// parameter by its offset and length, resolves a dynamic one to its inner type and lets fill_value
// choose the class; separate decoders unpack addresses, socket tuples and descriptor lists.
// Numbers are assembled byte by byte as little-endian, so neither alignment nor host byte order
// matters. A param_value points into the record, whose bytes must outlive it.
uint64_t load_le(const uint8_t *p, uint32_t width)
{
	uint64_t v = 0;
	for (uint32_t i = 0; i < width; i++)
		v |= (uint64_t)p[i] << (8 * i);
	return v;
}

int64_t sign_extend(uint64_t v, uint32_t width)
{
	if (width >= 8)
		return (int64_t)v;
	// Flipping the sign bit and then subtracting it extends it: for width 1, 0xFF gives 0x7F -
	// 0x80 = -1, while 0x7F gives 0xFF - 0x80 = 127. Width must not be 0, as the shift would be
	// out of range.
	uint64_t sign = 1ull << (8 * width - 1);
	return (int64_t)((v ^ sign) - sign);
}

bool is_signed_type(uint32_t type)
{
	switch (type) {
	case VT_INT8:
	case VT_INT16:
	case VT_INT32:
	case VT_INT64:
	case VT_ERRNO:
	case VT_FD:
	case VT_PID:
	case VT_RELTIME:
		return true;
	default:
		return false;
	}
}

bool is_string_type(uint32_t type)
{
	return type == VT_STRING || type == VT_PATH || type == VT_RELPATH;
}

bool is_block_type(uint32_t type)
{
	return type == VT_BYTES || type == VT_SOCKADDR || type == VT_SOCKTUPLE || type == VT_FDLIST;
}

void fill_value(param_value *v, uint32_t type, const uint8_t *data, uint32_t len)
{
	v->type = type;
	v->data = data;
	v->len = len;
	// Emptiness is tested before the type, so an empty number stays distinct from a zero.
	if (len == 0) {
		v->cls = VAL_EMPTY;
		return;
	}
	uint32_t w = fixed_width_of(type);
	if (w != 0 && len == w) {
		v->u = load_le(data, w);
		if (is_signed_type(type)) {
			v->cls = VAL_SIGNED;
			v->s = sign_extend(v->u, w);
		} else {
			v->cls = VAL_UNSIGNED;
			v->s = (int64_t)v->u;
		}
		return;
	}
	if (is_string_type(type)) {
		v->cls = VAL_STRING;
		const void *nul = memchr(data, 0, len);
		v->terminated = nul != nullptr;
		// The length shrinks to the text before the first NUL; without one the whole parameter is
		// the text and terminated is false.
		v->len = nul ? (uint32_t)(static_cast<const uint8_t *>(nul) - data) : len;
		return;
	}
	v->cls = is_block_type(type) ? VAL_BLOCK : VAL_OPAQUE;
}

} // namespace

param_value decode_param(const record_view &view, uint32_t i)
{
	const param_descriptor &pd = view.event->params[i];
	param_value v{};
	v.name = pd.name;
	v.fmt = pd.fmt;
	v.dyn_index = -1;
	const uint8_t *data = view.bytes + view.off[i];
	uint32_t len = view.len[i];

	if (pd.type == VT_DYNAMIC) {
		if (len == 0) {
			v.type = VT_DYNAMIC;
			v.cls = VAL_EMPTY;
			return v;
		}
		/* The check guaranteed the index is inside the table. */
		const param_descriptor &inner = static_cast<const param_descriptor *>(pd.info)[data[0]];
		v.dyn_index = data[0];
		v.fmt = inner.fmt;
		v.names = static_cast<const name_value *>(inner.info);
		// The index byte is not part of the value, so a parameter of 5 bytes hands on 4; one
		// holding just the index byte ends up as VAL_EMPTY with dyn_index set.
		fill_value(&v, inner.type, data + 1, len - 1);
		return v;
	}

	bool named = (pd.type >= VT_FLAGS8 && pd.type <= VT_FLAGS32) || pd.type == VT_MODE ||
		     (pd.type >= VT_ENUMFLAGS8 && pd.type <= VT_ENUMFLAGS32);
	v.names = named ? static_cast<const name_value *>(pd.info) : nullptr;
	fill_value(&v, pd.type, data, len);
	return v;
}

/* ---- blocks ----------------------------------------------------------- */

namespace {

std::string c_string(const uint8_t *p, size_t len)
{
	const void *nul = memchr(p, 0, len);
	size_t n = nul ? (size_t)(static_cast<const uint8_t *>(nul) - p) : len;
	return std::string(reinterpret_cast<const char *>(p), n);
}

} // namespace

// The family byte fixes the layout of the rest. On false, out may still hold the family, so
// callers must go by the result.
bool decode_sockaddr(const uint8_t *p, size_t len, sockaddr_value *out)
{
	*out = sockaddr_value{};
	if (len < 1)
		return false;
	out->family = p[0];
	switch (p[0]) {
	case FAMILY_INET:
		if (len != 7)
			return false;
		memcpy(out->addr, p + 1, 4);
		out->port = (uint16_t)load_le(p + 5, 2);
		return true;
	case FAMILY_INET6:
		if (len != 19)
			return false;
		memcpy(out->addr, p + 1, 16);
		out->port = (uint16_t)load_le(p + 17, 2);
		return true;
	case FAMILY_UNIX:
		if (len < 2 || p[len - 1] != 0)
			return false;
		out->path = c_string(p + 1, len - 1);
		return true;
	default:
		return false;
	}
}

bool decode_socktuple(const uint8_t *p, size_t len, socktuple_value *out)
{
	*out = socktuple_value{};
	if (len < 1)
		return false;
	out->family = p[0];
	switch (p[0]) {
	case FAMILY_INET:
		if (len != 13)
			return false;
		memcpy(out->saddr, p + 1, 4);
		out->sport = (uint16_t)load_le(p + 5, 2);
		memcpy(out->daddr, p + 7, 4);
		out->dport = (uint16_t)load_le(p + 11, 2);
		return true;
	case FAMILY_INET6:
		if (len != 37)
			return false;
		memcpy(out->saddr, p + 1, 16);
		out->sport = (uint16_t)load_le(p + 17, 2);
		memcpy(out->daddr, p + 19, 16);
		out->dport = (uint16_t)load_le(p + 35, 2);
		return true;
	case FAMILY_UNIX:
		// One family byte, two 8-byte ids and at least the path's closing NUL make 18.
		if (len < 18 || p[len - 1] != 0)
			return false;
		out->source_id = load_le(p + 1, 8);
		out->dest_id = load_le(p + 9, 8);
		out->path = c_string(p + 17, len - 17);
		return true;
	default:
		return false;
	}
}

bool decode_fdlist(const uint8_t *p, size_t len, std::vector<fd_entry> *out)
{
	out->clear();
	if (len < 2)
		return false;
	uint64_t n = load_le(p, 2);
	// The match is exact, so two entries need 22 bytes. A 16-bit count keeps the product from
	// wrapping, and this test bounds both the reserve and the loop.
	if (len != 2 + 10 * n)
		return false;
	out->reserve(n);
	for (uint64_t i = 0; i < n; i++) {
		const uint8_t *e = p + 2 + 10 * i;
		out->push_back(fd_entry{ (int64_t)load_le(e, 8), (uint16_t)load_le(e + 8, 2) });
	}
	return true;
}

} // namespace orvik

namespace orvik {

int param_index(const record_view &view, const char *name)
{
	for (uint32_t i = 0; i < view.nparams; i++)
		if (!strcmp(view.event->params[i].name, name))
			return (int)i;
	return -1;
}

const char *enum_name(const name_value *table, uint64_t value)
{
	if (table == nullptr)
		return nullptr;
	// The table ends at a row with a null name; the first row with the value wins.
	for (const name_value *r = table; r->name; r++)
		if (r->value == value)
			return r->name;
	return nullptr;
}

} // namespace orvik
