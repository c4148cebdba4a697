// The window's side of the resolver: which languages and region each
// candidate is looked up with, the full, single-track and album-group
// lookups with their batches, limits, retry and stop rule, and the
// main-thread steps that write their answers into the candidates.
#include "DamageRepair/Window/DamageRepairSheet.h"

#include "Common/AppLog.h"
#include "Common/Localization.h"
#include "MusicAutomation/RegroupError.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <algorithm>

namespace sorvi {
namespace {

const QString Tag = QStringLiteral("[DamageRepair] ");

// One of the eleven region codes (already trimmed and lower-cased).
bool isRegionCode(const QString& code) { return lookupRegionCode(code).has_value(); }

// The code of the row's region, else the album's, else the window's.
std::optional<QString> chosenRegionCode(const QHash<QString, LookupRegion>& rows,
    const QHash<QString, LookupRegion>& albums, LookupRegion window, const DamageRepairCandidate& candidate)
{
    // The array order is the order of precedence. A candidate with no entry reads as
    // followSettings, and the first region that regionCode turns into a code ends the search, so a
    // row's choice hides its album's and the window's.
    for (const LookupRegion region : {rows.value(candidate.persistentID, LookupRegion::followSettings),
             albums.value(albumKey(candidate), LookupRegion::followSettings), window}) {
        if (auto code = regionCode(region))
            return code;
    }
    // Nothing chosen at any level: the callers then turn to the settings' target codes.
    return std::nullopt;
}

// Limits in whole seconds.
int clamped(int value, int low, int high) { return std::clamp(value, low, high); }
// 10 candidates in 2 languages give 40 + 36 = 76, raised to 90; 30 candidates in 3 languages give
// 120 + 54 = 174, used as it is. The upper bound keeps one call from holding the worker for longer
// than 420 seconds.
int fullLookupLimit(qsizetype candidates, qsizetype languages)
{
    return clamped(int(4 * candidates + 18 * languages), 90, 420);
}
// Allows more time per track and language than the first call did: 30 remaining tracks in 3
// languages get 180 + 60 = 240 seconds, against 174 for a first call of that size.
int retryLimit(qsizetype remaining, qsizetype languages)
{
    return clamped(int(6 * remaining + 20 * languages), 120, 600);
}
// The lower bound holds up to 7 languages (56 becomes 60); 8 languages give 64, and from 30 on the
// limit stays at 240.
int singleTrackLimit(qsizetype languages) { return clamped(int(8 * languages), 60, 240); }
// The number of tracks in the batch plays no part. 5 languages give 40, raised to 45; 6 give 48;
// 23 give 184, cut to 180.
int albumGroupLimit(qsizetype languages) { return clamped(int(8 * languages), 45, 180); }

// The settings every resolver call passes, read when the call is made.
struct LookupSettings
{
    // These initial values are what a call uses for a key that is not stored, and for all keys
    // when there is no defaults object.
    bool strictIdMatch = true;
    bool skipLocalUploadedTracks = true;
    bool hanFallbackScriptConversion = true;
    QString langDetectMode = QStringLiteral("auto");
    QString hanFamilyMode = QStringLiteral("wikipedia");
    bool enhancedMode = false;

