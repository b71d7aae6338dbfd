/*
 * WRITE(value): the next parameter of a filler as a plain value, the
 * filler returning at once when the ring refuses it. Needs
 * `filler_context *ctx` in scope.
 */
#ifndef ORVIK_WRITE_PARAM_H
#define ORVIK_WRITE_PARAM_H

#include "../ppm_events/param_writer.h"

#define WRITE(value) ORVIK_TRY(write_number(ctx, (plat_u64)(value)))

#endif
