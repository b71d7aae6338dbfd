/*
 * Where decoded events go: stdout, as text or JSON lines, fully buffered
 * (each write is an event of the machine, so there are few and large ones).
 */
#ifndef ORVIK_CAPTURE_OUTPUT_H
#define ORVIK_CAPTURE_OUTPUT_H

#include <stdint.h>

#include <string>

#include "orvik/format.h"
#include "orvik/record.h"

struct event_output {
	bool json = false;
	orvik::format_options fmt;
	uint64_t printed = 0;
	uint64_t bad = 0;
	bool broken = false; /* stdout failed (a closed pipe): stop */
};

void output_init(event_output *out, bool json, uint64_t print_bytes);
void output_event(event_output *out, const orvik::record_view &v, uint32_t cpu);
/* A refused record: reported on stderr, counted. */
void output_bad(event_output *out, uint32_t cpu, const orvik::record_problem &why);
/* Pushes out what is buffered. */
void output_flush(event_output *out);

#endif
