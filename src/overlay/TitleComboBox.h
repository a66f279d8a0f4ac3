#pragma once

#include <QComboBox>

namespace pelmo {

/// A drop-down list that tells when it is clicked open (before the list shows, so the items can
/// be refilled) and when its list has closed (after a choice made there has been taken over).
class TitleComboBox final : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override;
    void hidePopup() override;

signals:
    void Click();
    void ClosePopup();
};

} // namespace pelmo
