#include "Home/RunnerHomeEngine.h"

#include "Common/Localization.h"
#include "Runner/Runner.h"

namespace sorvi {
namespace {

// The engine keeps its own images; until its artwork download reaches the
// home window the visuals show the caption without an image.
class NoArtworkImages : public ArtworkProvider
{
public:
    std::optional<QImage> cachedImage(const QUrl&) const override { return std::nullopt; }
    void fetchArtwork(const QUrl&, std::function<void(const QImage&)>) override { }
};

} // namespace

RunnerHomeEngine::RunnerHomeEngine(Runner& runner, QObject* parent)
    : HomeRunEngine(parent)
    , m_runner(runner)
    , m_lastHint(runner.latestChinaAppleProxyHintReason())
{
    connect(&runner, &Runner::isRunningChanged, this, [this](bool running) {
        emit isRunningChanged(running);
        noteChange();
    });
    connect(&runner, &Runner::statusChanged, this, [this] {
        emit statusChanged();
        noteChange();
    });
    for (auto signal : {&Runner::isFinalizingChanged, &Runner::isPausedChanged, &Runner::currentChanged,
             &Runner::totalChanged, &Runner::resultsChanged, &Runner::preparationChanged, &Runner::lastErrorChanged})
        connect(&runner, signal, this, &RunnerHomeEngine::noteChange);
    connect(&runner.progressPresentation(), &RunnerProgressPresentation::currentChanged, this,
        &HomeRunEngine::stateChanged);
    connect(&runner.progressPresentation(), &RunnerProgressPresentation::remainingTextChanged, this,
        &HomeRunEngine::stateChanged);
}

void RunnerHomeEngine::noteChange()
{
    const QString hint = m_runner.latestChinaAppleProxyHintReason();
    if (hint != m_lastHint) {
        m_lastHint = hint;
        emit chinaHintChanged();
    }
    emit stateChanged();
}

bool RunnerHomeEngine::isRunning() const { return m_runner.isRunning(); }
bool RunnerHomeEngine::isPaused() const { return m_runner.isPaused(); }
bool RunnerHomeEngine::isFinalizing() const { return m_runner.isFinalizing(); }
RunnerStatus RunnerHomeEngine::status() const { return m_runner.status(); }
RunTrigger RunnerHomeEngine::activeRunTrigger() const { return m_runner.activeRunTrigger(); }
int RunnerHomeEngine::current() const { return m_runner.current(); }
int RunnerHomeEngine::total() const { return m_runner.total(); }
double RunnerHomeEngine::displayedCurrent() const
{
    // Until the engine smooths its count, the presentation may stand still
    // at zero while the plain count moves.
    return std::max(m_runner.progressPresentation().current(), double(m_runner.current()));
}
std::optional<QString> RunnerHomeEngine::remainingText() const
{
    return m_runner.progressPresentation().remainingTextValue();
}
std::optional<ArtworkItem> RunnerHomeEngine::currentArtwork() const { return std::nullopt; }
QString RunnerHomeEngine::latestChinaAppleProxyHintReason() const { return m_runner.latestChinaAppleProxyHintReason(); }
QList<RuntimeIssueRecord> RunnerHomeEngine::latestRunIssues() const { return m_runner.latestRunIssues(); }
QList<DryRunResolveRecord> RunnerHomeEngine::latestDryRunResolves() const { return m_runner.latestDryRunResolves(); }
bool RunnerHomeEngine::lastRunFoundNoLibraryAdditions() const { return m_runner.lastRunFoundNoLibraryAdditions(); }
bool RunnerHomeEngine::lastRunWasApplyChanges() const { return m_runner.lastRunWasApplyChanges(); }
bool RunnerHomeEngine::lastRunWasCancelled() const { return m_runner.lastRunWasCancelled(); }
std::optional<RunConfig> RunnerHomeEngine::lastRunConfig() const { return m_runner.lastRunConfig(); }
bool RunnerHomeEngine::hasCompletedShareReport() const { return m_runner.completedShareReport().has_value(); }
int RunnerHomeEngine::queuedDropCount() const { return 0; }
std::optional<QString> RunnerHomeEngine::dropQueueError() const { return std::nullopt; }

QString RunnerHomeEngine::statusText() const
{
    // The engine's own wording of its state arrives with its status texts;
    // until then the state's plain name.
    const RunnerStatus s = m_runner.status();
    switch (s.kind) {
    case RunnerStatus::Kind::idle:
        return localizedString(QStringLiteral("status_idle"));
    case RunnerStatus::Kind::running:
        return localizedString(QStringLiteral("status_running"));
    case RunnerStatus::Kind::paused:
        return localizedString(QStringLiteral("status_paused"));
    case RunnerStatus::Kind::stopping:
        return localizedString(QStringLiteral("status_stopping"));
    case RunnerStatus::Kind::done:
        return s.exitCode == 0 ? localizedString(QStringLiteral("status_done"))
                               : localizedString(QStringLiteral("status_failed"));
    }
    return {};
}

QString RunnerHomeEngine::preparationStatusText() const { return localizedString(QStringLiteral("status_preparing")); }
QString RunnerHomeEngine::preparationProgressText() const { return preparationStatusText(); }

void RunnerHomeEngine::run(const RunConfig& config, RunTrigger trigger) { m_runner.run(config, trigger); }

void RunnerHomeEngine::enqueueDroppedRun(const RunConfig& config)
{
    // Without the engine's queue a drop runs at once when nothing runs.
    if (!m_runner.isRunning())
        m_runner.run(config, RunTrigger::manual);
}

void RunnerHomeEngine::pause() { }
void RunnerHomeEngine::resume() { }
void RunnerHomeEngine::stop() { m_runner.stop(); }

void RunnerHomeEngine::setWindowRenderActive(bool active) { m_windowRenderActive = active; }
void RunnerHomeEngine::setArtworkCarouselVisible(bool) { }

ArtworkProvider& RunnerHomeEngine::artworkProvider()
{
    static NoArtworkImages none;
    return none;
}

void RunnerHomeEngine::setRunCompletedHandler(RunCompletedHandler handler)
{
    m_runner.onRunCompleted = std::move(handler);
}

void RunnerHomeEngine::setFinalizeWritesHandler(FinalizeWritesHandler handler)
{
    m_runner.finalizeWrites = std::move(handler);
}

} // namespace sorvi
