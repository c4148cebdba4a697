#include "Stores/WriteRollbackJournalStore.h"

#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "Common/FileIO.h"
#include "Common/SerialQueue.h"
#include "Stores/JournalFileLock.h"
#include "Stores/JournalOverflowFile.h"
#include "Stores/LastWriteUndoPlan.h"
#include "Stores/LenientJournal.h"
#include "Stores/ParallelSlices.h"
#include "Stores/PersistentStoreVersion.h"
#include "Stores/QuickJournalEntry.h"
#include "Stores/RestoreChain.h"
#include "platform/FileSafety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

namespace sorvi {
namespace {

const QString& mainFileName()
{
    static const QString name = QStringLiteral("write_rollback_journal.json");
    return name;
}

QString saveFailedMessage(const QString& error)
{
    return QStringLiteral("[DamageRestore] Rollback journal save failed; existing records retained: ") + error;
}

bool newestFirst(const WriteRollbackJournalEntry& a, const WriteRollbackJournalEntry& b)
{
    if (a.timestamp != b.timestamp)
        return a.timestamp > b.timestamp;
    return a.persistentID < b.persistentID;
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

} // namespace

// The journal as several sources seen through their keys: whole entries are
// read from the overflow file only for the tracks an operation needs.
class WriteRollbackJournalStore::Reads
{
public:
    enum class Kind { Intent, Overflow, Main };
    struct Source
    {
        Kind kind;
        qsizetype index;
    };

    // The main items given whole.
    Reads(JournalOverflowFile& overflow, const QList<WriteRollbackJournalEntry>& main,
        const QList<WriteRollbackJournalEntry>* intents = nullptr)
        : m_overflow(overflow)
        , m_mainKeys(m_ownMainKeys)
        , m_mainItem([&main](qsizetype index) { return std::optional(main.at(index)); })
        , m_intents(intents)
    {
        m_ownMainKeys.reserve(size_t(main.size()));
        for (const auto& item : main)
            m_ownMainKeys.push_back(journalEntryKey(item));
        if (intents) {
            m_intentKeys.reserve(size_t(intents->size()));
            for (const auto& intent : *intents)
                m_intentKeys.push_back(journalEntryKey(intent));
        }
    }
    // The main items seen through their keys, each read when asked for.
    Reads(JournalOverflowFile& overflow, const std::vector<JournalEntryKey>& mainKeys,
        std::function<std::optional<WriteRollbackJournalEntry>(qsizetype)> mainItem)
        : m_overflow(overflow)
        , m_mainKeys(mainKeys)
        , m_mainItem(std::move(mainItem))
        , m_intents(nullptr)
    { }

    void addIntents()
    {
        for (size_t i = 0; i < m_intentKeys.size(); ++i)
            m_sources.push_back({Kind::Intent, qsizetype(i)});
    }
    void addOverflow(const std::vector<JournalOverflowFile::Record>& records)
    {
        m_sources.reserve(m_sources.size() + records.size());
        for (size_t i = 0; i < records.size(); ++i)
            m_sources.push_back({Kind::Overflow, qsizetype(i)});
    }
    void addOverflow(const std::vector<qsizetype>& positions)
    {
        for (qsizetype index : positions)
            m_sources.push_back({Kind::Overflow, index});
    }
    void addMain(const std::vector<qsizetype>& positions)
    {
        for (qsizetype index : positions)
            m_sources.push_back({Kind::Main, index});
    }
    const std::vector<JournalEntryKey>& mainKeys() const { return m_mainKeys; }
    void addMain()
    {
        for (size_t i = 0; i < m_mainKeys.size(); ++i)
            m_sources.push_back({Kind::Main, qsizetype(i)});
    }

    // latestEffectiveEntries of the added sources for the given tracks.
    QHash<QString, Source> latestOf(const QSet<QString>& tracks) const
    {
        QHash<QString, Source> result;
        const QHash<QString, qsizetype> positions = latestEffectivePositionsOf(
            tracks, qsizetype(m_sources.size()), [this](qsizetype index) { return key(m_sources[size_t(index)]); });
        for (auto it = positions.begin(); it != positions.end(); ++it)
            result.insert(it.key(), m_sources[size_t(it.value())]);
        return result;
    }

    // latestEffectiveEntries of the added sources, as sources.
    QHash<QString, Source> latest() const
    {
        QHash<QString, Source> result;
        const QHash<QString, qsizetype> positions = latestEffectivePositions(
            qsizetype(m_sources.size()), [this](qsizetype index) { return key(m_sources[size_t(index)]); });
        result.reserve(positions.size());
        for (auto it = positions.begin(); it != positions.end(); ++it)
            result.insert(it.key(), m_sources[size_t(it.value())]);
        return result;
    }

