/*
 * Builds and runs the side menu: a column kept at the right edge of `m_area` with a top strip of
 * two round buttons, a painted menu picture under invisible buttons and a logo, plus two floating
 * panels in `m_window`, the my-question panel and the popup list panel. The constructor builds all
 * of these, sets the Tab order and installs a filter on the area, so each resize runs alignMenu,
 * then layoutColumn, then fitPanels. The menu button starts a timer that slides `rndrctRight` out
 * and hides it, or brings it back; FToolBarShow picks the direction of the next slide. Presses on
 * the column's painted parts start a window drag through the hooks.
 */
#include "overlay/SideMenu.h"

#include "common/Rounding.h"
#include "overlay/FocusRing.h"
#include "overlay/MenuIcons.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <vector>

namespace pelmo {
namespace {

constexpr int kLogoHeight = 50;
// Worked: with kSlideStep 3 at scale 1, the slide out takes 20 ticks from x 0 to 60.
constexpr int kSlideDistance = 60; // the column is out of sight from here on
// Taller than the stacked button heights in kMenuButtons (457), so 18 units under menuHelp are
// picture only; layoutColumn measures the shrink and the logo's room against this value.
constexpr int kMenuPictureHeight = 475;
constexpr int kColumnBottomMargin = 30;
// Top of both panels until placePanels or a list click moves them.
constexpr int kPanelY = 24;
constexpr int kPanelRightGap = 60;
constexpr int kCloseRightGap = 8;
constexpr int kButtonGap = 5;
constexpr int kRoundButtonWidth = 20;
const QColor kNavy(0x1f, 0x2a, 0x5a);
const QColor kSky(0x64, 0x95, 0xed);

// `height` is in design units and is scaled and shrunk by layoutColumn; `enabled` false marks a
// divider that takes no click and no Tab.
struct MenuButtonLayout {
    const char* name;
    int height;
    bool enabled;
    const char* caption; ///< what the menu picture shows over the button
    MenuIcon icon;
};

// Stacked from the top of the menu picture.
constexpr std::array<MenuButtonLayout, 8> kMenuButtons = {{
    {"btn5", 30, false, "", MenuIcon::None},
    {"menuMy", 69, true, "내 질문", MenuIcon::MyQuestion},
    {"menuKMS", 66, true, "화면 지식", MenuIcon::Knowledge},
    {"btn6", 57, false, "", MenuIcon::None},
    {"menuFAQ", 59, true, "FAQ", MenuIcon::Faq},
    {"menuMyQ", 60, true, "나의 질문", MenuIcon::MyQuestions},
    {"menuNotice", 61, true, "긴급 공지", MenuIcon::Notice},
    {"menuHelp", 55, true, "HELP", MenuIcon::Help},
}};

/// A round button of the top strip with its glyph.
class RoundButton final : public QAbstractButton {
public:
    // `closeGlyph` picks the cross over the three bars of the menu button.
    RoundButton(bool closeGlyph, UiScale ui, QWidget* parent) : QAbstractButton(parent), m_close(closeGlyph), m_ui(ui) {
        setCursor(Qt::PointingHandCursor);
        // Reached by Tab, not taken by a click: a click on the picture's buttons leaves no ring.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Worked: a 20×23 button at scale 1 gives a 16×16 circle (20−4, 23−7).
        const QRectF circle = QRectF(rect()).adjusted(m_ui(2.0), m_ui(3.5), -m_ui(2.0), -m_ui(3.5));
        p.setPen(Qt::NoPen);
        p.setBrush(isDown() ? kSky.darker(130) : kSky);
        p.drawEllipse(circle);
        p.setPen(QPen(Qt::white, m_ui(1.6), Qt::SolidLine, Qt::RoundCap));
        const QPointF c = circle.center();
        const double d = m_ui(3.0);
        if (m_close) {
            p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
            p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
        } else {
            // Three bars at −d, 0 and +d, each reaching 7/6·d each side; at scale 1 they are 7
            // long and 3 apart.
            for (int i = -1; i <= 1; ++i) {
                p.drawLine(c + QPointF(-d * 7 / 6, d * i), c + QPointF(d * 7 / 6, d * i));
            }
        }
    }

private:
    bool m_close;
    UiScale m_ui;
};

// Vertical gradient, lighter at the top, with 6-unit rounded corners.
void paintStrip(QPainter& p, const QRect& r, UiScale ui) {
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, kNavy.lighter(140));
    g.setColorAt(1, kNavy);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(r), ui(6.0), ui(6.0));
}

