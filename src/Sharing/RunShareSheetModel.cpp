#include "Sharing/RunShareSheetModel.h"

#include "Common/Localization.h"
#include "Sharing/PosterExampleSelection.h"
#include "Sharing/ShareChartIndex.h"
#include "Sharing/ShareDestinationServices.h"
#include "Sharing/ShareTexts.h"
#include "platform/TimerService.h"

#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace sorvi {

namespace {

QString uiText(const QString& key) { return localizedShareString(key, storedLanguageCode()); }

// Calls back on the context's thread once the future is done; a future that
// ends without a result answers T{}. Nothing is called once the context is
// gone.
template <typename T, typename F> void whenReady(QFuture<T> future, QObject* context, F&& callback)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, context, [watcher, callback = std::forward<F>(callback)]() mutable {
            watcher->deleteLater();
            const QFuture<T> done = watcher->future();
            callback(done.resultCount() > 0 ? done.result() : T{});
        });
    watcher->setFuture(future);
}

// The examples a preparation shows: by the chart index when there is one,
// else the three most recently written.
QList<ShareRestorationExample> chooseExamples(
    const QList<ShareRestorationExample>& examples, const QDateTime& now, const std::optional<ShareChartIndex>& index)
{
    if (index)
        return selectPosterExamples(examples, now, *index);
    QList<ShareRestorationExample> latest = examples;
    std::stable_sort(latest.begin(), latest.end(),
        [](const ShareRestorationExample& a, const ShareRestorationExample& b) { return a.updatedAt > b.updatedAt; });
    if (latest.size() > 3)
        latest.resize(3);
    return latest;
}

// A path under the home folder as the user would type it.
QString homeRelative(const QString& path)
{
    const QString home = QDir::homePath();
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

// The poster file's bytes when they are an image; empty otherwise.
QByteArray readPosterImage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return QImage::fromData(bytes).isNull() ? QByteArray() : bytes;
}

} // namespace

RunShareSheetSources RunShareSheetSources::live(
    RunShareHistoryStore& history, std::function<QFuture<std::optional<QByteArray>>(const QString&)> fetch)
{
    RunShareSheetSources sources;
    // The sheet is where the user learns what became of an unreadable
    // history file.
    sources.loadHistory = [&history](const RunShareReport& report) { return history.load(report, true); };
    sources.availableIndex = [] { return ShareChartIndexStore::shared().availableIndex(); };
    sources.refreshIndex = [] { return ShareChartIndexStore::shared().refresh(); };
    sources.artwork = [fetch = std::move(fetch)](const QString& url) {
        return fetch(url).then(QtFuture::Launch::Async, [](const std::optional<QByteArray>& bytes) {
            std::optional<QImage> image;
            if (bytes) {
                QImage decoded = QImage::fromData(*bytes);
                if (!decoded.isNull())
                    image = std::move(decoded);
            }
            return image;
        });
    };
    sources.now = [] { return QDateTime::currentDateTimeUtc(); };
    sources.applicationActive = [] {
        return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
            && QGuiApplication::applicationState() == Qt::ApplicationActive;
    };
    sources.exportEnvironment = PosterExportEnvironment::live();
    return sources;
}

RunShareSheetModel::RunShareSheetModel(RunShareReport report, RunShareSheetSources sources,
    ShareDestinationServices* services, bool detectedInChina, const ShareRegionContext& region, QObject* parent)
    : QObject(parent)
    , m_report(std::move(report))
    , m_sources(std::move(sources))
    , m_services(services)
    , m_destinations(shareDestinations(region, detectedInChina))
    , m_language(posterLanguage(region))
{ }

RunShareSheetModel::~RunShareSheetModel() = default;

bool RunShareSheetModel::alive(quint64 generation, const QString& scope) const
{
    return !m_closed && generation == m_generation && scope == m_scope;
}

void RunShareSheetModel::start()
{
    if (m_started || m_closed)
        return;
    m_started = true;
    loadScope();
}

void RunShareSheetModel::setScope(const QString& scope)
{
    if (m_closed || scope == m_scope || (scope != u"history" && scope != u"run"))
        return;
    m_scope = scope;
    ++m_generation;
    emit changed();
    if (m_started)
        loadScope();
}