    std::optional<WriteRollbackJournalEntry> entry(const Source& source)
    {
        switch (source.kind) {
        case Kind::Intent:
            return m_intents->at(source.index);
        case Kind::Main:
            return m_mainItem(source.index);
        case Kind::Overflow:
            if (auto it = m_read.constFind(source.index); it != m_read.constEnd())
                return *it;
            if (auto read = m_overflow.entry(source.index)) {
                m_read.insert(source.index, *read);
                return read;
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    JournalKeyView key(const Source& source) const
    {
        switch (source.kind) {
        case Kind::Intent:
            return m_intentKeys[size_t(source.index)];
        case Kind::Main:
            return m_mainKeys[size_t(source.index)];
        case Kind::Overflow:
            break;
        }
        return m_overflow.key(source.index);
    }

    std::optional<WriteRollbackJournalEntry> entry(const QHash<QString, Source>& map, const QString& key)
    {
        const auto it = map.constFind(key);
        if (it == map.constEnd())
            return std::nullopt;
        return entry(*it);
    }

    QHash<QString, WriteRollbackJournalEntry> entries(const QHash<QString, Source>& map)
    {
        QHash<QString, WriteRollbackJournalEntry> result;
        result.reserve(map.size());
        readInto(map, result);
        return result;
    }

    // Adds the entries of the sources to result, overflow lines read
    // straight into their places; returns how many of them were read.
    qsizetype readInto(const QHash<QString, Source>& map, QHash<QString, WriteRollbackJournalEntry>& result)
    {
        result.reserve(result.size() + map.size());
        QStringList placed;
        std::vector<qsizetype> indexes;
        qsizetype count = 0;
        for (auto it = map.begin(); it != map.end(); ++it) {
            const Source& source = it.value();
            if (source.kind == Kind::Overflow && !m_read.contains(source.index)) {
                result.insert(it.key(), WriteRollbackJournalEntry{});
                placed.append(it.key());
                indexes.push_back(source.index);
            } else if (auto found = entry(source)) {
                result.insert(it.key(), std::move(*found));
                ++count;
            }
        }
        // No insertion from here on, so the places stay put.
        std::vector<JournalOverflowFile::Target> targets;
        targets.reserve(indexes.size());
        for (qsizetype i = 0; i < placed.size(); ++i)
            targets.push_back({indexes[size_t(i)], &result[placed[i]]});
        const std::vector<char> read = m_overflow.readInto(targets);
        for (qsizetype i = 0; i < placed.size(); ++i) {
            if (read[size_t(i)])
                ++count;
            else
                result.remove(placed[i]);
        }
        return count;
    }

private:
    JournalOverflowFile& m_overflow;
    std::vector<JournalEntryKey> m_ownMainKeys;
    const std::vector<JournalEntryKey>& m_mainKeys;
    std::function<std::optional<WriteRollbackJournalEntry>(qsizetype)> m_mainItem;
    const QList<WriteRollbackJournalEntry>* m_intents;
    std::vector<JournalEntryKey> m_intentKeys;
    std::vector<Source> m_sources;
    QHash<qsizetype, WriteRollbackJournalEntry> m_read;
};

namespace {

// Whether a text of the overflow's table is one of a set: each text is
// looked up once, however many records name it.
class TextsIn
{
public:
    TextsIn(const JournalTexts& texts, const QSet<QString>& set)
        : m_texts(texts)
        , m_set(set)
        , m_known(set.isEmpty() ? 0 : size_t(texts.size()), Unknown)
    {
        for (const QString& text : set) {
            const quint32 bit = endsBit(text);
            m_ends[bit / 64] |= quint64(1) << (bit % 64);
        }
    }

    bool operator()(qint32 text)
    {
        if (text == JournalTexts::None || m_set.isEmpty())
            return false;
        qint8& known = m_known[size_t(text)];
        if (known == Unknown) {
            const QString& value = m_texts.at(text);
            const quint32 bit = endsBit(value);
            known = ((m_ends[bit / 64] >> (bit % 64)) & 1) && m_set.contains(value) ? 1 : 0;
        }
        return known == 1;
    }

private:
    static constexpr qint8 Unknown = -1;

    // A text's length and last few characters, as one of 256 bits: most
    // texts of a long history (its transactions are nearly all distinct)
    // are ruled out by it without being hashed whole.
    static quint32 endsBit(const QString& text)
    {
        quint32 mix = quint32(text.size()) * 0x9E3779B1u;
        for (qsizetype i = std::max<qsizetype>(0, text.size() - 4); i < text.size(); ++i)
            mix = (mix ^ text.at(i).unicode()) * 0x01000193u;
        return (mix ^ (mix >> 15)) % 256;
    }

    const JournalTexts& m_texts;
    const QSet<QString>& m_set;
    quint64 m_ends[4] = {};
    std::vector<qint8> m_known;
};

// The overflow's latest entry of the tracks an append asks about: from the
// overflow's index where it is kept up to date, else worked out for those
// tracks alone, so that a process's first append does not work out the
// standing of every track in the history.
class OverflowLatest
{
public:
    explicit OverflowLatest(JournalOverflowFile& overflow)
        : m_overflow(overflow)
        , m_indexed(overflow.hasLatestIndex() ? &overflow.latestPositions() : nullptr)
    { }

    // Works the tracks out together: one pass over the records for all.
    void prepare(const QSet<QString>& tracks)
    {
        if (m_indexed)
            return;
        QSet<QString> missing;
        for (const QString& track : tracks) {
            if (!m_asked.contains(track))
                missing.insert(track);
        }
        if (missing.isEmpty())
            return;
        // Only the tracks' own records and those of their transactions
        // matter; they are found by text, each text looked at once.
        const std::vector<JournalOverflowFile::Record>& records = m_overflow.indexedRecords();
        TextsIn own(m_overflow.texts(), missing);
        QSet<QString> transactions;
        for (const JournalOverflowFile::Record& record : records) {
            if (own(record.persistentID) && record.transactionID != JournalTexts::None)
                transactions.insert(m_overflow.texts().at(record.transactionID));
        }
        TextsIn ofTransactions(m_overflow.texts(), transactions);
        std::vector<qsizetype> matter;
        for (size_t i = 0; i < records.size(); ++i) {
            if (own(records[i].persistentID) || ofTransactions(records[i].transactionID))
                matter.push_back(qsizetype(i));
        }
        // In their order, so the rule decides as over the whole list.
        const QHash<QString, qsizetype> found = latestEffectivePositionsOf(missing, qsizetype(matter.size()),
            [this, &matter](qsizetype index) { return m_overflow.key(matter[size_t(index)]); });
        for (auto it = found.begin(); it != found.end(); ++it)
            m_known.insert(it.key(), matter[size_t(it.value())]);
        m_asked.unite(missing);
    }

    std::optional<qsizetype> of(const QString& track)
    {
        const QHash<QString, qsizetype>* positions = m_indexed ? m_indexed : &m_known;
        prepare({track});
        const auto it = positions->constFind(track);
        return it == positions->constEnd() ? std::nullopt : std::optional(*it);
    }

    // The latest positions, of any track, whose entries belong to one of
    // the transactions.
    std::vector<qsizetype> inTransactions(const QSet<QString>& transactions)
    {
        std::vector<qsizetype> result;
        if (transactions.isEmpty())
            return result;
        if (m_indexed) {
            for (const QString& transaction : transactions) {
                for (qsizetype position : m_overflow.latestIndex().positionsInTransaction(transaction))
                    result.push_back(position);
            }
            return result;
        }
        // A track's latest entry lies in a transaction only if one of its
        // entries does.
        TextsIn ofTransactions(m_overflow.texts(), transactions);
        QSet<QString> tracks;
        for (const JournalOverflowFile::Record& record : m_overflow.indexedRecords()) {
            if (ofTransactions(record.transactionID))
                tracks.insert(m_overflow.texts().at(record.persistentID));
        }
        prepare(tracks);
        for (const QString& track : std::as_const(tracks)) {
            const auto it = m_known.constFind(track);
            if (it == m_known.constEnd())
                continue;
            const QString* transaction = m_overflow.key(*it).transactionID;
            if (transaction && transactions.contains(*transaction))
                result.push_back(*it);
        }
        return result;
    }

private:
    JournalOverflowFile& m_overflow;
    // The overflow's own positions where they are kept up to date.
    const QHash<QString, qsizetype>* m_indexed;
    QHash<QString, qsizetype> m_known;
    QSet<QString> m_asked;
};

} // namespace

// What a read result depends on. The overflow and the main file are told
// apart by the tokens their readers hand out; intents are few and small, so
// they are compared as read.
struct WriteRollbackJournalStore::JournalState
{
    quint64 overflowEpoch = 0;
    quint64 overflowGeneration = 0;
    quint64 mainEpoch = 0;
    QList<WriteRollbackJournalEntry> intents;

    friend bool operator==(const JournalState&, const JournalState&) = default;
};

struct WriteRollbackJournalStore::LatestCache
{
    JournalState state;
    qsizetype overflowStable = 0;
    QHash<QString, Reads::Source> sources;
    QHash<QString, WriteRollbackJournalEntry> result;
};

struct WriteRollbackJournalStore::PlanCache
{
    JournalState state;
    QList<WriteRollbackJournalEntry> plan;
};

WriteRollbackJournalStore& WriteRollbackJournalStore::shared()
{
    static WriteRollbackJournalStore store(appSupportDirectory());
    return store;
}

WriteRollbackJournalStore::WriteRollbackJournalStore(QString folder)
    : WriteRollbackJournalStore(std::move(folder), Options())
{ }

WriteRollbackJournalStore::WriteRollbackJournalStore(QString folder, Options options)
    : m_folder(std::move(folder))
    , m_options(std::move(options))
    , m_queue(std::make_unique<SerialQueue>(QStringLiteral("SorviMusicGUI.WriteRollbackJournalStore")))
{
    if (!m_options.sleep)
        m_options.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
    if (!m_options.writeMainFile)
        m_options.writeMainFile = [](const QString& path, const QByteArray& data, QString* error) {
            return writeFileAtomically(path, data, error);
        };
    if (m_options.loadRetryDelays.empty())
        m_options.loadRetryDelays.push_back(std::chrono::milliseconds(0));
    m_overflow = std::make_unique<JournalOverflowFile>(overflowURL(), overflowIndexURL());
    m_queue->async([this] { removeInterruptedWrites(); });
}

void WriteRollbackJournalStore::removeInterruptedWrites()
{
    const QStringList files{journalURL(), overflowURL(), overflowIndexURL(), mainItemSizesURL()};
    if (std::all_of(files.begin(), files.end(),
            [](const QString& file) { return platform::findInterruptedReplacements(file).isEmpty(); }))
        return;
    // Under the lock no writer is midway, so every leftover is stale; when
    // the lock is busy the next opening tries again.
    JournalFileLock lock(lockURL());
    if (lock.acquire(std::chrono::milliseconds(0), m_options.lockPollInterval) != JournalFileLock::Result::Locked)
        return;
    for (const QString& file : files) {
        for (const QString& leftover : platform::removeInterruptedReplacements(file))
            AppLog::write(QStringLiteral("[History] Removed ") + QFileInfo(leftover).fileName()
                + QStringLiteral(" left by an interrupted write."));
    }
}

std::optional<QByteArray> WriteRollbackJournalStore::readMainFile(const QString& path)
{
    platform::BoundedRead read = platform::readRegularFile(path, MainFileReadLimit);
    if (read.ok())
        return std::move(read.data);
    if (read.status == platform::BoundedRead::Status::NotRegular
        || read.status == platform::BoundedRead::Status::TooLarge) {
        // Never history: out of the way, so the journal starts afresh.
        const QString aside = keepFileAside(path);
        AppLog::write(QStringLiteral("[History] ") + QFileInfo(path).fileName() + QStringLiteral(" is ") + read.error
            + (aside.isEmpty()
                    ? QStringLiteral(" and could not be kept aside.")
                    : QStringLiteral("; kept aside as ") + QFileInfo(aside).fileName() + QStringLiteral(".")));
    }
    return std::nullopt;
}

WriteRollbackJournalStore::~WriteRollbackJournalStore()
{
    // Queued work refers to the members; let it finish first.
    m_queue.reset();
}

QString WriteRollbackJournalStore::journalURL() const { return m_folder + QLatin1Char('/') + mainFileName(); }

QString WriteRollbackJournalStore::overflowURL() const
{
    return m_folder + QStringLiteral("/write_rollback_journal_overflow.jsonl");
}

QString WriteRollbackJournalStore::overflowIndexURL() const
{
    return m_folder + QStringLiteral("/write_rollback_journal_overflow.index");
}

QString WriteRollbackJournalStore::mainItemSizesURL() const
{
    return m_folder + QStringLiteral("/write_rollback_journal_items.index");
}

QString WriteRollbackJournalStore::lockURL() const
{
    return m_folder + QLatin1Char('/') + QFileInfo(mainFileName()).completeBaseName() + QStringLiteral(".lock");
}

QString WriteRollbackJournalStore::restoreIntentsFolder() const
{
    return m_folder + QStringLiteral("/metadata_restore_intents");
}

QString WriteRollbackJournalStore::defaultOperationID(const QString& action)
{
    QString prefix = action.trimmed();
    if (prefix.isEmpty())
        prefix = QString::fromLatin1(DefaultAction);
    return prefix + QLatin1Char(':') + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

bool WriteRollbackJournalStore::append(const QList<WriteRollbackJournalEntry>& entries,
    const std::optional<QString>& operationID, const std::optional<QString>& action)
{
    QList<WriteRollbackJournalEntry> kept;
    for (const auto& entry : entries) {
        if (!entry.persistentID.trimmed().isEmpty())
            kept.append(entry);
    }
    if (kept.isEmpty())
        return true;
    return m_queue->sync([&] { return appendTransaction(kept, operationID, action); });
}

QHash<QString, WriteRollbackJournalEntry> WriteRollbackJournalStore::latestEntriesByTrack()
{
    return m_queue->sync([this] { return latestOfAll(); });
}

QList<WriteRollbackJournalEntry> WriteRollbackJournalStore::lastWriteEntries()
{
    return m_queue->sync([this] { return undoPlanOnQueue(); });
}

QList<WriteRollbackJournalEntry> WriteRollbackJournalStore::undoPlanOnQueue()
{
    const WriteRollbackJournalPayload payload = loadPayloadOnQueue();
    JournalState state = currentState();
    if (m_planCache && m_planCache->state == state)
        return m_planCache->plan;
    QList<WriteRollbackJournalEntry> plan;
    if (m_latestCache && m_latestCache->state == state) {
        plan = lastWriteUndoPlan(m_latestCache->result);
    } else {
        // Only the operations the plan looks at are read whole.
        QList<WriteRollbackJournalEntry> intents;
        std::unique_ptr<Reads> all = latestSources(payload, state.intents, intents);
        const QHash<QString, Reads::Source> latest = all->latest();
        QList<Reads::Source> sources;
        QList<UndoPlanCandidate> candidates;
        sources.reserve(latest.size());
        candidates.reserve(latest.size());
        for (const Reads::Source& source : latest) {
            const JournalKeyView key = all->key(source);
            sources.append(source);
            candidates.append({*key.storedPersistentID, key.timestamp, journalText(key.operationID),
                journalText(key.action), journalText(key.state)});
        }
        plan = lastWriteUndoPlan(candidates, [&](const QList<qsizetype>& indexes) {
            QHash<QString, Reads::Source> wanted;
            for (qsizetype index : indexes)
                wanted.insert(QString::number(index), sources[index]);
            return all->entries(wanted).values();
        });
    }
    m_planCache = std::make_unique<PlanCache>(PlanCache{std::move(state), plan});
    return plan;
}

WriteRollbackJournalPayload WriteRollbackJournalStore::loadPayload()
{
    return m_queue->sync([this] { return loadPayloadOnQueue(); });
}

bool WriteRollbackJournalStore::lastLoadFailed()
{
    return m_queue->sync([this] { return m_lastLoadFailed; });
}

QList<WriteRollbackJournalEntry> WriteRollbackJournalStore::loadAllEntries()
{
    return m_queue->sync([this] {
        const WriteRollbackJournalPayload payload = loadPayloadOnQueue();
        const QList<WriteRollbackJournalEntry> overflow = m_overflow->allEntries();
        QList<WriteRollbackJournalEntry> combined = overflow + payload.items;
        const auto latest = latestEffectiveEntries(combined);
        QList<WriteRollbackJournalEntry> all;
        for (const auto& intent : readRestoreIntents(restoreIntentsFolder()))
            all.append(adjustRestoreIntent(intent, latest));
        all.append(combined);
        return all;
    });
}

namespace {

// The item sizes of a main file this store wrote, saved beside it so that a
// new process can take each item's compact JSON from the file instead of
// encoding it again. Native layout; only ever read back on this machine.
constexpr char ItemSizesMagic[8] = {'S', 'O', 'R', 'V', 'I', 'J', 'M', 'I'};
constexpr quint32 ItemSizesVersion = 1;

template <typename T> void putValue(QByteArray& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof(T));
}

template <typename T> bool takeValue(QByteArrayView& in, T& value)
{
    if (in.size() < qsizetype(sizeof(T)))
        return false;
    std::memcpy(&value, in.data(), sizeof(T));
    in = in.sliced(sizeof(T));
    return true;
}

// An item is a few kilobytes of JSON: a thread pays off soon.
constexpr size_t ItemsPerThread = 64;

// One item's strict reading, as reading the whole payload gives it. The
// items this store wrote are read straight from their bytes; the full parse
// decides the rest.
std::optional<WriteRollbackJournalEntry> decodeItem(const QByteArray& bytes)
{
    std::optional<WriteRollbackJournalEntry> entry = quickJournalEntry(bytes);
    if (!entry) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            entry = WriteRollbackJournalEntry::fromJson(document.object());
    }
    return entry;
}

// Each item's key, where every item is one the quick reading reads; nothing
// otherwise, so that whatever the full parse would decide is decided by it.
std::optional<std::vector<JournalEntryKey>> quickItemKeys(const QList<QByteArray>& itemBytes)
{
    std::vector<JournalEntryKey> keys(size_t(itemBytes.size()));
    std::atomic<bool> ok{true};
    inSlices(
        keys.size(),
        [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end && ok.load(std::memory_order_relaxed); ++i) {
                std::optional<JournalEntryKey> key = quickJournalEntryKey(itemBytes[qsizetype(i)]);
                if (!key) {
                    ok = false;
                    return;
                }
                keys[i] = std::move(*key);
            }
        },
        ItemsPerThread * 4);
    if (!ok)
        return std::nullopt;
    return keys;
}

// Each item's strict reading, as reading the whole payload gives it.
std::optional<QList<WriteRollbackJournalEntry>> decodeItems(const QList<QByteArray>& itemBytes)
{
    // Read straight into their places in the list.
    QList<WriteRollbackJournalEntry> items;
    reserveWritten(items, size_t(itemBytes.size()));
    items.resize(itemBytes.size());
    WriteRollbackJournalEntry* const decoded = items.data();
    std::atomic<bool> ok{true};
    inSlices(
        size_t(items.size()),
        [&](size_t begin, size_t end) {
            JournalStringPool pool;
            for (size_t i = begin; i < end && ok.load(std::memory_order_relaxed); ++i) {
                std::optional<WriteRollbackJournalEntry> entry = decodeItem(itemBytes[qsizetype(i)]);
                if (!entry) {
                    ok = false;
                    return;
                }
                decoded[i] = std::move(*entry);
                pool.intern(decoded[i]);
            }
        },
        ItemsPerThread);
    if (!ok)
        return std::nullopt;
    return items;
}

} // namespace

WriteRollbackJournalPayload WriteRollbackJournalStore::loadPayloadOnQueue()
{
    WriteRollbackJournalPayload payload;
    payload.version = MainFileVersion;
    payload.producerVersion = currentProducerVersion();
    payload.producerBuild = currentBuildNumber();
    if (const DecodedMain* main = loadMainOnQueue(true))
        payload.items = main->items;
    return payload;
}

WriteRollbackJournalStore::DecodedMain* WriteRollbackJournalStore::loadMainOnQueue(bool itemsWanted)
{
    m_lastLoadFailed = false;
    m_loadedMainEpoch = 0;
    auto loaded = [this] {
        m_loadedMainEpoch = m_decodedMain->epoch;
        return &*m_decodedMain;
    };
    const QString path = journalURL();
    const size_t attempts = m_options.loadRetryDelays.size();
    for (size_t attempt = 0; attempt < attempts; ++attempt) {
        const auto delay = m_options.loadRetryDelays[attempt];
        if (delay.count() > 0)
            m_options.sleep(delay);
        const bool lastAttempt = attempt + 1 == attempts;

        if (unchangedMain() && (!itemsWanted || completeItems()))
            return loaded();
        if (QFileInfo::exists(path)) {
            // Taken before the read: a change after it shows as another identity.
            const auto identity = platform::fileIdentity(path);
            if (const auto bytes = readMainFile(path)) {
                // The same bytes under the same build decode and pass the guard as before.
                if (decodedMain(*bytes) && (!itemsWanted || completeItems())) {
                    m_decodedMain->identity = identity;
                    return loaded();
                }
                // A file this build wrote, as its side file describes it:
                // its items are read straight from their own JSON, in
                // parallel, and its stamps are this build's.
                if (std::optional<QList<QByteArray>> itemBytes = savedItemBytes(*bytes, identity)) {
                    if (!itemsWanted) {
                        if (std::optional<std::vector<JournalEntryKey>> keys = quickItemKeys(*itemBytes)) {
                            m_decodedMain
                                = DecodedMain{*bytes, identity, currentBuildNumber(), currentProducerVersion(), {},
                                    std::move(*itemBytes), ++m_mainEpochs, false, {}, std::move(*keys)};
                            return loaded();
                        }
                    }
                    if (std::optional<QList<WriteRollbackJournalEntry>> items = decodeItems(*itemBytes)) {
                        m_decodedMain = DecodedMain{*bytes, identity, currentBuildNumber(), currentProducerVersion(),
                            std::move(*items), std::move(*itemBytes), ++m_mainEpochs, true, {}, {}};
                        return loaded();
                    }
                }
                // Parsed once for the guard and the strict reading.
                QJsonParseError parseError{};
                const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
                const bool parsed = parseError.error == QJsonParseError::NoError && document.isObject();
                if (!parsed
                    || PersistentStoreVersion::check(document.object(), QString::fromLatin1(StoreLabel), path)) {
                    auto payload = parsed ? WriteRollbackJournalPayload::fromJson(document.object()) : std::nullopt;
                    if (!payload)
                        payload = lenientJournalPayload(*bytes);
                    if (payload) {
                        m_decodedMain = DecodedMain{*bytes, identity, currentBuildNumber(), currentProducerVersion(),
                            std::move(payload->items), {}, ++m_mainEpochs, true, {}, {}};
                        return loaded();
                    }
                    if (lastAttempt) {
                        AppLog::write(
                            QStringLiteral("[DamageRestore] Failed to decode write rollback journal after retrying."));
                        m_lastLoadFailed = true;
                        return nullptr;
                    }
                    continue;
                }
            }
        }
        // Missing, unreadable or refused.
        const bool exists = QFileInfo::exists(path);
        if (lastAttempt || !exists) {
            m_lastLoadFailed = exists;
            return nullptr;
        }
    }
    m_lastLoadFailed = true;
    return nullptr;
}

bool WriteRollbackJournalStore::completeItems()
{
    if (m_decodedMain->complete)
        return true;
    std::optional<QList<WriteRollbackJournalEntry>> items = decodeItems(m_decodedMain->encoded);
    if (!items) {
        m_decodedMain.reset();
        return false;
    }
    // The entries an append kept stay as they were given.
    for (auto it = m_decodedMain->known.cbegin(); it != m_decodedMain->known.cend(); ++it)
        (*items)[it.key()] = it.value();
    m_decodedMain->items = std::move(*items);
    m_decodedMain->known.clear();
    m_decodedMain->complete = true;
    return true;
}

std::optional<WriteRollbackJournalEntry> WriteRollbackJournalStore::mainItem(const DecodedMain& main, qsizetype index)
{
    if (main.complete)
        return main.items.at(index);
    if (const auto it = main.known.constFind(index); it != main.known.constEnd())
        return *it;
    return decodeItem(main.encoded.at(index));
}

const WriteRollbackJournalStore::DecodedMain* WriteRollbackJournalStore::decodedMain(const QByteArray& bytes) const
{
    if (!m_decodedMain || m_decodedMain->bytes != bytes || m_decodedMain->build != currentBuildNumber()
        || m_decodedMain->producerVersion != currentProducerVersion())
        return nullptr;
    return &*m_decodedMain;
}

const WriteRollbackJournalStore::DecodedMain* WriteRollbackJournalStore::unchangedMain() const
{
    if (!m_decodedMain || !m_decodedMain->identity || m_decodedMain->build != currentBuildNumber()
        || m_decodedMain->producerVersion != currentProducerVersion())
        return nullptr;
    const auto identity = platform::fileIdentity(journalURL());
    if (!identity || *identity != *m_decodedMain->identity)
        return nullptr;
    // Where timestamps are coarse, a reused inode could pass for the file;
    // its ends, the newest items and the build stamps, would not.
    constexpr qint64 Sample = 4096;
    const QByteArray& bytes = m_decodedMain->bytes;
    QFile file(journalURL());
    if (!file.open(QIODevice::ReadOnly) || file.size() != bytes.size())
        return nullptr;
    const qint64 head = std::min<qint64>(Sample, bytes.size());
    if (file.read(head) != QByteArrayView(bytes).first(head))
        return nullptr;
    const qint64 tail = std::min<qint64>(Sample, bytes.size());
    if (!file.seek(bytes.size() - tail) || file.read(tail) != QByteArrayView(bytes).last(tail))
        return nullptr;
    return &*m_decodedMain;
}

void WriteRollbackJournalStore::saveItemBytes(const DecodedMain& main) const
{
    if (!main.identity)
        return;
    QByteArray out(ItemSizesMagic, sizeof(ItemSizesMagic));
    putValue(out, ItemSizesVersion);
    const FileIdentity& id = *main.identity;
    for (qint64 value : {qint64(id.device), qint64(id.inode), id.size, id.modified, id.changed, main.build})
        putValue(out, value);
    const QByteArray producer = main.producerVersion.toUtf8();
    putValue(out, quint32(producer.size()));
    out.append(producer);
    putValue(out, quint32(main.encoded.size()));
    for (const QByteArray& item : main.encoded)
        putValue(out, quint32(item.size()));
    // A cache: a torn or stale file fails the checks of savedItemBytes, so
    // it needs neither a sync nor an atomic replacement.
    QFile file(mainItemSizesURL());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size())
        file.remove();
}

std::optional<QList<QByteArray>> WriteRollbackJournalStore::savedItemBytes(
    const QByteArray& bytes, const std::optional<FileIdentity>& identity) const
{
    if (!identity)
        return std::nullopt;
    const std::optional<QByteArray> saved = readWholeFile(mainItemSizesURL(), nullptr, qint64(64) << 20);
    if (!saved || !saved->startsWith(QByteArrayView(ItemSizesMagic, sizeof(ItemSizesMagic))))
        return std::nullopt;
    QByteArrayView in = QByteArrayView(*saved).sliced(sizeof(ItemSizesMagic));
    quint32 version = 0, producerSize = 0, itemCount = 0;
    qint64 device = 0, inode = 0, size = 0, modified = 0, changed = 0, build = 0;
    if (!takeValue(in, version) || version != ItemSizesVersion || !takeValue(in, device) || !takeValue(in, inode)
        || !takeValue(in, size) || !takeValue(in, modified) || !takeValue(in, changed) || !takeValue(in, build)
        || !takeValue(in, producerSize) || in.size() < qsizetype(producerSize))
        return std::nullopt;
    const QString producer = QString::fromUtf8(in.first(qsizetype(producerSize)));
    in = in.sliced(qsizetype(producerSize));
    // Written for this very file by this build.
    if (FileIdentity{quint64(device), quint64(inode), size, modified, changed} != *identity
        || build != currentBuildNumber() || producer != currentProducerVersion() || !takeValue(in, itemCount)
        || in.size() != qsizetype(itemCount) * qsizetype(sizeof(quint32)))
        return std::nullopt;
    // The items follow the opening of the items array, one comma apart.
    static const QByteArray head = QByteArrayLiteral("{\"items\":[");
    QList<QByteArray> items;
    items.reserve(qsizetype(itemCount));
    qsizetype offset = head.size();
    bool commaApart = true;
    for (quint32 i = 0; i < itemCount; ++i) {
        quint32 itemSize = 0;
        takeValue(in, itemSize);
        if (itemSize == 0 || offset + qsizetype(itemSize) > bytes.size())
            return std::nullopt;
        items.append(bytes.mid(offset, qsizetype(itemSize)));
        offset += qsizetype(itemSize) + 1;
        if (i + 1 < itemCount)
            commaApart = commaApart && offset - 1 < bytes.size() && bytes.at(offset - 1) == ',';
    }
    // Trusted only when the file is, byte for byte, these items in their
    // envelope as this build writes it. The envelope is the file of no
    // items around its empty array; where it is laid out so, the items are
    // checked in place rather than by building the payload again.
    const QByteArray envelope
        = compactJournalPayload(MainFileVersion, currentProducerVersion(), currentBuildNumber(), {});
    if (envelope.startsWith(head) && envelope.size() > head.size() && envelope.at(head.size()) == ']') {
        const qsizetype end = itemCount == 0 ? head.size() : offset - 1;
        if (!bytes.startsWith(head) || !commaApart || end > bytes.size()
            || QByteArrayView(bytes).sliced(end) != QByteArrayView(envelope).sliced(head.size()))
            return std::nullopt;
    } else if (compactJournalPayload(MainFileVersion, currentProducerVersion(), currentBuildNumber(), items) != bytes) {
        return std::nullopt;
    }
    return items;
}

bool WriteRollbackJournalStore::isRefusedByNewerBuild() const
{
    const QString path = journalURL();
    if (unchangedMain())
        return false;
    if (!QFileInfo::exists(path))
        return false;
    const auto bytes = readWholeFile(path);
    if (bytes && decodedMain(*bytes))
        return false;
    return bytes && !PersistentStoreVersion::check(*bytes, QString::fromLatin1(StoreLabel), path);
}

QByteArray WriteRollbackJournalStore::encodedPayload(const QList<WriteRollbackJournalEntry>& entries) const
{
    WriteRollbackJournalPayload payload;
    payload.version = MainFileVersion;
    payload.producerVersion = currentProducerVersion();
    payload.producerBuild = currentBuildNumber();
    payload.items = entries;
    return QJsonDocument(payload.toJson()).toJson(QJsonDocument::Compact);
}

bool WriteRollbackJournalStore::appendTransaction(const QList<WriteRollbackJournalEntry>& entries,
    const std::optional<QString>& operationID, const std::optional<QString>& action)
{
    QDir().mkpath(m_folder);
    JournalFileLock lock(lockURL());
    switch (lock.acquire(m_options.lockWaitLimit, m_options.lockPollInterval)) {
    case JournalFileLock::Result::Locked:
        break;
    case JournalFileLock::Result::TimedOut:
        // The caller keeps its restore intents and can try again later.
        AppLog::write(QStringLiteral("[History] Timed out after %1 ms waiting for the rollback journal lock; "
                                     "the history was not changed.")
                          .arg(m_options.lockWaitLimit.count()));
        return false;
    case JournalFileLock::Result::OpenFailed:
    case JournalFileLock::Result::LockFailed:
        return false;
    }

    // The overflow is brought up to date while the main file is read:
    // neither touches the other's state.
    const bool wholeIndex = std::exchange(m_hasAppended, true);
    std::future<void> overflowIndexed = std::async(std::launch::async, [overflow = m_overflow.get(), wholeIndex] {
        if (wholeIndex)
            overflow->latestPositions();
        else
            overflow->records();
    });
    // The items are seen through their keys; an item is read whole only
    // where this append needs it.
    DecodedMain* const main = loadMainOnQueue(false);
    overflowIndexed.get();
    auto unreadable = [] {
        AppLog::write(QStringLiteral("[History] Existing history could not be read; refusing to replace it."));
        return false;
    };
    if (m_lastLoadFailed)
        return unreadable();
    if (main && main->complete && main->keys.size() != size_t(main->items.size())) {
        main->keys.clear();
        main->keys.reserve(size_t(main->items.size()));
        for (const auto& item : std::as_const(main->items))
            main->keys.push_back(journalEntryKey(item));
    }
    static const std::vector<JournalEntryKey> noItems;
    const std::vector<JournalEntryKey>& loadedKeys = main ? main->keys : noItems;
    const qsizetype loadedCount = qsizetype(loadedKeys.size());
    // Items this store wrote decode as their keys did; should one not, the
    // history is left as it is.
    bool itemUnreadable = false;
    auto loadedItem = [main, &itemUnreadable](qsizetype index) {
        std::optional<WriteRollbackJournalEntry> item = mainItem(*main, index);
        if (!item)
            itemUnreadable = true;
        return item;
    };

    OverflowLatest overflowLatest(*m_overflow);
    Reads reads(*m_overflow, loadedKeys, loadedItem);
    QSet<QString> newTracks;
    for (const auto& entry : entries)
        newTracks.insert(entry.persistentID.trimmed());
    // The main file keeps the new entries, then the items of other tracks,
    // up to MaxMainJournalEntries; the rest spill into the overflow.
    QList<qsizetype> remaining;
    remaining.reserve(loadedCount);
    for (qsizetype i = 0; i < loadedCount; ++i) {
        if (!newTracks.contains(loadedKeys[size_t(i)].persistentID))
            remaining.append(i);
    }
    const qsizetype keptCount = std::min<qsizetype>(entries.size() + remaining.size(), MaxMainJournalEntries);
    {
        // The overflow's word on every track this append may write, at once.
        QSet<QString> written = newTracks;
        for (qsizetype i = std::max<qsizetype>(0, keptCount - entries.size()); i < remaining.size(); ++i)
            written.insert(loadedKeys[size_t(remaining[i])].persistentID);
        overflowLatest.prepare(written);
    }
    // What the journal held before this append for the tracks it writes:
    // the rule over the overflow's latest lines and the main items, applied
    // to the ones that decide these tracks (their own, and every one of the
    // transactions those belong to).
    {
        std::vector<qsizetype> overflowPositions;
        std::vector<qsizetype> mainPositions;
        QSet<QString> transactions;
        for (const QString& track : std::as_const(newTracks)) {
            if (const auto position = overflowLatest.of(track)) {
                overflowPositions.push_back(*position);
                if (const QString* transaction = m_overflow->key(*position).transactionID)
                    transactions.insert(*transaction);
            }
        }
        for (qsizetype i = 0; i < qsizetype(reads.mainKeys().size()); ++i) {
            const JournalEntryKey& key = reads.mainKeys()[size_t(i)];
            if (newTracks.contains(key.persistentID) && key.transactionID)
                transactions.insert(*key.transactionID);
        }
        for (qsizetype position : overflowLatest.inTransactions(transactions))
            overflowPositions.push_back(position);
        for (qsizetype i = 0; i < qsizetype(reads.mainKeys().size()); ++i) {
            const JournalEntryKey& key = reads.mainKeys()[size_t(i)];
            if (newTracks.contains(key.persistentID)
                || (key.transactionID && transactions.contains(*key.transactionID)))
                mainPositions.push_back(i);
        }
        std::sort(overflowPositions.begin(), overflowPositions.end());
        overflowPositions.erase(
            std::unique(overflowPositions.begin(), overflowPositions.end()), overflowPositions.end());
        reads.addOverflow(overflowPositions);
        reads.addMain(mainPositions);
    }
    const QHash<QString, Reads::Source> previousLatest = reads.latestOf(newTracks);

    const QString resolvedAction = trimmedNonEmpty(action).value_or(QString::fromLatin1(DefaultAction));
    const QString resolvedOperationID = trimmedNonEmpty(operationID).value_or(defaultOperationID(resolvedAction));

    // Every entry is linked against the journal as it was before this append.
    QList<WriteRollbackJournalEntry> prepared;
    QStringList newTrackOrder;
    QSet<QString> ordered;
    for (const auto& entry : entries) {
        const QString key = entry.persistentID.trimmed();
        prepared.append(linkJournalEntry(entry, reads.entry(previousLatest, key), resolvedOperationID, resolvedAction));
        if (!ordered.contains(key)) {
            ordered.insert(key);
            newTrackOrder.append(key);
        }
    }

    std::stable_sort(prepared.begin(), prepared.end(), newestFirst);
    QList<QByteArray> preparedBytes;
    preparedBytes.reserve(prepared.size());
    for (const auto& entry : std::as_const(prepared))
        preparedBytes.append(compactJournalEntry(entry));

    // The loaded items' compact JSON where it was saved; the rest is encoded
    // once, when first needed.
    // (An item not yet decoded has its bytes.)
    QList<QByteArray> itemBytes;
    if (main)
        itemBytes = main->encoded;
    itemBytes.resize(loadedCount);
    auto bytesOfItem = [&](qsizetype index) -> const QByteArray& {
        QByteArray& bytes = itemBytes[index];
        if (bytes.isEmpty())
            bytes = compactJournalEntry(main->items.at(index));
        return bytes;
    };

    // The overflow keeps the full history: each rewritten track's previous
    // entry, the new entries and whatever left the main file, unless the
    // overflow already ends with that very entry for the track.
    QList<QByteArray> lines;
    auto addLine = [&](const WriteRollbackJournalEntry& candidate, const QByteArray& bytes) {
        if (const auto last = overflowLatest.of(candidate.persistentID.trimmed())) {
            const auto existing = reads.entry(Reads::Source{Reads::Kind::Overflow, *last});
            if (existing && *existing == candidate)
                return;
        }
        lines.append(bytes);
    };
    for (const QString& track : std::as_const(newTrackOrder)) {
        const auto previous = previousLatest.constFind(track);
        if (previous == previousLatest.constEnd())
            continue;
        // An overflow predecessor is the overflow's latest line for the track.
        if (previous->kind == Reads::Kind::Main) {
            if (const auto item = loadedItem(previous->index))
                addLine(*item, bytesOfItem(previous->index));
        }
    }
    if (itemUnreadable)
        return unreadable();

    // The new main items: the prepared entries, then the items of other
    // tracks; the file keeps the first keptCount, the rest spill. Made in
    // the loaded list's own storage, which a full main file's megabytes of
    // items would otherwise be copied out of.
    const qsizetype keptPrepared = std::min(keptCount, prepared.size());
    const qsizetype keptItems = keptCount - keptPrepared;
    QList<WriteRollbackJournalEntry> spilled;
    QList<QByteArray> spilledBytes;
    for (qsizetype i = keptPrepared; i < prepared.size(); ++i) {
        spilled.append(prepared[i]);
        spilledBytes.append(preparedBytes[i]);
    }
    QList<QByteArray> keptBytes;
    keptBytes.reserve(keptCount);
    keptBytes.append(preparedBytes.first(keptPrepared));
    for (qsizetype i = 0; i < remaining.size(); ++i) {
        const QByteArray& bytes = bytesOfItem(remaining[i]);
        if (i < keptItems)
            keptBytes.append(bytes);
        else
            spilledBytes.append(bytes);
    }
    std::vector<JournalEntryKey> keptKeys;
    keptKeys.reserve(size_t(keptCount));
    for (qsizetype i = 0; i < keptPrepared; ++i)
        keptKeys.push_back(journalEntryKey(prepared[i]));
    for (qsizetype i = 0; i < keptItems; ++i)
        keptKeys.push_back(loadedKeys[size_t(remaining[i])]);
    // Nothing reads the loaded items from here on except through kept; the
    // state is forgotten unless the new file is written.
    bool written = false;
    const auto forgetUnlessWritten = qScopeGuard([&] {
        if (!written)
            m_decodedMain.reset();
    });
    const bool complete = !main || main->complete;
    QList<WriteRollbackJournalEntry> kept;
    QHash<qsizetype, WriteRollbackJournalEntry> known;
    if (complete) {
        // Made in the loaded list's own storage, taken from the decoded
        // state, which would otherwise share it and have it copied.
        if (main)
            kept = std::exchange(main->items, {});
        for (qsizetype i = keptItems; i < remaining.size(); ++i)
            spilled.append(std::move(kept[remaining[i]]));
        // Indexes only grow, so each item moves towards the front.
        for (qsizetype i = 0; i < keptItems; ++i) {
            if (remaining[i] != i)
                kept[i] = std::move(kept[remaining[i]]);
        }
        kept.resize(keptItems);
        kept.resize(keptCount);
        std::move_backward(kept.begin(), kept.begin() + keptItems, kept.end());
        std::copy(prepared.cbegin(), prepared.cbegin() + keptPrepared, kept.begin());
    } else {
        // Only the entries at hand are kept whole; the others stay bytes.
        for (qsizetype i = keptItems; i < remaining.size(); ++i) {
            if (auto item = loadedItem(remaining[i]))
                spilled.append(std::move(*item));
        }
        for (qsizetype i = 0; i < keptPrepared; ++i)
            known.insert(i, prepared[i]);
        for (qsizetype i = 0; i < keptItems; ++i) {
            if (const auto it = main->known.constFind(remaining[i]); it != main->known.constEnd())
                known.insert(keptPrepared + i, *it);
        }
        if (itemUnreadable)
            return unreadable();
    }
    // The fallback saves write the whole list, every item decoded.
    auto saveWhole = [&] {
        if (complete)
            return save(kept + spilled);
        QList<WriteRollbackJournalEntry> whole = prepared.first(keptPrepared);
        whole.reserve(keptCount + spilled.size());
        for (qsizetype i = 0; i < keptItems; ++i) {
            if (auto item = loadedItem(remaining[i]))
                whole.append(std::move(*item));
        }
        if (itemUnreadable)
            return unreadable();
        return save(whole + spilled);
    };

    // The runner may have stamped the file with a newer build since it was read.
    if (isRefusedByNewerBuild())
        return saveWhole();

    for (qsizetype i = 0; i < prepared.size(); ++i)
        addLine(prepared[i], preparedBytes[i]);
    for (qsizetype i = 0; i < spilled.size(); ++i)
        addLine(spilled[i], spilledBytes[i]);

    QString error;
    if (!m_overflow->appendLines(lines, &error)) {
        AppLog::write(saveFailedMessage(error));
        return saveWhole();
    }
    const QByteArray encoded
        = compactJournalPayload(MainFileVersion, currentProducerVersion(), currentBuildNumber(), keptBytes);
    if (!m_options.writeMainFile(journalURL(), encoded, &error)) {
        AppLog::write(saveFailedMessage(error));
        return saveWhole();
    }
    written = true;
    // What was just written is the decoded state of the new file; the lock
    // keeps other writers out until it has been noted.
    m_decodedMain
        = DecodedMain{encoded, platform::fileIdentity(journalURL()), currentBuildNumber(), currentProducerVersion(),
            std::move(kept), std::move(keptBytes), ++m_mainEpochs, complete, std::move(known), std::move(keptKeys)};
    saveItemBytes(*m_decodedMain);
    return true;
}

bool WriteRollbackJournalStore::save(const QList<WriteRollbackJournalEntry>& entries)
{
    if (isRefusedByNewerBuild())
        return false;
    QString error;
    if (!m_options.writeMainFile(journalURL(), encodedPayload(entries), &error)) {
        AppLog::write(saveFailedMessage(error));
        return false;
    }
    return true;
}

WriteRollbackJournalStore::JournalState WriteRollbackJournalStore::currentState()
{
    JournalState state;
    m_overflow->records();
    state.overflowEpoch = m_overflow->epoch();
    state.overflowGeneration = m_overflow->generation();
    state.mainEpoch = m_loadedMainEpoch;
    state.intents = readRestoreIntents(restoreIntentsFolder());
    return state;
}

QHash<QString, WriteRollbackJournalEntry> WriteRollbackJournalStore::latestOfAll()
{
    // A second pass only when a line could not be read back as indexed.
    for (int attempt = 0;; ++attempt) {
        const WriteRollbackJournalPayload payload = loadPayloadOnQueue();
        JournalState state = currentState();
        if (m_latestCache && m_latestCache->state == state)
            return m_latestCache->result;

        QList<WriteRollbackJournalEntry> intents;
        std::unique_ptr<Reads> all = latestSources(payload, state.intents, intents);
        const QHash<QString, Reads::Source> latest = all->latest();

        // Entries of overflow lines already read for the previous result are
        // kept: within one epoch a complete line never changes.
        const qsizetype stable = m_overflow->stableRecords();
        const LatestCache* previous = m_latestCache && m_latestCache->state.overflowEpoch == state.overflowEpoch
            ? m_latestCache.get()
            : nullptr;
        QHash<QString, WriteRollbackJournalEntry> result;
        QHash<QString, Reads::Source> toRead;
        result.reserve(latest.size());
        for (auto it = latest.begin(); it != latest.end(); ++it) {
            const Reads::Source& source = it.value();
            if (previous && source.kind == Reads::Kind::Overflow && source.index < stable
                && source.index < previous->overflowStable) {
                const auto old = previous->sources.constFind(it.key());
                const auto entry = previous->result.constFind(it.key());
                if (old != previous->sources.constEnd() && old->kind == Reads::Kind::Overflow
                    && old->index == source.index && entry != previous->result.constEnd()) {
                    result.insert(it.key(), *entry);
                    continue;
                }
            }
            toRead.insert(it.key(), source);
        }
        if (all->readInto(toRead, result) != toRead.size() && attempt == 0) {
            m_overflow->invalidate();
            continue;
        }

        m_latestCache = std::make_unique<LatestCache>(LatestCache{std::move(state), stable, latest, result});
        return result;
    }
}

std::unique_ptr<WriteRollbackJournalStore::Reads> WriteRollbackJournalStore::latestSources(
    const WriteRollbackJournalPayload& payload, const QList<WriteRollbackJournalEntry>& rawIntents,
    QList<WriteRollbackJournalEntry>& intents)
{
    const std::vector<JournalOverflowFile::Record>& records = m_overflow->indexedRecords();

    auto journal = std::make_unique<Reads>(*m_overflow, payload.items);
    journal->addOverflow(records);
    journal->addMain();
    if (rawIntents.isEmpty())
        return journal;
    const QHash<QString, Reads::Source> journalLatest = journal->latest();

    for (const auto& intent : rawIntents)
        intents.append(adjustRestoreIntent(intent, journal->entry(journalLatest, intent.persistentID)));

    auto all = std::make_unique<Reads>(*m_overflow, payload.items, &intents);
    all->addIntents();
    all->addOverflow(records);
    all->addMain();
    return all;
}

} // namespace sorvi
