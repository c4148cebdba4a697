#include "Home/Widgets/HomeRunWidgets.h"

#include "Common/Localization.h"
#include "Common/Widgets/ButtonStyles.h"
#include "Home/Widgets/HomeSymbols.h"
#include "platform/AccessibilityPreferences.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QTextCharFormat>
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

// MARK: Fitted text

FittedLabel::FittedLabel(double minimumScale, QWidget* parent)
    : QLabel(parent)
    , m_minimumScale(minimumScale)
    , m_baseFont(font())
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FittedLabel::setFullText(const QString& text)
{
    if (text == m_fullText && !text.isEmpty())
        return;
    m_fullText = text;
    updateGeometry();
    fit();
}

void FittedLabel::setBaseFont(const QFont& font)
{
    m_baseFont = font;
    updateGeometry();
    fit();
}

QSize FittedLabel::sizeHint() const
{
    const QFontMetrics metrics(m_baseFont);
    return {metrics.horizontalAdvance(m_fullText) + 2, metrics.height()};
}

QSize FittedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(m_baseFont);
    return {metrics.horizontalAdvance(QStringLiteral("…")) * 3, metrics.height()};
}

void FittedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void FittedLabel::fit()
{
    QFont font = m_baseFont;
    const int room = std::max(0, contentsRect().width() - 1);
    const double natural = QFontMetricsF(m_baseFont).horizontalAdvance(m_fullText);
    if (natural > room && m_minimumScale < 1 && room > 0) {
        const double scale = std::max(m_minimumScale, room / natural);
        if (m_baseFont.pixelSize() > 0)
            font.setPixelSize(std::max(1, int(std::floor(m_baseFont.pixelSize() * scale))));
        else
            font.setPointSizeF(m_baseFont.pointSizeF() * scale);
    }
    QLabel::setFont(font);
    const QString shown = QFontMetrics(font).elidedText(m_fullText, Qt::ElideRight, room);
    QLabel::setText(shown);
    setToolTip(shown == m_fullText ? QString() : m_fullText);
}

// MARK: Summary

namespace {
// The count's font and its total's, at their pixel sizes.
QFont countFont(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    font.setWeight(QFont::DemiBold);
    return font;
}
QFont totalFont(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    font.setWeight(QFont::Medium);
    return font;
}
} // namespace

