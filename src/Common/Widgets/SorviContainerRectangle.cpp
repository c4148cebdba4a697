#include "Common/Widgets/SorviContainerRectangle.h"

#include <algorithm>

namespace sorvi {

QPainterPath SorviContainerRectangle::path(const QRectF& rect) const
{
    const QRectF inner = rect.adjusted(insetAmount, insetAmount, -insetAmount, -insetAmount);
    QPainterPath shape;
    if (inner.width() <= 0 || inner.height() <= 0)
        return shape;
    const double radius = std::max(cornerRadius - insetAmount, 0.0);
    shape.addRoundedRect(inner, radius, radius);
    return shape;
}

} // namespace sorvi
