#include "Home/Widgets/ContentView.h"

#include "Common/AppEvents.h"
#include "Common/Localization.h"
#include "Home/CollectorHomeSelection.h"
#include "Home/HomeController.h"
#include "Home/HomeRunEngine.h"
#include "Home/HomeRunHooks.h"
#include "Home/Widgets/HomeFocusRing.h"
#include "Home/Widgets/HomePrompts.h"
#include "Home/Widgets/HomeRunColumn.h"
#include "Home/Widgets/MusicTrackDropOverlay.h"
#include "Home/Widgets/Visuals/FrameRateLimiter.h"
#include "Home/Widgets/Visuals/HeaderEmblem.h"
#include "Home/Widgets/Visuals/HomeAmbientBackground.h"
#include "Home/Widgets/Visuals/HomeToolbar.h"
#include "Home/Widgets/Visuals/VinylDiscView.h"
#include "Home/Widgets/Visuals/VinylNowPlayingView.h"
#include "MusicAutomation/MusicSelectionCollector.h"
#include "MusicAutomation/RegroupActivity.h"
#include "MusicAutomation/Widgets/MusicTrackDropView.h"
#include "Prerequisites/AppleDeveloperLaunch.h"
#include "Prerequisites/EnvironmentSetup.h"
#include "Settings/ScheduleSettingsController.h"
#include "Settings/SchedulerControls.h"
#include "Settings/Widgets/ScheduleSheet.h"
#include "Settings/Widgets/SetupSheet.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace sorvi {
namespace {

using Prompt = HomeController::Prompt;

constexpr int HeaderInset = 40;
constexpr int HeaderTop = 22;
constexpr int StageTop = 12;
constexpr int StageBottom = 28;
constexpr int ColumnWidth = 340;
constexpr double MinimumSpacer = 24;

} // namespace

ContentView::ContentView(HomeRunEngine& engine, HomeRunHooks* hooks, ReviewWindowCoordinator& coordinator,
    HomeServices services, QWidget* parent)
    : ContentView(engine, hooks, coordinator, nullptr, std::move(services), parent)
{ }

ContentView::ContentView(HomeRunEngine& engine, HomeRunHooks* hooks, ReviewWindowCoordinator& coordinator,
    HomeSelection& selection, HomeServices services, QWidget* parent)
    : ContentView(engine, hooks, coordinator, &selection, std::move(services), parent)
{ }

ContentView::ContentView(HomeRunEngine& engine, HomeRunHooks* hooks, ReviewWindowCoordinator& coordinator,
    HomeSelection* selection, HomeServices services, QWidget* parent)
    : QWidget(parent)
    , m_hooks(hooks)
{
    setObjectName(QStringLiteral("ContentView"));
    // The window's own collector, with an empty basket.
    m_collector = new MusicSelectionCollector(this);
    if (!selection) {
        m_collectorSelection = std::make_unique<CollectorHomeSelection>(m_collector);
        selection = m_collectorSelection.get();
    }
    m_controller = new HomeController(
        engine, platform::UserDefaults::standard(), *selection, coordinator, std::move(services), this);
    if (hooks)
        hooks->setHomeController(m_controller);
    HomeController* controller = m_controller;

    // The drop target holds the whole content: drags over any part of it
    // that takes no drops itself reach it.
    m_dropView = new MusicTrackDropView({}, this);
    QWidget* content = m_dropView;

    m_background = new HomeAmbientBackground(engine.artworkProvider(), content);

    m_header = new QWidget(content);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(16);
    m_emblem = new HeaderEmblem(m_header);
    // The 64-point emblem at 0.8125: a 52-point slot.
    m_emblem->setFixedSize(52, 52);
    header->addWidget(m_emblem);
    m_title = new QLabel(localizedString(QStringLiteral("app_title")), m_header);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(26);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setToolTip(localizedString(QStringLiteral("app_subtitle")));
    m_title->setAccessibleDescription(localizedString(QStringLiteral("app_subtitle")));
    header->addWidget(m_title);
    header->addStretch(1);
    m_toolbar = new HomeToolbar(m_header);
    header->addWidget(m_toolbar);

    m_stage = new VinylNowPlayingView(engine.artworkProvider(), content);
    m_runColumn = new HomeRunColumn(*m_controller, m_collector, content);
    // Nothing lies between the background and the record: the record paints
    // opaque, over the background's picture, and only it repaints as it turns.
    m_background->addOpaqueCover(m_stage->disc());
    m_stage->disc()->setBackdropSource([this] {
        const QImage& picture = m_background->picture();
        const QPoint at = m_stage->disc()->mapTo(m_dropView, QPoint()) - m_background->pos();
        return VinylDiscView::Backdrop{picture, (QPointF(at) * picture.devicePixelRatio()).toPoint()};
    });

    m_dropOverlay = new MusicTrackDropOverlay(this);
    m_focusRing = new HomeFocusRing(this);
    refreshDropReceiver();
    connect(&engine, &HomeRunEngine::statusChanged, this, &ContentView::refreshDropReceiver);

    connect(m_toolbar, &HomeToolbar::metadataRepairRequested, controller, &HomeController::openMetadataRepair);
    connect(m_toolbar, &HomeToolbar::historyRequested, controller, &HomeController::openModificationHistory);
    connect(
        m_toolbar, &HomeToolbar::triggerRegroupRequested, this, [controller] { controller->triggerQuickRegroup(); });
    connect(m_toolbar, &HomeToolbar::helpRequested, this, [controller] { controller->openHelp(); });
    connect(m_toolbar, &HomeToolbar::settingsRequested, this, [controller] { controller->openSettings(); });
    connect(&RegroupActivity::shared(), &RegroupActivity::isRunningChanged, m_toolbar, &HomeToolbar::setRegroupRunning);
    m_toolbar->setRegroupRunning(RegroupActivity::shared().isRunning());

    connect(&AppEvents::instance(), &AppEvents::windowVisibilityChanged, controller,
        &HomeController::handleWindowVisibilityChange);
    connect(&AppEvents::instance(), &AppEvents::persistentStoreVersionMismatch, controller,
        [controller](const QString& message) { controller->handlePersistentStoreVersionMismatch(message); });
    connect(&PrerequisiteEvents::instance(), &PrerequisiteEvents::openAppleTokenSettingsRequested, controller,
        &HomeController::openSettings);
    connect(m_stage, &VinylNowPlayingView::stageBlockHeightChanged, controller, &HomeController::setStageBlockHeight);
    connect(controller, &HomeController::changed, this, &ContentView::refresh);
    refresh();
}

