#pragma once

#include "Stores/LenientJournal.h"
#include "Stores/WriteRollbackJournalEntry.h"
#include "platform/FileSafety.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorvi {

class JournalOverflowFile;
class SerialQueue;

// The history of metadata writes to the user's tracks: a bounded main file,
// an append-only overflow history, a lock file shared with the runner child
// and the restore intents the Music write scripts leave behind. Every
// operation runs synchronously on the store's own serial queue; never call
// one from that queue. Failures are logged; nothing reaches the user.
class WriteRollbackJournalStore
{
public:
    struct Options
    {
        // How long a writer waits for another process to release the lock
        // before it gives up on the append.
        std::chrono::milliseconds lockWaitLimit{15000};
        std::chrono::milliseconds lockPollInterval{20};
        // One load attempt per delay; the delay comes before its attempt.
        std::vector<std::chrono::milliseconds> loadRetryDelays{std::chrono::milliseconds(0),
            std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
        std::function<void(std::chrono::milliseconds)> sleep;
        // Replaces the main file in one step; a seam for failure tests.
        std::function<bool(const QString& path, const QByteArray& data, QString* error)> writeMainFile;
    };

    static constexpr int MaxMainJournalEntries = 2000;
    // Far above a full main file (a few megabytes); a larger one is damage.
    static constexpr qint64 MainFileReadLimit = qint64(256) << 20;
    static constexpr int MainFileVersion = 2;
    static constexpr auto DefaultAction = "manual_write";
    static constexpr auto StoreLabel = "write rollback journal";

    // The store of the Application Support folder.
    static WriteRollbackJournalStore& shared();

    explicit WriteRollbackJournalStore(QString folder);
    WriteRollbackJournalStore(QString folder, Options options);
    ~WriteRollbackJournalStore();
    WriteRollbackJournalStore(const WriteRollbackJournalStore&) = delete;
    WriteRollbackJournalStore& operator=(const WriteRollbackJournalStore&) = delete;

    // Journals the entries (blank persistent IDs dropped) under the operation
    // and action. True when journalled or when there was nothing to journal.
    bool append(const QList<WriteRollbackJournalEntry>& entries,
        const std::optional<QString>& operationID = std::nullopt, const std::optional<QString>& action = std::nullopt);

    // Each track's latest effective entry, restore intents included.
    QHash<QString, WriteRollbackJournalEntry> latestEntriesByTrack();
    // The entries Undo Last Write reverts, newest first.
    QList<WriteRollbackJournalEntry> lastWriteEntries();

    // The full history: adjusted restore intents, overflow lines, main items.
    QList<WriteRollbackJournalEntry> loadAllEntries();
    // The main file as the store reads it; lastLoadFailed() tells whether an
    // existing file could not be used.
    WriteRollbackJournalPayload loadPayload();
    bool lastLoadFailed();

    QString journalURL() const;
    QString overflowURL() const;
    // The overflow's saved index: our own cache, safe to delete at any time.
    QString overflowIndexURL() const;
    QString lockURL() const;
    QString restoreIntentsFolder() const;

    static QString defaultOperationID(const QString& action);

private:
    class Reads;
    struct JournalState;
    struct LatestCache;
    struct PlanCache;
    // Every writer replaces the main file by renaming a new one over it.
    using FileIdentity = platform::FileIdentity;
    // The main file as last decoded or written: reused while the file keeps
    // its identity (or its bytes) and the running build stays the same.
    struct DecodedMain
    {
        QByteArray bytes;
        std::optional<FileIdentity> identity;
        qint64 build = 0;
        QString producerVersion;
        // Every item, once complete; until then only the ones in known.
        QList<WriteRollbackJournalEntry> items;
        // Each item's compact JSON once encoded (empty until then), so an
        // append encodes only its own entries. Every item's, while not
        // complete.
        QList<QByteArray> encoded;
        quint64 epoch = 0;
        // Appends need only the items' keys: a file read for one is decoded
        // whole when a reader first asks for its items.
        bool complete = true;
        QHash<qsizetype, WriteRollbackJournalEntry> known;
        // Each item's key once worked out (empty until then).
        std::vector<JournalEntryKey> keys;
    };
    const DecodedMain* decodedMain(const QByteArray& bytes) const;
    // Each item's compact JSON in a main file this store wrote, from the
    // item sizes saved beside it; nothing unless they describe exactly
    // these bytes, written by this build, at this identity.
    QString mainItemSizesURL() const;
    void saveItemBytes(const DecodedMain& main) const;
    std::optional<QList<QByteArray>> savedItemBytes(
        const QByteArray& bytes, const std::optional<FileIdentity>& identity) const;
    // The decoded main file when the file at journalURL() is still the one
    // it came from.
    const DecodedMain* unchangedMain() const;
    // Call right after loadPayloadOnQueue: the state of what it loaded.
    JournalState currentState();

    WriteRollbackJournalPayload loadPayloadOnQueue();
    // The main file as loadPayloadOnQueue reads it, or null where that gives
    // no items; with itemsWanted false, its items may be left undecoded.
    DecodedMain* loadMainOnQueue(bool itemsWanted);
    // Decodes the items a loaded main file left undecoded; forgets the file
    // (false) where they do not decode.
    bool completeItems();
    // The item at the index of a loaded main file.
    static std::optional<WriteRollbackJournalEntry> mainItem(const DecodedMain& main, qsizetype index);
    // The main file's bytes; a file that is not a regular one or is far too
    // large is kept aside (and logged) and reads as missing.
    std::optional<QByteArray> readMainFile(const QString& path);
    // Clears the temporaries that writes cut short left beside the files.
    void removeInterruptedWrites();
    bool appendTransaction(const QList<WriteRollbackJournalEntry>& entries, const std::optional<QString>& operationID,
        const std::optional<QString>& action);
    bool save(const QList<WriteRollbackJournalEntry>& entries);
    bool isRefusedByNewerBuild() const;
    QByteArray encodedPayload(const QList<WriteRollbackJournalEntry>& entries) const;
    QHash<QString, WriteRollbackJournalEntry> latestOfAll();
    // The full history as sources (intents adjusted into the given list).
    std::unique_ptr<Reads> latestSources(const WriteRollbackJournalPayload& payload,
        const QList<WriteRollbackJournalEntry>& rawIntents, QList<WriteRollbackJournalEntry>& intents);
    QList<WriteRollbackJournalEntry> undoPlanOnQueue();

    QString m_folder;
    Options m_options;
    std::unique_ptr<SerialQueue> m_queue;
    std::unique_ptr<JournalOverflowFile> m_overflow;
    bool m_lastLoadFailed = false;
    std::optional<DecodedMain> m_decodedMain;
    quint64 m_mainEpochs = 0;
    quint64 m_loadedMainEpoch = 0; // of the items the last load returned; 0: none
    std::unique_ptr<LatestCache> m_latestCache;
    std::unique_ptr<PlanCache> m_planCache;
    // A store's first append works out only the tracks it writes; later
    // ones keep the overflow's whole index (built once, then extended).
    bool m_hasAppended = false;
};

} // namespace sorvi
