/*
 * Loads, normalizes and saves the incremental state, and holds the mark that says whether a runner
 * is using the file. Loading and saving both end with a retry record for each pending ID, no
 * records for other IDs, and pending IDs that are also known. They differ on a pending ID missing
 * from the known list: decodePayload adds it there, save drops it. save neither takes
 * stateFileMutex nor looks at the mark, so its caller has to hold the lock across both the check
 * and the save.
 */
#include "Stores/PIDIncrementalState.h"

#include "Common/AppSupport.h"
#include "Common/DomainError.h"
#include "Common/FileIO.h"
#include "Common/StrictJson.h"
#include "Common/UniqueStrings.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/StoreFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace sorvi {
namespace {

const QString logTag = QStringLiteral("[PIDIncrementalState] ");

// The four members are all required. One bad record makes decodeBytes reject the whole file
// instead of losing that ID's retry history unnoticed.
std::optional<PIDIncrementalRetryState> decodeRetryState(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    StrictJsonReader r(value.toObject());
    PIDIncrementalRetryState state;
    state.attemptCount = r.requiredInt(QStringLiteral("attempt_count"));
    state.nextRetryAt = r.requiredString(QStringLiteral("next_retry_at"));
    state.lastFailureAt = r.requiredString(QStringLiteral("last_failure_at"));
    state.reason = r.requiredString(QStringLiteral("reason"));
    if (!r.ok())
        return std::nullopt;
    return state;
}

// Decodes the members with their defaults and migrates version 1.
std::optional<PIDIncrementalStatePayload> decodeBytes(const QByteArray& data)
{
    const auto object = StoreFile::parseObject(data);
    if (!object)
        return std::nullopt;
    StrictJsonReader r(*object);
    PIDIncrementalStatePayload payload;
    // A missing version becomes 0, which is neither migrated nor accepted later, so such a file
    // counts as unusable.
    payload.version = r.optionalInt(QStringLiteral("version")).value_or(0);
    payload.producerVersion = r.optionalString(QStringLiteral("producer_version")).value_or(QString());
    payload.producerBuild = r.optionalInt(QStringLiteral("producer_build")).value_or(currentBuildNumber());
    payload.knownPIDs = r.optionalStringList(QStringLiteral("known_pids")).value_or(QStringList());
    payload.pendingPIDs = r.optionalStringList(QStringLiteral("pending_pids")).value_or(QStringList());
    const QJsonObject retry = r.optionalObject(QStringLiteral("retry_states")).value_or(QJsonObject());
    payload.lastObservedAt = r.optionalString(QStringLiteral("last_observed_at")).value_or(QString());
    // The reader is asked once, after the reads, so a failure in one of them rejects the payload
    // before the retry records are decoded.
    if (!r.ok())
        return std::nullopt;
    for (auto it = retry.constBegin(); it != retry.constEnd(); ++it) {
        auto state = decodeRetryState(it.value());
        if (!state)
            return std::nullopt;
        payload.retryStates.insert(it.key(), *state);
    }
    // Version 1 may list pending IDs without retry records, so the gaps are filled. With A and B
    // pending and a record for A only, A keeps its record and B gets a migration record. Setting
    // the version to 2 lets callers treat the result as current.
    if (payload.version == 1) {
        for (const QString& id : normalizedUniqueStrings(payload.pendingPIDs)) {
            if (!payload.retryStates.contains(id))
                payload.retryStates.insert(id, PIDIncrementalRetryState::migration());
        }
        payload.version = 2;
    }
    return payload;
}

// The result has exactly the pending IDs as keys: stored records are reused, missing ones become
// migration records, and records for other IDs are left out.
QMap<QString, PIDIncrementalRetryState> retryFor(
    const QStringList& pending, const QMap<QString, PIDIncrementalRetryState>& stored)
{
    QMap<QString, PIDIncrementalRetryState> retry;
    for (const QString& id : pending)
        retry.insert(id, stored.value(id, PIDIncrementalRetryState::migration()));
    return retry;
}

[[noreturn]] void fail(PIDIncrementalState::ErrorCode code, const QString& message)
{
    throw DomainError(QString::fromLatin1(PIDIncrementalState::ErrorDomain), code, message);
}

QJsonObject encode(const PIDIncrementalStatePayload& payload)
{
    QJsonObject retry;
    for (auto it = payload.retryStates.cbegin(); it != payload.retryStates.cend(); ++it)
        retry.insert(it.key(), it.value().toJson());
    return QJsonObject{
        {QStringLiteral("version"), payload.version},
        {QStringLiteral("producer_version"), payload.producerVersion},
        {QStringLiteral("producer_build"), payload.producerBuild},
        {QStringLiteral("known_pids"), stringListToJson(payload.knownPIDs)},
        {QStringLiteral("pending_pids"), stringListToJson(payload.pendingPIDs)},
        {QStringLiteral("retry_states"), retry},
        {QStringLiteral("last_observed_at"), payload.lastObservedAt},
    };
}

} // namespace

// Zero attempts and no times mean that no failure has been recorded; the reason shows where the
// record came from.
PIDIncrementalRetryState PIDIncrementalRetryState::migration()
{
    return {0, QString(), QString(), QStringLiteral("legacy_pending_migration")};
}

