/*
 * What the formatters need to know of an event and its parameters by name
 * (the result, the generic call's ID, a payload, a device number, an exec's
 * argument list...), worked out once per catalogue entry instead of by
 * comparing names for every event. The value-dependent half of each rule
 * (the decoded type and class) stays with the formatter that uses it.
 *
 * Internal to liborvik; the table is built at start-up and never changes.
 */
#ifndef ORVIK_LIB_PARAM_ROLES_H
#define ORVIK_LIB_PARAM_ROLES_H

#include <stdint.h>

#include "orvik/record.h"

namespace orvik {

enum param_role : uint16_t {
	ROLE_CWD = 1 << 0,          /* "cwd" */
	ROLE_PAYLOAD = 1 << 1,      /* "data" or "msgcontrol": moved bytes */
	ROLE_SOCKET_TYPE = 1 << 2,  /* "type" of socket and socketpair */
	ROLE_SOCKOPT = 1 << 3,      /* any parameter of setsockopt and getsockopt */
	ROLE_IOCTL_REQUEST = 1 << 4,/* "request" of the ioctl events */
	ROLE_ENCODED_DEV = 1 << 5,  /* "dev" of the open events (user-space encoding) */
	ROLE_KERNEL_DEV = 1 << 6,   /* "dev" of the mknod events (kernel form) */
	ROLE_ARGS = 1 << 7,         /* "args" of the clone and exec exits */
	ROLE_ENV = 1 << 8,          /* "env" of those */
	ROLE_CGROUPS = 1 << 9,      /* "cgroups" of those */
	ROLE_CAPS = 1 << 10,        /* "cap_*" of those */
};

struct event_roles {
	int8_t result;       /* the parameter that holds an exit's result, or -1 */
	int8_t id;           /* the generic events' "ID", or -1 */
	int8_t native_id;    /* the complete generic exit's "nativeID", or -1 */
	int8_t arg0;         /* its "arg0", or -1 */
	uint8_t name_len;    /* of the event's name */
	uint16_t param[PPM_MAX_EVENT_PARAMS];
	uint8_t param_name_len[PPM_MAX_EVENT_PARAMS];
};

extern const event_roles *const g_event_roles; /* PPM_EVENT_COUNT entries */

/* The roles of a code the record check accepted. */
inline const event_roles &roles_of(uint32_t code) { return g_event_roles[code < PPM_EVENT_COUNT ? code : 0]; }

} // namespace orvik

#endif
