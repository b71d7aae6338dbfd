/*
 * Command-line parsing, with CLI11.
 */
#include "options.h"

#include <CLI/CLI.hpp>

#include "tables/ioctl_abi.h"

int parse_options(int argc, char **argv, capture_options *o)
{
	CLI::App app{ "orvik-capture: watch the system calls and scheduler events of this machine, "
		      "live or from a saved capture" };
	app.get_formatter()->column_width(30);

	app.add_option("-e,--events", o->events,
		       "System calls and tracepoints to capture, by name, comma-separated "
		       "(default: every system call and every tracepoint but sched_switch)")
		->delimiter(',')
		->type_name("NAMES");
	app.add_flag("--json", o->json, "One JSON object per event instead of text lines");
	app.add_option("-s,--snaplen", o->snaplen, "Bytes of each data buffer the module captures (0 to 65000)")
		->check(CLI::Range((int64_t)0, (int64_t)PPM_MAX_SNAPLEN))
		->type_name("BYTES");
	app.add_option("--sampling", o->sampling,
		       "Keep 1/RATIO of the time window's events (1, 2, 4, 8, 16, 32, 64 or 128)")
		->check([](const std::string &v) -> std::string {
			try {
				unsigned long r = std::stoul(v);
				if (r <= 128 && ppm_sampling_ratio_valid((uint32_t)r))
					return "";
			} catch (...) {
			}
			return "sampling ratio must be one of 1, 2, 4, 8, 16, 32, 64, 128";
		})
		->type_name("RATIO");
	app.add_flag("--dynamic-snaplen", o->dynamic_snaplen,
		     "Let the module capture more of the buffers of known protocols");
	app.add_flag("--drop-failed", o->drop_failed, "Leave out the exit events of failed system calls");
	app.add_option("--tid", o->tids, "Only these thread ids (comma-separated)")->delimiter(',')->type_name("TIDS");
	app.add_option("--pid", o->pids, "Only the threads of these process ids (comma-separated)")
		->delimiter(',')
		->type_name("PIDS");
	app.add_option("-n,--count", o->count, "Stop after COUNT events")->type_name("COUNT");
	app.add_option("-d,--duration", o->duration, "Stop after SECONDS")->check(CLI::PositiveNumber)->type_name("SECONDS");
	app.add_option("-w,--write", o->write_path, "Save the raw records to FILE instead of printing them")->type_name("FILE");
	app.add_option("-r,--read", o->read_path, "Decode a saved capture FILE instead of capturing")->type_name("FILE");
	app.add_option("--print-bytes", o->print_bytes, "Bytes shown of each data buffer (0: all)")->type_name("BYTES");
	app.add_flag("--list-events", o->list_events, "Print the event catalogue");
	app.add_flag("--list-tables", o->list_tables, "Print the value-name and dynamic tables");
	app.add_flag("--list-syscalls", o->list_syscalls, "Print the system call routing table");

	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &e) {
		/* --help is a "parse error" of status 0; every other one is a
		 * usage error. */
		return app.exit(e) == 0 ? 0 : 2;
	}
	if (!o->read_path.empty()) {
		const char *live_only = nullptr;
		if (!o->write_path.empty())
			live_only = "-w";
		else if (!o->events.empty())
			live_only = "-e";
		else if (o->snaplen >= 0)
			live_only = "--snaplen";
		else if (o->sampling != 1)
			live_only = "--sampling";
		else if (o->dynamic_snaplen)
			live_only = "--dynamic-snaplen";
		else if (o->drop_failed)
			live_only = "--drop-failed";
		else if (o->duration > 0)
			live_only = "-d";
		if (live_only) {
			fprintf(stderr, "orvik-capture: %s applies to a live capture, not to -r\n", live_only);
			return 2;
		}
	}
	return -1;
}
