/*
 * Builds sets of style controls (a radius edit, thickness and dash drop-downs, a colour picker and
 * a swatch) and writes their changes into one shared DrawingStyle. Every set's widgets connect to
 * the same StyleControls handler for their kind. The radius applies on each text change, thickness
 * and dash when their drop-down closes, and colour when a picker announces a choice. A colour
 * choice goes into the style, is painted on each living follower, is shown on every set's picker
 * without being announced again, and is then emitted as colorChanged. Each of ColorPicker's three
 * entries ends in choose, which updates the icon and emits colorSelected.
 */
#include "overlay/StyleControls.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QWidgetAction>

namespace pelmo {
namespace {

// A function-local static shared by all pickers; setColorDialog assigns through this reference, so
// a replacement holds until the next one. The default shows the alpha channel, so chosen colours
// can carry transparency.
ColorPicker::ColorDialog& colorDialog() {
    static ColorPicker::ColorDialog dialog = [](const QColor& initial, QWidget* parent) {
        return QColorDialog::getColor(initial, parent, QString(), QColorDialog::ShowAlphaChannel);
    };
    return dialog;
}

// A 16×16 pixmap filled with the colour, used both for the picker's own icon and for each palette
// cell.
QIcon colorIcon(const QColor& color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

} // namespace

// The base call closes the popup first, so a handler reading currentIndex sees the final choice;
// the signal fires even when the user closed without picking.
void DropDownPicker::hidePopup() {
    QComboBox::hidePopup();
    emit closeDropDown();
}

// m_selected starts at the automatic colour, so the button shows it before any choice is made.
ColorPicker::ColorPicker(bool withPalette, QColor automatic, QWidget* parent)
    : QToolButton(parent), m_automatic(automatic), m_selected(automatic) {
    setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(this);
    QAction* automaticEntry = m_menu->addAction(QStringLiteral("Automatic"));
    automaticEntry->setObjectName(QStringLiteral("Automatic"));
    connect(automaticEntry, &QAction::triggered, this, &ColorPicker::chooseAutomatic);
    if (withPalette) {
        auto* grid = new QWidget(m_menu);
        grid->setObjectName(QStringLiteral("palette"));
        auto* layout = new QGridLayout(grid);
        layout->setSpacing(2);
        const auto& colors = paletteColors();
        for (int i = 0; i < static_cast<int>(colors.size()); ++i) {
            auto* cell = new QToolButton(grid);
            cell->setObjectName(QStringLiteral("paletteColor%1").arg(i));
            cell->setIcon(colorIcon(QColor::fromRgba(colors.at(static_cast<std::size_t>(i)))));
            cell->setAutoRaise(true);
            // A click on a widget inside a QWidgetAction does not close the menu by itself, hence
            // the explicit close before choosing.
            connect(cell, &QToolButton::clicked, this, [this, i] {
                m_menu->close();
                choosePaletteColor(i);
            });
            // Eight columns: index 10 lands in row 1, column 2.
            layout->addWidget(cell, i / 8, i % 8);
        }
        auto* action = new QWidgetAction(m_menu);
        action->setDefaultWidget(grid);
        m_menu->addAction(action);
    }
    QAction* more = m_menu->addAction(QStringLiteral("More Colors..."));
    more->setObjectName(QStringLiteral("MoreColors"));
    connect(more, &QAction::triggered, this, &ColorPicker::chooseMoreColors);
    setMenu(m_menu);
    // Only sets the icon; the construction announces no colour.
    setSelectedColor(m_selected);
}

void ColorPicker::setSelectedColor(const QColor& color) {
    m_selected = color;
    setIcon(colorIcon(color));
}

void ColorPicker::choose(const QColor& color) {
    setSelectedColor(color);
    emit colorSelected(color);
}

void ColorPicker::chooseAutomatic() { choose(m_automatic); }

void ColorPicker::choosePaletteColor(int index) {
    choose(QColor::fromRgba(paletteColors().at(static_cast<std::size_t>(index))));
}

// An invalid result means cancelled, so the picker keeps its colour and emits nothing.
void ColorPicker::chooseMoreColors() {
    const QColor chosen = colorDialog()(m_selected, this);
    if (chosen.isValid()) {
        choose(chosen);
    }
}

void ColorPicker::setColorDialog(ColorDialog dialog) { colorDialog() = std::move(dialog); }

void paintWidgetColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    widget.update();
}

StyleControls::StyleControls(DrawingStyle& style, UiScale ui, QObject* parent)
    : QObject(parent), m_style(style), m_ui(ui) {}

StyleControlSet StyleControls::addSet(QWidget* parent, const QString& suffix, bool withPalette) {
    StyleControlSet set;
    set.edtRadius = new QLineEdit(QStringLiteral("10"), parent);
    set.edtRadius->setObjectName(QStringLiteral("edtRadius") + suffix);
    // Together with the validator, the text is at most two digits, so 0 to 99, or empty.
    set.edtRadius->setMaxLength(2);
    set.edtRadius->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,2}")), set.edtRadius));
    set.edtRadius->setToolTip(QStringLiteral("라운드"));
    set.edtRadius->setAccessibleName(QStringLiteral("모서리"));
    set.edtRadius->setPlaceholderText(QStringLiteral("라운드"));
    // The initial text is the design's and does not set the radius; only edits do.
    connect(set.edtRadius, &QLineEdit::textChanged, this, [this, edit = set.edtRadius] { edtRadiusValidating(*edit); });

