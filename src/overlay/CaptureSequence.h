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
    /// Longest wait for news of the overlay (exposed, moved) before its place is read again: the
    /// news normally comes first, this only covers a move the toolkit took for no change.
    static constexpr std::chrono::milliseconds kPlacementRecheck{50};

    static constexpr const char* kNoTargetMessage =
        "업무 프로그램을 찾을 수 없어, 종료 됩니다.\r\n업무 프로그램을 먼저 실행 해 주세요.";
    static constexpr const char* kTargetNotInFrontMessage =
        "업무 프로그램 창을 맨 앞으로 가져올 수 없어, 종료 됩니다.\r\n"
        "업무 프로그램 창이 열려 있는지 확인한 뒤 다시 실행 해 주세요.";

    /// What a start-up asks of the sequence besides the sequence itself; each step may be empty.
    struct StartupSteps {
        /// Runs once the work program is known (found or picked), before it is brought to the
        /// front: what needs no picture (the server connection) goes on while the rest runs.
        std::function<void()> targetChosen;
        /// Runs once the picture is in the window and the window at its place, before a window
        /// not yet shown is shown: the window appears whole, at its final size, showing the picture.
        std::function<void()> layOut;
    };

    CaptureSequence(QWidget& window, ClientSession& session, OverlayView& view);

    /// Runs the sequence for the window titled `targetName`. Returns false when the client has to
    /// end (no work program, or it would not come to the front: the user has been told why; or the
    /// session's termination was requested before the capture) and nothing was captured. A capture
    /// error is thrown to the caller. It pauses only where the desktop needs time (after a choice
    /// in the picker, before the copy so that the work program shows on top, in each round of
    /// bringing the overlay to the front); every other wait ends on the window system's news.
    bool run(const QString& targetName, const StartupSteps& steps = {});

    /// Tries once to make `window` the foreground window, restoring it first when minimised.
    bool ForceForeground(WindowHandle window);

private:
    /// Moves the overlay back to where the last run put it when the window manager pushed it
    /// elsewhere (it pushes a window that is mapped or grows past a screen edge on screen); waits,
    /// bounded by kPlacementLimit, until the window is exposed where it belongs. Returns at once
    /// when it is.
    void holdOverlayInPlace();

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
