/*
 * Packs parsed runner lines into fixed-size records and rebuilds them on demand. A line given by
 * its place in the block becomes a record plus at most one entry in a side list; one that does not
 * fit goes to the other append(), which keeps the parsed line itself. echoLine() and take() then
 * choose between the two forms by the Whole flag, decoding text from the shared block or reading
 * the stored line. Record order is line order, and the records point into the side lists by index,
 * so those lists only grow.
 */
#include "Runner/RunnerLineBatch.h"

#include <QStringDecoder>

#include <limits>
#include <utility>

namespace sorvi {
namespace {

// Record holds offset and size as quint32, so a place or length above 4294967295 cannot be packed.
constexpr qsizetype RecordLimit = std::numeric_limits<quint32>::max();

} // namespace

RunnerLineBatch::RunnerLineBatch(QByteArray block)
    : m_block(std::move(block))
{ }

void RunnerLineBatch::append(ParsedRunnerLine&& parsed, qsizetype offset, qsizetype size)
{
    // Record has a single extra index, so a line with, say, both counters and an estimate (extras
    // is 2) has to be kept whole.
    const int extras
        = int(bool(parsed.counters)) + int(bool(parsed.batch)) + int(bool(parsed.estimate)) + int(bool(parsed.details));
    if (offset > RecordLimit || size > RecordLimit || extras > 1) {
        // A whole line is read back from parsed.line and not from the block, so missing text is
        // decoded now.
        if (parsed.line.isNull())
            parsed.line = QString::fromUtf8(m_block.constData() + offset, size);
        append(std::move(parsed));
        return;
    }
    Record record;
    record.offset = quint32(offset);
    record.size = quint32(size);
    record.kind = parsed.kind;
    record.artwork = parsed.artwork;
    record.flags = (parsed.prefixed ? Prefixed : 0) | (parsed.urgent ? Urgent : 0) | (parsed.quiet ? Quiet : 0)
        | (parsed.written ? Written : 0) | (parsed.noLibraryAdditions ? NoLibraryAdditions : 0)
        | (parsed.error ? Error : 0);
    // Counters and batch are both pairs of ints and share one value slot; the flag set below is
    // what tells take() which of the two to restore.
    if (const auto& pair = parsed.counters ? parsed.counters : parsed.batch) {
        record.flags |= parsed.counters ? HasCounters : HasBatch;
        Value value{};
        value.pair[0] = pair->first;
        value.pair[1] = pair->second;
        m_values.append(value);
        // Taken after the append, so it is the index plus one: the first value gives 1 and is read
        // back at 0, which leaves 0 to mean none.
        record.extra = quint32(m_values.size());
    } else if (parsed.estimate) {
        record.flags |= HasEstimate;
        Value value{};
        value.estimate = *parsed.estimate;
        m_values.append(value);
        record.extra = quint32(m_values.size());
    } else if (const ParsedRunnerLine::Details* details = parsed.details.get()) {
        const auto* progress = std::get_if<BatchResolveProgress>(&details->payload);
        // take() rebuilds the details from the progress alone, so a line with any of these other
        // findings must keep its full details or lose them.
        if (progress && !details->proxyHint && !details->storeVersionMessage && !details->networkIssue) {
            m_progress.append(*progress);
            record.flags |= Progress;
            record.extra = quint32(m_progress.size());
        } else {
            // No flag marks this case: take() recognises it by a nonzero extra without the other
            // flags.
            m_details.append(std::move(parsed.details));
            record.extra = quint32(m_details.size());
        }
    }
    m_records.append(record);
}

void RunnerLineBatch::append(ParsedRunnerLine&& parsed)
{
    Record record;
    record.offset = quint32(m_whole.size());
    // Only the flags asked for by isUrgent() and isQuiet() are copied, as those read the record;
    // the rest stay in the stored line.
    record.flags = Whole | (parsed.urgent ? Urgent : 0) | (parsed.quiet ? Quiet : 0);
    m_whole.append(std::move(parsed));
    m_records.append(record);
}

void RunnerLineBatch::truncate(qsizetype count)
{
    if (count >= m_records.size())
        return;
    // Side-list entries of the cut records stay behind, so the indexes of the remaining records,
    // and of later appends, still hold.
    m_records.resize(count);
}

QString RunnerLineBatch::echoLine(qsizetype i) const
{
    const QLatin1StringView prefix(RunnerLine::ConsolePrefix);
    const Record& record = m_records.at(i);
    // A prefixed line is its echo as it stands.
    if (record.flags & Whole) {
        const ParsedRunnerLine& line = m_whole.at(record.offset);
        return line.prefixed ? line.line : prefix + line.line;
    }
    // The view borrows the block's bytes, without a copy, for the length of this call.
    const QByteArrayView bytes(m_block.constData() + record.offset, record.size);
    if (record.flags & Prefixed)
        return QString::fromUtf8(bytes);
    // Decoded after the prefix in place, as QString::fromUtf8() decodes.
    QString echo(prefix.size() + bytes.size(), Qt::Uninitialized);
    QChar* out = echo.data();
    for (const char c : prefix)
        *out++ = QLatin1Char(c);
    // UTF-8 never decodes to more UTF-16 units than it has bytes ("é" is two bytes and one unit),
    // so the buffer sized above is large enough.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    out = decoder.appendToBuffer(out, bytes);
    // Cuts the tail left unfilled when some characters took several bytes.
    echo.truncate(out - echo.constData());
    return echo;
}

ParsedRunnerLine RunnerLineBatch::take(qsizetype i) const
{
    const Record& record = m_records.at(i);
    if (record.flags & Whole)
        return m_whole.at(record.offset);
    ParsedRunnerLine parsed;
    parsed.line = QString::fromUtf8(m_block.constData() + record.offset, record.size);
    parsed.kind = record.kind;
    parsed.artwork = record.artwork;
    parsed.prefixed = record.flags & Prefixed;
    parsed.urgent = record.flags & Urgent;
    parsed.quiet = record.flags & Quiet;
    parsed.written = record.flags & Written;
    parsed.noLibraryAdditions = record.flags & NoLibraryAdditions;
    parsed.error = record.flags & Error;
    if (record.flags & (HasCounters | HasBatch)) {
        const Value& value = m_values.at(record.extra - 1);
        const std::pair<int, int> pair{value.pair[0], value.pair[1]};
        (record.flags & HasCounters ? parsed.counters : parsed.batch) = pair;
    } else if (record.flags & HasEstimate) {
        parsed.estimate = m_values.at(record.extra - 1).estimate;
    } else if (record.flags & Progress) {
        // Made anew for each call, since only the payload was stored.
        auto details = std::make_shared<ParsedRunnerLine::Details>();
        details->payload = m_progress.at(record.extra - 1);
        parsed.details = std::move(details);
    } else if (record.extra > 0) {
        parsed.details = m_details.at(record.extra - 1);
    }
    return parsed;
}

} // namespace sorvi
