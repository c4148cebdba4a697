#include "Common/Widgets/ButtonStyles.h"

#include "Common/Widgets/SorviContainerRectangle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

namespace sorvi {
namespace {
const QColor& liquidShadowColor()
{
    static const QColor color(0, 0, 0, qRound(0.08 * 255));
    return color;
}

QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

QRectF pressedRect(const QRectF& rect, bool pressed)
{
    if (!pressed)
        return rect;
    const double dx = rect.width() * 0.015;
    const double dy = rect.height() * 0.015;
    return rect.adjusted(dx, dy, -dx, -dy);
}

void drawSoftShadow(QPainter* painter, const QPainterPath& shape)
{
    // A few widening translucent copies stand in for a blurred shadow.
    painter->save();
    painter->translate(0, 4);
    for (int spread = 4; spread >= 1; --spread) {
        QPen pen(withAlpha(liquidShadowColor(), 0.08 / spread), spread * 2.0);
        painter->strokePath(shape, pen);
    }
    painter->restore();
}
} // namespace

QColor controlAccentColor() { return QApplication::palette().color(QPalette::Highlight); }

namespace {
// Relative luminance and contrast ratio as the accessibility guidelines
// define them.
double relativeLuminance(const QColor& color)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor mixed(const QColor& from, const QColor& to, double amount)
{
    const auto mix = [amount](float a, float b) { return a + (b - a) * static_cast<float>(amount); };
    return QColor::fromRgbF(
        mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()), mix(from.blueF(), to.blueF()), 1.0F);
}

// The accent, opaque, darkened on a light appearance (lightened on a dark
// one) until it stands out 3:1 from every surface a ring lies on: the
// window, the fields, the buttons and the translucent tracks the
// application's own controls lay over the window.
QColor focusRingColor()
{
    const QPalette palette = QApplication::palette();
    const QColor window = palette.color(QPalette::Window);
    const QList<QColor> surfaces{window, palette.color(QPalette::Base), palette.color(QPalette::Button),
        mixed(window, palette.color(QPalette::WindowText), 0.10)};
    // Below this luminance white stands out more than black.
    const bool dark = relativeLuminance(window) < 0.18;
    const QColor target = dark ? QColor(Qt::white) : QColor(Qt::black);
    QColor accent = controlAccentColor();
    accent.setAlpha(255);
    const auto weakest = [&](const QColor& ring) {
        double ratio = 21;
        for (const QColor& surface : surfaces)
            ratio = std::min(ratio, contrastRatio(ring, surface));
        return ratio;
    };
    QColor ring = accent;
    for (int step = 1; step <= 20 && weakest(ring) < 3.0; ++step)
        ring = mixed(accent, target, step / 20.0);
    return ring;
}
} // namespace

void paintFocusRing(QPainter& painter, const QRectF& ring, double maxRadius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(focusRingColor(), FocusRingWidth));
    painter.setBrush(Qt::NoBrush);
    const double half = FocusRingWidth / 2;
    const QRectF r = ring.adjusted(half, half, -half, -half);
    const double radius = std::min({maxRadius, r.width() / 2, r.height() / 2});
    painter.drawRoundedRect(r, radius, radius);
    painter.restore();
}

bool focusRingDrawnAbove(const QWidget* widget)
{
    // Only within its own window: a dialog over the home window draws its
    // rings itself.
    for (const QWidget* w = widget && !widget->isWindow() ? widget->parentWidget() : nullptr; w;
         w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (w->property(FocusRingOverlayProperty).toBool())
            return true;
    }
    return false;
}

bool showsKeyboardFocus(const QWidget* widget)
{
    return widget && widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange)
        && !focusRingDrawnAbove(widget);
}

LiquidButtonStyle::LiquidButtonStyle(Variant variant, QColor tint, bool isDisabled)
    : m_variant(variant)
    , m_tint(std::move(tint))
    , m_isDisabled(isDisabled)
{ }

void LiquidButtonStyle::apply(QAbstractButton* button, QColor tint, bool isDisabled)
{
    install(button, Variant::tinted, std::move(tint), isDisabled);
}

void LiquidButtonStyle::applyProminent(QAbstractButton* button, bool isDisabled)
{
    install(button, Variant::prominent, controlAccentColor(), isDisabled);
}