    static LookupSettings read(const platform::UserDefaults* defaults)
    {
        LookupSettings settings;
        if (!defaults)
            return settings;
        // Asks for the stored object first, because boolValue alone could not tell a stored false
        // from a missing key, and some of these flags start out as true.
        const auto flag = [defaults](const char* key, bool& value) {
            if (defaults->object(QString::fromLatin1(key)).isValid())
                value = defaults->boolValue(QString::fromLatin1(key));
        };
        // A stored text replaces the default as it stands; its content is not checked here.
        const auto text = [defaults](const char* key, QString& value) {
            if (const auto stored = defaults->stringValue(QString::fromLatin1(key)))
                value = *stored;
        };
        flag("strictIdMatch", settings.strictIdMatch);
        flag("skipLocalUploadedTracks", settings.skipLocalUploadedTracks);
        flag("hanFallbackScriptConversion", settings.hanFallbackScriptConversion);
        text("langDetectMode", settings.langDetectMode);
        text("hanFamilyMode", settings.hanFamilyMode);
        flag("enhancedMode", settings.enhancedMode);
        return settings;
    }
};

// The catch blocks hold a plain std::exception, so the two resolver errors with a localized text
// of their own are recognised by their dynamic type; everything else goes through
// errorDescription.
QString lookupErrorText(const std::exception& error)
{
    if (const auto* timeout = dynamic_cast<const ToolResolverTimeout*>(&error))
        return timeout->localizedDescription();
    if (const auto* cancelled = dynamic_cast<const ToolResolveCancelled*>(&error))
        return cancelled->localizedDescription();
    return errorDescription(error);
}

// First of each persistent ID wins: a repeated ID never reaches the
// resolver twice nor takes another track's answer.
template <typename Record> QHash<QString, Record> firstByID(const QList<Record>& records)
{
    QHash<QString, Record> keyed;
    for (const Record& record : records) {
        if (!keyed.contains(record.persistentID))
            keyed.insert(record.persistentID, record);
    }
    return keyed;
}

// Keeps the order of the batch, takes a repeated ID once and leaves out candidates without an
// input, so the result can be shorter than the batch. A batch A, B, A with an input for A alone
// gives just A.
QList<ToolResolveTrackInput> batchInputs(const QList<DamageRepairCandidate>& batch, const ToolResolveInputsByID& inputs)
{
    QList<ToolResolveTrackInput> chosen;
    QSet<QString> seen;
    for (const DamageRepairCandidate& candidate : batch) {
        const auto input = inputs.constFind(candidate.persistentID);
        if (input == inputs.constEnd() || seen.contains(candidate.persistentID))
            continue;
        seen.insert(candidate.persistentID);
        chosen.append(*input);
    }
    return chosen;
}

QStringList persistentIDs(const QList<DamageRepairCandidate>& candidates)
{
    QStringList ids;
    for (const DamageRepairCandidate& candidate : candidates)
        ids.append(candidate.persistentID);
    return ids;
}

// Workers carry copies of candidates, not row numbers, because the list can change while a lookup
// runs. The main-thread steps find the row again by ID and must handle -1 for a track that has
// left the list.
qsizetype firstIndexOf(const QList<DamageRepairCandidate>& candidates, const QString& persistentID)
{
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (candidates[i].persistentID == persistentID)
            return i;
    }
    return -1;
}

// The values an Apply writes (adoptCorrections and the sort fields).
bool sameCurrentValues(const DamageRepairCandidate& a, const DamageRepairCandidate& b)
{
    // Lookup status, correction fields and resolved codes are left out on purpose: the lookup
    // itself changes them, so comparing them would make a track under lookup look as if it had
    // been written.
    return a.currentName == b.currentName && a.currentArtist == b.currentArtist && a.currentAlbum == b.currentAlbum
        && a.currentAlbumArtist == b.currentAlbumArtist && a.composer == b.composer && a.sortAlbum == b.sortAlbum
        && a.sortArtist == b.sortArtist && a.sortAlbumArtist == b.sortAlbumArtist && a.work == b.work
        && a.movement == b.movement && a.movementNumber == b.movementNumber && a.movementCount == b.movementCount;
}

// Leaves the candidate in the searching state. With codes false, the resolved target code and the
// codes it was resolved with survive, as the album-group lookup wants; the full and single-track
// lookups clear them too.
void clearLookupFields(DamageRepairCandidate& candidate, bool codes)
{
    candidate.lookupStatus = DamageLookupStatus::searching();
    candidate.lookupSkipReason.reset();
    candidate.correctName.reset();
    candidate.correctArtist.reset();
    candidate.correctAlbum.reset();
    candidate.correctAlbumArtist.reset();
    candidate.correctComposer.reset();
    candidate.correctWork.reset();
    candidate.correctMovement.reset();
    candidate.correctMovementNumber.reset();
    candidate.correctMovementCount.reset();
    if (codes) {
        candidate.resolvedTargetCode.reset();
        candidate.resolvedWithCodes.reset();
    }
}

// The message goes into the status and the skip reason alike, so the two cannot disagree after a
// failure.
void setLookupError(DamageRepairCandidate& candidate, const QString& message)
{
    candidate.lookupStatus = DamageLookupStatus::error(message);
    candidate.lookupSkipReason = message;
}

// Positions are shown counting from 1: start 20 with 20 tracks in a group of 50 reads "21-40/50".
QString batchLabel(qsizetype start, qsizetype count, qsizetype groupSize)
{
    return Tag + QStringLiteral("Lookup batch %1-%2/%3").arg(start + 1).arg(start + count).arg(groupSize);
}

// The answer of a batch whose call timed out: what completed, what one
// retry of the rest (unless the search was blocked) adds, and an error for
// each track still unresolved. Refused when some are left while blocked.
ToolResolveResponse afterTimeout(const ToolResolverTimeout& timeout, const QList<ToolResolveTrackInput>& tracks,
    const QString& label, const std::function<ToolResolveResponse(const QList<ToolResolveTrackInput>&)>& retry,
    bool& refused)
{
    // Shared by the first partial answer and the retry. The first result kept for an ID wins, so a
    // retry cannot replace an answer that already completed.
    QSet<QString> done;
    QList<ToolResolveResult> completed;
    const auto keep = [&](const QList<ToolResolveResult>& results) {
        for (const ToolResolveResult& result : results) {
            if (!done.contains(result.persistentID)) {
                done.insert(result.persistentID);
                completed.append(result);
            }
        }
    };
    // Computed from done at each call: once before the retry to find what to send, once after it
    // to find what has to be reported as an error.
    const auto missing = [&] {
        QList<ToolResolveTrackInput> left;
        for (const ToolResolveTrackInput& input : tracks) {
            if (!done.contains(input.persistentID))
                left.append(input);
        }
        return left;
    };
    keep(timeout.completed());
    const QList<ToolResolveTrackInput> remaining = missing();
    QString message = timeout.localizedDescription();
    bool blocked = timeout.searchBlocked();
    const QString timing = QStringLiteral(" timed out after %1s with %2/%3 resolved")
                               .arg(qint64(timeout.seconds()))
                               .arg(completed.size())
                               .arg(tracks.size());
    // A blocked search would refuse the retry as well, so the remaining tracks go straight to the
    // error results below.
    if (blocked) {
        AppLog::write(label + timing
            + QStringLiteral(" while iTunes Search refused every request; not retrying the remaining %1")
                  .arg(remaining.size()));
    } else {
        AppLog::write(
            label + timing + QStringLiteral("; retrying the remaining %1 with the same regions").arg(remaining.size()));
        if (!remaining.isEmpty()) {
            // The timeout handler has to come before the general one, since it is the one that can
            // still save partial results. A second timeout replaces the message and the blocked
            // state; another kind of error clears blocked, so its tracks are not counted as
            // refused by the search.
            try {
                const ToolResolveResponse retried = retry(remaining);
                keep(retried.results);
                blocked = retried.searchBlocked;
            } catch (const ToolResolverTimeout& again) {
                keep(again.completed());
                blocked = again.searchBlocked();
                message = again.localizedDescription();
            } catch (const std::exception& error) {
                message = lookupErrorText(error);
                blocked = false;
            }
        }
    }
    const QList<ToolResolveTrackInput> unresolved = missing();
    if (!unresolved.isEmpty())
        AppLog::write(label + QStringLiteral(" left %1 track(s) unresolved: %2").arg(unresolved.size()).arg(message));
    // After this loop each requested track has a result. With 20 tracks, 12 completed in the first
    // call and 5 in the retry, the last 3 get an error entry carrying the latest message.
    for (const ToolResolveTrackInput& input : unresolved) {
        ToolResolveResult failed;
        failed.persistentID = input.persistentID;
        failed.status = QStringLiteral("error");
        failed.error = message;
        failed.rateLimited = blocked;
        completed.append(failed);
    }
    // A blocked search that still resolved all tracks is not a refusal and does not count towards
    // the stop rule in runFullLookup.
    refused = !unresolved.isEmpty() && blocked;
    ToolResolveResponse response;
    // The summary has to be counted before the next line moves the list away.
    response.summary = ToolResolveSummary::counting(completed);
    response.results = std::move(completed);
    response.searchBlocked = blocked;
    return response;
}

// The full lookup's totals over its batches.
void addTotals(ToolResolveSummary& totals, const ToolResolveSummary& batch)
{
    totals.found += batch.found;
    totals.review += batch.review;
    totals.noChange += batch.noChange;
    totals.notFound += batch.notFound;
    totals.error += batch.error;
    totals.rateLimited += batch.rateLimited;
}

QString totalsLine(const ToolResolveSummary& totals)
{
    return Tag
        + QStringLiteral("Lookup completed via Sorvi resolver: found=%1, review=%2, no_change=%3, not_found=%4, "
                         "error=%5, rate_limited=%6")
              .arg(totals.found)
              .arg(totals.review)
              .arg(totals.noChange)
              .arg(totals.notFound)
              .arg(totals.error)
              .arg(totals.rateLimited);
}

} // namespace

