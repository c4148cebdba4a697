#include "Common/Widgets/SorviSlidingChoice.h"

#include "Common/Widgets/ButtonStyles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFocusEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>

#include <algorithm>
#include <utility>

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

// One option as assistive tools see it: a tab of the control's tab list,
// selected when the highlight stands under it, pressed to pick it.
class OptionAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    OptionAccessible(SorviSlidingChoice* choice, int index)
        : m_choice(choice)
        , m_index(index)
    { }

    bool isValid() const override { return m_choice && m_index < m_choice->options().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_choice); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? m_choice->options().at(m_index).title : QString();
    }
    void setText(QAccessible::Text, const QString&) override { }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_choice->thumbRect(m_index).toAlignedRect();
        return {m_choice->mapToGlobal(local.topLeft()), local.size()};
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        const bool selected = m_choice->highlightedIndex() == m_index;
        s.selectable = true;
        s.selected = selected;
        s.focused = selected && m_choice->hasFocus();
        s.disabled = !m_choice->isEnabled();
        s.invisible = !m_choice->isVisible();
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && isValid())
            m_choice->select(m_choice->options().at(m_index).value);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<SorviSlidingChoice> m_choice;
    int m_index;
};

// The control as assistive tools see it: a tab list holding its options,
// its value and description the selected option's title.
class SlidingChoiceAccessible final : public QAccessibleWidget
{
public:
    explicit SlidingChoiceAccessible(SorviSlidingChoice* choice)
        : QAccessibleWidget(choice, QAccessible::PageTabList)
    { }

    ~SlidingChoiceAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(m_children))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(choice()->options().size()); }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (const auto found = m_children.constFind(index); found != m_children.cend())
            return QAccessible::accessibleInterface(*found);
        auto* option = new OptionAccessible(choice(), index);
        m_children.insert(index, QAccessible::registerAccessibleInterface(option));
        return option;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto it = m_children.cbegin(); it != m_children.cend(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint local = choice()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i) {
            if (choice()->thumbRect(i).contains(local))
                return child(i);
        }
        return nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        return choice()->hasFocus() ? child(choice()->highlightedIndex()) : nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        const QString own = QAccessibleWidget::text(t);
        if ((t == QAccessible::Value || t == QAccessible::Description) && own.isEmpty()
            && !choice()->options().isEmpty())
            return choice()->options().at(choice()->highlightedIndex()).title;
        return own;
    }

private:
    SorviSlidingChoice* choice() const { return static_cast<SorviSlidingChoice*>(widget()); }

    mutable QHash<int, QAccessible::Id> m_children;
};

QAccessibleInterface* slidingChoiceAccessible(const QString& className, QObject* object)
{
    if (className != QLatin1String(SorviSlidingChoice::staticMetaObject.className()))
        return nullptr;
    auto* choice = qobject_cast<SorviSlidingChoice*>(object);
    return choice ? new SlidingChoiceAccessible(choice) : nullptr;
}

// Tells assistive tools that the highlight moved from one option to another.
void announceHighlight(SorviSlidingChoice* choice, int previous)
{
    if (!QAccessible::isActive())
        return; // no assistive tool listens
    const int now = choice->highlightedIndex();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(choice);
    if (!face || now == previous)
        return;
    QAccessible::State selected;
    selected.selected = true;
    for (const int index : {previous, now}) {
        if (QAccessibleInterface* option = face->child(index)) {
            QAccessibleStateChangeEvent change(option, selected);
            QAccessible::updateAccessibility(&change);
        }
    }
    if (QAccessibleInterface* option = face->child(now)) {
        QAccessibleEvent selection(option, QAccessible::Selection);
        QAccessible::updateAccessibility(&selection);
        if (choice->hasFocus()) {
            QAccessibleEvent focus(option, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
    }
    QAccessibleEvent description(choice, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&description);
}
} // namespace

SorviSlidingChoice::SorviSlidingChoice(
    QList<Option> options, QVariant selection, const QString& accessibilityLabel, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_selection(std::move(selection))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(slidingChoiceAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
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
    const int previous = highlightedIndex();
    m_shown = to;
    announceHighlight(this, previous);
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
