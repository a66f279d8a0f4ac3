#pragma once

#include "app/StartupSettings.h"
#include "capture/TScreenCapture.h"
#include "capture/platform/DesktopServices.h"
#include "common/UiScale.h"

#include <QDialog>

class QAction;
class QFrame;
class QLabel;
class QPushButton;

namespace pelmo {

class TitleComboBox;

/// The picker of the work program: a modal, frameless dialog listing the titles of all open
/// top-level windows. A choice is written to config.ini and pointed ScreenCapture at as soon as
/// the list closes, whatever button ends the dialog. Ends with 1 for "확인", 2 for "취소".
class TfrmSelectTarget final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResultOk = 1;
    static constexpr int kResultCancel = 2;
    static constexpr const char* kCaption = "업무 프로그램 선택";
    /// Design height: the buttons at 60 below the 27-unit title strip, 22 high, with a margin under
    /// them (the 104 of the first design cut their lower 5 units off).
    static constexpr int kHeight = 124;

    /// The dialog's lengths are design units shown times `ui`.
    TfrmSelectTarget(DesktopServices& desktop, const ConfigFile& config, TScreenCapture& capture,
                     UiScale ui = UiScale(), QWidget* parent = nullptr);

    void cbbTargetProcessNameClick();
    void cbbTargetProcessNameClosePopup();
    void actOkUpdate();

private:
    DesktopServices& m_desktop;
    const ConfigFile& m_config;
    TScreenCapture& m_capture;

    QFrame* rctnglTop = nullptr;
    QLabel* txtTop = nullptr;
    QFrame* rctnglBody = nullptr;
    QLabel* lbl45 = nullptr;
    TitleComboBox* cbbTargetProcessName = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QAction* actOk = nullptr;
};

} // namespace pelmo
