#include "Common/Widgets/FocusRingStyle.h"

#include "Common/Widgets/ButtonStyles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QStyleOption>

namespace sorvi {
namespace {

bool keyboardFocus(const QStyleOption* option, const QWidget* widget)
{
    return option->state.testFlag(QStyle::State_HasFocus) && option->state.testFlag(QStyle::State_KeyboardFocusChange)
        && !focusRingDrawnAbove(widget);
}

} // namespace

void FocusRingStyle::install() { QApplication::setStyle(new FocusRingStyle); }

void FocusRingStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    // Check box and radio button labels (their box when they have none),
    // item view rows and tool buttons.
    if (element == PE_FrameFocusRect) {
        if (!keyboardFocus(option, widget))
            return;
        // A box without a label fills its own room: the ring thickens its
        // border instead of going round it.
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        const bool boxAlone = button && button->text().isEmpty();
        paintFocusRing(*painter, QRectF(option->rect).adjusted(-1, -1, 1, 1), boxAlone ? 2 : 5);
        return;
    }
    // A framed line edit: the ring in place of the platform's focus frame.
    // Frameless ones sit inside spin and combo boxes, which draw their own.
    const auto* field = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (element == PE_PanelLineEdit && field && field->lineWidth > 0 && keyboardFocus(option, widget)) {
        QStyleOptionFrame unfocused = *field;
        unfocused.state.setFlag(State_HasFocus, false);
        QProxyStyle::drawPrimitive(element, &unfocused, painter, widget);
        paintFocusRing(*painter, QRectF(option->rect), 6);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusRingStyle::drawControl(
    ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    // A push button's own focus frame is drawn inside its label: the ring
    // goes round the whole button instead.
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element == CE_PushButton && button && keyboardFocus(option, widget)) {
        QStyleOptionButton unfocused = *button;
        unfocused.state.setFlag(State_HasFocus, false);
        QProxyStyle::drawControl(element, &unfocused, painter, widget);
        paintFocusRing(*painter, QRectF(option->rect), 6);
        return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void FocusRingStyle::drawComplexControl(
    ComplexControl control, const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if ((control == CC_ComboBox || control == CC_SpinBox) && keyboardFocus(option, widget))
        paintFocusRing(*painter, QRectF(option->rect), 6);
}

} // namespace sorvi
