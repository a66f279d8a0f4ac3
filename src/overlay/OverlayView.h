#pragma once

#include <QImage>
#include <QWidget>

class QScrollArea;

namespace pelmo {

/// The picture control: shows one picture at one widget unit per picture pixel.
class PictureView final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    void setPicture(QImage picture);
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

/// The overlay's picture area inside the main window: `ScrollBox1` filling the client area
/// without scroll bars, holding `imgView` with the captured picture, the four blue frame bars
/// along imgView's edges and the grip picture `Image1` at its bottom centre.
class OverlayView final : public QObject {
    Q_OBJECT
public:
    static constexpr int kBarThickness = 6;
    static constexpr QRgb kBarColour = 0xFF6495ED; // cornflower blue

    explicit OverlayView(QWidget& window);

    /// Shows `picture` and sizes imgView to it; the bars follow imgView's edges.
    void showPicture(const QImage& picture);
    /// Puts Image1 at the bottom centre of imgView.
    void placeImage1();

    PictureView* imgView = nullptr;
    QScrollArea* ScrollBox1 = nullptr;
    QWidget* SidebarTop = nullptr;
    QWidget* SidebarBottom = nullptr;
    QWidget* SidebarLeft = nullptr;
    QWidget* SidebarRight = nullptr;
    QWidget* Image1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOutBars();

    QWidget& m_window;
};

} // namespace pelmo
