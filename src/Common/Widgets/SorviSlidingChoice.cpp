#include "Common/Widgets/SorviSlidingChoice.h"

#include "Common/Widgets/ButtonStyles.h"

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace sorvi {
namespace {
constexpr int kPadding = 2;
constexpr int kMinimumOptionHeight = 26;
constexpr int kAnimationMs = 300;

QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}
} // namespace

SorviSlidingChoice::SorviSlidingChoice(
    QList<Option> options, QVariant selection, const QString& accessibilityLabel, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_selection(std::move(selection))
{
    setAccessibleName(accessibilityLabel);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(kAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_thumbPosition = value.toDouble();
        update();
    });
    m_thumbPosition = indexOf(m_selection);
}

int SorviSlidingChoice::indexOf(const std::optional<QVariant>& value) const
{
    if (value) {
        for (int i = 0; i < m_options.size(); ++i) {
            if (m_options.at(i).value == *value)
                return i;
        }
    }
    return 0;
}

int SorviSlidingChoice::highlightedIndex() const
{
    return indexOf(m_shown ? m_shown : std::optional<QVariant>(m_selection));
}

void SorviSlidingChoice::setSelection(const QVariant& value)
{
    if (value == m_selection)
        return;
    m_selection = value;
    if (!m_shown || *m_shown != value)
        moveHighlight(value);
    emit selectionChanged(value);
}

void SorviSlidingChoice::select(const QVariant& value)
{
    if (!isEnabled())
        return;
    const QVariant current = m_shown ? *m_shown : m_selection;
    if (current == value)
        return;
    moveHighlight(value);
    setSelection(value);
}

void SorviSlidingChoice::moveHighlight(const QVariant& to)
{
    m_shown = to;
    const double target = indexOf(to);
    m_animation->stop();
    if (m_reduceMotion || !isVisible()) {
        m_thumbPosition = target;
        update();
        return;
    }
    m_animation->setStartValue(m_thumbPosition);
    m_animation->setEndValue(target);
    m_animation->start();
}

QRectF SorviSlidingChoice::stackRect() const
{
    return QRectF(rect()).adjusted(kPadding, kPadding, -kPadding, -kPadding);
}

QRectF SorviSlidingChoice::thumbRect(int index) const
{
    const QRectF stack = stackRect();
    const double segment = stack.width() / std::max<qsizetype>(m_options.size(), 1);
    return {stack.left() + index * segment, stack.top(), segment, stack.height()};
}

QSize SorviSlidingChoice::sizeHint() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const Option& option : m_options)
        widest = std::max(widest, metrics.horizontalAdvance(option.title));
    const int width = (widest + 16) * std::max<qsizetype>(m_options.size(), 1) + 2 * kPadding;
    return {width, std::max(kMinimumOptionHeight, metrics.height() + 8) + 2 * kPadding};
}

QSize SorviSlidingChoice::minimumSizeHint() const { return {40, sizeHint().height()}; }

bool SorviSlidingChoice::isDark() const { return palette().color(QPalette::Window).lightness() < 128; }

void SorviSlidingChoice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark();
    // The active text colour: the disabled one, faded again below, would
    // leave the labels unreadable.
    const QColor primary = palette().color(QPalette::Active, QPalette::WindowText);

    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(outer, outer.height() / 2, outer.height() / 2);
    painter.fillPath(capsule, withAlpha(primary, dark ? 0.10 : 0.06));

    // The thumb between segments while it slides.
    const QRectF stack = stackRect();
    const double segment = stack.width() / std::max<qsizetype>(m_options.size(), 1);
    const QRectF thumb(stack.left() + m_thumbPosition * segment, stack.top(), segment, stack.height());
    QPainterPath thumbPath;
    thumbPath.addRoundedRect(thumb, thumb.height() / 2, thumb.height() / 2);
    if (!dark) {
        painter.save();
        painter.translate(0, 1);
        painter.fillPath(thumbPath, QColor(0, 0, 0, qRound(0.12 * 255)));
        painter.restore();
    }
    painter.fillPath(thumbPath, dark ? withAlpha(Qt::white, 0.16) : QColor(Qt::white));

    const int selected = highlightedIndex();
    const bool enabled = isEnabled();
    for (int i = 0; i < m_options.size(); ++i) {
        const bool isSelected = i == selected;
        QFont labelFont = font();
        labelFont.setWeight(isSelected ? QFont::DemiBold : QFont::Normal);
        QColor color;
        if (isSelected)
            color = enabled ? primary : withAlpha(primary, 0.70);
        else
            color = withAlpha(primary, enabled ? 0.62 : 0.5); // 3:1 against the track at least
        QRectF cell = thumbRect(i).adjusted(8, 0, -8, 0);
        // Shrink to three quarters before eliding.
        const int fullWidth = QFontMetrics(labelFont).horizontalAdvance(m_options.at(i).title);
        if (fullWidth > cell.width() && labelFont.pointSizeF() > 0)
            labelFont.setPointSizeF(labelFont.pointSizeF() * std::max(0.75, cell.width() / fullWidth));
        painter.setFont(labelFont);
        painter.setPen(color);
        const QString text
            = QFontMetrics(labelFont).elidedText(m_options.at(i).title, Qt::ElideRight, static_cast<int>(cell.width()));
        painter.drawText(cell, Qt::AlignCenter, text);
    }
    if (showsFocusRing())
        paintFocusRing(painter, QRectF(rect()), height() / 2.0);
}

bool SorviSlidingChoice::showsFocusRing() const { return m_keyboardFocus && hasFocus() && !focusRingDrawnAbove(this); }

int SorviSlidingChoice::optionAt(const QPointF& position) const
{
    for (int i = 0; i < m_options.size(); ++i) {
        if (thumbRect(i).contains(position))
            return i;
    }
    return -1;
}

void SorviSlidingChoice::mousePressEvent(QMouseEvent* event)
{
    // Taken, not passed on: the release comes only to the widget that took
    // the press (inside a graphics view, too).
    if (event->button() != Qt::LeftButton || optionAt(event->position()) < 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (m_keyboardFocus) {
        m_keyboardFocus = false;
        update();
    }
}

void SorviSlidingChoice::mouseReleaseEvent(QMouseEvent* event)
{
    if (!isEnabled() || event->button() != Qt::LeftButton)
        return;
    if (const int option = optionAt(event->position()); option >= 0)
        select(m_options.at(option).value);
}

void SorviSlidingChoice::keyPressEvent(QKeyEvent* event)
{
    const qsizetype count = m_options.size();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
    if (count == 0 || modifiers != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int current = highlightedIndex();
    int next = current;
    switch (event->key()) {
    case Qt::Key_Left:
        next = std::max(0, current - 1);
        break;
    case Qt::Key_Right:
        next = std::min(int(count) - 1, current + 1);
        break;
    case Qt::Key_Space:
        next = int((current + 1) % count);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    if (next != current)
        select(m_options.at(next).value);
}

void SorviSlidingChoice::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    update();
}

void SorviSlidingChoice::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_keyboardFocus = false;
    update();
}

void SorviSlidingChoice::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_shown = m_selection;
    m_animation->stop();
    m_thumbPosition = indexOf(m_selection);
}

void SorviSlidingChoice::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        update();
}

} // namespace sorvi
