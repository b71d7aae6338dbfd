/*
 * Command-line parsing, with CLI11. Values are checked here with messages
 * of our own, so a mistake reads as what it is.
 */
#include "options.h"

#include <errno.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <CLI/CLI.hpp>

#include "tables/ioctl_abi.h"

namespace {

// Given to CLI11 as the footer of the help text. It is a raw string, so the quotes in the examples
// need no escapes and each line break here is part of the text. Nothing ties an example to the
// option it shows: a renamed or changed option needs its example edited by hand.
const char k_examples[] = R"(
EXAMPLES
  orvik-capture                              every system call and process event, one line each
  orvik-capture -- sh -c 'cat /etc/hostname' a command and its children only
  orvik-capture -e openat,connect -n 20      chosen calls (case-insensitive), stop after 20 events
  orvik-capture -e %file,%net                classes of calls: %file %net %process %memory %signal ...
  orvik-capture -e '!read,write'             everything but these
  orvik-capture --pid 1234 --failed          a process tree's failed calls only
  orvik-capture --comm nginx --json -d 10    JSON lines of one program for 10 seconds
  orvik-capture --container 3f2a9c1b0d4e     the processes of one container
  orvik-capture -w trace.orvik               save raw records (decode anywhere: -r trace.orvik)
  orvik-capture -w - | orvik-capture -r -    through a pipe
  orvik-capture -c -- make                    a table of the calls of a command and its children
  orvik-capture --filter 'event = openat and name startswith "/etc"'
                                             an expression (also as the words after the options)
  orvik-capture -w trace.orvik -C 100 -W 5  files of 100 MB, the last 5 kept (trace.orvik0 .. trace.orvik4)
  orvik-capture -t rel                       times relative to the first event (abs rel delta epoch utc)
  orvik-capture -e %net --dynamic-snaplen --fullcapture-ports 8000-8100
                                             network calls, more of known protocols and all of ports 8000-8100
  orvik-capture --list-events --json         the event catalogue
)";

/* A whole number of the given range, or a message. */
std::string check_count(const std::string &v, const char *what, long long min)
{
	// strtoll sets errno only when it fails, so a value left by an earlier call would make a good
	// number look bad.
	errno = 0;
	char *end = nullptr;
	long long n = strtoll(v.c_str(), &end, 10);
	// The three tests catch different input: an empty value, where strtoll stops at once on the
	// final null; trailing text, as in "20x", where end stays on the "x"; and a number too large
	// for long long, which sets errno.
	if (v.empty() || *end || errno)
		return std::string(what) + " must be a whole number, not '" + v + "'";
	if (n < min)
		return std::string(what) + " must be at least " + std::to_string(min) + ", not " + v;
	// CLI11 takes an empty string as "valid"; any other text becomes the error shown to the user.
	return "";
}

// Wraps check_count for use with check(). The lambda runs later, inside app.parse, so it holds its
// own copies of what and min. what is copied as a pointer only: pass a string literal or something
// else that outlives the parse.
CLI::Validator count_check(const char *what, long long min)
{
	return CLI::Validator([what, min](std::string &v) { return check_count(v, what, min); }, "", "");
}

} // namespace

// Reads "8000-8100" into 8000 and 8100. Both ends are required, so a single "8000" is refused,
// while "8000-8000" is one port. On failure the outputs are left untouched. Since a <= b <= 65535
// holds before the casts, neither end is cut when it is stored as 16 bits.
bool parse_port_range(const std::string &text, uint16_t *first, uint16_t *last)
{
	unsigned long a, b;
	char tail;

	/* Digits only: sscanf alone would take signs and spaces. */
	if (text.empty() || text.find_first_not_of("0123456789-") != std::string::npos)
		return false;
	// The final %c is there to fail: sscanf returns 2 when the text ends after the second number,
	// but 3 when something follows, as in "1-2-3".
	if (sscanf(text.c_str(), "%lu-%lu%c", &a, &b, &tail) != 2 || a > b || b > 65535)
		return false;
	*first = (uint16_t)a;
	*last = (uint16_t)b;
	return true;
}

