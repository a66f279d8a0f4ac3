#pragma once

// Drives the real client's windows from outside, the way a user would: pointer and keys through
// xdotool (XTEST), windows found by their titles.
#include "ClientLauncher.h"
#include "X11TestDisplay.h"
#include "capture/WindowTitles.h"
#include "capture/platform/DesktopServicesX11.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>

namespace pelmo::test {

/// The smallest rectangle holding every pixel of `colour` inside `within`; empty when none is.
inline QRect boundsOf(const QImage& image, const QRect& within, QRgb colour) {
    QRect bounds;
    const QRect inside = within & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (image.pixel(x, y) == colour) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

class ClientDriver {
    const X11TestDisplay& m_display;

public:
    static constexpr const char* kOverlayTitle = "Orvane Pelmo Desk";
    static constexpr const char* kPickerTitle = "업무 프로그램 선택";
    static constexpr const char* kMessageTitle = "Orvane Pelmo";
    /// Every titled window the client makes, the toolkit's hidden helpers included.
    static constexpr std::array<const char*, 4> kClientWindowTitles = {kOverlayTitle, kPickerTitle, "orvane-pelmo",
                                                                       "Qt Selection Owner for orvane-pelmo"};

    explicit ClientDriver(const X11TestDisplay& display)
        : m_display(display), desktop(DesktopServicesX11::open(QByteArray::fromStdString(display.name()))) {}

    /// Waits for a top-level window with exactly `title` to be on screen, where clicks and keys
    /// reach it (a window gets its title before it is mapped); 0 when none shows up in time.
    WindowHandle waitForWindow(const char* title, std::chrono::milliseconds limit = kClientDeadline) {
        WindowHandle found = 0;
        const bool shown = waitUntil(
            [&] {
                found = desktop->findWindow(QString::fromUtf8(title));
                return found != 0 && isViewable(m_display, found);
            },
            limit);
        return shown ? found : 0;
    }

    /// Waits until `overlay` lies over `work` as the client lays it (15 pixels narrower and 35
    /// shorter, same corner) and returns the work program's frame then; empty when it never does.
    std::optional<ScreenRect> waitForOverlayOver(WindowHandle work, WindowHandle overlay) {
        std::optional<ScreenRect> outer;
        const bool over = waitUntil(
            [&] {
                outer = desktop->windowRect(work);
                const auto shown = desktop->windowRect(overlay);
                return outer && shown && shown->left == outer->left && shown->top == outer->top &&
                       shown->width() == outer->width() - 15 && shown->height() == outer->height() - 35;
            },
            kClientDeadline);
        return over ? outer : std::nullopt;
    }

    bool xdotool(const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(m_display.name()));
        tool.setProcessEnvironment(env);
        tool.start("xdotool", arguments);
        return tool.waitForFinished(static_cast<int>(std::chrono::milliseconds(kClientDeadline).count())) &&
               tool.exitCode() == 0;
    }

    bool click(QPoint at, int button = 1) {
        return xdotool(
            {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", QString::number(button)});
    }

    /// Presses `button` at `from`, moves to `to` in steps and releases there. The steps are paced
    /// like a hand's, so that a window manager that takes over a move sees them as moves.
    bool drag(QPoint from, QPoint to, int button) {
        bool ok = xdotool(
            {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", QString::number(button)});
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
        const int popups = mappedPopupCount(m_display);
        ASSERT_TRUE(click({frame->left + 117 + 126, frame->top + 27 + 18 + 11}));
        ASSERT_TRUE(waitUntil([&] { return mappedPopupCount(m_display) > popups; }, kClientDeadline))
            << "list not opened";
        auto titles = WindowTitleList(*desktop);
        ASSERT_TRUE(titles);
        // The picker lists other programs only: the client's own windows are not in its list.
        for (const char* own : kClientWindowTitles) {
            titles->removeAll(QString::fromUtf8(own));
        }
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

    /// Acknowledges the message box the client shows before it ends. A key that reaches the box
    /// before it takes keys is lost, so Return is pressed again until the box has gone.
    bool acknowledgeMessage() {
        const WindowHandle box = waitForWindow(kMessageTitle);
        if (box == 0) {
            return false;
        }
        const auto gone = [&] { return !desktop->windowRect(box); };
        const auto deadline = std::chrono::steady_clock::now() + kClientDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            desktop->setForegroundWindow(box);
            if (!xdotool({"key", "Return"})) {
                return false;
            }
            if (waitUntil(gone, std::chrono::seconds(2))) {
                return true;
            }
        }
        return gone();
    }

    std::unique_ptr<DesktopServicesX11> desktop;

private:
    QPoint buttonAt(WindowHandle picker, int x) {
        const auto frame = desktop->windowRect(picker);
        return frame ? QPoint(frame->left + x + 50, frame->top + 27 + 60 + 8) : QPoint();
    }
};

} // namespace pelmo::test
