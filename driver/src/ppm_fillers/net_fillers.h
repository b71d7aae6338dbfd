/*
 * Socket lifecycle, connection, send/receive and socket option fillers.
 */
#ifndef ORVIK_NET_FILLERS_H
#define ORVIK_NET_FILLERS_H

#include "../ppm_events/filler_context.h"

/* Socket lifecycle and connection (socket_fillers.cpp). */
int f_sys_socket_x(filler_context *ctx);      /* 19 */
int f_sys_socket_bind_x(filler_context *ctx); /* 21 */
int f_sys_connect_e(filler_context *ctx);     /* 22 */
int f_sys_connect_x(filler_context *ctx);     /* 23 */
int f_sys_listen_x(filler_context *ctx);      /* 25 */
int f_sys_shutdown_x(filler_context *ctx);    /* 37 */
int f_sys_socketpair_x(filler_context *ctx);  /* 43 */
int f_sys_accept_x(filler_context *ctx);      /* 247 */
int f_sys_accept4_x(filler_context *ctx);     /* 389 */

#endif
