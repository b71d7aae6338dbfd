/*
 * The process table: seeded from /proc or a capture file, kept current
 * from the clone, exec, exit and rename events.
 */
#include "orvik/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "orvik/decode.h"

namespace orvik {

namespace {

bool is_hex_id(const std::string &s, size_t at)
{
	if (at + 64 > s.size())
		return false;
	for (size_t i = at; i < at + 64; i++)
		if (!isxdigit((unsigned char)s[i]))
			return false;
	return at + 64 == s.size() || !isxdigit((unsigned char)s[at + 64]);
}

int64_t param_s(const record_view &v, const char *name, int64_t dflt)
{
	int i = param_index(v, name);
	if (i < 0)
		return dflt;
	param_value p = decode_param(v, (uint32_t)i);
	if (p.cls == VAL_SIGNED)
		return p.s;
	if (p.cls == VAL_UNSIGNED)
		return (int64_t)p.u;
	return dflt;
}

bool param_str(const record_view &v, const char *name, std::string *out)
{
	int i = param_index(v, name);
	if (i < 0)
		return false;
	param_value p = decode_param(v, (uint32_t)i);
	if (p.cls != VAL_STRING && p.cls != VAL_BLOCK)
		return false;
	out->assign(reinterpret_cast<const char *>(p.data), p.len);
	return true;
}

bool named(const record_view &v, const char *a, const char *b = nullptr, const char *c = nullptr,
	   const char *d = nullptr)
{
	const char *n = v.event->name;
	return !strcmp(n, a) || (b && !strcmp(n, b)) || (c && !strcmp(n, c)) || (d && !strcmp(n, d));
}

/* The facts every snapshot event carries about its own thread. */
void take_snapshot(process_info *p, const record_view &v)
{
	std::string s;
	if (param_str(v, "comm", &s) && !s.empty())
		p->comm = s;
	if (param_str(v, "exe", &s) && !s.empty())
		p->exe = s;
	int64_t uid = param_s(v, "uid", -1);
	if (uid >= 0)
		p->uid = uid;
	int i = param_index(v, "cgroups");
	if (i >= 0) {
		param_value c = decode_param(v, (uint32_t)i);
		if (c.cls == VAL_BLOCK && c.len) {
			p->cgroup = cgroup_of_list(c.data, c.len);
			p->container = container_id_of(p->cgroup);
		}
	}
}

void attach(process_table *t, int64_t tid, int64_t pid)
{
	auto it = t->pid_of.find(tid);
	if (it != t->pid_of.end()) {
		if (it->second == pid)
			return;
		/* The thread changed process (a reused id whose exit was
		 * missed): leave the old one. */
		auto old = t->processes.find(it->second);
		if (old != t->processes.end() && old->second.threads && --old->second.threads == 0)
			t->processes.erase(old);
	}
	t->pid_of[tid] = pid;
	process_info &p = t->processes[pid];
	p.pid = pid;
	p.threads++;
	t->asked.erase(tid);
}

} // namespace

const process_info *process_of(process_table *t, int64_t tid)
{
	auto it = t->pid_of.find(tid);
	if (it == t->pid_of.end()) {
		if (!t->source || t->asked.count(tid))
			return nullptr;
		int64_t pid = -1;
		process_info info;
		if (!t->source(t->source_ctx, tid, &pid, &info)) {
			t->asked[tid] = true;
			return nullptr;
		}
		if (!t->processes.count(pid))
			process_add(t, tid, info);
		else
			attach(t, tid, pid);
		it = t->pid_of.find(tid);
	}
	auto p = t->processes.find(it->second);
	return p == t->processes.end() ? nullptr : &p->second;
}

void process_add(process_table *t, int64_t tid, const process_info &info)
{
	attach(t, tid, info.pid);
	process_info &p = t->processes[info.pid];
	uint32_t threads = p.threads;
	p = info;
	p.threads = threads;
}

bool is_clone_event(const record_view &v)
{
	return is_exit_event(v.hdr.event_type) && named(v, "clone", "fork", "vfork", "clone3");
}

void process_learn(process_table *t, const record_view &v)
{
	if (!v.event)
		return;
	const int64_t tid = (int64_t)v.hdr.thread_id;
	if (named(v, "procexit")) {
		t->exited.push_back(tid);
		return;
	}
	if (!is_exit_event(v.hdr.event_type))
		return;
	if (is_clone_event(v)) {
		int64_t res = param_s(v, "res", -1);
		int64_t pid = param_s(v, "pid", -1);
		if (res == 0 && pid > 0) {
			/* The child's side: the event describes the new thread. */
			int64_t ptid = param_s(v, "ptid", -1);
			bool new_process = !t->processes.count(pid);
			const process_info *parent = ptid > 0 ? process_of(t, ptid) : nullptr;
			process_info info;
			if (parent)
				info = *parent;
			info.threads = 0;
			info.pid = pid;
			if (new_process && parent && parent->pid != pid)
				info.ppid = parent->pid;
			else if (new_process && ptid > 0)
				info.ppid = ptid;
			take_snapshot(&info, v);
			if (new_process) {
				process_add(t, tid, info);
			} else {
				attach(t, tid, pid);
				take_snapshot(&t->processes[pid], v);
			}
		} else if (res > 0 && !t->pid_of.count(res)) {
			/* The parent's side: until the child speaks for itself it
			 * runs the parent's program. Whether it is a thread or a
			 * process is not known yet; a process is the safe guess
			 * for its name, and its own events correct the rest. */
			if (const process_info *parent = process_of(t, tid)) {
				process_info info = *parent;
				info.threads = 0;
				info.pid = res;
				info.ppid = parent->pid;
				process_add(t, res, info);
			}
		}
		return;
	}
	if (named(v, "execve", "execveat")) {
		if (param_s(v, "res", -1) != 0)
			return;
		int64_t pid = param_s(v, "pid", -1);
		if (pid > 0)
			attach(t, tid, pid);
		else if (!process_of(t, tid))
			return;
		process_info &p = t->processes[t->pid_of[tid]];
		take_snapshot(&p, v);
		return;
	}
	if (named(v, "prctl")) {
		int i = param_index(v, "option");
		if (i < 0 || param_s(v, "res", -1) != 0)
			return;
		param_value opt = decode_param(v, (uint32_t)i);
		const char *n = enum_name(opt.names, opt.u);
		std::string name;
		if (n && !strcmp(n, "PR_SET_NAME") && param_str(v, "arg2_str", &name)) {
			auto it = t->pid_of.find(tid);
			if (it != t->pid_of.end())
				t->processes[it->second].comm = name;
		}
	}
}

void process_forget_exited(process_table *t)
{
	for (int64_t tid : t->exited) {
		auto it = t->pid_of.find(tid);
		if (it == t->pid_of.end())
			continue;
		auto p = t->processes.find(it->second);
		if (p != t->processes.end() && (p->second.threads <= 1 || tid == p->second.pid))
			t->processes.erase(p);
		else if (p != t->processes.end())
			p->second.threads--;
		t->pid_of.erase(it);
	}
	t->exited.clear();
}

std::string container_id_of(const std::string &path)
{
	static const char *const prefixes[] = { "docker-", "cri-containerd-", "crio-", "libpod-", "containerd-" };
	size_t start = 0;
	/* Look at every component; the innermost id wins. */
	std::string found;
	while (start <= path.size()) {
		size_t end = path.find('/', start);
		if (end == std::string::npos)
			end = path.size();
		std::string comp = path.substr(start, end - start);
		size_t at = std::string::npos;
		for (const char *pre : prefixes) {
			size_t n = strlen(pre);
			if (comp.compare(0, n, pre) == 0) {
				at = n;
				break;
			}
		}
		if (at == std::string::npos)
			at = 0;
		if (is_hex_id(comp, at) &&
		    (at + 64 == comp.size() || comp.compare(at + 64, std::string::npos, ".scope") == 0))
			found = comp.substr(at, 12);
		start = end + 1;
	}
	return found;
}

std::string cgroup_of_list(const uint8_t *p, size_t len)
{
	std::string first, unified;
	size_t i = 0;
	while (i < len) {
		size_t j = i;
		while (j < len && p[j] != 0 && p[j] != '\n')
			j++;
		std::string e(reinterpret_cast<const char *>(p + i), j - i);
		/* "cpu=/a/b" from the events, "0::/a/b" or "4:cpu:/a/b" from /proc. */
		std::string path;
		bool is_unified = false;
		size_t eq = e.find('=');
		size_t slash = e.find('/');
		if (eq != std::string::npos && (slash == std::string::npos || eq < slash)) {
			path = e.substr(eq + 1);
		} else if (size_t c2 = e.find(':', e.find(':') + 1); e.find(':') != std::string::npos && c2 != std::string::npos) {
			path = e.substr(c2 + 1);
			is_unified = e.compare(0, 3, "0::") == 0;
		}
		if (!path.empty()) {
			/* A controller that is not enabled below the root (cgroup
			 * v2) shows "/": the first entry with a real path names
			 * the process's cgroup. */
			if (first.empty() || (first == "/" && path != "/"))
				first = path;
			if (is_unified && unified.empty())
				unified = path;
		}
		i = j + 1;
	}
	return unified.empty() ? first : unified;
}

namespace {

std::string read_small(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "";
	std::string s;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0 && s.size() < 65536)
		s.append(buf, (size_t)n);
	close(fd);
	return s;
}

int64_t status_field(const std::string &status, const char *key)
{
	std::string k = std::string("\n") + key + ":";
	size_t at = status.find(k);
	if (at == std::string::npos)
		return -1;
	return strtoll(status.c_str() + at + k.size(), nullptr, 10);
}

bool read_thread(const std::string &dir, int64_t *pid, process_info *info)
{
	std::string status = "\n" + read_small(dir + "/status");
	if (status.size() < 2)
		return false;
	*pid = status_field(status, "Tgid");
	if (*pid <= 0)
		return false;
	info->pid = *pid;
	info->ppid = status_field(status, "PPid");
	info->uid = status_field(status, "Uid");
	size_t at = status.find("\nName:");
	if (at != std::string::npos) {
		size_t b = status.find_first_not_of(" \t", at + 6);
		size_t e = status.find('\n', b);
		if (b != std::string::npos)
			info->comm = status.substr(b, e - b);
	}
	char exe[4096];
	ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
	if (n > 0)
		info->exe.assign(exe, (size_t)n);
	std::string cg = read_small(dir + "/cgroup");
	info->cgroup = cgroup_of_list(reinterpret_cast<const uint8_t *>(cg.data()), cg.size());
	info->container = container_id_of(info->cgroup);
	return true;
}

bool all_digits(const char *s)
{
	if (!*s)
		return false;
	for (; *s; s++)
		if (*s < '0' || *s > '9')
			return false;
	return true;
}

} // namespace

