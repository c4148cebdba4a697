#include "Sharing/Widgets/RunCompletionSummary.h"

#include "Common/Localization.h"
#include "Sharing/PosterText.h"
#include "Sharing/ShareDrawing.h"
#include "Sharing/ShareTexts.h"
#include "platform/AccessibilityPreferences.h"

#include <QConicalGradient>
#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace sorvi {

namespace {

constexpr qreal CheckAreaHeight = 180;
constexpr qreal CheckAreaScale = 0.84;

qreal eased(qreal from, qreal to, qint64 elapsedMs, int durationMs, QEasingCurve::Type type)
{
    const qreal progress = std::clamp<qreal>(qreal(elapsedMs) / durationMs, 0, 1);
    return from + (to - from) * QEasingCurve(type).valueForProgress(progress);
}

QPainterPath musicNote()
{
    // An eighth note about 34 points tall, centred on the origin.
    QPainterPath note;
    note.addEllipse(QPointF(-5, 10), 7, 5.5);
    note.addRect(QRectF(0.5, -16, 3, 26));
    QPainterPath flag;
    flag.moveTo(3.5, -16);
    flag.cubicTo(6, -10, 14, -8, 11, 2);
    flag.cubicTo(11, -5, 7, -7, 3.5, -8);
    flag.closeSubpath();
    return note.united(flag);
}

QPainterPath sparkle(qreal size)
{
    const qreal r = size / 2;
    const qreal waist = r * 0.22;
    QPainterPath star;
    star.moveTo(0, -r);
    star.quadTo(waist, -waist, r, 0);
    star.quadTo(waist, waist, 0, r);
    star.quadTo(-waist, waist, -r, 0);
    star.quadTo(-waist, -waist, 0, -r);
    return star;
}

} // namespace

RunCompletionSummary::RunCompletionSummary(RunShareReport report, bool animate, QColor accent, QWidget* parent)
    : QWidget(parent)
    , m_report(std::move(report))
    , m_animate(animate)
    , m_accent(std::move(accent))
{
    setMinimumSize(299, 460);
    m_reduceMotion = platform::accessibilityPreferences().reduceMotion();
    m_lastShouldAnimate = shouldAnimate();
    connect(&platform::accessibilityPreferences(), &platform::AccessibilityPreferences::changed, this, [this] {
        m_reduceMotion = platform::accessibilityPreferences().reduceMotion();
        restartMotion();
    });
    connect(&m_motion, &RunCompletionMotion::phaseChanged, this, &RunCompletionSummary::retarget);
    m_frames.setInterval(16);
    connect(&m_frames, &QTimer::timeout, this, &RunCompletionSummary::step);
    m_to = m_shown = completionVisuals(displayPhase(), shouldAnimate(), m_report);
    const CompletionTexts texts = completionTexts(m_report, storedLanguageCode());
    setAccessibleName(QStringList{texts.title, texts.count, texts.detail}.join(QLatin1Char(' ')).simplified());
}

void RunCompletionSummary::setAnimate(bool animate)
{
    m_animate = animate;
    restartMotion();
}

bool RunCompletionSummary::shouldAnimate() const
{
    return completionShouldAnimate(m_animate, m_reduceMotion, m_report);
}

RunCompletionMotion::Phase RunCompletionSummary::displayPhase() const
{
    return shouldAnimate() ? m_motion.phase() : RunCompletionMotion::Phase::settled;
}

void RunCompletionSummary::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_lastShouldAnimate = shouldAnimate();
    m_motion.play(m_lastShouldAnimate);
    retarget();
}

void RunCompletionSummary::restartMotion()
{
    if (shouldAnimate() == m_lastShouldAnimate)
        return;
    m_lastShouldAnimate = shouldAnimate();
    // A new sequence replaces the running one, or the end shows at once.
    if (isVisible())
        m_motion.play(m_lastShouldAnimate);
    retarget();
}

void RunCompletionSummary::retarget()
{
    const CompletionVisuals target = completionVisuals(displayPhase(), shouldAnimate(), m_report);
    if (!shouldAnimate()) {
        m_frames.stop();
        m_from = m_to = m_shown = target;
        update();
        return;
    }
    if (target == m_to)
        return;
    m_from = m_shown;
    m_to = target;
    m_clock.start();
    m_frames.start();
    step();
}