// Horizontal gradient, darker at the column's left edge.
void paintColumn(QPainter& p, const QRect& r) {
    QLinearGradient g(r.topLeft(), r.topRight());
    g.setColorAt(0, kNavy);
    g.setColorAt(1, kNavy.lighter(125));
    p.fillRect(r, g);
}

/// One menu button's cell in the menu picture and the caption it shows (empty for a spacer).
struct MenuCell {
    QRect cell;
    const char* caption;
    MenuIcon icon;
};

// Cells come in kMenuButtons order with their live geometry; a cell with an empty caption is a
// divider and gets no icon, text or line.
void paintMenu(QPainter& p, const std::vector<MenuCell>& cells, UiScale ui) {
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(ui(9)); // the longest caption has to fit the column
    p.setFont(font);
    const int captionHeight = QFontMetrics(font).height();
    for (const auto& [cell, caption, icon] : cells) {
        if (*caption == '\0') {
            continue;
        }
        // On a short window the cells shrink; the icon shrinks with them, the caption stays whole.
        const double radius = std::clamp((cell.height() - captionHeight) * 0.4, 0.0, ui(12.0));
        // The icon is centred in the part of the cell above the caption. Worked: a 69-high cell
        // with an 11-high caption gives radius min(58·0.4, 12) = 12 at scale 1.
        const QPointF centre(cell.center().x(), cell.top() + (cell.height() - captionHeight) / 2.0);
        paintMenuIcon(p, icon, QRectF(centre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius)), kSky);
        p.setPen(Qt::white);
        // The caption's bottom sits 4 units above the cell's bottom, over the divider line.
        p.drawText(QRect(cell.left(), cell.bottom() - captionHeight - ui(4), cell.width(), captionHeight),
                   Qt::AlignHCenter | Qt::AlignTop, QString::fromUtf8(caption));
        p.setPen(QPen(kNavy.lighter(170), 1));
        // Each captioned cell ends in a line inset 8 units from both sides.
        p.drawLine(cell.left() + ui(8), cell.bottom(), cell.right() - ui(8), cell.bottom());
    }
}

// A 32-unit mark 2 below the top, then the 12-high text 36 below it, so both fit the 50-unit
// kLogoHeight.
void paintLogo(QPainter& p, const QRect& r, UiScale ui) {
    p.setRenderHint(QPainter::Antialiasing);
    paintLogoMark(p, QRectF(r.center().x() - ui(16.0), r.top() + ui(2.0), ui(32.0), ui(32.0)), kSky);
    QFont font = p.font();
    font.setPixelSize(ui(8));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(r.left(), r.top() + ui(36.0), r.width(), ui(12.0)), Qt::AlignCenter,
               QStringLiteral("Orvane Pelmo"));
}

// Same colour as the border in makePanel's style sheet.
const QColor kPanelBorder(0x64, 0x95, 0xed);