bool proc_thread_source(void *ctx, int64_t tid, int64_t *pid, process_info *info)
{
	const char *root = ctx ? static_cast<const char *>(ctx) : "/proc";
	return read_thread(std::string(root) + "/" + std::to_string(tid), pid, info);
}

void process_seed_from_proc(process_table *t, const char *proc_root)
{
	DIR *d = opendir(proc_root);
	if (!d)
		return;
	while (struct dirent *e = readdir(d)) {
		if (!all_digits(e->d_name))
			continue;
		std::string pdir = std::string(proc_root) + "/" + e->d_name;
		int64_t pid = -1;
		process_info info;
		if (!read_thread(pdir, &pid, &info))
			continue;
		process_add(t, pid, info);
		std::string tdir = pdir + "/task";
		if (DIR *td = opendir(tdir.c_str())) {
			while (struct dirent *te = readdir(td))
				if (all_digits(te->d_name) && strtoll(te->d_name, nullptr, 10) != pid)
					process_add(t, strtoll(te->d_name, nullptr, 10), info);
			closedir(td);
		}
	}
	closedir(d);
}

std::string process_table_save(const process_table &t)
{
	/* One JSON object per process, with its threads: small, readable,
	 * and easy to extend without a new format version. */
	std::unordered_map<int64_t, std::vector<int64_t>> threads;
	for (auto &[tid, pid] : t.pid_of)
		threads[pid].push_back(tid);
	std::string out;
	for (auto &[pid, p] : t.processes) {
		nlohmann::json j;
		j["pid"] = p.pid;
		j["ppid"] = p.ppid;
		j["comm"] = p.comm;
		j["exe"] = p.exe;
		j["uid"] = p.uid;
		j["cgroup"] = p.cgroup;
		j["tids"] = threads[pid];
		out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
		out += '\n';
	}
	return out;
}

