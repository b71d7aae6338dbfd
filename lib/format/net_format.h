/*
 * Network values as people and programs read them: payloads with their byte
 * count, socket types by name, socket option values by their type, and the
 * structured JSON of addresses and connection tuples.
 *
 * Internal to liborvik: the event forms ask these first for every parameter
 * and fall back to the generic forms when they decline.
 */
#ifndef ORVIK_LIB_NET_FORMAT_H
#define ORVIK_LIB_NET_FORMAT_H

#include <string>

#include "format/text_out.h"

#include "orvik/decode.h"
#include "orvik/format.h"
#include "orvik/record.h"

namespace orvik {

/* Appends the text of parameter i (decoded as v) of the record when it is
 * one of the values above; false, with nothing written, to leave it to the
 * generic form. */
bool append_net_value_text(text_out *out, const record_view &view, uint32_t i, const param_value &v,
			   const format_options &opt);

/* Its JSON, under the same rule. */
bool append_net_value_json(text_out *out, const record_view &view, uint32_t i, const param_value &v,
			   const format_options &opt);

} // namespace orvik

#endif
