#pragma once

#include "common/UiScale.h"

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>

class QLabel;
class QGridLayout;

namespace pelmo {

class FocusRing;

/// A button that paints nothing: it lies over a picture that shows what it does.
class TransparentButton final : public QAbstractButton {
    Q_OBJECT
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A widget that shows one of the side menu's pictures, drawn by a function.
class ArtWidget final : public QWidget {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter&, const QRect&)>;
    ArtWidget(Painter painter, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Painter m_painter;
};

/// One row of the fixed popup lists: the title and five entries (empty entries leave a line empty).
struct PopupMenuRow {
    const char* title;
    std::array<const char*, 5> entries;
};

/// The five fixed lists; row r belongs to the menu button with index r.
const std::array<PopupMenuRow, 5>& PopupMenuItems();

/// The menu column at the window's right edge with its slide animation, the my-question panel
/// and the popup panel.
class SideMenu final : public QObject {
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 61;
    static constexpr int kStripHeight = 23;
    static constexpr int kPanelWidth = 253;
    static constexpr int kPanelHeight = 311;
    static constexpr int kSlideStep = 3;

    struct Hooks {
        /// The window follows the mouse until release; `pressed` got the press at `globalPos`.
        std::function<void(QWidget* pressed, QPoint globalPos)> startWindowDrag;
        std::function<void()> closeWindow;
    };

    /// Rows of the my-question panel that take controls owned elsewhere.
    enum class Field { Writer, WorkProgram, Color, Corner, Dash, Thickness };

    /// The column is made in `area` and kept at its right edge over its full height; the panels
    /// are made in `window`. Every length below is in design units, shown times `ui`.
    SideMenu(QWidget& area, QWidget& window, Hooks hooks, UiScale ui = UiScale(), QObject* parent = nullptr);

    /// Puts `widget` into the my-question panel's row for `field`.
    void setField(Field field, QWidget* widget);
    /// Start-up placement once the capture's width is known: both panels at its right end, left of
    /// the menu column.
    void placePanels(int captureWidth);

    bool FToolBarShow = true;
    /// True while the column is shown (the others close it through btnMenuClick only then).
    bool columnShown() const;
    bool sliding() const { return tmrtlbAnmation.isActive(); }

    void btnMenuClick();
    void menuMyClick();
    void menuKMSClick();
    void menuFAQClick();
    void menuMyQClick();
    void menuNoticeClick();
    void menuHelpClick();
    void popupMenuReload(const QString& ATitle, int AIndex, float APositionY);
    void AllCallMenuClose();
    void tmrtlbAnmationTimer();

    QWidget* rctnglMenu = nullptr;
    QWidget* rndrctTop = nullptr;
    QAbstractButton* crclClose = nullptr;
    QAbstractButton* crclMenu = nullptr;
    QWidget* rndrctRight = nullptr;
    QWidget* imgLogo = nullptr;
    QWidget* imgTopMenu = nullptr;
    QAbstractButton* btn5 = nullptr;
    QAbstractButton* menuMy = nullptr;
    QAbstractButton* menuKMS = nullptr;
    QAbstractButton* btn6 = nullptr;
    QAbstractButton* menuFAQ = nullptr;
    QAbstractButton* menuMyQ = nullptr;
    QAbstractButton* menuNotice = nullptr;
    QAbstractButton* menuHelp = nullptr;
    QWidget* cltpnlMy = nullptr;
    QWidget* pnlPopupMenu = nullptr;
    QLabel* lblPopupTitle = nullptr;
    std::array<QLabel*, 5> lblPopupItems{};
    QTimer tmrtlbAnmation;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildColumn();
    void buildMyPanel();
    void buildPopupPanel();
    void alignMenu();
    void layoutColumn();
    void fitPanels();
    void openList(int row, const QAbstractButton& button);
    /// The keyboard order of the column and the my-question panel's rows.
    void orderTabs();

    QWidget& m_area;
    QWidget& m_window;
    Hooks m_hooks;
    UiScale m_ui;
    std::array<QAbstractButton*, 8> m_menuButtons{}; ///< top to bottom, btn5 to menuHelp
    bool m_menuAligned = true;                       ///< rctnglMenu follows the area's right edge and height
    bool m_columnAligned = true;                     ///< rndrctRight fills rctnglMenu below the strip
    QGridLayout* m_myLayout = nullptr;
    std::array<int, 6> m_fieldRows{};
    std::array<const char*, 6> m_fieldLabels{};
    std::array<QWidget*, 6> m_fields{}; ///< the control each row's caption names
    QPointer<FocusRing> m_focusRing;
    QPoint m_menuPress;
    bool m_menuPressed = false;
};

} // namespace pelmo
