#include "SteadyStyle.h"

#include <QStyleFactory>
#include <QWidget>

SteadyStyle::SteadyStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void SteadyStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    // Fusion turns hover on for buttons, combo boxes and item views; where the pointer rests
    // would change the picture.
    widget->setAttribute(Qt::WA_Hover, false);
}

int SteadyStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const {
    switch (hint) {
    case SH_Widget_Animation_Duration:
    case SH_ComboBox_Popup: return 0; // no animations; a plain list popup, drawn the same everywhere
    default: return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}
