#pragma once

#include "Common/RunTrigger.h"
#include "DamageRepair/Model/DamageRepairCandidate.h"
#include "Stores/DamageRepairReviewRecord.h"
#include "Stores/DryRunResolveRecord.h"
#include "Stores/RuntimeIssueRecord.h"
#include "Stores/WriteRollbackJournalEntry.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace sorvi {

// Region codes per album text, counted while candidates are built.
using AlbumRegionCounts = QHash<QString, QHash<QString, int>>;

// What the home window shows for one review after a run.
struct PostRunReviewState
{
    QList<DamageRepairCandidate> candidates;
    QHash<QString, QString> rowRegionOverrides; // persistent ID to region code
    QHash<QString, QString> albumRegionOverrides; // album text to region code
};

// The stores a preparation reads and writes. live() uses the application's
// stores; tests substitute their own.
struct PostRunReviewStores
{
    std::function<QHash<QString, WriteRollbackJournalEntry>()> loadJournalEntries;
    std::function<QHash<QString, RuntimeIssueRecord>(int days)> recentIssues;
    // Takes the fresh list: the merged one is made in its storage.
    std::function<QList<DamageRepairCandidate>(DamageRepairReviewScope, int, QList<DamageRepairCandidate>)>
        mergeWithPending;
    std::function<void(const QList<DamageRepairCandidate>&, DamageRepairReviewScope, int)> storePending;

    static PostRunReviewStores live();
};

namespace PostRunReview {

inline constexpr int ReviewRetentionDays = 120;

// Runtime issues of these categories stay in the suspicious review whatever
// their priority.
const QStringList& reviewCategories();

// 20 to 100: the category's base, adjusted by the reason and the count.
int reasonCodePriority(const RuntimeIssueRecord& issue);

// Issues of the category, compared case-insensitively, in their order.
QList<RuntimeIssueRecord> parserStructureIssues(const QList<RuntimeIssueRecord>& issues);
QList<RuntimeIssueRecord> chinaProxyHintIssues(const QList<RuntimeIssueRecord>& issues);

using ScalarRange = std::pair<char32_t, char32_t>; // inclusive
bool containsScalarInRanges(const QString& text, const QList<ScalarRange>& ranges);

// The issue's target code, else the script of its texts (kana, Hangul, Thai).
std::optional<QString> inferredRegionCode(const RuntimeIssueRecord& issue);

// The regional notice shown when no hint text came with the issues.
QString defaultRegionalNotice();

// Each sets the message ("" when there is nothing to show) and answers
// whether the notice or alert should show.
bool presentChinaProxyHintIfNeeded(const QList<RuntimeIssueRecord>& issues, QString* message);
bool presentParserStructureAlertIfNeeded(const QList<RuntimeIssueRecord>& issues, QString* message);

// What a candidate builder needs besides its record.
struct CandidateContext
{
    QHash<QString, QString>* rowRegionOverrides;
    AlbumRegionCounts* albumRegionCounts;
    const QHash<QString, WriteRollbackJournalEntry>* journalEntries;
    QStringList targetLanguages;
    bool enhancedMode = false;
};

DamageRepairCandidate candidateFromRuntimeIssue(const RuntimeIssueRecord& issue, const CandidateContext& context);
DamageRepairCandidate candidateFromDryRunRecord(const DryRunResolveRecord& record, const CandidateContext& context);

// Per album text the most counted code; ties go to the first in plain order.
QHash<QString, QString> albumRegionOverrides(const AlbumRegionCounts& counts);

bool shouldOpenSuspiciousReview(
    const QList<DamageRepairCandidate>& candidates, const QSet<QString>& newIDs, RunTrigger trigger);
bool shouldOpenDryRunReview(const QList<DamageRepairCandidate>& candidates, RunTrigger trigger);

// Turns the run's issues (or a dry run's records) into review candidates,
// merges and stores the review queue and fills the state; answers whether
// the review window should open now. targetLanguages: the languages of the
// run configuration built from the current settings. Settings are read from
// the standard defaults; the title order uses the locale.
bool prepareSuspiciousReview(const QList<RuntimeIssueRecord>& issues, RunTrigger trigger,
    const QStringList& targetLanguages, PostRunReviewState* state, const PostRunReviewStores& stores,
    const QLocale& locale = QLocale());
bool prepareDryRunReview(const QList<DryRunResolveRecord>& records, RunTrigger trigger,
    const QStringList& targetLanguages, PostRunReviewState* state, const PostRunReviewStores& stores);

} // namespace PostRunReview

} // namespace sorvi
