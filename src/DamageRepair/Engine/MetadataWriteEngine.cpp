#include "DamageRepair/Engine/MetadataWriteEngine.h"

#include "Common/AppLog.h"
#include "Common/DomainError.h"
#include "Common/Localization.h"
#include "MusicAutomation/AlbumRegroupService.h"
#include "MusicAutomation/BuiltInScript.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/JXARunner.h"
#include "MusicAutomation/MusicOperationLock.h"
#include "MusicAutomation/RegroupError.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace sorvi {
namespace {

const QString ScriptErrorDomain = QStringLiteral("SorviMusicGUI.DamageRepair");

QString lowerUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

struct Activity
{
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

Activity& activity()
{
    static auto* shared = new Activity;
    return *shared;
}

// Counts this write among the running ones for its whole life.
class ActiveWrite
{
public:
    ActiveWrite()
    {
        std::lock_guard lock(activity().mutex);
        ++activity().running;
    }
    ~ActiveWrite()
    {
        std::lock_guard lock(activity().mutex);
        if (--activity().running == 0)
            activity().idle.notify_all();
    }
    ActiveWrite(const ActiveWrite&) = delete;
    ActiveWrite& operator=(const ActiveWrite&) = delete;
};

// The first words of a run's summary: what the action did to the tracks.
QString summaryBase(const QString& action)
{
    static const struct
    {
        const char* action;
        const char* key;
        const char* english;
    } words[] = {
        {"damage_repair_apply", "damage_apply_summary_base_format", "Applied: %1"},
        {"undo_last_write", "damage_undo_summary_base_format", "Undone: %1"},
        {"accept_current", "damage_accept_summary_base_format", "Accepted: %1"},
    };
    for (const auto& word : words) {
        if (action == QLatin1String(word.action))
            return localizedStringWithDefault(
                QString::fromLatin1(word.key), std::nullopt, QString::fromLatin1(word.english));
    }
    return localizedStringWithDefault(
        QStringLiteral("damage_restore_summary_base_format"), std::nullopt, QStringLiteral("Restored: %1"));
}

// What the batches have given so far.
struct Accumulated
{
    QString action;
    QStringList failureLines;
    QStringList repairedPIDs;
    QList<WriteRollbackJournalEntry> entries;
    QList<RepairFailureDiagnostic> diagnostics;
    qint64 repaired = 0;
    qint64 missing = 0;
    qint64 failed = 0;

