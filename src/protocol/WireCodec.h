#pragma once

#include "protocol/TQuestion.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace pelmo {

/// Raised when a received line is not a JSON object or not well-formed JSON.
class WireDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The JSON text of one wire line (without the line end): every field in declaration order,
/// pure ASCII, no white space.
std::string encodeQuestion(const TQuestion& question);

/// Reads one received line (a trailing LF or CR LF is ignored) into a record that starts from the
/// defaults. Keys match field names case-insensitively once "F" is put in front; unknown keys are
/// ignored; a later duplicate wins. Throws WireDecodeError for a line that is not a JSON object.
TQuestion decodeQuestion(std::string_view line);

} // namespace pelmo
