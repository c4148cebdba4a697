#include "Stores/DamageRepairReviewStore.h"

#include "ReviewTestSupport.h"
#include "StoreTestSupport.h"

#include "Stores/StoreFile.h"
#include "support/LogWatch.h"

#include <QScopeGuard>

#include <thread>

using namespace sorvi;
using namespace sorvi::test;

namespace {

constexpr auto repair = DamageRepairReviewScope::repairWorkflow;
const QString repairFile = QStringLiteral("pending_damage_repairs.json");

QList<DamageRepairReviewRecord> storedRecords(const QString& name)
{
    const auto json = StoreTest::jsonOf(name);
    const auto payload = json ? DamageRepairReviewStorePayload::fromJson(*json) : std::nullopt;
    return payload ? payload->items : QList<DamageRepairReviewRecord>();
}

QStringList storedIDs(const QString& name)
{
    QStringList ids;
    for (const auto& record : storedRecords(name))
        ids.append(record.persistentID);
    return ids;
}

QStringList idsOf(const QList<DamageRepairCandidate>& candidates)
{
    QStringList ids;
    for (const auto& c : candidates)
        ids.append(c.persistentID);
    return ids;
}

class DamageRepairReviewStoreTest : public StoreTest
{
};

TEST_F(DamageRepairReviewStoreTest, StorePendingKeepsOnlyCandidatesWorthReviewing)
{
    struct Case
    {
        const char* name;
        std::function<void(DamageRepairCandidate&)> shape;
        bool kept;
    };
    auto bare = [](DamageRepairCandidate& c) {
        c.runtimeIssueReason.reset();
        c.runtimeIssueCategory.reset();
        c.runtimeIssueCount = 0;
    };
    const Case cases[] = {
        {"RuntimeIssueCount", [](auto& c) { c.runtimeIssueReason.reset(); }, true},
        {"RuntimeIssueReasonOnly", [](auto& c) { c.runtimeIssueCount = 0; }, true},
        {"BlankReasonOnly",
            [](auto& c) {
                c.runtimeIssueCount = 0;
                c.runtimeIssueReason = QStringLiteral("  ");
            },
            false},
        {"FoundWithCorrection",
            [bare](auto& c) {
                bare(c);
                c.lookupStatus = DamageLookupStatus::found();
                c.correctAlbum = QStringLiteral("Fixed");
            },
            true},
        {"FoundWithoutChange",
            [bare](auto& c) {
                bare(c);
                c.lookupStatus = DamageLookupStatus::found();
                c.correctName = c.currentName + QLatin1Char(' ');
            },
            false},
        {"RestoreCapture",
            [bare](auto& c) {
                bare(c);
                c.rollbackOriginalCapturedAt = 5;
            },
            true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clean();
        DamageRepairReviewStore::storePending(
            {reviewCandidate(QStringLiteral("KEEP")), reviewCandidate(QStringLiteral("T"))}, repair, 120);
        DamageRepairCandidate candidate = reviewCandidate(QStringLiteral("T"), QStringLiteral("changed"));
        c.shape(candidate);
        DamageRepairReviewStore::storePending({candidate}, repair, 120);
        const QStringList ids = storedIDs(repairFile);
        EXPECT_TRUE(ids.contains(QStringLiteral("KEEP")));
        EXPECT_EQ(ids.contains(QStringLiteral("T")), c.kept);
    }
}

TEST_F(DamageRepairReviewStoreTest, StorePendingKeepsOneRecordPerTrimmedID)
{
    DamageRepairReviewStore::storePending(
        {reviewCandidate(QStringLiteral("A"), QStringLiteral("first")),
            reviewCandidate(QStringLiteral(" A "), QStringLiteral("second")), reviewCandidate(QStringLiteral("  "))},
        repair, 120);
    const auto records = storedRecords(repairFile);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].persistentID, u"A");
    EXPECT_EQ(records[0].candidate->currentName, u"second");
    EXPECT_EQ(records[0].updatedAt, nowSeconds());
    EXPECT_EQ(records[0].sourceFingerprint, sourceFingerprint(records[0].candidate.value()));
}

