#pragma once

#include <QPainterPath>
#include <QRectF>

namespace sorvi {

// The rounded rectangle every card and liquid button is cut to. Insetting it
// (a border stroked inside the shape insets it by half the line width) keeps
// the corners concentric and never gives a negative radius.
struct SorviContainerRectangle
{
    double cornerRadius = 0;
    double insetAmount = 0;

    SorviContainerRectangle inset(double amount) const { return {cornerRadius, insetAmount + amount}; }
    // Empty when the inset rectangle has no area.
    QPainterPath path(const QRectF& rect) const;
};

} // namespace sorvi
