/*
 * The roles of the catalogue's events and parameters (param_roles.h).
 */
#include "format/param_roles.h"

#include <string.h>

#include "tables/event_catalogue.h"
#include "tables/event_codes.h"

namespace orvik {

namespace {

bool is_process_exit(uint32_t code)
{
	switch (code) {
	case PPME_CLONE_X: case PPME_FORK_X: case PPME_VFORK_X: case PPME_CLONE3_X:
	case PPME_EXECVE_X: case PPME_EXECVEAT_X:
		return true;
	default:
		return false;
	}
}

/* The events whose device parameter is in the user-space encoding (the
 * open family) and in the kernel's form (mknod). */
bool carries_encoded_dev(uint32_t code)
{
	return code == 3 || code == 59 || code == 307 || code == 327 || code == 337;
}
bool carries_kernel_dev(uint32_t code) { return code == 415 || code == 417; }
bool is_ioctl(uint32_t code) { return code == 90 || code == 170 || code == 171; }

int find(const event_descriptor &e, const char *name)
{
	for (uint32_t i = 0; i < e.nparams; i++)
		if (!strcmp(e.params[i].name, name))
			return (int)i;
	return -1;
}

/* An exit's result: "res"; or the new descriptor of the calls that name
 * it "fd" first; or the one value of getuid and its kin. */
int result_index(uint32_t code, const event_descriptor &e)
{
	if (!is_exit_event(code))
		return -1;
	int i = find(e, "res");
	if (i >= 0 || e.nparams == 0)
		return i;
	const param_descriptor &first = e.params[0];
	if (first.type == VT_FD && !strcmp(first.name, "fd"))
		return 0;
	if (e.nparams == 1 && (e.category & CAT_SYSCALL) && (first.type == VT_UID || first.type == VT_GID))
		return 0;
	return -1;
}

uint16_t role_of(uint32_t code, const event_descriptor &e, const char *name)
{
	uint16_t r = 0;
	auto event_is = [&](const char *n) { return !strcmp(e.name, n); };
	if (!strcmp(name, "cwd"))
		r |= ROLE_CWD;
	if (!strcmp(name, "data") || !strcmp(name, "msgcontrol"))
		r |= ROLE_PAYLOAD;
	if ((event_is("socket") || event_is("socketpair")) && !strcmp(name, "type"))
		r |= ROLE_SOCKET_TYPE;
	if (event_is("setsockopt") || event_is("getsockopt"))
		r |= ROLE_SOCKOPT;
	if (is_ioctl(code) && !strcmp(name, "request"))
		r |= ROLE_IOCTL_REQUEST;
	if (!strcmp(name, "dev") && carries_encoded_dev(code))
		r |= ROLE_ENCODED_DEV;
	if (!strcmp(name, "dev") && carries_kernel_dev(code))
		r |= ROLE_KERNEL_DEV;
	if (is_process_exit(code)) {
		if (!strcmp(name, "args"))
			r |= ROLE_ARGS;
		if (!strcmp(name, "env"))
			r |= ROLE_ENV;
		if (!strcmp(name, "cgroups"))
			r |= ROLE_CGROUPS;
		if (!strncmp(name, "cap_", 4))
			r |= ROLE_CAPS;
	}
	return r;
}

struct roles_table {
	event_roles events[PPM_EVENT_COUNT];
	roles_table()
	{
		for (uint32_t code = 0; code < PPM_EVENT_COUNT; code++) {
			const event_descriptor &e = g_event_info[code];
			event_roles &r = events[code];
			r = event_roles{};
			r.result = (int8_t)result_index(code, e);
			const bool generic = !strcmp(e.name, "syscall") || !strcmp(e.name, "syscall_complete");
			r.id = (int8_t)(generic ? find(e, "ID") : -1);
			r.native_id = (int8_t)(code == PPME_GENERIC_COMPLETE_X ? find(e, "nativeID") : -1);
			r.arg0 = (int8_t)(code == PPME_GENERIC_COMPLETE_X ? find(e, "arg0") : -1);
			r.name_len = (uint8_t)strnlen(e.name, sizeof e.name);
			for (uint32_t i = 0; i < e.nparams && i < PPM_MAX_EVENT_PARAMS; i++) {
				r.param[i] = role_of(code, e, e.params[i].name);
				r.param_name_len[i] = (uint8_t)strnlen(e.params[i].name, sizeof e.params[i].name);
			}
		}
	}
};

/* Built at start-up from the constant catalogue, read-only after. */
const roles_table k_roles;

} // namespace

const event_roles *const g_event_roles = k_roles.events;

} // namespace orvik
