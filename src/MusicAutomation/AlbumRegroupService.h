#pragma once

#include "MusicAutomation/RegroupRecords.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <variant>

namespace sorvi {

// Regroups albums that the Music app shows split, by toggling the
// Compilation flag of their tracks and restoring it at once (the nudge),
// with a recovery record on disk that makes an interrupted nudge safe to
// finish later. Every member that runs scripts blocks its thread: call them
// from worker threads, never the GUI thread.
class AlbumRegroupService
{
public:
    // The recovery record: the tracks whose flag may be toggled, with their
    // values from before the toggle.
    struct Pending
    {
        qint64 version = 1;
        QString libraryID;
        QList<RegroupTrack> tracks;

        bool operator==(const Pending&) const = default;
        static auto jsonFields()
        {
            using regroupjson::field;
            return std::tuple{field("version", &Pending::version), field("libraryID", &Pending::libraryID),
                field("tracks", &Pending::tracks)};
        }
    };

    // What the service last did to one album.
    struct Receipt
    {
        QString signature;
        double timestamp = 0; // seconds since 1970
        std::optional<bool> stillSplit;

        bool operator==(const Receipt&) const = default;
        static auto jsonFields()
        {
            using regroupjson::field;
            return std::tuple{field("signature", &Receipt::signature), field("timestamp", &Receipt::timestamp),
                field("stillSplit", &Receipt::stillSplit)};
        }
    };
    using Receipts = QMap<QString, Receipt>;

    // The mutation script's answer.
    struct MutationResult
    {
        bool restored = false;
        std::optional<QString> error;
        std::optional<QStringList> gone;

        bool operator==(const MutationResult&) const = default;
        static auto jsonFields()
        {
            using regroupjson::field;
            return std::tuple{field("restored", &MutationResult::restored), field("error", &MutationResult::error),
                field("gone", &MutationResult::gone)};
        }
    };

    // Waits of the regroup; tests shorten them.
    struct Timing
    {
        int albumMapWaitMs = 10000;
        int albumMapPollMs = 500;
        int automaticDelayMs = 1000;
        // The automatic queue retries a busy lock for ever; it says so in the
        // log after this many retries and again after each further as many.
        int busyRetriesBeforeLog = 60;
    };
    static Timing timing();
    static void setTiming(const Timing& timing);

    // Files.
    static QString pendingRecordURL();
    static QString receiptsURL();
    static QString writerLockURL();
    static bool hasPendingRecovery();
    // Durable: atomic replace, then flushed to storage. Throw DomainError.
    static void writePending(const Pending& pending, const QString& destination);
    static void writeReceipts(const Receipts& receipts, const QString& destination);
    // Missing or damaged files read as no receipts.
    static Receipts readReceipts(const QString& source);
    static Receipts pruneReceipts(const Receipts& receipts, double now);
    static QString receiptKey(const QString& libraryID, const QList<RegroupTrack>& album);
    static QString signature(const QList<RegroupTrack>& album);

    // Planning (pure).
    static RegroupPlan plan(const QList<RegroupTrack>& tracks, const QStringList& targets, bool selectionMode,
        const std::optional<AlbumMap>& albumMap);
    static std::optional<QStringList> albumIdentity(const RegroupTrack& track);
    static bool isStillSplit(const QList<RegroupTrack>& album, const AlbumMap& albumMap);
    static std::optional<QString> mostFrequent(const QHash<QString, int>& counts);
    static QList<RegroupTrack> minorityTracks(const QList<RegroupTrack>& album, const AlbumMap& albumMap);

    // Scripts and the library database.
    static RegroupLibrary readLibrarySnapshot();
    static AlbumMap readAlbumMap();
    static MutationResult runMutationScript(const Pending& pending, bool recovery);
    // The program text a mutation run sends (prefix with the values, body).
    static QString mutationScript(const Pending& pending, bool recovery, const QString& writerLockPath);
    static int mutationTimeLimitSeconds(qsizetype trackCount);

    // Nudge and recovery.
    static void nudgeAlbum(const QList<RegroupTrack>& tracks, const QString& libraryID);
    static QStringList recoverPending();
    static QString recoveryGoneMessage(const QStringList& gone);

    // One regroup; holds the Music operation lock as "regroup".
    static RegroupReport regroup(const QStringList& writtenPIDs, bool interactive);

    // Automatic regroups after writes, coalesced on the queue
    // "Sorvi.AlbumRegroup.automatic". enqueueAutomatic must run on that
    // queue (post it with postToAutomaticQueue); the completion is called
    // there too.
    using Outcome = std::variant<RegroupReport, std::exception_ptr>;
    using Completion = std::function<void(const Outcome&)>;
    static void postToAutomaticQueue(std::function<void()> work);
    static bool isOnAutomaticQueue();
    static void enqueueAutomatic(const QStringList& pids, Completion completion);
};

} // namespace sorvi
