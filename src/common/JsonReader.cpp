/*
 * Reads the top-level members of one JSON object into a flat list with simdjson's on-demand
 * parser. readJsonObject first pre-scans the text with hasControlBytes and
 * mayHoldSurrogateEscapes, and only when either finds something does the text go through
 * normalizeStrings. It then walks the object and turns each field into a JsonMember through
 * readMember, keeping nested objects and arrays by kind alone. jsonTextOf and findMember then work
 * on that list.
 */
#include "common/JsonReader.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace pelmo {
namespace {

bool hasControlBytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A \u escape of a surrogate code unit (D800-DFFF), the only escapes the parser may refuse.
bool mayHoldSurrogateEscapes(std::string_view text) {
    for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 2)) {
        if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
            std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// Exactly four hex digits at `at`, read by from_chars in base 16; fewer than four left, or any
// non-hex character, gives nullopt.
std::optional<unsigned> hexUnit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto res = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
    if (res.ec != std::errc{} || res.ptr != text.data() + at + 4) {
        return std::nullopt;
    }
    return value;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The parser refuses two things inside strings that the client's peers do send: raw control
// characters (raw CR LF of Base64 lines in compact JSON and chat content) and escapes of lone
// surrogates (the wire writer escapes each UTF-16 unit of a string that holds one). Control
// characters become \u00XX escapes and a lone surrogate escape becomes \uFFFD; nothing outside
// strings changes.
std::string normalizeStrings(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; };
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 64);
    bool inString = false;
    std::size_t i = 0;
    // `inString` flips only on a quote met here; a backslash inside a string always takes its next
    // character with it, so an escaped quote never flips it.
    while (i < text.size()) {
        // Runs that stay as they are go over whole: a Base64 picture is megabytes of them.
        std::size_t end = i;
        if (!inString) {
            // Outside strings everything up to the next quote is copied unchanged, whitespace
            // control bytes included; so outside strings `c` can only be a quote.
            end = std::min(text.find('"', i), text.size());
        } else {
            while (end < text.size() && plain(text[end])) {
                ++end;
            }
        }
        out.append(text.data() + i, end - i);
        i = end;
        if (i == text.size()) {
            break;
        }
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '"') {
            out += c;
            inString = !inString;
            ++i;
        } else if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
            ++i;
        } else if (i + 1 >= text.size()) {
            out += c; // a backslash at the very end; the parser judges it
            ++i;
        } else if (text[i + 1] != 'u') {
            out.append(text, i, 2);
            i += 2;
        } else {
            const auto unit = hexUnit(text, i + 2);
            const auto next =
                i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' ? hexUnit(text, i + 8) : std::nullopt;
            if (unit && isHighSurrogate(*unit) && next && isLowSurrogate(*next)) {
                out.append(text, i, 12);
                i += 12;
            } else if (unit && (isHighSurrogate(*unit) || isLowSurrogate(*unit))) {
                out += "\\uFFFD";
                i += 6;
            } else {
                out.append(text, i, 2); // the parser judges any other escape
                i += 2;
            }
        }
    }
    return out;
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?. Checked on the text as
// written, so that numbers of any size are accepted; the reader of the value decides what a
// number too large for its field means.
bool isJsonNumber(std::string_view token) {
    // Examples: "-0.5e+3" passes; "01" stops after the 0 with a digit left, so it fails; "1." and
    // "1e" fail for want of digits.
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
            ++i;
        }
        return i - start;
    };
    if (i < token.size() && token[i] == '-') {
        ++i;
    }
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (digits() == 0) {
            return false;
        }
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    return i == token.size();
}

// Turns a simdjson error code into a JsonError carrying simdjson's message.
void check(simdjson::error_code error) {
    if (error != simdjson::SUCCESS) {
        throw JsonError(simdjson::error_message(error));
    }
}

