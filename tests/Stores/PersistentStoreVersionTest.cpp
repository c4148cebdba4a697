/*
 * Exercises the build stamps that store files carry and the refusal of files stamped by a newer
 * build. The early tests call the parsing and message functions directly, each with a substituted
 * info dictionary where the running version matters. The later ones use a fixture that sets the
 * running build to 118 and observes refusals in two places, the signal and the log file.
 * Announcements arrive through the event loop, so those tests wait for them before counting.
 */
#include "Stores/PersistentStoreVersion.h"
#include "Common/AppEvents.h"
#include "Common/AppLog.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace sorvi;
using test::ScopedInfoDictionary;

TEST(BuildStamps, ProducerVersionJoinsShortVersionAndBuild)
{
    struct Case
    {
        QVariant shortVersion;
        QVariant build;
        const char* expected;
    };
    // Both parts are trimmed before joining. A build equal to the short version is not repeated,
    // so "1.4.0" with "1.4.0" stays "1.4.0", not "1.4.0+1.4.0". A missing or empty part leaves the
    // other standing alone, and "0" is the result when neither is there.
    const Case cases[] = {
        {QStringLiteral("1.4.0"), QStringLiteral("121"), "1.4.0+121"},
        {QStringLiteral(" 1.4.0 "), QStringLiteral(" 121\n"), "1.4.0+121"},
        {QStringLiteral("1.4.0"), QStringLiteral(""), "1.4.0"},
        {QStringLiteral("1.4.0"), QStringLiteral("1.4.0"), "1.4.0"}, {QStringLiteral("1.4.0"), QVariant(), "1.4.0"},
        {QStringLiteral(""), QStringLiteral("121"), "121"}, {QVariant(), QVariant(), "0"},
        {QVariant(7), QVariant(8), "0"}, // values that are not text count as absent
    };
    for (const Case& c : cases) {
        // Must be in place before the call below, because currentProducerVersion() takes no
        // argument and reads whatever dictionary is in force.
        ScopedInfoDictionary info(ScopedInfoDictionary::withVersion(c.shortVersion, c.build));
        EXPECT_EQ(currentProducerVersion(), QString::fromLatin1(c.expected)) << c.expected;
    }
}

TEST(BuildStamps, BuildNumberIsTheTrimmedDecimalOrZero)
{
    struct Case
    {
        QVariant build;
        qint64 expected;
    };
    // The whole trimmed text has to be a number: "121a" gives 0, not the leading 121. A sign is
    // accepted here, so "-3" comes back negative and callers cannot assume a result of zero or
    // more.
    const Case cases[] = {
        {QStringLiteral(" 121 "), 121},
        {QStringLiteral("121a"), 0},
        {QStringLiteral(""), 0},
        {QVariant(), 0},
        {QStringLiteral("-3"), -3},
        {QStringLiteral("+47"), 47},
    };
    for (const Case& c : cases) {
        ScopedInfoDictionary info(ScopedInfoDictionary::withVersion(QStringLiteral("1.0"), c.build));
        EXPECT_EQ(currentBuildNumber(), c.expected) << c.build.toString().toStdString();
    }
}

