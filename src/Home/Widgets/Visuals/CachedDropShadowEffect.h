#pragma once

#include <QGraphicsDropShadowEffect>
#include <QPixmap>

#include <functional>

namespace sorvi {

// A drop shadow blurred once per look of its widget: the widget and its
// shadow are drawn into a kept picture, so repaints caused by what lies
// behind or in front of the widget only copy it. The widget calls
// invalidate() when what it draws changes; a new size does it by itself.
class CachedDropShadowEffect : public QGraphicsDropShadowEffect
{
    Q_OBJECT

public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

    // What the widget draws, painted straight into the picture with the
    // widget's rectangle at the origin. Without it the widget is rendered,
    // which first lays out every widget of its window, the hidden ones too.
    using ContentPainter = std::function<void(QPainter& painter)>;
    void setContentPainter(ContentPainter painter) { m_contentPainter = std::move(painter); }

    void invalidate();
    // How many times the shadow has been blurred.
    int shadowRenders() const { return m_renders; }

protected:
    void draw(QPainter* painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    QPixmap sourcePicture(qreal scale, QPoint* offset);

    ContentPainter m_contentPainter;
    QPixmap m_composite;
    QPoint m_offset;
    qreal m_scale = 0;
    int m_renders = 0;
};

} // namespace sorvi
