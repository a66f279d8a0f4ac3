#pragma once

#include <QString>
#include <QStringList>

// Starting other programs, shared by every backend of one operating system.

namespace pelmo {

/// Splits a parameter line on every single space; empty pieces stay (see
/// DesktopServices::startProgram). An empty line gives an empty list.
QStringList splitParameterLine(const QString& parameters);

/// Starts `program` with `arguments` without a shell and without waiting for it; a name without '/'
/// is looked up in PATH. The program gets the file-creation mask the client was started with (see
/// keepNewFilesPrivate). True when the program is running (its start did not fail).
bool startDetached(const QString& program, const QStringList& arguments);

/// Opens a folder in the desktop's file browser.
bool openFolderInFileBrowser(const QString& folder);

/// Opens a link in a browser window of 800 × 600.
bool openLinkInBrowserWindow(const QString& url);

} // namespace pelmo
