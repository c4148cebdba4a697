#include "Sharing/RunShareCoordinator.h"

#include "Sharing/RunShareHistoryStore.h"
#include "Sharing/ShareArtworkStore.h"
#include "Sharing/ShareRunArtworkCache.h"

#include <QDateTime>
#include <QtMath>

#include <algorithm>

namespace sorvi {

QRectF fittedShareSheetFrame(const QRectF& parent)
{
    const qreal sx = std::max(parent.width() - 48, 1.0) / 760;
    const qreal sy = std::max(parent.height() - 48, 1.0) / 620;
    const qreal scale = std::min({1.0, sx, sy});
    const qreal width = 760 * scale;
    const qreal height = 620 * scale;
    const qreal x = parent.x() + parent.width() / 2 - width / 2;
    const qreal y = parent.y() + parent.height() / 2 - height / 2;
    const qreal left = std::floor(x);
    const qreal top = std::floor(y);
    return QRectF(QPointF(left, top), QPointF(std::ceil(x + width), std::ceil(y + height)));
}

RunShareCoordinator::Environment RunShareCoordinator::Environment::live()
{
    Environment environment;
    environment.recordHistory = [](const RunShareReport& report) { RunShareHistoryStore::shared().load(report); };
    environment.policy = [] { return storedSharePromptPolicy(); };
    environment.artworkCache = &ShareRunArtworkCache::shared();
    environment.resetArtworkStore = [] { ShareArtworkStore::shared().reset(); };
    return environment;
}

RunShareCoordinator::RunShareCoordinator(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{ }

RunShareCoordinator& RunShareCoordinator::shared()
{
    static RunShareCoordinator* coordinator = new RunShareCoordinator(Environment::live());
    return *coordinator;
}

void RunShareCoordinator::setHost(SharePanelHost* host)
{
    if (m_host)
        m_host->disconnect(this);
    m_host = host;
    if (!host)
        return;
    connect(host, &SharePanelHost::windowEvent, this, &RunShareCoordinator::presentPending, Qt::QueuedConnection);
    connect(host, &SharePanelHost::mainWindowClosing, this, &RunShareCoordinator::dismiss);
    connect(host, &SharePanelHost::panelEnded, this, &RunShareCoordinator::sheetDidEnd);
    connect(host, &QObject::destroyed, this, [this, host] {
        if (m_host == host)
            m_host = nullptr;
    });
}

void RunShareCoordinator::runDidFinish(const RunShareReport& report, bool userStarted, bool activate)
{
    m_latestReport = report;
    emit latestReportChanged();
    // The history learns of every run, whether or not it is offered.
    if (m_environment.recordHistory)
        m_environment.recordHistory(report);
    const SharePromptPolicy policy = m_environment.policy ? m_environment.policy() : SharePromptPolicy::always;
    const bool suppressed
        = policy == SharePromptPolicy::never || (policy == SharePromptPolicy::manualOnly && !userStarted);
    if (suppressed) {
        if (m_environment.artworkCache)
            m_environment.artworkCache->endRun(m_environment.artworkCache->current());
        return;
    }
    present(report, activate, true);
}

void RunShareCoordinator::present(const RunShareReport& report, bool activate, bool animate)
{
    m_pending = SharePresentation{report, activate, animate};
    // Never synchronously: the caller finishes first.
    QMetaObject::invokeMethod(this, &RunShareCoordinator::presentPending, Qt::QueuedConnection);
}

void RunShareCoordinator::presentFromSettings()
{
    RunShareReport report;
    if (m_latestReport) {
        report = *m_latestReport;
    } else {
        report.id = QUuid::createUuid();
        report.completedAt = QDateTime::currentDateTimeUtc();
        report.applied = true;
        report.historical = true;
    }
    present(report, true, false);
}

void RunShareCoordinator::presentPending()
{
    if (!m_pending || m_dismissing || !m_host)
        return;
    const std::optional<SharePanelHost::MainWindow> main = m_host->mainWindow();
    if (!main)
        return;
    if (!main->visible && !m_pending->activate)
        return;
    if (main->minimized) {
        if (!m_pending->activate)
            return;
        m_host->restoreMainWindow();
    }
    if (main->foreignSheet || m_host->repairWindowShowing())
        return;

    const SharePresentation presentation = *m_pending;
    m_pending.reset();
    if (m_environment.artworkCache)
        m_presentedCacheSession = m_environment.artworkCache->current();
    if (presentation.activate)
        m_host->bringMainWindowForward();
    m_host->showPanel(presentation);
}

void RunShareCoordinator::dismiss()
{
    if (!m_host || !m_host->isPanelAttached() || m_dismissing)
        return;
    m_dismissing = true;
    m_host->endPanel();
}

void RunShareCoordinator::sheetDidEnd()
{
    if (m_presentedCacheSession && m_environment.artworkCache)
        m_environment.artworkCache->endRun(*m_presentedCacheSession);
    if (m_environment.resetArtworkStore)
        m_environment.resetArtworkStore();
    m_dismissing = false;
    presentPending();
}

} // namespace sorvi