void RunShareSheetModel::setLanguage(const QString& language)
{
    if (language == m_language || !posterLanguages().contains(language))
        return;
    m_language = language;
    resetExportState();
    emit changed();
    emit posterChanged();
}

void RunShareSheetModel::close()
{
    m_closed = true;
    ++m_generation;
    m_copyTimer.reset();
    m_inFlight.reset();
}

bool RunShareSheetModel::isPreviewReady() const
{
    return m_selectedReport && m_selectedScope == m_scope && !m_loading && !m_historyError;
}

QString RunShareSheetModel::shareText() const
{
    return shareCaption(m_selectedReport ? *m_selectedReport : m_report, m_language);
}

RunSharePoster RunShareSheetModel::previewPoster() const
{
    RunSharePoster poster;
    poster.report = m_selectedReport ? *m_selectedReport : m_report;
    poster.language = m_language;
    poster.artwork = m_artwork;
    poster.loadingArtworkIDs = m_loadingArtworkIDs;
    poster.placeholder = !m_selectedReport;
    return poster;
}

void RunShareSheetModel::forgetExport()
{
    m_export.exportedPath.reset();
    ++m_posterRevision;
}

void RunShareSheetModel::resetExportState()
{
    forgetExport();
    m_export.status.clear();
}

void RunShareSheetModel::clearPreparingStatus()
{
    if (!m_loading && m_export.status == uiText(QStringLiteral("preparing")))
        m_export.status.clear();
}

void RunShareSheetModel::loadScope()
{
    const quint64 generation = m_generation;
    const QString scope = m_scope;
    m_historyError = false;
    m_export.status.clear();
    m_copyConfirmation.reset();
    m_copyTimer.reset();
    forgetExport();
    emit changed();

    if (scope == u"history" && !m_historyReport) {
        whenReady(
            m_sources.loadHistory(m_report), this, [this, generation, scope](const RunShareHistoryStore::Load& load) {
                // Told once, whatever scope is shown by now.
                if (!load.setAsideAs.isEmpty() && !m_closed) {
                    m_export.exportError = false;
                    m_export.status = uiText(QStringLiteral("history_set_aside")).arg(homeRelative(load.setAsideAs));
                    emit changed();
                }
                if (!alive(generation, scope))
                    return;
                if (!load.report) {
                    m_historyError = true;
                    m_loading = false;
                    emit changed();
                    return;
                }
                m_historyReport = load.report;
                continueLoad(generation, scope);
            });
        return;
    }
    continueLoad(generation, scope);
}

void RunShareSheetModel::continueLoad(quint64 generation, const QString& scope)
{
    const RunShareReport shown = scope == u"history" ? *m_historyReport : m_report;
    whenReady(
        m_sources.availableIndex(), this, [this, generation, scope, shown](std::optional<ShareChartIndex> offline) {
            if (!alive(generation, scope))
                return;
            // The refresh may use the network; the preview does not wait for it.
            QFuture<std::optional<ShareChartIndex>> refreshed = m_sources.refreshIndex();
            prepare(shown, scope, offline, generation, [this, generation, scope, shown, offline, refreshed] {
                if (!alive(generation, scope))
                    return;
                whenReady(
                    refreshed, this, [this, generation, scope, shown, offline](std::optional<ShareChartIndex> index) {
                        if (!alive(generation, scope))
                            return;
                        prepare(shown, scope, index ? index : offline, generation, {});
                    });
            });
        });
}

void RunShareSheetModel::prepare(const RunShareReport& report, const QString& scope,
    const std::optional<ShareChartIndex>& index, quint64 generation, std::function<void()> done)
{
    // Ranking a long history against the index is work for a worker.
    const QDateTime now = m_sources.now ? m_sources.now() : QDateTime::currentDateTimeUtc();
    QFuture<QList<ShareRestorationExample>> chosen
        = QtConcurrent::run([examples = report.examples, now, index] { return chooseExamples(examples, now, index); });
    whenReady(chosen, this,
        [this, report, scope, generation, done = std::move(done)](const QList<ShareRestorationExample>& examples) {
            if (!alive(generation, scope))
                return;
            publish(report, scope, examples, generation, done);
        });
}