// What a lookup's worker takes along: never the sheet's live state, only
// the sheet's address for steps the lifeline lets run on the main thread.
struct DamageRepairSheet::LookupJob
{
    DamageRepairSheet* sheet = nullptr;
    std::shared_ptr<LookupLifeline> lifeline;
    std::function<QList<ToolResolveTrackInput>(const QList<DamageRepairCandidate>&)> hydrate;
    std::function<ToolResolveResponse(const ToolResolveRequest&, const std::shared_ptr<ToolResolveCancellation>&)>
        resolve;
    platform::UserDefaults* defaults = nullptr;

    // Prefers freshly read values and falls back to the list's own when hydrate is not set or
    // throws. An answer that merely lacks some tracks is taken as it is: batchInputs then leaves
    // those tracks out of the request.
    ToolResolveInputsByID inputs(const QList<DamageRepairCandidate>& candidates) const
    {
        if (hydrate) {
            try {
                return firstByID(hydrate(candidates));
            } catch (const std::exception& error) {
                AppLog::write(Tag + QStringLiteral("Lookup inputs could not be re-read; using the list's values: ")
                    + errorDescription(error));
            }
        }
        QList<ToolResolveTrackInput> own;
        for (const DamageRepairCandidate& candidate : candidates)
            own.append(mergeIdentityMetadata(candidate, {}));
        return firstByID(own);
    }

    ToolResolveResponse call(const QList<ToolResolveTrackInput>& tracks, const QStringList& languages,
        const std::optional<QString>& region, int seconds, bool* enhanced = nullptr) const
    {
        // Read again for each call, on the worker, so a setting changed during a lookup applies
        // from the next batch or retry on.
        const LookupSettings settings = LookupSettings::read(defaults);
        ToolResolveRequest request;
        request.tracks = tracks;
        request.languages = languages;
        request.forceTargetRegion = region;
        request.strictIdMatch = settings.strictIdMatch;
        request.skipLocalUploadedTracks = settings.skipLocalUploadedTracks;
        request.timeout = seconds;
        request.langDetectMode = settings.langDetectMode;
        request.hanFallbackScriptConversion = settings.hanFallbackScriptConversion;
        request.hanFamilyMode = settings.hanFamilyMode;
        request.enhanced = settings.enhancedMode;
        // Written before the resolver can throw. After a timeout runFullLookup still needs the
        // value for the answer that afterTimeout puts together.
        if (enhanced)
            *enhanced = settings.enhancedMode;
        // The same cancellation object is checked here and passed to the resolver, so one signal
        // covers both the moment before the call and the call itself.
        lifeline->cancellation()->check();
        // Calling an empty std::function would throw std::bad_function_call; this gives the catch
        // blocks of the run methods a readable message to show on the tracks instead.
        if (!resolve)
            throw std::runtime_error("No resolver is available.");
        return resolve(request, lifeline->cancellation());
    }

    bool abandoned() const { return lifeline->isAbandoned(); }
};

// MARK: Languages and regions