    set.thickness = new DropDownPicker(parent);
    set.thickness->setObjectName(QStringLiteral("tmsfmxtlbrbtmpckr1") + suffix);
    set.thickness->addItems(thicknessItems());
    // Only a closed drop-down writes FThickness, so this preselection does not reach the style by
    // itself.
    set.thickness->setCurrentIndex(1);
    set.thickness->setAccessibleName(QStringLiteral("굵기"));
    set.thickness->setToolTip(QStringLiteral("굵기"));
    connect(set.thickness, &DropDownPicker::closeDropDown, this,
            [this, picker = set.thickness] { tmsfmxtlbrbtmpckr1CloseDropDown(*picker); });

    set.dash = new DropDownPicker(parent);
    set.dash->setObjectName(QStringLiteral("tmsfmxtlbrbtmpckrDash") + suffix);
    set.dash->addItems(dashItems());
    set.dash->setCurrentIndex(0);
    set.dash->setAccessibleName(QStringLiteral("대쉬"));
    set.dash->setToolTip(QStringLiteral("대쉬"));
    connect(set.dash, &DropDownPicker::closeDropDown, this,
            [this, picker = set.dash] { tmsfmxtlbrbtmpckrDashCloseDropDown(*picker); });

    set.color = new ColorPicker(withPalette, QColor::fromRgba(DrawingStyle::kStartColor), parent);
    set.color->setObjectName(QStringLiteral("tmsfmxtlbrclrpckr1") + suffix);
    set.color->setAccessibleName(QStringLiteral("색상"));
    set.color->setToolTip(QStringLiteral("색상"));
    connect(set.color, &ColorPicker::colorSelected, this, &StyleControls::tmsfmxtlbrclrpckr1ColorSelected);

    set.swatch = new QWidget(parent);
    set.swatch->setObjectName(QStringLiteral("rctnglColor") + suffix);
    // m_ui turns the 16×16 design size into the shown size.
    set.swatch->setFixedSize(m_ui(QSize(16, 16)));
    set.swatch->setAutoFillBackground(true);
    paintWidgetColor(*set.swatch, set.color->selectedColor());
    // The swatch follows the colour, so it takes every later choice from any set.
    m_followers.emplace_back(set.swatch);

    // The copy kept here lets a colour chosen in one set be shown on every other set's picker.
    m_sets.push_back(set);
    return set;
}

void StyleControls::addColorFollower(QWidget* widget) { m_followers.emplace_back(widget); }

void StyleControls::edtRadiusValidating(const QLineEdit& edit) {
    // The current radius is passed as the fallback for text that radiusFromText does not turn into
    // a radius.
    m_style.FRadius = radiusFromText(edit.text(), m_style.FRadius);
}

void StyleControls::tmsfmxtlbrbtmpckr1CloseDropDown(const QComboBox& picker) {
    m_style.FThickness = thicknessForIndex(picker.currentIndex());
}

void StyleControls::tmsfmxtlbrbtmpckrDashCloseDropDown(const QComboBox& picker) {
    const int index = picker.currentIndex();
    // Index -1 (no current item) or one past the item list leaves FDash unchanged.
    if (index >= 0 && index < dashItems().size()) {
        m_style.FDash = static_cast<TStrokeDash>(index);
    }
}

void StyleControls::tmsfmxtlbrclrpckr1ColorSelected(const QColor& color) {
    m_style.FColor = color.rgba();
    // A QPointer turns null when its widget is destroyed; such followers are skipped but stay in
    // the list.
    for (const QPointer<QWidget>& follower : m_followers) {
        if (follower) {
            paintWidgetColor(*follower, color);
        }
    }
    for (const StyleControlSet& set : m_sets) {
        // setSelectedColor rather than choose, so no colorSelected is emitted and this handler is
        // not re-entered.
        set.color->setSelectedColor(color);
    }
    emit colorChanged(color);
}

} // namespace pelmo
