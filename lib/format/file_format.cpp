/*
 * Device numbers of file events as major:minor.
 */
#include "format/file_format.h"

#include <stdio.h>
#include <string.h>

namespace orvik {

namespace {

std::string major_minor(uint64_t major, uint64_t minor)
{
	char buf[32];
	snprintf(buf, sizeof buf, "%llu:%llu", (unsigned long long)major, (unsigned long long)minor);
	return buf;
}

/* The open events carry the opened file's device in the user-space
 * encoding, the mknod events the node's device in the kernel's form. */
bool carries_encoded_dev(uint32_t code)
{
	return code == 3 || code == 59 || code == 307 || code == 327 || code == 337;
}

bool carries_kernel_dev(uint32_t code)
{
	return code == 415 || code == 417;
}

} // namespace

std::string encoded_dev_text(uint64_t dev)
{
	const uint64_t d = dev & 0xffffffffu;
	return major_minor((d >> 8) & 0xfff, (d & 0xff) | ((d >> 12) & 0xfff00));
}

std::string kernel_dev_text(uint64_t dev)
{
	const uint64_t d = dev & 0xffffffffu;
	return major_minor(d >> 20, d & 0xfffff);
}

std::string file_value_text(uint32_t event_code, const param_value &v)
{
	if (v.cls == VAL_UNSIGNED && !strcmp(v.name, "request") && (event_code == 90 || event_code == 170 || event_code == 171))
		if (const char *n = ioctl_request_name(v.u))
			return n;
	if (v.cls != VAL_UNSIGNED || v.type != VT_UINT32 || strcmp(v.name, "dev") != 0)
		return "";
	if (carries_encoded_dev(event_code))
		return encoded_dev_text(v.u);
	if (carries_kernel_dev(event_code))
		return kernel_dev_text(v.u);
	return "";
}

} // namespace orvik
