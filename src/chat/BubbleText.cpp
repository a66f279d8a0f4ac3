#include "chat/BubbleText.h"

namespace pelmo {
namespace {

bool isBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.category() == QChar::Other_Control || c.isSpace(); }

QString withoutMarker(const QString& text, const QString& marker) {
    QString rest = text;
    rest.remove(marker, Qt::CaseInsensitive);
    return trimBlanksAndControls(rest);
}

} // namespace

QString trimBlanksAndControls(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlankOrControl(text[begin])) {
        ++begin;
    }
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
    const QUrl url = QUrl::fromUserInput(link);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return std::nullopt;
    }
    return url;
}

} // namespace pelmo
