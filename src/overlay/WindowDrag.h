#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

namespace pelmo {

/// Moves a top-level window with the mouse from a press on chosen widgets: each widget is
/// registered with the button that starts the drag there. The window manager's own move is used
/// where one offers it; without one the window follows the mouse by hand until the release.
class WindowDrag final : public QObject {
    Q_OBJECT
public:
    explicit WindowDrag(QWidget& window);

    void addHandle(QWidget* handle, Qt::MouseButton button);

    /// Starts a drag from a press on `pressed` at `globalPos`, for callers that handle the press
    /// themselves. `pressed` must hold the mouse until the release (the widget that got the press).
    void begin(QWidget* pressed, QPoint globalPos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
    bool m_dragging = false;
    QPoint m_grab; ///< mouse position minus the window's position at the press
};

} // namespace pelmo
