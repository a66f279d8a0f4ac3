#pragma once

#include <QProxyStyle>

/// Fusion without the effects that make pixels depend on timing or on the pointer: no hover
/// highlights, no blinking text cursor, no animations.
class SteadyStyle : public QProxyStyle {
public:
    SteadyStyle();

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};
