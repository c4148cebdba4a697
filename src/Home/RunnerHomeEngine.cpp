#include "Home/RunnerHomeEngine.h"

#include "Runner/RunArtworkFetcher.h"
#include "Runner/Runner.h"
#include "Runner/RunnerStatusTexts.h"

#include "Common/Localization.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace sorvi {
namespace {

// The runner's artwork images as the visuals ask for them. A runner given an
// artwork service of its own has no fetcher: then there are no images.
class RunnerArtworkImages final : public ArtworkProvider
{
public:
    explicit RunnerArtworkImages(RunArtworkFetcher* fetcher)
        : m_fetcher(fetcher)
    { }

    std::optional<QImage> cachedImage(const QUrl& url) const override
    {
        return m_fetcher ? m_fetcher->cachedImage(url) : std::nullopt;
    }

    void fetchArtwork(const QUrl& url, std::function<void(const QImage&)> done) override
    {
        if (!m_fetcher)
            return;
        m_fetcher->fetchArtwork(url, [done = std::move(done)](const std::optional<QImage>& image) {
            if (done)
                done(image.value_or(QImage()));
        });
    }

private:
    QPointer<RunArtworkFetcher> m_fetcher;
};

// The runner's texts start with the log level; the window shows the sentence.
QString withoutLevel(QString line)
{
    static const QRegularExpression level(QStringLiteral("^\\s*(ERROR|WARN|INFO):\\s*"));
    return line.remove(level).trimmed();
}

// What a start that launched nothing says, by its outcome; none for the
// outcomes that are not failures (an install that restarts the run, a stop).
std::optional<QString> startFailureText(const QString& outcome, const QStringList& linesBefore, const Runner& runner)
{
    if (outcome == QLatin1String("script_missing"))
        return withoutLevel(localizedString(QStringLiteral("error_script_not_found")));
    if (outcome == QLatin1String("python_missing"))
        return withoutLevel(localizedString(QStringLiteral("error_python_not_found")));
    if (outcome == QLatin1String("blocked_by_regroup"))
        return localizedStringWithDefault(QStringLiteral("regroup_busy"), std::nullopt,
            QStringLiteral("Music is being updated, or a regroup needs recovery. Finish regrouping before starting "
                           "a run."));
    if (outcome == QLatin1String("apple_credential_unavailable") && runner.lastError())
        return withoutLevel(*runner.lastError());
    if (outcome == QLatin1String("launch_failed") || outcome == QLatin1String("apple_credential_unavailable")) {
        for (auto it = linesBefore.crbegin(); it != linesBefore.crend(); ++it)
            if (it->contains(QLatin1String("ERROR:")))
                return withoutLevel(*it);
        return localizedString(QStringLiteral("log_error_failed_to_start_process_format")).arg(outcome);
    }
    return std::nullopt;
}

} // namespace

RunnerHomeEngine::RunnerHomeEngine(Runner& runner, QObject* parent)
    : HomeRunEngine(parent)
    , m_runner(runner)
    , m_artwork(std::make_unique<RunnerArtworkImages>(runner.artworkFetcher()))
    , m_lastHint(runner.latestChinaAppleProxyHintReason())
{
    connect(&runner, &Runner::isRunningChanged, this, [this](bool running) {
        if (running)
            m_startFailure.reset();
        emit isRunningChanged(running);
        noteChange();
    });
    connect(&runner, &Runner::statusChanged, this, [this] {
        emit statusChanged();
        noteChange();
    });
    for (auto signal : {&Runner::isFinalizingChanged, &Runner::isPausedChanged, &Runner::currentChanged,
             &Runner::totalChanged, &Runner::resultsChanged, &Runner::lastErrorChanged, &Runner::queuedDropCountChanged,
             &Runner::dropQueueErrorChanged})
        connect(&runner, signal, this, &RunnerHomeEngine::noteChange);
    // Batch and preparation lines come with almost every chunk of output:
    // the window hears of them once per turn of the event loop.
    connect(&runner, &Runner::preparationChanged, this, [this] {
        if (std::exchange(m_preparationNoteQueued, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_preparationNoteQueued = false;
                noteChange();
            },
            Qt::QueuedConnection);
    });
    connect(&runner.progressPresentation(), &RunnerProgressPresentation::currentChanged, this,
        &HomeRunEngine::stateChanged);
    connect(&runner.progressPresentation(), &RunnerProgressPresentation::remainingTextChanged, this,
        &HomeRunEngine::stateChanged);
    connect(&runner, &Runner::outputLinesAppended, this, &RunnerHomeEngine::readOutcomes);
    if (RunArtworkFetcher* fetcher = runner.artworkFetcher())
        connect(fetcher, &RunArtworkFetcher::currentArtworkChanged, this, &HomeRunEngine::stateChanged);
}

RunnerHomeEngine::~RunnerHomeEngine() = default;

void RunnerHomeEngine::noteChange()
{
    const QString hint = m_runner.latestChinaAppleProxyHintReason();
    if (hint != m_lastHint) {
        m_lastHint = hint;
        emit chinaHintChanged();
    }
    emit stateChanged();
}

