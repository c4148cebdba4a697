#include "Sharing/RunShareHistoryStore.h"

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "Common/FileIO.h"
#include "Common/StrictJson.h"
#include "Runner/RunnerEventPayloads.h"
#include "platform/Clock.h"
#include "platform/FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace sorvi {
namespace {

const QString kHistoryFileName = QStringLiteral("share_history_v1.json");
const QLatin1String kSucceeded("Run exited with code 0;");
const QLatin1String kCancelled("Runner outcome=cancelled");
const QLatin1String kArtwork("ARTWORK|");
const QLatin1String kWrite("UPDATEDWRITE|");

// A write event of a run log: only the persistent ID is required; a value
// of another type anywhere refuses the whole event.
std::optional<RecentWriteEventPayload> decodeShareWriteEvent(const QJsonObject& object)
{
    StrictJsonReader r(object);
    RecentWriteEventPayload event;
    event.pid = r.requiredString(QStringLiteral("pid"));
    event.regroupBefore = r.optionalStringMap(QStringLiteral("regroupBefore"));
    event.regroupAfter = r.optionalStringMap(QStringLiteral("regroupAfter"));
    event.ts = r.optionalDouble(QStringLiteral("ts"));
    event.shareCatalogID = r.optionalString(QStringLiteral("shareCatalogID"));
    event.shareISRC = r.optionalString(QStringLiteral("shareISRC"));
    event.shareArtworkURL = r.optionalString(QStringLiteral("shareArtworkURL"));
    return r.result(event, nullptr);
}

// The log redaction rewrote part of this example (an address's query, a
// word that looked like a secret): it would show the mark on a poster.
bool carriesRedaction(const ShareRestorationExample& example)
{
    const QLatin1String mark(AppLog::RedactionMark);
    for (const QString* text : {&example.before, &example.after, &example.title, &example.artist, &example.album,
             &example.previousTitle, &example.previousArtist, &example.previousAlbum}) {
        if (text->contains(mark))
            return true;
    }
    for (const std::optional<QString>* text : {&example.catalogID, &example.isrc, &example.artworkURL}) {
        if (*text && (*text)->contains(mark))
            return true;
    }
    return false;
}

} // namespace

bool RunShareHistoryStore::State::merge(const RunShareReport& report)
{
    if (!report.applied)
        return false;
    bool changed = false;
    for (const QString& id : report.changedIDs)
        changed |= ids.insert(id).second;
    for (const ShareRestorationExample& example : report.examples) {
        const auto stored = examples.constFind(example.id);
        if (stored == examples.cend() || stored->updatedAt <= example.updatedAt) {
            changed = changed || stored == examples.cend() || !(*stored == example);
            examples.insert(example.id, example);
        }
    }
    return changed;
}

QByteArray RunShareHistoryStore::State::encode() const
{
    QJsonArray idArray;
    for (const QString& id : ids)
        idArray.append(id);
    QJsonObject exampleObject;
    for (auto it = examples.cbegin(); it != examples.cend(); ++it)
        exampleObject.insert(it.key(), it->toJson());
    QJsonObject logObject;
    for (auto it = importedLogs.cbegin(); it != importedLogs.cend(); ++it)
        logObject.insert(it.key(), it.value());
    const QJsonObject object{{QStringLiteral("version"), version}, {QStringLiteral("ids"), idArray},
        {QStringLiteral("examples"), exampleObject}, {QStringLiteral("importedLogs"), logObject},
        {QStringLiteral("artworkMigrationComplete"), artworkMigrationComplete}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<RunShareHistoryStore::State> RunShareHistoryStore::State::decode(
    const QByteArray& json, QString* error, bool* newerFormat)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("The share history is not a JSON object.");
        return std::nullopt;
    }
    const QJsonValue version = document.object().value(QStringLiteral("version"));
    if (newerFormat)
        *newerFormat = version.isDouble() && version.toDouble() > 1;
    StrictJsonReader r(document.object());
    State state;
    state.version = r.requiredInt(QStringLiteral("version"));
    const QStringList ids = r.requiredStringList(QStringLiteral("ids"));
    const QJsonObject examples = r.requiredObject(QStringLiteral("examples"));
    const QJsonObject logs = r.requiredObject(QStringLiteral("importedLogs"));
    state.artworkMigrationComplete = r.optionalBool(QStringLiteral("artworkMigrationComplete")).value_or(false);
    for (auto it = examples.constBegin(); r.ok() && it != examples.constEnd(); ++it) {
        DecodingError exampleError;
        const QString path = QStringLiteral("examples.") + it.key();
        const auto example
            = it->isObject() ? ShareRestorationExample::fromJson(it->toObject(), path, &exampleError) : std::nullopt;
        if (!example)
            r.fail(path, QStringLiteral("Expected a share example."));
        else
            state.examples.insert(it.key(), *example);
    }
    for (auto it = logs.constBegin(); r.ok() && it != logs.constEnd(); ++it) {
        if (!it->isDouble())
            r.fail(
                QStringLiteral("importedLogs.") + it.key(), QStringLiteral("Expected Double but found another type."));
        else
            state.importedLogs.insert(it.key(), it->toDouble());
    }
    if (!r.ok()) {
        *error = r.error()->message();
        return std::nullopt;
    }
    if (state.version != 1) {
        *error = QStringLiteral("The share history was written in a newer format.");
        return std::nullopt;
    }
    state.ids = std::set<QString>(ids.cbegin(), ids.cend());
    return state;
}

