#pragma once

#include <QObject>
#include <QPoint>

class QWidget;

namespace pelmo {

/// Moves a top-level window with the mouse from a press on chosen widgets: each widget is
/// registered with the button that starts the drag there. A drag ends when the button that
/// started it is released. A left-button drag is handed to the window manager where one offers
/// a move; every other drag, and every drag without a window manager, moves the window by hand.
class WindowDrag final : public QObject {
    Q_OBJECT
public:
    explicit WindowDrag(QWidget& window);

    void addHandle(QWidget* handle, Qt::MouseButton button);

    /// Starts a drag from a press of `button` on `pressed` at `globalPos`, for callers that handle
    /// the press themselves. `pressed` must hold the mouse until the release (the widget that got
    /// the press).
    void begin(QWidget* pressed, QPoint globalPos, Qt::MouseButton button);

    /// True while the window follows the mouse by hand.
    bool draggingByHand() const { return m_button != Qt::NoButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
    Qt::MouseButton m_button = Qt::NoButton; ///< the button moving the window by hand
    QPoint m_grab;                           ///< mouse position minus the window's position at the press
};

} // namespace pelmo
