/*
 * -y: descriptors shown with what they are (fd=3</etc/hostname>), from
 * liborvik's descriptor table, and the fd.path / fd.type of the filter
 * expression.
 */
#ifndef ORVIK_CAPTURE_DESCRIPTORS_H
#define ORVIK_CAPTURE_DESCRIPTORS_H

#include <stdint.h>

#include <string>

#include "filters/expression.h"
#include "process/fd_table.h"

/* The text of a descriptor: "/etc/hostname", "TCP 127.0.0.1:40000->127.0.0.1:8080",
 * "pipe:[1234]", "UNIX", "eventfd". */
std::string fd_text_of(const orvik::fd_info &f);

/* The formatter's view of one event's process. */
struct fd_view {
	orvik::fd_table *table = nullptr;
	int64_t pid = -1;
};
std::string fd_view_text(void *ctx, int64_t fd);

/* The expression's look-up (ctx: the fd_table). */
bool fd_lookup_of_table(void *ctx, int64_t pid, int64_t fd, orvik::fd_facts *out);

#endif
