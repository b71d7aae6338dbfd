/*
 * The body of close's exit event, res and fd: one run of two numbers,
 * written by its filler and, without a filler context, by the recorder's
 * direct way (direct_bodies.h); one list of its types for both.
 */
#ifndef ORVIK_CLOSE_BODY_H
#define ORVIK_CLOSE_BODY_H

#include "../ppm_events/param_run.h"
#include "../tables/event_codes.h"

using close_exit_run = param_run<PPME_CLOSE_X, 0, VT_ERRNO, VT_FD>;

#endif