/// A panel's border, painted above its contents: a panel shrunk below what its rows need keeps
/// its outline and rounded corners whole, the rows end under it.
class PanelBorder final : public QWidget {
public:
    // Covers the whole panel and ignores the mouse, so clicks reach the rows under it; the panel's
    // own events tell it when to follow.
    PanelBorder(QWidget* panel, UiScale ui) : QWidget(panel), m_ui(ui) {
        setObjectName(panel->objectName() + QStringLiteral("Border"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        panel->installEventFilter(this);
        setGeometry(panel->rect());
    }

protected:
    // A resize makes it fit the panel again; raising on each resize and each new child keeps it
    // above controls that setField adds later. Returning false leaves the panel's own handling of
    // the event intact.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            setGeometry(static_cast<QWidget*>(watched)->rect());
            raise();
        } else if (event->type() == QEvent::ChildAdded) {
            raise();
        }
        return false;
    }

    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The rows keep clear of the corners by the panel's side margins; only the edges need it.
        const double radius = m_ui(8.0);
        p.setPen(QPen(kPanelBorder, 1));
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the 1-pixel line on pixel centres inside the widget, so no
        // edge is cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

private:
    UiScale m_ui;
};

// The style sheet paints the background and the border; PanelBorder redraws the outline on top
// once rows overflow a shrunk panel.
QWidget* makePanel(QWidget* parent, const char* name, UiScale ui) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(QString::fromLatin1(name));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#%1 { background: #fbfcff; border: 1px solid #6495ed; border-radius: %2px; }")
                             .arg(QString::fromLatin1(name))
                             .arg(ui(8)));
    panel->resize(ui(QSize(SideMenu::kPanelWidth, SideMenu::kPanelHeight)));
    new PanelBorder(panel, ui);
    return panel;
}

} // namespace

// Paints nothing, so the menu picture under the button shows through.
void TransparentButton::paintEvent(QPaintEvent* /*event*/) {}

ArtWidget::ArtWidget(Painter painter, QWidget* parent) : QWidget(parent), m_painter(std::move(painter)) {}

// The painter function gets the whole widget rect on each paint.
void ArtWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    m_painter(p, rect());
}

// Built once on the first call; an empty entry leaves its label's line blank.
const std::array<PopupMenuRow, 5>& PopupMenuItems() {
    static const std::array<PopupMenuRow, 5> rows = {{
        {"현재 화면 지식", {"자격증 확인", "지원서 수정", "첨부파일 업로드", "직급 중복 지원", ""}},
        {"FAQ", {"신체검사 항목", "면접 장소 안내", "최종 합격자 발표", "", ""}},
        {"나의 질문 내역", {"결격 사유", "그 외 직군", "입사 지원서 수정", "", ""}},
        {"긴급 공지", {"모집 공고 변경", "상반기 정규 모집 마감", "최종 합격자 발표", "", ""}},
        {"HELP", {"Orvane Pelmo 설치 방법", "Orvane Pelmo 사용 방법", "", "", ""}},
    }};
    return rows;
}

// Order matters: the FocusRing and orderTabs need the column and both panels made first, and
// alignMenu at the end gives the column its first geometry from the area.
SideMenu::SideMenu(QWidget& area, QWidget& window, Hooks hooks, UiScale ui, QObject* parent)
    : QObject(parent), m_area(area), m_window(window), m_hooks(std::move(hooks)), m_ui(ui) {
    buildColumn();
    buildMyPanel();
    buildPopupPanel();
    m_focusRing = new FocusRing(m_ui);
    for (QWidget* watched : {rctnglMenu, cltpnlMy, pnlPopupMenu}) {
        m_focusRing->watch(watched);
    }
    orderTabs();
    tmrtlbAnmation.setObjectName(QStringLiteral("tmrtlbAnmation"));
    // A 1 ms interval moves the column as often as the event loop delivers timeouts.
    tmrtlbAnmation.setInterval(1);
    connect(&tmrtlbAnmation, &QTimer::timeout, this, &SideMenu::tmrtlbAnmationTimer);
    // Resizes of the area reach eventFilter, which re-runs alignMenu.
    m_area.installEventFilter(this);
    alignMenu();
}

