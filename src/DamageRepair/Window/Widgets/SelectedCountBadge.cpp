#include "DamageRepair/Window/Widgets/SelectedCountBadge.h"

#include "Common/Widgets/ButtonStyles.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace sorvi {
namespace {

constexpr int HorizontalPadding = 10;
constexpr int VerticalPadding = 5;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

} // namespace

SelectedCountBadge::SelectedCountBadge(QWidget* parent)
    : QWidget(parent)
{
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    setFont(caption);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SelectedCountBadge::setCounts(int selectedCount, const QString& text, const QString& referenceText)
{
    if (selectedCount == m_selectedCount && text == m_text && referenceText == m_referenceText)
        return;
    const bool resized = referenceText != m_referenceText || text.size() != m_text.size();
    m_selectedCount = selectedCount;
    m_text = text;
    m_referenceText = referenceText;
    setAccessibleName(text);
    if (resized)
        updateGeometry();
    update();
}

QSize SelectedCountBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = std::max(metrics.horizontalAdvance(m_text), metrics.horizontalAdvance(m_referenceText));
    return {width + 2 * HorizontalPadding, metrics.height() + 2 * VerticalPadding};
}

void SelectedCountBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool active = m_selectedCount > 0;
    const QColor base = active ? controlAccentColor() : palette().color(QPalette::PlaceholderText);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = capsule.height() / 2;
    painter.setBrush(withAlpha(base, active ? 0.14 : 0.12));
    painter.setPen(QPen(withAlpha(base, active ? 0.22 : 0.18), 1));
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setPen(active ? controlAccentColor() : palette().color(QPalette::PlaceholderText));
    painter.drawText(
        rect().adjusted(HorizontalPadding, 0, -HorizontalPadding, 0), Qt::AlignRight | Qt::AlignVCenter, m_text);
}

} // namespace sorvi
