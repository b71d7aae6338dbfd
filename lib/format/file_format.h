/*
 * Text forms of file values that their catalogue type alone does not tell:
 * device numbers as major:minor, in the encoding each event carries.
 */
#ifndef ORVIK_LIB_FILE_FORMAT_H
#define ORVIK_LIB_FILE_FORMAT_H

#include <stdint.h>

#include <string>

#include "format/text_out.h"

#include "orvik/decode.h"
#include "orvik/record.h"

namespace orvik {

/* "major:minor" of a device number in the kernel's user-space encoding
 * (minor's low byte, major in bits 8-19, minor's high bits from bit 20),
 * as the open events carry the opened file's device. */
std::string encoded_dev_text(uint64_t dev);
/* "major:minor" of a device number in the kernel's internal form
 * (major << 20 | minor), as the mknod events carry the node's device. */
std::string kernel_dev_text(uint64_t dev);

/* The name of an ioctl request of the common terminal, block, socket and
 * file families ("TIOCGWINSZ"), or null. */
const char *ioctl_request_name(uint64_t request);
/* Appends the text of parameter i (decoded as v) of a file event whose
 * form is its own; false, with nothing written, when the generic form
 * (value_text) applies. */
bool append_file_value_text(text_out *out, const record_view &view, uint32_t i, const param_value &v);

} // namespace orvik

#endif
