/*
 * The fillers of what a consumer may ask for beyond the default capture:
 * the complete exit of a generic call, and the entry event of every call.
 */
#ifndef ORVIK_OPT_IN_FILLERS_H
#define ORVIK_OPT_IN_FILLERS_H

#include "../ppm_events/filler_context.h"

/* The complete generic exit (PPME_GENERIC_COMPLETE_X): the call's code and
 * native number, the result and the six argument registers as the call
 * received them. */
int f_sys_generic_complete_x(filler_context *ctx);

/* The parameters of the entry event ctx->event_type of the call
 * ctx->syscall_nr, from the arguments; ctx->user_regs holds the arguments
 * and a zero result. exit_event is the call's exit event, whose filler
 * knows how each argument is written. */
int fill_entry_params(filler_context *ctx, plat_u32 exit_event);

#endif
