/*
 * Writes and reads comma-separated string lists, quoting items that would otherwise split, so that
 * reading what commaTextOf writes gives the same list; outside quotes, characters up to 32 also
 * separate items.
 */
#include "annotation/CommaText.h"

namespace pelmo {
namespace {

// Any character at or below 32 (NUL included), a comma or a double quote would split or end the
// item on reading, so it forces quotes.
bool needsQuotes(const QString& item) {
    for (const QChar c : item) {
        const char16_t u = c.unicode();
        if (u <= 32 || u == ',' || u == '"') {
            return true;
        }
    }
    return false;
}

} // namespace

QString commaTextOf(const QStringList& items) {
    // One empty item would otherwise be written as empty text, which reads back as an empty list;
    // two quotes read back as one empty item.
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
    // A NUL is a character like any other: inside quotes it belongs to the item (a line from a
    // peer may carry one and is read whole), outside it separates like a blank.
    const qsizetype end = text.size();
    const auto at = [&](qsizetype i) { return i < end ? text[i].unicode() : char16_t{0}; };
    const auto isBlank = [&](qsizetype i) { return i < end && text[i].unicode() <= 32; };
    qsizetype i = 0;
    while (isBlank(i)) {
        ++i;
    }
    while (i < end) {
        QString item;
        if (at(i) == u'"') {
            ++i;
            while (i < end) {
                if (at(i) == u'"') {
                    // A doubled quote inside quotes stands for one quote; at(i + 1) gives 0 past
                    // the end, so a quote at the very end closes the item.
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
        while (isBlank(i)) {
            ++i;
        }
        if (at(i) == u',') {
            // Only a comma that is the last character adds an empty item: "a," reads as [a, ""],
            // while "a, " reads as [a].
            if (i + 1 == end) {
                items.append(QString());
            }
            do {
                ++i;
            } while (isBlank(i));
        }
    }
    return items;
}

} // namespace pelmo
