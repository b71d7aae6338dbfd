/*
 * orvik-agent: an example agent on liborvik.
 *
 * Watches program starts (execve, execveat) and outbound IPv4/IPv6
 * connects, and prints each as one JSON object per line with the process
 * behind it (pid, parent, executable, the arguments after the program
 * name, container id):
 *
 *   {"event":"exec","ts":N,"pid":N,"ppid":N,"comm":S,"exe":S,"args":[S...],"container":S,"res":N}
 *   {"event":"connect","ts":N,"pid":N,"ppid":N,"comm":S,"exe":S,"container":S,"res":N,"dst":S,"dport":N}
 *
 * SIGINT or SIGTERM stops it; the last line sums up what was read and what
 * the module could not record:
 *
 *   {"summary":{"events":N,"bad_records":N,"drop_buf":N,"drop_pf":N}}
 *
 * Run as root with the module loaded. Build against an installed liborvik:
 * g++ -std=c++17 agent.cpp $(pkg-config --cflags --libs orvik), or CMake
 * (CMakeLists.txt here). docs/library.md explains each step. */
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <orvik/decode.h>
#include <orvik/devices.h>
#include <orvik/process_table.h>
#include <orvik/record.h>
#include <orvik/ring_reader.h>
#include <orvik/selection.h>
#include <orvik/tables/event_codes.h>

static volatile sig_atomic_t g_stop = 0;

static void on_stop(int) { g_stop = 1; }

/* A JSON string: quotes, backslashes and control bytes escaped. */
static std::string quoted(const std::string &s)
{
	std::string out = "\"";
	for (unsigned char c : s) {
		if (c == '"' || c == '\\') {
			out += '\\';
			out += (char)c;
		} else if (c < 0x20 || c >= 0x7f) {
			char buf[8];
			snprintf(buf, sizeof(buf), "\\u%04x", c);
			out += buf;
		} else {
			out += (char)c;
		}
	}
	return out + "\"";
}

/* A string or byte parameter by name ("" when the event has none). */
static std::string text_param(const orvik::record_view &v, const char *name)
{
	int i = orvik::param_index(v, name);
	if (i < 0)
		return "";
	orvik::param_value p = orvik::decode_param(v, (uint32_t)i);
	return p.data ? std::string((const char *)p.data, p.len) : "";
}

static int64_t number_param(const orvik::record_view &v, const char *name)
{
	int i = orvik::param_index(v, name);
	if (i < 0)
		return 0;
	orvik::param_value p = orvik::decode_param(v, (uint32_t)i);
	return p.cls == orvik::VAL_SIGNED ? p.s : (int64_t)p.u;
}

/* The process part of a line: what the process table knows of the thread. */
static std::string process_fields(orvik::process_table *procs, const orvik::record_view &v)
{
	const orvik::process_info *p = orvik::process_of(procs, (int64_t)v.hdr.thread_id);
	if (p == nullptr)
		return "\"pid\":null,\"tid\":" + std::to_string(v.hdr.thread_id);
	return "\"pid\":" + std::to_string(p->pid) + ",\"ppid\":" + std::to_string(p->ppid) +
	       ",\"comm\":" + quoted(p->comm) + ",\"exe\":" + quoted(p->exe) + ",\"container\":" + quoted(p->container);
}

static void print_exec(orvik::process_table *procs, const orvik::record_view &v)
{
	std::string args = "[";
	std::string block = text_param(v, "args"); /* each argument ends in a 0 byte */
	for (size_t at = 0; at < block.size();) {
		size_t end = block.find('\0', at);
		if (end == std::string::npos)
			end = block.size();
		args += (args.size() > 1 ? "," : "") + quoted(block.substr(at, end - at));
		at = end + 1;
	}
	printf("{\"event\":\"exec\",\"ts\":%llu,%s,\"args\":%s],\"res\":%lld}\n", (unsigned long long)v.hdr.timestamp_ns,
	       process_fields(procs, v).c_str(), args.c_str(), (long long)number_param(v, "res"));
}

