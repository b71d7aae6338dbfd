/*
 * timespec_parse: a user timespec (seconds, nanoseconds) as signed nanoseconds.
 */
#include "arg_decoders.h"
#include "param_writer.h"

namespace {

struct user_timespec {
	plat_s64 sec;
	plat_s64 nsec;
};

constexpr plat_u64 NSEC_PER_SEC = 1000000000ULL;

} // namespace

int timespec_parse(filler_context *ctx, plat_uptr ts)
{
	user_timespec t;
	plat_u64 ns = 0;

	if (ppm_copy_from_user(ctx->string_storage, ts, sizeof(t)) == 0) {
		__builtin_memcpy(&t, ctx->string_storage, sizeof(t));
		/* Two's-complement arithmetic: a caller's absurd seconds wrap
		 * instead of overflowing a signed product. */
		ns = (plat_u64)t.sec * NSEC_PER_SEC + (plat_u64)t.nsec;
	}
	return write_number(ctx, ns);
}
