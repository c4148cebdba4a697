#pragma once

#include "Runner/RunnerOutputProtocol.h"

#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace sorvi {

// One runner line with the line protocol's tests already run over its text,
// each once, where the line is read: the main thread only applies what they
// found, in the protocol's order. Every test depends on the text alone; what
// depends on the run (the time, its state) is left to the application.
// Event payloads are only recognised by their prefix: their records are
// made and dropped where they are applied, which keeps them off the path
// between threads.
struct ParsedRunnerLine
{
    // The test that consumes the line; text: none does, the text tests apply.
    // The four payload kinds consume only when their payload decodes; if it
    // does not, withoutPayload() holds what the later tests find.
    enum class Kind : quint8 {
        text,
        runtimeIssue,
        resolvedIssue,
        recentWrite,
        dryRunResolve,
        waitingForMusicSync,
        preparation,
        preparing,
        resolvingCatalogBatch,
        batchActive,
        batchProgress,
        networkWait,
    };
    enum class Artwork : quint8 { none, shown, preloaded };
    // What a consuming line carries: the preparation, the active batch's key
    // (none: the line has not three fields), the batch's progress, the wait
    // in seconds (none: not a positive number).
    using Payload = std::variant<std::monostate, LibraryPreparationProgress, std::optional<QString>,
        BatchResolveProgress, std::optional<double>>;
    // The rarer findings, kept apart so a plain line stays small.
    struct Details
    {
        Payload payload;
        std::optional<QString> proxyHint;
        std::optional<QString> storeVersionMessage;
        std::optional<QString> networkIssue;
    };

    QString line; // as received
    Kind kind = Kind::text;
    bool prefixed = false; // began with the console prefix
    bool urgent = false;
    bool quiet = false;
    bool written = false; // the metadata-written notice
    bool noLibraryAdditions = false;
    bool error = false; // an error line (text lines only)
    Artwork artwork = Artwork::none; // text lines only
    std::optional<double> estimate;
    std::optional<std::pair<int, int>> counters;
    std::optional<std::pair<int, int>> batch; // text lines only
    std::shared_ptr<const Details> details;

    // Any thread. text: the line without the console prefix, when at hand.
    static ParsedRunnerLine parse(const QString& line);
    static ParsedRunnerLine parse(const QString& line, const QString& text);
    // The same tests of a line known by its text alone; line stays null.
    static ParsedRunnerLine parseText(const QString& text, bool prefixed);
    // A payload line read from its UTF-8 bytes alone, where they settle
    // every test as its text would: a payload prefix, after the console
    // prefix or not, and no colon (no test before the payload tests finds
    // anything without one). Otherwise none: the text is needed.
    static std::optional<ParsedRunnerLine> parsePayloadBytes(QByteArrayView bytes);
    // A payload line whose payload did not decode, as the tests after the
    // payload tests see it.
    ParsedRunnerLine withoutPayload() const;
    // The line without the console prefix, as the tests saw it.
    QString text() const;
    bool hasPayload() const
    {
        return kind == Kind::runtimeIssue || kind == Kind::resolvedIssue || kind == Kind::recentWrite
            || kind == Kind::dryRunResolve;
    }
    template <typename T> const T* payload() const { return details ? std::get_if<T>(&details->payload) : nullptr; }
};

} // namespace sorvi
