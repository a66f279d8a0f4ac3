/*
 * Gives gtest readable text for Qt strings, string lists and byte arrays, and for three project
 * types. Strings and byte arrays share one escaper: it wraps the bytes in quotes and writes C
 * escapes for quotes, backslashes, line ends, tabs and the other control bytes; a QString is first
 * turned into UTF-8. The project printers write their fields in a fixed order and reuse the global
 * QString printer for text fields.
 */
#include "Printers.h"

#include "capture/platform/DesktopServices.h"
#include "knowledge/TemplateMatcher.h"
#include "protocol/TQuestion.h"

#include <cstdio>

namespace {

// Byte arrays longer than this are cut: a 300-byte array prints its size, the first 200 bytes
// quoted, then "...".
constexpr qsizetype kBytesShown = 200;

void printEscaped(const QByteArray& bytes, std::ostream& out) {
    out << '"';
    for (const char c : bytes) {
        switch (c) {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case '\r': out << "\\r"; break;
        case '\n': out << "\\n"; break;
        case '\t': out << "\\t"; break;
        default:
            // Bytes from 0x80 up are kept: they are UTF-8 text more often than not.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                // An escape is five bytes with the terminator ("\x", two hex digits, NUL), so
                // eight leaves room; byte 0x01 prints as \x01.
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                out << hex;
            } else {
                out << c;
            }
        }
    }
    out << '"';
}

} // namespace

void PrintTo(const QString& text, std::ostream* out) { printEscaped(text.toUtf8(), *out); }

void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '[';
    // The separator goes before every element but the first, so an empty list prints as [] and one
    // element has no comma.
    for (qsizetype i = 0; i < list.size(); ++i) {
        *out << (i == 0 ? "" : ", ");
        PrintTo(list[i], out);
    }
    *out << ']';
}

void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << bytes.size() << " bytes ";
    // Only the shown part is escaped; the size printed before it is always the full size.
    printEscaped(bytes.left(kBytesShown), *out);
    if (bytes.size() > kBytesShown) {
        *out << "...";
    }
}

namespace pelmo {

// Width and height come from the rect's own methods, so {-5, 10, 95, 60} prints as (100x50).
void PrintTo(const ScreenRect& rect, std::ostream* out) {
    *out << "ScreenRect{" << rect.left << ", " << rect.top << ", " << rect.right << ", " << rect.bottom << "} ("
         << rect.width() << "x" << rect.height() << ")";
}

void PrintTo(const TQuestion& q, std::ostream* out) {
    // Writes name=value through the global QString printer, so every text field comes out quoted
    // and escaped.
    const auto text = [out](const char* name, const QString& value) {
        *out << name << '=';
        ::PrintTo(value, out);
    };
    *out << "TQuestion{";
    text("FWriter", q.FWriter);
    text(", FWorkPage", q.FWorkPage);
    *out << ", FNumberUsers=" << q.FNumberUsers << ", FRequest=" << q.FRequest;
    text(", FBgSvFlNm", q.FBgSvFlNm);
    text(", FContext", q.FContext);
    // The remaining fields are streamed directly; boolalpha prints the two flags as true or false,
    // and noboolalpha puts the stream back for whatever is printed after.
    text(", FFileVersion", q.FFileVersion);
    *out << ", FPrivateID=" << q.FPrivateID << ", FAlertLeft=" << q.FAlertLeft << ", FAlertTop=" << q.FAlertTop
         << ", FFirstLeft=" << q.FFirstLeft << ", FFirstTop=" << q.FFirstTop << ", FFirstRight=" << q.FFirstRight
         << ", FFirstBottom=" << q.FFirstBottom << ", FAssignID=" << q.FAssignID << std::boolalpha
         << ", FDeleteKnlg=" << q.FDeleteKnlg << ", FFirstTime=" << q.FFirstTime << std::noboolalpha << '}';
}

void PrintTo(const MatchRect& rect, std::ostream* out) {
    *out << "MatchRect{" << rect.Left << ", " << rect.Top << ", " << rect.Right << ", " << rect.Bottom << '}';
}

} // namespace pelmo
