#include "capture/WindowTitles.h"

#include <QCollator>

#include <algorithm>

namespace pelmo {

QString GetWindowTitle(DesktopServices& desktop, WindowHandle window) { return desktop.windowTitle(window); }

bool CollectWindowTitle(const QString& title, QStringList& list) {
    if (!title.isEmpty() && !list.contains(title, Qt::CaseInsensitive)) {
        list.append(title);
    }
    return true;
}

std::optional<QStringList> WindowTitleList(DesktopServices& desktop) {
    QStringList list;
    // The client's own windows are no work program: laying the overlay over itself ends the client.
    const bool complete = desktop.enumerateWindows([&list, &desktop](WindowHandle window, const QString& title) {
        return desktop.isOwnWindow(window) || CollectWindowTitle(title, list);
    });
    if (!complete) {
        return std::nullopt;
    }
    QCollator collator; // the user's locale
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(list.begin(), list.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return list;
}

} // namespace pelmo
