// pelmo-widgetgallery: a business-form window made of ordinary Qt widgets (labels, line edits,
// combo boxes, check boxes, radio buttons, push buttons, a table, a tab bar, a progress bar, a
// list), for screen pictures of a real application in matcher tests and benchmarks.
//
//   pelmo-widgetgallery <x> <y> <width> <height> [variant]
//
// The window sits at (x, y) in device-independent pixels (QT_SCALE_FACTOR scales it on screen),
// without a frame. Every widget has a fixed place, so two runs with the same arguments draw the
// same picture, and a run with another variant number changes some field texts and check marks
// while keeping every place. A caller knows the window is drawn when its picture stops changing.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableWidget>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

const char* const kLabels[] = {"Customer", "Account", "Amount", "Branch", "Date",  "Code",  "Status",  "Remarks",
                               "Total",    "Balance", "Rate",   "Period", "Owner", "Phone", "Address", "Office"};

// A widget of type `Widget` as a child of `parent` at a fixed rectangle.
template <typename Widget, typename... Args>
Widget* place(QWidget* parent, int x, int y, int width, int height, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)..., parent);
    widget->setGeometry(x, y, width, height);
    return widget;
}

void buildForm(QWidget* window, int variant) {
    const int width = window->width();
    const int height = window->height();
    auto* tabs = place<QTabBar>(window, 8, 6, std::min(width - 16, 520), 28);
    for (const char* tab : {"Reception", "Customer", "History", "Settings"}) {
        tabs->addTab(tab);
    }
    // Columns of labelled fields. Every third row is the same empty "Amount" field, so that the
    // picture holds exact repeats as business forms do.
    const int columns = std::max(1, (width - 16) / 330);
    int y = 44;
    for (int row = 0; y + 30 < height / 2; ++row, y += 32) {
        for (int col = 0; col < columns; ++col) {
            const int x = 8 + col * 330;
            const bool repeated = row % 3 == 2;
            const int index = row * columns + col;
            place<QLabel>(window, x, y, 96, 24, repeated ? "Amount:" : QString(kLabels[index % 16]) + ":");
            auto* edit = place<QLineEdit>(window, x + 100, y, 210, 24);
            if (!repeated && index % 4 != 3) {
                const int value = 100000 + index * 7919 % 900000 + (variant != 0 && index % 5 == 1 ? 137 : 0);
                edit->setText(QString::number(value));
            }
        }
    }
    y += 6;
    // Check boxes, radio buttons and a row of identical buttons.
    for (int i = 0; 8 + i * 150 + 140 < width; ++i) {
        auto* check = place<QCheckBox>(window, 8 + i * 150, y, 140, 22, kLabels[(i * 3) % 16]);
        check->setChecked((i + variant) % 3 == 0);
    }
    y += 28;
    for (int i = 0; 8 + i * 150 + 140 < width; ++i) {
        auto* radio = place<QRadioButton>(window, 8 + i * 150, y, 140, 22, kLabels[(i * 5 + 1) % 16]);
        radio->setChecked(i == 2);
    }
    y += 30;
    for (int i = 0; 8 + i * 104 + 96 < width; ++i) {
        place<QPushButton>(window, 8 + i * 104, y, 96, 28, i % 4 == 3 ? "Search" : "Save");
    }
    y += 38;
    auto* combo = place<QComboBox>(window, 8, y, 200, 26);
    combo->addItems({"Head office", "North branch", "South branch"});
    combo->setCurrentIndex(variant % 3);
    auto* progress = place<QProgressBar>(window, 220, y, 300, 24);
    progress->setValue(variant != 0 ? 71 : 40);
    y += 34;
    // A table with striped rows and a list beside it.
    const int tableWidth = std::max(200, width - 16 - 220);
    const int rows = std::max(1, (height - y - 12) / 24);
    auto* table = place<QTableWidget>(window, 8, y, tableWidth, height - y - 8, rows, std::max(2, tableWidth / 120));
    table->setAlternatingRowColors(true);
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c) {
            if ((r * 7 + c * 3) % 5 != 0) {
                const int value = (r * 7919 + c * 104729) % 100000 + (variant != 0 && (r + c) % 7 == 0 ? 11 : 0);
                table->setItem(r, c, new QTableWidgetItem(QString::number(value)));
            }
        }
    }
    auto* list = place<QListWidget>(window, 16 + tableWidth, y, std::max(40, width - 24 - tableWidth), height - y - 8);
    for (int i = 0; i < 30; ++i) {
        list->addItem(QString("%1 %2").arg(kLabels[(i * 11) % 16]).arg(i + 1));
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // A blinking text cursor would make two pictures of the same window differ.
    QApplication::setCursorFlashTime(0);
    const QStringList args = QApplication::arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: pelmo-widgetgallery <x> <y> <width> <height> [variant]\n");
        return 2;
    }
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setWindowTitle("Widget gallery");
    window.setGeometry(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
    buildForm(&window, args.size() > 5 ? args[5].toInt() : 0);
    window.show();
    return QApplication::exec();
}
