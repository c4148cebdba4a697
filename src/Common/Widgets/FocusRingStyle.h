#pragma once

#include <QProxyStyle>

namespace sorvi {

// The application style: the platform's, with the shared focus ring (see
// paintFocusRing) in place of its own thin focus frames, so that a standard
// check box, combo box, line edit or button shows the keyboard focus as the
// application's own controls do.
class FocusRingStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    // Makes it the style of the running application.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
};

} // namespace sorvi
