/*
 * Builds a fixed-size Korean customer reception window from private builder methods. The
 * constructor stacks a coloured header bar, two side-by-side groups of customer and reception
 * fields, a button row, a history table and a status line. Every field, choice and table cell is
 * filled with fixed text at construction, and no signal is connected, so the window only shows its
 * data and never changes it. Helpers in the anonymous namespace set focus policies so that nothing
 * shows focus unless clicked. Each created widget is handed to a layout, which gives it its
 * parent.
 */
#include "ReceptionForm.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// A line edit holding fixed text; a width of 0 leaves its width to the layout.
QLineEdit* field(const QString& text, int width = 0) {
    auto* edit = new QLineEdit(text);
    // Focus only on a click: an untouched window never shows a text cursor.
    edit->setFocusPolicy(Qt::ClickFocus);
    // Putting the cursor at 0 makes a text longer than its field show its start rather than its
    // end.
    edit->setCursorPosition(0);
    if (width > 0) {
        edit->setFixedWidth(width);
    }
    return edit;
}

// current is the index shown at first; NoFocus keeps the combo from ever drawing a focus frame.
QComboBox* choice(const QStringList& items, int current) {
    auto* combo = new QComboBox;
    combo->addItems(items);
    combo->setCurrentIndex(current);
    combo->setFocusPolicy(Qt::NoFocus);
    return combo;
}

QPushButton* button(const QString& text) {
    auto* b = new QPushButton(text);
    b->setFocusPolicy(Qt::NoFocus);
    // Without auto-default, no button takes the default frame or reacts to Enter; the 88-pixel
    // minimum keeps short labels from making narrow buttons.
    b->setAutoDefault(false);
    b->setMinimumWidth(88);
    return b;
}

QLabel* caption(const QString& text) {
    auto* label = new QLabel(text);
    // Right alignment makes each caption sit against its field in the next column.
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

ReceptionForm::ReceptionForm() {
    setWindowTitle(QStringLiteral("접수"));
    // kWidth and kHeight fix the size, so everything laid out below must fit inside it; nothing
    // resizes.
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 10);
    layout->setSpacing(10);
    layout->addWidget(header());
    auto* groups = new QHBoxLayout;
    groups->setSpacing(12);
    // Stretch factors 11 and 9 split the row's spare width between the customer group and the
    // reception group.
    groups->addWidget(customerGroup(), 11);
    groups->addWidget(receptionGroup(), 9);
    layout->addLayout(groups);
    layout->addWidget(buttonRow());
    // Stretch 1 gives the table all leftover height, so the header, groups and buttons keep their
    // natural height.
    layout->addWidget(historyTable(), 1);
    layout->addWidget(statusLine());
}

QWidget* ReceptionForm::header() {
    auto* bar = new QFrame;
    QPalette colours = bar->palette();
    colours.setColor(QPalette::Window, QColor(0x1f, 0x4e, 0x79));
    colours.setColor(QPalette::WindowText, Qt::white);
    bar->setPalette(colours);
    // Without auto-fill a QFrame paints no background, and the Window colour set above would not
    // show.
    bar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 8, 14, 8);
    auto* title = new QLabel(QStringLiteral("고객 접수 관리"));
    QFont big = title->font();
    big.setPixelSize(20);
    big.setBold(true);
    title->setFont(big);
    row->addWidget(title);
    // The stretch pushes the two right-hand labels to the far edge of the bar.
    row->addStretch(1);
    row->addWidget(new QLabel(QStringLiteral("접수번호  R-0811-00127")));
    row->addSpacing(24);
    row->addWidget(new QLabel(QStringLiteral("담당자  박서연 (고객지원팀)")));
    return bar;
}

QGroupBox* ReceptionForm::customerGroup() {
    auto* group = new QGroupBox(QStringLiteral("고객 정보"));
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->addWidget(caption(QStringLiteral("고객번호")), 0, 0);
    auto* numberRow = new QHBoxLayout;
    numberRow->addWidget(field(QStringLiteral("C-104582"), 140));
    numberRow->addWidget(button(QStringLiteral("고객 조회")));
    numberRow->addStretch(1);
    // The number field and the lookup button share one cell spanning columns 1 to 3, so the button
    // sits next to the field instead of in caption column 2.
    grid->addLayout(numberRow, 0, 1, 1, 3);
    grid->addWidget(caption(QStringLiteral("고객명")), 1, 0);
    grid->addWidget(field(QStringLiteral("홍길동")), 1, 1);
    grid->addWidget(caption(QStringLiteral("성별")), 1, 2);
    grid->addWidget(choice({QStringLiteral("남"), QStringLiteral("여")}, 0), 1, 3);
    grid->addWidget(caption(QStringLiteral("생년월일")), 2, 0);
    grid->addWidget(field(QStringLiteral("1985-04-12")), 2, 1);
    grid->addWidget(caption(QStringLiteral("연락처")), 2, 2);
    grid->addWidget(field(QStringLiteral("010-2345-6789")), 2, 3);
    grid->addWidget(caption(QStringLiteral("주소")), 3, 0);
    // The address spans all three columns to the right of its caption, to make room for its longer
    // text.
    grid->addWidget(field(QStringLiteral("서울특별시 중구 세종대로 110, 3층")), 3, 1, 1, 3);
    grid->addWidget(caption(QStringLiteral("고객 등급")), 4, 0);
    // Index 1 preselects the second of the four grades.
    grid->addWidget(
        choice({QStringLiteral("일반"), QStringLiteral("우수"), QStringLiteral("VIP"), QStringLiteral("법인")}, 1), 4,
        1);
    grid->addWidget(caption(QStringLiteral("이메일")), 4, 2);
    grid->addWidget(field(QStringLiteral("gildong.hong@example.kr")), 4, 3);
    // Only field columns 1 and 3 stretch; caption columns 0 and 2 stay as wide as their text.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    return group;
}

