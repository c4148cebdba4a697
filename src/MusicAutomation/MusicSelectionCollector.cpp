#include "MusicAutomation/MusicSelectionCollector.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "Common/StrictJson.h"
#include "MusicAutomation/JXARunner.h"
#include "Prerequisites/RunnerPrerequisites.h"
#include "platform/ChildProcess.h"
#include "platform/ScriptTool.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QTimer>

#include <csignal>
#include <limits>

namespace sorvi {
namespace {

QString scriptText(const char* name)
{
    QFile file(QStringLiteral(":/MusicAutomation/Scripts/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// A list of texts, or none when the value is anything else.
std::optional<QStringList> textList(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

QString basketSummary(const MusicSelectionBasket& basket)
{
    return QStringLiteral("basket %1 item(s), %2 track(s)").arg(basket.groups().size()).arg(basket.totalTrackCount());
}

// Posts work to the collector's thread while the collector lives.
template <typename F> void postTo(QPointer<MusicSelectionCollector> target, F&& work)
{
    if (!target)
        return;
    QMetaObject::invokeMethod(
        target.data(),
        [target, work = std::forward<F>(work)]() mutable {
            if (target)
                work(*target);
        },
        Qt::QueuedConnection);
}

} // namespace

MusicSelectionCollector::MusicSelectionCollector(QObject* parent)
    : QObject(parent)
    , m_scriptRunner([](const QString& script, double limit) { return JXARunner::run(script, false, limit); })
{
    // The poller must not outlive the application.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MusicSelectionCollector::stop);
}

MusicSelectionCollector::~MusicSelectionCollector()
{
    // The child's destructor kills its group and reaps it.
    if (m_process)
        detach(m_process);
}

qint64 MusicSelectionCollector::pollerProcessID() const { return m_process ? m_process->pid() : 0; }

QString MusicSelectionCollector::selectionPollerScript() { return scriptText("selection_poller.js"); }
QString MusicSelectionCollector::playlistListScript() { return scriptText("playlist_list.js"); }

QString MusicSelectionCollector::jsonStringLiteral(const QString& text)
{
    // A one-element array is the only way QJsonDocument writes a bare string.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    if (array.size() < 2)
        return QStringLiteral("\"\"");
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString MusicSelectionCollector::playlistReadScript(const QString& playlistID)
{
    return scriptText("playlist_read.js").replace(QStringLiteral("__PLAYLIST_ID__"), jsonStringLiteral(playlistID));
}

void MusicSelectionCollector::setCollecting(bool collecting)
{
    if (m_isCollecting == collecting)
        return;
    m_isCollecting = collecting;
    emit isCollectingChanged();
}

void MusicSelectionCollector::setStarting(bool starting)
{
    if (m_isStarting == starting)
        return;
    m_isStarting = starting;
    emit isStartingChanged();
}

void MusicSelectionCollector::setFailure(std::optional<Failure> failure)
{
    if (m_failure == failure)
        return;
    m_failure = std::move(failure);
    emit failureChanged();
}

void MusicSelectionCollector::start()
{
    if (m_process || m_isStarting)
        return;
    setFailure(std::nullopt);
    setStarting(true);
    const quint64 generation = ++m_startGeneration;
    // The interpreter lookup may probe executables: not on the GUI thread.
    QPointer<MusicSelectionCollector> self(this);
    QThreadPool::globalInstance()->start([self, generation] {
        LaunchPlan plan{platform::scriptToolPath(), platform::scriptToolArguments()};
        const auto runtime = RunnerPrerequisites::shared().pythonRuntimeStatus().usable();
        const QString supervisor = JXARunner::supervisorScript();
        if (runtime && !runtime->path.isEmpty() && !supervisor.isEmpty() && QFileInfo::exists(supervisor)) {
            plan = {
                runtime->path, platform::supervisedScriptToolArguments(supervisor, QCoreApplication::applicationPid())};
        }
        postTo(self, [generation, plan](MusicSelectionCollector& collector) {
            if (!collector.m_isStarting || collector.m_startGeneration != generation)
                return;
            collector.setStarting(false);
            collector.launch(plan);
        });
    });
}

void MusicSelectionCollector::launch(const LaunchPlan& plan)
{
    auto* process = new platform::ChildProcess(this);
    connect(process, &platform::ChildProcess::readyReadStandardOutput, this, [this, process] {
        if (process == m_process)
            consumeOutput(process->readAllStandardOutput());
    });
    // Standard error is not read; drained so the child never blocks on it.
    connect(process, &platform::ChildProcess::readyReadStandardError, process,
        [process] { process->readAllStandardError(); });
    connect(process, &platform::ChildProcess::finished, this, [this, process](int exitCode, bool crashed, int signal) {
        pollerDidEnd(process, crashed ? signal : exitCode);
    });

    platform::ChildProcessSpec spec;
    spec.program = plan.program;
    spec.arguments = plan.arguments;
    if (!process->start(spec)) {
        const QString description = process->errorString();
        process->disconnect(this);
        process->deleteLater();
        setFailure(Failure::unavailable(description));
        AppLog::write(QStringLiteral("[Collect] Could not start selection poller: ") + description);
        return;
    }
    process->write(selectionPollerScript().toUtf8());
    process->closeWriteChannel();
    m_process = process;
    m_lineBuffer.clear();
    setCollecting(true);
    AppLog::write(QStringLiteral("[Collect] Started"));
}

void MusicSelectionCollector::detach(platform::ChildProcess* process)
{
    // Its output and exit no longer reach the collector; the object goes
    // once the child has ended.
    process->disconnect(this);
    connect(process, &platform::ChildProcess::finished, process, &QObject::deleteLater);
    if (!process->isRunning())
        process->deleteLater();
}

void MusicSelectionCollector::stop()
{
    if (m_isStarting) {
        // A start still looking for the interpreter launches nothing.
        setStarting(false);
        ++m_startGeneration;
        return;
    }
    if (!m_process)
        return;
    platform::ChildProcess* process = m_process;
    m_process = nullptr;
    setCollecting(false);
    detach(process);
    // The whole group: the supervisor and the tool under it.
    if (process->isRunning())
        process->stopGroup({{SIGTERM, StopGraceMs}});
    AppLog::write(QStringLiteral("[Collect] Stopped with %1 item(s), %2 track(s)")
                      .arg(m_basket.groups().size())
                      .arg(totalTrackCount()));
}

void MusicSelectionCollector::pollerDidEnd(platform::ChildProcess* process, int status)
{
    if (!m_process || process != m_process)
        return;
    m_process = nullptr;
    setCollecting(false);
    detach(process);
    if (!m_failure)
        setFailure(Failure::unavailable(QStringLiteral("osascript exited with status %1").arg(status)));
    AppLog::write(QStringLiteral("[Collect] Selection poller ended with status %1").arg(status));
}

void MusicSelectionCollector::consumeOutput(const QByteArray& bytes)
{
    if (!m_process || bytes.isEmpty())
        return;
    m_lineBuffer += bytes;
    qsizetype newline;
    while ((newline = m_lineBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_lineBuffer.left(newline);
        m_lineBuffer.remove(0, newline + 1);
        handleLine(line);
    }
}

void MusicSelectionCollector::handleLine(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("error")) == QJsonValue(QStringLiteral("not_authorized"))) {
        setFailure(Failure::notAuthorized());
        return;
    }
    const auto pids = textList(object.value(QStringLiteral("pids")));
    if (!pids)
        return;
    const auto labels
        = [&](const char* key) { return textList(object.value(QString::fromLatin1(key))).value_or(QStringList()); };
    const MusicSelectionSnapshot snapshot{
        *pids, labels("names"), labels("albums"), labels("artists"), labels("trackArtists")};
    if (object.value(QStringLiteral("labels")) == QJsonValue(true)) {
        m_basket.applyLabels(snapshot);
        emit basketChanged();
        return;
    }
    const MusicSelectionBasket::Outcome outcome = m_basket.add(snapshot);
    emit basketChanged();
    if (outcome == MusicSelectionBasket::Outcome::empty)
        return;
    AppLog::write(QStringLiteral("[Collect] Selection of %1 track(s): %2; ").arg(pids->size()).arg(caseName(outcome))
        + basketSummary(m_basket));
    if (outcome == MusicSelectionBasket::Outcome::alreadyCollected)
        showNotice(localizedString(QStringLiteral("collect_already_collected")));
}

void MusicSelectionCollector::remove(const QUuid& groupID)
{
    const auto outcome = m_basket.remove(groupID);
    emit basketChanged();
    AppLog::write(QStringLiteral("[Collect] Removed an item; current selection ")
        + (outcome ? caseName(*outcome) : QStringLiteral("not collected")) + QStringLiteral("; ")
        + basketSummary(m_basket));
}

void MusicSelectionCollector::clearBasket()
{
    m_basket.clear();
    emit basketChanged();
}

void MusicSelectionCollector::showNotice(const QString& text)
{
    const qint64 generation = ++m_noticeGeneration;
    m_notice = text;
    emit noticeChanged();
    QTimer::singleShot(m_noticeDurationMs, this, [this, generation] {
        if (m_noticeGeneration != generation)
            return;
        m_notice.reset();
        emit noticeChanged();
    });
}

void MusicSelectionCollector::runScript(const QString& script, double timeLimit, std::function<void(ScriptResult)> done)
{
    QPointer<MusicSelectionCollector> self(this);
    QThreadPool::globalInstance()->start([self, runner = m_scriptRunner, script, timeLimit, done] {
        ScriptResult result;
        try {
            result.output = runner(script, timeLimit);
        } catch (const std::exception& error) {
            result.error = QString::fromUtf8(error.what());
        }
        postTo(self, [done, result](MusicSelectionCollector&) { done(result); });
    });
}

void MusicSelectionCollector::loadPlaylists()
{
    if (m_isReadingPlaylists)
        return;
    m_isReadingPlaylists = true;
    m_playlistMessage.reset();
    emit playlistStateChanged();
    runScript(
        playlistListScript(), PlaylistListTimeLimit, [this](const ScriptResult& result) { applyPlaylistList(result); });
}

void MusicSelectionCollector::applyPlaylistList(const ScriptResult& result)
{
    m_isReadingPlaylists = false;
    const QString failed = localizedString(QStringLiteral("collect_playlists_failed"));
    if (!result.output) {
        AppLog::write(QStringLiteral("[Collect] Could not list playlists: ") + result.error);
        m_playlistMessage = failed;
        emit playlistStateChanged();
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(result.output->toUtf8());
    QList<Playlist> playlists;
    bool valid = document.isArray();
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue name = object.value(QStringLiteral("name"));
        if (!value.isObject() || !id.isString() || !name.isString()) {
            valid = false;
            break;
        }
        playlists.append(Playlist{id.toString(), name.toString()});
    }
    if (valid)
        m_playlists = playlists;
    else
        m_playlistMessage = failed;
    emit playlistStateChanged();
}

void MusicSelectionCollector::readPlaylist(const Playlist& playlist)
{
    if (m_addingPlaylistID)
        return;
    m_addingPlaylistID = playlist.id;
    m_playlistMessage.reset();
    emit playlistStateChanged();
    runScript(playlistReadScript(playlist.id), PlaylistReadTimeLimit,
        [this, name = playlist.name](const ScriptResult& result) { applyPlaylistRead(result, name); });
}

void MusicSelectionCollector::applyPlaylistRead(const ScriptResult& result, const QString& listName)
{
    m_addingPlaylistID.reset();
    const QString failed = localizedString(QStringLiteral("collect_playlist_read_failed"));
    if (!result.output) {
        AppLog::write(QStringLiteral("[Collect] Could not read playlist: ") + result.error);
        m_playlistMessage = failed;
        emit playlistStateChanged();
        return;
    }
    const QJsonObject object = QJsonDocument::fromJson(result.output->toUtf8()).object();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const auto pids = textList(object.value(QStringLiteral("pids")));
    // A count no playlist can hold is a broken answer, not a number to convert.
    const auto total = jsonInteger(object.value(QStringLiteral("total")));
    const bool countable
        = total && *total >= std::numeric_limits<int>::min() && *total <= std::numeric_limits<int>::max();
    if (!id.isString() || !name.isString() || !pids || !countable) {
        m_playlistMessage = failed;
        emit playlistStateChanged();
        return;
    }
    addPlaylistRead(id.toString(), name.toString(), *pids, int(*total), listName);
}

void MusicSelectionCollector::addPlaylistRead(
    const QString& id, const QString& name, const QStringList& pids, int total, const QString& listName)
{
    const int outside = std::max(0, total - int(pids.size()));
    const QString shownName = name.isEmpty() ? listName : name;
    const int added = m_basket.addPlaylist(id, shownName, pids, outside);
    AppLog::write(QStringLiteral("[Collect] Playlist added %1 of %2 track(s); %3 outside the library")
                      .arg(added)
                      .arg(total)
                      .arg(outside));
    if (added == 0) {
        m_playlistMessage = localizedString(pids.isEmpty() ? QStringLiteral("collect_playlist_no_library_tracks")
                                                           : QStringLiteral("collect_playlist_already_collected"));
    } else {
        emit basketChanged();
    }
    emit playlistStateChanged();
}

} // namespace sorvi