ContentView::~ContentView()
{
    // Late answers (history, completions) must find a closed window.
    m_controller->windowClosed();
    for (auto& [prompt, dialog] : m_prompts)
        if (dialog)
            dialog->disconnect(this);
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_frameLimiter)
        m_frameLimiter = new FrameRateLimiter(window());
    m_controller->handleAppear();
}

void ContentView::refresh()
{
    HomeRunEngine& engine = m_controller->engine();
    const bool active = m_controller->windowRenderActive();
    m_background->setItem(engine.currentArtwork());
    m_background->setRenderActive(active);
    m_stage->setItem(engine.currentArtwork());
    m_stage->setRunning(engine.isRunning());
    m_stage->setPaused(engine.isPaused());
    m_stage->setRenderActive(active);
    m_toolbar->setRunning(engine.isRunning());
    m_toolbar->setHistoryDisabled(m_controller->isBusy());
    m_dropOverlay->setShown(m_controller->isMusicTrackDropTargeted());
    layoutStage();
    syncPrompts();
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_dropView->setGeometry(rect());
    m_dropOverlay->setGeometry(rect());
    m_background->setGeometry(rect());
    const int headerHeight = std::max(m_header->sizeHint().height(), 52);
    m_header->setGeometry(HeaderInset, HeaderTop, std::max(0, width() - 2 * HeaderInset), headerHeight);
    layoutStage();
}

void ContentView::layoutStage()
{
    const int top = HeaderTop + m_header->height() + StageTop;
    // The stage row: padded on the right only, the record and the side
    // column with a flexible spacer before each.
    const double w = std::max(0, width() - HeaderInset);
    const double h = std::max(0, height() - top - StageBottom);
    const double side = HomeController::recordSize(w, h);
    const double spacer = std::max(MinimumSpacer, (w - side - ColumnWidth) / 2);
    const double stageHeight = std::min(h, double(m_stage->heightForWidth(int(side))));
    m_stage->resize(int(side), int(stageHeight));
    // The column's top lines up with the record's; both are centred in the
    // row as one block.
    const double discTop = m_stage->discTop();
    const double block = m_controller->stageBlockHeight();
    const double columnHeight = std::max(block, double(m_runColumn->contentHeight()));
    const double rowHeight = std::max(stageHeight, discTop + columnHeight);
    const double rowTop = top + std::max(0.0, (h - rowHeight) / 2);
    m_stage->move(int(spacer), int(rowTop));
    m_runColumn->setGeometry(int(spacer + side + spacer), int(rowTop + discTop), ColumnWidth, int(columnHeight));
}

void ContentView::refreshDropReceiver()
{
    HomeController* controller = m_controller;
    m_dropView->setReceiver({controller->isMusicTrackDropEnabled(),
        [controller](bool hovering) { controller->setMusicTrackDropTargeted(hovering); },
        [controller](const MusicTrackDropPayload& payload) { controller->handleTrackDrop(payload); }});
}

QDialog* ContentView::promptDialog(int prompt) const
{
    const auto found = m_prompts.find(prompt);
    return found == m_prompts.end() ? nullptr : found->second.data();
}

QWidget* ContentView::foreignSheet() const
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !widget->isModal() || !widget->parentWidget()
            || widget->parentWidget()->window() != window())
            continue;
        const bool ours = std::any_of(
            m_prompts.begin(), m_prompts.end(), [widget](const auto& entry) { return entry.second == widget; });
        if (!ours)
            return widget;
    }
    return nullptr;
}