void DamageRepairSheet::setRowLookupRegionOverride(const QString& persistentID, LookupRegion region)
{
    // followSettings is stored like any other region. chosenRegionCode reads it the same way as a
    // missing entry, so setting it hands the choice back to the album or the window.
    m_rowRegions.insert(persistentID, region);
    emit regionsChanged();
}

void DamageRepairSheet::setAlbumLookupRegionOverride(const QString& albumKey, LookupRegion region)
{
    // The key has to be built by albumKey, because chosenRegionCode looks the entry up with
    // albumKey(candidate).
    m_albumRegions.insert(albumKey, region);
    emit regionsChanged();
}

QStringList DamageRepairSheet::lookupLanguages(const DamageRepairCandidate& candidate) const
{
    // A chosen region also decides the language: its code becomes the single entry, and the
    // settings' list is not used.
    if (const auto code = chosenRegionCode(m_rowRegions, m_albumRegions, m_lookupRegion, candidate))
        return {*code};
    return normalizedLookupLanguages(settingsTargetCodes());
}

std::optional<QString> DamageRepairSheet::forcedTargetRegion(const DamageRepairCandidate& candidate) const
{
    // Makes the same choice as lookupLanguages, so a candidate with an override is looked up in
    // one language and forced to that same region.
    if (const auto code = chosenRegionCode(m_rowRegions, m_albumRegions, m_lookupRegion, candidate))
        return code;
    // With the setting on, the settings' one target code is the forced one.
    if (setting(QStringLiteral("forceTargetRegionEnabled"), false))
        return settingsTargetCodes().value(0, QStringLiteral("jp"));
    // No forced region: the request goes out with an empty forceTargetRegion.
    return std::nullopt;
}

// Without a region, the languages jp and us give "-|jp,us"; a text that is not a region code gets
// the same "-". The order of the languages is part of the key, so "jp,us" and "us,jp" are separate
// groups.
QString DamageRepairSheet::lookupGroupKey(const std::optional<QString>& region, const QStringList& languages)
{
    const QString code = region ? region->trimmed().toLower() : QString();
    const QString regionKey = isRegionCode(code) ? code : QStringLiteral("-");
    return regionKey + QLatin1Char('|') + languages.join(QLatin1Char(','));
}

// One resolver call takes one language list and one region, so candidates can share a batch only
// when both match. The three maps are filled under the same key, and candidates keep their list
// order within a group.
DamageRepairSheet::LookupGroups DamageRepairSheet::groupForLookup(const QList<DamageRepairCandidate>& candidates) const
{
    LookupGroups groups;
    for (const DamageRepairCandidate& candidate : candidates) {
        const QStringList languages = lookupLanguages(candidate);
        const std::optional<QString> region = forcedTargetRegion(candidate);
        const QString key = lookupGroupKey(region, languages);
        groups.candidates[key].append(candidate);
        groups.languages.insert(key, languages);
        groups.regions.insert(key, region);
    }
    return groups;
}

// MARK: Full lookup

void DamageRepairSheet::resetLookupResults(QList<DamageRepairCandidate>& candidates)
{
    for (DamageRepairCandidate& candidate : candidates) {
        clearLookupFields(candidate, true);
        // Has to follow clearLookupFields, which leaves the status at searching. A track waits as
        // pending until markLookupSearching reaches its batch.
        candidate.lookupStatus = DamageLookupStatus::pending();
    }
}

void DamageRepairSheet::setLookupCounters(int progress, int total)
{
    // Repeating the same numbers sends no signal, so callers may set the counters without checking
    // them first.
    if (progress == m_lookupProgress && total == m_lookupTotal)
        return;
    m_lookupProgress = progress;
    m_lookupTotal = total;
    emit lookupStateChanged();
}

// The callbacks and a share of the lifeline are copied into the job, so the worker does not read
// them from the sheet. Each lookup passes through here, which is why the quit connection is a
// unique one: otherwise every lookup would add another.
DamageRepairSheet::LookupJob DamageRepairSheet::lookupJob()
{
    // Quitting joins the workers: the lookups have to let go of them first.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &DamageRepairSheet::abandonLookups, Qt::UniqueConnection);
    return {this, m_lookupLifeline.get(), m_services.hydrateLookupInputs, m_services.resolveLookupBatch,
        m_services.defaults};
}

// Workers notice this at their next abandoned() check, which they make before starting a batch and
// again when a call has failed, and then return without writing an error.
void DamageRepairSheet::abandonLookups() { m_lookupLifeline->abandon(); }

void DamageRepairSheet::lookupAllCandidates()
{
    // Full and scoped lookups share m_lookupHandOuts, and this method clears it. Starting while
    // another lookup runs would drop the values that its answers are compared with.
    if (m_lookupInProgress || m_scopedLookups > 0 || m_closed)
        return;
    QList<DamageRepairCandidate> list = candidates();
    if (list.isEmpty())
        return;
    // Taken before the reset: the worker gets the candidates as they were, while
    // resetLookupResults below changes only the other copy.
    const QList<DamageRepairCandidate> toLookUp = list;
    setLookupCounters(0, int(toLookUp.size()));
    setLookupInProgress(true);
    deselect(m_selectedIDs);
    resetLookupResults(list);
    setCandidates(list);
    // Does nothing unless one of the steps since the first call has moved the counters.
    setLookupCounters(0, m_lookupTotal);
    m_lookupHandOuts.clear();
    // Grouping reads the region overrides and the settings, so it is done here on the sheet's
    // side. A region changed after this point does not affect the running lookup.
    const LookupGroups groups = groupForLookup(toLookUp);
    AppLog::write(Tag
        + QStringLiteral("Lookup started for %1 candidates via main Sorvi resolver (%2 language groups).")
              .arg(toLookUp.size())
              .arg(groups.candidates.size()));
    lookupGroup(toLookUp, groups);
}

