#pragma once

#include <QProxyStyle>

// The desktop style, with everything it draws turned to red. Styles draw some lines and sheens in
// fixed greys and whites of their own, whatever the palette: the toolbar's edges, the bevel of a
// pressed button, the scroll bar's. In night vision the window's chrome is drawn through this
// style, so that no light but red leaves it. The shapes stay the style's; only the hue goes: each
// pixel keeps its brightest channel, as red.
class NightStyle : public QProxyStyle
{
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
};
