#pragma once

#include <QWidget>

class QGroupBox;
class QTableWidget;

/// A customer reception form of a Korean business program, titled "접수": labelled fields,
/// combo boxes, buttons and a table of recent receptions, all with fixed contents at a fixed size.
/// Nothing takes the keyboard focus by itself, so an untouched window shows no text cursor.
class ReceptionForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 700;

    ReceptionForm();

private:
    QWidget* header();
    QGroupBox* customerGroup();
    QGroupBox* receptionGroup();
    QWidget* buttonRow();
    QTableWidget* historyTable();
    QWidget* statusLine();
};
