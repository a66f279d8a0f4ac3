/*
 * Records the program starts, folder openings and link openings that the chat panel asks of the
 * desktop, each as one line of text, instead of performing them. Every other desktop query is
 * answered as the held display-less DesktopServicesNull answers it. Tests read the lines through
 * calls() and compare them with forms such as "folder <path>" or "link <url>".
 */
#pragma once

// Stand-ins for the chat tests: a desktop that records what the panel asks of it.
#include "capture/platform/DesktopServicesNull.h"

#include <QStringList>

#include <mutex>

namespace pelmo::test {

/// The display-less desktop, except that starting programs and opening folders and links are
/// recorded (and reported as done) instead of happening.
class RecordingDesktop final : public DesktopServices {
public:
    QString platformName() const override { return QStringLiteral("recording"); }
    // Each query is passed on to the held DesktopServicesNull, so window, screen and cursor
    // answers are those of the display-less desktop.
    WindowHandle findWindow(const QString& title) override { return m_null.findWindow(title); }
    bool enumerateWindows(const WindowVisitor& visit) override { return m_null.enumerateWindows(visit); }
    QString windowTitle(WindowHandle window) override { return m_null.windowTitle(window); }
    bool isOwnWindow(WindowHandle window) override { return m_null.isOwnWindow(window); }
    std::optional<ScreenRect> windowRect(WindowHandle window) override { return m_null.windowRect(window); }
    WindowHandle foregroundWindow() override { return m_null.foregroundWindow(); }
    bool setForegroundWindow(WindowHandle window) override { return m_null.setForegroundWindow(window); }
    bool isMinimised(WindowHandle window) override { return m_null.isMinimised(window); }
    bool restoreWindow(WindowHandle window) override { return m_null.restoreWindow(window); }
    std::optional<QImage> copyScreen(const ScreenRect& area) override { return m_null.copyScreen(area); }
    std::vector<MonitorInfo> monitors() override { return m_null.monitors(); }
    int logicalDpi() override { return m_null.logicalDpi(); }
    QSize primaryScreenSize() override { return m_null.primaryScreenSize(); }
    CursorSample cursor() override { return m_null.cursor(); }
    QString exeVersion(const QString& path) override { return m_null.exeVersion(path); }
    void sleep(int milliseconds) override { m_null.sleep(milliseconds); }

    // Parameters appear in square brackets, so empty parameters still show as "[]".
    bool startProgram(const QString& program, const QString& parameters) override {
        return record(QStringLiteral("start %1 [%2]").arg(program, parameters));
    }
    bool openFolder(const QString& folder) override { return record(QStringLiteral("folder ") + folder); }
    bool openLink(const QString& url) override { return record(QStringLiteral("link ") + url); }

    // Returns a copy taken under the mutex, so the list can be read while another thread records.
    QStringList calls() const {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    // Always reports success, so the panel carries on as if the program, folder or link had
    // opened.
    bool record(const QString& call) {
        const std::lock_guard lock(m_mutex);
        m_calls << call;
        return true;
    }

    DesktopServicesNull m_null;
    // Mutable so that the const calls() can lock it.
    mutable std::mutex m_mutex;
    QStringList m_calls;
};

} // namespace pelmo::test
