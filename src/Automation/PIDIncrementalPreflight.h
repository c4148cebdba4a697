#pragma once

#include "Common/ScriptLocator.h"
#include "Stores/PIDIncrementalState.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace sorvi {

// What the background check after a library change decided.
struct PIDIncrementalWatcherDecision
{
    enum class Kind { skip, run };
    Kind kind = Kind::skip;
    // The log line of a skip.
    QString message;

    static PIDIncrementalWatcherDecision skip(QString message) { return {Kind::skip, std::move(message)}; }
    static PIDIncrementalWatcherDecision run() { return {Kind::run, {}}; }
    bool operator==(const PIDIncrementalWatcherDecision&) const = default;
};

// Everything the check reads from outside, so it can be run against fakes.
struct PIDIncrementalPreflightInputs
{
    std::function<bool()> isMusicAppRunning;
    // The library's persistent IDs (lenient read); throws DomainError.
    std::function<LibraryTrackCount()> readLibrary;
    QString stateFile;
    QDateTime now;
};

// Compares the library with the known persistent IDs: new IDs ask for a run;
// otherwise the stored state is refreshed (or a first baseline written) and
// the run is skipped. Blocks while the library is read: never on the GUI
// thread. A read that lists no IDs at all is taken as a failed read, since
// an emptied library cannot be told apart from an unready Music app and
// forgetting every known ID would make the next good read a whole-library
// run.
PIDIncrementalWatcherDecision pidIncrementalPreflight(const PIDIncrementalPreflightInputs& inputs);

// The earliest due time of the pending persistent IDs: an ID without a
// retry record, or with an empty or unreadable time, is due at once
// (returned as the distant past). Nothing when no ID is pending.
std::optional<QDateTime> earliestPIDRetryDate(const PIDIncrementalStatePayload& payload);

// Delay and tolerance of the retry timer, in milliseconds: at least 1 s, and
// retry runs at least 300 s apart.
struct PIDRetryTimerPlan
{
    qint64 delayMs = 0;
    qint64 toleranceMs = 0;
};
PIDRetryTimerPlan planPIDRetryTimer(
    const QDateTime& due, const QDateTime& now, const std::optional<QDateTime>& lastRetryRunAt);

// ISO 8601 in UTC without fractions: 2026-01-31T08:15:00Z.
QString internetDateTime(const QDateTime& moment);
// Reads an internet date and time: date, "T", time to the second and a zone
// ("Z" or an offset). Anything else, a time without a zone above all (it
// would be read in the machine's zone), gives nothing.
std::optional<QDateTime> parseInternetDateTime(const QString& text);

} // namespace sorvi
