/*
 * Checks the small records kept about runs: runtime issues, recent writes and dry-run results.
 * They differ in how strict reading is: a recent write needs only its ID, while the other two
 * refuse an object that lacks a required member. The tests also fix which optional members are
 * written, when an issue counts as "not found", and that equal issues hash alike.
 */
#include "Stores/DryRunResolveRecord.h"
#include "Stores/RecentWriteRecord.h"
#include "Stores/RuntimeIssueRecord.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

// By default the correction is absent, which is not the same value as a present but empty map.
RuntimeIssueRecord issue(QString category, QString reason, std::optional<QMap<QString, QString>> correction = {})
{
    RuntimeIssueRecord r;
    r.persistentID = QStringLiteral("A");
    r.category = std::move(category);
    r.reason = std::move(reason);
    r.correction = std::move(correction);
    return r;
}

TEST(RuntimeIssueRecord, NotFoundIssueNeedsCategoryReasonAndNoCorrection)
{
    struct Case
    {
        RuntimeIssueRecord record;
        bool expected;
    };
    const QMap<QString, QString> oneField{{QStringLiteral("title"), QStringLiteral("x")}};
    // Category and reason ignore case, and spaces around the category are dropped, but the
    // reason's final full stop must be there. An empty correction map counts as no correction; a
    // single field in it is enough to say no.
    const Case cases[] = {
        {issue(QStringLiteral(" NOT_FOUND "), QStringLiteral("No target metadata matched.")), true},
        {issue(QStringLiteral("not_found"), QStringLiteral("no target metadata matched."), QMap<QString, QString>()),
            true},
        {issue(QStringLiteral("not_found"), QStringLiteral("no target metadata matched."), oneField), false},
        {issue(QStringLiteral("not_found"), QStringLiteral("no target metadata matched")), false},
        {issue(QStringLiteral("review"), QStringLiteral("no target metadata matched.")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNotFoundIssue(c.record), c.expected) << qPrintable(c.record.category + c.record.reason);
}

TEST(RuntimeIssueRecord, ReadingRequiresEveryMemberButTargetAndCorrection)
{
    RuntimeIssueRecord r = issue(QStringLiteral("c"), QStringLiteral("r"));
    QJsonObject object = r.toJson();
    EXPECT_FALSE(object.contains(QStringLiteral("targetCode")));
    const auto read = RuntimeIssueRecord::fromJson(object);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, r);
    // Removing one required member from an object that has just been read successfully shows that
    // this member alone causes the failure.
    object.remove(QStringLiteral("count"));
    EXPECT_FALSE(RuntimeIssueRecord::fromJson(object));
}

TEST(RuntimeIssueRecord, MapsFilledInAnyOrderAreEqualAndHashAlike)
{
    RuntimeIssueRecord a = issue(QStringLiteral("c"), QStringLiteral("r"), QMap<QString, QString>());
    RuntimeIssueRecord b = a;
    // The two maps get the same pairs in opposite order. QMap keeps its keys sorted, so the order
    // of insertion must not show in equality or hash.
    a.correction->insert(QStringLiteral("title"), QStringLiteral("t"));
    a.correction->insert(QStringLiteral("album"), QStringLiteral("l"));
    b.correction->insert(QStringLiteral("album"), QStringLiteral("l"));
    b.correction->insert(QStringLiteral("title"), QStringLiteral("t"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
}

TEST(RecentWriteRecord, ReadsLenientlyExceptForTheID)
{
    // Missing text reads as empty, a missing time as 0 and a missing regroup value as absent.
    // Without the ID the record is refused, even if it has a title.
    const auto onlyID = RecentWriteRecord::fromJson(QJsonObject{{QStringLiteral("persistentID"), QStringLiteral("A")}});
    ASSERT_TRUE(onlyID);
    EXPECT_EQ(onlyID->title, QString());
    EXPECT_EQ(onlyID->updatedAt, 0);
    EXPECT_FALSE(onlyID->regroupBefore);
    EXPECT_FALSE(RecentWriteRecord::fromJson(QJsonObject{{QStringLiteral("title"), QStringLiteral("t")}}));
}

TEST(DryRunResolveRecord, OptionalMembersAreOnlyWrittenWhenPresent)
{
    DryRunResolveRecord r;
    r.persistentID = QStringLiteral("A");
    r.status = QStringLiteral("found");
    QJsonObject object = r.toJson();
    // The correction is written although it was never set, whereas an unset review flag is left
    // out.
    EXPECT_TRUE(object.contains(QStringLiteral("correction")));
    EXPECT_FALSE(object.contains(QStringLiteral("reviewRequired")));
    // A flag of false is still a value. It must be written and read back as false, not dropped as
    // if it were unset.
    r.reviewRequired = false;
    r.work = QStringLiteral("w");
    const auto read = DryRunResolveRecord::fromJson(r.toJson());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, r);
    // The genre was never filled in, yet its member must be there: a blank value is accepted, a
    // missing one is not.
    object.remove(QStringLiteral("genre"));
    EXPECT_FALSE(DryRunResolveRecord::fromJson(object));
}

} // namespace
