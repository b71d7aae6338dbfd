/*
 * Event lines to stdout.
 */
#include "output.h"

#include <stdio.h>

void output_init(event_output *out, bool json, uint64_t print_bytes)
{
	out->json = json;
	out->fmt.max_bytes = (size_t)print_bytes;
	static char buf[1 << 16];
	setvbuf(stdout, buf, _IOFBF, sizeof buf);
}

void output_event(event_output *out, const orvik::record_view &v, uint32_t cpu)
{
	std::string line = out->json ? orvik::event_json(v, cpu, out->fmt) : orvik::event_text(v, cpu, out->fmt);
	line += '\n';
	if (fwrite(line.data(), 1, line.size(), stdout) != line.size())
		out->broken = true;
	out->printed++;
}

void output_bad(event_output *out, uint32_t cpu, const orvik::record_problem &why)
{
	out->bad++;
	fprintf(stderr, "orvik-capture: %s\n", orvik::bad_record_text(cpu, why).c_str());
}

void output_flush(event_output *out)
{
	if (fflush(stdout) != 0 || ferror(stdout))
		out->broken = true;
}