static void print_connect(orvik::process_table *procs, const orvik::record_view &v)
{
	int i = orvik::param_index(v, "tuple");
	orvik::param_value t = orvik::decode_param(v, (uint32_t)(i < 0 ? 0 : i));
	orvik::socktuple_value tuple;
	if (i < 0 || !orvik::decode_socktuple(t.data, t.len, &tuple))
		return; /* no connection was made: nothing to say where to */
	if (tuple.family != orvik::FAMILY_INET && tuple.family != orvik::FAMILY_INET6)
		return; /* local (UNIX) sockets are not outbound */
	char dst[INET6_ADDRSTRLEN] = "";
	inet_ntop(tuple.family == orvik::FAMILY_INET ? AF_INET : AF_INET6, tuple.daddr, dst, sizeof(dst));
	printf("{\"event\":\"connect\",\"ts\":%llu,%s,\"res\":%lld,\"dst\":%s,\"dport\":%u}\n",
	       (unsigned long long)v.hdr.timestamp_ns, process_fields(procs, v).c_str(), (long long)number_param(v, "res"),
	       quoted(dst).c_str(), tuple.dport);
}

int main()
{
	std::string error;
	orvik::capture_selection sel;
	/* The clone and exit events keep the process table current (parents,
	 * threads that are gone); only exec and connect are printed. */
	if (!orvik::resolve_selection({ "execve", "execveat", "connect", "clone", "clone3",
					"exit", "exit_group" },
				      &sel, &error)) {
		fprintf(stderr, "orvik-agent: %s\n", error.c_str());
		return 1;
	}
	orvik::device_set ds;
	orvik::open_result opened = orvik::open_devices(&ds);
	if (opened.failure != orvik::OPEN_OK) {
		fprintf(stderr, "orvik-agent: %s\n", opened.message.c_str());
		return 1;
	}
	/* Settings after the last open: an open resets the consumer. */
	if (!orvik::apply_selection(ds, sel, &error)) {
		fprintf(stderr, "orvik-agent: %s\n", error.c_str());
		return 1;
	}
	fprintf(stderr, "orvik-agent: watching %zu CPUs; SIGINT or SIGTERM stops\n", ds.rings.size());
	struct sigaction sa = {};
	sa.sa_handler = on_stop; /* no SA_RESTART: the idle sleep ends at once */
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);

	orvik::process_table procs;
	orvik::process_seed_from_proc(&procs);
	procs.source = orvik::proc_thread_source;

	std::vector<orvik::ring_source> sources;
	for (const orvik::ring_map &r : ds.rings)
		sources.push_back({ r.cpu, r.info, r.data, (uint32_t)ds.ring_bytes });
	orvik::event_stream stream;
	orvik::stream_init(&stream, sources);
	orvik::idle_backoff idle;
	uint64_t events = 0, bad = 0;
	const int64_t self = (int64_t)syscall(SYS_gettid);

	/* After a stop request, what the rings hold already is still printed:
	 * the loop ends at the first empty pass, or after a ring's worth of
	 * records on a machine that never lets them run empty. */
	uint64_t after_stop = 0;
	for (;;) {
		if (g_stop && after_stop++ > ds.ring_bytes / sizeof(ppm_event_header))
			break;
		orvik::stream_record rec;
		orvik::stream_problem problem;
		orvik::stream_status st = orvik::stream_next(&stream, &rec, &problem);
		if (st == orvik::STREAM_EMPTY) {
			fflush(stdout);
			if (g_stop)
				break;
			orvik::backoff_wait(&idle);
			continue;
		}
		if (st == orvik::STREAM_BAD) {
			bad++;
			continue;
		}
		events++;
		orvik::backoff_reset(&idle);
		orvik::process_learn(&procs, rec.view);
		uint16_t code = rec.view.hdr.event_type;
		if ((int64_t)rec.view.hdr.thread_id == self)
			; /* our own calls */
		else if (code == PPME_EXECVE_X || code == PPME_EXECVEAT_X)
			print_exec(&procs, rec.view);
		else if (code == PPME_CONNECT_X)
			print_connect(&procs, rec.view);
		orvik::process_forget_exited(&procs);
	}
	orvik::stream_release(&stream);

	/* The counters before the devices close: the last close frees the rings. */
	uint64_t drop_buf = 0, drop_pf = 0;
	for (const orvik::ring_map &r : ds.rings) {
		ppm_ring_info c = orvik::read_counters(r);
		drop_buf += c.drop_buf;
		drop_pf += c.drop_pf;
	}
	printf("{\"summary\":{\"events\":%llu,\"bad_records\":%llu,\"drop_buf\":%llu,\"drop_pf\":%llu}}\n",
	       (unsigned long long)events, (unsigned long long)bad, (unsigned long long)drop_buf,
	       (unsigned long long)drop_pf);
	orvik::close_devices(&ds);
	return 0;
}
