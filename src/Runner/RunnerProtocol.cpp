// The line protocol: each line's tests in their fixed order, then the
// progress of the chunk.
#include "Runner/Runner.h"
#include "Runner/RunnerEventPayloads.h"
#include "Stores/PersistentStoreVersion.h"
#include "platform/Clock.h"

#include <QStringMatcher>

#include <cmath>

namespace sorvi {
namespace {

double nowSeconds() { return double(platform::clock().now().toMSecsSinceEpoch()) / 1000.0; }

// About a thousand years.
constexpr double MaximumNetworkWaitMs = 1000.0 * 366 * 24 * 3600 * 1000;

} // namespace

void Runner::recordRuntimeIssue(const RuntimeIssueRecord& record)
{
    m_resolvedRuntimeIssuePIDs.remove(record.persistentID);
    auto existing = m_runIssueRecords.find(record.persistentID);
    if (existing == m_runIssueRecords.end())
        m_runIssueRecords.insert(record.persistentID, record);
    else
        *existing = mergeRuntimeIssue(*existing, record);
}

void Runner::recordRecentWrite(const RecentWriteRecord& record)
{
    if (!m_currentRunWasApplyChanges || record.persistentID.isEmpty())
        return;
    auto existing = m_recentWriteRecords.find(record.persistentID);
    if (existing == m_recentWriteRecords.end())
        m_recentWriteRecords.insert(record.persistentID, record);
    else
        *existing = mergeRecentWrite(*existing, record);
}

void Runner::applyOutputLine(const QStringList& chunk)
{
    if (chunk.isEmpty())
        return;
    m_outputLines.append(chunk);
    if (m_outputLines.size() > 2 * OutputLineLimit)
        m_outputLines = m_outputLines.mid(m_outputLines.size() - OutputLineLimit);

    std::optional<std::pair<int, int>> counters;
    std::optional<std::pair<int, int>> batch;
    int artworkCount = 0;
    bool sawEstimate = false;
    bool preparationChanged = false;
    bool resultsChanged = false;

    for (const QString& full : chunk) {
        const QString line = RunnerLine::withoutConsolePrefix(full);
        // 1. Runtime issue.
        if (line.startsWith(QLatin1String(RuntimeIssueEventPayload::Prefix))) {
            if (auto record = parseRuntimeIssueLine(line, nowSeconds())) {
                recordRuntimeIssue(*record);
                continue;
            }
        }
        // 2. Resolved issue.
        if (line.startsWith(QLatin1String(ResolvedIssueEventPayload::Prefix))) {
            if (auto pid = parseResolvedIssueLine(line)) {
                m_resolvedRuntimeIssuePIDs.insert(*pid);
                m_runIssueRecords.remove(*pid);
                continue;
            }
        }
        // 3. Proxy hint (does not consume).
        if (auto reason = RunnerLine::appleProxyHintReason(line)) {
            if (m_latestChinaAppleProxyHintReason != *reason) {
                m_latestChinaAppleProxyHintReason = *reason;
                resultsChanged = true;
            }
        }
        // 4. No new tracks (does not consume).
        if (RunnerLine::isNoLibraryAdditionsLine(line))
            m_currentRunFoundNoLibraryAdditions = true;
        // 5. Recent write.
        if (line.startsWith(QLatin1String(RecentWriteEventPayload::Prefix))) {
            if (auto payload = parseRecentWritePayload(line)) {
                const double now = nowSeconds();
                if (m_currentRunWasApplyChanges)
                    recordShareEvidence(m_shareEvidence, *payload, now);
                recordRecentWrite(recentWriteRecord(*payload, now));
                continue;
            }
        }
        // 6. Dry-run resolve.
        if (line.startsWith(QLatin1String(DryRunResolveEventPayload::Prefix))) {
            if (auto record = parseDryRunResolveLine(line)) {
                QString key = record->persistentID;
                m_dryRunResolveRecords.emplace(std::move(key), std::move(*record));
                continue;
            }
        }
        // 7. Run-time estimate (does not consume).
        if (auto seconds = RunnerLine::estimatedRunTimeSeconds(line)) {
            sawEstimate = true;
            if (std::isfinite(*seconds) && *seconds > 0)
                estimation().noteStartupEstimate(*seconds);
        }
        // 8-11. Preparation states.
        if (line == QLatin1String("STATE|waiting_music_sync")) {
            m_preparationState = RunnerPreparationState::waitingForMusicSync;
            preparationChanged = true;
            continue;
        }
        if (auto progress = LibraryPreparationProgress::parse(line)) {
            if (progress->phase == LibraryPreparationProgress::Phase::ready)
                m_libraryPreparationProgress.reset();
            else
                m_libraryPreparationProgress = *progress;
            m_preparationState = RunnerPreparationState::preparing;
            preparationChanged = true;
            continue;
        }
        if (line == QLatin1String("STATE|preparing")) {
            m_preparationState = RunnerPreparationState::preparing;
            preparationChanged = true;
            continue;
        }
        if (line == QLatin1String("STATE|resolving_catalog_batch")) {
            m_preparationState = RunnerPreparationState::resolvingCatalogBatch;
            preparationChanged = true;
            continue;
        }
        // 12. Batch active (always consumes).
        if (line.startsWith(QLatin1String("BATCH_ACTIVE|"))) {
            const QStringList fields = line.split(QLatin1Char('|'));
            if (fields.size() == 3) {
                m_activeBatchKey = fields[1];
                m_batchResolveProgress = displayedBatchProgress(fields[1]);
                preparationChanged = true;
            }
            continue;
        }
        // 13. Batch progress.
        if (auto progress = BatchResolveProgress::parse(line)) {
            m_recentBatchProgress.insert(progress->key + QLatin1Char('|') + rawValue(progress->stage), *progress);
            if (m_recentBatchProgress.size() > 12) {
                for (auto it = m_recentBatchProgress.begin(); it != m_recentBatchProgress.end();) {
                    const bool keep = it->key == progress->key || (m_activeBatchKey && it->key == *m_activeBatchKey);
                    it = keep ? std::next(it) : m_recentBatchProgress.erase(it);
                }
            }
            if (!m_activeBatchKey || *m_activeBatchKey == progress->key || progress->key.isEmpty()) {
                m_batchResolveProgress = displayedBatchProgress(progress->key);
                preparationChanged = true;
            }
            continue;
        }
        // 14. Network wait (always consumes).
        if (line.startsWith(QLatin1String("NETWORK_WAIT|"))) {
            const QStringList fields = line.split(QLatin1Char('|'));
            const auto seconds = fields.size() == 3 ? RunnerLine::parseFiniteDouble(fields[2]) : std::nullopt;
            if (seconds && *seconds > 0) {
                // Capped where the milliseconds still fit a date: any longer
                // wait is the same to the user.
                const double milliseconds = std::min(std::ceil(*seconds * 1000), MaximumNetworkWaitMs);
                const QDateTime until = platform::clock().now().addMSecs(qint64(milliseconds));
                if (!m_networkWaitUntil || until > *m_networkWaitUntil) {
                    m_networkWaitUntil = until;
                    preparationChanged = true;
                }
            }
            continue;
        }
        // 15. Any other line.
        applyOtherLine(line, counters, batch, artworkCount);
    }

    // End of the chunk.
    m_processedCount += artworkCount;
    std::optional<std::pair<int, int>> next; // total, done
    if (counters)
        next = std::pair{counters->second, std::max({counters->first, m_processedCount, m_current})};
    else if (batch)
        next = std::pair{std::max(m_total, batch->second), std::max({batch->first, m_processedCount, m_current})};
    else if (artworkCount > 0)
        next = std::pair{m_total, std::max(m_processedCount, m_current)};
    if (next) {
        auto [total, done] = *next;
        if (total > 0 && total < done)
            done = total;
        if (publishProgress(total, done, false)) {
            estimation().refreshRemainingTime();
            updateDockTile();
        }
    }
    if (sawEstimate)
        estimation().refreshRemainingTime();
    emit outputLinesAppended(chunk.size());
    if (preparationChanged)
        emit this->preparationChanged();
    if (resultsChanged)
        emit this->resultsChanged();
}

void Runner::applyOtherLine(const QString& line, std::optional<std::pair<int, int>>& counters,
    std::optional<std::pair<int, int>>& batch, int& artworkCount)
{
    static const QLatin1String storeVersionMarker("PERSISTENT_STORE_VERSION_ERROR:");
    static const QStringMatcher storeVersionFinder(storeVersionMarker);
    const qsizetype at = storeVersionFinder.indexIn(line);
    if (at >= 0) {
        const QString message = line.mid(at + storeVersionMarker.size()).trimmed();
        if (!message.isEmpty())
            PersistentStoreVersionMonitor::report(message, message);
    }
    static const QStringMatcher upperError(QLatin1String("ERROR:"));
    static const QStringMatcher error(QLatin1String("Error:"));
    if (upperError.indexIn(line) >= 0 || error.indexIn(line) >= 0)
        setLastError(line);
    static const QStringMatcher searchRefused(QLatin1String("Search API 403"), Qt::CaseInsensitive);
    if (searchRefused.indexIn(line) >= 0)
        notifications().noteNetworkIssue(QStringLiteral("Search API 403"), false);
    else if (auto reason = RunnerLine::backendSearchNetworkFailureReason(line))
        notifications().noteNetworkIssue(*reason, false);

    if (line.startsWith(QLatin1Char('['))) {
        if (auto found = RunnerLine::progressCounters(line))
            counters = found;
        return;
    }
    if (auto found = RunnerLine::batchLine(line))
        batch = found;
    if (line.startsWith(QLatin1String("ARTWORK|"))) {
        ++artworkCount;
        artwork().handleLine(line, false);
    } else if (line.startsWith(QLatin1String("PRELOAD|"))) {
        artwork().handleLine(line, true);
    }
}

} // namespace sorvi