TEST_F(DamageRepairReviewStoreTest, AQueueIsWrittenAsOneCompactDocumentNewestFirst)
{
    // Long enough that the file is written in several pieces.
    const QString longTitle = QStringLiteral("曲 Song ").repeated(60);
    QList<DamageRepairCandidate> first;
    for (int i = 0; i < 2000; ++i)
        first.append(reviewCandidate(QStringLiteral("OLD%1").arg(1999 - i, 4, 10, QLatin1Char('0')), longTitle));
    DamageRepairReviewStore::storePending(first, repair, 120);
    const double firstTime = nowSeconds();
    clock->advance(3600 * 1000);

    DamageRepairCandidate dropped = reviewCandidate(QStringLiteral("OLD0003"));
    dropped.runtimeIssueReason.reset();
    dropped.runtimeIssueCount = 0;
    const QList<DamageRepairCandidate> second{reviewCandidate(QStringLiteral("NEW2"), QStringLiteral("first")),
        reviewCandidate(QStringLiteral(" OLD0001 "), QStringLiteral("changed")), dropped,
        reviewCandidate(QStringLiteral("NEW1")), reviewCandidate(QStringLiteral("NEW2"), QStringLiteral("second")),
        reviewCandidate(QStringLiteral("NEW3")), [] {
            DamageRepairCandidate gone = reviewCandidate(QStringLiteral("NEW3"));
            gone.runtimeIssueReason.reset();
            gone.runtimeIssueCount = 0;
            return gone;
        }()};
    DamageRepairReviewStore::storePending(second, repair, 120);

    // Newest first, then by ID; a candidate keeps its ID as given.
    const auto record = [](const DamageRepairCandidate& c, double at) {
        return DamageRepairReviewRecord{
            c.persistentID.trimmed(), sourceFingerprint(c), c, DamageRepairReviewState::pending, at}
            .toJson();
    };
    QJsonArray items{record(second[3], nowSeconds()), record(second[4], nowSeconds()), record(second[1], nowSeconds())};
    for (int n = 0; n < 2000; ++n) {
        if (n != 1 && n != 3)
            items.append(record(first[1999 - n], firstTime));
    }
    QJsonObject expected{{QStringLiteral("items"), items}};
    StoreFile::stamp(expected, 1);
    const QByteArray file = bytesOf(repairFile);
    EXPECT_GT(file.size(), 1 << 20);
    EXPECT_TRUE(file == QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

TEST_F(DamageRepairReviewStoreTest, AQueueThatCannotBeWrittenStaysAsItWasAndTheFailureIsLogged)
{
    DamageRepairReviewStore::storePending({reviewCandidate(QStringLiteral("A"))}, repair, 120);
    const QByteArray before = bytesOf(repairFile);
    setAtomicWriteFault(
        [](const QString&) { return std::optional<QString>(QStringLiteral("No space left on device")); });
    const auto restore = qScopeGuard([] { setAtomicWriteFault({}); });
    QList<DamageRepairCandidate> more;
    for (int i = 0; i < 3000; ++i)
        more.append(reviewCandidate(QStringLiteral("B%1").arg(i), QStringLiteral("Song ").repeated(100)));
    const LogWatch log;
    DamageRepairReviewStore::storePending(more, repair, 120);
    DamageRepairReviewStore::removeRecords({QStringLiteral("A")}, repair, 120);
    EXPECT_EQ(bytesOf(repairFile), before);
    EXPECT_EQ(log.count(QStringLiteral("Failed to write pending_damage_repairs.json: No space left on device")), 2)
        << log.text().toStdString();
    EXPECT_EQ(QDir(appSupportDirectory()).entryList({repairFile + QLatin1Char('*')}, QDir::Files | QDir::Hidden),
        QStringList{repairFile});
}

TEST_F(DamageRepairReviewStoreTest, RetentionWindowDropsOldRecordsAtTheNextWrite)
{
    DamageRepairReviewStore::storePending({reviewCandidate(QStringLiteral("OLD"))}, repair, 120);
    clock->advance(qint64(121) * 86400 * 1000);
    EXPECT_TRUE(DamageRepairReviewStore::reviewCandidates(repair, 120, {}).isEmpty());
    EXPECT_EQ(storedIDs(repairFile), QStringList{QStringLiteral("OLD")}) << "reading writes nothing";
    DamageRepairReviewStore::storePending({reviewCandidate(QStringLiteral("NEW"))}, repair, 120);
    EXPECT_EQ(storedIDs(repairFile), QStringList{QStringLiteral("NEW")});
}

TEST_F(DamageRepairReviewStoreTest, RemoveRecordsMatchesExactly)
{
    DamageRepairReviewStore::storePending(
        {reviewCandidate(QStringLiteral("ab")), reviewCandidate(QStringLiteral("CD"))}, repair, 120);
    const QByteArray before = bytesOf(repairFile);
    DamageRepairReviewStore::removeRecords({}, repair, 120);
    EXPECT_EQ(bytesOf(repairFile), before);
    DamageRepairReviewStore::removeRecords({QStringLiteral("AB")}, repair, 120);
    EXPECT_EQ(storedIDs(repairFile).size(), 2);
    DamageRepairReviewStore::removeRecords({QStringLiteral("CD")}, repair, 120);
    EXPECT_EQ(storedIDs(repairFile), QStringList{QStringLiteral("ab")});
    DamageRepairReviewStore::clearPending(repair);
    EXPECT_TRUE(exists(repairFile));
    EXPECT_TRUE(storedIDs(repairFile).isEmpty());
}

TEST_F(DamageRepairReviewStoreTest, ReviewCandidatesMergeStoredLookupsForUnchangedTracks)
{
    DamageRepairCandidate looked = reviewCandidate(QStringLiteral("A"));
    looked.lookupStatus = DamageLookupStatus::found();
    looked.correctName = QStringLiteral("Corrected");
    looked.resolvedTargetCode = QStringLiteral("ja");
    looked.runtimeIssueCount = 3;
    DamageRepairReviewStore::storePending({looked, reviewCandidate(QStringLiteral("B"))}, repair, 120);

    struct Case
    {
        const char* name;
        DamageRepairCandidate fresh;
        DamageLookupStatus expectedStatus;
        std::optional<QString> expectedName;
    };
    DamageRepairCandidate unchanged = reviewCandidate(QStringLiteral(" A"));
    DamageRepairCandidate retitled = reviewCandidate(QStringLiteral("A"), QStringLiteral("Other title"));
    DamageRepairCandidate otherIssue = reviewCandidate(QStringLiteral("A"));
    otherIssue.runtimeIssueReason = QStringLiteral("different");
    const Case cases[] = {
        {"Unchanged", unchanged, DamageLookupStatus::found(), QStringLiteral("Corrected")},
        {"Retitled", retitled, DamageLookupStatus::pending(), std::nullopt},
        {"OtherIssue", otherIssue, DamageLookupStatus::pending(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = DamageRepairReviewStore::reviewCandidates(repair, 120, {c.fresh});
        ASSERT_EQ(idsOf(result), (QStringList{c.fresh.persistentID, QStringLiteral("B")}));
        EXPECT_EQ(result[0].lookupStatus, c.expectedStatus);
        EXPECT_EQ(result[0].correctName, c.expectedName);
        if (c.expectedName) {
            EXPECT_EQ(result[0].resolvedTargetCode, QStringLiteral("ja"));
            EXPECT_EQ(result[0].runtimeIssueCount, 3);
            EXPECT_EQ(result[0].persistentID, u" A") << "current fields stay the fresh candidate's";
        }
    }
}

TEST_F(DamageRepairReviewStoreTest, ReviewCandidatesTakenFromAFreshListAreMadeInItsStorage)
{
    DamageRepairCandidate looked = reviewCandidate(QStringLiteral("A"));
    looked.lookupStatus = DamageLookupStatus::found();
    looked.correctName = QStringLiteral("Corrected");
    DamageRepairReviewStore::storePending({looked, reviewCandidate(QStringLiteral("STORED"))}, repair, 120);

    // Two without an ID leave room for the stored one.
    QList<DamageRepairCandidate> fresh{reviewCandidate(QStringLiteral("  ")), reviewCandidate(QStringLiteral("C")),
        reviewCandidate(QStringLiteral("A")), reviewCandidate(QString())};
    const DamageRepairCandidate* storage = fresh.constData();
    const auto result = DamageRepairReviewStore::reviewCandidates(repair, 120, std::move(fresh));
    ASSERT_EQ(idsOf(result), (QStringList{QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("STORED")}));
    EXPECT_EQ(result[0], reviewCandidate(QStringLiteral("C")));
    EXPECT_EQ(result[1].correctName, QStringLiteral("Corrected"));
    EXPECT_EQ(result.constData(), storage);
}

TEST_F(DamageRepairReviewStoreTest, ReviewCandidatesListStoredPendingNewestFirstAndSkipIgnoredRecords)
{
    DamageRepairReviewStore::storePending({reviewCandidate(QStringLiteral("OLDER"))}, repair, 120);
    clock->advance(1000);
    DamageRepairReviewStore::storePending({reviewCandidate(QStringLiteral("NEWER"))}, repair, 120);
    // Add an ignored record and one without a candidate by hand.
    QList<DamageRepairReviewRecord> records = storedRecords(repairFile);
    DamageRepairCandidate ignoredCandidate = reviewCandidate(QStringLiteral("IGN"));
    ignoredCandidate.lookupStatus = DamageLookupStatus::found();
    ignoredCandidate.correctName = QStringLiteral("fix");
    records.append(reviewRecord(ignoredCandidate, nowSeconds(), DamageRepairReviewState::ignored));
    records.append(DamageRepairReviewRecord{
        QStringLiteral("BARE"), QString(), std::nullopt, DamageRepairReviewState::pending, nowSeconds()});
    QJsonArray items;
    for (const auto& record : records)
        items.append(record.toJson());
    writeJson(repairFile, {{QStringLiteral("items"), items}});

    EXPECT_EQ(idsOf(DamageRepairReviewStore::reviewCandidates(repair, 120, {})),
        (QStringList{QStringLiteral("NEWER"), QStringLiteral("OLDER")}));
    // A fresh candidate of the ignored record is returned unchanged.
    DamageRepairCandidate fresh = reviewCandidate(QStringLiteral("IGN"));
    const auto result = DamageRepairReviewStore::reviewCandidates(repair, 120, {fresh});
    ASSERT_FALSE(result.isEmpty());
    EXPECT_EQ(result[0], fresh);
}

TEST_F(DamageRepairReviewStoreTest, NewerBuildQueueIsNeitherUsedNorOverwritten)
{
    writeJson(repairFile,
        newerBuildEnvelope({{QStringLiteral("items"),
            QJsonArray{reviewRecord(reviewCandidate(QStringLiteral("A")), nowSeconds()).toJson()}}}));
    const QByteArray before = bytesOf(repairFile);
    EXPECT_TRUE(DamageRepairReviewStore::reviewCandidates(repair, 120, {}).isEmpty());
    DamageRepairReviewStore::storePending({reviewCandidate(QStringLiteral("B"))}, repair, 120);
    DamageRepairReviewStore::removeRecords({QStringLiteral("A")}, repair, 120);
    DamageRepairReviewStore::clearPending(repair);
    EXPECT_EQ(bytesOf(repairFile), before);
    EXPECT_FALSE(exists(QStringLiteral(".pending_review_scope_migration_v1")))
        << "a refused shared file keeps the migration pending";
}

TEST_F(DamageRepairReviewStoreTest, UndecodableQueueIsKeptAsideBeforeItIsReplaced)
{
    const QString restoreFile = QStringLiteral("pending_restore_repairs.json");
    writeBytes(restoreFile, QByteArray(R"({"items":[{"persistentID":"A"}]})"));
    const QByteArray original = bytesOf(restoreFile);
    EXPECT_TRUE(DamageRepairReviewStore::reviewCandidates(DamageRepairReviewScope::restoreWorkflow, 120, {}).isEmpty());
    DamageRepairReviewStore::storePending(
        {reviewCandidate(QStringLiteral("B"))}, DamageRepairReviewScope::restoreWorkflow, 120);
    EXPECT_EQ(storedIDs(restoreFile), QStringList{QStringLiteral("B")});
    const QStringList aside = keptAside(restoreFile);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(bytesOf(aside.first()), original);
}

TEST_F(DamageRepairReviewStoreTest, ConcurrentStoresNeverLoseAnUpdate)
{
    constexpr int perThread = 40;
    auto hammer = [](const QString& prefix) {
        for (int i = 0; i < perThread; ++i)
            DamageRepairReviewStore::storePending({reviewCandidate(prefix + QString::number(i))}, repair, 120);
    };
    std::thread first(hammer, QStringLiteral("X"));
    std::thread second(hammer, QStringLiteral("Y"));
    first.join();
    second.join();
    EXPECT_EQ(storedIDs(repairFile).size(), 2 * perThread);
}

TEST(DamageRepairReviewMerge, CombinesEvidenceFromBothCandidates)
{
    DamageRepairCandidate fresh = reviewCandidate(QStringLiteral("A"));
    DamageRepairCandidate stored = reviewCandidate(QStringLiteral("A"));
    fresh.runtimeIssueReason = QString();
    fresh.runtimeIssueCount = 1;
    fresh.runtimeIssueLastSeen = 50;
    fresh.resolvedWithCodes = QStringList();
    stored.runtimeIssueReason = QStringLiteral("stored reason");
    stored.runtimeIssueCount = 4;
    stored.runtimeIssueLastSeen = 80;
    stored.resolvedWithCodes = QStringList{QStringLiteral("ko")};
    stored.sourceEnhancedMode = true;
    stored.rollbackOriginalCapturedAt = 7;
    const DamageRepairCandidate merged = DamageRepairReviewStore::mergeStoredReview(fresh, stored);
    EXPECT_EQ(merged.runtimeIssueReason, QStringLiteral("stored reason"));
    EXPECT_EQ(merged.runtimeIssueCount, 4);
    EXPECT_EQ(merged.runtimeIssueLastSeen, 80);
    EXPECT_EQ(merged.resolvedWithCodes, QStringList{QStringLiteral("ko")});
    EXPECT_EQ(merged.sourceEnhancedMode, true);
    EXPECT_EQ(merged.rollbackOriginalCapturedAt, 7);
    EXPECT_EQ(merged.lookupStatus, DamageLookupStatus::pending()) << "the stored lookup found nothing to change";
    EXPECT_EQ(DamageRepairReviewStore::mergeStoredReview(fresh, std::nullopt), fresh);
}

} // namespace
