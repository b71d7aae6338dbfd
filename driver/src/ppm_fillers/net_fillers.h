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

/* Send and receive exits: data cut to the snapshot length, connection
 * tuples; the multi-message calls once per message index. */
int f_sys_send_x(filler_context *ctx);
int f_sys_sendto_x(filler_context *ctx);
int f_sys_recv_x(filler_context *ctx);
int f_sys_recvfrom_x(filler_context *ctx);
int f_sys_sendmsg_x(filler_context *ctx);
int f_sys_recvmsg_x(filler_context *ctx);
int f_sys_sendmmsg_x(filler_context *ctx);
int f_sys_recvmmsg_x(filler_context *ctx);

/* Socket option exits. */
int f_sys_setsockopt_x(filler_context *ctx);
int f_sys_getsockopt_x(filler_context *ctx);

#endif
