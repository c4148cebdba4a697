/*
 * Builds two capsule groups of icon buttons and keeps them in step with three state flags. A
 * setter stores its flag and calls refresh(), which recomputes the specs, hands them to the
 * buttons by index and then lets the groups re-read geometry and enabled states. Hover events in a
 * group go to its HomeToolbarLens; the Update it returns is turned into a slide or a fade of the
 * highlight the group paints under its child buttons. Clicks leave the toolbar as signals, one per
 * action.
 */
#include "Home/Widgets/Visuals/HomeToolbar.h"

#include "Common/Localization.h"
#include "Home/Widgets/Visuals/ToolbarGlyphs.h"
#include "platform/AccessibilityPreferences.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHoverEvent>
#include <QPainter>
#include <QPainterPath>

#include <numbers>

namespace sorvi {
namespace {

bool reduceMotion() { return platform::accessibilityPreferences().reduceMotion(); }

// Lightness runs from 0 to 255, so a window colour in the lower half counts as dark. It is read
// from the palette at every paint, so a theme change needs no extra handling.
bool isDark(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }

// Half the shorter side as radius rounds the ends fully: a 38 × 32 rect gets radius 16, and a
// square becomes a circle.
QPainterPath capsule(const QRectF& rect)
{
    QPainterPath path;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// Replaces the colour's own alpha instead of multiplying it, so a translucent palette colour does
// not come out fainter than asked.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

HomeToolbarButton::HomeToolbarButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFixedSize(38, 32);
    // Reachable with Tab, but a click does not pull the focus away from another widget.
    setFocusPolicy(Qt::TabFocus);
    // OutBack overshoots its end value: a press dips a little below 0.88 and a release swells
    // slightly past 1.0 before settling.
    m_press.setEasingCurve(QEasingCurve::OutBack);
    m_press.setDuration(240);
    connect(&m_press, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toDouble();
        update();
    });
    // With reduced motion the target stays at 1.0, so a press causes no shrinking at all, not even
    // a sudden one.
    connect(this, &QAbstractButton::pressed, this, [this] { animateScale(reduceMotion() ? 1.0 : 0.88); });
    connect(this, &QAbstractButton::released, this, [this] { animateScale(1.0); });
    m_spinner.setInterval(80);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one full turn in 960 ms.
        m_spinnerStep = (m_spinnerStep + 1) % 12;
        update();
    });
}

// Starts from the scale now shown, so a release in the middle of the press animation turns back
// from there without a jump.
void HomeToolbarButton::animateScale(double target)
{
    m_press.stop();
    if (reduceMotion()) {
        m_scale = target;
        update();
        return;
    }
    m_press.setStartValue(m_scale);
    m_press.setEndValue(target);
    m_press.start();
}

void HomeToolbarButton::setSpec(const HomeToolbarButtonSpec& spec)
{
    // The text is compared along with the spec because an equal textKey can yield a different
    // localized string, which must still reach the tooltip and the accessible name.
    const QString text = localizedString(spec.textKey);
    // The home window refreshes the toolbar with every published count: the
    // button repaints only when it changed.
    if (spec == m_spec && text == toolTip())
        return;
    m_spec = spec;
    setEnabled(spec.enabled);
    setToolTip(text);
    setAccessibleName(text);
    syncSpinner();
    update();
}

void HomeToolbarButton::syncSpinner()
{
    // The spinner ticks only while it can be seen.
    const bool wanted = m_spec.showsProgress && isVisible();
    // Starting a running QTimer would restart its interval and delay the next step, hence the
    // isActive() check. m_spinnerStep is kept on stop, so the spinner resumes where it was.
    if (wanted && !m_spinner.isActive())
        m_spinner.start();
    else if (!wanted)
        m_spinner.stop();
}

void HomeToolbarButton::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    syncSpinner();
}

void HomeToolbarButton::hideEvent(QHideEvent* event)
{
    // When the button or an ancestor is hidden, isVisible() is already false here, so
    // syncSpinner() stops the timer; showEvent() starts it again if progress is still shown.
    QAbstractButton::hideEvent(event);
    syncSpinner();
}

void HomeToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    // With the origin at the centre, the press scale shrinks the icon towards its middle, and both
    // the glyph rect and the spokes can be laid out around zero.
    painter.translate(rect().center());
    painter.scale(m_scale, m_scale);
    const QColor color = palette().color(QPalette::WindowText);
    const QRectF glyph(-9, -9, 18, 18);
    if (m_spec.showsProgress) {
        for (int i = 0; i < 12; ++i) {
            const double angle = i * std::numbers::pi / 6;
            // Steps since the spoke was the brightest; adding 12 keeps the remainder from going
            // negative. At step 3, spoke 3 has age 0 and opacity 1.0, spoke 2 has age 1 and about
            // 0.93, and spoke 4 has age 11 and about 0.22, which leaves a tail behind the leading
            // spoke.
            const int age = (m_spinnerStep - i + 12) % 12;
            painter.setPen(QPen(withOpacity(color, 1.0 - age / 12.0 * 0.85), 1.6, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(std::cos(angle) * 3.5, std::sin(angle) * 3.5),
                QPointF(std::cos(angle) * 7, std::sin(angle) * 7));
        }
        return;
    }
    paintToolbarGlyph(painter, glyph, m_spec.symbol, color);
}

HomeToolbarGroup::HomeToolbarGroup(QWidget* parent)
    : QWidget(parent)
{
    // Makes Qt send the HoverEnter, HoverMove and HoverLeave events that event() handles.
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 2, 3, 2);
    layout->setSpacing(0);
    // A critically damped spring of about a quarter second.
    m_slide.setDuration(260);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // m_shownRect is the lens as painted; while a slide runs it trails m_lens.lensRect(),
        // which is the goal.
        m_shownRect = value.toRectF();
        update();
    });
    m_fade.setDuration(180);
    m_fade.setEasingCurve(QEasingCurve::OutQuad);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toDouble();
        update();
    });
}

void HomeToolbarGroup::addButton(HomeToolbarButton* button)
{
    m_buttons.append(button);
    layout()->addWidget(button);
}

// Frames are keyed by textKey, so the buttons of a group need distinct keys: a second one with the
// same key would replace the first in the map.
void HomeToolbarGroup::updateItemFrames()
{
    QMap<QString, HomeToolbarItemFrame> frames;
    for (HomeToolbarButton* button : m_buttons)
        frames.insert(button->spec().textKey, {QRectF(button->geometry()), button->isEnabled()});
    m_lens.setItemFrames(frames);
}

void HomeToolbarGroup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateItemFrames();
}

void HomeToolbarGroup::apply(const HomeToolbarLens::Update& update)
{
    // Fades from the opacity now shown, so a hide that interrupts an appear at 0.4 goes down from
    // 0.4.
    const auto fadeTo = [this](double target, bool animated) {
        m_fade.stop();
        if (!animated) {
            m_opacity = target;
            // The parameter named update hides QWidget::update() here, so this-> is required.
            this->update();
            return;
        }
        m_fade.setStartValue(m_opacity);
        m_fade.setEndValue(target);
        m_fade.start();
    };
    switch (update.change) {
    case HomeToolbarLens::Change::none:
        break;
    case HomeToolbarLens::Change::hide:
        // m_shownRect is left alone so the lens fades out where it stands.
        fadeTo(0, update.animated);
        break;
    case HomeToolbarLens::Change::slide:
        // Starting from the painted rect lets a pointer that changes buttons mid-slide redirect
        // the lens smoothly.
        m_slide.stop();
        m_slide.setStartValue(m_shownRect);
        m_slide.setEndValue(m_lens.lensRect());
        m_slide.start();
        break;
    case HomeToolbarLens::Change::appear:
        // A slide still running would overwrite m_shownRect at its next tick, so it is stopped
        // before the lens is placed at its new spot.
        m_slide.stop();
        m_shownRect = m_lens.lensRect();
        fadeTo(1, update.animated);
        break;
    }
}