void DamageRepairSheet::lookupGroup(const QList<DamageRepairCandidate>& candidates, const LookupGroups& groups)
{
    // All groups go to one background task, so their batches run one after another and the count
    // of consecutive refusals has a clear meaning.
    m_services.runInBackground([job = lookupJob(), candidates, groups] { runFullLookup(job, candidates, groups); });
}

// Runs on the worker. For each batch it marks the tracks as searching on the main thread, calls
// the resolver here, then has the main thread write the answer, waiting for both steps. A timeout
// is retried once through afterTimeout, another error fails just that batch, and an abandoned
// lifeline ends the run at once without finishLookup.
void DamageRepairSheet::runFullLookup(
    const LookupJob& job, const QList<DamageRepairCandidate>& candidates, const LookupGroups& groups)
{
    // Used here only as a value captured by the main-thread steps; the worker itself must not read
    // or call the sheet through it.
    DamageRepairSheet* sheet = job.sheet;
    LookupLifeline& lifeline = *job.lifeline;
    if (job.abandoned())
        return;
    const ToolResolveInputsByID inputs = job.inputs(candidates);
    // IDs go in before the resolver is called, so a failed batch counts as attempted. The stop
    // rule below then marks only tracks whose batch was never reached.
    QSet<QString> attempted;
    // Lives outside the group loop: a refusal in the last batch of one group and in the first
    // batch of the next count as two in a row.
    int refusedInRow = 0;
    // Counts tracks whose batch is over, failed ones included, so the progress moves on after an
    // error too.
    int handled = 0;
    ToolResolveSummary totals;
    bool stopped = false;

    // A QHash gives its keys in no fixed order; sorting makes the groups run in a repeatable one.
    QStringList keys = groups.candidates.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString& key : std::as_const(keys)) {
        const QStringList languages = groups.languages.value(key);
        if (languages.isEmpty())
            continue;
        const std::optional<QString> region = groups.regions.value(key);
        const QList<DamageRepairCandidate> group = groups.candidates.value(key);
        AppLog::write(Tag
            + QStringLiteral("Lookup group started: %1 tracks, languages=%2")
                  .arg(group.size())
                  .arg(languages.join(QLatin1Char(','))));
        for (qsizetype start = 0; start < group.size() && !stopped; start += LookupBatchSize) {
            if (job.abandoned())
                return;
            const QList<DamageRepairCandidate> batch = group.mid(start, LookupBatchSize);
            const QString label = batchLabel(start, batch.size(), group.size());
            for (const DamageRepairCandidate& candidate : batch)
                attempted.insert(candidate.persistentID);
            // Waiting matters: this step remembers the tracks' current values, and they have to be
            // recorded before the resolver starts, or a write made during the call could not be
            // noticed. False means the step did not run, and the worker gives up.
            if (!lifeline.runOnMainAndWait([sheet, batch] { sheet->markLookupSearching(batch); }))
                return;
            const QList<ToolResolveTrackInput> tracks = batchInputs(batch, inputs);
            bool enhanced = false;
            ToolResolveResponse response;
            try {
                response
                    = job.call(tracks, languages, region, fullLookupLimit(batch.size(), languages.size()), &enhanced);
                // Reached only when the call returned without throwing, which ends a run of
                // refused batches.
                refusedInRow = 0;
            } catch (const ToolResolverTimeout& timeout) {
                bool refused = false;
                // afterTimeout catches what the retry throws. It has to, because an exception that
                // leaves this handler would not be caught by the handler for std::exception below.
                response = afterTimeout(
                    timeout, tracks, label,
                    [&](const QList<ToolResolveTrackInput>& remaining) {
                        return job.call(remaining, languages, region, retryLimit(remaining.size(), languages.size()));
                    },
                    refused);
                if (job.abandoned())
                    return;
                refusedInRow = refused ? refusedInRow + 1 : 0;
            } catch (const std::exception& error) {
                if (job.abandoned())
                    return;
                const QString message = lookupErrorText(error);
                AppLog::write(label + QStringLiteral(" failed: ") + message);
                // The failed batch is counted and marked here because the steps after the try
                // block are skipped; the loop then goes on with the next batch.
                handled += int(batch.size());
                if (!lifeline.runOnMainAndWait([sheet, batch, message, handled] {
                        sheet->markLookupFailed(batch, message, true);
                        sheet->failLookupBatch(handled);
                    }))
                    return;
                totals.error += batch.size();
                continue;
            }
            if (job.abandoned())
                return;
            handled += int(batch.size());
            LookupAnswerContext context{inputs, languages, response.searchBlocked, enhanced};
            if (!lifeline.runOnMainAndWait(
                    [sheet, batch, results = firstByID(response.results), context = std::move(context), handled] {
                        sheet->finishLookupBatch(batch, results, context, handled);
                    }))
                return;
            addTotals(totals, response.summary);
            AppLog::write(label + QStringLiteral(" completed for languages=") + languages.join(QLatin1Char(',')));
            // Checked after the answer is written, so partial results of the refused batch are
            // kept. One refusal gives 1 and the lookup goes on; a second in a row gives 2 and
            // stops it, while an answered batch in between sets the count back to 0.
            stopped = refusedInRow > 1;
        }
        if (stopped)
            break;
    }

    // With 100 candidates and 40 attempted, the other 60 are added to both the error and the
    // rate-limited totals. They are marked with handedOut false, because no values were remembered
    // for them.
    if (stopped) {
        QList<DamageRepairCandidate> notLookedUp;
        for (const DamageRepairCandidate& candidate : candidates) {
            if (!attempted.contains(candidate.persistentID))
                notLookedUp.append(candidate);
        }
        totals.error += notLookedUp.size();
        totals.rateLimited += notLookedUp.size();
        AppLog::write(Tag
            + QStringLiteral("Lookup stopped: iTunes Search refused every request in %1 consecutive batches; %2 "
                             "track(s) were not looked up. Retry in a few hours.")
                  .arg(refusedInRow)
                  .arg(notLookedUp.size()));
        handled += int(notLookedUp.size());
        if (!lifeline.runOnMainAndWait([sheet, notLookedUp, handled] {
                sheet->markLookupFailed(
                    notLookedUp, localizedString(QStringLiteral("damage_lookup_search_blocked")), false);
                sheet->failLookupBatch(handled);
            }))
            return;
    }
    // No need to wait: the worker has nothing left to do. The earlier steps were waited for, so
    // the batches are already written when finishLookup runs.
    lifeline.postToMain([sheet, line = totalsLine(totals)] { sheet->finishLookup(line); });
}

