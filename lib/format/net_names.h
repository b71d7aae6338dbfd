/*
 * Names of socket types as Linux numbers them, for the "type" arguments of
 * socket and socketpair.
 */
#ifndef ORVIK_LIB_NET_NAMES_H
#define ORVIK_LIB_NET_NAMES_H

#include <stdint.h>

#include <string>

namespace orvik {

/* "SOCK_STREAM", "SOCK_DGRAM|SOCK_NONBLOCK|SOCK_CLOEXEC"; a type without a
 * name and leftover bits as hex numbers. */
std::string socket_type_text(uint64_t type);

} // namespace orvik

#endif
