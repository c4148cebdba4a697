#pragma once

#include <QGraphicsDropShadowEffect>
#include <QImage>

#include <functional>
#include <future>
#include <optional>
#include <vector>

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
    ~CachedDropShadowEffect() override;

    // Paints what the widget draws with the widget's rectangle at the
    // origin. It holds what it needs, so it may run on another thread.
    using ContentPainter = std::function<void(QPainter& painter)>;
    // Asked on the GUI thread for a painter of the widget's present look.
    // Without one the widget is rendered, which first lays out every widget
    // of its window, the hidden ones too.
    void setContentSource(std::function<ContentPainter()> source) { m_contentSource = std::move(source); }
    // Starts the picture of the present look, at the given pixel ratio, on
    // a thread of its own; the next paint takes it when the look, size and
    // ratio are still the same.
    void prepare(qreal scale);

    void invalidate();
    // How many times the shadow has been blurred, and how many of those
    // were made ahead on another thread.
    int shadowRenders() const { return m_renders; }
    int preparedRenders() const { return m_preparedRenders; }

    // The widget's picture with its shadow, as Qt's drop shadow draws them,
    // padded to area (the shadow's extent around the widget's rectangle).
    static QImage compose(const ContentPainter& content, const QRect& area, qreal scale, const QColor& color,
        qreal blurRadius, const QPointF& offset);

protected:
    void draw(QPainter* painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    struct Prepared
    {
        QRect area;
        qreal scale = 0;
        int look = 0;
        std::future<QImage> picture;
    };

    QRect area() const;
    void abandonPrepared();
    void forget();

    std::function<ContentPainter()> m_contentSource;
    std::optional<Prepared> m_prepared;
    // Pictures started for a look that changed before they were used: kept
    // until they are done, never waited for on a paint.
    std::vector<std::future<QImage>> m_abandoned;
    QImage m_composite;
    QRect m_area; // the area m_composite was made for
    QPoint m_offset;
    qreal m_scale = 0;
    int m_look = 0;
    int m_renders = 0;
    int m_preparedRenders = 0;
};

} // namespace sorvi