RunShareHistoryStore::RunShareHistoryStore(QString directory, LogOpener openLog)
    : m_directory(std::move(directory))
    , m_openLog(std::move(openLog))
{
    m_worker.setMaxThreadCount(1);
}

RunShareHistoryStore::~RunShareHistoryStore() { m_worker.waitForDone(); }

RunShareHistoryStore& RunShareHistoryStore::shared()
{
    static RunShareHistoryStore store(appSupportDirectory());
    return store;
}

QString RunShareHistoryStore::historyFilePath() const { return m_directory + QLatin1Char('/') + kHistoryFileName; }

QString RunShareHistoryStore::logsFolder() const { return m_directory + QStringLiteral("/Logs"); }

QFuture<RunShareHistoryStore::Load> RunShareHistoryStore::load(std::optional<RunShareReport> report, bool takeNotice)
{
    return QtConcurrent::run(
        &m_worker, [this, report = std::move(report), takeNotice] { return loadNow(report, takeNotice); });
}

RunShareHistoryStore::Load RunShareHistoryStore::loadNow(const std::optional<RunShareReport>& report, bool takeNotice)
{
    Load result;
    State state;
    // The file is written only when the history changed: a load that finds
    // nothing new reads and answers, and writes nothing.
    bool changed = false;
    if (m_state) {
        state = *m_state;
    } else if (!QFileInfo::exists(historyFilePath())) {
        changed = true;
    } else {
        QString error;
        bool newer = false;
        const auto bytes = readWholeFile(historyFilePath(), &error);
        const auto decoded = bytes ? State::decode(*bytes, &error, &newer) : std::nullopt;
        if (!decoded && newer) {
            // Left in place: a newer version's file is not ours to replace.
            result.error = error;
            return result;
        }
        if (!decoded) {
            // Kept beside itself for the user, and a new history begun, so
            // later runs are not lost while the damaged file stays.
            QString moveError;
            const QString aside
                = platform::moveAsideUniquely(historyFilePath(), QStringLiteral("unreadable"), &moveError);
            if (aside.isEmpty()) {
                result.error = error + QLatin1Char(' ') + moveError;
                return result;
            }
            AppLog::write(QStringLiteral("[ShareHistory] Kept unreadable ") + kHistoryFileName
                + QStringLiteral(" aside as ") + QFileInfo(aside).fileName() + QStringLiteral(" (") + error
                + QStringLiteral(")"));
            m_untoldSetAside = aside;
        } else {
            state = *decoded;
        }
    }
    if (!state.artworkMigrationComplete) {
        state.importedLogs.clear();
        state.artworkMigrationComplete = true;
        changed = true;
    }

    QFileInfoList logs = QDir(logsFolder()).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& log : std::as_const(logs)) {
        if (!log.fileName().startsWith(QLatin1String("sorvi_")) || log.suffix() != QLatin1String("log"))
            continue;
        const QDateTime modified = log.lastModified();
        const double time = modified.isValid() ? modified.toMSecsSinceEpoch() / 1000.0 : 0;
        const auto imported = state.importedLogs.constFind(log.fileName());
        if (imported != state.importedLogs.cend() && *imported == time)
            continue;
        RunShareReport logReport;
        const LogRead read = readRunLogReport(log.filePath(), &logReport);
        // One bad log must not stop the history for good: it is passed
        // over and remembered like any other.
        if (read == LogRead::unreadable)
            result.skippedLogs.append(log.fileName());
        else if (read == LogRead::report)
            state.merge(logReport);
        state.importedLogs.insert(log.fileName(), time);
        changed = true;
    }
    if (report && state.merge(*report))
        changed = true;

    QString error;
    if (changed && !writeFileAtomically(historyFilePath(), state.encode(), &error)) {
        result.error = error;
        result.skippedLogs.clear();
        return result;
    }
    m_state = state;
    if (takeNotice)
        result.setAsideAs = std::exchange(m_untoldSetAside, QString());

    RunShareReport history;
    history.id = QUuid::createUuid();
    history.completedAt = platform::clock().now();
    history.changedTrackCount = qint64(state.ids.size());
    history.examples = state.examples.values();
    history.applied = true;
    history.changedIDs = QStringList(state.ids.cbegin(), state.ids.cend());
    history.historical = true;
    result.report = std::move(history);
    return result;
}

