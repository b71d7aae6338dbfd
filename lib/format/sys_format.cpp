/*
 * Futex operations by name.
 */
#include "format/sys_format.h"

#include <stdio.h>

#include "orvik/format.h"
#include "tables/value_names.h"

namespace orvik {

namespace {

constexpr uint64_t FUTEX_CMD_MASK = 0x7f;

} // namespace

std::string futex_op_text(uint64_t op)
{
	const uint64_t cmd = op & FUTEX_CMD_MASK;
	const uint64_t options = op & ~FUTEX_CMD_MASK;
	std::string s;
	if (const char *n = enum_name(futex_operations, cmd)) {
		s = n;
	} else {
		char buf[24];
		snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)cmd);
		s = buf;
	}
	if (options)
		s += "|" + flags_text(futex_operations, options);
	return s;
}

bool sys_value_text(const param_value &v, std::string *out)
{
	if (v.cls != VAL_UNSIGNED && v.cls != VAL_SIGNED)
		return false;
	if (v.names == futex_operations) {
		*out = futex_op_text(v.u);
		return true;
	}
	return false;
}

} // namespace orvik