// Works in three steps: register each option with the variable it fills, let CLI11 parse and
// validate, then settle what depends on several options at once. Returns -1 when the caller should
// go on with *o, or else the exit status: 0 after --help, 2 for a usage error. *o may be partly
// filled when a status is returned. The steps after the parse depend on their order, as several of
// them change fields that later ones test.
int parse_options(int argc, char **argv, capture_options *o)
{
	CLI::App app{ "orvik-capture: watch the system calls and process events of this machine as they "
		      "happen, or decode a saved capture" };
	app.get_formatter()->column_width(34);
	app.footer(k_examples);
	app.add_flag("--version", o->version, "The tool's version and the loaded module's");

	// This and the other locals bound below are filled by reference during app.parse, so they must
	// stay in scope until then. They hold values that need more work before they go into *o.
	std::string time = "abs";
	std::vector<std::string> event_args;
	// A vector option would otherwise go on taking the words that follow it. expected(1) limits
	// each -e to one value, and TakeAll keeps the values of repeated -e options instead of
	// refusing them. The commas are split after the parse.
	app.add_option("-e,--events", event_args,
		       "System calls, classes (%file, %net, %process, %memory, %signal, %ipc, %user, %system, "
		       "%sleep, %time) and tracepoints, comma-separated; a leading ! excludes "
		       "(default: every system call and every tracepoint but sched_switch)")
		->expected(1)
		->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
		->type_name("NAMES");
	app.add_flag("--json", o->json, "One JSON object per event instead of text lines");
	app.add_option("-t,--time", time, "Time column: abs (local time, TZ), utc, rel, delta or epoch")
		->type_name("STYLE")
		->check(CLI::IsMember({ "abs", "local", "utc", "rel", "delta", "epoch" }));
	// count_check supplies the message that names the option, and Range adds the upper limit. 0 is
	// a valid length, so the test further down takes any value of 0 or more as "given".
	app.add_option("-s,--snaplen", o->snaplen, "Bytes of each data buffer the module captures (0 to 65000)")
		->check(count_check("the snapshot length", 0) & CLI::Range((int64_t)0, (int64_t)PPM_MAX_SNAPLEN))
		->type_name("BYTES");
	app.add_option("--sampling", o->sampling,
		       "Keep 1/RATIO of the time window's events (1, 2, 4, 8, 16, 32, 64 or 128)")
		->check([](const std::string &v) -> std::string {
			char *end = nullptr;
			unsigned long r = strtoul(v.c_str(), &end, 10);
			// r <= 128 must come before the cast: with a 64-bit long, 4294967297 would be cut to 1
			// in 32 bits and pass as a valid ratio.
			if (!v.empty() && !*end && r <= 128 && ppm_sampling_ratio_valid((uint32_t)r))
				return "";
			return "the sampling ratio must be one of 1, 2, 4, 8, 16, 32, 64, 128, not '" + v + "'";
		})
		->type_name("RATIO");
	app.add_flag("--dynamic-snaplen", o->dynamic_snaplen,
		     "Let the module capture more of the buffers of known protocols");
	app.add_option("--fullcapture-ports", o->fullcapture_ports,
		       "Capture up to 16000 bytes of traffic whose local or remote port is in FIRST-LAST "
		       "(0-0: none; turns on --dynamic-snaplen)")
		->check([o](const std::string &v) -> std::string {
			// The check also stores the result: the two ends go into *o here, while the option
			// itself keeps the text. Later code tests that text for "was given", which the numbers
			// could not tell, as 0-0 is a valid range.
			return parse_port_range(v, &o->fullcapture_start, &o->fullcapture_end)
				       ? ""
				       : "the port range must be FIRST-LAST with 0 <= FIRST <= LAST <= 65535, not '" + v + "'";
		})
		->type_name("FIRST-LAST");
	app.add_option("--statsd-port", o->statsd_port,
		       "Capture up to 2000 bytes of traffic to this statsd PORT (default 8125; turns on --dynamic-snaplen)")
		->check([](const std::string &v) -> std::string {
			char *end = nullptr;
			errno = 0;
			long p = strtol(v.c_str(), &end, 10);
			// Port 0 passes. Later tests read any value of 0 or more as "given", so it turns the
			// dynamic mode on like any other port.
			if (v.empty() || *end || errno || p < 0 || p > 65535)
				return "the statsd port must be a port number (0 to 65535), not '" + v + "'";
			return "";
		})
		->type_name("PORT");
	// Two separate flags, so that giving both can be reported after the parse; they then become
	// the single value o->failed.
	bool failed_only = false, no_failed = false;
	app.add_flag("--failed", failed_only, "Only failed system calls");
	app.add_flag("--no-failed,--drop-failed", no_failed,
		     "Leave failed system calls out (live: in the module, so they cost nothing)");
	// The delimiter splits the value before it is checked, so "12,x" is refused for its second
	// item with a message about "x".
	app.add_option("--tid", o->tids, "Only these thread ids (comma-separated)")
		->delimiter(',')
		->type_name("TIDS")
		->check(count_check("a thread id", 1));
	app.add_option("-p,--pid", o->pids, "Only these processes and their children (comma-separated)")
		->delimiter(',')
		->type_name("PIDS")
		->check(count_check("a process id", 1));
	app.add_option("--comm", o->comm, "Only processes of this command name")->type_name("NAME");
	app.add_option("--container", o->container, "Only processes of this container (id or its prefix)")
		->type_name("ID");
	app.add_option("-n,--count", o->count, "Stop after COUNT events")
		->type_name("COUNT")
		->check(count_check("the event count", 1));
	app.add_option("-d,--duration", o->duration, "Stop after SECONDS")
		->type_name("SECONDS")
		->check([](const std::string &v) -> std::string {
			char *end = nullptr;
			double d = strtod(v.c_str(), &end);
			// Written as !(d > 0) rather than d <= 0 because strtod accepts "nan", and every
			// comparison with NaN is false. The upper limit also refuses "inf".
			if (v.empty() || *end || !(d > 0) || d > 1e9)
				return "the duration must be a positive number of seconds, not '" + v + "'";
			return "";
		});
	app.add_option("-w,--write", o->write_path, "Save the raw records to FILE (- for standard output)")
		->type_name("FILE");
	double rotate_mb = 0;
	// The lower limit of 0.001 is 1000 bytes, so a size that was given does not round down to 0,
	// which means "no -C" after the parse.
	app.add_option("-C,--file-size", rotate_mb,
		       "With -w FILE: a new file (FILE1, FILE2, ...) once this one holds SIZE million bytes")
		->type_name("SIZE")
		->check(CLI::Range(0.001, 1e6));
	app.add_option("-G,--rotate-seconds", o->rotate_seconds, "With -w FILE: a new file every SECONDS")
		->type_name("SECONDS")
		->check(CLI::Range(0.001, 1e9));
	app.add_option("-W,--file-count", o->rotate_keep,
		       "With -C or -G: keep the last N files (FILE0 .. FILE<N-1>, reused in turn)")
		->type_name("N")
		->check(CLI::Range(1, 1000000));
	app.add_option("-r,--read", o->read_path, "Decode a saved capture FILE (- for standard input)")
		->type_name("FILE");
	app.add_option("--print-bytes", o->print_bytes, "Bytes shown of each data buffer (0: all)")
		->type_name("BYTES")
		->check(count_check("--print-bytes", 0));
	app.add_flag("--print-env", o->print_env, "Show the environment of each program started (exec events)");
	std::string filter_expr, path_arg;
	std::vector<std::string> paths;
	// -1 stands for "not given", as 0 is a port the option accepts.
	int64_t port = -1;
	app.add_option("--filter", filter_expr,
		       "Only events matching EXPR, e.g. 'event = openat and name startswith \"/etc\"' (also as the "
		       "words after the options, without --)")
		->type_name("EXPR");
	app.add_option("-P,--path", paths, "Only events of this path (a name, path or file name argument, or a descriptor's path)")
		->type_name("PATH");
	app.add_option("--port", port, "Only events of this port (either end of a socket tuple, or an address)")
		->type_name("PORT")
		->check(CLI::Range((int64_t)0, (int64_t)65535));
	bool no_fd_paths = false;
	app.add_flag("-y,--fd-paths", o->fd_paths, "Show each descriptor with what it is (the default): "
						   "fd=3</etc/hostname>, fd=4<TCP 127.0.0.1:40000->127.0.0.1:8080>, "
						   "fd=5<pipe:[1234]>");
	app.add_flag("--no-fd-paths", no_fd_paths, "Descriptors as numbers only (the module is then not asked for "
						  "the descriptor calls -e did not choose)");
	app.add_flag("-c,--summary", o->summary,
		     "A table of the calls at the end (count, errors, times when known) instead of event lines");
	app.add_flag("--per-process", o->per_process, "With -c: one table per process");
	app.add_option("--sort", o->sort, "With -c: rows by count, time or name")
		->type_name("KEY")
		->check(CLI::IsMember({ "count", "calls", "time", "name" }));
	app.add_option("--grace", o->grace,
		       "Seconds a command gets between SIGTERM and SIGKILL when the capture ends first (default 2)")
		->type_name("SECONDS")
		->check(CLI::Range(0.0, 3600.0));
	app.add_option("--merge-window", o->merge_window_ms,
		       "Milliseconds a record is held so that lines come in time order across CPUs (default 100; "
		       "a later one is still shown, and counted)")
		->type_name("MS")
		->check(CLI::Range(0.0, 10000.0));
	app.add_flag("-v,--verbose", o->verbose, "Per-CPU detail in the statistics");
	app.add_flag("-T", o->durations, "Show each call's duration, <seconds> at the end of the line "
					  "(duration_ns in JSON); the module records every call's entry then");
	app.add_option("--min-duration", o->min_duration_ms, "Only calls that took at least MS milliseconds")
		->type_name("MS")
		->check([](const std::string &v) -> std::string {
			char *end = nullptr;
			double d = strtod(v.c_str(), &end);
			// Unlike the duration, 0 is allowed here; it sets no minimum and does not turn the
			// durations on. The negated test refuses NaN.
			if (v.empty() || *end || !(d >= 0) || d > 1e9)
				return "the minimum duration must be a number of milliseconds, not '" + v + "'";
			return "";
		});
	app.add_flag("--no-complete-exits", o->no_complete_exits,
		     "Calls without an event of their own show only their name, not their arguments and result");
	app.add_flag("--list-events", o->list_events, "Print the event catalogue");
	app.add_flag("--list-tables", o->list_tables, "Print the value-name and dynamic tables");
	app.add_flag("--list-syscalls", o->list_syscalls, "Print the system call routing table");
	// Collects every positional word, with or without "--" before it. Whether they are a command
	// or a filter expression is decided after the parse.
	app.add_option("command", o->command, "After --: a command to run; only its process tree is shown")
		->type_name("CMD ARGS...");
	// Once the first positional word is seen, the rest are positional too. Without this, the -c of
	// "sh -c ..." could be taken as the --summary option.
	app.positionals_at_end();

	// o->command holds the words in both cases, so the raw arguments are searched for the marker
	// that tells a command from an expression.
	bool dashdash = false;
	for (int i = 1; i < argc; i++)
		if (!strcmp(argv[i], "--")) {
			dashdash = true;
			break;
		}
	try {
		// The validators above run in here; a message from any of them arrives as a ParseError,
		// and app.exit prints it.
		app.parse(argc, argv);
	} catch (const CLI::ParseError &e) {
		/* --help is a "parse error" of status 0; every other one is a
		 * usage error. */
		return app.exit(e) == 0 ? 0 : 2;
	}
	orvik::parse_time_style(time, &o->time);
	// Applied after the parse, so --no-fd-paths wins over -y whichever comes first on the line.
	if (no_fd_paths)
		o->fd_paths = false;
	/* Only text lines and capture files show descriptors: -c and JSON
	 * lines leave the descriptor table out (fd.path and fd.type of an
	 * expression still keep it). */
	if ((o->summary || o->json) && o->write_path.empty())
		o->fd_paths = false;
	/* Words after the options without "--" are an expression, as
	 * tcpdump takes one; -P and --port are short forms of one. */
	std::vector<std::string> parts;
	// Each source of a filter adds one part, and the parts are joined with "and". With --filter X
	// and --port 80 the result is "(X) and ((tuple.sport = 80 or ...))"; the brackets keep an "or"
	// inside X from reaching across to the next part.
	if (!filter_expr.empty())
		parts.push_back(filter_expr);
	if (!dashdash && !o->command.empty()) {
		std::string words;
		for (const std::string &w : o->command)
			words += (words.empty() ? "" : " ") + w;
		// Must be emptied once the words are used as an expression: the checks below read a filled
		// command as a program to run, and would refuse it with -r or --pid.
		o->command.clear();
		parts.push_back(words);
	}
	// Makes a string literal for the expression: a quote or backslash in the path gets a backslash
	// before it, so a"b becomes "a\"b" and does not end the literal early.
	auto quoted = [](const std::string &s) {
		std::string q = "\"";
		for (char c : s)
			q += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
		return q + "\"";
	};
	for (const std::string &p : paths) {
		std::string q = quoted(p);
		parts.push_back("(name = " + q + " or path = " + q + " or filename = " + q +
				" or fd.path = " + q + ")");
	}
	if (port >= 0) {
		std::string n = std::to_string(port);
		parts.push_back("(tuple.sport = " + n + " or tuple.dport = " + n + " or addr.port = " + n + ")");
	}
	/* One part keeps its columns for the error messages. */
	for (size_t i = 0; i < parts.size(); i++)
		o->filter += parts.size() == 1 ? parts[i] : (i ? " and (" : "(") + parts[i] + ")";
	/* Split here, not by the parser: a value of commas alone must not make
	 * it take the next option as a name. */
	for (const std::string &arg : event_args) {
		size_t i = 0;
		// Empty pieces are dropped: "read,,write," gives "read" and "write". After a trailing
		// comma i equals the length of arg, which substr accepts and answers with an empty string.
		// A leading "!" stays on its name.
		for (;;) {
			size_t j = arg.find(',', i);
			std::string name = arg.substr(i, j == std::string::npos ? std::string::npos : j - i);
			if (!name.empty())
				o->events.push_back(name);
			if (j == std::string::npos)
				break;
			i = j + 1;
		}
	}
	// Millions of bytes, not MiB: -C 2.5 gives 2500000. Without -C this is 0, which the checks
	// below read as "no size limit".
	o->rotate_bytes = (uint64_t)(rotate_mb * 1e6);
	// Rotation needs a file name to build the next names from, so standard output ("-") is refused
	// like a missing -w.
	if ((o->rotate_bytes || o->rotate_seconds > 0) && (o->write_path.empty() || o->write_path == "-")) {
		fprintf(stderr, "orvik-capture: -C and -G rotate a file of -w FILE\n");
		return 2;
	}
	if (o->rotate_keep && !o->rotate_bytes && !(o->rotate_seconds > 0)) {
		fprintf(stderr, "orvik-capture: -W needs -C or -G\n");
		return 2;
	}
	// Happens with -e "," for example. Going on with an empty list would look the same as no -e at
	// all.
	if (!event_args.empty() && o->events.empty()) {
		fprintf(stderr, "orvik-capture: -e names no event\n");
		return 2;
	}
	if (o->summary && !o->write_path.empty()) {
		fprintf(stderr, "orvik-capture: -c and -w exclude each other\n");
		return 2;
	}
	// A minimum can only be tested on calls whose duration is known, so it turns on what -T does.
	if (o->min_duration_ms > 0)
		o->durations = true;
	if (failed_only && no_failed) {
		fprintf(stderr, "orvik-capture: --failed and --no-failed exclude each other\n");
		return 2;
	}
	// Relies on the check just above: with both flags set, this chain would silently pick
	// FAILED_ONLY.
	o->failed = failed_only ? orvik::FAILED_ONLY : no_failed ? orvik::FAILED_NONE : orvik::FAILED_ANY;
	if (!o->read_path.empty()) {
		// Becomes the first option found that makes no sense with a saved capture, so one is named
		// even if several were given. The tests compare with the "not given" values, so --sampling
		// 1 goes through. This has to run before the port options turn dynamic_snaplen on, or
		// --statsd-port with -r would be reported as --dynamic-snaplen.
		const char *live_only = nullptr;
		if (!o->write_path.empty())
			live_only = "-w";
		else if (o->snaplen >= 0)
			live_only = "--snaplen";
		else if (o->sampling != 1)
			live_only = "--sampling";
		else if (o->dynamic_snaplen)
			live_only = "--dynamic-snaplen";
		else if (!o->fullcapture_ports.empty())
			live_only = "--fullcapture-ports";
		else if (o->statsd_port >= 0)
			live_only = "--statsd-port";
		else if (o->duration > 0)
			live_only = "-d";
		else if (o->no_complete_exits)
			live_only = "--no-complete-exits";
		else if (!o->command.empty())
			live_only = "a command";
		if (live_only) {
			fprintf(stderr, "orvik-capture: %s applies to a live capture, not to -r\n", live_only);
			return 2;
		}
	}
	/* The port settings act only in the dynamic mode: asking for them asks
	 * for it. */
	if (!o->fullcapture_ports.empty() || o->statsd_port >= 0)
		o->dynamic_snaplen = true;
	// Both choose the process tree to show. Expression words were already moved out of command, so
	// they can be used together with --pid.
	if (!o->command.empty() && !o->pids.empty()) {
		fprintf(stderr, "orvik-capture: a command and --pid exclude each other\n");
		return 2;
	}
	if (o->read_path.empty() && !o->write_path.empty() && o->json)
		fprintf(stderr, "orvik-capture: warning: --json is ignored with -w (raw records are saved)\n");
	// Signal 0 sends nothing and only tests whether the process exists. Only ESRCH means it does
	// not; a failure such as EPERM comes from a process that is there but belongs to someone else.
	// A missing process is a warning, not an error, and ids are not looked up for -r, where they
	// come from the saved capture.
	if (o->read_path.empty())
		for (int64_t pid : o->pids)
			if (kill((pid_t)pid, 0) != 0 && errno == ESRCH)
				fprintf(stderr, "orvik-capture: warning: no process %lld (yet); its events show if it appears\n",
					(long long)pid);
	// Any status of 0 or more would make main exit, so "go on" has to be negative.
	return -1;
}
