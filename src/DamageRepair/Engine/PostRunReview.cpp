/*
 * Turns what a finished run left behind, runtime issues or dry-run records, into candidates for
 * the repair review and decides whether that review should open. Both prepare functions take the
 * same path: build fresh candidates, merge them with the pending ones from the store, store the
 * merged result, fill the caller's state and then ask a shouldOpen function. While candidates are
 * built, a shared CandidateContext collects region codes per track and per album, and
 * albumRegionOverrides later reduces the album counts to one code each. Separate helpers pick out
 * page structure and proxy hint issues and word a message for them.
 */
#include "DamageRepair/Engine/PostRunReview.h"

#include "Common/Localization.h"
#include "Common/SettingDefaults.h"
#include "DamageRepair/Engine/TextFolding.h"
#include "Stores/DamageRepairReviewStore.h"
#include "Stores/RuntimeIssueStore.h"
#include "Stores/WriteRollbackJournalStore.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <utility>

namespace sorvi {

// The members are functions, so a store is reached when a prepare function calls one and not when
// this object is built. Other functions can be passed in to run the same logic without the live
// stores.
PostRunReviewStores PostRunReviewStores::live()
{
    return {
        [] { return WriteRollbackJournalStore::shared().latestEntriesByTrack(); },
        [](int days) { return RuntimeIssueStore::load(days); },
        [](DamageRepairReviewScope scope, int days, QList<DamageRepairCandidate> fresh) {
            // The list came in by value and is moved on, which avoids leaving a second holder of
            // its shared storage here; a later change to a shared QList would copy it.
            return DamageRepairReviewStore::reviewCandidates(scope, days, std::move(fresh));
        },
        [](const QList<DamageRepairCandidate>& candidates, DamageRepairReviewScope scope, int days) {
            DamageRepairReviewStore::storePending(candidates, scope, days);
        },
    };
}

namespace PostRunReview {
namespace {

const QString ParserStructureChange = QStringLiteral("parser_structure_change");
const QString ChinaProxyHint = QStringLiteral("apple_cn_proxy_hint");
// With the colon this is a marker inside a reason's text, cut out before display; without it the
// same word is matched as an issue category.
const QString ChinaProxyHintMarker = QStringLiteral("apple_cn_proxy_hint:");
const QString AppleMusicHost = QStringLiteral("music.apple.com");
const QString ITunesHost = QStringLiteral("itunes.apple.com");

struct BasePriority
{
    const char* category;
    int priority;
};

// Keys must be lower case, since reasonCodePriority lowers the issue's category and then compares
// exactly. The priorities are starting values that the reason text and the repeat count still
// change.
constexpr BasePriority basePriorities[] = {
    {"parser_structure_change", 100},
    {"write_failure", 100},
    {"region_signal_conflict", 96},
    {"history_input_conflict", 96},
    {"cross_storefront_id_mismatch", 95},
    {"genre_target_mismatch", 95},
    {"artist_region_target_mismatch", 94},
    {"variant_qualifier_mismatch", 94},
    {"single_ep_hint_mismatch", 94},
    {"romanized_title_exact_duration_candidate", 93},
    {"manual_review_candidate", 92},
    {"identity_guard", 85},
    {"resolver_failure", 70},
    {"not_found", 55},
};
// Starting value for a category missing from the table, such as "classical_work_identity_unknown".
constexpr int OtherCategoryPriority = 40;

// Tells issues about a fetched page from issues about a track. prepareSuspiciousReview drops the
// former before ranking, so a high priority such as the 100 of a structure change cannot bring
// them into the track list.
bool isPageLevelCategory(const QString& category)
{
    const QString lowered = category.toLower();
    return category.compare(ParserStructureChange, Qt::CaseInsensitive) == 0
        || lowered == QLatin1String("page_redirect_or_fallback") || lowered == QLatin1String("wrong_page_payload");
}

// Keeps "no correction" apart from "correct to an empty text": a missing map or key gives nullopt,
// while a key holding an empty string gives that empty string.
std::optional<QString> correctionValue(const std::optional<QMap<QString, QString>>& correction, const char* key)
{
    if (!correction)
        return std::nullopt;
    const auto found = correction->constFind(QLatin1String(key));
    if (found == correction->cend())
        return std::nullopt;
    return *found;
}

// Assigns all nine fields, so a key missing from the map clears what the candidate held before.
// The "title" key feeds correctName.
void applyCorrection(DamageRepairCandidate& c, const std::optional<QMap<QString, QString>>& correction)
{
    c.correctName = correctionValue(correction, "title");
    c.correctArtist = correctionValue(correction, "artist");
    c.correctAlbum = correctionValue(correction, "album");
    c.correctAlbumArtist = correctionValue(correction, "album_artist");
    c.correctComposer = correctionValue(correction, "composer");
    c.correctWork = correctionValue(correction, "work");
    c.correctMovement = correctionValue(correction, "movement");
    c.correctMovementNumber = correctionValue(correction, "movement_number");
    c.correctMovementCount = correctionValue(correction, "movement_count");
}

// Needs c.persistentID to be set already, as the journal is looked up by it.
void applyCommonContext(DamageRepairCandidate& c, const CandidateContext& context)
{
    if (context.journalEntries) {
        const auto entry = context.journalEntries->constFind(c.persistentID);
        if (entry != context.journalEntries->cend())
            c.rollbackOriginalCapturedAt = entry->timestamp;
    }
    // With no target languages the candidate keeps its default instead of receiving an empty list.
    if (!context.targetLanguages.isEmpty())
        c.resolvedWithCodes = context.targetLanguages;
    c.sourceEnhancedMode = context.enhancedMode;
}

// Writes through the context's pointers, either of which may be null to skip that record. A track
// met twice keeps its latest code in the row overrides, but both sightings add to the album count.
void countRegion(
    const CandidateContext& context, const QString& persistentID, const QString& albumText, const QString& code)
{
    if (context.rowRegionOverrides)
        context.rowRegionOverrides->insert(persistentID, code);
    // Both lookups create a missing entry, the count starting at 0, so the first sighting of a
    // code gives 1.
    if (context.albumRegionCounts)
        (*context.albumRegionCounts)[albumText][code] += 1;
}

// The found status alone is not enough: candidateFromRuntimeIssue also sets it for
// "field_original_unverified" without a correction.
bool hasFoundCorrection(const DamageRepairCandidate& c)
{
    return c.lookupStatus.is(DamageLookupStatus::Kind::found)
        && (c.hasTrackLevelCorrection() || c.hasAlbumLevelCorrection());
}

// Pending, failed and not-found lookups count as worth opening too. A noChange candidate needs a
// sort album mismatch or a recorded runtime issue to qualify.
bool isWorthOpening(const DamageRepairCandidate& c)
{
    return hasFoundCorrection(c) || c.sortAlbumMismatch || c.runtimeIssueCount > 0
        || !c.lookupStatus.is(DamageLookupStatus::Kind::noChange);
}

bool presentAndNotBlank(const std::optional<QString>& text) { return text && !text->trimmed().isEmpty(); }

// Trimmed, blank ones and repeats left out, the first in plain order.
QString firstDistinctReason(const QList<RuntimeIssueRecord>& issues)
{
    QStringList reasons;
    for (const RuntimeIssueRecord& issue : issues) {
        const QString reason = issue.reason.trimmed();
        if (!reason.isEmpty() && !reasons.contains(reason))
            reasons.append(reason);
    }
    if (reasons.isEmpty())
        return {};
    // The list is not empty here, so min_element has something to point at. Taking the smallest
    // text makes the result independent of the order in which the issues arrived.
    return *std::min_element(reasons.cbegin(), reasons.cend(), codePointLess);
}

int thresholdSetting()
{
    const qint64 stored
        = boundInteger(platform::UserDefaults::standard(), QString::fromLatin1(SettingKey::suspiciousReviewThreshold));
    // Clamped while still 64 bits wide, so the narrowing cannot change the value: a stored 250
    // becomes 100 and -5 becomes 0.
    return static_cast<int>(std::clamp<qint64>(stored, 0, 100));
}

bool enhancedModeSetting()
{
    return boundBool(platform::UserDefaults::standard(), QString::fromLatin1(SettingKey::enhancedMode));
}

QList<RuntimeIssueRecord> issuesOfCategory(const QList<RuntimeIssueRecord>& issues, const QString& category)
{
    QList<RuntimeIssueRecord> matching;
    for (const RuntimeIssueRecord& issue : issues) {
        if (issue.category.compare(category, Qt::CaseInsensitive) == 0)
            matching.append(issue);
    }
    return matching;
}

} // namespace

// Categories that enter the review whatever the threshold says. Entries must be lower case because
// the lookup lowers the issue's category first.
const QStringList& reviewCategories()
{
    static const QStringList categories{QStringLiteral("cross_storefront_id_mismatch"),
        QStringLiteral("region_signal_conflict"), QStringLiteral("history_input_conflict"),
        QStringLiteral("manual_review_candidate"), QStringLiteral("classical_work_identity_unknown"),
        QStringLiteral("field_original_unverified"), QStringLiteral("album_release_unverified"),
        QStringLiteral("release_identity_unverified"), QStringLiteral("write_failure")};
    return categories;
}

// Works in steps: table value, adjustments from the reason text, repeat bonus, cap at 100. A
// "resolver_failure" seen 3 times with "lookup failed" in its reason goes from 70 to 75 and, with
// a bonus of 6, ends at 81.
int reasonCodePriority(const RuntimeIssueRecord& issue)
{
    const QString category = issue.category.toLower();
    int priority = OtherCategoryPriority;
    for (const BasePriority& base : basePriorities) {
        if (category == QLatin1String(base.category)) {
            priority = base.priority;
            break;
        }
    }
    const QString reason = issue.reason.toLower();
    auto contains = [&](const char* text) { return reason.contains(QLatin1String(text)); };
    // This one assigns instead of taking the maximum, so it pulls even a 100 down to 20. It has to
    // run before the checks below, which may raise the value again: a reason that also holds
    // "artist mismatch" ends at 90 before the bonus.
    if (contains("definitive genre target not enabled") || contains("region not enabled"))
        priority = 20;
    if (contains("track identity mismatch") || contains("artist mismatch"))
        priority = std::max(priority, 90);
    if (contains("failed to resolve") || contains("lookup failed"))
        priority = std::max(priority, 75);
    if (contains("queued for manual review before write") || contains("manual review before write"))
        priority = std::max(priority, 92);
    const qint64 seen = std::max<qint64>(issue.count, 1);
    // Two points per sighting, from 2 to 20. A count of 0 or less is treated as 1, and limiting
    // the count to 10 before doubling keeps a huge count from overflowing.
    priority += static_cast<int>(std::min<qint64>(2 * std::min<qint64>(seen, 10), 20));
    // A "write_failure" seen once would otherwise reach 102.
    return std::min(priority, 100);
}

QList<RuntimeIssueRecord> parserStructureIssues(const QList<RuntimeIssueRecord>& issues)
{
    return issuesOfCategory(issues, ParserStructureChange);
}

QList<RuntimeIssueRecord> chinaProxyHintIssues(const QList<RuntimeIssueRecord>& issues)
{
    return issuesOfCategory(issues, ChinaProxyHint);
}

bool containsScalarInRanges(const QString& text, const QList<ScalarRange>& ranges)
{
    // toUcs4 joins surrogate pairs into one value, so characters beyond 0xFFFF are compared as a
    // whole. Both ends of a range belong to it.
    for (const char32_t scalar : text.toUcs4()) {
        for (const ScalarRange& range : ranges) {
            if (scalar >= range.first && scalar <= range.second)
                return true;
        }
    }
    return false;
}

// An explicit target code wins, trimmed and lowered; a blank one falls through to guessing from
// the script of title, artist and album.
std::optional<QString> inferredRegionCode(const RuntimeIssueRecord& issue)
{
    if (issue.targetCode) {
        const QString code = issue.targetCode->trimmed().toLower();
        if (!code.isEmpty())
            return code;
    }
    const QString text = issue.title + QLatin1Char(' ') + issue.artist + QLatin1Char(' ') + issue.album;
    // The order decides mixed text: a title with both kana and Hangul gives "jp". Chinese
    // characters lie outside these ranges, so a text written in them alone gives nullopt.
    if (containsScalarInRanges(text, {{0x3040, 0x30FF}, {0x31F0, 0x31FF}}))
        return QStringLiteral("jp");
    if (containsScalarInRanges(text, {{0xAC00, 0xD7AF}, {0x1100, 0x11FF}}))
        return QStringLiteral("kr");
    if (containsScalarInRanges(text, {{0x0E00, 0x0E7F}}))
        return QStringLiteral("th");
    return std::nullopt;
}

QString defaultRegionalNotice()
{
    const QStringList lines{
        QStringLiteral("让每一首歌，都回到它本来的名字。"),
        QStringLiteral("检测到您身处中国内地，当前网络访问 ") + AppleMusicHost
            + QStringLiteral(" 会被 Apple 重定向到 https://") + AppleMusicHost
            + QStringLiteral("/cn/new。由于 Apple 中国提供的服务内容与其他国家/地区不同。"),
        QString(),
        QStringLiteral("建议您将域名："),
        QStringLiteral("- ") + AppleMusicHost,
        QStringLiteral("- ") + ITunesHost,
        QString(),
        QStringLiteral("加入 VPN 代理规则，否则 Sorvi 的极小部分结果可能不准确。"),
        QString(),
        QStringLiteral("如果您不知道什么是 VPN，可以忽略本提示；在当前网络下直接请求，绝大多数结果仍然是准确的。"),
    };
    // The empty strings in the list become blank lines between the paragraphs.
    return lines.join(QLatin1Char('\n'));
}

// Sets *message in both cases, so message must not be null; without a hint it is emptied and the
// result is false.
bool presentChinaProxyHintIfNeeded(const QList<RuntimeIssueRecord>& issues, QString* message)
{
    const QList<RuntimeIssueRecord> hints = chinaProxyHintIssues(issues);
    if (hints.isEmpty()) {
        *message = QString();
        return false;
    }
    // The reason is chosen with its marker still in place, so the marker takes part in the
    // ordering.
    QString text = firstDistinctReason(hints);
    text.remove(ChinaProxyHintMarker, Qt::CaseSensitive);
    // Trimmed again because cutting the marker can leave a space at the front. A reason made of
    // the marker alone ends up empty and gets the default notice.
    text = text.trimmed();
    *message = text.isEmpty() ? defaultRegionalNotice() : text;
    return true;
}

bool presentParserStructureAlertIfNeeded(const QList<RuntimeIssueRecord>& issues, QString* message)
{
    const QList<RuntimeIssueRecord> changes = parserStructureIssues(issues);
    if (changes.isEmpty()) {
        *message = QString();
        return false;
    }
    QString example = firstDistinctReason(changes);
    // Reached when all the matching issues have a blank reason.
    if (example.isEmpty())
        example = QStringLiteral("Sorvi could not read the expected Apple Music album page payload.");
    // These texts stay English in every UI language.
    QString text;
    if (changes.size() == 1) {
        text = QStringLiteral("Sorvi detected an Apple Music album page structure change during this run.\n\n")
            + example + QStringLiteral("\n\n");
    } else {
        text = QStringLiteral("Sorvi detected Apple Music album page structure changes on ")
            + QString::number(changes.size()) + QStringLiteral(" tracks during this run.\n\nExample: ") + example
            + QStringLiteral("\n\n");
    }
    text += QStringLiteral("Page-based parsing may now be unreliable. Please update Sorvi and review the latest log.");
    *message = text;
    return true;
}

// Fills a candidate from an issue, standing in the artist for a blank album artist and a localized
// placeholder for a blank album. The sort fields are copied from these display values, so
// sortAlbum can serve as the album key for the region count.
DamageRepairCandidate candidateFromRuntimeIssue(const RuntimeIssueRecord& issue, const CandidateContext& context)
{
    DamageRepairCandidate c;
    c.persistentID = issue.persistentID;
    c.currentName = issue.title;
    c.currentArtist = issue.artist;
    c.currentAlbum
        = issue.album.trimmed().isEmpty() ? localizedString(QStringLiteral("damage_unknown_album")) : issue.album;
    c.currentAlbumArtist = issue.albumArtist.trimmed().isEmpty() ? issue.artist : issue.albumArtist;
    c.sortAlbum = c.currentAlbum;
    c.sortArtist = issue.artist;
    c.sortAlbumArtist = c.currentAlbumArtist;
    c.duration = 0;
    c.runtimeIssueReason = issue.reason;
    c.runtimeIssueCategory = issue.category;
    c.runtimeIssueCount = issue.count;
    c.runtimeIssueLastSeen = issue.lastSeen;
    applyCorrection(c, issue.correction);
    applyCommonContext(c, context);
    const std::optional<QString> region = inferredRegionCode(issue);
    c.resolvedTargetCode = region;
    const bool hasCorrection = issue.correction && !issue.correction->isEmpty();
    // Without a correction an issue stays pending, still to be looked up.
    // "field_original_unverified" counts as found even then; this comparison is case-sensitive,
    // unlike the category checks used for ranking.
    c.lookupStatus = hasCorrection || issue.category == QLatin1String("field_original_unverified")
        ? DamageLookupStatus::found()
        : DamageLookupStatus::pending();
    if (region)
        countRegion(context, c.persistentID, c.sortAlbum, *region);
    return c;
}

DamageRepairCandidate candidateFromDryRunRecord(const DryRunResolveRecord& record, const CandidateContext& context)
{
    // Falls back from sort album to album to the localized placeholder. The result is both the
    // candidate's sortAlbum and the key its region is counted under, so the two must stay the same
    // text.
    QString albumText = record.sortAlbum;
    if (albumText.isEmpty())
        albumText = record.album;
    if (albumText.isEmpty())
        albumText = localizedString(QStringLiteral("damage_unknown_album"));
    const bool reviewRequired = record.reviewRequired.value_or(false);

    DamageRepairCandidate c;
    c.persistentID = record.persistentID;
    c.currentName = record.title;
    c.currentArtist = record.artist;
    c.currentAlbum = record.album.isEmpty() ? albumText : record.album;
    c.currentAlbumArtist = record.albumArtist;
    c.sortAlbum = albumText;
    c.sortArtist = record.sortArtist;
    c.sortAlbumArtist = record.sortAlbumArtist;
    c.composer = record.composer.value_or(QString());
    c.duration = record.duration;
    c.genre = record.genre;
    // A record that needs review is presented like a runtime issue seen once, and its review
    // reason doubles as the skip reason. Other records get a count of 0, which isWorthOpening
    // relies on to pass over unchanged tracks.
    if (reviewRequired) {
        c.runtimeIssueReason = record.reviewReason;
        c.runtimeIssueCategory = record.reviewCategory;
        c.runtimeIssueCount = 1;
        c.lookupSkipReason = record.reviewReason;
    } else {
        c.runtimeIssueCount = 0;
        c.lookupSkipReason = record.skipReason;
    }
    applyCorrection(c, record.correction);
    // These are the track's current values; the proposed ones went into the correct... fields in
    // applyCorrection.
    c.work = record.work;
    c.movement = record.movement;
    c.movementNumber = record.movementNumber;
    c.movementCount = record.movementCount;
    applyCommonContext(c, context);
    if (record.targetCode)
        c.resolvedTargetCode = record.targetCode->toLower();

    // "review" counts as found, so its correction can be offered. A status not named here, an
    // empty one included, ends as notFound.
    const QString status = record.status.toLower();
    if (status == QLatin1String("found") || status == QLatin1String("review"))
        c.lookupStatus = DamageLookupStatus::found();
    else if (status == QLatin1String("no_change"))
        c.lookupStatus = DamageLookupStatus::noChange();
    else if (status == QLatin1String("error"))
        c.lookupStatus = DamageLookupStatus::error(
            record.skipReason.value_or(localizedString(QStringLiteral("damage_lookup_failed_fallback"))));
    else
        c.lookupStatus = DamageLookupStatus::notFound();

    if (c.resolvedTargetCode && !c.resolvedTargetCode->isEmpty())
        countRegion(context, c.persistentID, albumText, *c.resolvedTargetCode);
    return c;
}

// Picks the most frequent region code for each album. With jp 3, us 3 and kr 1 the result is "jp":
// equal counts go to the code that sorts first, so the outcome does not depend on the order in
// which the codes are walked.
QHash<QString, QString> albumRegionOverrides(const AlbumRegionCounts& counts)
{
    QHash<QString, QString> overrides;
    for (auto album = counts.cbegin(); album != counts.cend(); ++album) {
        std::optional<QString> best;
        int bestCount = 0;
        for (auto code = album->cbegin(); code != album->cend(); ++code) {
            if (!best || code.value() > bestCount || (code.value() == bestCount && codePointLess(code.key(), *best))) {
                best = code.key();
                bestCount = code.value();
            }
        }
        if (best)
            overrides.insert(album.key(), *best);
    }
    return overrides;
}

// A manual run opens the review without looking at the candidates; prepareSuspiciousReview has
// already returned false for an empty list. In other runs a candidate must belong to this run's
// issues, so pending ones from earlier runs do not open the window by themselves.
bool shouldOpenSuspiciousReview(
    const QList<DamageRepairCandidate>& candidates, const QSet<QString>& newIDs, RunTrigger trigger)
{
    if (trigger == RunTrigger::manual)
        return true;
    return std::any_of(candidates.cbegin(), candidates.cend(), [&](const DamageRepairCandidate& c) {
        return newIDs.contains(c.persistentID) && !c.isUnresolvedClassicalIdentity() && isWorthOpening(c);
    });
}

// Takes no set of new IDs, so a pending candidate merged in from an earlier run can open the
// review as well.
bool shouldOpenDryRunReview(const QList<DamageRepairCandidate>& candidates, RunTrigger trigger)
{
    if (trigger == RunTrigger::manual)
        return true;
    return std::any_of(candidates.cbegin(), candidates.cend(), [](const DamageRepairCandidate& c) {
        const bool unknownClassicalWork = c.runtimeIssueCategory
            && c.runtimeIssueCategory->trimmed().toLower() == QLatin1String("classical_work_identity_unknown");
        // Stricter than isWorthOpening: a record flagged for review carries an issue count of 1,
        // which would open the review for each unknown classical work even with nothing to
        // propose.
        if (unknownClassicalWork)
            return hasFoundCorrection(c) || c.sortAlbumMismatch;
        return isWorthOpening(c);
    });
}

// Fills *state whenever candidates remain, even if the result is false, so false means "do not
// open" and not "nothing to show". Older pending candidates can remain although this run brought
// no issues, as the merge runs in that case too.
bool prepareSuspiciousReview(const QList<RuntimeIssueRecord>& issues, RunTrigger trigger,
    const QStringList& targetLanguages, PostRunReviewState* state, const PostRunReviewStores& stores,
    const QLocale& locale)
{
    const int threshold = thresholdSetting();
    struct Ranked
    {
        // Points into the caller's issues list, which must stay unchanged during the call.
        const RuntimeIssueRecord* issue;
        int priority;
    };
    QList<Ranked> kept;
    for (const RuntimeIssueRecord& issue : issues) {
        if (isPageLevelCategory(issue.category) || isNotFoundIssue(issue))
            continue;
        const int priority = reasonCodePriority(issue);
        // The threshold is inclusive: with 80, a "resolver_failure" seen 5 times scores 70 + 10
        // and is kept, while one seen 4 times scores 78 and is dropped.
        if (reviewCategories().contains(issue.category.toLower()) || priority >= threshold)
            kept.append({&issue, priority});
    }
    const QCollator collator = caseInsensitiveCollator(locale);
    // Highest priority first, then the most often seen, then by title in the locale's order. The
    // sort is stable, so issues equal in all three keep the order they came in.
    std::stable_sort(kept.begin(), kept.end(), [&](const Ranked& a, const Ranked& b) {
        if (a.priority != b.priority)
            return a.priority > b.priority;
        if (a.issue->count != b.issue->count)
            return a.issue->count > b.issue->count;
        return collator.compare(a.issue->title, b.issue->title) < 0;
    });

    // The journal is not loaded when there is no candidate to look up in it.
    const QHash<QString, WriteRollbackJournalEntry> journal
        = kept.isEmpty() ? QHash<QString, WriteRollbackJournalEntry>() : stores.loadJournalEntries();
    QHash<QString, QString> rowOverrides;
    AlbumRegionCounts albumCounts;
    // The context holds the addresses of these locals, and building the candidates below fills
    // both region maps. They must be declared before it and read only after the loop.
    const CandidateContext context{&rowOverrides, &albumCounts, &journal, targetLanguages, enhancedModeSetting()};
    // Sized exactly: the merged list is made in this one's storage.
    QList<DamageRepairCandidate> fresh;
    fresh.reserve(kept.size());
    QSet<QString> newIDs;
    for (const Ranked& ranked : kept) {
        fresh.append(candidateFromRuntimeIssue(*ranked.issue, context));
        newIDs.insert(ranked.issue->persistentID);
    }

    // Tracks with a not-found issue among the stored ones of the retention period. Their pending
    // candidates are dropped below unless they have something to propose.
    QSet<QString> staleNotFoundIDs;
    const QHash<QString, RuntimeIssueRecord> stored = stores.recentIssues(ReviewRetentionDays);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (isNotFoundIssue(it.value()))
            staleNotFoundIDs.insert(it.value().persistentID);
    }