TEST(BuildStamps, BuildNumbersFromStoredValues)
{
    // A stored build may be a JSON number or text, but it must be whole and not negative. 121.0
    // passes since its value is whole, while 121.5 is refused rather than rounded down.
    EXPECT_EQ(buildNumberFromJSONValue(QJsonValue(121)), 121);
    EXPECT_EQ(buildNumberFromJSONValue(QJsonValue(121.0)), 121);
    EXPECT_EQ(buildNumberFromJSONValue(QJsonValue(QStringLiteral(" 121 "))), 121);
    EXPECT_EQ(buildNumberFromJSONValue(QJsonValue(-5)), std::nullopt);
    EXPECT_EQ(buildNumberFromJSONValue(QJsonValue(121.5)), std::nullopt);
    EXPECT_EQ(buildNumberFromJSONValue(QJsonValue(QStringLiteral("12a"))), std::nullopt);
    // Stricter than currentBuildNumber(), which reads "+47" as 47: a stored text may not carry a
    // sign.
    EXPECT_EQ(buildNumberFromJSONValue(QJsonValue(QStringLiteral("+12"))), std::nullopt);
    EXPECT_EQ(buildNumberFromJSONValue(QJsonValue(true)), std::nullopt);
    EXPECT_EQ(buildNumberFromJSONValue(QJsonValue()), std::nullopt);

    // The number is what follows the plus, or the whole text when there is no plus. Other layouts,
    // such as a build in parentheses, yield nothing instead of a guess.
    EXPECT_EQ(buildNumberFromProducerVersion(QStringLiteral("1.4.0+121")), 121);
    EXPECT_EQ(buildNumberFromProducerVersion(QStringLiteral("121")), 121);
    EXPECT_EQ(buildNumberFromProducerVersion(QStringLiteral("1.4.0+121  ")), 121);
    EXPECT_EQ(buildNumberFromProducerVersion(QStringLiteral("1.4.0 (121)")), std::nullopt);
    // Twenty digits do not fit in a qint64, so the result is absent rather than a wrapped number
    // that could pass for an older or newer build.
    EXPECT_EQ(buildNumberFromProducerVersion(QStringLiteral("1.4.0+99999999999999999999")), std::nullopt);
    EXPECT_EQ(buildNumberFromProducerVersion(QStringLiteral("  ")), std::nullopt);
    EXPECT_EQ(buildNumberFromProducerVersion(std::nullopt), std::nullopt);
}

TEST(BuildStamps, RefusalMessageNamesFileBuildsAndVersion)
{
    ScopedInfoDictionary info(ScopedInfoDictionary::withVersion(QStringLiteral("1.3.0"), QStringLiteral("118")));
    // Given a path, the message quotes its last component and not the store's name. The second
    // message below has no path, so it quotes the store name, and without a producer version the
    // parenthesised part disappears.
    EXPECT_EQ(newerBuildMessage(QStringLiteral("/x/write_rollback_journal.json"),
                  QStringLiteral("write rollback journal"), QStringLiteral("1.4.0+121"), 121),
        QStringLiteral("Persistent data \"write_rollback_journal.json\" was created by newer Sorvi build 121 "
                       "(1.4.0+121). Current build is 118. Sorvi skipped reusing this file to avoid incompatible "
                       "behavior. Please update Sorvi."));
    EXPECT_EQ(newerBuildMessage(std::nullopt, QStringLiteral("runtime issue store"), std::nullopt, 121),
        QStringLiteral("Persistent data \"runtime issue store\" was created by newer Sorvi build 121. Current "
                       "build is 118. Sorvi skipped reusing this file to avoid incompatible behavior. Please "
                       "update Sorvi."));
}

namespace {

class NewerBuildGuard : public ::testing::Test
{
protected:
    NewerBuildGuard()
        : info(ScopedInfoDictionary::withVersion(QStringLiteral("1.3.0"), QStringLiteral("118")))
    {
        // Announcements still queued from earlier tests are not ours.
        QCoreApplication::sendPostedEvents();
        // Passing receiver as the context object ends the connection when the fixture is
        // destroyed, so the captured this is not used by later announcements.
        QObject::connect(&AppEvents::instance(), &AppEvents::persistentStoreVersionMismatch, &receiver,
            [this](const QString& message) { announced.append(message); });
        // Flushing comes before removing: lines still pending from earlier tests would otherwise
        // land in the fresh log and be counted by loggedRefusals().
        AppLog::flush();
        QFile::remove(AppLog::logFileURL());
    }

    // Returns the log lines bearing the version check's tag, in file order. A log that cannot be
    // opened counts as no refusals.
    QStringList loggedRefusals()
    {
        AppLog::flush();
        QFile file(AppLog::logFileURL());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.contains("[PersistentStoreVersion] "))
                lines.append(QString::fromUtf8(line));
        }
        return lines;
    }

    ScopedInfoDictionary info;
    QObject receiver;
    QStringList announced;
};

} // namespace

