/*
 * The general writer (val_to_ring_kind), the string writer and
 * push_empty_param:
 * one parameter of the record being built, encoded by the type the
 * catalogue declares for it.
 *
 * Runs inside the recorder's call on one CPU with preemption disabled: the
 * value is encoded straight into the ring, user memory is read without
 * sleeping, and nothing is written past the room the recorder measured.
 * A failure leaves the record unpublished, so a length entry that was set
 * before the failure does no harm.
 */
#include "param_writer.h"
#include "../platform/log.h"
#include "../tables/event_catalogue.h"

namespace {

/* Bytes of the record start that the "too many arguments" report dumps:
 * the header and the first three length entries. */
constexpr plat_u32 DUMP_BYTES = 32;
constexpr plat_u32 DUMP_LINE_BYTES = 8;

/* The recorder call may run inside the scheduler (UF_QUIET), where a log
 * line can deadlock; the reports stay silent there. Elsewhere each report is
 * written once per event code (log.h). */
bool reports_allowed(const filler_context *ctx)
{
	return !(ctx->route_flags & UF_QUIET);
}

void report_too_many_arguments(const filler_context *ctx)
{
	if (!reports_allowed(ctx) || !log_report_first(REPORT_TOO_MANY_ARGS, ctx->event_type))
		return;
	ORVIK_ERR("(%u)val_to_ring: too many arguments for event #%u, type=%u, curarg=%u, nargs=%u tid:%u",
		  plat_current_cpu(), ctx->ring_event_count, ctx->event_type,
		  ctx->params_written, ctx->params_expected, (unsigned int)plat_current_pid());

	/* The record starts 26 bytes before the length table; the ring's
	 * overflow area keeps these 32 bytes inside its memory even for an
	 * event with fewer than three parameters. */
	const plat_u8 *start = ctx->record_body - PPM_HEADER_LEN;
	for (plat_u32 off = 0; off < DUMP_BYTES; off += DUMP_LINE_BYTES)
		ORVIK_INFO("%*ph", (int)DUMP_LINE_BYTES, start + off);
}

void report_invalid_type(const filler_context *ctx, plat_u32 declared_type)
{
	if (!reports_allowed(ctx) || !log_report_first(REPORT_INVALID_TYPE, ctx->event_type))
		return;
	ORVIK_ERR("val_to_ring: invalid argument type %d. Event %u (%s) might have less parameters than what has been declared in nparams",
		  (int)declared_type, ctx->event_type, g_event_info[ctx->event_type].name);
}

/* The ring offers no alignment: every multi-byte store is a byte copy. */
void set_length_entry(filler_context *ctx, plat_u16 len)
{
	__builtin_memcpy(ctx->record_body + 2 * ctx->params_written, &len, sizeof(len));
}

plat_u16 get_length_entry(const filler_context *ctx)
{
	plat_u16 len;

	__builtin_memcpy(&len, ctx->record_body + 2 * ctx->params_written, sizeof(len));
	return len;
}

/* The low `width` bytes of the value, in host order. */
void store_fixed(plat_u8 *dst, plat_u64 value, plat_u32 width)
{
	switch (width) {
	case 1: {
		plat_u8 v = (plat_u8)value;
		__builtin_memcpy(dst, &v, 1);
		break;
	}
	case 2: {
		plat_u16 v = (plat_u16)value;
		__builtin_memcpy(dst, &v, 2);
		break;
	}
	case 4: {
		plat_u32 v = (plat_u32)value;
		__builtin_memcpy(dst, &v, 4);
		break;
	}
	default:
		__builtin_memcpy(dst, &value, 8);
		break;
	}
}

/* A string of kernel memory, cut to max - 1 characters and its 0 byte.
 * max is at least 1. */
plat_u32 copy_kernel_string(plat_u8 *dst, const char *src, plat_u32 max)
{
	plat_u32 i = 0;

	while (i < max - 1 && src[i] != '\0') {
		dst[i] = (plat_u8)src[i];
		i++;
	}
	dst[i] = 0;
	return i + 1;
}

plat_u32 encode_string(plat_u8 *dst, plat_u64 value, bool from_user, plat_u32 max)
{
	if (!value)
		return 0;
	if (!from_user)
		return copy_kernel_string(dst, reinterpret_cast<const char *>(value), max);

	/* max is at least 1 here: the platform's copy directly. */
	plat_s64 r = plat_strncpy_from_user_nofault(reinterpret_cast<char *>(dst), (plat_uptr)value,
						    max);
	if (r < 0)
		return 0;
	/* A string cut at max bytes still ends with its 0 byte (a shorter one
	 * has its own: nothing is written past it). */
	if ((plat_u64)r == max)
		dst[max - 1] = 0;
	return (plat_u32)r;
}

/* A block the filler built: copied whole, and strictly smaller than the
 * room. Returns the byte count or STATUS_NO_ROOM. */
int encode_block(plat_u8 *dst, plat_u64 value, plat_u32 len, bool from_user, plat_u32 max)
{
	if (!value)
		return 0;
	if (len >= max)
		return STATUS_NO_ROOM;
	if (from_user) {
		if (ppm_copy_from_user(dst, (plat_uptr)value, len) != 0)
			return 0;
	} else {
		__builtin_memcpy(dst, reinterpret_cast<const void *>(value), len);
	}
	return (int)len;
}

/* Data of kernel memory: cut by the snapshot length only, never to the
 * room. */
int encode_kernel_bytes(filler_context *ctx, plat_u8 *dst, plat_u64 value, plat_u32 len,
			plat_u32 max)
{
	const plat_u8 *src = reinterpret_cast<const plat_u8 *>(value);

	if (ctx->enforce_snaplen) {
		plat_u32 keep = compute_snaplen(ctx, src, len);
		if (keep < len)
			len = keep;
	}
	if (len >= max)
		return STATUS_NO_ROOM;
	__builtin_memcpy(dst, src, len);
	return (int)len;
}

/* Data of user memory. When the snapshot length does not depend on the
 * data it is read in one copy; in dynamic mode the first 16 bytes decide
 * the length and the rest is read only as far as it is kept. A long buffer
 * is cut to the room rather than refused. */
int encode_user_bytes(filler_context *ctx, plat_u8 *dst, plat_u64 value, plat_u32 len,
		      plat_u32 max)
{
	const plat_uptr src = (plat_uptr)value;

	if (!ctx->enforce_snaplen || !snaplen_depends_on_data(ctx))
		return encode_user_bytes_known_snaplen(dst, src, len,
						       ctx->enforce_snaplen ? snap_length(ctx->snap) : ~0U,
						       max);
	if (len <= USER_BYTES_LOOKAHEAD)
		return encode_user_bytes_known_snaplen(dst, src, len, ~0U, max);

	if (max <= USER_BYTES_LOOKAHEAD)
		return STATUS_NO_ROOM;
	if (ppm_copy_user_to_ring(dst, src, USER_BYTES_LOOKAHEAD) != 0)
		return 0;

	/* Decided on the 16 bytes just copied into the ring. */
	plat_u32 keep = len < max ? len : max;
	const plat_u32 snaplen = compute_dynamic_snaplen(ctx, dst, USER_BYTES_LOOKAHEAD);
	if (len > snaplen)
		keep = snaplen < max ? snaplen : max;

	if (keep <= USER_BYTES_LOOKAHEAD)
		return (int)keep;
	if (ppm_copy_user_to_ring(dst + USER_BYTES_LOOKAHEAD, src + USER_BYTES_LOOKAHEAD,
				  keep - USER_BYTES_LOOKAHEAD) != 0)
		return 0;
	return (int)keep;
}

} // namespace