void ContentView::awaitSheet(QWidget* sheet)
{
    if (m_awaitedSheet == sheet)
        return;
    if (m_awaitedSheet)
        m_awaitedSheet->removeEventFilter(this);
    m_awaitedSheet = sheet;
    sheet->installEventFilter(this);
    connect(sheet, &QObject::destroyed, this, &ContentView::sheetGone, Qt::QueuedConnection);
}

void ContentView::sheetGone()
{
    if (m_awaitedSheet && m_awaitedSheet->isVisible())
        return;
    if (m_awaitedSheet)
        m_awaitedSheet->removeEventFilter(this);
    m_awaitedSheet.clear();
    syncPrompts();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_awaitedSheet.data() && event->type() == QEvent::Hide)
        QMetaObject::invokeMethod(this, &ContentView::sheetGone, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void ContentView::syncPrompts()
{
    // A sheet of another owner (the share panel) is over the window: the
    // prompts wait for it, as sheets of one window queue, instead of
    // stacking on it.
    for (int p = 0; p <= int(Prompt::trackDropSelection); ++p) {
        const Prompt prompt = Prompt(p);
        QPointer<QDialog>& open = m_prompts[p];
        if (m_controller->isShown(prompt) && !open) {
            if (QWidget* blocker = foreignSheet()) {
                awaitSheet(blocker);
                continue;
            }
            open = makePrompt(p);
            if (!open)
                continue;
            connect(open, &QDialog::finished, this, [this, prompt] {
                m_prompts[int(prompt)].clear();
                m_controller->setShown(prompt, false);
            });
            open->setAttribute(Qt::WA_DeleteOnClose);
            open->open();
        } else if (!m_controller->isShown(prompt) && open) {
            QPointer<QDialog> closing = open;
            open.clear();
            closing->disconnect(this);
            closing->close();
        }
    }
}

QDialog* ContentView::makePrompt(int p)
{
    HomeController* controller = m_controller;
    auto alert = [this](const QString& titleKey, const QString& text) {
        auto* box
            = new QMessageBox(QMessageBox::Information, localizedString(titleKey), text, QMessageBox::NoButton, this);
        box->setWindowModality(Qt::WindowModal);
        return box;
    };
    switch (Prompt(p)) {
    case Prompt::autoRunOnboarding:
        return new AutoRunOnboardingDialog(
            controller->defaults().boolValue(QStringLiteral("ignoreCache")),
            [controller] { controller->enableAutomaticRuns(); },
            [controller] { controller->completeAutoRunOnboarding(); }, this);
    case Prompt::chinaAppleProxy:
        return new ChinaAppleProxyDialog(controller->chinaAppleProxyAlertMessage(), this);
    case Prompt::parserStructure: {
        QMessageBox* box
            = alert(QStringLiteral("parser_structure_alert_title"), controller->parserStructureAlertMessage());
        box->addButton(localizedString(QStringLiteral("button_ok")), QMessageBox::RejectRole);
        return box;
    }
    case Prompt::persistentStoreVersion: {
        QMessageBox* box = alert(
            QStringLiteral("persistent_store_version_alert_title"), controller->persistentStoreVersionAlertMessage());
        box->addButton(localizedString(QStringLiteral("button_ok")), QMessageBox::RejectRole);
        return box;
    }
    case Prompt::noSelection: {
        QMessageBox* box = alert(
            QStringLiteral("alert_no_selection_title"), localizedString(QStringLiteral("alert_no_selection_message")));
        box->addButton(localizedString(QStringLiteral("button_cancel")), QMessageBox::RejectRole);
        QPushButton* run
            = box->addButton(localizedString(QStringLiteral("alert_no_selection_run")), QMessageBox::AcceptRole);
        connect(run, &QPushButton::clicked, controller, &HomeController::runFromNoSelectionAlert);
        return box;
    }
    case Prompt::trackDropSelection: {
        QMessageBox* box = alert(QStringLiteral("drop_tracks_selection_alert_title"),
            localizedString(QStringLiteral("drop_tracks_selection_alert_message")));
        box->addButton(localizedString(QStringLiteral("button_ok")), QMessageBox::RejectRole);
        return box;
    }
    case Prompt::scheduleSheet: {
        SchedulerControls* scheduler = controller->services().scheduler;
        if (!scheduler) {
            controller->openSettings();
            controller->setShown(Prompt::scheduleSheet, false);
            return nullptr;
        }
        auto* editor
            = new ScheduleSettingsController(controller->defaults(), *scheduler, controller->services().applyLoginItem);
        auto* sheet = new ScheduleSheet(*editor, homeScheduleOptions(), this);
        editor->setParent(sheet);
        return sheet;
    }
    case Prompt::setupSheet:
        return new SetupSheet(EnvironmentSetup::shared(), this);
    }
    return nullptr;
}

} // namespace sorvi