void SideMenu::buildColumn() {
    rctnglMenu = new QWidget(&m_area);
    rctnglMenu->setObjectName(QStringLiteral("rctnglMenu"));

    const UiScale ui = m_ui;
    rndrctTop = new ArtWidget([ui](QPainter& p, const QRect& r) { paintStrip(p, r, ui); }, rctnglMenu);
    rndrctTop->setObjectName(QStringLiteral("rndrctTop"));
    crclClose = new RoundButton(true, ui, rndrctTop);
    crclClose->setObjectName(QStringLiteral("crclClose"));
    crclClose->setAccessibleName(QStringLiteral("닫기"));
    crclClose->setToolTip(QStringLiteral("Orvane Pelmo 닫기"));
    // Worked at scale 1: the close button sits at x 33 (61−8−20) and the menu button at 8 (33−25).
    crclClose->setGeometry(ui(kColumnWidth - kCloseRightGap - kRoundButtonWidth), 0, ui(kRoundButtonWidth),
                           ui(kStripHeight));
    crclMenu = new RoundButton(false, ui, rndrctTop);
    crclMenu->setObjectName(QStringLiteral("crclMenu"));
    crclMenu->setAccessibleName(QStringLiteral("메뉴"));
    crclMenu->setToolTip(QStringLiteral("메뉴 접기/펴기"));
    crclMenu->setGeometry(crclClose->x() - ui(kButtonGap + kRoundButtonWidth), 0, ui(kRoundButtonWidth),
                          ui(kStripHeight));
    // The closeWindow hook may be empty; then the click does nothing.
    connect(crclClose, &QAbstractButton::clicked, this, [this] {
        if (m_hooks.closeWindow) {
            m_hooks.closeWindow();
        }
    });
    connect(crclMenu, &QAbstractButton::clicked, this, &SideMenu::btnMenuClick);

    rndrctRight = new ArtWidget(paintColumn, rctnglMenu);
    rndrctRight->setObjectName(QStringLiteral("rndrctRight"));
    // Reads the buttons' geometry at paint time, so the captions follow the cells layoutColumn
    // shrinks on a short window.
    imgTopMenu = new ArtWidget(
        [this, ui](QPainter& p, const QRect&) {
            std::vector<MenuCell> cells;
            for (std::size_t i = 0; i < m_menuButtons.size(); ++i) {
                cells.push_back({m_menuButtons.at(i)->geometry(), kMenuButtons.at(i).caption, kMenuButtons.at(i).icon});
            }
            paintMenu(p, cells, ui);
        },
        rndrctRight);
    imgTopMenu->setObjectName(QStringLiteral("imgTopMenu"));
    // Temporary size; layoutColumn sets the real height.
    imgTopMenu->setGeometry(0, 0, ui(kColumnWidth), ui(kMenuPictureHeight));
    imgLogo = new ArtWidget([ui](QPainter& p, const QRect& r) { paintLogo(p, r, ui); }, rndrctRight);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));

    // Fills the member array in place through this reference.
    std::array<QAbstractButton*, kMenuButtons.size()>& made = m_menuButtons;
    for (std::size_t i = 0; i < kMenuButtons.size(); ++i) {
        const MenuButtonLayout& entry = kMenuButtons.at(i);
        auto* button = new TransparentButton(imgTopMenu);
        button->setObjectName(QString::fromLatin1(entry.name));
        button->setEnabled(entry.enabled);
        button->setFocusPolicy(Qt::TabFocus);
        // The picture under the button shows its caption; a screen reader gets it from here. The
        // disabled ones are the picture's dividers.
        button->setAccessibleName(entry.enabled ? QString::fromUtf8(entry.caption) : QStringLiteral("구분선"));
        if (entry.enabled) {
            button->setCursor(Qt::PointingHandCursor);
        } else {
            // Presses fall through to the menu picture, which drags the window.
            button->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        made.at(i) = button;
    }
    // The named pointers follow kMenuButtons' order; openList and the click slots rely on it.
    btn5 = made[0];
    menuMy = made[1];
    menuKMS = made[2];
    btn6 = made[3];
    menuFAQ = made[4];
    menuMyQ = made[5];
    menuNotice = made[6];
    menuHelp = made[7];
    connect(menuMy, &QAbstractButton::clicked, this, &SideMenu::menuMyClick);
    connect(menuKMS, &QAbstractButton::clicked, this, &SideMenu::menuKMSClick);
    connect(menuFAQ, &QAbstractButton::clicked, this, &SideMenu::menuFAQClick);
    connect(menuMyQ, &QAbstractButton::clicked, this, &SideMenu::menuMyQClick);
    connect(menuNotice, &QAbstractButton::clicked, this, &SideMenu::menuNoticeClick);
    connect(menuHelp, &QAbstractButton::clicked, this, &SideMenu::menuHelpClick);

    // Presses on these start a window drag in eventFilter; the menu button keeps its pointing
    // cursor because only a moving press drags it.
    for (QWidget* w : {rndrctTop, rndrctRight, imgLogo, imgTopMenu, static_cast<QWidget*>(crclMenu)}) {
        w->installEventFilter(this);
        if (w != crclMenu) {
            w->setCursor(Qt::SizeAllCursor);
        }
    }
}