RunShareHistoryStore::LogRead RunShareHistoryStore::readRunLogLines(
    QFile& file, const std::function<void(const QString&)>& take)
{
    if (!file.seek(0))
        return LogRead::unreadable;
    QByteArray pending;
    for (;;) {
        const QByteArray chunk = file.read(ChunkBytes);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return LogRead::unreadable;
            break;
        }
        pending += chunk;
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            take(QString::fromUtf8(pending.constData() + start, end - start));
            start = end + 1;
        }
        pending.remove(0, start);
        if (pending.size() > MaxLineBytes)
            return LogRead::unreadable;
    }
    if (!pending.isEmpty())
        take(QString::fromUtf8(pending));
    return LogRead::report;
}

RunShareHistoryStore::LogRead RunShareHistoryStore::readRunLogReport(const QString& path, RunShareReport* report) const
{
    QFile file(path);
    if (!(m_openLog ? m_openLog(file) : file.open(QIODevice::ReadOnly)))
        return LogRead::unreadable;
    bool succeeded = false;
    bool cancelled = false;
    bool namesArtwork = false;
    RunShareEvidence evidence;
    // A long run's log names artwork for every track it looked at, and a
    // report needs only the artwork of its few examples: that is read on a
    // second pass, for those names alone.
    const QSet<QString> noArtwork;
    if (readRunLogLines(file,
            [&](const QString& line) {
                namesArtwork = namesArtwork || line.contains(kArtwork);
                parseRunLog(line, succeeded, cancelled, evidence, &noArtwork);
            })
        == LogRead::unreadable)
        return LogRead::unreadable;
    if (!succeeded || cancelled)
        return LogRead::noReport;
    *report = makeRunShareReport(true, platform::clock().now(), evidence.changes, {});
    QSet<QString> wanted;
    for (const ShareRestorationExample& example : std::as_const(report->examples)) {
        if (!example.artworkURL)
            wanted.insert(shareNameKey(example.title, example.artist, example.album));
    }
    if (namesArtwork && !wanted.isEmpty()) {
        QMap<QString, QString> artworkByNames;
        if (readRunLogLines(file, [&](const QString& line) { takeArtwork(line, artworkByNames, &wanted); })
            == LogRead::unreadable)
            return LogRead::unreadable;
        for (ShareRestorationExample& example : report->examples) {
            if (example.artworkURL)
                continue;
            const auto named = artworkByNames.constFind(shareNameKey(example.title, example.artist, example.album));
            if (named != artworkByNames.cend())
                example.artworkURL = *named;
        }
    }
    report->examples.removeIf(carriesRedaction);
    return LogRead::report;
}

void RunShareHistoryStore::takeArtwork(
    const QString& line, QMap<QString, QString>& artworkByNames, const QSet<QString>* names)
{
    const qsizetype at = line.indexOf(kArtwork);
    if (at < 0)
        return;
    const QStringList parts = line.mid(at + kArtwork.size()).split(QLatin1Char('|'));
    if (parts.size() != 4 || parts[1].isEmpty() || parts[2].isEmpty() || parts[3].isEmpty())
        return;
    QString key = shareNameKey(parts[1], parts[2], parts[3]);
    if (!names || names->contains(key))
        artworkByNames.insert(std::move(key), parts[0]);
}

void RunShareHistoryStore::parseRunLog(
    const QString& line, bool& succeeded, bool& cancelled, RunShareEvidence& evidence, const QSet<QString>* artworkFor)
{
    if (line.contains(kSucceeded))
        succeeded = true;
    if (line.contains(kCancelled))
        cancelled = true;
    if (!artworkFor || !artworkFor->isEmpty())
        takeArtwork(line, evidence.artworkByNames, artworkFor);
    if (const qsizetype at = line.indexOf(kWrite); at >= 0) {
        const auto object = decodeEventPayload(line.mid(at), kWrite.data());
        if (const auto event = object ? decodeShareWriteEvent(*object) : std::nullopt)
            recordShareEvidence(evidence, *event, 0);
    }
}

} // namespace sorvi
