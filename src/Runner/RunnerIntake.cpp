// Output intake: reader thread -> log queue -> main thread, in order.
#include "Common/AppLog.h"
#include "Runner/Runner.h"
#include "Runner/RunnerOutputReader.h"

#include <QElapsedTimer>
#include <QSemaphore>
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
    intakeLines(
        RunnerLineBatch(), lines.size(), [](qsizetype) { return std::optional<ParsedRunnerLine>(); },
        [&lines](qsizetype i) { return lines.at(i); },
        [](qsizetype, ParsedRunnerLine&& parsed, const QString& line, RunnerLineBatch& batch) {
            parsed.line = line;
            batch.append(std::move(parsed));
        },
        experienceToken);
}

void Runner::appendOutputBytes(const QByteArray& bytes, const std::vector<OutputLineSpan>& lines,
    const QByteArray& gathered, const std::optional<QUuid>& experienceToken)
{
    const auto bytesOf = [&](qsizetype i) {
        return i == 0 && !gathered.isNull()
            ? QByteArrayView(gathered)
            : QByteArrayView(bytes).sliced(lines[size_t(i)].first, lines[size_t(i)].second);
    };
    // The read counts as waiting until its lines were applied: its batch
    // goes then.
    RunnerLineBatch batch(bytes);
    batch.holdWhileWaiting(m_outputBacklog->hold(bytes.size()));
    intakeLines(
        std::move(batch), qsizetype(lines.size()),
        // Payload lines, the longest, are mostly settled by their bytes.
        [&bytesOf](qsizetype i) { return ParsedRunnerLine::parsePayloadBytes(bytesOf(i)); },
        [&bytesOf](qsizetype i) { return QString::fromUtf8(bytesOf(i)); },
        [&](qsizetype i, ParsedRunnerLine&& parsed, const QString& line, RunnerLineBatch& batch) {
            // Its text drops a leading byte-order mark, so the bytes of such
            // a line do not line up with it: it waits as its text, as does
            // a line gathered outside this read's bytes.
            const QByteArrayView view = bytesOf(i);
            if ((i == 0 && !gathered.isNull()) || view.startsWith("\xEF\xBB\xBF")) {
                parsed.line = line.isNull() ? QString::fromUtf8(view) : line;
                batch.append(std::move(parsed));
                return;
            }
            // Its text is dropped here, on the thread that made it: the
            // bytes wait in its place.
            batch.append(std::move(parsed), lines[size_t(i)].first, lines[size_t(i)].second);
        },
        experienceToken);
}

template <typename Quick, typename Line, typename Keep>
void Runner::intakeLines(RunnerLineBatch lines, qsizetype count, Quick&& quick, Line&& lineAt, Keep&& keep,
    const std::optional<QUuid>& experienceToken)
{
    if (m_shuttingDown)
        return;
    // One hop to the log queue and at most one to the main thread for all
    // the lines of a read, in their order; the batch goes on to the main
    // thread as it is, line records are not copied on the way.
    LineBatch batch;
    batch.lines = std::move(lines);
    batch.lines.reserve(count);
    // Room for every line: the pages a read does not fill are never
    // touched, and the list does not grow by copies.
    QList<ImmediateLine> immediate;
    immediate.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        if (std::optional<ParsedRunnerLine> parsed = quick(i)) {
            keep(i, std::move(*parsed), QString(), batch.lines);
            continue;
        }
        // Each copy of a string costs an atomic count: the text is the
        // line itself unless the prefix comes off, and the parsed line
        // takes the line only where it waits as its text.
        const QString line = lineAt(i);
        const QLatin1StringView console(RunnerLine::ConsolePrefix);
        const bool prefixed = RunnerLine::hasPrefix(line, console);
        const QString withoutPrefix = prefixed ? line.mid(console.size()) : QString();
        const QString& stripped = prefixed ? withoutPrefix : line;
        const QChar first = stripped.isEmpty() ? QChar() : stripped.front();
        if (first == u'E' && stripped.startsWith(QLatin1String("EXPERIENCE|"))) {
            experienceReports().submit(stripped.mid(11), experienceToken);
            continue;
        }
        if (first == u'D' && stripped.startsWith(QLatin1String("DIAGNOSTIC|"))) {
            batch.diagnostics.append({batch.lines.size(), stripped});
            continue;
        }
        // Every test of the line runs here, once; the main thread only
        // applies what they found.
        ParsedRunnerLine parsed = ParsedRunnerLine::parseText(stripped, prefixed);
        if (parsed.counters || parsed.estimate || parsed.written)
            immediate.append({parsed.counters, parsed.estimate, parsed.written});
        keep(i, std::move(parsed), line, batch.lines);
    }
    if (!immediate.isEmpty())
        postToMain([this, immediate] {
            for (const ImmediateLine& line : immediate)
                applyImmediate(line.counters, line.estimate, line.written);
        });
    if (!batch.lines.isEmpty() || !batch.diagnostics.isEmpty())
        m_logQueue.async([this, batch = std::move(batch)]() mutable { enqueueOutputLines(std::move(batch)); });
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