// Rows 0–7 hold captions; row 8 takes the spare height so the rows stay packed at the top.
void SideMenu::buildMyPanel() {
    cltpnlMy = makePanel(&m_window, "cltpnlMy", m_ui);
    m_myLayout = new QGridLayout(cltpnlMy);
    m_myLayout->setContentsMargins(m_ui(QMargins(16, 12, 16, 12)));
    auto label = [this](const char* name, const char* text, bool heading) {
        auto* l = new QLabel(QString::fromUtf8(text), cltpnlMy);
        l->setObjectName(QString::fromLatin1(name));
        if (heading) {
            QFont f = l->font();
            f.setBold(true);
            f.setPointSize(f.pointSize() + 2);
            l->setFont(f);
        }
        return l;
    };
    m_myLayout->addWidget(label("lblMyTitle", "내 질문", true), 0, 0, 1, 2);
    m_myLayout->addWidget(label("lblWriter", "작성자", false), 1, 0);
    m_myLayout->addWidget(label("lblWorkProgram", "업무 프로그램", false), 2, 0);
    m_myLayout->addWidget(label("lblBoxOptions", "질문 박스 옵션", true), 3, 0, 1, 2);
    m_myLayout->addWidget(label("lblColor", "색상", false), 4, 0);
    m_myLayout->addWidget(label("lblCorner", "모서리", false), 5, 0);
    m_myLayout->addWidget(label("lblDash", "대쉬", false), 6, 0);
    m_myLayout->addWidget(label("lblThickness", "굵기", false), 7, 0);
    m_myLayout->setRowStretch(8, 1);
    // Both arrays are indexed by Field's underlying value: Writer is row 1 with lblWriter,
    // Thickness row 7 with lblThickness.
    m_fieldRows = {1, 2, 4, 5, 6, 7};
    m_fieldLabels = {"lblWriter", "lblWorkProgram", "lblColor", "lblCorner", "lblDash", "lblThickness"};
    cltpnlMy->setAccessibleName(QStringLiteral("내 질문"));
    // Provisional x of 0; placePanels moves it once the capture's width is known.
    cltpnlMy->move(0, m_ui(kPanelY));
    cltpnlMy->show();
}

// The popup panel has a title and five entry labels, refilled by popupMenuReload for each list.
void SideMenu::buildPopupPanel() {
    pnlPopupMenu = makePanel(&m_window, "pnlPopupMenu", m_ui);
    pnlPopupMenu->setAccessibleName(QStringLiteral("목록"));
    lblPopupTitle = new QLabel(pnlPopupMenu);
    lblPopupTitle->setObjectName(QStringLiteral("lblPopupTitle"));
    QFont titleFont = lblPopupTitle->font();
    titleFont.setPointSize(18);
    lblPopupTitle->setFont(titleFont);
    lblPopupTitle->setGeometry(m_ui(QRect(27, 30, 193, 36)));
    for (std::size_t i = 0; i < lblPopupItems.size(); ++i) {
        auto* item = new QLabel(pnlPopupMenu);
        item->setObjectName(QStringLiteral("lblPopupItem%1").arg(i + 1));
        // 20 high rather than 17: the Korean font's line is taller than the design's label.
        item->setGeometry(m_ui(QRect(27, 81 + 21 * static_cast<int>(i), 193, 20)));
        lblPopupItems.at(i) = item;
    }
    // Hidden until a list button is clicked.
    pnlPopupMenu->hide();
}

