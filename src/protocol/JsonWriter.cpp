/*
 * Writes JSON pieces into a std::string. Strings are quoted, with every UTF-16 unit outside
 * printable ASCII escaped. Floats are rounded to 15 significant digits and written in fixed form
 * for decimal exponents -5 through 14, and in E notation beyond that range.
 */
#include "protocol/JsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pelmo {
namespace {

constexpr int kSignificantDigits = 15;
constexpr int kLargestFixedExponent = 14; // 1E15 and above go scientific
constexpr int kSmallestFixedExponent = -5;

void appendUnicodeEscape(std::string& out, char16_t unit) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\u";
    out += kHex[(unit >> 12) & 0xF];
    out += kHex[(unit >> 8) & 0xF];
    out += kHex[(unit >> 4) & 0xF];
    out += kHex[unit & 0xF];
}

} // namespace

void appendJsonString(std::string& out, const QString& text) {
    out.reserve(out.size() + static_cast<size_t>(text.size()) + 2);
    out += '"';
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        switch (c) {
        case u'\b': out += "\\b"; break;
        case u'\t': out += "\\t"; break;
        case u'\n': out += "\\n"; break;
        case u'\f': out += "\\f"; break;
        case u'\r': out += "\\r"; break;
        case u'"': out += "\\\""; break;
        case u'/': out += "\\/"; break;
        case u'\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c > 0x7F) {
                appendUnicodeEscape(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

std::string formatJsonFloat(float value) {
    const double wide = value;
    // NaN and the infinities have no JSON form; they go out as 0, which is also what a reader
    // makes of them.
    if (wide == 0.0 || !std::isfinite(wide)) {
        // -0.0 compares equal to 0.0, so it also gives "0".
        return "0";
    }
    // Round to 15 significant digits first; the rounded exponent decides the form.
    std::array<char, 64> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), wide, std::chars_format::scientific, kSignificantDigits - 1);
    const std::string sci(buf.data(), res.ptr);
    const auto ePos = sci.find('e');
    // to_chars writes the exponent with its sign, such as "e-01", and atoi reads that as -1.
    const int exponent = std::atoi(sci.c_str() + ePos + 1);
    const bool negative = sci.front() == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < ePos; ++i) {
        if (sci[i] != '.') {
            digits += sci[i];
        }
    }
    // 2.5f rounds to 2.50000000000000e+00; dropping the trailing zeros leaves the digits "25".
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }

    std::string out = negative ? "-" : "";
    if (exponent > kLargestFixedExponent || exponent < kSmallestFixedExponent) {
        // Digits "15" with exponent -6 give "1.5E-6"; a single digit gets no point.
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
        return out;
    }
    // 0.1f widens to 0.100000001490116..., giving digits "100000001490116" with exponent -1 and no
    // extra zeros, so the result is "0.100000001490116".
    if (exponent < 0) {
        out += "0.";
        const int leadingZeros = -exponent - 1;
        out.append(static_cast<size_t>(leadingZeros), '0');
        out += digits;
        return out;
    }
    const int integerDigits = exponent + 1;
    const auto intDigits = static_cast<size_t>(integerDigits);
    // Digits "15" with exponent 3 are padded to "1500"; "25" with exponent 0 splits into "2.5".
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
    } else {
        out.append(digits, 0, intDigits);
        out += '.';
        out.append(digits, intDigits);
    }
    return out;
}

} // namespace pelmo
