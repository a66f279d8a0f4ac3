#include "overlay/CaptureSequence.h"

#include "overlay/OverlayView.h"
#include "overlay/TfrmSelectTarget.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace pelmo {
namespace {

/// Counts what the window system tells about one window (exposed, moved, resized) and lets the
/// UI thread run its events until there is news.
class WindowNews final : public QObject {
public:
    explicit WindowNews(QWindow* window) : m_window(window) {
        if (m_window != nullptr) {
            m_window->installEventFilter(this);
        }
    }
    ~WindowNews() override {
        if (m_window != nullptr) {
            m_window->removeEventFilter(this);
        }
    }
    WindowNews(const WindowNews&) = delete;
    WindowNews& operator=(const WindowNews&) = delete;
    WindowNews(WindowNews&&) = delete;
    WindowNews& operator=(WindowNews&&) = delete;

    int count() const { return m_count; }

    /// Runs the events until count() exceeds `seen`, at most for `limit`.
    void waitBeyond(int seen, std::chrono::milliseconds limit) {
        if (m_count > seen) {
            return;
        }
        QEventLoop loop;
        QTimer timeUp;
        timeUp.setSingleShot(true);
        QObject::connect(&timeUp, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeUp.start(limit);
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (watched == m_window && (type == QEvent::Expose || type == QEvent::Move || type == QEvent::Resize)) {
            ++m_count;
            if (m_loop != nullptr) {
                m_loop->quit();
            }
        }
        return false;
    }

private:
    QWindow* m_window;
    QEventLoop* m_loop = nullptr;
    int m_count = 0;
};

} // namespace

CaptureSequence::CaptureSequence(QWidget& window, ClientSession& session, OverlayView& view)
    : m_window(window), m_session(session), m_desktop(session.desktop()), m_capture(session.ScreenCapture),
      m_view(view) {}

bool CaptureSequence::run(const QString& targetName, const StartupSteps& steps) {
    if (!findOrPick(targetName)) {
        return false;
    }
    if (steps.targetChosen) {
        steps.targetChosen();
    }
    if (!bringTargetToFront()) {
        return false;
    }
    // Let the screen show the work program on top before it is copied.
    m_desktop.sleep(100);
    QCoreApplication::processEvents();
    if (m_session.terminationRequested()) {
        return false;
    }
    m_capture.Capture();
    m_view.showPicture(m_capture.Bitmap());

    m_place = QPoint(m_capture.X(), std::max(m_capture.Y(), 0));
    m_window.move(m_place);
    m_view.placeImage1();
    if (steps.layOut) {
        steps.layOut();
    }
    bringOverlayToFront();
    holdOverlayInPlace();
    reveal();
    return true;
}

bool CaptureSequence::findOrPick(const QString& targetName) {
    m_capture.setTargetHandle(m_desktop.findWindow(targetName));
    if (m_capture.TargetHandle() != 0) {
        return true;
    }
    if (m_session.terminationRequested()) {
        return false;
    }
    int result = 0;
    {
        TfrmSelectTarget picker(m_desktop, m_session.config(), m_capture, UiScale(m_session.ScreenScalePercent));
        QObject::connect(&m_session, &ClientSession::terminating, &picker, &QDialog::reject);
        result = picker.exec();
        if (result == TfrmSelectTarget::kResultOk) {
            m_desktop.sleep(100);
        }
    }
    if (m_session.terminationRequested()) {
        return false;
    }
    if (result != TfrmSelectTarget::kResultOk) {
        tellAndEnd(QString::fromUtf8(kNoTargetMessage));
        return false;
    }
    // OK with a window that vanished, or a trimmed title matching none: nothing to lay over.
    if (m_capture.TargetHandle() == 0) {
        tellAndEnd(QString::fromUtf8(kTargetNotInFrontMessage));
        return false;
    }
    return true;
}

bool CaptureSequence::bringTargetToFront() {
    const WindowHandle target = m_capture.TargetHandle();
    const auto deadline = std::chrono::steady_clock::now() + kTargetFrontLimit;
    // Each request waits (bounded) for the desktop to act, so the attempts follow each other
    // without a pause of their own; a window that closed ends the attempts at once.
    while (!ForceForeground(target)) {
        if (!m_desktop.windowRect(target) || std::chrono::steady_clock::now() >= deadline) {
            m_session.Log.addLog(QStringLiteral("[TfrmMain.doCapture] the work program did not come to the front"));
            tellAndEnd(QString::fromUtf8(kTargetNotInFrontMessage));
            return false;
        }
    }
    return true;
}

void CaptureSequence::bringOverlayToFront() {
    // The window has to be on screen before it can be in front. A compositor would show it from
    // the moment it is mapped: before its first paint (an empty rectangle) and before the window
    // manager's push is undone. Until reveal() it is see-through, and the work program shows.
    if (!m_window.isVisible()) {
        m_window.setWindowOpacity(0.0);
        m_window.show();
    }
    const WindowHandle target = m_capture.TargetHandle();
    // Each foreground request may wait for a window manager that never acts: the rounds share one
    // deadline, so the window cannot freeze for long.
    const auto deadline = std::chrono::steady_clock::now() + kOverlayFrontLimit;
    while (m_desktop.foregroundWindow() == target && !m_session.terminationRequested()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            m_session.Log.addLog(QStringLiteral("[TfrmMain.doCapture] the overlay did not come to the front"));
            return;
        }
        ForceForeground(m_desktop.findWindow(m_window.windowTitle()));
        QCoreApplication::processEvents();
        m_desktop.sleep(100);
    }
}

