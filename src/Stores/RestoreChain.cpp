#include "Stores/RestoreChain.h"

#include "Common/FileIO.h"
#include "Stores/PersistentStoreVersion.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace sorvi {
namespace {

bool isRevertedState(const QString* state)
{
    return state
        && (*state == QLatin1String(JournalStates::RolledBack) || *state == QLatin1String(JournalStates::NotWritten));
}

bool isConfirmedState(const std::optional<QString>& state)
{
    return !state || *state == QLatin1String(JournalStates::Applied);
}

// A total order even for odd timestamps read leniently ("nan").
double sortableTimestamp(double timestamp) { return std::isnan(timestamp) ? -INFINITY : timestamp; }

std::optional<QString> trimmedOrAbsent(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    QString trimmed = value->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<WriteRollbackJournalEntry> lookup(
    const QHash<QString, WriteRollbackJournalEntry>& map, const QString& key)
{
    const auto it = map.constFind(key);
    if (it == map.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace

namespace {

// Per track, the latest of the positions (taken in their order, a later one
// winning a tie) whose entry counts: neither it nor the last word of its
// transaction is a revert.
QHash<QString, qsizetype> latestCountingPositions(const std::vector<qsizetype>& positions, const JournalKeyAt& key,
    const QHash<QString, qsizetype>& lastOfTransaction)
{
    QHash<QString, qsizetype> result;
    result.reserve(qsizetype(positions.size() / 2 + 1));
    for (qsizetype index : positions) {
        const JournalKeyView entry = key(index);
        if (isRevertedState(entry.state)
            || (entry.transactionID && isRevertedState(key(lastOfTransaction.value(*entry.transactionID)).state)))
            continue;
        if (entry.persistentID->isEmpty())
            continue;
        auto it = result.find(*entry.persistentID);
        if (it == result.end())
            result.insert(*entry.persistentID, index);
        else if (!(sortableTimestamp(key(*it).timestamp) > sortableTimestamp(entry.timestamp)))
            *it = index;
    }
    return result;
}

QHash<QString, qsizetype> latestPositions(
    qsizetype count, const JournalKeyAt& key, QHash<QString, qsizetype>& lastOfTransaction)
{
    std::vector<double> timestamps(static_cast<size_t>(count));
    for (qsizetype index = 0; index < count; ++index)
        timestamps[size_t(index)] = sortableTimestamp(key(index).timestamp);
    std::vector<qsizetype> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(),
        [&timestamps](qsizetype a, qsizetype b) { return timestamps[size_t(a)] < timestamps[size_t(b)]; });

    lastOfTransaction.clear();
    for (qsizetype index : order) {
        if (const QString* transaction = key(index).transactionID)
            lastOfTransaction.insert(*transaction, index);
    }

    return latestCountingPositions(order, key, lastOfTransaction);
}

} // namespace

QHash<QString, qsizetype> latestEffectivePositions(const std::vector<const JournalEntryKey*>& keys)
{
    return latestEffectivePositions(
        qsizetype(keys.size()), [&keys](qsizetype i) -> JournalKeyView { return *keys[size_t(i)]; });
}

QHash<QString, qsizetype> latestEffectivePositions(qsizetype count, const JournalKeyAt& key)
{
    QHash<QString, qsizetype> lastOfTransaction;
    return latestPositions(count, key, lastOfTransaction);
}

QHash<QString, qsizetype> latestEffectivePositionsOf(
    const QSet<QString>& tracks, qsizetype count, const JournalKeyAt& key)
{
    // Later positions win ties, as in the stable sort of the whole list.
    std::vector<qsizetype> own;
    QHash<QString, qsizetype> lastOfTransaction;
    for (qsizetype index = 0; index < count; ++index) {
        const JournalKeyView entry = key(index);
        if (!tracks.contains(*entry.persistentID))
            continue;
        own.push_back(index);
        if (entry.transactionID)
            lastOfTransaction.insert(*entry.transactionID, -1);
    }
    if (!lastOfTransaction.isEmpty()) {
        for (qsizetype index = 0; index < count; ++index) {
            const JournalKeyView entry = key(index);
            if (!entry.transactionID)
                continue;
            const auto last = lastOfTransaction.find(*entry.transactionID);
            if (last != lastOfTransaction.end()
                && (*last < 0 || sortableTimestamp(entry.timestamp) >= sortableTimestamp(key(*last).timestamp)))
                *last = index;
        }
    }
    return latestCountingPositions(own, key, lastOfTransaction);
}

void LatestEffectiveIndex::rebuild(qsizetype count, const KeyAt& key)
{
    m_positions = latestPositions(count, key, m_lastOfTransaction);
    m_byTransaction.clear();
    for (qsizetype index : std::as_const(m_positions)) {
        if (const QString* transaction = key(index).transactionID)
            m_byTransaction.insert(*transaction, index);
    }
    m_count = count;
}

void LatestEffectiveIndex::place(const QString& track, qsizetype index, const KeyAt& key)
{
    auto it = m_positions.find(track);
    if (it == m_positions.end()) {
        m_positions.insert(track, index);
    } else {
        if (sortableTimestamp(key(*it).timestamp) > sortableTimestamp(key(index).timestamp))
            return;
        if (const QString* transaction = key(*it).transactionID)
            m_byTransaction.remove(*transaction, *it);
        *it = index;
    }
    if (const QString* transaction = key(index).transactionID)
        m_byTransaction.insert(*transaction, index);
}

void LatestEffectiveIndex::extend(qsizetype newCount, const KeyAt& key)
{
    for (qsizetype index = m_count; index < newCount; ++index) {
        const JournalKeyView entry = key(index);
        bool counts = !isRevertedState(entry.state);
        if (entry.transactionID) {
            auto last = m_lastOfTransaction.find(*entry.transactionID);
            if (last == m_lastOfTransaction.end()) {
                m_lastOfTransaction.insert(*entry.transactionID, index);
            } else if (sortableTimestamp(entry.timestamp) >= sortableTimestamp(key(*last).timestamp)) {
                // The transaction's latest word changes; when it turns to or
                // from a revert, every entry of the transaction changes standing.
                if (isRevertedState(key(*last).state) != isRevertedState(entry.state)) {
                    rebuild(newCount, key);
                    return;
                }
                *last = index;
            } else if (isRevertedState(key(*last).state)) {
                counts = false;
            }
        }
        if (counts && !entry.persistentID->isEmpty())
            place(*entry.persistentID, index, key);
    }
    m_count = newCount;
}

QHash<QString, WriteRollbackJournalEntry> latestEffectiveEntries(const QList<WriteRollbackJournalEntry>& entries)
{
    std::vector<JournalEntryKey> keys;
    keys.reserve(size_t(entries.size()));
    for (const auto& entry : entries)
        keys.push_back(journalEntryKey(entry));
    std::vector<const JournalEntryKey*> pointers;
    pointers.reserve(keys.size());
    for (const auto& key : keys)
        pointers.push_back(&key);

    QHash<QString, WriteRollbackJournalEntry> result;
    const QHash<QString, qsizetype> positions = latestEffectivePositions(pointers);
    for (auto it = positions.begin(); it != positions.end(); ++it)
        result.insert(it.key(), entries.at(it.value()));
    return result;
}

bool isRestoreAction(const std::optional<QString>& action)
{
    if (!action)
        return false;
    const QString normalized = action->trimmed().toLower();
    return normalized == u"restore_original" || normalized == u"undo_last_write"
        || normalized == u"metadata_restore_intent" || normalized == u"restore_snapshot"
        || normalized == u"validation_baseline_restore" || normalized == u"accept_current";
}

bool belongToDifferentLibraries(const WriteRollbackJournalEntry& a, const WriteRollbackJournalEntry& b)
{
    static const QString prefix = QStringLiteral("source:");
    return a.libraryID && b.libraryID && a.libraryID->startsWith(prefix) && b.libraryID->startsWith(prefix)
        && *a.libraryID != *b.libraryID;
}

WriteRollbackJournalEntry linkJournalEntry(const WriteRollbackJournalEntry& entry,
    const QHash<QString, WriteRollbackJournalEntry>& previousLatest, const QString& operationID, const QString& action)
{
    return linkJournalEntry(entry, lookup(previousLatest, entry.persistentID.trimmed()), operationID, action);
}

WriteRollbackJournalEntry linkJournalEntry(const WriteRollbackJournalEntry& entry,
    const std::optional<WriteRollbackJournalEntry>& previousEntry, const QString& operationID, const QString& action)
{
    std::optional<WriteRollbackJournalEntry> previous = previousEntry;
    if (previous && belongToDifferentLibraries(*previous, entry))
        previous.reset();
    const bool sameTransaction = entry.transactionID && previous && previous->transactionID
        && *entry.transactionID == *previous->transactionID;

    WriteRollbackJournalEntry result = entry;
    result.persistentID = entry.persistentID.trimmed();
    if (!(entry.timestamp > 0))
        result.timestamp = double(platform::clock().now().toMSecsSinceEpoch()) / 1000.0;
    result.targetCode = trimmedOrAbsent(entry.targetCode);
    if (result.targetCode)
        result.targetCode = result.targetCode->toLower();

    if (previous) {
        result.rootBefore = previous->rootBefore.value_or(previous->before);
        result.rootTransactionID = previous->rootTransactionID;
    } else {
        result.rootBefore = entry.rootBefore.value_or(entry.before);
        result.rootTransactionID = entry.rootTransactionID ? entry.rootTransactionID : entry.transactionID;
    }
    // The applied record of the very write that began the chain, after its
    // prepared record, keeps its own before as the root.
    if (entry.transactionID && previous && previous->transactionID == entry.transactionID
        && previous->rootTransactionID == entry.transactionID && entry.state == QLatin1String(JournalStates::Applied))
        result.rootBefore = entry.before;

    result.operationID = trimmedOrAbsent(entry.operationID);
    if (!result.operationID)
        result.operationID = operationID;
    result.action = trimmedOrAbsent(entry.action);
    if (!result.action || entry.action == QLatin1String("metadata_restore_intent"))
        result.action = action;
    if (!result.state)
        result.state = QString::fromLatin1(JournalStates::Applied);
    if (!result.producerVersion)
        result.producerVersion = currentProducerVersion();
    if (!result.producerBuild)
        result.producerBuild = currentBuildNumber();

    if (sameTransaction && previous->discoverySource)
        result.discoverySource = previous->discoverySource;
    else if (isRestoreAction(result.action))
        result.discoverySource = entry.after;
    else if (previous && previous->after == entry.before && isConfirmedState(previous->state))
        result.discoverySource = previous->discoverySource.value_or(previous->before);
    else
        result.discoverySource = entry.discoverySource.value_or(entry.before);

    if (entry.inputLineage)
        result.inputLineage = entry.inputLineage;
    else if (sameTransaction && previous->inputLineage)
        result.inputLineage = previous->inputLineage;
    else if (!previous)
        result.inputLineage = QString::fromLatin1(InputLineage::New);
    else if (!isConfirmedState(previous->state))
        result.inputLineage = QString::fromLatin1(InputLineage::UnconfirmedPredecessor);
    else if (previous->after == entry.before)
        result.inputLineage = QString::fromLatin1(InputLineage::Continuous);
    else
        result.inputLineage = QString::fromLatin1(InputLineage::ExternalChange);
    return result;
}

WriteRollbackJournalEntry adjustRestoreIntent(
    const WriteRollbackJournalEntry& intent, const QHash<QString, WriteRollbackJournalEntry>& latest)
{
    return adjustRestoreIntent(intent, lookup(latest, intent.persistentID));
}

WriteRollbackJournalEntry adjustRestoreIntent(
    const WriteRollbackJournalEntry& intent, const std::optional<WriteRollbackJournalEntry>& journal)
{
    if (!journal || belongToDifferentLibraries(*journal, intent))
        return intent;
    if (intent.transactionID && journal->transactionID == intent.transactionID
        && journal->rootTransactionID == intent.transactionID && intent.state == QLatin1String(JournalStates::Applied))
        return intent;
    WriteRollbackJournalEntry adjusted = intent;
    adjusted.rootBefore = journal->rootBefore.value_or(journal->before);
    adjusted.rootTransactionID = journal->rootTransactionID;
    return adjusted;
}

QList<WriteRollbackJournalEntry> readRestoreIntents(const QString& folder)
{
    QList<WriteRollbackJournalEntry> intents;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& file : files) {
        // Exactly ".json": other spellings are not the scripts' files.
        if (file.suffix() != u"json")
            continue;
        const auto bytes = readWholeFile(file.absoluteFilePath());
        if (!bytes)
            continue;
        auto payload = lenientJournalPayload(*bytes);
        if (!payload)
            continue;
        for (auto& item : payload->items) {
            if (!item.state)
                item.state = QString::fromLatin1(JournalStates::Unknown);
            intents.append(std::move(item));
        }
    }
    return intents;
}

} // namespace sorvi
