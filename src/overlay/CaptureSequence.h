#pragma once

#include "app/ClientSession.h"
#include "capture/platform/DesktopServices.h"

#include <QPoint>

#include <chrono>
#include <functional>

class QWidget;

namespace pelmo {

class OverlayView;

/// The capture sequence of the main window: find or pick the work program, bring it to the
/// front, capture it, show the picture and lay the window over it, then bring the window to the
/// front. Runs on the UI thread and blocks it for the waits it makes. A termination request of the
/// session ends the picker and the message box at once and stops the sequence at its next step.
class CaptureSequence {
public:
    /// How long the work program gets to come to the front before the client gives up.
    static constexpr std::chrono::milliseconds kTargetFrontLimit{5000};
    /// How long the overlay gets to come to the front (rounds of a foreground request, pending
    /// events and 100 ms; a round started in time runs to its end); then the client goes on where
    /// it is.
    static constexpr std::chrono::milliseconds kOverlayFrontLimit{2000};
    /// How long the overlay gets to be mapped and to stay where it was put.
    static constexpr std::chrono::milliseconds kPlacementLimit{2000};

    static constexpr const char* kNoTargetMessage =
        "업무 프로그램을 찾을 수 없어, 종료 됩니다.\r\n업무 프로그램을 먼저 실행 해 주세요.";
    static constexpr const char* kTargetNotInFrontMessage =
        "업무 프로그램 창을 맨 앞으로 가져올 수 없어, 종료 됩니다.\r\n"
        "업무 프로그램 창이 열려 있는지 확인한 뒤 다시 실행 해 주세요.";

    CaptureSequence(QWidget& window, ClientSession& session, OverlayView& view);

    /// Runs the sequence for the window titled `targetName`. Returns false when the client has to
    /// end (no work program, or it would not come to the front: the user has been told why; or the
    /// session's termination was requested before the capture) and nothing was captured. A capture
    /// error is thrown to the caller. `layOut` (when set) runs once the picture is in the window and
    /// the window at its place, before a window not yet shown is shown: the window appears whole,
    /// at its final size, showing the picture.
    bool run(const QString& targetName, const std::function<void()>& layOut = {});

    /// Moves the overlay back to where the last run put it when the window manager pushed it
    /// elsewhere (it pushes a window that is mapped or grows past a screen edge on screen); waits,
    /// bounded by kPlacementLimit, until the window is mapped and stays there.
    void holdOverlayInPlace();

    /// Tries once to make `window` the foreground window, restoring it first when minimised.
    bool ForceForeground(WindowHandle window);

private:
    bool findOrPick(const QString& targetName);
    bool bringTargetToFront();
    void bringOverlayToFront();
    /// Makes a window shown see-through until reveal() visible.
    void reveal();
    void tellAndEnd(const QString& message);

    QWidget& m_window;
    ClientSession& m_session;
    DesktopServices& m_desktop;
    TScreenCapture& m_capture;
    OverlayView& m_view;
    QPoint m_place; ///< where the overlay belongs: over the work program, its top not above 0
};

} // namespace pelmo