    // std::exchange hands over the list and leaves fresh empty, so no second reference to its
    // storage remains in this function.
    const QList<DamageRepairCandidate> merged = stores.mergeWithPending(
        DamageRepairReviewScope::repairWorkflow, ReviewRetentionDays, std::exchange(fresh, {}));
    QList<DamageRepairCandidate> result;
    for (const DamageRepairCandidate& c : merged) {
        // Applies to this run's candidates as well as to older ones: a correction or a sort album
        // mismatch is what saves a track listed here.
        if (staleNotFoundIDs.contains(c.persistentID) && !hasFoundCorrection(c) && !c.sortAlbumMismatch)
            continue;
        // Older pending candidates stay if they still carry some trace of an issue: a count, a
        // category or a reason.
        if (newIDs.contains(c.persistentID) || c.runtimeIssueCount != 0 || presentAndNotBlank(c.runtimeIssueCategory)
            || presentAndNotBlank(c.runtimeIssueReason))
            result.append(c);
    }
    // Stored before the check for an empty result, so the store also receives an empty list when
    // the filter has removed everything.
    stores.storePending(result, DamageRepairReviewScope::repairWorkflow, ReviewRetentionDays);

    if (result.isEmpty()) {
        *state = PostRunReviewState();
        return false;
    }
    *state = PostRunReviewState{result, rowOverrides, albumRegionOverrides(albumCounts)};
    return shouldOpenSuspiciousReview(result, newIDs, trigger);
}

// Unlike the suspicious review, this applies no threshold, ranking or filter: each record becomes
// a candidate and the merged list is stored as it comes back. The region overrides come from this
// run's records alone; candidates merged in from the store add nothing to them.
bool prepareDryRunReview(const QList<DryRunResolveRecord>& records, RunTrigger trigger,
    const QStringList& targetLanguages, PostRunReviewState* state, const PostRunReviewStores& stores)
{
    const QHash<QString, WriteRollbackJournalEntry> journal
        = records.isEmpty() ? QHash<QString, WriteRollbackJournalEntry>() : stores.loadJournalEntries();
    QHash<QString, QString> rowOverrides;
    AlbumRegionCounts albumCounts;
    const CandidateContext context{&rowOverrides, &albumCounts, &journal, targetLanguages, enhancedModeSetting()};
    QList<DamageRepairCandidate> fresh;
    fresh.reserve(records.size());
    for (const DryRunResolveRecord& record : records)
        fresh.append(candidateFromDryRunRecord(record, context));

    // The fresh list goes once merged: a long run's is large.
    const QList<DamageRepairCandidate> merged
        = stores.mergeWithPending(DamageRepairReviewScope::dryRunReview, ReviewRetentionDays, std::exchange(fresh, {}));
    stores.storePending(merged, DamageRepairReviewScope::dryRunReview, ReviewRetentionDays);
    if (merged.isEmpty()) {
        *state = PostRunReviewState();
        return false;
    }
    *state = PostRunReviewState{merged, rowOverrides, albumRegionOverrides(albumCounts)};
    return shouldOpenDryRunReview(merged, trigger);
}

} // namespace PostRunReview
} // namespace sorvi
