/*
 * Writes time-stamped event lines to a stream and turns a client's raw bytes or text into short,
 * printable forms for those lines.
 */
#include "ServerLog.h"

#include <QTime>

namespace pelmo::devserver {

void ServerLog::write(const QString& line) {
    // The time prefix, the line and its newline are put together and encoded to UTF-8 first, so
    // they go out in a single fwrite call.
    const QByteArray text =
        (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + line + QLatin1Char('\n')).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), m_stream);
    std::fflush(m_stream);
}

QString printablePrefix(std::string_view bytes, std::size_t limit) {
    QString out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += QLatin1Char(static_cast<char>(c));
        } else {
            // Any other byte, including every byte of a multi-byte UTF-8 character, is shown as
            // two hex digits padded with '0': the byte 0x1B becomes "\x1b".
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        }
    }
    // This tests the input's length, not the output's, so "…" appears only when bytes were
    // dropped; an input of exactly `limit` bytes gets none.
    if (bytes.size() > limit) {
        out += QChar(0x2026);
    }
    return out;
}

QString printableText(const QString& text, qsizetype limit) {
    QString out = text.left(limit);
    for (QChar& c : out) {
        if (c.category() == QChar::Other_Control) {
            c = u'?';
        }
    }
    if (text.size() > limit) {
        out += QChar(0x2026);
    }
    return out;
}

} // namespace pelmo::devserver
