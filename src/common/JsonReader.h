#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo {

/// Raised for text that is not well-formed JSON or not a JSON object.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class JsonKind { String, Number, True, False, Null, Object, Array };

/// One member of a JSON object, in the order of the text. Duplicates are kept.
struct JsonMember {
    std::string key; ///< unescaped key
    JsonKind kind;
    std::string value; ///< unescaped text of a string, a number as written, empty otherwise
};

/// Reads the members of one JSON object (UTF-8). Raw control characters inside strings are
/// accepted, an escape of a lone surrogate reads as U+FFFD, and numbers of any size are kept as
/// written. Throws JsonError when the text is malformed or not an object.
std::vector<JsonMember> readJsonObject(std::string_view json);

/// A member's value as JSON text: a number as written; a string with its quotes around and
/// inner quotes preceded by a backslash, every other character as it is; true, false, null.
std::string jsonTextOf(const JsonMember& member);

/// The first member with exactly this key, or nullptr.
const JsonMember* findMember(const std::vector<JsonMember>& members, std::string_view key);

} // namespace pelmo
