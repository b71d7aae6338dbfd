/*
 * What the file fillers share: the exit helpers (exit_params.h), the
 * call's result, and ending a filler at the first write that fails.
 */
#ifndef ORVIK_FILE_FILLER_COMMON_H
#define ORVIK_FILE_FILLER_COMMON_H

#include "../ppm_events/param_run.h"
#include "../ppm_events/param_writer.h"
#include "exit_params.h"
#include "file_translations.h"

namespace file_fill {

/* The return value at exit. Only system call events carry registers. */
inline int result(const filler_context *ctx, plat_s64 *out)
{
	if (!ctx->user_regs)
		return STATUS_BROKEN;
	*out = ctx->user_regs->ret;
	return STATUS_OK;
}

} // namespace file_fill

#endif
