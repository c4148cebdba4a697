#pragma once

#include <QString>
#include <QVarLengthArray>

#include <optional>
#include <utility>

namespace sorvi {

// What the runner says it is doing before the per-track work starts.
enum class RunnerPreparationState {
    preparing,
    waitingForMusicSync,
    resolvingCatalogBatch,
};

struct LibraryPreparationProgress
{
    enum class Phase { snapshot, verify_snapshot, tracks, albums, siblings, ready };
    Phase phase = Phase::snapshot;
    int completed = 0;
    int total = 0; // 0 while the runner has not counted

    // "PREPARATION|<phase>|<completed>|<total>"
    static std::optional<LibraryPreparationProgress> parse(const QString& line);
    friend bool operator==(const LibraryPreparationProgress&, const LibraryPreparationProgress&) = default;
};

std::optional<LibraryPreparationProgress::Phase> preparationPhaseFromRawValue(const QString& raw);
QString rawValue(LibraryPreparationProgress::Phase phase);

struct BatchResolveProgress
{
    enum class Stage { catalog, tracks };
    QString key;
    Stage stage = Stage::catalog;
    qint64 done = 0;
    qint64 total = 0;
    qint64 elapsedSeconds = 0;

    // "BATCH_PROGRESS|<key>|<catalog|tracks>|<done>|<total>|<elapsed seconds>"
    static std::optional<BatchResolveProgress> parse(const QString& line);
    friend bool operator==(const BatchResolveProgress&, const BatchResolveProgress&) = default;
};

QString rawValue(BatchResolveProgress::Stage stage);

namespace RunnerLine {

// The runner's console prefix, removed before every test.
inline constexpr auto ConsolePrefix = "[Sorvi] ";
QString withoutConsolePrefix(const QString& line);

// Lines flushed to the main thread without waiting for the rest of a burst.
bool isUrgent(const QString& line);
// Lines never echoed to the console (event payloads, reports, diagnostics).
bool isQuiet(const QString& line);

// The colons of a line, found once for every test that looks for a marker
// holding one: only the places of the colons are tried, as no character
// but the colon itself folds to one.
class LineColons
{
public:
    explicit LineColons(QStringView text);
    bool isEmpty() const { return m_at.isEmpty(); }
    // Where marker (one colon) first stands in text, or -1.
    qsizetype markerIndex(QStringView text, QLatin1StringView marker, Qt::CaseSensitivity cs = Qt::CaseSensitive) const;
    const QVarLengthArray<qsizetype, 16>& positions() const { return m_at; }

private:
    QVarLengthArray<qsizetype, 16> m_at;
};

// text.indexOf(c, from) without the general string search QStringView
// goes through for one character.
qsizetype charIndex(QStringView text, char16_t c, qsizetype from = 0);
// A prefix of ASCII characters, compared in place.
bool hasPrefix(QStringView text, QLatin1StringView prefix);

// A decimal integer with an optional sign, nothing else.
std::optional<int> parseInteger(QStringView field);
// A finite floating-point number, nothing around it (lines are not trimmed).
std::optional<double> parseFiniteDouble(QStringView field);

// "[done/total]" at the start of a line; unparsable groups count as 0.
std::optional<std::pair<int, int>> progressCounters(const QString& line);
// "Estimated run time: <n> <unit>" in seconds.
std::optional<double> estimatedRunTimeSeconds(const QString& line);
std::optional<double> estimatedRunTimeSeconds(const QString& line, const LineColons& colons);
// A batch header "PROGRESS: ===== Batch first-last/total": (min(last, total), total).
std::optional<std::pair<int, int>> batchLine(const QString& line);
std::optional<std::pair<int, int>> batchLine(const QString& line, const LineColons& colons);

std::optional<QString> appleProxyHintReason(const QString& line);
std::optional<QString> appleProxyHintReason(const QString& line, const LineColons& colons);
std::optional<QString> backendSearchNetworkFailureReason(const QString& line);
std::optional<QString> backendSearchNetworkFailureReason(const QString& line, const LineColons& colons);
bool isNoLibraryAdditionsLine(const QString& line);

inline constexpr auto MetadataWrittenNotice = "UPDATED: Metadata written to Music.app.";

} // namespace RunnerLine

} // namespace sorvi
