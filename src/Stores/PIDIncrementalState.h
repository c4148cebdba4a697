#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace sorvi {

// One waiting persistent ID's retry record (written by the runner; the
// application only creates migration records).
struct PIDIncrementalRetryState
{
    qint64 attemptCount = 0;
    QString nextRetryAt;
    QString lastFailureAt;
    QString reason;

    static PIDIncrementalRetryState migration();
    QJsonObject toJson() const;
    friend bool operator==(const PIDIncrementalRetryState&, const PIDIncrementalRetryState&) = default;
};

// The incremental-discovery state shared with the runner: known IDs, IDs
// still waiting with their retry records, and the last observation.
struct PIDIncrementalStatePayload
{
    qint64 version = 0;
    QString producerVersion;
    qint64 producerBuild = 0;
    QStringList knownPIDs;
    QStringList pendingPIDs;
    QMap<QString, PIDIncrementalRetryState> retryStates;
    QString lastObservedAt;
};

// pid_incremental_state_enhanced.json or pid_incremental_state_traditional.json.
QString pidIncrementalStateFileURL(bool enhanced);

namespace PIDIncrementalState {
inline constexpr int CurrentVersion = 2;
inline constexpr auto GuardLabel = "PID incremental state";
inline constexpr auto ErrorDomain = "Sorvi.PIDIncrementalState";
enum ErrorCode { WriteFailed = 1, NewerBuild = 2, KeepAsideFailed = 3 };

// The normalised state, or nothing when there is no usable state (missing,
// unreadable, newer build, undecodable, unknown version). Never throws.
std::optional<PIDIncrementalStatePayload> decodePayload(const QString& file);

// Writes the normalised payload atomically; throws DomainError when the
// file cannot be written or was written by a newer build (left untouched).
void save(const PIDIncrementalStatePayload& payload, const QString& file);

// The runner writes the state file from its own process while a run is
// active; the application writes it only while none is. A run start marks
// itself under this lock, and an application write checks the mark under it.
std::mutex& stateFileMutex();
// Both need stateFileMutex() held.
void setRunnerUsingStateFile(bool inUse);
bool runnerUsingStateFile();
// The run engine's mark, taken under the lock: set just before a child is
// launched (after any application write under way), cleared once it ended.
void markRunnerUsingStateFile(bool inUse);
} // namespace PIDIncrementalState

} // namespace sorvi
