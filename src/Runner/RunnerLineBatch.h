#pragma once

#include "Runner/ParsedRunnerLine.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace sorvi {

// The parsed lines of one read while they wait to be applied. A long burst
// waits whole (the main thread applies it in chunks), so each line costs
// what it must: its bytes stay in the read's block, shared by its lines, and
// its findings are packed into a small record; only what no record holds
// (a line that waits as text, or whose findings do not pack) is kept as its
// parsed line. Lines come out as they went in.
class RunnerLineBatch
{
public:
    RunnerLineBatch() = default;
    // Lines appended by their place in block wait as those bytes.
    explicit RunnerLineBatch(QByteArray block);

    void reserve(qsizetype count) { m_records.reserve(count); }
    qsizetype size() const { return m_records.size(); }
    bool isEmpty() const { return m_records.isEmpty(); }

    // A line parsed from the size bytes at offset in the block; its text is
    // not kept (it is decoded from the bytes again when needed).
    void append(ParsedRunnerLine&& parsed, qsizetype offset, qsizetype size);
    // A line that waits as its text (parsed.line).
    void append(ParsedRunnerLine&& parsed);
    void truncate(qsizetype count);
    // Kept until the last copy of the batch goes: what counts its bytes as
    // waiting.
    void holdWhileWaiting(std::shared_ptr<const void> hold) { m_hold = std::move(hold); }

    bool isQuiet(qsizetype i) const { return m_records.at(i).flags & Quiet; }
    bool isUrgent(qsizetype i) const { return m_records.at(i).flags & Urgent; }
    // The console prefix and the text, decoded once into one string.
    QString echoLine(qsizetype i) const;
    // The line as it is applied, its text restored; each line once.
    ParsedRunnerLine take(qsizetype i) const;

private:
    enum Flag : quint16 {
        Prefixed = 1 << 0,
        Urgent = 1 << 1,
        Quiet = 1 << 2,
        Written = 1 << 3,
        NoLibraryAdditions = 1 << 4,
        Error = 1 << 5,
        HasCounters = 1 << 6,
        HasBatch = 1 << 7,
        HasEstimate = 1 << 8,
        Whole = 1 << 9, // kept as its parsed line
        Progress = 1 << 10, // its details hold only the progress
    };
    // The rarer findings stand in side lists, one of them per line: a line
    // with two waits whole.
    struct Record
    {
        quint32 offset = 0; // in the block, or in m_whole
        quint32 size = 0;
        quint32 extra = 0; // in m_values, m_progress or m_details, plus one; 0: none
        quint16 flags = 0;
        ParsedRunnerLine::Kind kind = ParsedRunnerLine::Kind::text;
        ParsedRunnerLine::Artwork artwork = ParsedRunnerLine::Artwork::none;
    };
    static_assert(sizeof(Record) == 16);
    union Value {
        double estimate;
        qint32 pair[2];
    };

    QByteArray m_block;
    QList<Record> m_records;
    QList<Value> m_values;
    // The progress of a batch, a tenth of a long run's lines, without the
    // room of the other findings: they are rebuilt as the line is applied.
    QList<BatchResolveProgress> m_progress;
    QList<std::shared_ptr<const ParsedRunnerLine::Details>> m_details;
    QList<ParsedRunnerLine> m_whole;
    std::shared_ptr<const void> m_hold;
};

} // namespace sorvi
