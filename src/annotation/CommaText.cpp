#include "annotation/CommaText.h"

namespace pelmo {
namespace {

bool needsQuotes(const QString& item) {
    for (const QChar c : item) {
        const char16_t u = c.unicode();
        if ((u >= 1 && u <= 32) || u == ',' || u == '"') {
            return true;
        }
    }
    return false;
}

bool isBlank(char16_t u) { return u >= 1 && u <= 32; }

} // namespace

QString commaTextOf(const QStringList& items) {
    if (items.size() == 1 && items.front().isEmpty()) {
        return QStringLiteral("\"\"");
    }
    QString out;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += u',';
        }
        const QString& item = items[i];
        if (needsQuotes(item)) {
            out += u'"';
            out += QString(item).replace(u'"', QStringLiteral("\"\""));
            out += u'"';
        } else {
            out += item;
        }
    }
    return out;
}

QStringList readCommaText(const QString& text) {
    QStringList items;
    // The text ends at its first NUL, as the stored form never carries one.
    const qsizetype end = text.indexOf(QChar(u'\0')) < 0 ? text.size() : text.indexOf(QChar(u'\0'));
    const auto at = [&](qsizetype i) { return i < end ? text[i].unicode() : char16_t{0}; };
    qsizetype i = 0;
    while (isBlank(at(i))) {
        ++i;
    }
    while (i < end) {
        QString item;
        if (at(i) == u'"') {
            ++i;
            while (i < end) {
                if (at(i) == u'"') {
                    if (at(i + 1) == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i];
                ++i;
            }
        } else {
            const qsizetype start = i;
            while (i < end && at(i) > 32 && at(i) != u',') {
                ++i;
            }
            item = text.mid(start, i - start);
        }
        items.append(item);
        while (isBlank(at(i))) {
            ++i;
        }
        if (at(i) == u',') {
            if (i + 1 == end) {
                items.append(QString());
            }
            do {
                ++i;
            } while (isBlank(at(i)));
        }
    }
    return items;
}

} // namespace pelmo