TEST_F(NewerBuildGuard, DecidesFromBuildStampsOnly)
{
    struct Case
    {
        const char* json;
        bool usable;
    };
    // A readable producer_build decides alone: 100 is usable even beside "9.0+500". An unreadable
    // one (-5, 121.5, "12a") falls back to producer_version, where 121 is refused and 117
    // accepted. Build 118 equals the running one and passes, so just strictly newer builds are
    // refused. Content without a usable stamp, even if it is not JSON, is accepted by this check.
    const Case cases[] = {
        {R"({"producer_build":121})", false},
        {R"({"producer_build":"121"})", false},
        {R"({"producer_build":118})", true},
        {R"({"producer_build":100,"producer_version":"9.0+500"})", true},
        {R"({"producer_build":-5,"producer_version":"1.4.0+121"})", false},
        {R"({"producer_build":121.5,"producer_version":"1.2.0+117"})", true},
        {R"({"producer_build":"12a","producer_version":"1.4.0+121"})", false},
        {R"({"producer_version":"1.4.0+121"})", false},
        {R"J({"producer_version":"1.4.0 (121)"})J", true},
        {R"({"version":99})", true},
        {"", true},
        {"[1,2]", true},
        {"not json", true},
    };
    int file = 0;
    for (const Case& c : cases) {
        const QString path = QStringLiteral("/tmp/guard-%1.json").arg(++file);
        EXPECT_EQ(PersistentStoreVersion::check(QByteArray(c.json), QStringLiteral("test store"), path), c.usable)
            << c.json;
    }
}

TEST_F(NewerBuildGuard, UnknownRunningBuildUsesEveryFile)
{
    // These builds read as 0, -3 and 0. None is a positive number to compare with, so even a file
    // from build 999999 is used.
    for (const QVariant& build : {QVariant(), QVariant(QStringLiteral("-3")), QVariant(QStringLiteral("12b"))}) {
        ScopedInfoDictionary unknown(ScopedInfoDictionary::withVersion(QStringLiteral("1.0"), build));
        EXPECT_TRUE(PersistentStoreVersion::check(
            R"({"producer_build":999999})", QStringLiteral("s"), QStringLiteral("/tmp/unknown-build.json")));
    }
}

TEST_F(NewerBuildGuard, ReportsOncePerFileAndStoredBuild)
{
    const QByteArray from121 = R"({"producer_build":121,"producer_version":"1.4.0+121"})";
    const QByteArray from130 = R"({"producer_build":130})";
    // Each of the ten checks must still refuse the file; repetition silences the report, not the
    // decision. The two checks after the loop change one half of the key each, first the file and
    // then the build, so three reports are due.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(PersistentStoreVersion::check(
            from121, QStringLiteral("runtime issue store"), QStringLiteral("/data/runtime_issues.json")));
    EXPECT_FALSE(PersistentStoreVersion::check(
        from121, QStringLiteral("recent write store"), QStringLiteral("/data/recent_written_tracks.json")));
    EXPECT_FALSE(PersistentStoreVersion::check(
        from130, QStringLiteral("runtime issue store"), QStringLiteral("/data/runtime_issues.json")));

    // Fatal on purpose, since announced[0] is read below.
    ASSERT_TRUE(test::waitUntil([this] { return announced.size() >= 3; }));
    // Gives surplus announcements time to arrive; without it the exact count could pass before a
    // fourth one was delivered.
    test::processEvents(50);
    EXPECT_EQ(announced.size(), 3);
    EXPECT_TRUE(announced[0].startsWith(QStringLiteral("Persistent data \"runtime_issues.json\" was created by newer "
                                                       "Sorvi build 121 (1.4.0+121). Current build is 118.")));
    const QStringList logged = loggedRefusals();
    ASSERT_EQ(logged.size(), 3);
    EXPECT_TRUE(logged[0].endsWith(QStringLiteral("] [PersistentStoreVersion] ") + announced[0]));
}

TEST_F(NewerBuildGuard, KeylessReportsDeduplicateByTrimmedText)
{
    // Blank text is dropped altogether. The third report equals the second once trimmed, so four
    // calls lead to two announcements and two log lines, both carrying the trimmed text.
    PersistentStoreVersionMonitor::report(QStringLiteral("   \n"));
    PersistentStoreVersionMonitor::report(QStringLiteral("runner refused cache.json"));
    PersistentStoreVersionMonitor::report(QStringLiteral("  runner refused cache.json \n"));
    PersistentStoreVersionMonitor::report(QStringLiteral("runner refused run_state.json"));
    ASSERT_TRUE(test::waitUntil([this] { return announced.size() >= 2; }));
    test::processEvents(50);
    EXPECT_EQ(announced,
        (QStringList{QStringLiteral("runner refused cache.json"), QStringLiteral("runner refused run_state.json")}));
    EXPECT_EQ(loggedRefusals().size(), 2);
}
