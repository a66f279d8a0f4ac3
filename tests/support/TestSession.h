#pragma once

// A real client session for tests that need one without a display.
#include "app/ClientSession.h"
#include "capture/platform/DesktopServicesNull.h"

#include <QTemporaryDir>

#include <memory>

namespace pelmo::test {

/// A desktop without a display whose screen shows one picture, with one window (handle 1) that
/// covers it, so the capture component captures that picture.
class PictureDesktop final : public DesktopServicesNull {
public:
    static constexpr WindowHandle kWindow = 1;

    explicit PictureDesktop(QImage screen) : m_screen(std::move(screen)) {}

    std::optional<ScreenRect> windowRect(WindowHandle window) override {
        if (window != kWindow) {
            return std::nullopt;
        }
        return ScreenRect{0, 0, m_screen.width(), m_screen.height()};
    }
    std::optional<QImage> copyScreen(const ScreenRect& area) override {
        return m_screen.copy(area.left, area.top, area.width(), area.height());
    }

private:
    QImage m_screen;
};

/// Start-up inputs for a session in `dir` on a PictureDesktop showing `screen`.
inline StartupInputs sessionInputsIn(const QTemporaryDir& dir, const QImage& screen) {
    StartupInputs in;
    in.executablePath = dir.path() + "/orvane-pelmo";
    in.configPath = dir.path() + "/config.ini";
    in.desktop = std::make_unique<PictureDesktop>(screen);
    return in;
}

/// A client session in a temporary folder: config.ini, the folders and the log there, the
/// executable's path pointing into it. With a `screen`, the capture component has captured it.
struct TestSession {
    explicit TestSession(const QImage& screen = {}) : session(sessionInputsIn(dir, screen)) {
        if (!screen.isNull()) {
            session.ScreenCapture.setTargetHandle(PictureDesktop::kWindow);
            session.ScreenCapture.Capture();
        }
    }

    QTemporaryDir dir;
    ClientSession session;
};

} // namespace pelmo::test
