#pragma once

#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "DamageRepair/Model/DamageTrackRecord.h"

#include <QList>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

namespace sorvi {

enum class DamageScanPhase { reading, analyzing };

// What a scan has done so far: reading (completed of total tracks) or
// analyzing (total tracks, completed equal to total).
struct DamageScanProgress
{
    DamageScanPhase phase = DamageScanPhase::reading;
    qint64 completed = 0;
    qint64 total = 0;
    friend bool operator==(const DamageScanProgress&, const DamageScanProgress&) = default;
};

struct DamageScanResult
{
    QList<DamageRepairCandidate> candidates;
    QString summary;
};

// The scan was cancelled through its token.
class DamageScanCancelled : public std::exception
{
public:
    const char* what() const noexcept override { return "The damage scan was cancelled."; }
};

// Set from any thread to cancel a window's scan; the scan only polls it.
using DamageScanCancellation = std::shared_ptr<std::atomic_bool>;

// Runs one Music app script with a time limit in seconds and answers its
// output. With a check, the check runs before the start and between waits
// and a throw from it stops the script. The live one is JXARunner,
// unsupervised.
using DamageScanScriptRun
    = std::function<QString(const QString& script, double timeLimitSeconds, const std::function<void()>& check)>;

namespace LibraryDamageScan {
inline constexpr double CountTimeLimitSeconds = 120;
inline constexpr int HintLookbackDays = 45;
inline constexpr int DeepHintLookbackDays = 180;
inline constexpr int ReviewRetentionDays = 120;
inline constexpr int LoggedSamples = 5;

// 30 s plus 5 ms per requested track, within 45 … 600 s.
double batchTimeLimitSeconds(qint64 start, qint64 end);
QString countScript();
QString batchScript(qint64 start, qint64 end);
// The count script's output, trimmed; throws DirtyTrackToolError (invalid
// output) when it is not a decimal integer.
qint64 parseTrackCount(const QString& output);
// The batch script's output; throws DirtyTrackToolError (invalid output).
QList<DamageTrackRecord> decodeTrackBatch(const QString& output);
} // namespace LibraryDamageScan

// The number of tracks in the library. Throws the script run's errors and
// DirtyTrackToolError (invalid output).
qint64 countLibraryTracks(const DamageScanScriptRun& run = {});
// The records of library tracks start … end − 1; end is also the count the
// caller expects the library to have.
QList<DamageTrackRecord> readLibraryTrackBatch(qint64 start, qint64 end, const DamageScanScriptRun& run = {});
// The same; check runs between waits and its throw stops the script.
QList<DamageTrackRecord> readLibraryTrackBatchCancellable(
    qint64 start, qint64 end, const std::function<void()>& check, const DamageScanScriptRun& run = {});

// The settings window's scan: reads the whole library, reconciles the
// library snapshot and the repair review queue, and detects the damaged
// tracks. Progress is reported through the callback, whose throw ends the
// scan. Blocks: worker threads only.
DamageScanResult scanLibraryDamage(bool deepHistoricalScan,
    const std::function<void(qint64 completed, qint64 total, DamageScanPhase phase)>& progress,
    const DamageScanScriptRun& run = {});

// The repair window's scan: the same steps, cancellable through the token
// up to the analyzing phase (DamageScanCancelled). Progress goes to publish.
DamageScanResult scanLibraryDamageForWindow(bool deepHistoricalScan, const DamageScanCancellation& cancellation,
    const std::function<void(const DamageScanProgress&)>& publish, const DamageScanScriptRun& run = {});

} // namespace sorvi
