/*
 * Shows a drop hint over its parent: a light accent tint, a rounded frame and a card with a title
 * and a message near the top. setShown drives it, fading through an opacity effect that exists
 * only while needed, or switching at once when reduced motion is preferred. The last requested
 * state decides whether the end of a fade hides the widget. The card is placed by hand on each
 * resize, because the overlay itself has no layout.
 */
#include "Home/Widgets/MusicTrackDropOverlay.h"

#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "platform/AccessibilityPreferences.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace sorvi {
namespace {

constexpr int FrameInset = 10;
constexpr double FrameRadius = 24;
constexpr int CardMaxWidth = 420;
constexpr int CardTop = 18;
constexpr int CardSides = 24;
constexpr double CardRadius = 18;

// Replaces the colour's alpha instead of multiplying it, on a copy, so the caller's colour is
// unchanged.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// The card: a translucent rounded surface with an accent outline.
class DropOverlayCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Read at each paint, so a changed preference shows at the next repaint. Only the fill
        // turns opaque; the outline keeps its alpha.
        const bool solid = platform::accessibilityPreferences().reduceTransparency();
        const QColor base = palette().color(QPalette::Window);
        painter.setBrush(solid ? base : withAlpha(base, 0.78));
        painter.setPen(QPen(withAlpha(controlAccentColor(), 0.55), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), CardRadius, CardRadius);
    }
};

} // namespace

MusicTrackDropOverlay::MusicTrackDropOverlay(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("musicTrackDropOverlay"));
    // Mouse events pass through to the widgets beneath, which stay visible because no background
    // is filled in.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);

    m_card = new DropOverlayCard(this);
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(18, 12, 18, 12);
    layout->setSpacing(6);
    m_title = new QLabel(localizedString(QStringLiteral("drop_tracks_overlay_title")), m_card);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_message = new QLabel(localizedString(QStringLiteral("drop_tracks_overlay_message")), m_card);
    QFont messageFont = m_message->font();
    messageFont.setPixelSize(11);
    m_message->setFont(messageFont);
    QPalette secondary = m_message->palette();
    secondary.setColor(QPalette::WindowText, withAlpha(secondary.color(QPalette::WindowText), 0.6));
    m_message->setPalette(secondary);
    for (QLabel* label : {m_title, m_message}) {
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    // The shadow belongs to the card, leaving the overlay's own effect free for the fade, as a
    // widget holds one graphics effect at a time.
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setColor(withAlpha(controlAccentColor(), 0.3));
    shadow->setBlurRadius(28);
    shadow->setOffset(0, 6);
    m_card->setGraphicsEffect(shadow);
    hide();
}

void MusicTrackDropOverlay::setShown(bool shown)
{
    // A repeated request returns early, so it does not restart a fade already under way.
    if (shown == m_shown)
        return;
    m_shown = shown;
    // Stopping a fade midway does not emit finished, so its effect stays in place at the opacity
    // reached.
    if (m_fade)
        m_fade->stop();
    if (platform::accessibilityPreferences().reduceMotion()) {
        setGraphicsEffect(nullptr);
        setVisible(shown);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        // A settled overlay has no effect, so a new one starts from what is on screen: 0 before
        // appearing, 1 before leaving.
        effect->setOpacity(shown ? 0 : 1);
        setGraphicsEffect(effect);
    }
    show();
    raise();
    // No start value is set, so the fade begins at the effect's current opacity. Reversed at 0.4
    // while fading in, it runs from 0.4 down to 0 without a jump.
    m_fade = new QPropertyAnimation(effect, "opacity", this);
    m_fade->setDuration(FadeMs);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    m_fade->setEndValue(shown ? 1.0 : 0.0);
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        // Drawn without the effect once settled; gone once faded out.
        setGraphicsEffect(nullptr);
        if (!m_shown)
            hide();
    });
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void MusicTrackDropOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

void MusicTrackDropOverlay::placeCard()
{
    // An overlay 600 wide gives a card of 420 at x 90, and one 400 wide gives 352 at x 24. Below
    // 48 the width stops at 0 and does not go negative.
    const int width = std::max(0, std::min(CardMaxWidth, this->width() - 2 * CardSides));
    // The labels wrap, so the height depends on the width; the size hint steps in when the layout
    // gives no positive height.
    const int height = m_card->layout()->heightForWidth(width);
    m_card->setGeometry((this->width() - width) / 2, CardTop, width, height > 0 ? height : m_card->sizeHint().height());
}

void MusicTrackDropOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = controlAccentColor();
    painter.fillRect(rect(), withAlpha(accent, 0.08));
    painter.setPen(QPen(withAlpha(accent, 0.55), 2));
    painter.setBrush(Qt::NoBrush);
    // The stroke sits inside the inset frame.
    const QRectF frame = QRectF(rect()).adjusted(FrameInset + 1, FrameInset + 1, -FrameInset - 1, -FrameInset - 1);
    // The 2 wide pen is centred on a path inset by 11, so it covers 10 to 12 from the edge. The
    // path's radius of 23 gives the stroke's outer edge the full 24.
    painter.drawRoundedRect(frame, FrameRadius - 1, FrameRadius - 1);
}

} // namespace sorvi
