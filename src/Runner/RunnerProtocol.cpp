// The line protocol: each line's tests in their fixed order, then the
// progress of the chunk.
#include "Runner/Runner.h"
#include "Runner/RunnerEventPayloads.h"
#include "Stores/PersistentStoreVersion.h"
#include "platform/Clock.h"

#include <cmath>

namespace sorvi {
namespace {

double nowSeconds() { return double(platform::clock().now().toMSecsSinceEpoch()) / 1000.0; }

// About a thousand years.
constexpr double MaximumNetworkWaitMs = 1000.0 * 366 * 24 * 3600 * 1000;

} // namespace

void Runner::shareRunText(QString& text)
{
    if (text.isEmpty())
        return;
    if (const auto found = m_runTexts.constFind(text); found != m_runTexts.cend())
        text = *found;
    else
        m_runTexts.insert(text);
}

void Runner::shareRunTexts(RuntimeIssueRecord& record)
{
    for (QString* text : {&record.artist, &record.album, &record.albumArtist, &record.reason, &record.category})
        shareRunText(*text);
    if (record.targetCode)
        shareRunText(*record.targetCode);
}

void Runner::shareRunTexts(DryRunResolveRecord& record)
{
    // Titles and IDs are a track's own; looking them up would only fill the set.
    for (QString* text : {&record.artist, &record.album, &record.albumArtist, &record.sortAlbum, &record.sortArtist,
             &record.sortAlbumArtist, &record.genre, &record.status})
        shareRunText(*text);
    for (std::optional<QString>* text : {&record.targetCode, &record.skipReason, &record.composer, &record.work,
             &record.reviewCategory, &record.reviewReason}) {
        if (*text)
            shareRunText(**text);
    }
}

void Runner::recordRuntimeIssue(RuntimeIssueRecord record)
{
    shareRunTexts(record);
    m_resolvedRuntimeIssuePIDs.remove(record.persistentID);
    auto existing = m_runIssueRecords.find(record.persistentID);
    if (existing == m_runIssueRecords.end()) {
        const QString key = record.persistentID;
        m_runIssueRecords.emplace(key, std::move(record));
    } else {
        *existing = mergeRuntimeIssue(std::move(*existing), std::move(record));
    }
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
    QList<ParsedRunnerLine> parsed;
    parsed.reserve(chunk.size());
    for (const QString& line : chunk)
        parsed.append(ParsedRunnerLine::parse(line));
    applyParsedLines(parsed);
}

void Runner::applyParsedLines(const QList<ParsedRunnerLine>& chunk)
{
    if (chunk.isEmpty())
        return;
    for (const ParsedRunnerLine& line : chunk)
        m_outputLines.append(line.line);
    // Dropped from the front: the kept lines stay where they are. An eighth
    // over the limit at most; twice the limit kept thousands of lines more.
    if (m_outputLines.size() > OutputLineLimit + OutputLineLimit / 8)
        m_outputLines.remove(0, m_outputLines.size() - OutputLineLimit);

    std::optional<std::pair<int, int>> counters;
    std::optional<std::pair<int, int>> batch;
    int artworkCount = 0;
    bool sawEstimate = false;
    bool preparationChanged = false;
    bool resultsChanged = false;

    using Kind = ParsedRunnerLine::Kind;
    for (const ParsedRunnerLine& parsed : chunk) {
        // 1, 2, 5, 6. Event payloads consume when they decode; one that
        // does not is text to the later tests.
        std::optional<ParsedRunnerLine> undecoded;
        if (parsed.hasPayload()) {
            if (applyEventPayload(parsed))
                continue;
            undecoded = parsed.withoutPayload();
        }
        const ParsedRunnerLine& line = undecoded ? *undecoded : parsed;
        const ParsedRunnerLine::Details* details = line.details.get();
        // 3. Proxy hint (does not consume).
        if (details && details->proxyHint && m_latestChinaAppleProxyHintReason != *details->proxyHint) {
            m_latestChinaAppleProxyHintReason = *details->proxyHint;
            resultsChanged = true;
        }
        // 4. No new tracks (does not consume).
        if (line.noLibraryAdditions)
            m_currentRunFoundNoLibraryAdditions = true;
        // 7. Run-time estimate (does not consume).
        if (line.estimate) {
            sawEstimate = true;
            if (std::isfinite(*line.estimate) && *line.estimate > 0)
                estimation().noteStartupEstimate(*line.estimate);
        }
        // 8-14: preparation states, batches and network waits consume.
        switch (line.kind) {
        case Kind::waitingForMusicSync:
            m_preparationState = RunnerPreparationState::waitingForMusicSync;
            preparationChanged = true;
            continue;
        case Kind::preparation: {
            const auto& progress = *line.payload<LibraryPreparationProgress>();
            if (progress.phase == LibraryPreparationProgress::Phase::ready)
                m_libraryPreparationProgress.reset();
            else
                m_libraryPreparationProgress = progress;
            m_preparationState = RunnerPreparationState::preparing;
            preparationChanged = true;
            continue;
        }
        case Kind::preparing:
            m_preparationState = RunnerPreparationState::preparing;
            preparationChanged = true;
            continue;
        case Kind::resolvingCatalogBatch:
            m_preparationState = RunnerPreparationState::resolvingCatalogBatch;
            preparationChanged = true;
            continue;
        case Kind::batchActive:
            // Always consumes; only a line of three fields names the batch.
            if (const auto& key = *line.payload<std::optional<QString>>()) {
                m_activeBatchKey = *key;
                m_batchResolveProgress = displayedBatchProgress(*key);
                preparationChanged = true;
            }
            continue;
        case Kind::batchProgress: {
            const auto& progress = *line.payload<BatchResolveProgress>();
            m_recentBatchProgress.insert(progress.key + QLatin1Char('|') + rawValue(progress.stage), progress);
            if (m_recentBatchProgress.size() > 12) {
                for (auto it = m_recentBatchProgress.begin(); it != m_recentBatchProgress.end();) {
                    const bool keep = it->key == progress.key || (m_activeBatchKey && it->key == *m_activeBatchKey);
                    it = keep ? std::next(it) : m_recentBatchProgress.erase(it);
                }
            }
            if (!m_activeBatchKey || *m_activeBatchKey == progress.key || progress.key.isEmpty()) {
                m_batchResolveProgress = displayedBatchProgress(progress.key);
                preparationChanged = true;
            }
            continue;
        }
        case Kind::networkWait:
            // Always consumes; only a positive wait counts.
            if (const auto& seconds = *line.payload<std::optional<double>>()) {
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
        default:
            break;
        }
        // 15. Any other line.
        applyTextLine(line, counters, batch, artworkCount);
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

bool Runner::applyEventPayload(const ParsedRunnerLine& line)
{
    // A payload that decodes holds neither a colon nor a blank, so the tests
    // between the payload tests (3, 4) find nothing in its line.
    switch (line.kind) {
    case ParsedRunnerLine::Kind::runtimeIssue:
        if (auto issue = parseRuntimeIssuePayload(line.text())) {
            // The clock only for a payload without its time.
            const double now = issue->ts ? *issue->ts : nowSeconds();
            recordRuntimeIssue(runtimeIssueRecord(std::move(*issue), now));
            return true;
        }
        return false;
    case ParsedRunnerLine::Kind::resolvedIssue:
        if (const auto pid = parseResolvedIssueLine(line.text())) {
            m_resolvedRuntimeIssuePIDs.insert(*pid);
            m_runIssueRecords.remove(*pid);
            return true;
        }
        return false;
    case ParsedRunnerLine::Kind::recentWrite:
        if (const auto payload = parseRecentWritePayload(line.text())) {
            const double now = payload->ts ? *payload->ts : nowSeconds();
            if (m_currentRunWasApplyChanges)
                recordShareEvidence(m_shareEvidence, *payload, now);
            recordRecentWrite(recentWriteRecord(*payload, now));
            return true;
        }
        return false;
    case ParsedRunnerLine::Kind::dryRunResolve:
        if (auto record = parseDryRunResolveLine(line.text())) {
            shareRunTexts(*record);
            m_dryRunResolveRecords.insert(std::move(*record));
            return true;
        }
        return false;
    default:
        return false;
    }
}

void Runner::applyTextLine(const ParsedRunnerLine& line, std::optional<std::pair<int, int>>& counters,
    std::optional<std::pair<int, int>>& batch, int& artworkCount)
{
    const ParsedRunnerLine::Details* details = line.details.get();
    if (details && details->storeVersionMessage)
        PersistentStoreVersionMonitor::report(*details->storeVersionMessage, *details->storeVersionMessage);
    if (line.error)
        setLastError(line.text());
    if (details && details->networkIssue)
        notifications().noteNetworkIssue(*details->networkIssue, false);
    if (line.counters)
        counters = line.counters;
    if (line.batch)
        batch = line.batch;
    if (line.artwork == ParsedRunnerLine::Artwork::shown) {
        ++artworkCount;
        artwork().handleLine(line.text(), false);
    } else if (line.artwork == ParsedRunnerLine::Artwork::preloaded) {
        artwork().handleLine(line.text(), true);
    }
}

} // namespace sorvi