// Keeps a full copy of the candidate under its ID; a later hand-out of the same track replaces the
// earlier one.
void DamageRepairSheet::rememberHandOut(const DamageRepairCandidate& candidate)
{
    m_lookupHandOuts.insert(candidate.persistentID, candidate);
}

// Decides whether an answer may still be written. If a track was handed out with the name "A" and
// an Apply set it to "B" during the call, the answer belongs to the old values and is passed over.
// A track with no remembered hand-out counts as unchanged. The candidate is not const because its
// status may be changed here.
bool DamageRepairSheet::keepsHandOutValues(DamageRepairCandidate& candidate)
{
    const auto sent = m_lookupHandOuts.constFind(candidate.persistentID);
    if (sent == m_lookupHandOuts.constEnd() || sameCurrentValues(*sent, candidate))
        return true;
    // What was written stays; a track still shown as searching gets the
    // state a written track has without a lookup.
    if (candidate.lookupStatus.is(DamageLookupStatus::Kind::searching))
        candidate.lookupStatus = DamageLookupStatus::noChange();
    AppLog::write(Tag + QStringLiteral("Lookup answer for ") + candidate.persistentID
        + QStringLiteral(" passed over: the track was written while it was looked up."));
    return false;
}

// Returns the requested candidates that are still listed and unwritten. It can also change
// statuses in list, so the caller has to store the list even when nothing is returned.
QList<DamageRepairCandidate> DamageRepairSheet::unchangedSinceHandOut(
    QList<DamageRepairCandidate>& list, const QList<DamageRepairCandidate>& batch)
{
    QList<DamageRepairCandidate> kept;
    for (const DamageRepairCandidate& requested : batch) {
        const qsizetype index = firstIndexOf(list, requested.persistentID);
        if (index >= 0 && keepsHandOutValues(list[index]))
            kept.append(requested);
    }
    return kept;
}

void DamageRepairSheet::markLookupSearching(const QList<DamageRepairCandidate>& batch)
{
    QList<DamageRepairCandidate> list = candidates();
    for (const DamageRepairCandidate& requested : batch) {
        const qsizetype index = firstIndexOf(list, requested.persistentID);
        if (index < 0)
            continue;
        // The hand-out is remembered from the current list, not from the batch, whose copies date
        // from the start of the lookup. An Apply made before this batch therefore does not count
        // as a change during it.
        list[index].lookupStatus = DamageLookupStatus::searching();
        rememberHandOut(list[index]);
    }
    setCandidates(list);
}

void DamageRepairSheet::markLookupFailed(
    const QList<DamageRepairCandidate>& batch, const QString& message, bool handedOut)
{
    QList<DamageRepairCandidate> list = candidates();
    // For tracks that were handed out, those written in the meantime keep their state instead of
    // getting the error. Their hand-outs stay remembered until finishLookup clears them all.
    const QList<DamageRepairCandidate> failed = handedOut ? unchangedSinceHandOut(list, batch) : batch;
    for (const DamageRepairCandidate& requested : failed) {
        const qsizetype index = firstIndexOf(list, requested.persistentID);
        if (index >= 0)
            setLookupError(list[index], message);
    }
    setCandidates(list);
}

void DamageRepairSheet::failLookupBatch(int handled)
{
    // The cap keeps the progress from running past the total.
    setLookupCounters(std::min(m_lookupTotal, handled), m_lookupTotal);
}

void DamageRepairSheet::finishLookupBatch(const QList<DamageRepairCandidate>& batch,
    const ToolResolveResultsByID& results, const LookupAnswerContext& context, int handled)
{
    QList<DamageRepairCandidate> list = candidates();
    const QList<DamageRepairCandidate> answered = unchangedSinceHandOut(list, batch);
    // A copy, so that the IDs applyToolResult adds can be told apart from the selection that was
    // there before.
    QSet<QString> selected = m_selectedIDs;
    applyToolResult(list, selected, answered, results, context);
    // Only after unchangedSinceHandOut has compared the values; removing them earlier would make
    // every track count as unchanged.
    for (const DamageRepairCandidate& candidate : batch)
        m_lookupHandOuts.remove(candidate.persistentID);
    setCandidates(list);
    // Has to follow setCandidates, because addLookupSelection reads the stored candidates to see
    // which of the new IDs came back with a correction.
    addLookupSelection(selected - m_selectedIDs);
    setLookupCounters(std::min(m_lookupTotal, handled), m_lookupTotal);
}

