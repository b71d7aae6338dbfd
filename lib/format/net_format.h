/*
 * Network values as people and programs read them: payloads with their byte
 * count, socket types by name, socket option values by their type, and the
 * structured JSON of addresses and connection tuples.
 *
 * Internal to liborvik: format.cpp asks these first for every parameter and
 * falls back to its own forms when they decline.
 */
#ifndef ORVIK_LIB_NET_FORMAT_H
#define ORVIK_LIB_NET_FORMAT_H

#include <string>

#include <nlohmann/json.hpp>

#include "orvik/decode.h"
#include "orvik/format.h"
#include "orvik/record.h"

namespace orvik {

/* The text of parameter v of the record, when it is one of the values
 * above; false to leave it to the generic form. */
bool net_value_text(const record_view &view, const param_value &v, const format_options &opt,
		    std::string *out);

/* Its JSON, under the same rule. */
bool net_value_json(const record_view &view, const param_value &v, const format_options &opt,
		    nlohmann::ordered_json *out);

} // namespace orvik

#endif
