/*
 * Maps each TQuestion field to its JSON wire key through one table of member pointers. The same
 * table drives both directions. Encoding walks it in order and formats each field by its kind.
 * Decoding strips the line end, parses the object with readJsonObject, and assigns each member
 * whose key matches a row case-insensitively. Values are converted leniently: text that does not
 * parse as a number becomes zero, and members of an unsupported kind leave the field unchanged.
 */
#include "protocol/WireCodec.h"

#include "common/JsonReader.h"
#include "common/TextCodec.h"
#include "protocol/JsonWriter.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <variant>

namespace pelmo {
namespace {

using StringField = QString TQuestion::*;
using IntField = std::int32_t TQuestion::*;
using FloatField = float TQuestion::*;
using BoolField = bool TQuestion::*;

// One table row: the wire key and a pointer to the TQuestion member it fills, typed by that
// member's kind.
struct WireField {
    const char* key; ///< wire key; the field name is "F" + key with its first letter upper-cased
    std::variant<StringField, IntField, FloatField, BoolField> field;
};

// Row order is the key order encodeQuestion writes. The keys are all distinct, so a lookup matches
// at most one row.
const std::array<WireField, 17> kFields{{
    {"writer", &TQuestion::FWriter},
    {"workPage", &TQuestion::FWorkPage},
    {"numberUsers", &TQuestion::FNumberUsers},
    {"request", &TQuestion::FRequest},
    {"bgSvFlNm", &TQuestion::FBgSvFlNm},
    {"context", &TQuestion::FContext},
    {"fileVersion", &TQuestion::FFileVersion},
    {"privateID", &TQuestion::FPrivateID},
    {"alertLeft", &TQuestion::FAlertLeft},
    {"alertTop", &TQuestion::FAlertTop},
    {"firstLeft", &TQuestion::FFirstLeft},
    {"firstTop", &TQuestion::FFirstTop},
    {"firstRight", &TQuestion::FFirstRight},
    {"firstBottom", &TQuestion::FFirstBottom},
    {"assignID", &TQuestion::FAssignID},
    {"deleteKnlg", &TQuestion::FDeleteKnlg},
    {"firstTime", &TQuestion::FFirstTime},
}};

// Merges the lambdas passed to it into one visitor, so std::visit calls the lambda whose parameter
// is the member-pointer type the variant holds.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Only A to Z are folded. Every other byte, including each byte of a UTF-8 sequence, must match
// exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// A member key names a field when "F" + key equals "F" + the wire key, letter case ignored:
// "request" and "Request" match, "FRequest" does not.
const WireField* fieldForKey(std::string_view key) {
    for (const WireField& wire : kFields) {
        if (equalsIgnoringAsciiCase(key, wire.key)) {
            return &wire;
        }
    }
    return nullptr;
}

// Any text that is not a complete, in-range 32-bit decimal reads as 0: "1.5" stops at the dot,
// "99999999999" overflows, and "+-1" keeps its plus, so each gives 0.
std::int32_t decimalToInt(std::string_view text) {
    std::int32_t value = 0;
    // One plus sign is allowed before the digits, never before another sign.
    if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9') {
        text.remove_prefix(1);
    }
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size() || text.empty()) {
        return 0;
    }
    return value;
}

// std::from_chars accepts no leading plus sign, so "+1.5" reads as 0 here. "nan" and "inf" do
// parse, and the range check below catches them.
float decimalToFloat(std::string_view text) {
    double value = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size() || text.empty()) {
        return 0.0F;
    }
    // NaN, the infinities and values beyond the float range have no 32-bit value: they read as 0
    // like any other text that does not parse (the narrowing would be undefined for them).
    if (!(std::fabs(value) <= FLT_MAX)) {
        return 0.0F;
    }
    return static_cast<float>(value);
}

void assign(TQuestion& q, const WireField& wire, const JsonMember& m) {
    // A JSON string and a JSON number are both converted as text, so "12" and 12 give the same
    // integer. Arrays, objects and booleans leave a non-boolean field unchanged, and null resets
    // it to empty or zero.
    const bool isText = m.kind == JsonKind::String || m.kind == JsonKind::Number;
    std::visit(Overloaded{
                   [&](StringField f) {
                       if (isText) {
                           q.*f = textFromUtf8(m.value);
                       } else if (m.kind == JsonKind::Null) {
                           q.*f = QString();
                       }
                   },
                   [&](IntField f) {
                       if (isText) {
                           q.*f = decimalToInt(m.value);
                       } else if (m.kind == JsonKind::Null) {
                           q.*f = 0;
                       }
                   },
                   [&](FloatField f) {
                       if (isText) {
                           q.*f = decimalToFloat(m.value);
                       } else if (m.kind == JsonKind::Null) {
                           q.*f = 0.0F;
                       }
                   },
                   [&](BoolField f) {
                       // A boolean field takes true, false, or null (read as false); a string or
                       // number leaves it unchanged.
                       if (m.kind == JsonKind::True || m.kind == JsonKind::False || m.kind == JsonKind::Null) {
                           q.*f = m.kind == JsonKind::True;
                       }
                   },
               },
               wire.field);
}

} // namespace

std::string encodeQuestion(const TQuestion& q) {
    std::string out;
    // Reserves the context length plus a margin; appending still grows the string when the other
    // fields need more room.
    out.reserve(static_cast<size_t>(q.FContext.size()) + 512);
    out += '{';
    bool first = true;
    for (const WireField& wire : kFields) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += '"';
        out += wire.key;
        out += "\":";
        std::visit(Overloaded{
                       [&](StringField f) { appendJsonString(out, q.*f); },
                       [&](IntField f) { out += std::to_string(q.*f); },
                       [&](FloatField f) { out += formatJsonFloat(q.*f); },
                       [&](BoolField f) { out += (q.*f) ? "true" : "false"; },
                   },
                   wire.field);
    }
    out += '}';
    return out;
}

TQuestion decodeQuestion(std::string_view line) {
    // LF is removed before CR, so both a trailing LF and a trailing CR LF are stripped; a lone
    // trailing CR is stripped too.
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::vector<JsonMember> members;
    try {
        members = readJsonObject(line);
    } catch (const JsonError& e) {
        throw WireDecodeError(e.what());
    }
    TQuestion q;
    for (const JsonMember& m : members) {
        // Unknown keys are skipped. When a key repeats, each member is assigned in turn, so the
        // last one wins.
        if (const WireField* wire = fieldForKey(m.key)) {
            assign(q, *wire, m);
        }
    }
    return q;
}

} // namespace pelmo
