/*
 * How the parameters of the process events read for a person: the
 * argument block as the command line, the environment only when asked
 * for, the cgroup list as name=path entries and the capability sets by
 * name. Used by format.cpp for the text and JSON forms.
 */
#ifndef ORVIK_LIB_PROCESS_FORMAT_H
#define ORVIK_LIB_PROCESS_FORMAT_H

#include <string>

#include <nlohmann/json.hpp>

#include "orvik/decode.h"
#include "orvik/format.h"
#include "orvik/record.h"

namespace orvik {

enum class param_form {
	generic, /* not a process parameter: the caller's own form */
	custom,  /* the form was written */
	hidden,  /* left out (the environment, unless asked for) */
};

param_form process_param_text(const record_view &view, const param_value &v,
			      const format_options &opt, std::string *out);
param_form process_param_json(const record_view &view, const param_value &v,
			      const format_options &opt, nlohmann::ordered_json *out);

/* "CAP_CHOWN|CAP_KILL", "ALL" for every capability, "0" for none; bits
 * above the last capability as a trailing hex number. */
std::string capabilities_text(uint64_t caps);

} // namespace orvik

#endif