void RunCompletionSummary::step()
{
    const qint64 t = m_clock.elapsed();
    using E = QEasingCurve;
    CompletionVisuals& v = m_shown;
    v.areaScale = eased(m_from.areaScale, m_to.areaScale, t, 550, E::OutBack);
    v.areaOpacity = eased(m_from.areaOpacity, m_to.areaOpacity, t, 550, E::OutCubic);
    v.ringTrim = eased(m_from.ringTrim, m_to.ringTrim, t, 620, E::InOutCubic);
    v.glowScale = eased(m_from.glowScale, m_to.glowScale, t, 300, E::OutCubic);
    v.symbolOpacity = eased(m_from.symbolOpacity, m_to.symbolOpacity, t, 300, E::OutCubic);
    v.symbolScale = eased(m_from.symbolScale, m_to.symbolScale, t, 300, E::OutCubic);
    v.checkTrim = eased(m_from.checkTrim, m_to.checkTrim, t, 300, E::OutCubic);
    v.glintRadius = eased(m_from.glintRadius, m_to.glintRadius, t, 420, E::OutCubic);
    v.glintOpacity = eased(m_from.glintOpacity, m_to.glintOpacity, t, 420, E::OutCubic);
    v.textOpacity = eased(m_from.textOpacity, m_to.textOpacity, t, 350, E::OutCubic);
    v.textOffset = eased(m_from.textOffset, m_to.textOffset, t, 350, E::OutCubic);
    if (t >= 620) {
        m_shown = m_to;
        m_frames.stop();
    }
    update();
}

void RunCompletionSummary::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const std::optional<QString> languageCode = storedLanguageCode();
    const QString fontLanguage = rawValue(appLanguageFromCode(languageCode));
    const CompletionTexts texts = completionTexts(m_report, languageCode);
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor secondary = withOpacity(primary, 0.6);
    const QRectF content = QRectF(rect()).adjusted(24, 24, -24, -8);
    const qreal width = content.width();
    auto font = [&](qreal size, QFont::Weight weight, qreal tracking = 0) {
        return posterFont(size, weight, fontLanguage, this, tracking);
    };

    // Brand row.
    qreal x = content.left();
    if (const auto icon = shareImage(QStringLiteral("SorviPosterIcon"))) {
        painter.drawImage(QRectF(x, content.top(), 24, 24), *icon);
        x += 32;
    }
    const QString product = localizedStringWithDefault(QStringLiteral("Sorvi"), std::nullopt, QStringLiteral("Sorvi"));
    const FittedText brand = fitText(product, font(17, QFont::Bold), 17, 0, {content.right() - x}, this);
    const qreal brandHeight = std::max<qreal>(24, brand.height());
    drawFittedText(painter, brand, {x, content.top() + (brandHeight - brand.height()) / 2}, primary);

    // The texts, measured first: the flexible spaces share what is left.
    const FittedText title
        = fitText(texts.title, font(23, QFont::DemiBold, -0.5), 23, -0.5, {width, INFINITY, 0}, this);
    const FittedText detail = fitText(texts.detail, font(13, QFont::Normal), 13, 0, {width, INFINITY, 0}, this);
    FittedText count;
    FittedText label;
    if (!texts.count.isEmpty()) {
        count = fitText(texts.count, font(54, QFont::Bold), 54, 0, {width, INFINITY, 1, 0.5}, this);
        label = fitText(texts.countLabel, font(12, QFont::Medium), 12, 0, {width, INFINITY, 0}, this);
    }
    const qreal detailHeight = detail.height() + 3 * (detail.lines.size() - 1);
    qreal textsHeight = title.height() + 12 + detailHeight;
    if (!texts.count.isEmpty())
        textsHeight += count.height() + label.height() - 8 + 12;
    const qreal fixed = brandHeight + 18 + CheckAreaHeight + textsHeight;
    const qreal leftover = std::max<qreal>(0, content.height() - fixed);
    const qreal below = std::max<qreal>(12, leftover / 2);
    const qreal above = std::max<qreal>(0, leftover - below);

    const qreal areaTop = content.top() + brandHeight + 18 + above;
    paintCheckArea(painter, QPointF(content.center().x(), areaTop + CheckAreaHeight / 2));

    // Texts fade in and rise into place once the run is confirmed.
    painter.save();
    painter.setOpacity(m_shown.textOpacity);
    qreal y = areaTop + CheckAreaHeight + m_shown.textOffset;
    drawFittedText(painter, title, {content.left(), y}, primary, width, Qt::AlignHCenter);
    y += title.height() + 12;
    if (!texts.count.isEmpty()) {
        drawFittedText(painter, count, {content.left(), y}, m_accent, width, Qt::AlignHCenter);
        y += count.height() - 8;
        drawFittedText(painter, label, {content.left(), y}, secondary, width, Qt::AlignHCenter);
        y += label.height() + 12;
    }
    FittedText spaced = detail;
    spaced.lineHeight += 3;
    drawFittedText(painter, spaced, {content.left(), y}, secondary, width, Qt::AlignHCenter);
    painter.restore();
}