RunCountLine::RunCountLine(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RunCountLine::setParts(
    const QString& count, const QString& total, int countPixels, int totalPixels, const QColor& countColor)
{
    if (count == m_count && total == m_total && countPixels == m_countPixels && totalPixels == m_totalPixels
        && countColor == m_countColor && !m_layout.text().isEmpty())
        return;
    m_count = count;
    m_total = total;
    m_countPixels = countPixels;
    m_totalPixels = totalPixels;
    m_countColor = countColor;
    const QFont big = countFont(font(), countPixels);
    QTextCharFormat countFormat;
    countFormat.setFont(big);
    countFormat.setForeground(countColor);
    QTextCharFormat totalFormat;
    totalFormat.setFont(totalFont(font(), totalPixels));
    totalFormat.setForeground(QColor(0x80, 0x80, 0x80));
    // The space is the total's, at its size.
    const QString text = count + QLatin1Char(' ') + total;
    m_layout.setText(text);
    m_layout.setFont(big);
    m_layout.setFormats(
        {{0, int(count.size()), countFormat}, {int(count.size()), int(text.size() - count.size()), totalFormat}});
    m_layout.beginLayout();
    m_layout.createLine();
    m_layout.endLayout();
    setAccessibleName(text);
    update();
}

void RunCountLine::paintEvent(QPaintEvent*)
{
    if (m_layout.lineCount() == 0)
        return;
    const int top = std::max(0, int((height() - m_layout.lineAt(0).height()) / 2));
    QPainter painter(this);
    m_layout.draw(&painter, QPointF(0, top));
}

namespace {
constexpr int CountPixels = 40;
constexpr int TitlePixels = 15; // the title-3 text style
constexpr int CaptionPixels = 11;
// The space between the two parts, and room to spare.
constexpr double CountLineSlack = 16;
} // namespace

HomeProgressSummary::HomeProgressSummary(QWidget* parent)
    : QWidget(parent)
    , m_count(new RunCountLine(this))
    , m_messageIcon(new QLabel(this))
    , m_message(new FittedLabel(0.8, this))
    , m_caption(new FittedLabel(1, this))
    , m_bar(new RunProgressBar(this))
    , m_sweep(new IndeterminateRunBar(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // The headline: the count line, with the up-to-date or preparation
    // message laid over it. The headline keeps the count's height in every
    // state, so nothing below moves between them.
    m_headline = new QWidget(this);
    m_count->setParent(m_headline);
    m_headline->setFixedHeight(QFontMetrics(countFont(font(), CountPixels)).height());
    m_messageBox = new QWidget(m_headline);
    auto* messageRow = new QHBoxLayout(m_messageBox);
    messageRow->setContentsMargins(0, 0, 0, 0);
    messageRow->setSpacing(6);
    m_messageIcon->setParent(m_messageBox);
    m_message->setParent(m_messageBox);
    messageRow->addWidget(m_messageIcon, 0, Qt::AlignVCenter);
    QFont messageFont = font();
    messageFont.setPixelSize(TitlePixels);
    messageFont.setWeight(QFont::DemiBold);
    m_message->setBaseFont(messageFont);
    m_message->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    messageRow->addWidget(m_message, 1, Qt::AlignVCenter);
    layout->addWidget(m_headline);

    auto* barBlock = new QVBoxLayout;
    barBlock->setContentsMargins(0, 0, 0, 0);
    barBlock->setSpacing(6);
    barBlock->addWidget(m_sweep);
    barBlock->addWidget(m_bar);
    m_caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont captionFont = font();
    captionFont.setPixelSize(CaptionPixels);
    m_caption->setBaseFont(captionFont);
    // The caption's text changes with every count. In a box of its own
    // height, without a layout, a new text is only painted: in the block's
    // layout it would lay out the whole window again each time.
    m_captionBox = new QWidget(this);
    m_caption->setParent(m_captionBox);
    m_captionBox->setFixedHeight(m_caption->sizeHint().height());
    m_captionBox->installEventFilter(this);
    QPalette captionPalette = m_caption->palette();
    QColor secondary = captionPalette.color(QPalette::WindowText);
    secondary.setAlphaF(0.6F);
    captionPalette.setColor(QPalette::WindowText, secondary);
    m_caption->setPalette(captionPalette);
    barBlock->addWidget(m_captionBox);
    layout->addLayout(barBlock);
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
    fitCount();
    // Transparent, not gone: the headline keeps its height.
    m_count->setVisible(!state.isPreparing && !state.isUpToDate);
    m_bar->setVisible(!state.isPreparing);
    m_sweep->setVisible(state.isPreparing);
    m_sweep->setAnimating(state.isPreparing && state.renderActive);
    m_bar->setProgress(barFraction(state.current, state.total, state.isUpToDate));
    // A blank keeps the block's height.
    m_caption->setFullText(state.isRunning && !state.isPreparing && state.remainingText
            ? localizedString(QStringLiteral("progress_estimated_completion")).arg(*state.remainingText)
            : QStringLiteral(" "));
    updateMessage();
}

int HomeProgressSummary::neededWidth() const
{
    if (m_messageBox->isVisibleTo(this)) {
        const double text = m_message->sizeHint().width() * (m_state.isUpToDate ? 0.8 : 1.0);
        return int(std::ceil(text)) + (m_messageIcon->isVisibleTo(this) ? TitlePixels + 6 : 0);
    }
    const QFont big = countFont(font(), CountPixels);
    QFont small = font();
    small.setPixelSize(TitlePixels);
    const QString count = QString::number(displayedCount(m_state.current, m_state.total));
    const QString total = QStringLiteral("/ ") + QString::number(m_state.total);
    return int(std::ceil(0.6
        * (QFontMetricsF(big).horizontalAdvance(count) + QFontMetricsF(small).horizontalAdvance(total)
            + CountLineSlack)));
}

void HomeProgressSummary::fitCount()
{
    // The count, then "/ total" smaller; both shrink to 60 % before the line
    // would run out of room.
    const QString count = QString::number(displayedCount(m_state.current, m_state.total));
    const QString total = QStringLiteral("/ ") + QString::number(m_state.total);
    const double natural = QFontMetricsF(countFont(font(), CountPixels)).horizontalAdvance(count)
        + QFontMetricsF(totalFont(font(), TitlePixels)).horizontalAdvance(total) + CountLineSlack;
    const double scale = width() > 0 ? std::clamp(width() / natural, 0.6, 1.0) : 1.0;
    const QColor countColor = m_state.total < 1 ? QColor::fromRgba(QColor::fromRgbF(0.5F, 0.5F, 0.5F, 0.6F).rgba())
                                                : QColor(palette().color(QPalette::WindowText).rgb());
    m_count->setParts(count, total, int(CountPixels * scale), int(TitlePixels * scale), countColor);
}

void HomeProgressSummary::updateMessage()
{
    if (m_state.isUpToDate) {
        m_message->setFullText(localizedStringWithDefault(
            QStringLiteral("home_no_new_tracks"), std::nullopt, QStringLiteral("No new tracks since the last run")));
        m_messageIcon->setPixmap(
            homeSymbolIcon(QStringLiteral("checkmark.circle.fill"), controlAccentColor(), TitlePixels)
                .pixmap(TitlePixels, TitlePixels));
        m_messageIcon->setVisible(true);
        m_messageBox->setVisible(true);
    } else if (m_state.isPreparing) {
        // The short form when the long one does not fit.
        m_message->setFullText(m_state.preparationText);
        if (!m_message->showsAllText() && m_message->width() > 0)
            m_message->setFullText(m_state.compactPreparationText);
        m_messageIcon->setVisible(false);
        m_messageBox->setVisible(true);
    } else {
        m_messageBox->setVisible(false);
    }
}

bool HomeProgressSummary::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_captionBox && event->type() == QEvent::Resize)
        m_caption->setGeometry(m_captionBox->rect());
    return QWidget::eventFilter(watched, event);
}

void HomeProgressSummary::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeHeadline();
}

void HomeProgressSummary::placeHeadline()
{
    const QRect whole(QPoint(0, 0), QSize(width(), m_headline->height()));
    m_count->setGeometry(whole);
    m_messageBox->setGeometry(whole);
    fitCount();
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
    // The platform's run shortcut: Ctrl+Return (and the keypad's Enter), only
    // while Run is shown.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (m_run->isVisible() && m_run->isEnabled())
                m_run->click();
        });
    }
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
    // Called at every refresh of the run column: texts, icons and styles
    // are only rebuilt when what they show changes.
    const Look look{isPaused, disabled, primary.rgba()};
    if (m_look == look)
        return;
    m_look = look;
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
    // Set again at every refresh of the run column: redrawn only on change.
    const std::pair shown{systemImage, secondary.rgba()};
    if (shown == m_shownSymbol)
        return;
    m_shownSymbol = shown;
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