void RunShareSheetModel::publish(const RunShareReport& report, const QString& scope,
    const QList<ShareRestorationExample>& chosen, quint64 generation, std::function<void()> done)
{
    // Nothing would change: the preview and its exported file stay.
    if (m_selectedScope == scope && m_selectedReport && exampleArraysEqual(m_selectedReport->examples, chosen)
        && !m_loading) {
        if (done)
            done();
        return;
    }
    m_artwork.clear();
    QList<ShareRestorationExample> missing;
    for (const ShareRestorationExample& example : chosen) {
        if (!example.artworkURL)
            continue;
        if (const auto cached = m_artworkCache.constFind(*example.artworkURL); cached != m_artworkCache.cend())
            m_artwork.insert(example.id, *cached);
        else
            missing.append(example);
    }
    m_loadingArtworkIDs.clear();
    for (const ShareRestorationExample& example : std::as_const(missing))
        m_loadingArtworkIDs.insert(example.id);
    m_loading = !m_loadingArtworkIDs.isEmpty();
    clearPreparingStatus();
    forgetExport();
    RunShareReport shown;
    shown.id = QUuid::createUuid();
    shown.completedAt = report.completedAt;
    shown.changedTrackCount = report.changedTrackCount;
    shown.applied = report.applied;
    shown.changedIDs = report.changedIDs;
    shown.historical = report.historical;
    shown.examples = chosen;
    m_selectedReport = shown;
    m_selectedScope = scope;
    emit changed();
    emit posterChanged();

    if (missing.isEmpty()) {
        if (done)
            done();
        return;
    }
    auto remaining = std::make_shared<qsizetype>(missing.size());
    for (const ShareRestorationExample& example : std::as_const(missing)) {
        whenReady(m_sources.artwork(*example.artworkURL), this,
            [this, generation, scope, remaining, done, id = example.id, url = *example.artworkURL](
                const std::optional<QImage>& image) {
                if (!alive(generation, scope))
                    return;
                if (image && !image->isNull()) {
                    m_artwork.insert(id, *image);
                    m_artworkCache.insert(url, *image);
                }
                m_loadingArtworkIDs.remove(id);
                forgetExport();
                m_loading = !m_loadingArtworkIDs.isEmpty();
                clearPreparingStatus();
                emit changed();
                emit posterChanged();
                if (--*remaining == 0 && done)
                    done();
            });
    }
}

void RunShareSheetModel::exportPoster(std::function<void(std::optional<QString>)> done)
{
    if (m_closed)
        return;
    if (!isPreviewReady()) {
        // Says why: the history could not be read, or artwork is on its way.
        sorvi::exportPoster(previewPoster(), false, m_historyError, m_export, m_sources.exportEnvironment);
        emit changed();
        if (done)
            done(std::nullopt);
        return;
    }
    if (m_inFlight && m_inFlight->revision == m_posterRevision) {
        m_inFlight->waiting.append(std::move(done));
        return;
    }
    m_inFlight = InFlightExport{m_posterRevision, {std::move(done)}};
    RunSharePoster poster = previewPoster();
    poster.loadingArtworkIDs.clear();
    const PosterExportState before = m_export;
    const quint64 revision = m_posterRevision;
    QFuture<std::pair<std::optional<QString>, PosterExportState>> work
        = QtConcurrent::run([poster, before, environment = m_sources.exportEnvironment] {
              PosterExportState state = before;
              std::optional<QString> path = sorvi::exportPoster(poster, true, false, state, environment);
              return std::make_pair(path, state);
          });
    whenReady(work, this, [this, revision](const std::pair<std::optional<QString>, PosterExportState>& result) {
        if (m_closed || !m_inFlight || m_inFlight->revision != revision)
            return;
        const auto waiting = std::move(m_inFlight->waiting);
        m_inFlight.reset();
        const auto& [path, state] = result;
        m_export.exportError = state.exportError;
        if (!path)
            m_export.status = state.status;
        // A file of a poster changed meanwhile is handed out, not kept.
        if (path && revision == m_posterRevision)
            m_export.exportedPath = path;
        emit changed();
        for (const auto& callback : waiting) {
            if (callback)
                callback(path);
        }
    });
}

void RunShareSheetModel::setStatus(const QString& key, bool error)
{
    m_export.exportError = error;
    m_export.status = key.isEmpty() ? QString() : uiText(key);
    emit changed();
}