    DirtyRepairReport report() const
    {
        QString summary = summaryBase(action).arg(repaired);
        if (missing > 0)
            summary += localizedString(QStringLiteral("damage_repair_summary_missing_format")).arg(missing);
        if (failed > 0)
            summary += localizedString(QStringLiteral("damage_repair_summary_failed_format")).arg(failed);
        if (!failureLines.isEmpty())
            summary += QLatin1Char('\n') + failureLines.join(QLatin1Char('\n'));
        return {summary, repairedPIDs, entries, diagnostics};
    }
};

QString runScript(const MetadataWriteServices& services, const QString& script, double limit)
{
    if (services.runScript)
        return services.runScript(script, limit);
    return JXARunner::run(script, false, limit);
}

struct BatchAnswer
{
    RestoreDiagnostics diagnostics;
    DirtyRepairRaw raw;
};

BatchAnswer decodeAnswer(const QString& output)
{
    if (!output.isValidUtf16())
        throw DirtyTrackToolError::invalidOutput(QStringLiteral("Missing UTF-8 output from metadata restore script."));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw DirtyTrackToolError::invalidOutput(QStringLiteral("Could not read the metadata restore script's answer: ")
            + (document.isObject() ? parseError.errorString() : QStringLiteral("expected an object")));
    QString error;
    auto diagnostics = RestoreDiagnostics::fromJson(document.object(), &error);
    auto raw = diagnostics ? DirtyRepairRaw::fromJson(document.object(), &error) : std::nullopt;
    if (!raw)
        throw DirtyTrackToolError::invalidOutput(
            QStringLiteral("Could not read the metadata restore script's answer: ") + error);
    return {std::move(*diagnostics), std::move(*raw)};
}

void removeConfirmedIntents(
    const QList<WriteRollbackJournalEntry>& entries, const QString& operationID, const QString& intentsFolder)
{
    for (const WriteRollbackJournalEntry& entry : entries) {
        if (entry.state != QLatin1String(JournalStates::Applied) || entry.operationID != operationID)
            continue;
        const QString name = entry.transactionID.value_or(QString());
        // The name comes from the script's answer: only a plain file name of
        // the intents folder may be removed.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".")
            || name == QLatin1String(".."))
            continue;
        QFile::remove(intentsFolder + QLatin1Char('/') + name + QStringLiteral(".json"));
    }
}

DirtyRepairReport runEngine(qsizetype count, const MetadataWriteOptions& options, const MetadataBatchProvider& provider,
    const QList<WriteRollbackJournalEntry>* list, const MetadataWriteServices& services)
{
    ActiveWrite active;
    MusicRepairLock lock;

    WriteRollbackJournalStore& journal = services.journal ? *services.journal : WriteRollbackJournalStore::shared();
    const QString intentsFolder = journal.restoreIntentsFolder();
    // Intents are written only under the lock held now: what a write cut
    // short by a kill left beside one is stale.
    for (const QString& leftover : platform::removeInterruptedReplacementsIn(intentsFolder, QStringLiteral(".json")))
        AppLog::write(QStringLiteral("[DamageRestore] Removed ") + QFileInfo(leftover).fileName()
            + QStringLiteral(" left by an interrupted write."));
    const QString operationID = options.action + QLatin1Char(':') + lowerUuid();
    const qsizetype batchSize = std::max<qsizetype>(1, services.batchSize);
    Accumulated done;
    done.action = options.action;

    for (qsizetype start = 0; start < count; start += batchSize) {
        const qsizetype end = std::min(start + batchSize, count);
        try {
            QList<WriteRollbackJournalEntry> items;
            if (provider) {
                MetadataWriteBatch batch = provider(start, end);
                items = std::move(batch.items);
                for (const RepairFailureDiagnostic& refused : batch.refused) {
                    ++done.failed;
                    done.failureLines.append(QStringLiteral("PID %1: %2").arg(refused.pid, refused.message));
                    done.diagnostics.append(refused);
                }
            } else {
                items = list->mid(start, end - start);
            }
            if (!items.isEmpty()) {
                if (!QDir().mkpath(intentsFolder))
                    throw DomainError(QStringLiteral("NSCocoaErrorDomain"), 512,
                        QStringLiteral("The folder “%1” could not be created.").arg(intentsFolder));
                RestorePayload payload{items, intentsFolder + QLatin1Char('/') + lowerUuid(), options.fieldsToApply,
                    options.verifyExpected, options.action, operationID, options.includePlaylistTracks,
                    options.acceptCurrent};
                const QString script
                    = MetadataWriteEngine::script(QJsonDocument(payload.toJson()).toJson(QJsonDocument::Compact));
                BatchAnswer answer;
                try {
                    answer = decodeAnswer(
                        runScript(services, script, MetadataWriteEngine::batchTimeLimitSeconds(items.size())));
                } catch (const std::exception& error) {
                    throw DirtyTrackToolError::invalidOutput(QStringLiteral("Metadata restore interrupted: ")
                        + errorDescription(error) + QStringLiteral(". Recovery intents: ") + intentsFolder);
                }
                done.failureLines += answer.diagnostics.failures;
                done.repaired += answer.raw.repaired;
                done.missing += answer.raw.missing;
                done.failed += answer.raw.failed;
                done.repairedPIDs += answer.raw.repairedPIDs;
                const QList<WriteRollbackJournalEntry>& written = answer.raw.rollbackEntries;
                if (!written.isEmpty()) {
                    if (!journal.append(written, operationID, options.action)) {
                        // Written but not journalled: the intents stay for the
                        // recovery, and the caller still learns what changed.
                        done.entries += written;
                        done.diagnostics += answer.raw.failureDiagnostics;
                        throw DirtyTrackToolError::invalidOutput(
                            QStringLiteral("Music write completed, but history indexing failed. Recovery records "
                                           "retained at ")
                            + intentsFolder);
                    }
                    removeConfirmedIntents(written, operationID, intentsFolder);
                }
                done.entries += written;
                done.diagnostics += answer.raw.failureDiagnostics;
            }
        } catch (...) {
            const DirtyRepairReport partial = done.report();
            if (!partial.wroteAnything())
                throw;
            const std::exception_ptr cause = std::current_exception();
            AppLog::write(QStringLiteral("[DamageRestore] Recovery intents retained at ") + intentsFolder);
            throw MetadataWriteInterrupted(cause, errorDescription(cause), partial);
        }
        if (options.progress)
            options.progress(end, count);
    }

    if (done.failed > 0 || !done.entries.isEmpty())
        AppLog::write(QStringLiteral("[DamageRestore] Recovery intents retained at ") + intentsFolder);
    return done.report();
}

} // namespace

