#pragma once

// Drives the real client's windows from outside, the way a user would: pointer and keys through
// xdotool (XTEST), windows found by their titles.
#include "X11TestDisplay.h"

#include "capture/WindowTitles.h"
#include "capture/platform/DesktopServicesX11.h"

#include <QProcess>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace pelmo::test {

class ClientDriver {
    std::string m_display;

public:
    static constexpr const char* kOverlayTitle = "Orvane Pelmo Desk";
    static constexpr const char* kPickerTitle = "업무 프로그램 선택";
    static constexpr const char* kMessageTitle = "Orvane Pelmo";

    explicit ClientDriver(const X11TestDisplay& display)
        : m_display(display.name()), desktop(DesktopServicesX11::open(QByteArray::fromStdString(display.name()))) {}

    /// Waits for a top-level window with exactly `title`; 0 when none shows up in time.
    WindowHandle waitForWindow(const char* title, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        WindowHandle found = 0;
        waitUntil([&] { return (found = desktop->findWindow(QString::fromUtf8(title))) != 0; }, limit);
        return found;
    }

    bool xdotool(const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(m_display));
        tool.setProcessEnvironment(env);
        tool.start("xdotool", arguments);
        return tool.waitForFinished(10000) && tool.exitCode() == 0;
    }

    bool click(QPoint at, int button = 1) {
        return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
    }

    /// Presses `button` at `from`, moves to `to` in steps and releases there.
    bool drag(QPoint from, QPoint to, int button) {
        bool ok = xdotool({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown",
                           QString::number(button)});
        for (int step = 1; step <= 4; ++step) {
            const QPoint at = from + (to - from) * step / 4;
            QThread::msleep(60);
            ok = ok && xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
        }
        QThread::msleep(100);
        return ok && xdotool({"mouseup", QString::number(button)});
    }

    /// In the open picker: opens the list (which fills it afresh) and chooses `title` with the
    /// keyboard. The picker's list is the desktop's title list at that moment.
    void chooseInPicker(WindowHandle picker, const QString& title) {
        const auto frame = desktop->windowRect(picker);
        ASSERT_TRUE(frame);
        ASSERT_TRUE(click({frame->left + 117 + 126, frame->top + 27 + 18 + 11})) << "list not opened";
        QThread::msleep(400);
        const auto titles = WindowTitleList(*desktop);
        ASSERT_TRUE(titles);
        const auto index = titles->indexOf(title);
        ASSERT_GE(index, 0) << title.toStdString() << " not listed";
        QStringList keys{"key", "--delay", "50", "Home"};
        for (qsizetype i = 0; i < index; ++i) {
            keys << "Down";
        }
        keys << "Return";
        ASSERT_TRUE(xdotool(keys));
    }

    QPoint okButton(WindowHandle picker) { return buttonAt(picker, 36); }
    QPoint cancelButton(WindowHandle picker) { return buttonAt(picker, 170); }

    /// Acknowledges the message box the client shows before it ends.
    bool acknowledgeMessage() {
        const WindowHandle box = waitForWindow(kMessageTitle);
        if (box == 0) {
            return false;
        }
        desktop->setForegroundWindow(box);
        return xdotool({"key", "Return"});
    }

    std::unique_ptr<DesktopServicesX11> desktop;

private:
    QPoint buttonAt(WindowHandle picker, int x) {
        const auto frame = desktop->windowRect(picker);
        return frame ? QPoint(frame->left + x + 50, frame->top + 27 + 60 + 8) : QPoint();
    }
};

} // namespace pelmo::test