namespace {

/* Whether a value of this kind may be written as this (resolved) type:
 * a number only as a fixed-width type, memory only as a string, buffer or
 * block; PARAM_BY_TYPE fits both. */
bool kind_fits(param_kind kind, plat_u32 width)
{
	return kind & (width != 0 ? PARAM_MAY_BE_NUMBER : PARAM_MAY_BE_MEMORY);
}

} // namespace

int val_to_ring_kind(filler_context *ctx, plat_u64 value, plat_u32 len, param_kind kind,
		     plat_u8 dyn_idx)
{
	const bool from_user = kind & PARAM_IN_USER_MEMORY;

	if (ctx->params_written >= ctx->params_expected) {
		report_too_many_arguments(ctx);
		return STATUS_BROKEN;
	}
	if (ctx->data_room == 0)
		return STATUS_NO_ROOM;

	plat_u32 max = ctx->data_room < PPM_MAX_ARG_SIZE ? ctx->data_room : PPM_MAX_ARG_SIZE;
	const param_descriptor *param = &g_event_info[ctx->event_type].params[ctx->params_written];
	const plat_u32 declared_type = param->type;
	plat_u32 type = declared_type;

	if (type == VT_DYNAMIC) {
		if (!param->info) {
			set_length_entry(ctx, 0);
			report_invalid_type(ctx, declared_type);
			return STATUS_BROKEN;
		}
		if (dyn_idx >= param->ninfo)
			return STATUS_BROKEN;
		/* The index byte alone would fill the room: no value fits
		 * behind it. */
		if (max == 1)
			return STATUS_NO_ROOM;
		ctx->record_body[ctx->data_offset] = dyn_idx;
		ctx->data_offset += 1;
		ctx->data_room -= 1;
		max -= 1;
		set_length_entry(ctx, 1);
		type = static_cast<const param_descriptor *>(param->info)[dyn_idx].type;
	} else {
		set_length_entry(ctx, 0);
	}

	plat_u8 *dst = ctx->record_body + ctx->data_offset;
	int n;
	const plat_u32 width = param_fixed_width(type);

	/* A number is never taken for an address, nor an address written as
	 * a number: the filler and the catalogue disagree. */
	if (!kind_fits(kind, width)) {
		report_invalid_type(ctx, declared_type);
		return STATUS_BROKEN;
	}

	if (width) {
		if (max < width)
			return STATUS_NO_ROOM;
		store_fixed(dst, value, width);
		n = (int)width;
	} else {
		switch (type) {
		case VT_STRING: case VT_PATH: case VT_RELPATH:
			n = (int)encode_string(dst, value, from_user, max);
			break;
		case VT_SOCKADDR: case VT_SOCKTUPLE: case VT_FDLIST:
			n = encode_block(dst, value, len, from_user, max);
			break;
		case VT_BYTES:
			if (!value || len == 0)
				n = 0;
			else if (from_user)
				n = encode_user_bytes(ctx, dst, value, len, max);
			else
				n = encode_kernel_bytes(ctx, dst, value, len, max);
			break;
		default:
			report_invalid_type(ctx, declared_type);
			return STATUS_BROKEN;
		}
		if (n < 0)
			return n;
	}

	set_length_entry(ctx, (plat_u16)(get_length_entry(ctx) + n));
	ctx->data_offset += (plat_u32)n;
	ctx->data_room -= (plat_u32)n;
	ctx->params_written += 1;
	return STATUS_OK;
}

int put_string_kind(filler_context *ctx, plat_u64 value, param_kind kind)
{
	const bool from_user = kind & PARAM_IN_USER_MEMORY;
	const plat_u32 i = ctx->params_written;

	if (i < ctx->params_expected && ctx->data_room != 0) {
		const plat_u32 type = g_event_info[ctx->event_type].params[i].type;
		if (type == VT_STRING || type == VT_PATH || type == VT_RELPATH) {
			const plat_u32 max =
				ctx->data_room < PPM_MAX_ARG_SIZE ? ctx->data_room : PPM_MAX_ARG_SIZE;
			const plat_u32 n =
				encode_string(ctx->record_body + ctx->data_offset, value, from_user, max);
			set_length_entry(ctx, (plat_u16)n);
			ctx->data_offset += n;
			ctx->data_room -= n;
			ctx->params_written = i + 1;
			return STATUS_OK;
		}
	}
	return val_to_ring_kind(ctx, value, 0, kind, 0);
}

int push_empty_param(filler_context *ctx)
{
	if (ctx->params_written >= ctx->params_expected) {
		report_too_many_arguments(ctx);
		return STATUS_BROKEN;
	}
	set_length_entry(ctx, 0);
	ctx->params_written += 1;
	return STATUS_OK;
}