namespace {

bool load_lines(process_table *t, const uint8_t *p, size_t len)
{
	std::string s(reinterpret_cast<const char *>(p), len);
	size_t i = 0;
	while (i < s.size()) {
		size_t e = s.find('\n', i);
		if (e == std::string::npos)
			e = s.size();
		if (e > i) {
			nlohmann::json j = nlohmann::json::parse(s.begin() + (long)i, s.begin() + (long)e, nullptr, false);
			if (j.is_discarded() || !j.is_object() || !j.contains("pid") || !j["pid"].is_number_integer())
				return false;
			process_info info;
			info.pid = j["pid"].get<int64_t>();
			info.ppid = j.value("ppid", (int64_t)-1);
			info.comm = j.value("comm", std::string());
			info.exe = j.value("exe", std::string());
			info.uid = j.value("uid", (int64_t)-1);
			info.cgroup = j.value("cgroup", std::string());
			info.container = container_id_of(info.cgroup);
			process_add(t, info.pid, info);
			if (j.contains("tids") && j["tids"].is_array())
				for (auto &tid : j["tids"])
					if (tid.is_number_integer() && tid.get<int64_t>() != info.pid)
						process_add(t, tid.get<int64_t>(), info);
		}
		i = e + 1;
	}
	return true;
}

} // namespace

bool process_table_load(process_table *t, const uint8_t *p, size_t len)
{
	/* The block comes from a file: any type mismatch is a damaged block. */
	try {
		return load_lines(t, p, len);
	} catch (const std::exception &) {
		return false;
	}
}

} // namespace orvik
