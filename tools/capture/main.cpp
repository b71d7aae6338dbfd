/*
 * orvik-capture: entry point.
 */
#include <signal.h>
#include <string.h>

#include "capture.h"

volatile int g_stop_requested = 0;

namespace {

/* Counts the requests: the first stops the capture cleanly, a second
 * ends the tool at once (with its summary). */
void on_stop(int)
{
	g_stop_requested = g_stop_requested + 1;
}

} // namespace

void install_stop_handlers()
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = on_stop;
	sigemptyset(&sa.sa_mask);
	/* SA_RESTART: a read or write of a pipe that Ctrl-C interrupts goes
	 * on (`-w - | -r -` gets Ctrl-C on both sides, and an interrupted
	 * transfer would cut the stream); the idle sleep (nanosleep, never
	 * restarted) still returns at once. */
	sa.sa_flags = SA_RESTART;
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	/* A closed pipe shows up as a write error, which stops the capture
	 * cleanly with its statistics. */
	signal(SIGPIPE, SIG_IGN);
}

int main(int argc, char **argv)
{
	capture_options o;
	int rc = parse_options(argc, argv, &o);
	if (rc >= 0)
		return rc;
	if (o.version)
		return print_version();
	if (o.list_events || o.list_tables || o.list_syscalls)
		return run_listing(o);
	install_stop_handlers();
	if (!o.read_path.empty())
		return run_replay(o);
	return run_live(o);
}
