#include "Home/Widgets/Visuals/HomeAmbientBackground.h"

#include "platform/AccessibilityPreferences.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace sorvi {
namespace {

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// The washes are composed at this width and stretched: they are blurred
// 40-pixel images and gradients, so nothing is lost.
constexpr int composeWidth = 96;

} // namespace

HomeAmbientBackground::HomeAmbientBackground(ArtworkProvider& provider, QWidget* parent)
    : QWidget(parent)
    , m_model(new AmbientBackgroundModel(provider, AmbientWashRenderer::shared(), this))
    , m_accent(palette().color(QPalette::Highlight))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_incomingOpacity = value.toDouble();
        update();
    });
    connect(m_model, &AmbientBackgroundModel::fadeStarted, this, [this](int milliseconds) {
        m_incomingOpacity = 0;
        m_fade.stop();
        m_fade.setDuration(milliseconds);
        m_fade.start();
    });
    connect(m_model, &AmbientBackgroundModel::washesChanged, this, [this] {
        if (!m_model->incoming()) {
            m_fade.stop();
            m_incomingOpacity = 0;
        }
        update();
    });
    m_accentFade.setDuration(1200);
    m_accentFade.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_accentFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_accent = value.value<QColor>();
        update();
    });
    auto& accessibility = platform::accessibilityPreferences();
    m_model->setReduceMotion(accessibility.reduceMotion());
    connect(&accessibility, &platform::AccessibilityPreferences::changed, this, [this] {
        m_model->setReduceMotion(platform::accessibilityPreferences().reduceMotion());
        update();
    });
}

void HomeAmbientBackground::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->appear();
}

void HomeAmbientBackground::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_model->disappear();
    // No animation runs for a hidden window: a fade under way jumps to its
    // end (the model still ends it on time).
    if (m_fade.state() == QAbstractAnimation::Running)
        m_fade.setCurrentTime(m_fade.duration());
    if (m_accentFade.state() == QAbstractAnimation::Running)
        m_accentFade.setCurrentTime(m_accentFade.duration());
}

void HomeAmbientBackground::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ApplicationPaletteChange)
        return;
    const QColor accent = palette().color(QPalette::Highlight);
    if (accent == m_accent && m_accentFade.state() != QAbstractAnimation::Running)
        return;
    m_accentFade.stop();
    if (platform::accessibilityPreferences().reduceMotion() || !isVisible()) {
        m_accent = accent;
        update();
        return;
    }
    m_accentFade.setStartValue(m_accent);
    m_accentFade.setEndValue(accent);
    m_accentFade.start();
}

void HomeAmbientBackground::mousePressEvent(QMouseEvent* event)
{
    if (QWidget* focused = window()->focusWidget())
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}

bool HomeAmbientBackground::isDark() const { return palette().color(QPalette::Window).lightness() < 128; }

void HomeAmbientBackground::paintWash(QPainter& painter, const QRectF& rect, const Wash& wash) const
{
    const QColor window = palette().color(QPalette::Window);
    if (wash.image.isNull()) {
        painter.fillRect(rect, window);
        QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
        gradient.setColorAt(0, withOpacity(m_accent, isDark() ? 0.55 : 0.40));
        gradient.setColorAt(0.5, withOpacity(m_accent, isDark() ? 0.16 : 0.10));
        gradient.setColorAt(1, window);
        painter.fillRect(rect, gradient);
        return;
    }
    // Fill the rectangle, keeping the aspect ratio and cropping the rest.
    const QImage& image = wash.image;
    const double scale = std::max(rect.width() / image.width(), rect.height() / image.height());
    const QSizeF shown(rect.width() / scale, rect.height() / scale);
    painter.drawImage(rect, image,
        QRectF(
            (image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(), shown.height()));
}

QImage HomeAmbientBackground::composeWashes(const QSize& size) const
{
    const int w = composeWidth;
    const int h = std::max(1, int(std::lround(double(w) * size.height() / std::max(1, size.width()))));
    QImage group(w, h, QImage::Format_ARGB32_Premultiplied);
    group.fill(Qt::transparent);
    {
        QPainter painter(&group);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF rect(0, 0, w, h);
        paintWash(painter, rect, m_model->base());
        if (m_model->incoming()) {
            painter.setOpacity(m_incomingOpacity);
            paintWash(painter, rect, *m_model->incoming());
        }
    }
    return adjustedSaturation(group, 1.2);
}

const QImage& HomeAmbientBackground::picture()
{
    // Everything in front of the background repaints it where it changes:
    // the picture is built once per size and look and only copied.
    const FrameKey key{size(), devicePixelRatioF(), palette().color(QPalette::Window).rgba(), m_accent.rgba(),
        platform::accessibilityPreferences().reduceTransparency(), m_model->base(), m_model->incoming(),
        m_model->incoming() ? m_incomingOpacity : 0.0};
    if (m_frame.isNull() || !(m_frameKey == key)) {
        m_frame = composeFrame();
        m_frameKey = key;
        ++m_frameRenders;
    }
    return m_frame;
}

void HomeAmbientBackground::paintEvent(QPaintEvent* event)
{
    QRegion region = event->region();
    for (const QPointer<QWidget>& cover : std::as_const(m_covers)) {
        if (cover && cover->window() == window() && cover->testAttribute(Qt::WA_OpaquePaintEvent))
            region -= cover->visibleRegion().translated(cover->mapTo(window(), QPoint()) - mapTo(window(), QPoint()));
    }
    // Each frame of the record lies wholly under it: no painter is begun.
    if (region.isEmpty())
        return;
    const QImage& frame = picture();
    // A rectangle at a time: under a clip of several rectangles Qt copies the
    // picture span by span and hands the spans to its thread pool, which costs
    // more than the copy itself.
    QPainter painter(this);
    for (const QRect& rect : region) {
        painter.setClipRect(rect);
        painter.drawImage(QPoint(0, 0), frame);
    }
}

QImage HomeAmbientBackground::composeFrame() const
{
    const qreal scale = devicePixelRatioF();
    const QColor window = palette().color(QPalette::Window);
    // Opaque, as the widget paints: copied, not blended, at every repaint.
    QImage frame(size() * scale, QImage::Format_RGB32);
    frame.setDevicePixelRatio(scale);
    if (platform::accessibilityPreferences().reduceTransparency()) {
        frame.fill(window);
        return frame;
    }
    // The washes and the veil are smooth gradients: laid over each other at
    // the composing width and stretched once, the frame looks the same and
    // costs one pass over its pixels instead of three.
    const QSize small(
        composeWidth, std::max(1, int(std::lround(double(composeWidth) * height() / std::max(1, width())))));
    QImage layers(small, QImage::Format_RGB32);
    layers.fill(window);
    {
        QPainter painter(&layers);
        const QRectF bounds(QPointF(0, 0), QSizeF(small));
        const bool dark = isDark();
        painter.setOpacity(dark ? 0.62 : 0.48);
        painter.drawImage(bounds, composeWashes(size()));
        painter.setOpacity(1);
        QLinearGradient veil(0, 0, 0, small.height());
        veil.setColorAt(0, withOpacity(window, 0.1));
        veil.setColorAt(1, withOpacity(window, dark ? 0.45 : 0.55));
        painter.fillRect(bounds, veil);
    }
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size())), layers);
    return frame;
}

} // namespace sorvi
