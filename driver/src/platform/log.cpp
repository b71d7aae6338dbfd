/*
 * State of the module's logging.
 */
#include "log.h"

/* Bound to the "verbose" module parameter by the kernel glue. */
bool g_verbose = false;
