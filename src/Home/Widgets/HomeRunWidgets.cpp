#include "Home/Widgets/HomeRunWidgets.h"

#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Home/Widgets/HomeSymbols.h"
#include "platform/AccessibilityPreferences.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace sorvi {
namespace {

void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect, rect.height() / 2, rect.height() / 2);
}

QColor primaryColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

} // namespace

// MARK: Bars

RunProgressBar::RunProgressBar(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(accessibleValue());
}

void RunProgressBar::setProgress(double progress)
{
    m_progress = progress;
    setAccessibleName(accessibleValue());
    update();
}

QString RunProgressBar::accessibleValue() const
{
    const double clamped = std::clamp(m_progress, 0.0, 1.0);
    return QString::number(qint64(std::trunc(clamped * 100))) + QLatin1Char('%');
}

void RunProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = primaryColor(this);
    track.setAlphaF(0.1);
    paintCapsule(painter, rect(), track);
    const double width = rect().width() * std::clamp(m_progress, 0.0, 1.0);
    if (width > 0)
        paintCapsule(painter, QRectF(0, 0, width, height()), controlAccentColor());
}

IndeterminateRunBar::IndeterminateRunBar(QWidget* parent)
    : QWidget(parent)
    , m_sweep(new QVariantAnimation(this))
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_sweep->setStartValue(0.0);
    m_sweep->setEndValue(1.0);
    m_sweep->setDuration(1200);
    m_sweep->setEasingCurve(QEasingCurve::InOutQuad);
    m_sweep->setLoopCount(-1);
    connect(m_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_phase = value.toDouble();
        update();
    });
    connect(&platform::accessibilityPreferences(), &platform::AccessibilityPreferences::changed, this,
        &IndeterminateRunBar::restart);
}

void IndeterminateRunBar::setAnimating(bool animating)
{
    if (m_animating == animating)
        return;
    m_animating = animating;
    restart();
}

void IndeterminateRunBar::restart()
{
    m_sweep->stop();
    m_phase = 0;
    if (m_animating && !platform::accessibilityPreferences().reduceMotion())
        m_sweep->start();
    update();
}

void IndeterminateRunBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect(), height() / 2.0, height() / 2.0);
    painter.setClipPath(clip);
    QColor track = primaryColor(this);
    track.setAlphaF(0.1);
    paintCapsule(painter, rect(), track);
    const double w = width();
    const double segment = 0.28 * w;
    const double offset
        = platform::accessibilityPreferences().reduceMotion() ? (w - segment) * 0.5 : (w + segment) * m_phase - segment;
    paintCapsule(painter, QRectF(offset, 0, segment, height()), controlAccentColor());
}

// MARK: Summary

HomeProgressSummary::HomeProgressSummary(QWidget* parent)
    : QWidget(parent)
    , m_count(new QLabel(this))
    , m_message(new QLabel(this))
    , m_caption(new QLabel(this))
    , m_bar(new RunProgressBar(this))
    , m_sweep(new IndeterminateRunBar(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QFont countFont = font();
    countFont.setPixelSize(40);
    countFont.setWeight(QFont::DemiBold);
    m_count->setFont(countFont);
    m_count->setTextFormat(Qt::RichText);
    QFont messageFont = font();
    messageFont.setPixelSize(20);
    messageFont.setWeight(QFont::DemiBold);
    m_message->setFont(messageFont);
    m_message->setTextFormat(Qt::RichText);
    layout->addWidget(m_count);
    layout->addWidget(m_message);
    layout->addWidget(m_sweep);
    layout->addWidget(m_bar);
    m_caption->setAlignment(Qt::AlignRight);
    QFont captionFont = font();
    captionFont.setPixelSize(11);
    m_caption->setFont(captionFont);
    layout->addWidget(m_caption);
    setState({});
}

int HomeProgressSummary::displayedCount(double current, int total)
{
    const int count = int(std::floor(current + 0.0001));
    return total >= 1 ? std::clamp(count, 0, total) : std::max(count, 0);
}

double HomeProgressSummary::barFraction(double current, int total, bool isUpToDate)
{
    if (isUpToDate)
        return 1;
    return total >= 1 ? std::clamp(current / total, 0.0, 1.0) : 0;
}

void HomeProgressSummary::setState(const HomeProgressState& state)
{
    m_state = state;
    const QString countColor
        = state.total < 1 ? QStringLiteral("rgba(128,128,128,0.6)") : palette().color(QPalette::WindowText).name();
    m_count->setText(
        QStringLiteral("<span style=\"color:%1\">%2</span> <span style=\"font-size:18px;color:gray\">/ %3</span>")
            .arg(countColor)
            .arg(displayedCount(state.current, state.total))
            .arg(state.total));
    m_count->setVisible(!state.isPreparing && !state.isUpToDate);
    m_bar->setVisible(!state.isPreparing);
    m_sweep->setVisible(state.isPreparing);
    m_sweep->setAnimating(state.isPreparing && state.renderActive);
    m_bar->setProgress(barFraction(state.current, state.total, state.isUpToDate));
    m_caption->setText(state.isRunning && !state.isPreparing && state.remainingText
            ? localizedString(QStringLiteral("progress_estimated_completion")).arg(*state.remainingText)
            : QStringLiteral(" "));
    updateMessage();
}

void HomeProgressSummary::updateMessage()
{
    if (m_state.isUpToDate) {
        const QString text = localizedStringWithDefault(
            QStringLiteral("home_no_new_tracks"), std::nullopt, QStringLiteral("No new tracks since the last run"));
        m_message->setText(QStringLiteral("<span style=\"color:%1\">&#10004;</span> %2")
                               .arg(controlAccentColor().name(), text.toHtmlEscaped()));
        m_message->setVisible(true);
    } else if (m_state.isPreparing) {
        const QFontMetrics metrics(m_message->font());
        const bool fits = metrics.horizontalAdvance(m_state.preparationText) <= width();
        const QString text = fits ? m_state.preparationText
                                  : metrics.elidedText(m_state.compactPreparationText, Qt::ElideRight, width());
        m_message->setText(text.toHtmlEscaped());
        m_message->setVisible(true);
    } else {
        m_message->setVisible(false);
    }
}

void HomeProgressSummary::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateMessage();
}