void CaptureSequence::holdOverlayInPlace() {
    // A window manager pushes a window on screen when it is mapped or grows, also one placed on
    // purpose past a screen edge, before the window is exposed; it honours a move made once the
    // window is mapped, and says so with a configure event, which the toolkit passes on as a move.
    const QPoint place = m_place;
    const auto deadline = std::chrono::steady_clock::now() + kPlacementLimit;
    QWindow* handle = m_window.windowHandle();
    WindowNews news(handle);
    int newsSeen = news.count();
    QCoreApplication::processEvents();
    while (!m_session.terminationRequested()) {
        if (handle != nullptr && handle->isExposed()) {
            const std::optional<ScreenRect> seen = m_desktop.windowRect(static_cast<WindowHandle>(m_window.winId()));
            if (seen && QPoint(seen->left, seen->top) == place) {
                return;
            }
            m_window.move(place);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            m_session.Log.addLog(QStringLiteral("[TfrmMain.doCapture] the overlay did not stay over the work program"));
            return;
        }
        news.waitBeyond(newsSeen, std::min(left, kPlacementRecheck));
        newsSeen = news.count();
    }
}

void CaptureSequence::reveal() {
    if (m_window.windowOpacity() >= 1.0) {
        return;
    }
    // Painted and handed to the display before it becomes visible, in that order.
    m_window.repaint();
    m_window.setWindowOpacity(1.0);
}

bool CaptureSequence::ForceForeground(WindowHandle window) {
    if (window == 0) {
        return false;
    }
    if (m_desktop.isMinimised(window)) {
        m_desktop.restoreWindow(window);
    }
    if (m_desktop.foregroundWindow() == window) {
        return true;
    }
    m_desktop.setForegroundWindow(window);
    return m_desktop.foregroundWindow() == window;
}

void CaptureSequence::tellAndEnd(const QString& message) {
    // The log keeps the reason after the box is gone.
    m_session.Log.addLog(QStringLiteral("[TfrmMain.doCapture] ") +
                         QString(message).replace(QStringLiteral("\r\n"), " "));
    if (m_session.terminationRequested()) {
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Orvane Pelmo"), message, QMessageBox::Ok);
    box.setObjectName(QStringLiteral("msgCaptureEnd"));
    QObject::connect(&m_session, &ClientSession::terminating, &box, &QDialog::reject);
    box.exec();
}

} // namespace pelmo
