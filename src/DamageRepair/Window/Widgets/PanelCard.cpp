#include "DamageRepair/Window/Widgets/PanelCard.h"

#include "Common/Widgets/SorviContainerRectangle.h"

#include <QPainter>
#include <QVBoxLayout>

namespace sorvi {

PanelCard::PanelCard(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Padding, Padding, Padding, Padding);
    layout->addWidget(content);
}

void PanelCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const SorviContainerRectangle shape{CornerRadius};
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.92);
    painter.fillPath(shape.path(rect()), fill);
    // Stroked inside the shape so the line is not cut by the widget's edge.
    QColor stroke(Qt::white);
    stroke.setAlphaF(0.06);
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape.inset(0.5).path(rect()));
}

} // namespace sorvi
