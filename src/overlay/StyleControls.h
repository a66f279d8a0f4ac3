#pragma once

#include "common/UiScale.h"
#include "overlay/DrawingStyle.h"

#include <QColor>
#include <QComboBox>
#include <QObject>
#include <QPointer>
#include <QToolButton>

#include <functional>
#include <vector>

class QLineEdit;
class QMenu;

namespace pelmo {

/// A picker whose choice counts when its drop-down closes, whether or not the user picked.
class DropDownPicker final : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    void hidePopup() override;
signals:
    void closeDropDown();
};

/// A colour picker: an "Automatic" entry, optionally a palette of 40 colours, and
/// "More Colors..." opening a colour dialog.
class ColorPicker final : public QToolButton {
    Q_OBJECT
public:
    /// Asks the user for any colour, starting at the given one; an invalid colour means cancelled.
    using ColorDialog = std::function<QColor(const QColor& initial, QWidget* parent)>;

    ColorPicker(bool withPalette, QColor automatic, QWidget* parent = nullptr);

    QColor selectedColor() const { return m_selected; }
    /// Shows `color` as the picker's choice without announcing it.
    void setSelectedColor(const QColor& color);
    /// The drop-down with its entries ("Automatic", the palette buttons, "More Colors...").
    QMenu* dropDown() const { return m_menu; }

    void chooseAutomatic();
    void choosePaletteColor(int index);
    void chooseMoreColors();

    /// Replaces the colour dialog (for tests); the default is QColorDialog.
    static void setColorDialog(ColorDialog dialog);

signals:
    void colorSelected(const QColor& color);

private:
    void choose(const QColor& color);

    QColor m_automatic;
    QColor m_selected;
    QMenu* m_menu = nullptr;
};

/// One set of style controls, as placed on one panel.
struct StyleControlSet {
    QLineEdit* edtRadius = nullptr;
    DropDownPicker* thickness = nullptr;
    DropDownPicker* dash = nullptr;
    ColorPicker* color = nullptr;
    QWidget* swatch = nullptr;
};

/// The style controls in every place of the window, all instances of one kind sharing one
/// handler, and the widgets that take the chosen colour.
class StyleControls final : public QObject {
    Q_OBJECT
public:
    /// The controls' own lengths are design units shown times `ui`.
    explicit StyleControls(DrawingStyle& style, UiScale ui = UiScale(), QObject* parent = nullptr);

    /// Makes one set as children of `parent`; object names carry `suffix` so the sets stay
    /// apart ("edtRadius", "edtRadius2", ...). Only sets `withPalette` offer the 40 colours.
    StyleControlSet addSet(QWidget* parent, const QString& suffix, bool withPalette);
    const std::vector<StyleControlSet>& sets() const { return m_sets; }

    /// `widget` takes every colour chosen from now on as its palette's window colour (swatches,
    /// the frame bars); it keeps its own colour until then.
    void addColorFollower(QWidget* widget);

    void edtRadiusValidating(const QLineEdit& edit);
    void tmsfmxtlbrbtmpckr1CloseDropDown(const QComboBox& picker);
    void tmsfmxtlbrbtmpckrDashCloseDropDown(const QComboBox& picker);
    void tmsfmxtlbrclrpckr1ColorSelected(const QColor& color);

signals:
    void colorChanged(const QColor& color);

private:
    DrawingStyle& m_style;
    UiScale m_ui;
    std::vector<StyleControlSet> m_sets;
    std::vector<QPointer<QWidget>> m_followers;
};

/// Makes `color` the window colour of `widget`'s palette and repaints it.
void paintWidgetColor(QWidget& widget, const QColor& color);

} // namespace pelmo