// The raw token can carry the whitespace that follows the number; it is dropped so that "12 "
// checks as "12".
std::string_view trimmed(std::string_view token) {
    while (!token.empty() &&
           (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r')) {
        token.remove_suffix(1);
    }
    return token;
}

// Keys and strings arrive as views into the parser's buffers and are copied into the member at
// once.
JsonMember readMember(simdjson::ondemand::field field) {
    JsonMember member;
    std::string_view key;
    check(field.unescaped_key().get(key));
    member.key = key;
    simdjson::ondemand::value value = field.value();
    simdjson::ondemand::json_type type{};
    check(value.type().get(type));
    switch (type) {
    case simdjson::ondemand::json_type::string: {
        std::string_view text;
        check(value.get_string().get(text));
        member.kind = JsonKind::String;
        member.value = text;
        break;
    }
    case simdjson::ondemand::json_type::number: {
        member.kind = JsonKind::Number;
        // The reported type only says a number starts here, so the whole token is checked against
        // the grammar.
        member.value = trimmed(value.raw_json_token());
        if (!isJsonNumber(member.value)) {
            throw JsonError("malformed number");
        }
        break;
    }
    case simdjson::ondemand::json_type::boolean: {
        bool flag = false;
        check(value.get_bool().get(flag));
        member.kind = flag ? JsonKind::True : JsonKind::False;
        break;
    }
    case simdjson::ondemand::json_type::null: {
        bool isNull = false;
        // The type comes from the token's start; is_null confirms that the whole literal is null.
        check(value.is_null().get(isNull));
        if (!isNull) {
            throw JsonError("malformed null");
        }
        member.kind = JsonKind::Null;
        break;
    }
    // Only the opening of a nested object or array is checked here; its contents are skipped as
    // the iteration moves on, and only its kind is kept.
    case simdjson::ondemand::json_type::object:
        member.kind = JsonKind::Object;
        check(value.get_object().error());
        break;
    case simdjson::ondemand::json_type::array:
        member.kind = JsonKind::Array;
        check(value.get_array().error());
        break;
    }
    return member;
}

} // namespace

std::vector<JsonMember> readJsonObject(std::string_view json) {
    // Text needing no rewrite is padded as it stands.
    const simdjson::padded_string padded = hasControlBytes(json) || mayHoldSurrogateEscapes(json)
                                               ? simdjson::padded_string(normalizeStrings(json))
                                               : simdjson::padded_string(json);
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    check(parser.iterate(padded).get(doc));
    simdjson::ondemand::json_type type{};
    check(doc.type().get(type));
    if (type != simdjson::ondemand::json_type::object) {
        throw JsonError("not a JSON object");
    }
    simdjson::ondemand::object object;
    check(doc.get_object().get(object));
    std::vector<JsonMember> members;
    for (auto field : object) {
        check(field.error());
        // value_unsafe is reached only after the field's error has been checked.
        members.push_back(readMember(field.value_unsafe()));
    }
    // After the object, only the end of the document may remain: "{"a":1} x" throws here.
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
        throw JsonError("trailing content after the JSON object");
    }
    return members;
}

// Nested objects and arrays come out as "{}" and "[]", since readMember keeps none of their
// contents. A string value `say "hi"` gives `"say \"hi\""`.
std::string jsonTextOf(const JsonMember& member) {
    switch (member.kind) {
    case JsonKind::String: {
        std::string out;
        out.reserve(member.value.size() + 2);
        out += '"';
        for (const char c : member.value) {
            if (c == '"') {
                out += '\\';
            }
            out += c;
        }
        out += '"';
        return out;
    }
    case JsonKind::Number: return member.value;
    case JsonKind::True: return "true";
    case JsonKind::False: return "false";
    case JsonKind::Null: return "null";
    case JsonKind::Object: return "{}";
    case JsonKind::Array: return "[]";
    }
    return {};
}

// A linear search; when a key is repeated, the later members are never returned.
const JsonMember* findMember(const std::vector<JsonMember>& members, std::string_view key) {
    const auto it = std::find_if(members.begin(), members.end(), [key](const JsonMember& m) { return m.key == key; });
    return it == members.end() ? nullptr : &*it;
}

} // namespace pelmo