void Runner::enqueueOutputLines(LineBatch batch)
{
    RunnerLineBatch& lines = batch.lines;
    bool urgent = false;
    qsizetype kept = lines.size();
    qsizetype diagnostic = 0;
    for (qsizetype i = 0; i <= lines.size(); ++i) {
        for (; diagnostic < batch.diagnostics.size() && batch.diagnostics[diagnostic].first == i; ++diagnostic)
            m_runLog.write(batch.diagnostics[diagnostic].second);
        if (i == lines.size() || kept < lines.size())
            continue;
        if (m_shuttingDown) {
            kept = i;
            continue;
        }
        // The echo goes through the same redaction as the run log (runner
        // lines can carry tokens); one rewrite serves both. The line is
        // decoded once, as its echo: the text is read in place there, and
        // the echo stands as it is unless the redaction rewrote the text.
        const bool logging = m_runLog.isOpen();
        const bool echo = !lines.isQuiet(i);
        if (logging || echo) {
            const QString echoed = lines.echoLine(i);
            const qsizetype prefix = qsizetype(qstrlen(RunnerLine::ConsolePrefix));
            const QString text = QString::fromRawData(echoed.constData() + prefix, echoed.size() - prefix);
            const QString redacted = m_runLog.redact(text);
            if (echo) {
                const bool unchanged = redacted.constData() == text.constData() && redacted.size() == text.size();
                m_services.console(unchanged ? echoed : QLatin1String(RunnerLine::ConsolePrefix) + redacted);
            }
            m_runLog.writeRedacted(redacted);
        }
        urgent = urgent || lines.isUrgent(i);
    }
    if (kept == 0)
        return;
    lines.truncate(kept);
    m_pendingLines.append(std::move(lines));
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
    LineBatches taken;
    taken.swap(m_pendingLines);
    m_flushScheduled = false;
    postToMain([this, taken = std::move(taken)]() mutable { chunkLines(std::move(taken)); });
}

void Runner::chunkLines(LineBatches lines)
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

std::optional<QList<ParsedRunnerLine>> Runner::takeNextLineChunk()
{
    while (m_lineApplicationQueueHead < m_lineApplicationQueue.size()) {
        LineBatches& batches = m_lineApplicationQueue[m_lineApplicationQueueHead];
        // Eight lines of the flushed list, across the batches it holds. The
        // lines are moved out and each batch is freed once applied, so a
        // long backlog is freed as it is applied rather than all at once.
        QList<ParsedRunnerLine> chunk;
        while (chunk.size() < LineApplicationChunkSize && m_lineApplicationBatch < batches.size()) {
            RunnerLineBatch& lines = batches[m_lineApplicationBatch];
            const qsizetype end
                = std::min(m_lineApplicationOffset + LineApplicationChunkSize - chunk.size(), lines.size());
            if (chunk.isEmpty())
                chunk.reserve(std::min<qsizetype>(LineApplicationChunkSize, end - m_lineApplicationOffset));
            for (qsizetype i = m_lineApplicationOffset; i < end; ++i)
                chunk.append(lines.take(i));
            m_lineApplicationOffset = end;
            if (m_lineApplicationOffset >= lines.size()) {
                m_spentLineBatches.append(std::exchange(lines, RunnerLineBatch()));
                ++m_lineApplicationBatch;
                m_lineApplicationOffset = 0;
            }
        }
        if (m_lineApplicationBatch >= batches.size()) {
            m_spentLineLists.append(std::exchange(batches, LineBatches()));
            ++m_lineApplicationQueueHead;
            m_lineApplicationBatch = 0;
        }
        if (!chunk.isEmpty())
            return chunk;
    }
    return std::nullopt;
}

void Runner::releaseSpentLineBatches()
{
    if (m_spentLineBatches.isEmpty() && m_spentLineLists.isEmpty())
        return;
    m_releaseQueue.async([batches = std::exchange(m_spentLineBatches, LineBatches()),
                             lists = std::exchange(m_spentLineLists, QList<LineBatches>())] {});
}

void Runner::clearLineApplicationQueue()
{
    releaseSpentLineBatches();
    m_lineApplicationQueue.clear();
    m_lineApplicationQueueHead = 0;
    m_lineApplicationBatch = 0;
    m_lineApplicationOffset = 0;
    m_isApplyingLineChunk = false;
}

void Runner::applyNextLineChunk()
{
    // Chunks of eight are applied for a slice of time per turn of the event
    // loop, and the next slice follows the next turn: a burst is taken in
    // about as fast as it comes instead of waiting (and held in memory) in
    // the queue, while events are still served between slices.
    QElapsedTimer slice;
    slice.start();
    do {
        const std::optional<QList<ParsedRunnerLine>> chunk = takeNextLineChunk();
        if (!chunk) {
            clearLineApplicationQueue();
            releaseDrainWaiters();
            return;
        }
        applyParsedLines(*chunk);
    } while (slice.elapsed() < m_drainSliceMs);
    releaseSpentLineBatches();
    QTimer::singleShot(0, m_mainContext, [this] { applyNextLineChunk(); });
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
    // The last line, cut short by the exit, is parsed here like the others.
    std::optional<ParsedRunnerLine> last;
    if (finalLine && !finalLine->isEmpty())
        last = ParsedRunnerLine::parse(*finalLine);
    LineBatches taken = m_logQueue.sync([this, &last] {
        if (last) {
            RunnerLineBatch batch;
            batch.append(std::move(*last));
            m_pendingLines.append(std::move(batch));
        }
        LineBatches lines;
        lines.swap(m_pendingLines);
        m_flushScheduled = false;
        return lines;
    });
    if (QThread::currentThread() == m_mainContext->thread() || onLogQueue) {
        auto apply = [this, taken] {
            if (m_shuttingDown)
                return;
            while (const auto chunk = takeNextLineChunk())
                applyParsedLines(*chunk);
            clearLineApplicationQueue();
            // The taken lines as one chunk.
            if (!taken.isEmpty()) {
                QList<ParsedRunnerLine> lines;
                for (const RunnerLineBatch& batch : taken)
                    for (qsizetype i = 0; i < batch.size(); ++i)
                        lines.append(batch.take(i));
                applyParsedLines(lines);
            }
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
