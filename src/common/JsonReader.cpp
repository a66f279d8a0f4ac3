#include "common/JsonReader.h"

#include <simdjson.h>

#include <algorithm>

namespace pelmo {
namespace {

bool hasControlBytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The parser rejects raw control characters inside strings, which compact JSON and chat
// content carry (raw CR LF of Base64 lines); escape them, and only inside strings.
std::string escapeControlsInStrings(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 64);
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (inString && u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
            escaped = false;
            continue;
        }
        out += c;
        if (escaped) {
            escaped = false;
        } else if (inString && c == '\\') {
            escaped = true;
        } else if (c == '"') {
            inString = !inString;
        }
    }
    return out;
}

void check(simdjson::error_code error) {
    if (error != simdjson::SUCCESS) {
        throw JsonError(simdjson::error_message(error));
    }
}

std::string_view trimmed(std::string_view token) {
    while (!token.empty() &&
           (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r')) {
        token.remove_suffix(1);
    }
    return token;
}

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
        member.value = trimmed(value.raw_json_token());
        // Validates the token; integers beyond 64 bits are refused here.
        check(value.get_number().error());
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
        check(value.is_null().get(isNull));
        if (!isNull) {
            throw JsonError("malformed null");
        }
        member.kind = JsonKind::Null;
        break;
    }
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
    const simdjson::padded_string padded =
        hasControlBytes(json) ? simdjson::padded_string(escapeControlsInStrings(json)) : simdjson::padded_string(json);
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
        members.push_back(readMember(field.value_unsafe()));
    }
    if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) {
        throw JsonError("trailing content after the JSON object");
    }
    return members;
}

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

const JsonMember* findMember(const std::vector<JsonMember>& members, std::string_view key) {
    const auto it = std::find_if(members.begin(), members.end(), [key](const JsonMember& m) { return m.key == key; });
    return it == members.end() ? nullptr : &*it;
}

} // namespace pelmo
