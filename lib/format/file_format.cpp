/*
 * Device numbers of file events as major:minor, ioctl requests by name.
 */
#include "format/file_format.h"

#include "format/appenders.h"
#include "format/param_roles.h"

namespace orvik {

namespace {

// Writes device numbers as major:minor and ioctl requests by name. A parameter's role picks the
// form, and false sends the caller on to the generic one.
void append_major_minor(text_out *out, uint64_t major, uint64_t minor)
{
	append_decimal(out, major);
	*out += ':';
	append_decimal(out, minor);
}

void append_encoded_dev(text_out *out, uint64_t dev)
{
	const uint64_t d = dev & 0xffffffffu;
	// The minor is in two pieces: 0x100801 has major 8 and minor 0x01 | 0x100, so it gives
	// "8:257".
	append_major_minor(out, (d >> 8) & 0xfff, (d & 0xff) | ((d >> 12) & 0xfff00));
}

void append_kernel_dev(text_out *out, uint64_t dev)
{
	const uint64_t d = dev & 0xffffffffu;
	// Here the minor is the low 20 bits: 0x800001 gives "8:1".
	append_major_minor(out, d >> 20, d & 0xfffff);
}

} // namespace

std::string encoded_dev_text(uint64_t dev)
{
	text_out s;
	append_encoded_dev(&s, dev);
	return s.str();
}

std::string kernel_dev_text(uint64_t dev)
{
	text_out s;
	append_kernel_dev(&s, dev);
	return s.str();
}

bool append_file_value_text(text_out *out, const record_view &view, uint32_t i, const param_value &v)
{
	const uint16_t role = roles_of(view.hdr.event_type).param[i];
	if (!(role & (ROLE_IOCTL_REQUEST | ROLE_ENCODED_DEV | ROLE_KERNEL_DEV)) || v.cls != VAL_UNSIGNED)
		return false;
	if (role & ROLE_IOCTL_REQUEST) {
		if (const char *n = ioctl_request_name(v.u)) {
			*out += n;
			return true;
		}
		// An unknown request is left to the generic form, which shows its number.
		return false;
	}
	if (v.type != VT_UINT32)
		return false;
	if (role & ROLE_ENCODED_DEV)
		append_encoded_dev(out, v.u);
	else
		append_kernel_dev(out, v.u);
	return true;
}

} // namespace orvik
