/*
 * Each edit here reads a cache file into JSON, changes its "tracks" object and writes the whole
 * file back. The two public edits run on the store's serial queue, so one finishes its load,
 * change and save before the next begins. loadModeCache sorts the file into an origin and lifts
 * version 1 content to version 2, and applyManualReview uses that origin to decide whether the
 * file may be replaced. saveModeCache then checks the producer once more before it writes. Entries
 * touched by a review go through normalizedCacheEntry first, so the rest of applyReview can count
 * on the version 2 shape.
 */
#include "Stores/ModeResultCacheStore.h"

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "Common/FileIO.h"
#include "Common/SerialQueue.h"
#include "Stores/ExactJson.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/StoreFile.h"
#include "platform/Clock.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace sorvi {
namespace {

const QString LogTag = QStringLiteral("[ModeResultCache] ");

QString cacheLabel(const QString& path)
{
    return QStringLiteral("mode result cache (") + QFileInfo(path).fileName() + QLatin1Char(')');
}

struct LoadedCache
{
    // The origin tells a caller what it may do with the file: applyManualReview starts afresh on
    // Missing, skips the file on Refused and moves it aside first on Unusable.
    enum class Origin {
        Missing,
        Refused, // a newer build's file: neither used nor replaced
        Unusable, // exists but unreadable, not an object or of an unknown version
        Loaded,
    };
    Origin origin = Origin::Missing;
    // For an origin other than Loaded, loadModeCache leaves an empty version 2 cache here, so
    // callers can look up "tracks" without checking the origin.
    QJsonObject cache;
};

QJsonObject emptyCache()
{
    QJsonObject cache;
    StoreFile::stamp(cache, 2);
    cache.insert(QLatin1String("tracks"), QJsonObject());
    return cache;
}

LoadedCache loadModeCache(const QString& path, const ExactJson& json)
{
    LoadedCache loaded;
    loaded.cache = emptyCache();
    if (!QFileInfo::exists(path))
        return loaded;
    // From here on the file is known to exist, so the early returns below report Unusable unless
    // they set another origin themselves.
    loaded.origin = LoadedCache::Origin::Unusable;
    const auto bytes = readWholeFile(path);
    if (!bytes)
        return loaded;
    // The producer check comes before parsing and before the version test. A newer build's file
    // with an unfamiliar version would otherwise count as Unusable, and applyManualReview would
    // move it aside and replace it.
    if (!PersistentStoreVersion::check(*bytes, cacheLabel(path), path)) {
        loaded.origin = LoadedCache::Origin::Refused;
        return loaded;
    }
    auto object = json.parseObject(*bytes);
    if (!object)
        return loaded;

    // A version that is missing, not finite or not whole, such as 2.5, stays 0 and ends in the
    // Unusable branch below. The 1e15 bound keeps the cast to qint64 in range.
    qint64 version = 0;
    if (const auto number = json.number(object->value(QLatin1String("version")));
        number && std::isfinite(*number) && std::floor(*number) == *number && std::fabs(*number) < 1e15)
        version = qint64(*number);
    // A missing or wrongly typed "tracks" counts as no tracks. It does not make the file Unusable.
    const QJsonValue tracksValue = object->value(QLatin1String("tracks"));
    const QJsonObject tracks = tracksValue.isObject() ? tracksValue.toObject() : QJsonObject();

    // Only version 1 entries are rewritten here, and those that are not objects are dropped.
    // Version 2 entries pass through as stored, which is why applyReview normalizes the one it
    // edits.
    if (version == 1) {
        QJsonObject migrated;
        for (auto it = tracks.begin(); it != tracks.end(); ++it) {
            if (it.value().isObject())
                migrated.insert(it.key(), ModeResultCacheStore::normalizedCacheEntry(it.value().toObject()));
        }
        StoreFile::stamp(*object, 2);
        object->insert(QLatin1String("tracks"), migrated);
    } else if (version == 2) {
        object->insert(QLatin1String("tracks"), tracks);
    } else {
        return loaded;
    }
    loaded.origin = LoadedCache::Origin::Loaded;
    loaded.cache = std::move(*object);
    return loaded;
}

// Succeeds only if every byte was accepted, flushed out of QFile's buffer and synced. The sync has
// to come before the caller's rename, or after a crash the cache's name could point to data that
// never reached the disk. The error is read after close because closing can fail too.
bool writeWhole(const QString& path, const QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(data) == data.size() && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    return written && file.error() == QFileDevice::NoError;
}

// Takes the cache by value, so stamping it does not alter the caller's object. Nothing is
// returned: a refused save is silent here and a failed write is only logged.
void saveModeCache(QJsonObject cache, const QString& path, const ExactJson& json)
{
    // loadModeCache made this check already, but the file may have been replaced since, so it is
    // repeated on the bytes now on disk. If they cannot be read, the save goes ahead.
    if (QFileInfo::exists(path)) {
        // A newer build's cache is never overwritten.
        if (const auto bytes = readWholeFile(path);
            bytes && !PersistentStoreVersion::check(*bytes, cacheLabel(path), path))
            return;
    }
    StoreFile::stamp(cache, 2);
    const QByteArray data = json.serialize(cache);

    // Written beside the cache, then renamed over it: the runner sees the
    // old file or the new one, and a crash in between loses neither.
    const QString temporary = path + QStringLiteral(".tmp");
    // std::rename replaces an existing target, whereas QFile::rename refuses to when the target
    // exists.
    if (writeWhole(temporary, data)
        && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0)
        return;
    // Reached when the temporary file could not be written or renamed. The second attempt uses the
    // shared atomic writer, and the leftover temporary is removed whether or not that succeeds.
    QString error;
    if (!writeFileAtomically(path, data, &error))
        AppLog::write(
            LogTag + QStringLiteral("Could not write ") + QFileInfo(path).fileName() + QStringLiteral(": ") + error);
    QFile::remove(temporary);
}

// The Z is literal text in the format, so the conversion to UTC must come first; without it a
// local time would be labelled as UTC.
QString timestampNow() { return platform::clock().now().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")); }

std::optional<QString> trimmedLowerNonEmpty(const QString& text)
{
    QString normalized = text.trimmed().toLower();
    if (normalized.isEmpty())
        return std::nullopt;
    return normalized;
}

QJsonObject outcome(const QString& status, const QString& reason, const QString& now)
{
    return QJsonObject{
        {QStringLiteral("status"), status}, {QStringLiteral("reason"), reason}, {QStringLiteral("timestamp"), now}};
}

// Merges one review into the track's entry. Members not named below survive, while "updated" is
// replaced as a whole. An existing value that is not an object is treated as an empty entry.
void applyReview(QJsonObject& tracks, const DamageRepairCandidate& review, const QString& now)
{
    const QString pid = review.persistentID.trimmed();
    if (pid.isEmpty())
        return;
    const QJsonValue existing = tracks.value(pid);
    QJsonObject entry
        = ModeResultCacheStore::normalizedCacheEntry(existing.isObject() ? existing.toObject() : QJsonObject());
    const QJsonValue updatedValue = entry.value(QLatin1String("updated"));

    // The review's own code wins. Without one, the target recorded by an earlier update is carried
    // over, so a review lacking a code does not erase a known target. This must be read before
    // "updated" is overwritten below.
    std::optional<QString> target;
    if (review.resolvedTargetCode)
        target = trimmedLowerNonEmpty(*review.resolvedTargetCode);
    if (!target && updatedValue.isObject()) {
        const QJsonValue earlier = updatedValue.toObject().value(QLatin1String("target"));
        if (earlier.isString())
            target = trimmedLowerNonEmpty(earlier.toString());
    }

    QJsonObject updated = outcome(QStringLiteral("updated"), QStringLiteral("manual_review_apply"), now);
    updated.insert(QLatin1String("target"), target.value_or(QString()));
    entry.insert(QLatin1String("updated"), updated);

    const QJsonValue targetsValue = entry.value(QLatin1String("targets"));
    // Records for other targets stay; only the one for this target is added or replaced.
    QJsonObject targets = targetsValue.isObject() ? targetsValue.toObject() : QJsonObject();
    if (target)
        targets.insert(*target, outcome(QStringLiteral("applied"), QStringLiteral("manual_review_apply"), now));
    entry.insert(QLatin1String("targets"), targets);

    // The review's codes replace the stored list. With none, a stored list is kept, and only an
    // entry without the member gets the target as its single code. For example, no codes and
    // target "jp" gives ["jp"] on a new entry.
    const QStringList codes = ModeResultCacheStore::normalizedTargetCodes(review.resolvedWithCodes);
    if (!codes.isEmpty())
        entry.insert(QLatin1String("resolved_with"), QJsonArray::fromStringList(codes));
    else if (target && !entry.contains(QLatin1String("resolved_with")))
        entry.insert(QLatin1String("resolved_with"), QJsonArray{*target});

    entry.remove(QLatin1String("retry_state"));
    // The reason is chosen in the same order as in isUnverifiedResolveEntry, which has already
    // rejected an empty one, so a waiting record is written with a reason. Otherwise a waiting
    // record from an earlier run is cleared.
    if (ModeResultCacheStore::isUnverifiedResolveEntry(review)) {
        const QString reason
            = review.lookupSkipReason ? *review.lookupSkipReason : review.runtimeIssueReason.value_or(QString());
        entry.insert(QLatin1String("workflow_waiting"), outcome(QStringLiteral("review"), reason, now));
    } else {
        entry.remove(QLatin1String("workflow_waiting"));
    }
    entry.remove(QLatin1String("terminal_skip"));
    tracks.insert(pid, entry);
}

} // namespace

ModeResultCacheStore& ModeResultCacheStore::shared()
{
    static ModeResultCacheStore store(appSupportDirectory(), legacyRunnerDirectory());
    return store;
}

// The queue belongs to the instance, so it orders only the edits made through this store. A second
// store on the same folder would not be held back by it; shared() gives callers one common
// instance.
ModeResultCacheStore::ModeResultCacheStore(QString folder, QString legacyFolder)
    : m_folder(std::move(folder))
    , m_legacyFolder(std::move(legacyFolder))
    , m_queue(std::make_unique<SerialQueue>(QStringLiteral("SorviMusicGUI.ModeResultCacheStore")))
{ }

// Defined here because the header only forward-declares SerialQueue, and unique_ptr needs the
// complete type to delete it.
ModeResultCacheStore::~ModeResultCacheStore() { m_queue.reset(); }

// Turns a flat version 1 entry into the version 2 shape, and guarantees that "targets" is an
// object. One of the three members tested first marks an entry as already converted, so running
// this twice changes nothing more.
QJsonObject ModeResultCacheStore::normalizedCacheEntry(const QJsonObject& entry)
{
    if (entry.contains(QLatin1String("updated")) || entry.contains(QLatin1String("targets"))
        || entry.contains(QLatin1String("resolved_with"))) {
        if (entry.value(QLatin1String("targets")).isObject())
            return entry;
        QJsonObject fixed = entry;
        fixed.insert(QLatin1String("targets"), QJsonObject());
        return fixed;
    }
    const QJsonValue statusValue = entry.value(QLatin1String("status"));
    const QString status
        = (statusValue.isString() ? statusValue.toString()
                                  : (statusValue.isUndefined() ? QString() : statusValue.toVariant().toString()))
              .toLower();
    // The whole old record moves under "updated", so its other members are kept. A "non_japanese"
    // record likewise becomes the outcome for target "jp".
    if (status == u"updated")
        return QJsonObject{{QStringLiteral("updated"), entry}, {QStringLiteral("targets"), QJsonObject()}};
    if (status == u"non_japanese")
        return QJsonObject{{QStringLiteral("targets"), QJsonObject{{QStringLiteral("jp"), entry}}}};
    // Other statuses are not carried over: {"status": "failed"} becomes just an empty "targets".
    return QJsonObject{{QStringLiteral("targets"), QJsonObject()}};
}

// Trims, lowercases, removes blanks and duplicates, then sorts, so the input's order does not
// affect the result: " US", "jp", "us" gives "jp", "us".
QStringList ModeResultCacheStore::normalizedTargetCodes(const std::optional<QStringList>& codes)
{
    QStringList result;
    if (!codes)
        return result;
    for (const QString& code : *codes) {
        const QString normalized = code.trimmed().toLower();
        if (!normalized.isEmpty() && !result.contains(normalized))
            result.append(normalized);
    }
    result.sort();
    return result;
}

bool ModeResultCacheStore::isUnverifiedResolveEntry(const DamageRepairCandidate& review)
{
    const QString category = review.runtimeIssueCategory.value_or(QString());
    if (category != u"classical_work_identity_unknown" && category != u"field_original_unverified")
        return false;
    // A lookupSkipReason that is present but empty still hides runtimeIssueReason, and the result
    // is then false.
    const std::optional<QString>& reason
        = review.lookupSkipReason ? review.lookupSkipReason : review.runtimeIssueReason;
    return reason && !reason->isEmpty();
}

void ModeResultCacheStore::applyManualReview(const QList<DamageRepairCandidate>& reviews, bool enhancedByDefault)
{
    QList<DamageRepairCandidate> kept;
    for (const auto& review : reviews) {
        if (!review.persistentID.trimmed().isEmpty())
            kept.append(review);
    }
    if (kept.isEmpty())
        return;

    m_queue->sync([&] {
        // One timestamp is taken for the whole call, so the outcomes it writes in both mode files
        // carry the same time.
        const QString now = timestampNow();
        for (const bool enhanced : {false, true}) {
            QList<DamageRepairCandidate> group;
            for (const auto& review : std::as_const(kept)) {
                // A review's own mode decides its file, and enhancedByDefault only fills in when
                // the mode is unset. With the default true, a review marked false still goes to
                // the traditional cache.
                if (review.sourceEnhancedMode.value_or(enhancedByDefault) == enhanced)
                    group.append(review);
            }
            if (group.isEmpty())
                continue;
            const QString path = m_folder
                + (enhanced ? QStringLiteral("/cache_enhanced.json") : QStringLiteral("/cache_traditional.json"));
            const ExactJson json;
            LoadedCache loaded = loadModeCache(path, json);
            // Only this mode is skipped; reviews for the other mode are still applied.
            if (loaded.origin == LoadedCache::Origin::Refused)
                continue;
            // The file is about to be replaced by one holding only these
            // tracks: whatever it held is kept aside, never dropped.
            if (loaded.origin == LoadedCache::Origin::Unusable
                && StoreFile::keepUnreadableAside(path, LogTag).isEmpty())
                continue;
            const QJsonValue tracksValue = loaded.cache.value(QLatin1String("tracks"));
            QJsonObject tracks = tracksValue.isObject() ? tracksValue.toObject() : QJsonObject();
            // Reviews are applied in list order to the same object, so a second review of one
            // track builds on the first one's entry.
            for (const auto& review : std::as_const(group))
                applyReview(tracks, review, now);
            loaded.cache.insert(QLatin1String("version"), 2);
            loaded.cache.insert(QLatin1String("tracks"), tracks);
            saveModeCache(loaded.cache, path, json);
        }
    });
}

void ModeResultCacheStore::invalidate(const QSet<QString>& persistentIDs)
{
    const QSet<QString> ids = StoreFile::trimmedIDs(persistentIDs);
    if (ids.isEmpty())
        return;

    m_queue->sync([&] {
        // The former file names are cleaned as well, in both folders, so that an invalidated track
        // does not linger in an older cache.
        const QStringList names{QStringLiteral("cache_traditional.json"), QStringLiteral("cache_enhanced.json"),
            QStringLiteral("cache.json"), QStringLiteral("cache_legacy_shared_backup.json")};
        for (const QString& folder : {m_folder, m_legacyFolder}) {
            for (const QString& name : names) {
                const QString path = folder + QLatin1Char('/') + name;
                if (!QFileInfo::exists(path))
                    continue;
                const ExactJson json;
                LoadedCache loaded = loadModeCache(path, json);
                const QJsonValue tracksValue = loaded.cache.value(QLatin1String("tracks"));
                QJsonObject tracks = tracksValue.isObject() ? tracksValue.toObject() : QJsonObject();
                const qsizetype before = tracks.size();
                for (const QString& id : std::as_const(ids))
                    tracks.remove(id);
                // A file is written only if an ID was really removed. This also leaves Refused and
                // Unusable files untouched, since their loaded cache has no tracks, and a version
                // 1 file is not migrated merely by being looked at.
                if (tracks.size() == before)
                    continue;
                loaded.cache.insert(QLatin1String("version"), 2);
                loaded.cache.insert(QLatin1String("tracks"), tracks);
                saveModeCache(loaded.cache, path, json);
            }
        }
    });
}

} // namespace sorvi
