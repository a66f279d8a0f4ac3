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

void WindowDrag::begin(QWidget* pressed, QPoint globalPos) {
    QWindow* window = m_window.windowHandle();
    if (window != nullptr && window->startSystemMove()) {
        return;
    }
    // No window manager to hand the move to: the pressed widget keeps the mouse until the
    // release (Qt's implicit grab), so its moves steer the window.
    pressed->installEventFilter(this);
    m_dragging = true;
    m_grab = globalPos - m_window.pos();
}

bool WindowDrag::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != static_cast<Qt::MouseButton>(watched->property(kDragButton).toInt())) {
            return false;
        }
        begin(static_cast<QWidget*>(watched), press->globalPosition().toPoint());
        return true;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            m_window.move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_grab);
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
        if (m_dragging) {
            m_dragging = false;
            return true;
        }
        return false;
    default: return false;
    }
}

} // namespace pelmo
