#include "Home/Widgets/HomeRunColumn.h"

#include "Common/Localization.h"
#include "Common/Widgets/SorviSlidingChoice.h"
#include "Home/HomeController.h"
#include "Home/HomeRunEngine.h"
#include "Home/Widgets/HomeRunWidgets.h"
#include "Home/Widgets/HomeSymbols.h"

#include "MusicAutomation/Widgets/HomeSelectionCollectorRow.h"
#include "platform/UserDefaults.h"
#include <algorithm>

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace sorvi {
namespace {

bool storedBool(const platform::UserDefaults& defaults, const QString& key, bool fallback)
{
    return defaults.contains(key) ? defaults.boolValue(key) : fallback;
}

// The automatic-run row: the whole rectangle is the button, reached by Tab
// and pressed with Space, Return or the keypad's Enter too.
class ClickableRow : public QWidget
{
public:
    explicit ClickableRow(QWidget* parent)
        : QWidget(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
    }
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && onClick) {
            onClick();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

} // namespace

HomeRunColumn::HomeRunColumn(HomeController& controller, MusicSelectionCollector* collector, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Status row: the status line (and the dropped-run line) beside the
    // progress summary.
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    auto* statusColumn = new QVBoxLayout;
    statusColumn->setSpacing(8);
    m_status = new FittedLabel(1, this);
    QFont statusFont = font();
    statusFont.setPixelSize(11);
    statusFont.setWeight(QFont::DemiBold);
    statusFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    m_status->setBaseFont(statusFont);
    m_status->setObjectName(QStringLiteral("homeStatusLine"));
    statusColumn->addWidget(m_status);
    m_dropQueue = new QLabel(this);
    m_dropQueue->setWordWrap(true);
    statusColumn->addWidget(m_dropQueue);
    statusColumn->addStretch(1);
    statusRow->addLayout(statusColumn, 0);
    m_summary = new HomeProgressSummary(this);
    statusRow->addWidget(m_summary, 1);
    column->addLayout(statusRow);

    // Why the last start launched nothing, in full, under the status row.
    m_startFailure = new QLabel(this);
    m_startFailure->setObjectName(QStringLiteral("homeStartFailure"));
    m_startFailure->setWordWrap(true);
    m_startFailure->setTextFormat(Qt::PlainText);
    m_startFailure->setStyleSheet(QStringLiteral("color: #c0392b"));
    m_startFailure->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    column->addWidget(m_startFailure);

    m_transport = new HomeTransportControls(this);
    m_transport->setMaximumHeight(64);
    column->addWidget(m_transport);
    connect(m_transport, &HomeTransportControls::runRequested, &controller, &HomeController::startManualRun);
    connect(m_transport, &HomeTransportControls::pauseResumeRequested, &controller, &HomeController::togglePause);
    connect(m_transport, &HomeTransportControls::stopRequested, &controller, &HomeController::stop);

    // Options card.
    auto* card = new HomeSettingsGroup(this);
    auto* cardLayout = static_cast<QVBoxLayout*>(card->layout());
    const platform::UserDefaults& defaults = controller.defaults();
    m_writeMode = new SorviSlidingChoice({{false, localizedString(QStringLiteral("pill_dry_run"))},
                                             {true, localizedString(QStringLiteral("pill_apply_changes"))}},
        storedBool(defaults, QStringLiteral("applyChanges"), true), localizedString(QStringLiteral("home_write_mode")));
    m_scope = new SorviSlidingChoice({{false, localizedString(QStringLiteral("home_scope_selection"))},
                                         {true, localizedString(QStringLiteral("toggle_all_library"))}},
        storedBool(defaults, QStringLiteral("allLibrary"), true), localizedString(QStringLiteral("home_scope")));
    connect(m_writeMode, &SorviSlidingChoice::selectionChanged, &controller,
        [this](const QVariant& value) { m_controller.setApplyChanges(value.toBool()); });
    connect(m_scope, &SorviSlidingChoice::selectionChanged, &controller,
        [this](const QVariant& value) { m_controller.setAllLibrary(value.toBool()); });
    m_choicesHost = new QWidget(card);
    new QGridLayout(m_choicesHost);
    cardLayout->addWidget(m_choicesHost);
    m_selectionDivider = new HomeSettingDivider(42, card);
    cardLayout->addWidget(m_selectionDivider);
    // The collector row, inset like the setting rows.
    m_selectionHost = new QWidget(card);
    auto* selectionLayout = new QHBoxLayout(m_selectionHost);
    selectionLayout->setContentsMargins(14, 0, 14, 0);
    m_selectionRow = new HomeSelectionCollectorRow(collector, m_selectionHost);
    selectionLayout->addWidget(m_selectionRow);
    m_selectionHost->setMinimumHeight(40);
    cardLayout->addWidget(m_selectionHost);
    cardLayout->addWidget(new HomeSettingDivider(42, card));
    auto* autoRun = new ClickableRow(card);
    autoRun->onClick = [this] { m_controller.setShown(HomeController::Prompt::scheduleSheet, true); };
    auto* autoLayout = new QHBoxLayout(autoRun);
    autoLayout->setContentsMargins(0, 0, 0, 0);
    auto* valueBox = new QWidget;
    auto* valueLayout = new QHBoxLayout(valueBox);
    valueLayout->setContentsMargins(0, 0, 0, 0);
    valueLayout->setSpacing(6);
    m_autoRunValue = new QLabel;
    valueLayout->addWidget(m_autoRunValue);
    auto* chevron = new QLabel;
    chevron->setPixmap(homeSymbolIcon(QStringLiteral("chevron.right"), Qt::gray, 10).pixmap(10, 10));
    valueLayout->addWidget(chevron);
    autoLayout->addWidget(new HomeSettingRow(QStringLiteral("pill_auto_run_on"), QStringLiteral("clock"), valueBox));
    autoRun->setCursor(Qt::PointingHandCursor);
    autoRun->setAccessibleName(localizedString(QStringLiteral("pill_auto_run_on")));
    m_autoRun = autoRun;
    cardLayout->addWidget(autoRun);
    column->addWidget(card);

    m_card = card;
    column->addStretch(1);
    // Laid over the column below the card: it takes no room of its own.
    m_dropError = new QLabel(this);
    m_dropError->setWordWrap(true);
    m_dropError->setStyleSheet(QStringLiteral("color: #c0392b"));

    placeChoices();
    connect(&controller, &HomeController::changed, this, &HomeRunColumn::refresh);
    refresh();
}

void HomeRunColumn::placeChoices()
{
    // The wide form when a row holds its title and the whole choice.
    const QFontMetrics metrics(font());
    const int titles = std::max(metrics.horizontalAdvance(localizedString(QStringLiteral("home_write_mode"))),
        metrics.horizontalAdvance(localizedString(QStringLiteral("home_scope"))));
    // The chosen option is drawn bold: room for that beyond the plain measure.
    const int choices = int(std::max(m_writeMode->sizeHint().width(), m_scope->sizeHint().width()) * 1.15);
    m_writeMode->setMinimumWidth(choices);
    m_scope->setMinimumWidth(choices);
    const int needed = 14 + 18 + 10 + titles + 12 + choices + 14;
    const bool compact = width() > 0 && width() < needed;
    if (compact == m_compact && m_writeRow)
        return;
    m_compact = compact;
    auto* grid = static_cast<QGridLayout*>(m_choicesHost->layout());
    m_writeMode->setParent(m_choicesHost);
    m_scope->setParent(m_choicesHost);
    while (QLayoutItem* item = grid->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    grid->setContentsMargins(0, 0, 0, 0);
    const bool apply = storedBool(m_controller.defaults(), QStringLiteral("applyChanges"), true);
    const bool all = storedBool(m_controller.defaults(), QStringLiteral("allLibrary"), true);
    const QString writeSymbol
        = apply ? QStringLiteral("square.and.pencil") : QStringLiteral("doc.text.magnifyingglass");
    const QString scopeSymbol = all ? QStringLiteral("music.note.list") : QStringLiteral("music.note");
    if (!compact) {
        m_writeRow = new HomeSettingRow(QStringLiteral("home_write_mode"), writeSymbol, m_writeMode);
        m_scopeRow = new HomeSettingRow(QStringLiteral("home_scope"), scopeSymbol, m_scope);
        grid->addWidget(m_writeRow, 0, 0);
        grid->addWidget(m_scopeRow, 1, 0);
    } else {
        m_writeRow = new HomeSettingRow(QStringLiteral("home_write_mode"), writeSymbol, nullptr);
        m_scopeRow = new HomeSettingRow(QStringLiteral("home_scope"), scopeSymbol, nullptr);
        // Each choice under its label, inset like the rows.
        auto inset = [](QWidget* choice) {
            auto* box = new QWidget;
            auto* layout = new QHBoxLayout(box);
            layout->setContentsMargins(14, 0, 14, 8);
            layout->addWidget(choice);
            return box;
        };
        grid->addWidget(m_writeRow, 0, 0);
        grid->addWidget(inset(m_writeMode), 1, 0);
        grid->addWidget(m_scopeRow, 2, 0);
        grid->addWidget(inset(m_scope), 3, 0);
    }
    m_writeMode->show();
    m_scope->show();
    // Placed anew, the choices went to the end of the focus chain: Tab
    // keeps reading order, after the run controls and before the rows below.
    QWidget* lastRunControl = m_transport;
    for (QWidget* next = m_transport->nextInFocusChain(); m_transport->isAncestorOf(next);
         next = next->nextInFocusChain())
        lastRunControl = next;
    QWidget::setTabOrder(lastRunControl, m_writeMode);
    QWidget::setTabOrder(m_writeMode, m_scope);
}

void HomeRunColumn::refresh()
{
    HomeRunEngine& engine = m_controller.engine();
    const QString status = m_controller.statusText();
    m_status->setFullText(status.toUpper());
    m_status->setToolTip(status);
    const QString failure = m_controller.startFailureText();
    m_startFailure->setText(failure);
    m_startFailure->setVisible(!failure.isEmpty());
    QPalette statusPalette = palette();
    QColor statusColor = statusPalette.color(QPalette::WindowText);
    if (!engine.isRunning())
        statusColor.setAlphaF(0.6);
    statusPalette.setColor(QPalette::WindowText, statusColor);
    m_status->setPalette(statusPalette);

    const QString queue = m_controller.dropQueueText();
    m_dropQueue->setText(queue);
    m_dropQueue->setVisible(!queue.isEmpty());
    const std::optional<QString> dropError = engine.dropQueueError();
    m_dropError->setText(dropError.value_or(QString()));
    m_dropError->setVisible(dropError.has_value());
    placeDropError();

    HomeProgressState progress;
    progress.current = engine.displayedCurrent();
    progress.remainingText = engine.remainingText();
    progress.total = engine.total();
    progress.isRunning = engine.isRunning();
    progress.isPreparing = m_controller.isPreparing();
    progress.isUpToDate = m_controller.isUpToDate();
    progress.preparationText = engine.preparationStatusText();
    progress.compactPreparationText = engine.preparationProgressText();
    progress.renderActive = m_controller.windowRenderActive();
    m_summary->setState(progress);
    fitStatusRow();

    m_transport->setFlags(engine.isRunning(), engine.isPaused(), engine.isFinalizing());

    const platform::UserDefaults& defaults = m_controller.defaults();
    const bool apply = storedBool(defaults, QStringLiteral("applyChanges"), true);
    const bool all = storedBool(defaults, QStringLiteral("allLibrary"), true);
    m_writeMode->setSelection(apply);
    m_scope->setSelection(all);
    m_writeMode->setEnabled(!m_controller.isBusy());
    m_scope->setEnabled(!m_controller.isBusy());
    if (m_writeRow) {
        m_writeRow->setSystemImage(
            apply ? QStringLiteral("square.and.pencil") : QStringLiteral("doc.text.magnifyingglass"));
        m_scopeRow->setSystemImage(all ? QStringLiteral("music.note.list") : QStringLiteral("music.note"));
    }
    // The collector row (and its divider) shows with the selection scope; the
    // collector keeps its basket while it is hidden.
    m_selectionDivider->setVisible(!all);
    m_selectionHost->setVisible(!all);
    m_selectionRow->setLocked(m_controller.isBusy());
    m_autoRunValue->setText(
        localizedString(defaults.boolValue(QStringLiteral("scheduleEnabled")) ? QStringLiteral("label_on")
                                                                              : QStringLiteral("label_off")));
}

void HomeRunColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChoices();
    fitStatusRow();
    placeDropError();
}

void HomeRunColumn::fitStatusRow()
{
    // The status line takes what it needs as long as the summary's headline
    // still shows whole; then it is the one cut at its end.
    m_status->setMaximumWidth(std::max(60, width() - 8 - m_summary->neededWidth()));
}

void HomeRunColumn::placeDropError()
{
    const int top = m_card->geometry().bottom() + 1 + 10;
    m_dropError->setGeometry(0, top, width(), m_dropError->heightForWidth(width()));
    m_dropError->raise();
}

int HomeRunColumn::contentHeight() const
{
    // What the column needs laid out, the drop error under the card included.
    const int laidOut = layout()->minimumSize().height();
    return m_dropError->isVisible() ? laidOut + 10 + m_dropError->heightForWidth(width()) : laidOut;
}

} // namespace sorvi