// Moves `widget` into column 1 of the row that `field` maps to; a second call for the same field
// replaces the stored control but leaves the earlier widget in the layout.
void SideMenu::setField(Field field, QWidget* widget) {
    const auto index = static_cast<std::size_t>(field);
    widget->setParent(cltpnlMy);
    m_myLayout->addWidget(widget, m_fieldRows.at(index), 1);
    widget->show();
    // The row's caption names the control (for a row of several, its first control).
    QWidget* control = widget;
    // A container with no focus of its own hands the caption and the Tab stop to its first
    // descendant that takes Tab.
    if (widget->focusPolicy() == Qt::NoFocus) {
        for (QWidget* child : widget->findChildren<QWidget*>()) {
            if ((child->focusPolicy() & Qt::TabFocus) != 0) {
                control = child;
                break;
            }
        }
    }
    if (auto* caption = cltpnlMy->findChild<QLabel*>(QString::fromLatin1(m_fieldLabels.at(index)))) {
        // The caption's buddy and, when unnamed, the control's accessible name come from the row's
        // label.
        caption->setBuddy(control);
        if (control->accessibleName().isEmpty()) {
            control->setAccessibleName(caption->text());
        }
    }
    m_fields.at(index) = control;
    // Re-run so the new control joins the Tab chain.
    orderTabs();
}

// Disabled dividers and fields not yet set are left out; a chain of n widgets gets n−1 links.
void SideMenu::orderTabs() {
    // The strip's buttons, the menu, then the my-question panel's rows: the close button sits
    // between the menu button and the menu, never first or last, so no Tab from the controls
    // before or after these (the chat panel's) lands on it.
    std::vector<QWidget*> chain{crclMenu, crclClose};
    for (QAbstractButton* button : m_menuButtons) {
        if (button->isEnabled()) {
            chain.push_back(button);
        }
    }
    for (QWidget* field : m_fields) {
        if (field != nullptr) {
            chain.push_back(field);
        }
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
    }
}

// Worked at scale 1: a capture 1000 wide puts both panels at x 687 (1000−253−60); fitPanels then
// clamps them.
void SideMenu::placePanels(int captureWidth) {
    cltpnlMy->move(captureWidth - cltpnlMy->width() - m_ui(kPanelRightGap), m_ui(kPanelY));
    pnlPopupMenu->move(cltpnlMy->x(), pnlPopupMenu->y());
    fitPanels();
    // An empty title makes the next list click open its list instead of closing it.
    lblPopupTitle->clear();
    FToolBarShow = true;
}

bool SideMenu::columnShown() const { return !rndrctRight->isHidden(); }

// While the column is slid out, `m_menuAligned` is false and rctnglMenu keeps the strip-only size
// the timer gave it.
void SideMenu::alignMenu() {
    if (m_menuAligned) {
        rctnglMenu->setGeometry(m_area.width() - m_ui(kColumnWidth), 0, m_ui(kColumnWidth), m_area.height());
    }
    layoutColumn();
}

