/*
 * The JSON value of one parameter, shared by the JSON forms of events.
 * Internal to liborvik.
 */
#ifndef ORVIK_LIB_FORMAT_JSON_H
#define ORVIK_LIB_FORMAT_JSON_H

#include <nlohmann/json.hpp>

#include "orvik/decode.h"
#include "orvik/format.h"

namespace orvik {

nlohmann::ordered_json param_json(const param_value &v, const format_options &opt);

} // namespace orvik

#endif