// Adds to the selection and takes nothing out of it. A track can enter both the correction and the
// restore set, and the three sets are written in one call so that they change together.
void DamageRepairSheet::addLookupSelection(const QSet<QString>& ids)
{
    if (ids.isEmpty())
        return;
    QSet<QString> corrections = m_selectedCorrectionIDs;
    QSet<QString> restores = m_selectedRestoreIDs;
    for (const DamageRepairCandidate& candidate : candidates()) {
        if (!ids.contains(candidate.persistentID))
            continue;
        if (isFoundWithCorrection(candidate))
            corrections.insert(candidate.persistentID);
        if (candidate.rollbackOriginalCapturedAt)
            restores.insert(candidate.persistentID);
    }
    writeSelection(m_selectedIDs | ids, std::move(corrections), std::move(restores));
}

void DamageRepairSheet::finishLookup(const QString& totals)
{
    m_lookupHandOuts.clear();
    // Progress ends at the total whatever the batches reported.
    setLookupCounters(m_lookupTotal, m_lookupTotal);
    setLookupInProgress(false);
    AppLog::write(totals);
}

// MARK: Single-track lookup

void DamageRepairSheet::beginSingleTrackLookup(qsizetype index)
{
    QList<DamageRepairCandidate> list = candidates();
    if (index < 0 || index >= list.size())
        return;
    // The values have to be remembered before the lookup starts, since finishSingleTrackLookup
    // compares the track with them. An index outside the list returns above without raising the
    // count of scoped lookups, so nothing has to lower it again.
    m_lookupHandOuts.clear();
    clearLookupFields(list[index], true);
    rememberHandOut(list[index]);
    setCandidates(list);
    setScopedLookupInProgressCount(m_scopedLookups + 1);
}

void DamageRepairSheet::lookupSingleTrack(
    const DamageRepairCandidate& candidate, const QStringList& languages, const std::optional<QString>& region)
{
    m_services.runInBackground(
        [job = lookupJob(), candidate, languages, region] { runSingleTrackLookup(job, candidate, languages, region); });
}

void DamageRepairSheet::runSingleTrackLookup(const LookupJob& job, const DamageRepairCandidate& candidate,
    const QStringList& languages, const std::optional<QString>& region)
{
    DamageRepairSheet* sheet = job.sheet;
    const QString id = candidate.persistentID;
    if (job.abandoned())
        return;
    try {
        const ToolResolveInputsByID inputs = job.inputs({candidate});
        bool enhanced = false;
        const ToolResolveResponse response
            = job.call(inputs.values(), languages, region, singleTrackLimit(languages.size()), &enhanced);
        // Stays empty when the resolver returned no result; the finishing step passes that on and
        // logs the status as "missing".
        std::optional<ToolResolveResult> first;
        if (!response.results.isEmpty())
            first = response.results.first();
        job.lifeline->postToMain(
            [sheet, id, first, context = LookupAnswerContext{inputs, languages, response.searchBlocked, enhanced}] {
                sheet->finishSingleTrackLookup(id, first, context);
            });
    } catch (const std::exception& error) {
        // Once the lookup is abandoned, an exception may be no more than the cancellation, so no
        // error is written to the track.
        if (job.abandoned())
            return;
        job.lifeline->postToMain(
            [sheet, id, message = lookupErrorText(error)] { sheet->failSingleTrackLookup(id, message); });
    }
}

void DamageRepairSheet::finishSingleTrackLookup(
    const QString& persistentID, const std::optional<ToolResolveResult>& answer, const LookupAnswerContext& context)
{
    QList<DamageRepairCandidate> list = candidates();
    const qsizetype index = firstIndexOf(list, persistentID);
    // The track has left the list, but the lookup that began still has to be counted as ended.
    if (index < 0) {
        endScopedLookup();
        return;
    }
    if (!keepsHandOutValues(list[index])) {
        m_lookupHandOuts.remove(persistentID);
        // Needed although the answer is dropped: keepsHandOutValues may have moved the track from
        // searching to no change, and that has to reach the stored list.
        setCandidates(list);
        endScopedLookup();
        return;
    }
    m_lookupHandOuts.remove(persistentID);
    // The count goes through applySingleTrackResult by reference and is stored after the list,
    // which is why this path does not call endScopedLookup.
    int scoped = m_scopedLookups;
    applySingleTrackResult(list, index, answer, context, scoped);
    const QString name = list[index].currentName;
    setCandidates(list);
    setScopedLookupInProgressCount(scoped);
    AppLog::write(Tag + QStringLiteral("Single-track lookup completed: ") + name + QStringLiteral(" status=")
        + (answer ? answer->status : QStringLiteral("missing")));
}

void DamageRepairSheet::failSingleTrackLookup(const QString& persistentID, const QString& message)
{
    QList<DamageRepairCandidate> list = candidates();
    const qsizetype index = firstIndexOf(list, persistentID);
    // The error is written only to a track that is still listed and was not changed during the
    // lookup. In the other cases the hand-out is still removed and the scoped lookup still ended.
    if (index >= 0 && keepsHandOutValues(list[index])) {
        setLookupError(list[index], message);
        AppLog::write(
            Tag + QStringLiteral("Single-track lookup failed: ") + persistentID + QStringLiteral(" error=") + message);
    }
    m_lookupHandOuts.remove(persistentID);
    if (index >= 0)
        setCandidates(list);
    endScopedLookup();
}