bool HomeToolbarGroup::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // Frames are re-read first so the lens judges the pointer against the present layout and
        // enabled states.
        updateItemFrames();
        apply(m_lens.pointerMoved(static_cast<QHoverEvent*>(event)->position().x(), reduceMotion()));
        break;
    case QEvent::HoverLeave:
        apply(m_lens.hoverEnded(reduceMotion()));
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Qt paints child widgets after their parent, so what is drawn here, the lens included, lies
// beneath the icons.
void HomeToolbarGroup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    const bool dark = isDark(this);
    const bool solid = platform::accessibilityPreferences().reduceTransparency();
    painter.fillPath(capsule(bounds), withOpacity(palette().color(QPalette::Window), solid ? 1.0 : 0.6));
    painter.setPen(QPen(withOpacity(palette().color(QPalette::WindowText), 0.08), 0.5));
    // Insetting by 0.25, half the pen width, keeps the whole outline inside the widget.
    painter.drawPath(capsule(bounds.adjusted(0.25, 0.25, -0.25, -0.25)));

    if (m_opacity <= 0 || m_shownRect.isEmpty())
        return;
    painter.setOpacity(m_opacity);
    const QRectF lens = m_shownRect;
    // Shadow: a soft offset capsule.
    for (int i = 4; i >= 1; --i) {
        // The four capsules grow by 2 down to 0.5 on each side, all moved 1 down. Each has a
        // quarter of the shadow's alpha, so where all overlap it reaches nearly 0.25 (dark) or
        // 0.08 (light), and it thins out at the rim.
        const double spread = i;
        painter.fillPath(capsule(lens.adjusted(-spread / 2, -spread / 2 + 1, spread / 2, spread / 2 + 1)),
            QColor::fromRgbF(0, 0, 0, float((dark ? 0.25 : 0.08) / 4)));
    }
    painter.fillPath(capsule(lens), dark ? QColor::fromRgbF(1, 1, 1, 0.14f) : QColor::fromRgbF(0, 0, 0, 0.07f));
    QLinearGradient stroke(lens.topLeft(), lens.bottomLeft());
    stroke.setColorAt(0, QColor::fromRgbF(1, 1, 1, dark ? 0.35f : 0.85f));
    stroke.setColorAt(1, QColor::fromRgbF(1, 1, 1, dark ? 0.0f : 0.15f));
    painter.setPen(QPen(QBrush(stroke), 0.75));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(capsule(lens.adjusted(0.375, 0.375, -0.375, -0.375)));
}

HomeToolbar::HomeToolbar(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    // The flags do not matter yet: this list supplies the order, group and action of the buttons,
    // and refresh() below sets their specs.
    const QList<HomeToolbarButtonSpec> specs = homeToolbarButtons(false, false, false);
    for (int group = 0; group < 2; ++group) {
        auto* g = new HomeToolbarGroup(this);
        m_groups.append(g);
        layout->addWidget(g);
    }
    for (const HomeToolbarButtonSpec& spec : specs) {
        // spec.group indexes m_groups, so it must be 0 or 1.
        auto* button = new HomeToolbarButton(m_groups[spec.group]);
        m_groups[spec.group]->addButton(button);
        m_buttons.append(button);
        // Copied because spec refers into a local list that is gone by the time of a click.
        const HomeToolbarAction action = spec.action;
        connect(button, &QAbstractButton::clicked, this, [this, action] {
            switch (action) {
            case HomeToolbarAction::triggerRegroup:
                emit triggerRegroupRequested();
                break;
            case HomeToolbarAction::metadataRepair:
                emit metadataRepairRequested();
                break;
            case HomeToolbarAction::history:
                emit historyRequested();
                break;
            case HomeToolbarAction::help:
                emit helpRequested();
                break;
            case HomeToolbarAction::settings:
                emit settingsRequested();
                break;
            }
        });
    }
    refresh();
}

void HomeToolbar::setRunning(bool running)
{
    m_running = running;
    refresh();
}

void HomeToolbar::setHistoryDisabled(bool disabled)
{
    m_historyDisabled = disabled;
    refresh();
}

void HomeToolbar::setRegroupRunning(bool running)
{
    m_regroupRunning = running;
    refresh();
}

// Pairs specs and buttons by index, while the click handlers keep the action they were built with.
// homeToolbarButtons() must therefore return the same actions in the same order for every flag
// combination, and never more entries than at construction.
void HomeToolbar::refresh()
{
    const QList<HomeToolbarButtonSpec> specs = homeToolbarButtons(m_running, m_historyDisabled, m_regroupRunning);
    for (int i = 0; i < specs.size(); ++i)
        m_buttons[i]->setSpec(specs[i]);
    // Runs after the specs are set, since the frames carry the enabled states that setSpec() may
    // just have changed.
    for (HomeToolbarGroup* group : m_groups)
        group->updateItemFrames();
}

// Matches against the spec each button holds now; the result is null when none has the action.
HomeToolbarButton* HomeToolbar::button(HomeToolbarAction action) const
{
    for (HomeToolbarButton* button : m_buttons)
        if (button->spec().action == action)
            return button;
    return nullptr;
}

} // namespace sorvi