void RunnerHomeEngine::readOutcomes(qsizetype appended)
{
    // Every start ends in one outcome line; one with no exit code launched
    // nothing, and the lines before it say why.
    static const QRegularExpression outcomeLine(QStringLiteral("Runner outcome=([a-z_]+), exit_code=unknown"));
    // Lines come in small batches, mostly without an outcome: the whole
    // output is read only for a batch that holds one.
    const QStringList appendedLines = m_runner.newestOutputLines(appended);
    if (std::none_of(appendedLines.cbegin(), appendedLines.cend(),
            [](const QString& line) { return line.contains(QLatin1String("Runner outcome=")); }))
        return;
    const QStringList lines = m_runner.outputLines();
    const qsizetype first = std::max<qsizetype>(0, lines.size() - appended);
    for (qsizetype i = lines.size() - 1; i >= first; --i) {
        const QRegularExpressionMatch match = outcomeLine.match(lines[i]);
        if (!match.hasMatch())
            continue;
        // The lines of this start: back to the outcome of the one before.
        qsizetype start = i;
        while (start > 0 && !lines[start - 1].contains(QLatin1String("Runner outcome=")))
            --start;
        const std::optional<QString> failure
            = startFailureText(match.captured(1), lines.mid(start, i - start), m_runner);
        if (failure && !m_runner.isRunning() && failure != m_startFailure) {
            m_startFailure = failure;
            emit stateChanged();
        }
        return;
    }
}

bool RunnerHomeEngine::isRunning() const { return m_runner.isRunning(); }
bool RunnerHomeEngine::isPaused() const { return m_runner.isPaused(); }
bool RunnerHomeEngine::isFinalizing() const { return m_runner.isFinalizing(); }
RunnerStatus RunnerHomeEngine::status() const { return m_runner.status(); }
RunTrigger RunnerHomeEngine::activeRunTrigger() const { return m_runner.activeRunTrigger(); }
int RunnerHomeEngine::current() const { return m_runner.current(); }
int RunnerHomeEngine::total() const { return m_runner.total(); }
double RunnerHomeEngine::displayedCurrent() const { return m_runner.progressPresentation().current(); }
std::optional<QString> RunnerHomeEngine::remainingText() const
{
    return m_runner.progressPresentation().remainingTextValue();
}
std::optional<ArtworkItem> RunnerHomeEngine::currentArtwork() const
{
    const RunArtworkFetcher* fetcher = m_runner.artworkFetcher();
    return fetcher ? fetcher->currentArtwork() : std::nullopt;
}
QString RunnerHomeEngine::latestChinaAppleProxyHintReason() const { return m_runner.latestChinaAppleProxyHintReason(); }
QList<RuntimeIssueRecord> RunnerHomeEngine::latestRunIssues() const { return m_runner.latestRunIssues(); }
QList<DryRunResolveRecord> RunnerHomeEngine::latestDryRunResolves() const { return m_runner.latestDryRunResolves(); }
bool RunnerHomeEngine::lastRunFoundNoLibraryAdditions() const { return m_runner.lastRunFoundNoLibraryAdditions(); }
bool RunnerHomeEngine::lastRunWasApplyChanges() const { return m_runner.lastRunWasApplyChanges(); }
bool RunnerHomeEngine::lastRunWasCancelled() const { return m_runner.lastRunWasCancelled(); }
std::optional<RunConfig> RunnerHomeEngine::lastRunConfig() const { return m_runner.lastRunConfig(); }
bool RunnerHomeEngine::hasCompletedShareReport() const { return m_runner.completedShareReport().has_value(); }
int RunnerHomeEngine::queuedDropCount() const { return m_runner.queuedDropCount(); }
std::optional<QString> RunnerHomeEngine::dropQueueError() const { return m_runner.dropQueueError(); }
std::optional<QString> RunnerHomeEngine::startFailure() const { return m_startFailure; }

QString RunnerHomeEngine::statusText() const { return runnerStatusText(RunnerTextState::of(m_runner)); }
QString RunnerHomeEngine::preparationStatusText() const
{
    return runnerPreparationStatusText(RunnerTextState::of(m_runner));
}
QString RunnerHomeEngine::preparationProgressText() const
{
    return runnerPreparationProgressText(RunnerTextState::of(m_runner));
}

void RunnerHomeEngine::run(const RunConfig& config, RunTrigger trigger) { m_runner.run(config, trigger); }
void RunnerHomeEngine::enqueueDroppedRun(const RunConfig& config) { m_runner.enqueueDroppedRun(config); }
void RunnerHomeEngine::pause() { m_runner.pause(); }
void RunnerHomeEngine::resume() { m_runner.resume(); }
void RunnerHomeEngine::stop() { m_runner.stop(); }

void RunnerHomeEngine::setWindowRenderActive(bool active) { m_runner.setWindowRenderActive(active); }
void RunnerHomeEngine::setArtworkCarouselVisible(bool visible) { m_runner.setArtworkCarouselVisible(visible); }
ArtworkProvider& RunnerHomeEngine::artworkProvider() { return *m_artwork; }

void RunnerHomeEngine::setRunCompletedHandler(RunCompletedHandler handler)
{
    m_runner.onRunCompleted = std::move(handler);
}

void RunnerHomeEngine::setFinalizeWritesHandler(FinalizeWritesHandler handler)
{
    m_runner.finalizeWrites = std::move(handler);
}

} // namespace sorvi
