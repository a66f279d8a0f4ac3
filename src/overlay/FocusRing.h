#pragma once

#include "common/UiScale.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace pelmo {

/// The keyboard focus made visible: a ring around whichever control inside one of the watched
/// areas holds the focus, drawn above it whatever the control paints itself (transparent buttons
/// over a picture paint nothing). One ring serves every watched area; it never takes a click.
class FocusRing final : public QWidget {
    Q_OBJECT
public:
    /// `width` is the ring's thickness in design units, shown times `ui`.
    explicit FocusRing(UiScale ui = UiScale(), int width = 2);

    /// Controls inside `area` (the area itself included) get the ring when they hold the focus.
    void watch(QWidget* area);
    /// The control the ring is around; null while it is hidden.
    QWidget* target() const { return m_target; }

    static constexpr QRgb kColour = 0xFFFF8C00; // dark orange: seen on the navy column and on white

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusMoved(QWidget* now);
    void follow();
    bool watches(const QWidget* widget) const;

    UiScale m_ui;
    int m_width;
    std::vector<QPointer<QWidget>> m_areas;
    QPointer<QWidget> m_target;
};

} // namespace pelmo