QGroupBox* ReceptionForm::receptionGroup() {
    auto* group = new QGroupBox(QStringLiteral("접수 내용"));
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->addWidget(caption(QStringLiteral("접수 유형")), 0, 0);
    grid->addWidget(choice({QStringLiteral("제품 문의"), QStringLiteral("수리 요청"), QStringLiteral("반품 신청"),
                            QStringLiteral("교환 신청")},
                           1),
                    0, 1);
    grid->addWidget(caption(QStringLiteral("처리 부서")), 1, 0);
    grid->addWidget(choice({QStringLiteral("고객지원팀"), QStringLiteral("기술지원팀"), QStringLiteral("물류팀")}, 1),
                    1, 1);
    grid->addWidget(caption(QStringLiteral("우선순위")), 2, 0);
    grid->addWidget(choice({QStringLiteral("낮음"), QStringLiteral("보통"), QStringLiteral("긴급")}, 2), 2, 1);
    // The memo caption aligns to the top because the memo beside it is several lines tall.
    grid->addWidget(caption(QStringLiteral("접수 메모")), 3, 0, Qt::AlignRight | Qt::AlignTop);
    auto* memo =
        new QPlainTextEdit(QStringLiteral("전원 버튼을 눌러도 화면이 켜지지 않음.\n구입 후 8개월, 보증 기간 내."));
    memo->setFocusPolicy(Qt::ClickFocus);
    // With both scroll bars off and a fixed height of 62 pixels, the memo shows only the lines
    // that fit.
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setFixedHeight(62);
    grid->addWidget(memo, 3, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

QWidget* ReceptionForm::buttonRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (const char* text : {"신규", "저장", "삭제"}) {
        // The literals are narrow strings read as UTF-8, so the source must be compiled as UTF-8
        // for the labels to come out right.
        layout->addWidget(button(QString::fromUtf8(text)));
    }
    // The stretch splits the buttons into a group of three on the left and a group of three on the
    // right.
    layout->addStretch(1);
    for (const char* text : {"접수증 인쇄", "담당자 배정", "닫기"}) {
        layout->addWidget(button(QString::fromUtf8(text)));
    }
    return row;
}

QTableWidget* ReceptionForm::historyTable() {
    const QStringList headers = {QStringLiteral("접수일자"), QStringLiteral("접수번호"), QStringLiteral("고객명"),
                                 QStringLiteral("유형"),     QStringLiteral("담당자"),   QStringLiteral("상태")};
    const QList<QStringList> rows = {
        {QStringLiteral("2024-03-02"), QStringLiteral("R-0811-00121"), QStringLiteral("김민지"),
         QStringLiteral("제품 문의"), QStringLiteral("이준호"), QStringLiteral("완료")},
        {QStringLiteral("2024-03-04"), QStringLiteral("R-0811-00122"), QStringLiteral("최영수"),
         QStringLiteral("수리 요청"), QStringLiteral("박서연"), QStringLiteral("처리 중")},
        {QStringLiteral("2024-03-05"), QStringLiteral("R-0811-00124"), QStringLiteral("정하늘"),
         QStringLiteral("반품 신청"), QStringLiteral("이준호"), QStringLiteral("승인 대기")},
        {QStringLiteral("2024-03-07"), QStringLiteral("R-0811-00125"), QStringLiteral("한지우"),
         QStringLiteral("교환 신청"), QStringLiteral("김도윤"), QStringLiteral("완료")},
        {QStringLiteral("2024-03-08"), QStringLiteral("R-0811-00126"), QStringLiteral("오세훈"),
         QStringLiteral("제품 문의"), QStringLiteral("박서연"), QStringLiteral("보류")},
        {QStringLiteral("2024-03-11"), QStringLiteral("R-0811-00128"), QStringLiteral("윤서아"),
         QStringLiteral("수리 요청"), QStringLiteral("김도윤"), QStringLiteral("접수")},
        {QStringLiteral("2024-03-12"), QStringLiteral("R-0811-00129"), QStringLiteral("강태민"),
         QStringLiteral("반품 신청"), QStringLiteral("이준호"), QStringLiteral("접수")},
        {QStringLiteral("2024-03-12"), QStringLiteral("R-0811-00130"), QStringLiteral("임나래"),
         QStringLiteral("제품 문의"), QStringLiteral("박서연"), QStringLiteral("완료")},
    };
    // Each row must hold as many entries as headers has, since rows[r][c] is read for every
    // column.
    auto* table = new QTableWidget(static_cast<int>(rows.size()), static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < headers.size(); ++c) {
            // setItem hands each item to the table, which owns it from then on.
            auto* item = new QTableWidgetItem(rows[r][c]);
            item->setTextAlignment(Qt::AlignCenter);
            table->setItem(r, c, item);
        }
    }
    table->verticalHeader()->setVisible(false);
    // Stretch mode spreads the six columns across the table's full width.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setHighlightSections(false);
    table->setAlternatingRowColors(true);
    // No editing, no selection and no focus keep the table looking the same however it is clicked.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    // With scroll bars off, rows that do not fit the table's height are cut off rather than
    // scrolled to.
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return table;
}

QWidget* ReceptionForm::statusLine() {
    auto* label = new QLabel(QStringLiteral("준비  |  본사 고객센터  |  업무 프로그램 v3.2"));
    QPalette colours = label->palette();
    // Grey WindowText on the label's own palette dims the status text without a style sheet.
    colours.setColor(QPalette::WindowText, QColor(0x55, 0x55, 0x55));
    label->setPalette(colours);
    return label;
}
