#pragma once

#include <QString>
#include <QWidget>

namespace pelmo {

/// The badges' size, in one place: the design side of a round badge, in logical pixels, and the
/// same at the display scale (the picture under the badges is in physical pixels).
struct BadgeMetrics {
    static constexpr int kDesignSide = 27;
    /// The side of a badge at `scalePercent`.
    static int side(int scalePercent);
};

/// One numbered round badge on the picture: a filled circle with its text, widening to a
/// rounded pill when the text needs it. Carries an integer tag that placing overwrites.
/// A placed badge takes the keyboard focus by Tab, shows it with a dark ring, and Enter, Return
/// or Space click it; its accessible name carries its number.
class KnowledgeBadge final : public QWidget {
    Q_OBJECT
public:
    KnowledgeBadge(const QString& text, int tag, int scalePercent, QWidget* parent);

    const QString& text() const { return m_text; }
    /// Changes the text and sizes the badge to it (never narrower than it is tall).
    void setText(const QString& text);
    /// Sizes the badge for another display scale.
    void setScalePercent(int scalePercent);
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    /// True once the badge was placed over a box, until it is put away again.
    bool placed() const { return m_placed; }
    /// Only a placed badge is in the Tab chain: the others lie outside the picture.
    void setPlaced(bool placed);

signals:
    void clicked(KnowledgeBadge* badge);

protected:
    void paintEvent(QPaintEvent* event) override;
    /// Taken here, so that a press on a badge never starts a box on the picture under it.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fitToText();

    QString m_text;
    int m_tag;
    int m_side;
    bool m_placed = false;
};

} // namespace pelmo