// MARK: Transport

HomeTransportControls::HomeTransportControls(QWidget* parent)
    : QWidget(parent)
    , m_run(new QPushButton(this))
    , m_pause(new QPushButton(this))
    , m_stop(new QPushButton(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    for (QPushButton* button : {m_run, m_pause, m_stop}) {
        button->setMinimumHeight(48);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont f = button->font();
        f.setPixelSize(17);
        f.setWeight(QFont::DemiBold);
        button->setFont(f);
        button->setIconSize(QSize(17, 17));
        layout->addWidget(button);
    }
    m_run->setText(localizedString(QStringLiteral("button_run")));
    m_run->setIcon(homeSymbolIcon(QStringLiteral("play.fill"), Qt::white, 17));
    LiquidButtonStyle::applyProminent(m_run, false);
    m_stop->setText(localizedString(QStringLiteral("button_stop")));
    // The platform's run shortcut: Ctrl+Return, only while Run is shown.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (m_run->isVisible() && m_run->isEnabled())
            m_run->click();
    });
    connect(m_run, &QPushButton::clicked, this, &HomeTransportControls::runRequested);
    connect(m_pause, &QPushButton::clicked, this, &HomeTransportControls::pauseResumeRequested);
    connect(m_stop, &QPushButton::clicked, this, &HomeTransportControls::stopRequested);
    setFlags(false, false, false);
}

void HomeTransportControls::setFlags(bool isRunning, bool isPaused, bool isFinalizing)
{
    m_run->setVisible(!isRunning);
    m_pause->setVisible(isRunning);
    m_stop->setVisible(isRunning);
    const bool disabled = isRunning && isFinalizing;
    const QColor primary = palette().color(QPalette::ButtonText);
    m_pause->setText(localizedString(isPaused ? QStringLiteral("button_resume") : QStringLiteral("button_pause")));
    m_pause->setIcon(
        homeSymbolIcon(isPaused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"), primary, 17));
    m_stop->setIcon(homeSymbolIcon(QStringLiteral("stop.fill"), primary, 17));
    for (QPushButton* button : {m_pause, m_stop}) {
        button->setEnabled(!disabled);
        LiquidButtonStyle::apply(button, primary, disabled);
    }
}

// MARK: Settings rows

HomeSettingsGroup::HomeSettingsGroup(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void HomeSettingsGroup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    QColor fill(Qt::white);
    fill.setAlphaF(dark ? 0.06 : 0.42);
    QColor stroke = palette().color(QPalette::WindowText);
    stroke.setAlphaF(dark ? 0.1 : 0.06);
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setBrush(fill);
    painter.setPen(QPen(stroke, 0.5));
    painter.drawRoundedRect(r, 12, 12);
}

HomeSettingRow::HomeSettingRow(const QString& titleKey, const QString& systemImage, QWidget* value, QWidget* parent)
    : QWidget(parent)
    , m_symbol(new QLabel(this))
    , m_title(new QLabel(localizedString(titleKey), this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 0, 14, 0);
    layout->setSpacing(10);
    m_symbol->setFixedWidth(18);
    setSystemImage(systemImage);
    layout->addWidget(m_symbol);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(false);
    layout->addWidget(m_title);
    layout->addSpacing(12);
    layout->addStretch(1);
    if (value)
        layout->addWidget(value);
    setMinimumHeight(40);
}

void HomeSettingRow::setSystemImage(const QString& systemImage)
{
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6);
    m_symbol->setPixmap(homeSymbolIcon(systemImage, secondary, 13).pixmap(13, 13));
}

HomeSettingDivider::HomeSettingDivider(int leadingInset, QWidget* parent)
    : QWidget(parent)
    , m_inset(leadingInset)
{
    setFixedHeight(1);
}

void HomeSettingDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor line = palette().color(QPalette::Mid);
    line.setAlphaF(0.7);
    painter.fillRect(QRect(m_inset, 0, width() - m_inset, 1), line);
}

} // namespace sorvi