void RunShareSheetModel::copyPosterToClipboard(std::function<void(bool)> done)
{
    exportPoster([this, done](std::optional<QString> path) {
        if (!path) {
            if (done)
                done(false);
            return;
        }
        const quint64 generation = m_generation;
        whenReady(QtConcurrent::run(readPosterImage, *path), this, [this, generation, done](const QByteArray& png) {
            if (m_closed || generation != m_generation)
                return;
            const bool copied = !png.isEmpty() && m_services && m_services->copyToClipboard(png, shareText());
            if (copied) {
                showCopyConfirmation();
                setStatus(QStringLiteral("copied"), false);
            } else {
                setStatus(QStringLiteral("copy_error"), true);
            }
            if (done)
                done(copied);
        });
    });
}

void RunShareSheetModel::openInBrowser(
    const std::optional<QUrl>& url, const QString& hintKey, const QString& failureKey)
{
    if (!url)
        return;
    if (!m_services) {
        setStatus(failureKey, true);
        return;
    }
    QPointer<RunShareSheetModel> self(this);
    m_services->openWebPage(*url, [self, hintKey, failureKey](bool opened) {
        if (!self || self->m_closed)
            return;
        self->setStatus(opened ? hintKey : failureKey, !opened);
    });
}

void RunShareSheetModel::shareToDestination(PosterSocialDestination destination)
{
    using D = PosterSocialDestination;
    if (m_closed)
        return;
    if (destination == D::instagram) {
        // No clipboard: the file is shown in the file manager for upload.
        // Where nothing shows it, the user is asked where to save it, as
        // the export folder is private and hidden.
        exportPoster([this](std::optional<QString> path) {
            if (!path)
                return;
            const std::optional<QUrl> url = webShareURL(shareText(), D::instagram);
            if (!url)
                return;
            auto revealed = [self = QPointer<RunShareSheetModel>(this), url](bool shown) {
                if (!self || self->m_closed)
                    return;
                self->openInBrowser(url, shown ? webHintKey(D::instagram) : QStringLiteral("instagram_save_hint"));
                if (!shown)
                    emit self->posterSaveOffered();
            };
            if (m_services)
                m_services->revealFile(*path, revealed);
            else
                revealed(false);
        });
        return;
    }
    // Linux has neither the services' own share extensions nor their apps
    // by identifier: the poster is copied for pasting, then the service's
    // page opens where it has one.
    copyPosterToClipboard([this, destination](bool copied) {
        if (!copied)
            return;
        if (destination == D::wechat) {
            setStatus(QStringLiteral("wechat_missing"), false);
            return;
        }
        if (destination == D::qq) {
            setStatus(QStringLiteral("qq_hint"), false);
            return;
        }
        // The poster is on the clipboard whether or not the page opens.
        openInBrowser(
            webShareURL(shareText(), destination), webHintKey(destination), QStringLiteral("open_error_copied"));
    });
}

void RunShareSheetModel::savePoster(const QString& destinationPath)
{
    exportPoster([this, destinationPath](std::optional<QString> path) {
        if (!path)
            return;
        const quint64 generation = m_generation;
        QFuture<bool> copy = QtConcurrent::run([source = *path, destinationPath] {
            if (QFile::exists(destinationPath) && !QFile::remove(destinationPath))
                return false;
            return QFile::copy(source, destinationPath);
        });
        whenReady(copy, this, [this, generation](bool saved) {
            if (m_closed || generation != m_generation)
                return;
            setStatus(saved ? QStringLiteral("saved") : QStringLiteral("save_error"), !saved);
        });
    });
}

void RunShareSheetModel::showCopyConfirmation()
{
    m_copyConfirmation = QUuid::createUuid();
    armCopyConfirmation();
    emit changed();
}

void RunShareSheetModel::armCopyConfirmation()
{
    const QUuid shown = *m_copyConfirmation;
    m_copyTimer = platform::timerService().start(CopyConfirmationMs, 0, false, [this, shown] {
        // A banner the user could not see yet stays until they come back.
        if (m_copyConfirmation != shown || (m_sources.applicationActive && !m_sources.applicationActive()))
            return;
        m_copyConfirmation.reset();
        emit changed();
    });
}

void RunShareSheetModel::applicationBecameActive()
{
    if (m_copyConfirmation && !m_closed)
        showCopyConfirmation();
}

} // namespace sorvi
