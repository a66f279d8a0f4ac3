#include "common/TextCodec.h"

#include "common/ZlibStream.h"

#include <QStringDecoder>
#include <simdjson.h>

#include <array>
#include <cstdint>

namespace pelmo {
namespace {

constexpr int kTextLevel = 9;
constexpr qsizetype kLineChars = 76;

// The value of a Base64 character shifted to its place in a group of four, one table per place,
// so that a whole group is four look-ups and three ORs. Every byte outside the alphabet maps to
// kNotBase64, a bit no valid group can set.
constexpr std::uint32_t kNotBase64 = 0x80000000U;

constexpr std::array<std::uint32_t, 256> placeTable(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t c = 0; c < 256; ++c) {
        std::uint32_t value = kNotBase64;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        }
        table[c] = value == kNotBase64 ? kNotBase64 : value << shift;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kPlace0 = placeTable(18);
constexpr std::array<std::uint32_t, 256> kPlace1 = placeTable(12);
constexpr std::array<std::uint32_t, 256> kPlace2 = placeTable(6);
constexpr std::array<std::uint32_t, 256> kPlace3 = placeTable(0);

// A UTF-16 unit above 0xFF is outside the alphabet like any other.
inline unsigned char byteOf(char c) { return static_cast<unsigned char>(c); }
inline unsigned char byteOf(char16_t c) { return c > 0xFF ? 0xFF : static_cast<unsigned char>(c); }

inline char* putGroup(char* out, std::uint32_t group) {
    out[0] = static_cast<char>(group >> 16);
    out[1] = static_cast<char>(group >> 8);
    out[2] = static_cast<char>(group);
    return out + 3;
}

// Whole groups of four alphabet characters are decoded at once; a stretch holding anything else
// (a line break, a quote, fill) is taken one character at a time until a group is complete again.
template <class Char>
QByteArray decodeLenient(const Char* in, qsizetype size) {
    QByteArray bytes(size / 4 * 3 + 3, Qt::Uninitialized);
    char* out = bytes.data();
    std::uint32_t group = 0;
    int held = 0; // characters of the group being gathered one at a time
    qsizetype i = 0;
    while (i < size) {
        if (held == 0) {
            while (i + 4 <= size) {
                const std::uint32_t whole = kPlace0[byteOf(in[i])] | kPlace1[byteOf(in[i + 1])] |
                                            kPlace2[byteOf(in[i + 2])] | kPlace3[byteOf(in[i + 3])];
                if ((whole & kNotBase64) != 0) {
                    break;
                }
                out = putGroup(out, whole);
                i += 4;
            }
            if (i == size) {
                break;
            }
        }
        const std::uint32_t value = kPlace3[byteOf(in[i++])];
        if (value != kNotBase64) {
            group = (group << 6) | value;
            if (++held == 4) {
                out = putGroup(out, group);
                group = 0;
                held = 0;
            }
        }
    }
    // Two characters carry one whole byte, three carry two; the bits left over are dropped.
    if (held == 2) {
        *out++ = static_cast<char>(group >> 4);
    } else if (held == 3) {
        *out++ = static_cast<char>(group >> 10);
        *out++ = static_cast<char>(group >> 2);
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

} // namespace

QString textFromUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QByteArray wellFormedUtf8(QByteArray bytes) {
    if (simdjson::validate_utf8(bytes.constData(), static_cast<std::size_t>(bytes.size()))) {
        return bytes;
    }
    return textFromUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))).toUtf8();
}

QByteArray base64WithLineBreaks(const QByteArray& bytes) {
    const QByteArray plain = bytes.toBase64();
    // Only complete groups count towards a line; a closing group with fill characters never does.
    const qsizetype completeChars = (bytes.size() / 3) * 4;
    QByteArray out;
    out.reserve(plain.size() + (plain.size() / kLineChars + 1) * 2);
    for (qsizetype pos = 0; pos < plain.size(); pos += kLineChars) {
        const qsizetype len = std::min(kLineChars, plain.size() - pos);
        out.append(plain.constData() + pos, len);
        if (len == kLineChars && pos + len <= completeChars) {
            out.append("\r\n", 2);
        }
    }
    return out;
}

QByteArray base64Lenient(QByteArrayView text) { return decodeLenient(text.data(), text.size()); }

QByteArray base64Lenient(QStringView text) { return decodeLenient(text.utf16(), text.size()); }

std::optional<qsizetype> base64FlawAt(QByteArrayView text) {
    const auto inAlphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    qsizetype groupChars = 0; // characters of the current group of four
    qsizetype fill = 0;       // "=" seen so far; only more "=" may follow
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' && groupChars == 0 && fill == 0) {
            ++i;
            continue;
        }
        const bool fits = fill == 0 ? (inAlphabet(c) || (c == '=' && groupChars >= 2)) : (c == '=' && groupChars == 3);
        if (!fits) {
            return i;
        }
        fill += c == '=' ? 1 : 0;
        groupChars = (groupChars + 1) % 4;
        if (groupChars == 0 && fill > 0 && i + 1 < text.size()) {
            return i + 1; // nothing may follow the group that holds the fill
        }
    }
    if (groupChars != 0) {
        return text.size();
    }
    return std::nullopt;
}

QString EncodeText(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    return QString::fromLatin1(base64WithLineBreaks(zlibCompress(text.toUtf8(), kTextLevel)));
}

QByteArray decodeTextBytes(QByteArrayView packed) {
    return packed.isEmpty() ? QByteArray() : zlibInflate(base64Lenient(packed), kMaxInflatedText);
}

QByteArray decodeTextBytes(QStringView packed) {
    return packed.isEmpty() ? QByteArray() : zlibInflate(base64Lenient(packed), kMaxInflatedText);
}

QString DecodeText(const QString& text) {
    const QByteArray utf8 = decodeTextBytes(QStringView(text));
    return textFromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace pelmo