QJsonObject RestorePayload::toJson() const
{
    QJsonArray entries;
    for (const WriteRollbackJournalEntry& item : items)
        entries.append(item.toJson());
    QJsonObject object{{QStringLiteral("items"), entries}, {QStringLiteral("recoveryPath"), recoveryPath},
        {QStringLiteral("verifyExpected"), verifyExpected}, {QStringLiteral("action"), action},
        {QStringLiteral("operationID"), operationID}, {QStringLiteral("includePlaylistTracks"), includePlaylistTracks},
        {QStringLiteral("acceptCurrent"), acceptCurrent}};
    if (fieldsToApply)
        object.insert(QStringLiteral("fieldsToApply"), QJsonArray::fromStringList(*fieldsToApply));
    return object;
}

std::optional<RestorePayload> RestorePayload::fromJson(const QJsonObject& object, QString* error)
{
    const auto fail = [error](const QString& message) -> std::optional<RestorePayload> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    RestorePayload payload;
    const QJsonValue items = object.value(QStringLiteral("items"));
    if (!items.isArray())
        return fail(QStringLiteral("items: expected a list"));
    for (const QJsonValue& value : items.toArray()) {
        QString itemError;
        const auto entry
            = value.isObject() ? WriteRollbackJournalEntry::fromJson(value.toObject(), &itemError) : std::nullopt;
        if (!entry)
            return fail(QStringLiteral("items: ") + itemError);
        payload.items.append(*entry);
    }
    for (const auto& [key, out] : {std::pair{"recoveryPath", &payload.recoveryPath},
             std::pair{"action", &payload.action}, std::pair{"operationID", &payload.operationID}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return fail(QStringLiteral("%1: expected text").arg(QLatin1String(key)));
        *out = value.toString();
    }
    for (const auto& [key, out] : {std::pair{"verifyExpected", &payload.verifyExpected},
             std::pair{"includePlaylistTracks", &payload.includePlaylistTracks},
             std::pair{"acceptCurrent", &payload.acceptCurrent}}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isBool())
            return fail(QStringLiteral("%1: expected a Boolean").arg(QLatin1String(key)));
        *out = value.toBool();
    }
    const QJsonValue fields = object.value(QStringLiteral("fieldsToApply"));
    if (!fields.isUndefined()) {
        if (!fields.isArray())
            return fail(QStringLiteral("fieldsToApply: expected a list"));
        QStringList keys;
        for (const QJsonValue& key : fields.toArray()) {
            if (!key.isString())
                return fail(QStringLiteral("fieldsToApply: expected text"));
            keys.append(key.toString());
        }
        payload.fieldsToApply = keys;
    }
    return payload;
}

MetadataWriteInterrupted::MetadataWriteInterrupted(
    std::exception_ptr cause, QString description, DirtyRepairReport partial)
    : m_cause(std::move(cause))
    , m_description(std::move(description))
    , m_partial(std::move(partial))
    , m_what(m_description.toUtf8())
{ }

MusicRepairLock::MusicRepairLock()
{
    if (AlbumRegroupService::hasPendingRecovery())
        throw RegroupError::busy();
    if (!tryAcquireMusicOperationLock(QString::fromLatin1(MetadataWriteEngine::LockOwner)))
        throw RegroupError::busy();
}

MusicRepairLock::~MusicRepairLock() { releaseMusicOperationLock(QString::fromLatin1(MetadataWriteEngine::LockOwner)); }

DirtyRepairReport runMetadataWrite(qsizetype count, const MetadataWriteOptions& options,
    const MetadataBatchProvider& provider, const MetadataWriteServices& services)
{
    return runEngine(count, options, provider, nullptr, services);
}

DirtyRepairReport runMetadataRestore(const QList<WriteRollbackJournalEntry>& items, const MetadataWriteOptions& options,
    const MetadataWriteServices& services)
{
    return runEngine(items.size(), options, nullptr, &items, services);
}

double MetadataWriteEngine::batchTimeLimitSeconds(qsizetype itemCount)
{
    const double seconds = 8.0 * static_cast<double>(std::max<qsizetype>(1, itemCount));
    return std::max(120.0, std::min(300.0, seconds));
}

QString MetadataWriteEngine::script(const QByteArray& payloadJson)
{
    return QStringLiteral("ObjC.import('Foundation');\nconst payload = %1;\n").arg(base64JsonExpression(payloadJson))
        + builtInScriptText(QStringLiteral(":/DamageRepair/Scripts/library_tracks.js"), ScriptErrorDomain)
        + builtInScriptText(QStringLiteral(":/DamageRepair/Scripts/metadata_write.js"), ScriptErrorDomain);
}

bool MetadataWriteActivity::isActive()
{
    std::lock_guard lock(activity().mutex);
    return activity().running > 0;
}

bool MetadataWriteActivity::waitUntilIdle(int timeoutMs)
{
    std::unique_lock lock(activity().mutex);
    const auto idle = [] { return activity().running == 0; };
    if (timeoutMs < 0) {
        activity().idle.wait(lock, idle);
        return true;
    }
    return activity().idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

} // namespace sorvi
