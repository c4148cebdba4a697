#include "Settings/AlbumRegroupActions.h"
#include "MusicAutomation/RegroupError.h"
#include "platform/AlertPresenter.h"
#include "support/LogWatch.h"
#include "support/RecordingAlertPresenter.h"
#include "support/TestSupport.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>

using namespace sorvi;

namespace {

QStringList lines(const QString& prefix, int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << prefix + QString::number(i);
    return list;
}

struct SummaryCase
{
    const char* name;
    RegroupReport report;
    QString message;
    QString logLine;
};

} // namespace

TEST(AlbumRegroupSummary, MessageAndLogLineFollowTheReport)
{
    const QString noSplit = QStringLiteral("No split albums needed regrouping.");
    const QString libraryScope
        = QStringLiteral("No songs were selected in Music, so the whole library was checked for split albums.");
    const SummaryCase cases[] = {
        {"whole library, nothing split", {0, 0, 0, 4, {}, {}, QStringLiteral("library")}, noSplit + '\n' + libraryScope,
            QStringLiteral("[CompilationNudge] source=library albums=0 tracks=0 merged=0 unsplit=4 skipped=0 ")},
        {"selection never names the library scope", {3, 17, 2, 0, {}, {}, QStringLiteral("selection")},
            QStringLiteral("Regrouped 3 split albums (17 tracks); 2 now show as one album in Music. Compilation flags "
                           "were restored and checked."),
            QStringLiteral("source=selection albums=3 tracks=17 merged=2 unsplit=0 skipped=0 Regrouped 3")},
        {"seven skipped lists the first five", {1, 2, 1, 0, lines("skip ", 7), {}, QStringLiteral("write")},
            QStringLiteral("Regrouped 1 split albums (2 tracks); 1 now show as one album in Music. Compilation flags "
                           "were restored and checked.\nSkipped or failed: 7.\nskip 1\nskip 2\nskip 3\nskip 4\nskip 5"),
            QStringLiteral("skipped=7 Regrouped 1")},
        {"notes after skipped, five at most",
            {0, 0, 0, 0, {QStringLiteral("a %2 b")}, lines("note ", 6), QStringLiteral("selection")},
            noSplit + QStringLiteral("\nSkipped or failed: 1.\na %2 b\nnote 1\nnote 2\nnote 3\nnote 4\nnote 5"),
            QStringLiteral("skipped=1 No split")},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogWatch log;
        EXPECT_EQ(regroupSummaryMessage(c.report), c.message);
        EXPECT_TRUE(log.text().contains(c.logLine)) << log.text().toStdString();
    }
}

TEST(AlbumRegroupSummary, AFailedRegroupBecomesItsMessageAndIsLogged)
{
    test::LogWatch log;
    const QString message = runRegroup([]() -> RegroupReport { throw RegroupError::message("Music is busy."); });
    EXPECT_EQ(message, QStringLiteral("Album regroup failed: Music is busy."));
    EXPECT_TRUE(log.text().contains(QStringLiteral("[CompilationNudge] Album regroup failed: Music is busy.")));

    EXPECT_EQ(runRegroup([] {
        return RegroupReport{0, 0, 0, 0, {}, {}, QStringLiteral("selection")};
    }),
        QStringLiteral("No split albums needed regrouping."));
}

TEST(AlbumRegroupSummary, AutomaticOutcomesAreLoggedUnderTheirSourceWord)
{
    test::LogWatch log;
    EXPECT_EQ(logAutomaticRegroupResult(
                  QStringLiteral("AutoAfterRun"), RegroupReport{0, 0, 0, 0, {}, {}, QStringLiteral("write")}),
        std::nullopt);
    EXPECT_EQ(logAutomaticRegroupResult(QStringLiteral("AutoAfterDirtyRepair"),
                  std::make_exception_ptr(RegroupError::message("Music is busy."))),
        QStringLiteral("Music is busy."));
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("[CompilationNudge][AutoAfterRun] No split albums needed regrouping.")));
    EXPECT_TRUE(text.contains(QStringLiteral("[CompilationNudge][AutoAfterDirtyRepair] Music is busy.")));
    // The report's own line comes first.
    EXPECT_LT(text.indexOf(QStringLiteral("source=write")), text.indexOf(QStringLiteral("[AutoAfterRun]")));
}

TEST(QuickRegroup, ASecondPressWhileInFlightDoesNothingAndTheAlertFreesTheNext)
{
    test::RecordingAlertPresenter alerts;
    std::atomic<int> regroups = 0;
    QSemaphore release;
    setQuickRegroupCall([&] {
        ++regroups;
        release.acquire();
        return RegroupReport{2, 5, 2, 0, {}, {}, QStringLiteral("selection")};
    });

    startQuickRegroup();
    startQuickRegroup();
    EXPECT_TRUE(quickRegroupInFlight());
    release.release();
    ASSERT_TRUE(test::waitUntil([&] { return alerts.shown.size() == 1; }));
    EXPECT_FALSE(quickRegroupInFlight());
    EXPECT_EQ(regroups.load(), 1);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Regroup albums"));
    EXPECT_TRUE(alerts.shown[0].informativeText.startsWith(QStringLiteral("Regrouped 2 split albums (5 tracks)")));
    EXPECT_EQ(alerts.shown[0].buttons, QStringList{QStringLiteral("OK")});

    startQuickRegroup();
    release.release();
    ASSERT_TRUE(test::waitUntil([&] { return alerts.shown.size() == 2; }));
    EXPECT_EQ(regroups.load(), 2);

    setQuickRegroupCall({});
}

TEST(AutomaticRegroupTrigger, AnEmptyListNeitherRegroupsNorAnswers)
{
    bool answered = false;
    test::LogWatch log;
    triggerAlbumRegroup({}, QStringLiteral("AutoAfterRun"), [&](std::optional<QString>) { answered = true; });
    test::processEvents(300);
    EXPECT_FALSE(answered);
    EXPECT_FALSE(log.text().contains(QStringLiteral("[CompilationNudge]")));
}
