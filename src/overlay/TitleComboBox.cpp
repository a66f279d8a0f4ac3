#include "overlay/TitleComboBox.h"

namespace pelmo {

void TitleComboBox::showPopup() {
    emit Click();
    QComboBox::showPopup();
}

void TitleComboBox::hidePopup() {
    QComboBox::hidePopup();
    // QComboBox hides its list before it sets the chosen index, so the news goes out once the
    // current event is done.
    QMetaObject::invokeMethod(this, &TitleComboBox::ClosePopup, Qt::QueuedConnection);
}

} // namespace pelmo
