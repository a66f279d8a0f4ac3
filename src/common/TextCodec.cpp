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
