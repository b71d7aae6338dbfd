/*
 * Futex operations by name.
 */
#include "format/sys_format.h"

#include "format/appenders.h"
#include "orvik/format.h"
#include "tables/value_names.h"

namespace orvik {

namespace {

constexpr uint64_t FUTEX_CMD_MASK = 0x7f;

void append_futex_op(text_out *out, uint64_t op)
{
	const uint64_t cmd = op & FUTEX_CMD_MASK;
	const uint64_t options = op & ~FUTEX_CMD_MASK;
	if (const char *n = enum_name(futex_operations, cmd))
		*out += n;
	else
		append_hex(out, cmd);
	if (options) {
		*out += '|';
		append_flags(out, futex_operations, options);
	}
}

} // namespace

std::string futex_op_text(uint64_t op)
{
	text_out s;
	append_futex_op(&s, op);
	return s.str();
}

bool append_sys_value_text(text_out *out, const param_value &v)
{
	if (v.cls != VAL_UNSIGNED && v.cls != VAL_SIGNED)
		return false;
	if (v.names == futex_operations) {
		append_futex_op(out, v.u);
		return true;
	}
	return false;
}

} // namespace orvik