// Lays out the strip, the column below it, the logo and the menu buttons from rctnglMenu's current
// height.
void SideMenu::layoutColumn() {
    rndrctTop->setGeometry(0, 0, m_ui(kColumnWidth), m_ui(kStripHeight));
    // During a slide the column keeps its current x offset; only when aligned is it reset to 0.
    const int x = m_columnAligned ? 0 : rndrctRight->x();
    rndrctRight->setGeometry(x, m_ui(kStripHeight), m_ui(kColumnWidth),
                             std::max(0, rctnglMenu->height() - m_ui(kStripHeight)));
    // A short window first loses the logo, then the menu's cells shrink until they fit: every menu
    // button stays inside the window where it can be reached.
    const int room = rndrctRight->height();
    const int picture = m_ui(kMenuPictureHeight);
    // Worked at scale 1: the logo shows only when the column has at least 555 of height
    // (475+30+50).
    const bool logoFits = room >= picture + m_ui(kColumnBottomMargin + kLogoHeight);
    imgLogo->setVisible(logoFits);
    imgLogo->setGeometry(0, room - m_ui(kColumnBottomMargin + kLogoHeight), m_ui(kColumnWidth), m_ui(kLogoHeight));
    // Worked: 380 of room gives a shrink of 0.8, so menuMy's 69 becomes 55 after truncation.
    const double shrink = room >= picture ? 1.0 : static_cast<double>(room) / picture;
    int y = 0;
    for (std::size_t i = 0; i < m_menuButtons.size(); ++i) {
        const int height = static_cast<int>(m_ui(kMenuButtons.at(i).height) * shrink);
        m_menuButtons.at(i)->setGeometry(0, y, m_ui(kColumnWidth), height);
        y += height;
    }
    // The picture is never shorter than the stacked buttons, so every button keeps a painted cell
    // under it.
    imgTopMenu->setGeometry(0, 0, m_ui(kColumnWidth), std::max(y, static_cast<int>(picture * shrink)));
    fitPanels();
}

// The width limit comes from the area, the height limit from the window.
void SideMenu::fitPanels() {
    // Panels end where the column starts and never reach below the window; one larger than that
    // free room shrinks to it, border and corners included.
    const int right = std::max(0, m_area.width() - m_ui(kColumnWidth));
    for (QWidget* panel : {cltpnlMy, pnlPopupMenu}) {
        // boundedTo keeps each clamp's upper bound at 0 or above, which std::clamp needs. Worked:
        // an 800-wide area at scale 1 gives right 739 and lets x run from 0 to 486.
        const QSize size = m_ui(QSize(kPanelWidth, kPanelHeight)).boundedTo(QSize(right, m_window.height()));
        panel->resize(size);
        panel->move(std::clamp(panel->x(), 0, right - size.width()),
                    std::clamp(panel->y(), 0, m_window.height() - size.height()));
    }
}

// Area resizes realign the column; every other watched widget only cares about mouse presses and
// moves.
bool SideMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_area) {
        if (event->type() == QEvent::Resize) {
            alignMenu();
        }
        return false;
    }
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (watched == crclMenu) {
        // A click slides the column; only a press that moves becomes a window drag, or the
        // click would never arrive.
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            // Remembers where the press began so a later move can be measured against it.
            m_menuPress = mouse->globalPosition().toPoint();
            m_menuPressed = true;
        } else if (type == QEvent::MouseMove && m_menuPressed && (mouse->buttons() & Qt::LeftButton) != 0 &&
                   (mouse->globalPosition().toPoint() - m_menuPress).manhattanLength() >=
                       QApplication::startDragDistance()) {
            // Once the press has moved at least the platform's drag distance, the button is
            // released and the window drag takes over.
            m_menuPressed = false;
            crclMenu->setDown(false);
            if (m_hooks.startWindowDrag) {
                m_hooks.startWindowDrag(crclMenu, mouse->globalPosition().toPoint());
            }
            return true; // the button must not take itself as pressed again
        }
        return false;
    }
    // Any other watched part starts a drag on a left press and eats it; without a drag hook the
    // press goes on as usual.
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && m_hooks.startWindowDrag) {
        m_hooks.startWindowDrag(static_cast<QWidget*>(watched), mouse->globalPosition().toPoint());
        return true;
    }
    return false;
}

// Both panels close before the slide starts; FToolBarShow decides whether this slide goes out or
// in.
void SideMenu::btnMenuClick() {
    AllCallMenuClose();
    tmrtlbAnmation.start();
}