void LiquidButtonStyle::install(QAbstractButton* button, Variant variant, QColor tint, bool isDisabled)
{
    // Buttons are restyled at every refresh of their view: the look they
    // already wear is kept, and a replaced one (with the base style it
    // made) is freed.
    auto* current = qobject_cast<LiquidButtonStyle*>(button->style());
    const bool owned = current && current->parent() == button;
    if (owned && current->m_variant == variant && current->m_tint == tint && current->m_isDisabled == isDisabled)
        return;
    auto* style = new LiquidButtonStyle(variant, std::move(tint), isDisabled);
    style->setParent(button);
    button->setStyle(style);
    if (owned)
        current->deleteLater();
}

QColor LiquidButtonStyle::fillColor(const QPalette&) const
{
    if (m_isDisabled)
        return withAlpha(Qt::white, 0.10);
    return m_variant == Variant::prominent ? withAlpha(controlAccentColor(), 1.0) : withAlpha(m_tint, 0.06);
}

QColor LiquidButtonStyle::foregroundColor(const QPalette& palette) const
{
    if (m_isDisabled)
        return withAlpha(palette.color(QPalette::WindowText), 0.46);
    return m_variant == Variant::prominent ? QColor(Qt::white) : m_tint;
}

std::pair<double, double> LiquidButtonStyle::borderOpacities() const
{
    return m_isDisabled ? std::pair{0.26, 0.10} : std::pair{0.56, 0.22};
}

void LiquidButtonStyle::drawControl(
    ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    if (element == CE_PushButtonBevel) {
        const bool pressed = option->state & State_Sunken;
        const QRectF rect = pressedRect(QRectF(option->rect).adjusted(2, 1, -2, -5), pressed);
        const SorviContainerRectangle shape{12};
        const QPainterPath path = shape.path(rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        drawSoftShadow(painter, path);
        if (m_variant == Variant::tinted)
            painter->fillPath(path, withAlpha(Qt::white, 0.35)); // the frosted material
        painter->fillPath(path, fillColor(option->palette));
        const auto [a, b] = borderOpacities();
        QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
        gradient.setColorAt(0, withAlpha(Qt::white, a));
        gradient.setColorAt(0.5, withAlpha(Qt::white, b));
        gradient.setColorAt(1, Qt::transparent);
        QPen border(QBrush(gradient), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        border.setMiterLimit(10);
        painter->strokePath(shape.inset(0.5).path(rect), border);
        painter->restore();
        return;
    }
    if (element == CE_PushButtonLabel) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton copy = *button;
            const QColor text = foregroundColor(option->palette);
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                copy.palette.setColor(group, QPalette::ButtonText, text);
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

GlassButtonStyle::GlassButtonStyle(bool prominent)
    : m_prominent(prominent)
{ }

void GlassButtonStyle::drawControl(
    ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    if (element == CE_PushButtonBevel) {
        const bool pressed = option->state & State_Sunken;
        const bool enabled = option->state & State_Enabled;
        // The keyboard's focus: the ring along the edge, the capsule inside.
        const bool ring = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)
            && !focusRingDrawnAbove(widget);
        const double inset = ring ? FocusRingWidth + 1.5 : 1;
        const QRectF rect = QRectF(option->rect).adjusted(inset, inset, -inset, -inset);
        const double radius = rect.height() / 2; // a capsule
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = m_prominent ? controlAccentColor() : withAlpha(option->palette.color(QPalette::Button), 0.55);
        if (!enabled)
            fill = withAlpha(fill, fill.alphaF() * 0.5);
        if (pressed)
            fill = fill.darker(112);
        painter->fillPath(path, fill);
        QLinearGradient sheen(rect.topLeft(), rect.bottomLeft());
        sheen.setColorAt(0, withAlpha(Qt::white, m_prominent ? 0.28 : 0.45));
        sheen.setColorAt(0.6, withAlpha(Qt::white, 0.0));
        painter->fillPath(path, sheen);
        painter->setPen(QPen(withAlpha(Qt::white, 0.5), 1));
        painter->drawPath(path);
        if (ring)
            paintFocusRing(*painter, QRectF(option->rect), option->rect.height() / 2.0);
        painter->restore();
        return;
    }
    if (element == CE_PushButtonLabel && m_prominent) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton copy = *button;
            copy.palette.setColor(QPalette::ButtonText, Qt::white);
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void adaptiveButtonStyle(QAbstractButton* button, bool prominent)
{
    auto* style = new GlassButtonStyle(prominent);
    style->setParent(button);
    button->setStyle(style);
    button->setMinimumHeight(std::max(button->minimumHeight(), 28));
}

} // namespace sorvi
