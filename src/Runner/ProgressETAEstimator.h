#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace sorvi {

// Wall-clock seconds since 1 January 2001 UTC, the time base of estimation.
double referenceSeconds(const QDateTime& time);

// One sample of progress: relative to the run start in a profile, absolute in
// the rate window.
struct ProgressObservation
{
    double time = 0;
    int completed = 0;
    friend bool operator==(const ProgressObservation&, const ProgressObservation&) = default;
};

// The record of one complete earlier run.
struct ProgressETAProfile
{
    int total = 0;
    double duration = 0;
    int writes = 0;
    QList<ProgressObservation> observations;
    friend bool operator==(const ProgressETAProfile&, const ProgressETAProfile&) = default;

    // Seconds the profile needed to reach the same fraction of its work.
    static double elapsedAtMatchingProgress(int completed, int total, const ProgressETAProfile& profile);

    // The stored history: a JSON list of profiles. nullopt when the data is
    // not such a list.
    static std::optional<QList<ProgressETAProfile>> decodeList(const QByteArray& data);
    static QByteArray encodeList(const QList<ProgressETAProfile>& profiles);
};

// Remaining-time estimator of one run: learns from earlier runs like it and
// otherwise blends the runner's own estimate with the observed rate. Every
// operation takes the time, so it is driven by whatever clock the caller has.
struct ProgressETAEstimator
{
    static constexpr int MaxProfileObservations = 2048;
    static constexpr int MaxHistory = 6;
    static constexpr double RateWindowSeconds = 150;
    static constexpr double MinimumEstimate = 4;

    int completed = 0;
    int total = 0;
    double runStartedAt = 0;
    QList<ProgressObservation> profileObservations;
    QList<ProgressETAProfile> history;
    int writes = 0;
    std::optional<double> processingStartedAt;
    int initialCompleted = 0;
    QList<ProgressObservation> observations;
    std::optional<double> startupEstimatedTotalSeconds;
    std::optional<double> lastProgressAt;
    std::optional<double> smoothedRemaining;
    std::optional<double> lastEstimateAt;

    void reset(double now);
    void loadHistory(const QList<ProgressETAProfile>& profiles);
    void record(int completed, int total, double now);
    std::optional<double> observedRate(double now) const;
    std::optional<double> estimateRemaining(double now);
    void shiftForPause(double pausedAt, double now);

    // The profile this run leaves when it ended well, or nullopt when it is
    // too small, unfinished or too short to teach anything.
    std::optional<ProgressETAProfile> completedProfile(double now) const;
    // The stored list with the profile appended, newest MaxHistory kept.
    static QList<ProgressETAProfile> appendedHistory(
        const std::optional<QList<ProgressETAProfile>>& stored, const ProgressETAProfile& profile);

private:
    std::optional<double> rawEstimate(double now) const;
};

// The minutes shown for the remaining time, moved with hysteresis.
struct RemainingTimeDisplayBucket
{
    std::optional<int> bucket;
    // "< 1", the whole minutes, or nullopt when there is no estimate.
    std::optional<QString> update(std::optional<double> seconds);
};

// Moves the shown count of processed tracks towards the real count.
struct ProgressDisplaySmoother
{
    double displayed = 0;
    int target = 0;
    std::optional<double> lastTickAt;

    // One tick at now with the published total and the observed rate.
    void tick(double now, int publishedTotal, std::optional<double> rate, bool force);
};

} // namespace sorvi