// Never goes below zero, since a scoped count above zero keeps lookupAllCandidates from starting
// and a negative one would throw off the next lookup.
void DamageRepairSheet::endScopedLookup() { setScopedLookupInProgressCount(std::max(m_scopedLookups - 1, 0)); }

// MARK: Album-group lookup

void DamageRepairSheet::beginAlbumGroupLookup(const QList<qsizetype>& indices)
{
    QList<DamageRepairCandidate> list = candidates();
    m_lookupHandOuts.clear();
    // Positions outside the list are skipped and the rest of the group is still prepared. The
    // whole group then counts as one scoped lookup, however many batches it takes.
    for (const qsizetype index : indices) {
        if (index < 0 || index >= list.size())
            continue;
        clearLookupFields(list[index], false);
        rememberHandOut(list[index]);
    }
    setCandidates(list);
    setScopedLookupInProgressCount(m_scopedLookups + 1);
}

void DamageRepairSheet::lookupAlbumGroup(const QList<DamageRepairCandidate>& group, const QStringList& languages,
    const std::optional<QString>& region, const QString& sortAlbum)
{
    m_services.runInBackground([job = lookupJob(), group, languages, region, sortAlbum] {
        runAlbumGroupLookup(job, group, languages, region, sortAlbum);
    });
}

// Uses one language list and one region for the whole group. Unlike the full lookup it does not
// wait for the main thread between batches, and any error, a timeout included, ends the group
// without a retry.
void DamageRepairSheet::runAlbumGroupLookup(const LookupJob& job, const QList<DamageRepairCandidate>& group,
    const QStringList& languages, const std::optional<QString>& region, const QString& sortAlbum)
{
    DamageRepairSheet* sheet = job.sheet;
    if (job.abandoned())
        return;
    const ToolResolveInputsByID inputs = job.inputs(group);
    for (qsizetype start = 0; start < group.size(); start += AlbumLookupBatchSize) {
        if (job.abandoned())
            return;
        const QList<DamageRepairCandidate> batch = group.mid(start, AlbumLookupBatchSize);
        try {
            const ToolResolveResponse response
                = job.call(batchInputs(batch, inputs), languages, region, albumGroupLimit(languages.size()));
            job.lifeline->postToMain([sheet, batch, results = firstByID(response.results),
                                         context = LookupAnswerContext{inputs, languages, response.searchBlocked,
                                             false}] { sheet->applyAlbumGroupBatch(batch, results, context); });
        } catch (const std::exception& error) {
            if (job.abandoned())
                return;
            // Passes the IDs of the whole group, not just of this batch, so that
            // failAlbumGroupLookup also reaches the tracks of batches that will no longer run.
            job.lifeline->postToMain([sheet, ids = persistentIDs(group), message = lookupErrorText(error), sortAlbum] {
                sheet->failAlbumGroupLookup(ids, message, sortAlbum);
            });
            return;
        }
    }
    job.lifeline->postToMain([sheet, sortAlbum] { sheet->finishAlbumGroupLookup(sortAlbum); });
}

void DamageRepairSheet::applyAlbumGroupBatch(const QList<DamageRepairCandidate>& batch,
    const ToolResolveResultsByID& results, const LookupAnswerContext& context)
{
    QList<DamageRepairCandidate> list = candidates();
    const QList<DamageRepairCandidate> answered = unchangedSinceHandOut(list, batch);
    // Gets only the tracks that were not written during the call; the others keep what was
    // written.
    applyAlbumGroupResults(list, answered, results, context);
    for (const DamageRepairCandidate& candidate : batch)
        m_lookupHandOuts.remove(candidate.persistentID);
    setCandidates(list);
}

void DamageRepairSheet::failAlbumGroupLookup(
    const QStringList& persistentIDs, const QString& message, const QString& sortAlbum)
{
    QList<DamageRepairCandidate> list = candidates();
    const QSet<QString> group(persistentIDs.cbegin(), persistentIDs.cend());
    // Only tracks still searching get the error. If the first batch was answered and the second
    // failed, the first one's results stay, while the second batch and those after it are marked.
    for (DamageRepairCandidate& candidate : list) {
        if (!group.contains(candidate.persistentID) || !candidate.lookupStatus.is(DamageLookupStatus::Kind::searching))
            continue;
        if (keepsHandOutValues(candidate))
            setLookupError(candidate, message);
    }
    // Covers the answered tracks as well, whose hand-outs are already gone; removing a missing key
    // from a QHash does nothing.
    for (const QString& id : persistentIDs)
        m_lookupHandOuts.remove(id);
    setCandidates(list);
    endScopedLookup();
    AppLog::write(Tag + QStringLiteral("Album-group lookup failed: sort_album=\"") + sortAlbum
        + QStringLiteral("\" error=") + message);
}

void DamageRepairSheet::finishAlbumGroupLookup(const QString& sortAlbum)
{
    // Balances the one count that beginAlbumGroupLookup added; failAlbumGroupLookup does the same
    // on the error path, and a run ends through one of the two.
    endScopedLookup();
    AppLog::write(Tag + QStringLiteral("Album-group lookup completed: sort_album=\"") + sortAlbum + QLatin1Char('"'));
}

} // namespace sorvi
