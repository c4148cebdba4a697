#include "Sharing/Widgets/RunSharePosterView.h"

#include <QPainter>

namespace sorvi {

RunSharePosterView::RunSharePosterView(qreal posterScale, QWidget* parent)
    : QWidget(parent)
    , m_scale(posterScale)
{
    setFixedSize(sizeHint());
}

void RunSharePosterView::setPoster(const RunSharePoster& poster)
{
    m_poster = poster;
    m_cache = QImage();
    update();
}

QSize RunSharePosterView::sizeHint() const { return (RunSharePosterLayout::PageSize * m_scale).toSize(); }

void RunSharePosterView::paintEvent(QPaintEvent*)
{
    const qreal scale = m_scale * devicePixelRatioF();
    if (m_cache.isNull() || m_cache.devicePixelRatio() != scale)
        m_cache = renderRunSharePoster(m_poster, scale);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QImage shown = m_cache;
    shown.setDevicePixelRatio(devicePixelRatioF());
    painter.drawImage(QPointF(0, 0), shown);
}

} // namespace sorvi
