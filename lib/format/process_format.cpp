/*
 * The process events' parameters in a person's terms (process_format.h).
 */
#include "format/process_format.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "tables/event_codes.h"

namespace orvik {

namespace {

const char *const k_capability_names[] = {
	"CAP_CHOWN", "CAP_DAC_OVERRIDE", "CAP_DAC_READ_SEARCH", "CAP_FOWNER", "CAP_FSETID",
	"CAP_KILL", "CAP_SETGID", "CAP_SETUID", "CAP_SETPCAP", "CAP_LINUX_IMMUTABLE",
	"CAP_NET_BIND_SERVICE", "CAP_NET_BROADCAST", "CAP_NET_ADMIN", "CAP_NET_RAW",
	"CAP_IPC_LOCK", "CAP_IPC_OWNER", "CAP_SYS_MODULE", "CAP_SYS_RAWIO", "CAP_SYS_CHROOT",
	"CAP_SYS_PTRACE", "CAP_SYS_PACCT", "CAP_SYS_ADMIN", "CAP_SYS_BOOT", "CAP_SYS_NICE",
	"CAP_SYS_RESOURCE", "CAP_SYS_TIME", "CAP_SYS_TTY_CONFIG", "CAP_MKNOD", "CAP_LEASE",
	"CAP_AUDIT_WRITE", "CAP_AUDIT_CONTROL", "CAP_SETFCAP", "CAP_MAC_OVERRIDE",
	"CAP_MAC_ADMIN", "CAP_SYSLOG", "CAP_WAKE_ALARM", "CAP_BLOCK_SUSPEND", "CAP_AUDIT_READ",
	"CAP_PERFMON", "CAP_BPF", "CAP_CHECKPOINT_RESTORE",
};
constexpr unsigned CAPABILITY_COUNT = sizeof(k_capability_names) / sizeof(k_capability_names[0]);
constexpr uint64_t ALL_CAPABILITIES = (1ull << CAPABILITY_COUNT) - 1;

bool is_process_event(uint32_t code)
{
	switch (code) {
	case PPME_CLONE_X: case PPME_FORK_X: case PPME_VFORK_X: case PPME_CLONE3_X:
	case PPME_EXECVE_X: case PPME_EXECVEAT_X:
		return true;
	default:
		return false;
	}
}

enum class process_param { none, args, env, cgroups, caps };

process_param kind_of(const record_view &view, const param_value &v)
{
	if (!is_process_event(view.hdr.event_type) || (v.type != VT_BYTES && v.type != VT_UINT64))
		return process_param::none;
	if (v.type == VT_BYTES) {
		if (!strcmp(v.name, "args"))
			return process_param::args;
		if (!strcmp(v.name, "env"))
			return process_param::env;
		if (!strcmp(v.name, "cgroups"))
			return process_param::cgroups;
		return process_param::none;
	}
	if (!strncmp(v.name, "cap_", 4))
		return process_param::caps;
	return process_param::none;
}

/* The 0-terminated strings of a block; a last one without its 0 byte
 * counts too. */
std::vector<std::string> strings_of(const param_value &v)
{
	std::vector<std::string> out;
	if (v.cls != VAL_BLOCK)
		return out;
	const char *p = reinterpret_cast<const char *>(v.data);
	size_t i = 0;
	while (i < v.len) {
		const void *nul = memchr(p + i, 0, v.len - i);
		size_t end = nul ? (size_t)(static_cast<const char *>(nul) - p) : v.len;
		out.emplace_back(p + i, end - i);
		i = end + 1;
	}
	return out;
}

std::string joined_text(const std::vector<std::string> &parts)
{
	std::string s = "\"";
	for (size_t i = 0; i < parts.size(); i++) {
		if (i)
			s += ' ';
		s += escape_bytes(reinterpret_cast<const uint8_t *>(parts[i].data()), parts[i].size(), 0);
	}
	return s + "\"";
}

std::vector<std::string> capability_names(uint64_t caps)
{
	std::vector<std::string> names;
	for (unsigned i = 0; i < CAPABILITY_COUNT; i++)
		if (caps & (1ull << i))
			names.push_back(k_capability_names[i]);
	if (caps & ~ALL_CAPABILITIES) {
		char buf[32];
		snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)(caps & ~ALL_CAPABILITIES));
		names.push_back(buf);
	}
	return names;
}

/* The kind of a parameter into *kind, and what the text and the JSON
 * forms share: hidden for an environment not to be printed, generic for
 * a value of no kind of ours (an empty block reads as any empty value);
 * custom when the form of the kind is to be built. */
param_form classify(const record_view &view, const param_value &v, const format_options &opt,
		    process_param *kind)
{
	*kind = kind_of(view, v);
	if (*kind == process_param::env && !opt.print_env)
		return param_form::hidden;
	if (*kind != process_param::caps && v.cls != VAL_BLOCK)
		return param_form::generic;
	return param_form::custom;
}

} // namespace

std::string capabilities_text(uint64_t caps)
{
	if (caps == 0)
		return "0";
	if (caps == ALL_CAPABILITIES)
		return "ALL";
	std::string s;
	for (const std::string &n : capability_names(caps)) {
		if (!s.empty())
			s += '|';
		s += n;
	}
	return s;
}

param_form process_param_text(const record_view &view, const param_value &v,
			      const format_options &opt, std::string *out)
{
	process_param kind;
	const param_form early = classify(view, v, opt, &kind);
	if (early != param_form::custom)
		return early;
	switch (kind) {
	case process_param::none:
		return param_form::generic;
	case process_param::env:
	case process_param::args:
	case process_param::cgroups:
		*out = joined_text(strings_of(v));
		return param_form::custom;
	case process_param::caps:
		if (v.cls != VAL_UNSIGNED)
			return param_form::generic;
		*out = capabilities_text(v.u);
		return param_form::custom;
	}
	return param_form::generic;
}

param_form process_param_json(const record_view &view, const param_value &v,
			      const format_options &opt, nlohmann::ordered_json *out)
{
	process_param kind;
	const param_form early = classify(view, v, opt, &kind);
	if (early != param_form::custom)
		return early;
	switch (kind) {
	case process_param::none:
		return param_form::generic;
	case process_param::env:
	case process_param::args:
		*out = strings_of(v);
		return param_form::custom;
	case process_param::cgroups: {
		nlohmann::ordered_json o = nlohmann::ordered_json::object();
		for (const std::string &e : strings_of(v)) {
			size_t eq = e.find('=');
			if (eq == std::string::npos)
				o[e] = nullptr;
			else
				o[e.substr(0, eq)] = e.substr(eq + 1);
		}
		*out = std::move(o);
		return param_form::custom;
	}
	case process_param::caps:
		if (v.cls != VAL_UNSIGNED)
			return param_form::generic;
		*out = capability_names(v.u);
		return param_form::custom;
	}
	return param_form::generic;
}

} // namespace orvik
