/*
 * parse_sockopt: a socket option value as the "val" dynamic parameter, its
 * variant chosen by level and option.
 *
 * Only options of the socket level have known value types; every other
 * level, and the socket options without one, keep the caller's raw bytes.
 */
#include "arg_decoders.h"
#include "param_writer.h"

namespace {

constexpr plat_s32 SOL_SOCKET_LEVEL = 1;

/* Index in the sockopt_dynamic_param table. */
enum sockopt_variant : plat_u8 {
	SOCKOPT_RAW = 0,     /* VT_BYTES, the option bytes */
	SOCKOPT_ERRNO = 1,   /* VT_ERRNO, a pending error as a negative status */
	SOCKOPT_UINT32 = 2,  /* VT_UINT32 */
	SOCKOPT_UINT64 = 3,  /* VT_UINT64 */
	SOCKOPT_TIMEVAL = 4, /* VT_RELTIME, a timeval in nanoseconds */
};

/* Socket-level options 0 to 67 by kernel number; numbers past the table
 * have no known type. */
constexpr plat_u8 SOL_SOCKET_VARIANT[] = {
	/*  0 */ SOCKOPT_RAW,
	/*  1 SO_DEBUG .. 3 SO_TYPE */ SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32,
	/*  4 SO_ERROR */ SOCKOPT_ERRNO,
	/*  5 SO_DONTROUTE .. 12 SO_PRIORITY */ SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32,
	SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32,
	/* 13 SO_LINGER */ SOCKOPT_RAW,
	/* 14 SO_BSDCOMPAT .. 16 SO_PASSCRED */ SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32,
	/* 17 SO_PEERCRED */ SOCKOPT_RAW,
	/* 18 SO_RCVLOWAT, 19 SO_SNDLOWAT */ SOCKOPT_UINT32, SOCKOPT_UINT32,
	/* 20, 21 receive and send timeouts (old form) */ SOCKOPT_TIMEVAL, SOCKOPT_TIMEVAL,
	/* 22 .. 25 */ SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32,
	/* 26 SO_ATTACH_FILTER */ SOCKOPT_RAW,
	/* 27 */ SOCKOPT_UINT32,
	/* 28 SO_PEERNAME, 29 SO_TIMESTAMP_OLD */ SOCKOPT_RAW, SOCKOPT_RAW,
	/* 30 .. 34 */ SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32,
	/* 35 SO_TIMESTAMPNS_OLD */ SOCKOPT_RAW,
	/* 36 SO_MARK */ SOCKOPT_UINT32,
	/* 37 SO_TIMESTAMPING_OLD */ SOCKOPT_RAW,
	/* 38 .. 49 */ SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32,
	SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32,
	SOCKOPT_UINT32, SOCKOPT_UINT32, SOCKOPT_UINT32,
	/* 50 .. 56 */ SOCKOPT_RAW, SOCKOPT_RAW, SOCKOPT_RAW, SOCKOPT_RAW, SOCKOPT_RAW,
	SOCKOPT_RAW, SOCKOPT_RAW,
	/* 57 SO_COOKIE */ SOCKOPT_UINT64,
	/* 58 .. 65 */ SOCKOPT_RAW, SOCKOPT_RAW, SOCKOPT_RAW, SOCKOPT_RAW, SOCKOPT_RAW,
	SOCKOPT_RAW, SOCKOPT_RAW, SOCKOPT_RAW,
	/* 66, 67 receive and send timeouts (new form) */ SOCKOPT_TIMEVAL, SOCKOPT_TIMEVAL,
};

static_assert(sizeof(SOL_SOCKET_VARIANT) == 68, "one entry per option 0 to 67");

plat_u8 variant_of(plat_s32 level, plat_s32 optname)
{
	if (level != SOL_SOCKET_LEVEL || optname < 0 ||
	    (plat_u32)optname >= sizeof(SOL_SOCKET_VARIANT))
		return SOCKOPT_RAW;
	return SOL_SOCKET_VARIANT[optname];
}

/* A fixed-size value of user memory, 0 when it cannot be read. */
template <typename T> T read_user_value(filler_context *ctx, plat_uptr src)
{
	T v = 0;

	if (ppm_copy_from_user(ctx->string_storage, src, sizeof(T)) == 0)
		__builtin_memcpy(&v, ctx->string_storage, sizeof(T));
	return v;
}

struct user_timeval {
	plat_s64 sec;
	plat_s64 usec;
};

plat_u64 timeval_ns(filler_context *ctx, plat_uptr src)
{
	user_timeval tv;

	if (ppm_copy_from_user(ctx->string_storage, src, sizeof(tv)) != 0)
		return 0;
	__builtin_memcpy(&tv, ctx->string_storage, sizeof(tv));
	/* Unsigned arithmetic: absurd values wrap instead of overflowing. */
	return (plat_u64)tv.sec * 1000000000ULL + (plat_u64)tv.usec * 1000ULL;
}

} // namespace

int parse_sockopt(filler_context *ctx, plat_s32 level, plat_s32 optname, plat_uptr val,
		  plat_u32 len)
{
	const plat_u8 variant = variant_of(level, optname);
	plat_u64 value;

	/* The fixed-size reads take their own width, whatever len says. */
	switch (variant) {
	case SOCKOPT_ERRNO:
		value = (plat_u64)(plat_s64)(plat_s32)(0U - read_user_value<plat_u32>(ctx, val));
		break;
	case SOCKOPT_UINT32:
		value = read_user_value<plat_u32>(ctx, val);
		break;
	case SOCKOPT_UINT64:
		value = read_user_value<plat_u64>(ctx, val);
		break;
	case SOCKOPT_TIMEVAL:
		value = timeval_ns(ctx, val);
		break;
	default:
		return val_to_ring_kind(ctx, (plat_u64)val, len, PARAM_USER_MEM, SOCKOPT_RAW);
	}
	return write_number_variant(ctx, value, variant);
}
