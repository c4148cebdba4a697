/*
 * Estimates how long a run still needs and steadies the figures shown for it. record() feeds two
 * sample lists: one timed from the run start, which completedProfile() turns into a profile for
 * later runs, and one on the caller's clock, from which observedRate() works. estimateRemaining()
 * takes a raw figure from similar earlier profiles, or else from a startup estimate and the
 * observed rate, and smooths it against its previous answer. reset() has to come first because it
 * clears everything, loaded history included. The last two types keep their own state and turn an
 * estimate into minutes and a processed count into a gliding number.
 */
#include "Runner/ProgressETAEstimator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvi {

namespace {

constexpr qint64 ReferenceDateEpochSeconds = 978307200; // 2001-01-01T00:00:00Z

// A missing key, a non-number, a fraction such as 2.5 or a magnitude above 2147483647 gives
// nullopt, so the final cast to int is always in range.
std::optional<int> integerField(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || std::abs(number) > 2147483647.0)
        return std::nullopt;
    return int(number);
}

std::optional<double> doubleField(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

} // namespace

// Milliseconds survive as a fraction: half a second after the reference date gives 0.5, and
// earlier times come out negative.
double referenceSeconds(const QDateTime& time)
{
    return double(time.toMSecsSinceEpoch()) / 1000.0 - double(ReferenceDateEpochSeconds);
}

// Scales the progress to the profile's own total, then interpolates between the two samples around
// it. With 30 of 100 done and a profile of 50 tracks the target is 15; samples (10 s, 14) and (14
// s, 16) give 12 s. Before the first sample the left edge is time 0 with nothing completed, and a
// target past the last sample gives the whole duration.
double ProgressETAProfile::elapsedAtMatchingProgress(int completed, int total, const ProgressETAProfile& profile)
{
    const double target = double(completed) / double(std::max(total, 1)) * double(profile.total);
    ProgressObservation previous;
    for (const auto& point : profile.observations) {
        if (double(point.completed) < target) {
            previous = point;
            continue;
        }
        const int dC = point.completed - previous.completed;
        const double dT = point.time - previous.time;
        // Inside a long jump over several tracks the time is not spread out.
        if (dC >= 2 && dT > 5.0 && double(point.completed) > target)
            return previous.time;
        const double f = std::clamp((target - previous.completed) / double(std::max(dC, 1)), 0.0, 1.0);
        return previous.time + f * dT;
    }
    return profile.duration;
}

// One malformed entry or sample refuses the whole list, while an empty JSON array gives an empty
// list rather than nullopt.
std::optional<QList<ProgressETAProfile>> ProgressETAProfile::decodeList(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<ProgressETAProfile> profiles;
    for (const QJsonValue& entry : document.array()) {
        if (!entry.isObject())
            return std::nullopt;
        const QJsonObject object = entry.toObject();
        const auto total = integerField(object, "total");
        const auto duration = doubleField(object, "duration");
        const auto writes = integerField(object, "writes");
        const QJsonValue observations = object.value(QLatin1String("observations"));
        if (!total || !duration || !writes || !observations.isArray())
            return std::nullopt;
        ProgressETAProfile profile{*total, *duration, *writes, {}};
        for (const QJsonValue& point : observations.toArray()) {
            // toObject() on something that is not an object gives an empty one, so these reads are
            // harmless before the isObject() check below.
            const auto time = doubleField(point.toObject(), "time");
            const auto completed = integerField(point.toObject(), "completed");
            if (!point.isObject() || !time || !completed)
                return std::nullopt;
            profile.observations.append({*time, *completed});
        }
        profiles.append(profile);
    }
    return profiles;
}

