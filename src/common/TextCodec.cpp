#include "common/TextCodec.h"

#include "common/ZlibStream.h"

#include <QStringDecoder>

namespace pelmo {
namespace {

constexpr int kTextLevel = 9;
constexpr qsizetype kLineChars = 76;

} // namespace

QString textFromUtf8(std::string_view bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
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

QByteArray base64Lenient(QByteArrayView text) {
    // Qt's default Base64 mode skips characters outside the alphabet.
    return QByteArray::fromBase64(text.toByteArray());
}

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

QString DecodeText(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    const QByteArray utf8 = zlibInflate(base64Lenient(text.toLatin1()), kMaxInflatedText);
    return textFromUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

} // namespace pelmo
