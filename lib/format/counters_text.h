/*
 * The ring counters of one CPU for people and for tools.
 */
#ifndef ORVIK_LIB_COUNTERS_TEXT_H
#define ORVIK_LIB_COUNTERS_TEXT_H

#include <stdint.h>

#include <string>

#include "tables/event_abi.h"

namespace orvik {

/* "cpu 0: events 120, drops 3 (buffer 3: ..., page faults 0), busy 0, switches 7" */
std::string counters_text(uint32_t cpu, const ppm_ring_info &c);
/* {"cpu":0,"events":120,"drop_buf":3,...,"busy":0,"switches":7} */
std::string counters_json(uint32_t cpu, const ppm_ring_info &c);

} // namespace orvik

#endif