// Each tick moves the column one step; the slide ends once x reaches kSlideDistance (out) or falls
// below kSlideStep (in).
void SideMenu::tmrtlbAnmationTimer() {
    if (FToolBarShow) {
        m_columnAligned = false;
        rndrctRight->move(rndrctRight->x() + m_ui(kSlideStep), rndrctRight->y());
        if (rndrctRight->x() >= m_ui(kSlideDistance)) {
            tmrtlbAnmation.stop();
            rndrctRight->hide();
            FToolBarShow = false;
            m_menuAligned = false;
            // Only the top strip stays visible; with `m_menuAligned` false, resizes no longer
            // restore the full height.
            rctnglMenu->resize(m_ui(kColumnWidth), rndrctTop->height());
        }
    } else {
        // Sliding in restores the full-height column first; layoutColumn keeps the current x
        // offset because `m_columnAligned` is still false.
        m_menuAligned = true;
        alignMenu();
        rndrctRight->show();
        rndrctRight->move(rndrctRight->x() - m_ui(kSlideStep), rndrctRight->y());
        if (rndrctRight->x() < m_ui(kSlideStep)) {
            tmrtlbAnmation.stop();
            m_columnAligned = true;
            // With `m_columnAligned` true again, the column snaps to x 0, clearing any remainder
            // smaller than a step.
            layoutColumn();
            FToolBarShow = true;
        }
    }
}

// Toggles the my-question panel; clearing the title makes the next list click open rather than
// close.
void SideMenu::menuMyClick() {
    pnlPopupMenu->hide();
    lblPopupTitle->clear();
    cltpnlMy->setVisible(cltpnlMy->isHidden());
}

// The panel's y is the button's top plus a tenth of its height. Worked: menuKMS unshrunk at scale
// 1 gives 99 + 6.6 = 105.6, rounded in popupMenuReload.
void SideMenu::openList(int row, const QAbstractButton& button) {
    popupMenuReload(QString::fromUtf8(PopupMenuItems().at(static_cast<std::size_t>(row)).title), row,
                    static_cast<float>(button.y()) + 0.1F * static_cast<float>(button.height()));
}

// Each list's row index in PopupMenuItems matches its button.
void SideMenu::menuKMSClick() { openList(0, *menuKMS); }
void SideMenu::menuFAQClick() { openList(1, *menuFAQ); }
void SideMenu::menuMyQClick() { openList(2, *menuMyQ); }
void SideMenu::menuNoticeClick() { openList(3, *menuNotice); }
void SideMenu::menuHelpClick() { openList(4, *menuHelp); }

// Clicking the button of the open list again closes it; any list click hides the my-question
// panel.
void SideMenu::popupMenuReload(const QString& ATitle, int AIndex, float APositionY) {
    cltpnlMy->hide();
    if (lblPopupTitle->text() == ATitle) {
        lblPopupTitle->clear();
        pnlPopupMenu->hide();
        return;
    }
    // The new y is clamped by fitPanels before the panel shows.
    pnlPopupMenu->move(pnlPopupMenu->x(), roundHalfEven(APositionY));
    fitPanels();
    lblPopupTitle->setText(ATitle);
    pnlPopupMenu->setAccessibleName(ATitle);
    const PopupMenuRow& row = PopupMenuItems().at(static_cast<std::size_t>(AIndex));
    for (std::size_t i = 0; i < lblPopupItems.size(); ++i) {
        lblPopupItems.at(i)->setText(QString::fromUtf8(row.entries.at(i)));
    }
    pnlPopupMenu->show();
    // Raised so it lies above the my-question panel and other siblings in the window.
    pnlPopupMenu->raise();
}

// Hides both panels but leaves the popup title, so the same list's next click closes it instead of
// opening it.
void SideMenu::AllCallMenuClose() {
    pnlPopupMenu->hide();
    cltpnlMy->hide();
}

} // namespace pelmo
