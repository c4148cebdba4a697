#pragma once

#include "DamageRepair/Engine/CurrentTrackRecords.h"
#include "DamageRepair/Engine/DirtyRepairReport.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace sorvi {

class WriteRollbackJournalStore;

// What the metadata write script gets for one batch.
struct RestorePayload
{
    QList<WriteRollbackJournalEntry> items;
    // The batch's intent base: intents folder + "/" + a lower-case UUID.
    QString recoveryPath;
    // Snapshot keys that may be written; nullopt: every writable field.
    std::optional<QStringList> fieldsToApply;
    // Refuse a track whose values differ from the item's "after".
    bool verifyExpected = false;
    QString action;
    QString operationID;
    bool includePlaylistTracks = false;
    // Record the current values as the baseline and write nothing.
    bool acceptCurrent = false;

    QJsonObject toJson() const;
    // Every member is required except fieldsToApply.
    static std::optional<RestorePayload> fromJson(const QJsonObject& object, QString* error = nullptr);
};

struct MetadataWriteOptions
{
    std::optional<QStringList> fieldsToApply;
    bool verifyExpected = false;
    QString action;
    bool includePlaylistTracks = false;
    bool acceptCurrent = false;
    // (items processed so far, count) after each batch; on the caller's thread.
    std::function<void(qsizetype done, qsizetype count)> progress;
};

// One batch from a provider: the items to write and the positions it
// refused.
struct MetadataWriteBatch
{
    QList<WriteRollbackJournalEntry> items;
    QList<RepairFailureDiagnostic> refused;
};
// Called with a half-open range of positions; may throw to abort the run.
using MetadataBatchProvider = std::function<MetadataWriteBatch(qsizetype start, qsizetype end)>;

// What the engine talks to; the defaults are the live ones.
struct MetadataWriteServices
{
    WriteRollbackJournalStore* journal = nullptr; // the shared journal
    MusicScriptRun runScript; // JXARunner::run, unsupervised
    qsizetype batchSize = 25;
};

// A run that failed after some batches were written: the error of the cut
// and what was written before it, which the caller books like a finished
// run's report.
class MetadataWriteInterrupted : public std::exception
{
public:
    MetadataWriteInterrupted(std::exception_ptr cause, QString description, DirtyRepairReport partial);

    std::exception_ptr cause() const { return m_cause; }
    const QString& description() const { return m_description; }
    const DirtyRepairReport& partialReport() const { return m_partial; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    std::exception_ptr m_cause;
    QString m_description;
    DirtyRepairReport m_partial;
    QByteArray m_what;
};

// Writes metadata into the Music library in batches under the Music
// operation lock (owner "repair"): one script run per batch, one journal
// append per batch, recovery intents removed once journalled. Blocks:
// worker threads only.
//
// Throws RegroupError (busy) while a regroup recovery is pending or the lock
// is held, the lock's own errors, what the provider throws, the intents
// folder's DomainError, DirtyTrackToolError (invalid output) for a script run
// that failed or answered nothing readable and for a failed journal append.
// Any of these after a batch that wrote something comes as
// MetadataWriteInterrupted carrying it.
DirtyRepairReport runMetadataWrite(qsizetype count, const MetadataWriteOptions& options,
    const MetadataBatchProvider& provider, const MetadataWriteServices& services = {});
DirtyRepairReport runMetadataRestore(const QList<WriteRollbackJournalEntry>& items, const MetadataWriteOptions& options,
    const MetadataWriteServices& services = {});

// The Music operation lock as repair writers hold it (owner "repair") for
// the object's life. Throws RegroupError (busy) while a regroup recovery is
// pending or the lock is held, and the lock's own errors.
class MusicRepairLock
{
public:
    MusicRepairLock();
    ~MusicRepairLock();
    MusicRepairLock(const MusicRepairLock&) = delete;
    MusicRepairLock& operator=(const MusicRepairLock&) = delete;
};

namespace MetadataWriteEngine {
inline constexpr auto LockOwner = "repair";
// 8 s per item, at most 300 s, at least 120 s.
double batchTimeLimitSeconds(qsizetype itemCount);
// The write program with the payload built in as a Base64 literal.
QString script(const QByteArray& payloadJson);
} // namespace MetadataWriteEngine

// The metadata writes running in this process: quitting waits for them, as
// a write cut off between batches leaves work for the recovery.
namespace MetadataWriteActivity {
bool isActive();
// False when the time ran out first; a negative limit waits for good.
bool waitUntilIdle(int timeoutMs = -1);
} // namespace MetadataWriteActivity

} // namespace sorvi
