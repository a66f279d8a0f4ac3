/*
 * Prepares chat bubble text for showing and maps a selection back to the plain text.
 * plainShownText turns CR and CRLF into LF and replaces hidden controls with U+FFFD.
 * shownBubbleText cuts the text to kBubbleShownChars without splitting a surrogate pair, wraps
 * what follows a marker in U+2068…U+2069 and adds an ellipsis, and copiedBubbleText inverts that
 * layout. The remaining helpers strip a marker or blanks and accept only http or https links.
 */
#include "chat/BubbleText.h"

#include <algorithm>

namespace pelmo {
namespace {

bool isBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.category() == QChar::Other_Control || c.isSpace(); }

QString withoutMarker(const QString& text, const QString& marker) {
    QString rest = text;
    rest.remove(marker, Qt::CaseInsensitive);
    return trimBlanksAndControls(rest);
}

bool isBidiControl(char16_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool isHiddenControl(QChar c) {
    const char16_t u = c.unicode();
    if (u == u'\n' || u == u'\t') {
        return false;
    }
    // Newline and tab are kept. Other C0 controls, DEL, C1 controls and the bidi embedding,
    // override and isolate controls are hidden.
    return u < 0x20 || (u >= 0x7F && u < 0xA0) || isBidiControl(u);
}

// The length of at most `limit` characters of `text` that does not end inside a surrogate pair.
qsizetype cutLength(const QString& text, qsizetype limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    // For example, "ab" followed by one surrogate pair has size 4. With limit 3, text[2] is the
    // high half, so the result is 2.
    return limit > 0 && text[limit - 1].isHighSurrogate() ? limit - 1 : limit;
}

const QString kEllipsis = QStringLiteral("…");

} // namespace

QString plainShownText(const QString& text) {
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return c == u'\r' || isHiddenControl(c); })) {
        return text;
    }
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            shown += u'\n';
            // For example, "a\r\nb" becomes "a\nb", and a lone CR also becomes LF.
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
        } else {
            shown += isHiddenControl(c) ? QChar(QChar::ReplacementCharacter) : c;
        }
    }
    return shown;
}

QString shortPlainText(const QString& text, qsizetype limit) {
    const qsizetype length = cutLength(text, limit);
    // The cut counts original characters. Converting a prefix gives a prefix of the whole text's
    // conversion, which copiedBubbleText relies on.
    QString shown = plainShownText(text.left(length));
    if (length < text.size()) {
        shown += kEllipsis;
    }
    return shown;
}

BubbleShownText shownBubbleText(const QString& text) {
    const qsizetype length = cutLength(text, kBubbleShownChars);
    BubbleShownText shown{plainShownText(text.left(length)), length < text.size()};
    for (const QString& marker : {QStringLiteral("파일:"), QStringLiteral("링크:")}) {
        // Markers compare case-insensitively, and only the first one that matches is isolated.
        if (shown.text.startsWith(marker, Qt::CaseInsensitive)) {
            shown.isolateStart = marker.size();
            shown.text.insert(marker.size(), QChar(0x2068));
            shown.text += QChar(0x2069);
            break;
        }
    }
    if (shown.cut) {
        shown.text += kEllipsis;
    }
    return shown;
}

QString copiedBubbleText(const QString& text, qsizetype from, qsizetype to) {
    const BubbleShownText shown = shownBubbleText(text);
    const qsizetype shownEnd = shown.text.size();
    from = std::clamp<qsizetype>(from, 0, shownEnd);
    to = std::clamp<qsizetype>(to, from, shownEnd);
    if (from == to) {
        return {};
    }
    // The shown text is the plain text's start with the isolation marks put in: U+2068 at
    // isolateStart and U+2069 right before the "…" (or at the end).
    const qsizetype ellipsisAt = shown.cut ? shownEnd - kEllipsis.size() : shownEnd;
    const qsizetype isolateEnd = shown.isolateStart < 0 ? -1 : ellipsisAt - 1;
    // Subtracts the marks before `at`. For example, with a 3-character marker and "abc", the shown
    // text has size 8 (isolateStart 3, isolateEnd 7), and plainAt(5) is 4, the 'b' in both texts.
    const auto plainAt = [&](qsizetype at) {
        qsizetype marks = 0;
        if (shown.isolateStart >= 0) {
            marks += at > shown.isolateStart ? 1 : 0;
            marks += at > isolateEnd ? 1 : 0;
        }
        return std::min(at, ellipsisAt) - marks;
    };
    const QString plain = plainShownText(text);
    const qsizetype begin = plainAt(from);
    // A selection reaching into the ellipsis copies the rest of the plain text, including the part
    // that was cut off.
    const qsizetype end = shown.cut && to > ellipsisAt ? plain.size() : plainAt(to);
    return plain.mid(begin, std::max<qsizetype>(0, end - begin));
}

QString trimBlanksAndControls(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text[begin])) {
        ++begin;
    }
    // A text made only of blanks and controls gives an empty string.
    while (end > begin && isBlankOrControl(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString fileNameFromBubbleText(const QString& text) { return withoutMarker(text, QStringLiteral("파일:")); }

QString linkFromBubbleText(const QString& text) { return withoutMarker(text, QStringLiteral("링크:")); }

std::optional<QUrl> browserUrlFor(const QString& link) {
    if (link.isEmpty() || link.startsWith(u'-')) {
        return std::nullopt;
    }
    // fromUserInput makes a bare host such as "example.com" into an http URL. Links with another
    // scheme or with no host are refused.
    const QUrl url = QUrl::fromUserInput(link);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return std::nullopt;
    }
    return url;
}

} // namespace pelmo
