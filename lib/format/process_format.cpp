/*
 * The process events' parameters in a person's terms (process_format.h).
 */
#include "format/process_format.h"

#include <stdio.h>
#include <string.h>

#include <string_view>
#include <vector>

#include "format/appenders.h"
#include "format/json_writer.h"
#include "format/param_roles.h"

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

enum class process_param { none, args, env, cgroups, caps };

process_param kind_of(const record_view &view, uint32_t i, const param_value &v)
{
	const uint16_t role = roles_of(view.hdr.event_type).param[i];
	if (v.type == VT_BYTES) {
		if (role & ROLE_ARGS)
			return process_param::args;
		if (role & ROLE_ENV)
			return process_param::env;
		if (role & ROLE_CGROUPS)
			return process_param::cgroups;
		return process_param::none;
	}
	if (v.type == VT_UINT64 && (role & ROLE_CAPS))
		return process_param::caps;
	return process_param::none;
}

/* Calls f(p, n) for each 0-terminated string of a block; a last one
 * without its 0 byte counts too. */
template <typename F> void for_each_string(const param_value &v, F f)
{
	if (v.cls != VAL_BLOCK)
		return;
	const char *p = reinterpret_cast<const char *>(v.data);
	size_t i = 0;
	while (i < v.len) {
		const void *nul = memchr(p + i, 0, v.len - i);
		size_t end = nul ? (size_t)(static_cast<const char *>(nul) - p) : v.len;
		f(p + i, end - i);
		i = end + 1;
	}
}

void append_joined(text_out *out, const param_value &v)
{
	*out += '"';
	bool first = true;
	for_each_string(v, [&](const char *p, size_t n) {
		if (!first)
			*out += ' ';
		first = false;
		append_escaped(out, reinterpret_cast<const uint8_t *>(p), n, 0);
	});
	*out += '"';
}

/* f(name) for each capability of the set, then the bits above the last
 * one as a hex number. */
template <typename F> void for_each_capability(uint64_t caps, F f)
{
	for (unsigned i = 0; i < CAPABILITY_COUNT; i++)
		if (caps & (1ull << i))
			f(k_capability_names[i]);
	if (caps & ~ALL_CAPABILITIES) {
		char rest[24];
		snprintf(rest, sizeof rest, "0x%llx", (unsigned long long)(caps & ~ALL_CAPABILITIES));
		f(rest);
	}
}

void append_capabilities(text_out *out, uint64_t caps)
{
	if (caps == 0) {
		*out += '0';
		return;
	}
	if (caps == ALL_CAPABILITIES) {
		*out += "ALL";
		return;
	}
	bool first = true;
	for_each_capability(caps, [&](const char *name) {
		if (!first)
			*out += '|';
		first = false;
		*out += name;
	});
}

/* The cgroup list as an object of name=path entries ("name" alone:
 * null); a name given twice keeps its first place and its last path. */
void append_cgroups_json(text_out *out, const param_value &v)
{
	struct entry {
		std::string_view name;
		std::string_view path;
		bool has_path;
	};
	std::vector<entry> entries;
	for_each_string(v, [&](const char *p, size_t n) {
		std::string_view e(p, n);
		const size_t eq = e.find('=');
		entry en{ e.substr(0, eq), eq == std::string_view::npos ? std::string_view() : e.substr(eq + 1),
			  eq != std::string_view::npos };
		for (entry &old : entries)
			if (old.name == en.name) {
				old.path = en.path;
				old.has_path = en.has_path;
				return;
			}
		entries.push_back(en);
	});
	*out += '{';
	for (size_t i = 0; i < entries.size(); i++) {
		if (i)
			*out += ',';
		append_json_string(out, entries[i].name);
		*out += ':';
		if (entries[i].has_path)
			append_json_string(out, entries[i].path);
		else
			*out += "null";
	}
	*out += '}';
}

} // namespace

std::string capabilities_text(uint64_t caps)
{
	text_out s;
	append_capabilities(&s, caps);
	return s.str();
}

param_form process_param_form(const record_view &view, uint32_t i, const param_value &v, const format_options &opt)
{
	const process_param kind = kind_of(view, i, v);
	if (kind == process_param::env && !opt.print_env)
		return param_form::hidden;
	switch (kind) {
	case process_param::none:
		return param_form::generic;
	case process_param::caps:
		return v.cls == VAL_UNSIGNED ? param_form::custom : param_form::generic;
	default:
		/* An empty block reads as any empty value. */
		return v.cls == VAL_BLOCK ? param_form::custom : param_form::generic;
	}
}

void append_process_param_text(text_out *out, const record_view &view, uint32_t i, const param_value &v)
{
	if (kind_of(view, i, v) == process_param::caps)
		append_capabilities(out, v.u);
	else
		append_joined(out, v);
}

void append_process_param_json(text_out *out, const record_view &view, uint32_t i, const param_value &v)
{
	switch (kind_of(view, i, v)) {
	case process_param::caps: {
		*out += '[';
		bool first = true;
		for_each_capability(v.u, [&](const char *name) {
			if (!first)
				*out += ',';
			first = false;
			append_json_string(out, name, strlen(name));
		});
		*out += ']';
		return;
	}
	case process_param::cgroups:
		return append_cgroups_json(out, v);
	default: {
		*out += '[';
		bool first = true;
		for_each_string(v, [&](const char *p, size_t n) {
			if (!first)
				*out += ',';
			first = false;
			append_json_string(out, p, n);
		});
		*out += ']';
		return;
	}
	}
}

} // namespace orvik