void RunCompletionSummary::paintCheckArea(QPainter& painter, QPointF centre)
{
    const CompletionVisuals& v = m_shown;
    if (v.areaOpacity <= 0)
        return;
    const QColor primary = palette().color(QPalette::WindowText);
    painter.save();
    painter.translate(centre);
    painter.scale(CheckAreaScale * v.areaScale, CheckAreaScale * v.areaScale);
    painter.setOpacity(v.areaOpacity);

    QPainterPath glow;
    glow.addEllipse(QPointF(), 85 * v.glowScale, 85 * v.glowScale);
    drawBlurredPath(painter, glow, withOpacity(m_accent, 0.16), 27);

    QPainterPath disc;
    disc.addEllipse(QPointF(), 83, 83);
    drawBlurredPath(painter, disc, withOpacity(m_accent, 0.10), 14, QPointF(0, 10));
    QLinearGradient sheen(QPointF(-83, -83), QPointF(83, 83));
    sheen.setColorAt(0, withOpacity(Qt::white, 0.30));
    sheen.setColorAt(0.5, withOpacity(Qt::white, 0.04));
    sheen.setColorAt(1, withOpacity(m_accent, 0.12));
    painter.fillPath(disc, sheen);
    painter.setPen(QPen(withOpacity(Qt::white, 0.30), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(), 82.5, 82.5);

    painter.setPen(QPen(withOpacity(primary, 0.045), 1));
    for (int i = 0; i < 4; ++i) {
        const qreal r = (146 - 14 * i) / 2.0;
        painter.drawEllipse(QPointF(), r, r);
    }

    QPainterPath inner;
    inner.addEllipse(QPointF(), 42, 42);
    drawBlurredPath(painter, inner, withOpacity(m_accent, 0.28), 12, QPointF(0, 4));
    QLinearGradient deep(QPointF(-42, -42), QPointF(42, 42));
    deep.setColorAt(0, withOpacity(m_accent, 0.65));
    deep.setColorAt(1, m_accent);
    painter.fillPath(inner, deep);

    if (v.ringTrim > 0) {
        // From the top, clockwise.
        QPainterPath ring;
        ring.arcMoveTo(QRectF(-95, -95, 190, 190), 90);
        ring.arcTo(QRectF(-95, -95, 190, 190), 90, -360);
        QConicalGradient sweep(QPointF(), 90);
        sweep.setColorAt(0, m_accent);
        sweep.setColorAt(0.5, withOpacity(m_accent, 0.35));
        sweep.setColorAt(1, m_accent);
        painter.setPen(QPen(QBrush(sweep), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawPath(trimmedPath(ring, v.ringTrim));
    }

    if (v.symbolOpacity > 0) {
        painter.save();
        painter.setOpacity(painter.opacity() * v.symbolOpacity);
        painter.scale(v.symbolScale, v.symbolScale);
        if (m_report.historical) {
            // A clock with an arrow turning back round it.
            painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawArc(QRectF(-15, -15, 30, 30), 120 * 16, 300 * 16);
            painter.drawLine(QPointF(0, -8), QPointF(0, 0));
            painter.drawLine(QPointF(0, 0), QPointF(6, 4));
            QPainterPath head;
            head.moveTo(-13, -12);
            head.lineTo(-8.5, -6);
            head.lineTo(-15.5, -5);
            head.closeSubpath();
            painter.fillPath(head, Qt::white);
        } else {
            painter.fillPath(musicNote(), Qt::white);
        }
        painter.restore();
    }

    if (v.checkTrim > 0 && !m_report.historical) {
        QPainterPath check;
        const QRectF frame(-18.5, -14, 37, 28);
        check.moveTo(frame.left(), frame.top() + 0.48 * frame.height());
        check.lineTo(frame.left() + 0.38 * frame.width(), frame.bottom());
        check.lineTo(frame.right(), frame.top());
        painter.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(trimmedPath(check, v.checkTrim));
    }

    if (v.glintOpacity > 0) {
        for (int i = 0; i < 8; ++i) {
            painter.save();
            painter.rotate(45 * i + 15);
            painter.translate(0, -v.glintRadius);
            const QColor colour = withOpacity(m_accent, 0.7 * v.glintOpacity);
            if (i % 2 == 0) {
                painter.fillPath(sparkle(10), colour);
            } else {
                painter.setPen(Qt::NoPen);
                painter.setBrush(colour);
                painter.drawEllipse(QPointF(), 2, 2);
            }
            painter.restore();
        }
    }
    painter.restore();
}

} // namespace sorvi
