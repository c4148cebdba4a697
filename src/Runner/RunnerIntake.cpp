// Output intake: reader thread -> log queue -> main thread, in order.
#include "Common/AppLog.h"
#include "Runner/Runner.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QStringMatcher>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

namespace sorvi {

void Runner::appendOutputLine(const QString& line, const std::optional<QUuid>& experienceToken)
{
    appendOutputLines({line}, experienceToken);
}

void Runner::appendOutputLines(const QStringList& lines, const std::optional<QUuid>& experienceToken)
{
    if (m_shuttingDown)
        return;
    // One hop to the log queue and at most one to the main thread for all
    // the lines of a read, in their order.
    QList<QueuedLine> queued;
    queued.reserve(lines.size());
    QList<ImmediateLine> immediate;
    for (const QString& line : lines) {
        const QString stripped = RunnerLine::withoutConsolePrefix(line);
        if (stripped.startsWith(QLatin1String("EXPERIENCE|"))) {
            experienceReports().submit(stripped.mid(11), experienceToken);
            continue;
        }
        if (stripped.startsWith(QLatin1String("DIAGNOSTIC|"))) {
            queued.append({stripped, {}, false, true});
            continue;
        }
        const auto counters = RunnerLine::progressCounters(stripped);
        const auto estimate = RunnerLine::estimatedRunTimeSeconds(stripped);
        static const QStringMatcher writtenNotice{QLatin1String(RunnerLine::MetadataWrittenNotice)};
        const bool written = writtenNotice.indexIn(stripped) >= 0;
        if (counters || estimate || written)
            immediate.append({counters, estimate, written});
        queued.append({stripped, line, RunnerLine::isUrgent(line), false});
    }
    if (!immediate.isEmpty())
        postToMain([this, immediate] {
            for (const ImmediateLine& line : immediate)
                applyImmediate(line.counters, line.estimate, line.written);
        });
    if (!queued.isEmpty())
        m_logQueue.async([this, queued] { enqueueOutputLines(queued); });
}

void Runner::applyImmediate(std::optional<std::pair<int, int>> counters, std::optional<double> estimate, bool written)
{
    if (written)
        estimation().noteWrite();
    if (estimate) {
        if (std::isfinite(*estimate) && *estimate > 0)
            estimation().noteStartupEstimate(*estimate);
        if (!counters)
            estimation().refreshRemainingTime();
    }
    if (counters)
        publishProgress(counters->second, std::max(counters->first, m_current), false);
}

void Runner::enqueueOutputLines(const QList<QueuedLine>& lines)
{
    bool urgent = false;
    bool appended = false;
    for (const QueuedLine& line : lines) {
        if (line.diagnostic) {
            m_runLog.write(line.stripped);
            continue;
        }
        if (m_shuttingDown)
            continue;
        // The echo goes through the same redaction as the run log (runner
        // lines can carry tokens); one rewrite serves both.
        const bool logging = m_runLog.isOpen();
        const bool echo = !RunnerLine::isQuiet(line.stripped);
        if (logging || echo) {
            const QString redacted = AppLog::redact(line.stripped);
            if (echo)
                m_services.console(QLatin1String(RunnerLine::ConsolePrefix) + redacted);
            m_runLog.writeRedacted(redacted);
        }
        m_pendingLines.append(line.full);
        urgent = urgent || line.urgent;
        appended = true;
    }
    if (!appended)
        return;
    if (m_flushScheduled) {
        if (urgent)
            postToMain([this] { requestFlush(); });
        return;
    }
    m_flushScheduled = true;
    const int delay = urgent ? 0 : FlushIntervalMs;
    postToMain([this, delay] {
        if (delay == 0)
            requestFlush();
        else
            QTimer::singleShot(delay, m_mainContext, [this] { requestFlush(); });
    });
}

void Runner::requestFlush()
{
    m_logQueue.async([this] { flushPendingLines(); });
}

void Runner::flushPendingLines()
{
    QStringList taken;
    taken.swap(m_pendingLines);
    m_flushScheduled = false;
    postToMain([this, taken = std::move(taken)]() mutable { chunkLines(std::move(taken)); });
}

void Runner::chunkLines(QStringList lines)
{
    if (lines.isEmpty())
        return;
    // Kept whole and cut into chunks as they are applied: a long burst costs
    // no turn of the event loop to cut up.
    m_lineApplicationQueue.append(std::move(lines));
    if (!m_isApplyingLineChunk) {
        m_isApplyingLineChunk = true;
        applyNextLineChunk();
    }
}

std::optional<QStringList> Runner::takeNextLineChunk()
{
    while (m_lineApplicationQueueHead < m_lineApplicationQueue.size()) {
        QStringList& lines = m_lineApplicationQueue[m_lineApplicationQueueHead];
        // The lines are moved out, so a long backlog is freed as it is
        // applied rather than all at once when the queue is emptied.
        const qsizetype end = std::min(m_lineApplicationOffset + LineApplicationChunkSize, lines.size());
        QStringList chunk;
        chunk.reserve(end - m_lineApplicationOffset);
        for (qsizetype i = m_lineApplicationOffset; i < end; ++i)
            chunk.append(std::move(lines[i]));
        m_lineApplicationOffset = end;
        if (m_lineApplicationOffset >= lines.size()) {
            lines = QStringList();
            ++m_lineApplicationQueueHead;
            m_lineApplicationOffset = 0;
        }
        if (!chunk.isEmpty())
            return chunk;
    }
    return std::nullopt;
}

void Runner::clearLineApplicationQueue()
{
    m_lineApplicationQueue.clear();
    m_lineApplicationQueueHead = 0;
    m_lineApplicationOffset = 0;
    m_isApplyingLineChunk = false;
}

void Runner::applyNextLineChunk()
{
    // While a final flush waits, chunks are applied for a slice of time per
    // turn of the event loop instead of eight lines per turn.
    QElapsedTimer slice;
    slice.start();
    do {
        const std::optional<QStringList> chunk = takeNextLineChunk();
        if (!chunk) {
            clearLineApplicationQueue();
            releaseDrainWaiters();
            return;
        }
        applyOutputLine(*chunk);
    } while (!m_drainWaiters.isEmpty() && slice.elapsed() < m_drainSliceMs);
    QTimer::singleShot(
        m_drainWaiters.isEmpty() ? LineApplicationYieldMs : 0, m_mainContext, [this] { applyNextLineChunk(); });
}

void Runner::releaseDrainWaiters()
{
    for (const auto& waiter : std::exchange(m_drainWaiters, {}))
        waiter->release();
}

void Runner::flushOutputNow(const std::optional<QString>& finalLine)
{
    if (m_shuttingDown)
        return;
    // Waiting for the main thread from the log queue could deadlock against
    // a main thread waiting for the queue: from there the lines are handed
    // over without waiting.
    const bool onLogQueue = m_logQueue.isCurrent();
    QStringList taken = m_logQueue.sync([this, &finalLine] {
        if (finalLine && !finalLine->isEmpty())
            m_pendingLines.append(*finalLine);
        QStringList lines;
        lines.swap(m_pendingLines);
        m_flushScheduled = false;
        return lines;
    });
    if (QThread::currentThread() == m_mainContext->thread() || onLogQueue) {
        auto apply = [this, taken] {
            if (m_shuttingDown)
                return;
            while (const auto chunk = takeNextLineChunk())
                applyOutputLine(*chunk);
            clearLineApplicationQueue();
            if (!taken.isEmpty())
                applyOutputLine(taken);
            releaseDrainWaiters();
        };
        if (onLogQueue)
            postToMain(apply);
        else
            apply();
        return;
    }
    // From the exit handling: the backlog of a long burst is applied in time
    // slices that let the event loop turn, and this thread waits until the
    // last line is applied, so the run's finalisation still follows it.
    auto applied = std::make_shared<QSemaphore>();
    postToMain([this, taken = std::move(taken), applied]() mutable {
        m_drainWaiters.append(applied);
        if (!taken.isEmpty())
            m_lineApplicationQueue.append(std::move(taken));
        // A chain already scheduled picks the drain up at its next step.
        if (!m_isApplyingLineChunk) {
            m_isApplyingLineChunk = true;
            applyNextLineChunk();
        }
    });
    while (!applied->tryAcquire(1, 10)) {
        if (m_shuttingDown)
            return;
    }
}

} // namespace sorvi