// The keys written here must stay the same as those decodeList() looks up, since it refuses a list
// with any of them missing.
QByteArray ProgressETAProfile::encodeList(const QList<ProgressETAProfile>& profiles)
{
    QJsonArray list;
    for (const auto& profile : profiles) {
        QJsonArray observations;
        for (const auto& point : profile.observations)
            observations.append(
                QJsonObject{{QStringLiteral("time"), point.time}, {QStringLiteral("completed"), point.completed}});
        list.append(
            QJsonObject{{QStringLiteral("total"), profile.total}, {QStringLiteral("duration"), profile.duration},
                {QStringLiteral("writes"), profile.writes}, {QStringLiteral("observations"), observations}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// Replacing the whole object also drops history, writes and the startup estimate, so those have to
// be set after this call.
void ProgressETAEstimator::reset(double now)
{
    *this = ProgressETAEstimator{};
    runStartedAt = now;
    lastEstimateAt = now;
}

void ProgressETAEstimator::loadHistory(const QList<ProgressETAProfile>& profiles)
{
    history.clear();
    // The newest entries are taken before the filter runs, so an unusable one still uses up a
    // place and fewer than MaxHistory may remain. Requiring a positive total protects the
    // divisions by it in rawEstimate().
    for (const auto& profile : profiles.mid(std::max<qsizetype>(profiles.size() - MaxHistory, 0))) {
        if (std::isfinite(profile.duration) && profile.duration > 5.0 && profile.total > 0
            && profile.observations.size() > 4)
            history.append(profile);
    }
}

void ProgressETAEstimator::record(int c, int t, double now)
{
    const int clampedCompleted = std::max(c, 0);
    const int clampedTotal = std::max(t, 0);
    // A count above a known total is capped, so 12 of 10 counts as 10. A total of 0 or less means
    // unknown and caps nothing.
    const int effective = (t > 0 && t < clampedCompleted) ? t : clampedCompleted;
    // The first call, or a change from one known total to another, restarts the rate measurement
    // and the smoothing. Learning the total after it was unknown does not.
    if (!processingStartedAt || (t > 0 && total > 0 && clampedTotal != total)) {
        processingStartedAt = now;
        initialCompleted = effective;
        observations = {{now, effective}};
        smoothedRemaining.reset();
        lastEstimateAt = now;
    }
    total = clampedTotal;
    // The count only rises. A repeated or lower one stops here, after the total has been updated,
    // so lastProgressAt marks real progress only.
    if (effective <= completed)
        return;
    completed = effective;
    lastProgressAt = now;

    profileObservations.append({std::max(now - runStartedAt, 0.0), effective});
    // Going over the limit halves the density instead of dropping the oldest samples: 2049 entries
    // become 1025 that still span the whole run.
    if (profileObservations.size() > MaxProfileObservations) {
        const ProgressObservation last = profileObservations.last();
        QList<ProgressObservation> kept;
        kept.reserve(profileObservations.size() / 2 + 1);
        for (qsizetype i = 0; i < profileObservations.size(); i += 2)
            kept.append(profileObservations.at(i));
        if (kept.isEmpty() || kept.last().completed != last.completed)
            kept.append(last);
        profileObservations = kept;
    }

    observations.append({now, effective});
    if (observations.size() >= 4) {
        const auto first = std::find_if(observations.cbegin(), observations.cend(),
            [&](const ProgressObservation& o) { return o.time >= now - RateWindowSeconds; });
        const qsizetype k = first - observations.cbegin();
        // One entry older than the window stays as its left edge.
        if (first != observations.cend() && k > 1)
            observations.remove(0, k - 1);
    }
}

// Starts from the average since processing began and bends it towards recent speed. There is no
// rate until something has been completed beyond the initial count.
std::optional<double> ProgressETAEstimator::observedRate(double now) const
{
    if (!processingStartedAt || completed <= initialCompleted)
        return std::nullopt;
    double rate = double(completed - initialCompleted) / std::max(now - *processingStartedAt, 1.0);
    if (!std::isfinite(rate) || rate <= 0)
        return std::nullopt;
    if (observations.isEmpty())
        return rate;
    auto reference = std::find_if(
        observations.cbegin(), observations.cend(), [&](const ProgressObservation& o) { return o.time >= now - 75; });
    // With no sample in the last 75 seconds, the oldest one kept serves as the reference.
    if (reference == observations.cend())
        reference = observations.cbegin();
    const int d = completed - reference->completed;
    if (d > 0) {
        const double span = std::max(now - reference->time, 1.0);
        // Spans under 8 seconds are too short to judge speed by. The recent rate is held between
        // 0.45 and 1.75 times the average before blending: with an average of 1 and a recent rate
        // of 3, the result is 0.28 + 0.72 * 1.75 = 1.54.
        if (span >= 8) {
            const double recent = std::max(double(d) / span, 0.45 * rate);
            rate = 0.28 * rate + 0.72 * std::min(1.75 * rate, recent);
        }
    }
    return rate;
}

// Relies on estimateRemaining() having checked that total is positive and completed is below it.
std::optional<double> ProgressETAEstimator::rawEstimate(double now) const
{
    const double elapsed = std::max(now - runStartedAt, 0.0);

    QList<ProgressETAProfile> candidates;
    for (const auto& profile : history) {
        // Only runs within a fifth of this size count: for 100 tracks a profile of 90 fits and one
        // of 130 does not.
        if (std::abs(double(profile.total) / double(total) - 1.0) <= 0.2)
            candidates.append(profile);
    }
    const bool anyWithWrites
        = std::any_of(candidates.cbegin(), candidates.cend(), [](const auto& p) { return p.writes > 0; });
    // The filter runs only when some candidate has writes, so it cannot empty the list.
    if (writes > 0 && anyWithWrites)
        candidates.removeIf([](const ProgressETAProfile& p) { return p.writes <= 0; });
    if (candidates.size() > 3)
        candidates = candidates.mid(candidates.size() - 3);

    if (!candidates.isEmpty()) {
        const double progressElapsed = std::max(lastProgressAt.value_or(runStartedAt) - runStartedAt, 0.0);
        // Trust in this run's lead or lag grows over its first fifth: 10 of 100 tracks gives a
        // weight of 0.5. With a scaled duration of 200 s, a matching time of 20 s, last progress
        // at 30 s and 32 s elapsed, the projection is 200 + 0.5 * 10 - 32 = 173 s.
        const double w = std::min(double(completed) / double(std::max(total / 5, 1)), 1.0);
        QList<double> estimates;
        for (const auto& p : candidates) {
            const double scale = double(total) / double(p.total);
            const double scaledDuration = p.duration * scale;
            const double matching = scale * ProgressETAProfile::elapsedAtMatchingProgress(completed, total, p);
            const double projected = scaledDuration + w * (progressElapsed - matching) - elapsed;
            const double floor = std::max(0.15 * (scaledDuration - matching), MinimumEstimate);
            estimates.append(std::max(projected, floor));
        }
        std::sort(estimates.begin(), estimates.end());
        // The median keeps one odd run from deciding; of two estimates this picks the larger.
        return estimates.at(estimates.size() / 2);
    }

    const std::optional<double> rate = observedRate(now);
    const double remainingTracks = double(total - completed);
    if (!startupEstimatedTotalSeconds) {
        if (!rate)
            return std::nullopt;
        return std::max(remainingTracks / *rate, MinimumEstimate);
    }
    // This turns negative once the run outlasts the startup figure, hence the lower bounds applied
    // below.
    const double startup = *startupEstimatedTotalSeconds - elapsed;
    if (!rate)
        return std::max(startup, MinimumEstimate);
    const double byRate = remainingTracks / *rate;
    if (startup > byRate) {
        // From the runner's figure to the observed rate over the first tenth.
        const double w2 = std::min(double(completed - initialCompleted) / double(std::max(total / 10, 1)), 1.0);
        return std::max(startup + w2 * (byRate - startup), MinimumEstimate);
    }
    // The startup figure is the lower one here, so the rate only sets a floor between 4 and 30
    // seconds: a rate estimate of 100 s gives a floor of 15 s.
    const double floor = std::min(std::max(0.15 * byRate, MinimumEstimate), 30.0);
    return std::max(startup, floor);
}

// Each successful call with work left moves the smoothing state on, so asking is not free of side
// effects.
std::optional<double> ProgressETAEstimator::estimateRemaining(double now)
{
    if (total <= 0)
        return std::nullopt;
    if (completed >= total)
        return 0.0;
    const std::optional<double> raw = rawEstimate(now);
    if (!raw || !std::isfinite(*raw))
        return std::nullopt;
    double result = *raw;
    if (smoothedRemaining) {
        // The old answer first counts down by the time passed, at most 5 seconds, then moves part
        // of the way to the raw one. From 60 s, one second later with a raw 90 s, it is 59 + 0.283
        // * 31, about 67.8 s.
        const double dt = std::clamp(now - lastEstimateAt.value_or(now), 0.0, 5.0);
        const double decayed = std::max(*smoothedRemaining - dt, 0.0);
        const double a = 1.0 - std::exp(-dt / 3.0);
        result = std::max(decayed + a * (*raw - decayed), MinimumEstimate);
    }
    smoothedRemaining = result;
    lastEstimateAt = now;
    return result;
}

// Moves the time marks forward by the length of the pause, so that elapsed times and rates leave
// it out.
void ProgressETAEstimator::shiftForPause(double pausedAt, double now)
{
    const double b = now - pausedAt;
    if (b <= 0)
        return;
    const double oldStart = runStartedAt;
    runStartedAt = oldStart + b;
    // Profile samples are relative to the run start, which has itself moved, so they are not
    // shifted, only capped at the time run before the pause.
    const double profileCap = std::max(pausedAt - oldStart, 0.0);
    for (auto& point : profileObservations)
        point.time = std::min(point.time, profileCap);
    // The cap at now keeps a sample taken during the pause out of the future: for a pause from 100
    // to 130, 95 becomes 125 and 110 becomes 130.
    auto shift = [&](double value) { return std::min(now, value + b); };
    if (processingStartedAt)
        processingStartedAt = shift(*processingStartedAt);
    for (auto& point : observations)
        point.time = shift(point.time);
    if (lastProgressAt)
        lastProgressAt = shift(*lastProgressAt);
    if (lastEstimateAt)
        lastEstimateAt = shift(*lastEstimateAt);
}

std::optional<ProgressETAProfile> ProgressETAEstimator::completedProfile(double now) const
{
    const double duration = now - runStartedAt;
    // The sample and duration limits match those in loadHistory(), which would otherwise discard
    // the profile. The negated comparison also refuses a NaN duration.
    if (total < 10 || completed != total || profileObservations.size() < 5 || !(duration > 5.0))
        return std::nullopt;
    return ProgressETAProfile{total, duration, writes, profileObservations};
}

QList<ProgressETAProfile> ProgressETAEstimator::appendedHistory(
    const std::optional<QList<ProgressETAProfile>>& stored, const ProgressETAProfile& profile)
{
    QList<ProgressETAProfile> list = stored.value_or(QList<ProgressETAProfile>{});
    // The newest goes last; loadHistory() and rawEstimate() both take their newest entries from
    // the end.
    list.append(profile);
    if (list.size() > MaxHistory)
        list = list.mid(list.size() - MaxHistory);
    return list;
}

std::optional<QString> RemainingTimeDisplayBucket::update(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
        // Forgetting the bucket lets the next valid estimate show at once, without hysteresis.
        bucket.reset();
        return std::nullopt;
    }
    const double s = *seconds;
    // Whole minutes, held within int for any finite estimate.
    const double minutes = std::min(std::ceil(s / 60.0), double(std::numeric_limits<int>::max()));
    // 44 s maps to 0, 45 to 60 s to 1, and 61 s to 2.
    const int target = s < 45 ? 0 : std::max(int(minutes), 1);
    if (!bucket)
        bucket = target;
    if (target < *bucket) {
        bucket = target;
    } else if (target > *bucket) {
        // A rising estimate moves one minute at a time, 20 s past the edge.
        if (*bucket == 0) {
            if (s >= 60)
                bucket = 1;
        } else if (s >= double(*bucket) * 60 + 20) {
            // Showing 3 minutes, the estimate must reach 200 s before 4 appears, whereas a fall is
            // followed at once.
            bucket = *bucket + 1;
        }
    }
    return *bucket == 0 ? QStringLiteral("< 1") : QString::number(*bucket);
}

void ProgressDisplaySmoother::tick(double now, int publishedTotal, std::optional<double> rate, bool force)
{
    double dt = now - lastTickAt.value_or(now);
    lastTickAt = now;
    if (force) {
        displayed = target;
        return;
    }
    if (target <= 0 || publishedTotal <= 0) {
        displayed = target;
        return;
    }
    // The first tick has no earlier time, so its step is zero. A target below the shown count does
    // not pull it back here.
    if (dt <= 0 || double(target) <= displayed)
        return;
    // Capping the step keeps a late tick from making the number leap.
    dt = std::min(dt, 0.5);
    const double catchUp = target < publishedTotal ? 1.2 : 0.4;
    // The speed that would close the gap in 1.2 s, or 0.4 s once the target has reached the total.
    // It wins over the observed rate when larger: a gap of 6 gives 5 tracks per second.
    const double g = (double(target) - displayed) / catchUp;
    double speed;
    if (!rate)
        speed = std::max(1.0, g);
    else if (*rate >= 0.5)
        speed = std::max(std::min(*rate, 30.0), g);
    else
        speed = std::max(0.5, g);
    displayed = std::min(displayed + dt * speed, double(target));
}

} // namespace sorvi
