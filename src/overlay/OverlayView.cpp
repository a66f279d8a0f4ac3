/*
 * Builds the overlay's picture area: a scroll area without scroll bars that fills the window,
 * holding a picture control that paints its image unscaled, with four frame bars along its edges
 * and a grip tab. One event filter watches both the window and the picture control. A window
 * resize refits the scroll area, and a picture-control resize lays the bars out again, so
 * showPicture only has to resize the control. Bars read their colour from their palette's window
 * role when painting, so replacing a bar's palette recolours it.
 */
#include "overlay/OverlayView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

namespace pelmo {
namespace {

/// A frame bar: a strip in its palette's window colour (cornflower blue until the user picks a
/// question-box colour), rounded at the ends when `rounded`.
class FrameBar final : public QWidget {
public:
    FrameBar(const QString& name, bool rounded, QWidget* parent) : QWidget(parent), m_rounded(rounded) {
        setObjectName(name);
        setCursor(Qt::SizeAllCursor);
        QPalette bar = palette();
        bar.setColor(QPalette::Window, QColor::fromRgb(OverlayView::kBarColour));
        setPalette(bar);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor colour = palette().color(QPalette::Window);
        if (!m_rounded) {
            painter.fillRect(rect(), colour);
            return;
        }
        painter.setRenderHint(QPainter::Antialiasing);
        // Half the height makes the ends semicircles: a 6-unit-high top bar gets a radius of 3.
        const qreal radius = height() / 2.0;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(path, colour);
    }

private:
    bool m_rounded;
};

/// The grip below the picture: a blue tab with three light ridges.
class GripPicture final : public QWidget {
public:
    explicit GripPicture(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("Image1"));
        setFixedSize(50, 47);
        // Disabled and transparent to the mouse, so presses on the grip fall through to imgView,
        // whose mouse events drive the editor.
        setEnabled(false);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tab;
        // Inside the 50×47 widget, the tab leaves a 2-unit margin at the sides and 8 units above.
        // The ridges below span x 14 to 36.
        tab.addRoundedRect(QRectF(2, 8, 46, 37), 9, 9);
        painter.fillPath(tab, QColor::fromRgb(OverlayView::kBarColour));
        painter.setPen(QPen(QColor(240, 246, 255), 3, Qt::SolidLine, Qt::RoundCap));
        for (int y : {18, 26, 34}) {
            painter.drawLine(14, y, 36, y);
        }
    }
};

} // namespace

void PictureView::setPicture(QImage picture) {
    m_picture = std::move(picture);
    update();
}

void PictureView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // One unit per pixel: the picture is drawn unscaled, so the overlay shows the screen's pixels.
    painter.drawImage(event->rect().topLeft(), m_picture, event->rect());
}

OverlayView::OverlayView(QWidget& window) : QObject(&window), m_window(window) {
    ScrollBox1 = new QScrollArea(&window);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setGeometry(window.rect());
    // Keeps the scroll area beneath the window's other children, which lie on top of the picture.
    ScrollBox1->lower();

    imgView = new PictureView;
    imgView->setObjectName(QStringLiteral("imgView"));
    imgView->setCursor(Qt::CrossCursor);
    // The control stays empty until showPicture sizes it to a picture.
    imgView->resize(0, 0);
    ScrollBox1->setWidget(imgView);

    // Bars are children of imgView, so they scroll with the picture and use its coordinates.
    SidebarTop = new FrameBar(QStringLiteral("SidebarTop"), true, imgView);
    SidebarBottom = new FrameBar(QStringLiteral("SidebarBottom"), true, imgView);
    SidebarLeft = new FrameBar(QStringLiteral("SidebarLeft"), false, imgView);
    SidebarRight = new FrameBar(QStringLiteral("SidebarRight"), false, imgView);
    Image1 = new GripPicture(imgView);

    window.installEventFilter(this);
    imgView->installEventFilter(this);
}

void OverlayView::showPicture(const QImage& picture) {
    imgView->setPicture(picture);
    // Resizing fires imgView's Resize event, which the filter turns into layOutBars.
    imgView->resize(picture.size());
}

void OverlayView::placeImage1() {
    // For example, with imgView at 800×600 the grip goes to (375, 553).
    Image1->move(static_cast<int>(imgView->width() * 0.5 - Image1->width() * 0.5),
                 imgView->height() - Image1->height());
}

void OverlayView::layOutBars() {
    const int w = imgView->width();
    const int h = imgView->height();
    SidebarTop->setGeometry(0, 0, w, kBarThickness);
    // The bars overlap at the corners: the top and left bars both start at (0, 0).
    SidebarBottom->setGeometry(0, h - kBarThickness, w, kBarThickness);
    SidebarLeft->setGeometry(0, 0, kBarThickness, h);
    SidebarRight->setGeometry(w - kBarThickness, 0, kBarThickness, h);
}

bool OverlayView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        if (watched == &m_window) {
            ScrollBox1->setGeometry(m_window.rect());
        } else if (watched == imgView) {
            layOutBars();
        }
    }
    // Returning false lets every event reach its widget as well.
    return false;
}

} // namespace pelmo
