#include "Home/Widgets/Visuals/CachedDropShadowEffect.h"

#include <QPaintDevice>
#include <QPainter>

#include <chrono>

// The blur of Qt's own drop shadow, exported by Qt Widgets: the same routine
// gives the same shadow on any thread.
void qt_blurImage(QPainter* painter, QImage& blurImage, qreal radius, bool quality, bool alphaOnly, int transposed);

namespace sorvi {

CachedDropShadowEffect::~CachedDropShadowEffect()
{
    // The futures of std::async wait for their threads as they go.
    m_prepared.reset();
    m_abandoned.clear();
}

QImage CachedDropShadowEffect::compose(const ContentPainter& content, const QRect& area, qreal scale,
    const QColor& color, qreal blurRadius, const QPointF& offset)
{
    if (area.isEmpty())
        return {};
    const QSize pixels = area.size() * scale;
    const auto blank = [&] {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        return image;
    };
    QImage source = blank();
    {
        QPainter painter(&source);
        painter.translate(-area.topLeft());
        content(painter);
    }
    // As QGraphicsDropShadowEffect: the picture's alpha moved by the offset,
    // blurred, filled with the colour, and the picture over it.
    QImage moved = blank();
    {
        QPainter painter(&moved);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(offset, source);
    }
    QImage shadow = blank();
    {
        QPainter painter(&shadow);
        qt_blurImage(&painter, moved, blurRadius, false, true, 0);
    }
    {
        QPainter painter(&shadow);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(shadow.rect(), color);
    }
    QImage composite = blank();
    QPainter painter(&composite);
    painter.drawImage(QPointF(0, 0), shadow);
    painter.drawImage(QPointF(0, 0), source);
    return composite;
}

QRect CachedDropShadowEffect::area() const
{
    return boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates)).toAlignedRect();
}

void CachedDropShadowEffect::prepare(qreal scale)
{
    if (!m_contentSource || m_prepared || !m_composite.isNull())
        return;
    const QRect area = this->area();
    if (area.isEmpty())
        return;
    // Everything the thread uses is copied here.
    m_prepared = Prepared{area, scale, m_look,
        std::async(std::launch::async,
            [content = m_contentSource(), area, scale, color = color(), radius = blurRadius(), offset = offset()] {
                return compose(content, area, scale, color, radius, offset);
            })};
}

void CachedDropShadowEffect::abandonPrepared()
{
    if (m_prepared) {
        m_abandoned.push_back(std::move(m_prepared->picture));
        m_prepared.reset();
    }
    std::erase_if(m_abandoned, [](const std::future<QImage>& picture) {
        return picture.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
}

void CachedDropShadowEffect::forget()
{
    m_composite = QImage();
    ++m_look;
    abandonPrepared();
}

void CachedDropShadowEffect::invalidate()
{
    forget();
    update();
}

void CachedDropShadowEffect::draw(QPainter* painter)
{
    const qreal scale = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    // A widget's new size reaches an effect as no change of its source: the
    // area is checked here.
    const QRect area = this->area();
    if (m_composite.isNull() || scale != m_scale || area != m_area) {
        QImage composite;
        if (m_prepared && m_prepared->area == area && m_prepared->scale == scale && m_prepared->look == m_look) {
            // Started before the window was first shown; usually done by now.
            composite = m_prepared->picture.get();
            m_prepared.reset();
            ++m_preparedRenders;
        } else if (m_contentSource) {
            abandonPrepared();
            composite = compose(m_contentSource(), area, scale, color(), blurRadius(), offset());
        } else {
            QPoint at;
            const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &at, PadToEffectiveBoundingRect);
            const QImage picture = source.toImage();
            composite = compose([&picture, at](QPainter& p) { p.drawImage(at, picture); },
                QRect(at, source.deviceIndependentSize().toSize()), scale, color(), blurRadius(), offset());
        }
        if (composite.isNull())
            return;
        m_composite = composite;
        m_area = area;
        m_offset = area.topLeft();
        m_scale = scale;
        ++m_renders;
    }
    painter->drawImage(m_offset, m_composite);
}

void CachedDropShadowEffect::sourceChanged(ChangeFlags flags)
{
    QGraphicsDropShadowEffect::sourceChanged(flags);
    forget();
}

} // namespace sorvi
