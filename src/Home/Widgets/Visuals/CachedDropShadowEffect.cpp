#include "Home/Widgets/Visuals/CachedDropShadowEffect.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPaintDevice>
#include <QPainter>

namespace sorvi {

void CachedDropShadowEffect::invalidate()
{
    m_composite = QPixmap();
    update();
}

void CachedDropShadowEffect::draw(QPainter* painter)
{
    const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    if (m_composite.isNull() || scale != m_scale) {
        QPoint offset;
        const QPixmap source = sourcePicture(scale, &offset);
        if (source.isNull())
            return;
        // The picture comes padded to the shadow's extent, so its shadow
        // falls within it; a scene with a plain drop shadow blurs it.
        QGraphicsScene scene;
        QGraphicsPixmapItem* item = scene.addPixmap(source);
        auto* shadow = new QGraphicsDropShadowEffect;
        shadow->setColor(color());
        shadow->setBlurRadius(blurRadius());
        shadow->setOffset(this->offset());
        item->setGraphicsEffect(shadow);
        const QRectF area(QPointF(0, 0), source.deviceIndependentSize());
        QPixmap composite(source.size());
        composite.setDevicePixelRatio(source.devicePixelRatio());
        composite.fill(Qt::transparent);
        QPainter composer(&composite);
        scene.render(&composer, area, area);
        composer.end();
        m_composite = composite;
        m_offset = offset;
        m_scale = scale;
        ++m_renders;
    }
    painter->drawPixmap(m_offset, m_composite);
}

QPixmap CachedDropShadowEffect::sourcePicture(qreal scale, QPoint* offset)
{
    if (!m_contentPainter)
        return sourcePixmap(Qt::LogicalCoordinates, offset, PadToEffectiveBoundingRect);
    // As the rendered widget comes: padded to the shadow's extent.
    const QRect area = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates)).toAlignedRect();
    if (area.isEmpty())
        return {};
    QPixmap picture(area.size() * scale);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.translate(-area.topLeft());
    m_contentPainter(painter);
    *offset = area.topLeft();
    return picture;
}

void CachedDropShadowEffect::sourceChanged(ChangeFlags flags)
{
    QGraphicsDropShadowEffect::sourceChanged(flags);
    m_composite = QPixmap();
}

} // namespace sorvi
