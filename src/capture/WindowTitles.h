#pragma once

#include "capture/platform/DesktopServices.h"

#include <QStringList>

#include <optional>

namespace pelmo {

/// The window's title; empty when it has none.
QString GetWindowTitle(DesktopServices& desktop, WindowHandle window);

/// Enumeration step: appends `title` unless it is empty or already listed, comparing without
/// regard to letter case. Always asks to go on.
bool CollectWindowTitle(const QString& title, QStringList& list);

/// The titles of all top-level windows of other programs (the client's own are left out), hidden
/// ones included, each once (case-insensitive), sorted
/// by the user's locale without regard to case. nullopt when the window list could not be read.
std::optional<QStringList> WindowTitleList(DesktopServices& desktop);

} // namespace pelmo
