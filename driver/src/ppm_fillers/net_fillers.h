/*
 * Socket lifecycle, connection, send/receive and socket option fillers.
 */
#ifndef ORVIK_NET_FILLERS_H
#define ORVIK_NET_FILLERS_H

#include "../ppm_events/filler_context.h"

#endif
