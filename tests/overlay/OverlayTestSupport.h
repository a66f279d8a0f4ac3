/*
 * Test doubles for driving a real overlay editor without a client window: a capture with per-pixel
 * colours, a log sink that keeps every line, and a host that answers the editor's queries from
 * public fields and counts or records each callback. Shown pictures and chat-frame requests also
 * reach a borrowed label and widget, so tests can check both the counters and real widgets. The
 * host holds references, so both widgets must outlive it.
 */
#pragma once

// A picture control, chat panel and window stand-in around a real OverlayEditor.
#include "overlay/OverlayEditor.h"

#include <QLabel>
#include <QPixmap>
#include <QStringList>

namespace pelmo::test {

/// A capture with a distinct colour at every pixel, so copies and restores show any offset.
inline QImage patternCapture(int width = 400, int height = 300) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red follows x and green follows y modulo 256, and blue adds 64 per 256 columns: on
            // row 10, x 44 gives (44, 10, 40) and x 300 gives (44, 10, 104).
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 64 + 40));
        }
    }
    return image;
}

class LinesLog final : public LogSink {
public:
    void addLog(const QString& line) override { lines.append(line); }
    QStringList lines;
};

// Tests set capture, scale, manager and menuOpen before acting and read the other fields
// afterwards; closeSideMenu also drops menuOpen to false.
class RecordingHost final : public OverlayEditorHost {
public:
    explicit RecordingHost(QLabel& view, QWidget& chat) : m_view(view), m_chat(chat) {}

    QImage currentCapture() const override { return capture; }
    int screenScalePercent() const override { return scale; }
    bool managerMode() const override { return manager; }
    void showPicture(const QImage& picture) override {
        shown = picture;
        m_view.setPixmap(QPixmap::fromImage(picture));
    }
    void showChatFrame() override {
        ++chatFrames;
        m_chat.show();
    }
    void setBadgesVisible(bool visible) override { badgesVisible = visible; }
    void requestPrivateId() override { ++privateIdRequests; }
    bool sideMenuOpen() const override { return menuOpen; }
    void closeSideMenu() override {
        ++menuCloses;
        menuOpen = false;
    }
    void startWindowDrag() override { ++drags; }

    QImage capture = patternCapture();
    int scale = 100;
    bool manager = false;
    QImage shown;
    int chatFrames = 0;
    bool badgesVisible = false;
    int privateIdRequests = 0;
    bool menuOpen = false;
    int menuCloses = 0;
    int drags = 0;

private:
    QLabel& m_view;
    QWidget& m_chat;
};

} // namespace pelmo::test
