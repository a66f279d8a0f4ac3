#include "overlay/WindowDrag.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace pelmo {
namespace {

const char* const kDragButton = "pelmoDragButton";

} // namespace

WindowDrag::WindowDrag(QWidget& window) : QObject(&window), m_window(window) {}

void WindowDrag::addHandle(QWidget* handle, Qt::MouseButton button) {
    handle->setProperty(kDragButton, static_cast<int>(button));
    handle->installEventFilter(this);
}

void WindowDrag::begin(QWidget* pressed, QPoint globalPos, Qt::MouseButton button) {
    // The window manager's move request names button 1 and ends only on a left release, so it
    // serves left drags alone.
    QWindow* window = m_window.windowHandle();
    if (button == Qt::LeftButton && window != nullptr && window->startSystemMove()) {
        return;
    }
    // The pressed widget keeps the mouse until the release (Qt's implicit grab), so its moves
    // steer the window.
    pressed->installEventFilter(this);
    m_button = button;
    m_grab = globalPos - m_window.pos();
}

bool WindowDrag::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (m_button != Qt::NoButton ||
            press->button() != static_cast<Qt::MouseButton>(watched->property(kDragButton).toInt())) {
            return false;
        }
        begin(static_cast<QWidget*>(watched), press->globalPosition().toPoint(), press->button());
        return true;
    }
    case QEvent::MouseMove: {
        if (m_button == Qt::NoButton) {
            return false;
        }
        auto* move = static_cast<QMouseEvent*>(event);
        if ((move->buttons() & m_button) == 0) {
            // The release went elsewhere (a grab was broken): the drag is over, the window stays.
            m_button = Qt::NoButton;
            return false;
        }
        m_window.move(move->globalPosition().toPoint() - m_grab);
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (m_button != Qt::NoButton && static_cast<QMouseEvent*>(event)->button() == m_button) {
            m_button = Qt::NoButton;
            return true;
        }
        return false;
    default: return false;
    }
}

} // namespace pelmo