QJsonObject PIDIncrementalRetryState::toJson() const
{
    return QJsonObject{
        {QStringLiteral("attempt_count"), attemptCount},
        {QStringLiteral("next_retry_at"), nextRetryAt},
        {QStringLiteral("last_failure_at"), lastFailureAt},
        {QStringLiteral("reason"), reason},
    };
}

QString pidIncrementalStateFileURL(bool enhanced)
{
    return appSupportDirectory() + QStringLiteral("/pid_incremental_state_")
        + (enhanced ? QStringLiteral("enhanced") : QStringLiteral("traditional")) + QStringLiteral(".json");
}

std::optional<PIDIncrementalStatePayload> PIDIncrementalState::decodePayload(const QString& file)
{
    const auto loaded = StoreFile::load(file, QString::fromLatin1(GuardLabel));
    if (loaded.status != StoreFile::LoadStatus::Loaded)
        return std::nullopt;
    auto payload = decodeBytes(loaded.data);
    // Version 1 has already become 2 in decodeBytes, so this turns away only the versions that
    // could not be migrated.
    if (!payload || payload->version != CurrentVersion)
        return std::nullopt;

    // An ID that has only a retry record still counts as waiting, so the record's keys join the
    // pending list.
    const QStringList pending = normalizedUniqueStrings(payload->pendingPIDs + payload->retryStates.keys());
    const QSet<QString> pendingSet(pending.cbegin(), pending.cend());
    // Pending IDs are taken out of the known list and appended at its end, so each appears once.
    // Known A, B, C with B pending becomes A, C, B.
    QStringList known;
    for (const QString& id : normalizedUniqueStrings(payload->knownPIDs)) {
        if (!pendingSet.contains(id))
            known.append(id);
    }
    known += pending;
    payload->retryStates = retryFor(pending, payload->retryStates);
    payload->pendingPIDs = pending;
    payload->knownPIDs = known;
    return payload;
}

void PIDIncrementalState::save(const PIDIncrementalStatePayload& payload, const QString& file)
{
    // The output is built from scratch. Version and producer fields describe this build, whatever
    // the payload carried, since later version checks rely on them.
    PIDIncrementalStatePayload out;
    out.version = CurrentVersion;
    out.producerVersion = currentProducerVersion();
    out.producerBuild = currentBuildNumber();
    out.knownPIDs = normalizedUniqueStrings(payload.knownPIDs);
    const QSet<QString> known(out.knownPIDs.cbegin(), out.knownPIDs.cend());
    // Here the known list decides. With A known and A, B pending, only A stays pending, and B's
    // retry record goes too.
    for (const QString& id : normalizedUniqueStrings(payload.pendingPIDs + payload.retryStates.keys())) {
        if (known.contains(id))
            out.pendingPIDs.append(id);
    }
    out.retryStates = retryFor(out.pendingPIDs, payload.retryStates);
    out.lastObservedAt = payload.lastObservedAt.trimmed();

    // The runner shares this file: a newer runner's state is never replaced,
    // and a file this build cannot use is kept aside rather than lost.
    if (QFileInfo::exists(file)) {
        const auto bytes = readWholeFile(file);
        // This has to come before the decoding test below, which would otherwise move a newer
        // build's file aside as unusable.
        if (bytes && !PersistentStoreVersion::check(*bytes, QString::fromLatin1(GuardLabel), file))
            fail(NewerBuild,
                QStringLiteral("Skipped saving %1: it was written by a newer Sorvi build.")
                    .arg(QFileInfo(file).fileName()));
        // An unreadable file counts as unusable too. A valid version 1 file does not, because
        // decodeBytes has already migrated it, so it is overwritten without a copy being kept.
        const auto existing = bytes ? decodeBytes(*bytes) : std::nullopt;
        if (!existing || existing->version != CurrentVersion) {
            // If the old file cannot be kept, the save throws before anything is written.
            if (StoreFile::keepUnreadableAside(file, logTag).isEmpty())
                fail(KeepAsideFailed,
                    QStringLiteral("Could not keep the unreadable %1 aside before saving.")
                        .arg(QFileInfo(file).fileName()));
        }
    }
    QString error;
    if (!writeFileAtomically(file, QJsonDocument(encode(out)).toJson(QJsonDocument::Compact), &error))
        fail(WriteFailed, error);
}

namespace PIDIncrementalState {
namespace {
// A plain bool, not an atomic: stateFileMutex() is what makes access from several threads sound.
bool runnerInUse = false;
} // namespace

std::mutex& stateFileMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Does not lock by itself, so a caller can check or change the mark and write the file under one
// lock.
void setRunnerUsingStateFile(bool inUse) { runnerInUse = inUse; }

bool runnerUsingStateFile() { return runnerInUse; }

// Must not be called with stateFileMutex() already held: std::mutex is not recursive. It waits for
// a write being made under the lock.
void markRunnerUsingStateFile(bool inUse)
{
    std::lock_guard guard(stateFileMutex());
    runnerInUse = inUse;
}
} // namespace PIDIncrementalState

} // namespace sorvi
