/*
 * How the parameters of the process events read for a person: the
 * argument block as the command line, the environment only when asked
 * for, the cgroup list as name=path entries and the capability sets by
 * name. Used by the event forms for text and JSON.
 */
#ifndef ORVIK_LIB_PROCESS_FORMAT_H
#define ORVIK_LIB_PROCESS_FORMAT_H

#include <string>

#include "format/text_out.h"

#include "orvik/decode.h"
#include "orvik/format.h"
#include "orvik/record.h"

namespace orvik {

enum class param_form {
	generic, /* not a process parameter: the caller's own form */
	custom,  /* the form was written */
	hidden,  /* left out (the environment, unless asked for) */
};

/* How parameter i (decoded as v) of the record is shown: in the form of
 * its kind, left out, or in the caller's generic form. */
param_form process_param_form(const record_view &view, uint32_t i, const param_value &v, const format_options &opt);
/* The text and the JSON of a parameter whose form is custom. */
void append_process_param_text(text_out *out, const record_view &view, uint32_t i, const param_value &v);
void append_process_param_json(text_out *out, const record_view &view, uint32_t i, const param_value &v);

/* "CAP_CHOWN|CAP_KILL", "ALL" for every capability, "0" for none; bits
 * above the last capability as a trailing hex number. */
std::string capabilities_text(uint64_t caps);

} // namespace orvik

#endif
