// Share records: the recording rule of the evidence, the example a change
// gives, the run report, the caption and the artwork addresses.
#include "Sharing/RunShareReport.h"
#include "ShareTestSupport.h"
#include "Sharing/RunShareHistoryStore.h"
#include "Sharing/ShareTexts.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::shareEventLine;
using test::shareWrite;

const QString kPid = QStringLiteral("00000000000000AB");

RunShareEvidence record(const QList<QJsonObject>& events)
{
    RunShareEvidence evidence;
    bool succeeded = false;
    bool cancelled = false;
    for (const QJsonObject& event : events)
        RunShareHistoryStore::parseRunLog(
            QStringLiteral("[t] ") + shareEventLine("UPDATEDWRITE|", event), succeeded, cancelled, evidence);
    return evidence;
}

TEST(RunShareEvidence, RecordingRule)
{
    const QJsonObject a{{"title", "a"}};
    const QJsonObject b{{"title", "b"}};
    const QJsonObject c{{"title", "c"}};
    struct Case
    {
        const char* name;
        QList<QJsonObject> events;
        qsizetype changes;
    };
    const QList<Case> refused = {
        {"fifteen digits", {shareWrite(QStringLiteral("00000000000000A"), a, b)}, 0},
        {"not hexadecimal", {shareWrite(QStringLiteral("00000000000000AG"), a, b)}, 0},
        {"no after snapshot", {QJsonObject{{"pid", kPid}, {"regroupBefore", a}}}, 0},
        {"a number in a snapshot", {shareWrite(kPid, a, QJsonObject{{"title", 3}})}, 0},
        {"no pid", {QJsonObject{{"regroupBefore", a}, {"regroupAfter", b}}}, 0},
        {"only the pid and snapshots", {shareWrite(kPid, a, b)}, 1},
    };
    for (const Case& c : refused)
        EXPECT_EQ(record(c.events).changes.size(), c.changes) << c.name;

    // One track written in lower then upper case: one change, first before,
    // latest after, identifiers kept until replaced, the latest time.
    QJsonObject first = shareWrite(kPid.toLower(), a, b, 10);
    first.insert(QStringLiteral("shareISRC"), QStringLiteral("ISRC1"));
    first.insert(QStringLiteral("shareArtworkURL"), QStringLiteral("https://art/1"));
    QJsonObject second = shareWrite(kPid, b, c);
    second.insert(QStringLiteral("shareCatalogID"), QStringLiteral("cat"));
    second.insert(QStringLiteral("shareArtworkURL"), QStringLiteral("https://art/2"));
    const RunShareEvidence evidence = record({first, second});
    ASSERT_EQ(evidence.changes.keys(), QStringList{kPid});
    const RunShareEvidence::Change change = evidence.changes.value(kPid);
    EXPECT_EQ(change.before.value(QStringLiteral("title")), QStringLiteral("a"));
    EXPECT_EQ(change.after.value(QStringLiteral("title")), QStringLiteral("c"));
    EXPECT_EQ(change.isrc, QStringLiteral("ISRC1"));
    EXPECT_EQ(change.catalogID, QStringLiteral("cat"));
    EXPECT_EQ(change.artworkURL, QStringLiteral("https://art/2"));
    EXPECT_EQ(change.updatedAt, 0) << "the import's time for an event without one";
}

TEST(RunShareEvidence, ArtworkLinesNeedFourPartsAndNames)
{
    RunShareEvidence evidence;
    bool succeeded = false;
    bool cancelled = false;
    for (const char* line : {"x ARTWORK|https://a/1|T|A|B", "ARTWORK|https://a/2|T|A", "ARTWORK|https://a/3|T|A|B|C",
             "ARTWORK|https://a/4|T|A|", "ARTWORK|https://a/5|U|A|B", "ARTWORK|https://a/6|U|A|B"})
        RunShareHistoryStore::parseRunLog(QString::fromLatin1(line), succeeded, cancelled, evidence);
    const QMap<QString, QString> expected{
        {shareNameKey("T", "A", "B"), "https://a/1"}, {shareNameKey("U", "A", "B"), "https://a/6"}};
    EXPECT_EQ(evidence.artworkByNames, expected);
    EXPECT_FALSE(succeeded);
    RunShareHistoryStore::parseRunLog(
        QStringLiteral("[t] INFO: Run exited with code 0; automation children cleaned up."), succeeded, cancelled,
        evidence);
    RunShareHistoryStore::parseRunLog(
        QStringLiteral("[t] INFO: Runner outcome=cancelled, exit_code=0, run_id=1"), succeeded, cancelled, evidence);
    EXPECT_TRUE(succeeded);
    EXPECT_TRUE(cancelled);
}

RunShareEvidence::Change change(QMap<QString, QString> before, QMap<QString, QString> after)
{
    return RunShareEvidence::Change{std::move(before), std::move(after), {}, {}, {}, 5};
}

TEST(RunShareReport, ExampleFieldChoice)
{
    struct Case
    {
        const char* name;
        RunShareEvidence::Change change;
        bool shareable;
        std::optional<QString> field;
    };
    const QList<Case> cases = {
        {"empty title filled", change({{"title", ""}}, {{"title", "T"}}), true, std::nullopt},
        {"trailing white space", change({{"title", "T "}}, {{"title", "T"}}), true, QStringLiteral("title")},
        {"only sort album", change({{"title", "T"}, {"sort_album", "a"}}, {{"title", "T"}, {"sort_album", "b"}}), true,
            QStringLiteral("sort_album")},
        {"artist before composer", change({{"composer", "c"}, {"artist", "a"}}, {{"composer", "d"}, {"artist", "b"}}),
            true, QStringLiteral("artist")},
        {"blank title then a later field",
            change({{"title", " "}, {"genre", "x"}, {"composer", "c"}},
                {{"title", "T"}, {"genre", "y"}, {"composer", "d"}}),
            true, QStringLiteral("composer")},
        {"not an example field", change({{"genre", "x"}}, {{"genre", "y"}}), false, std::nullopt},
        {"key only on one side", change({}, {{"title", "T"}}), false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasShareableChange(c.change), c.shareable) << c.name;
        const auto example = makeShareRestorationExample(kPid, {{kPid, c.change}}, {});
        EXPECT_EQ(example ? std::optional(example->field) : std::nullopt, c.field) << c.name;
    }
}

TEST(RunShareReport, ExamplesTakeNamesAndArtwork)
{
    RunShareEvidence::Change named = change({{"title", "old"}, {"artist", "A"}}, {{"title", "T"}, {"artist", "A"}});
    const QMap<QString, QString> artwork{{shareNameKey("T", "A", ""), "https://a/by-name"}};
    const auto byName = makeShareRestorationExample(kPid, {{kPid, named}}, artwork);
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->artworkURL, QStringLiteral("https://a/by-name")) << "a missing album is the empty text";
    EXPECT_EQ(byName->previousTitle, QStringLiteral("old"));
    EXPECT_EQ(byName->album, QString());
    named.artworkURL = QStringLiteral("https://a/own");
    EXPECT_EQ(makeShareRestorationExample(kPid, {{kPid, named}}, artwork)->artworkURL, QStringLiteral("https://a/own"));
    EXPECT_FALSE(makeShareRestorationExample(QStringLiteral("00000000000000FF"), {{kPid, named}}, artwork));

    ShareRestorationExample other = *byName;
    other.updatedAt += 1;
    EXPECT_FALSE(exampleArraysEqual({*byName}, {other}));
    other = *byName;
    other.artworkURL.reset();
    EXPECT_FALSE(exampleArraysEqual({*byName}, {other}));
    EXPECT_TRUE(exampleArraysEqual({}, {}));
    EXPECT_EQ(ShareRestorationExample::fromJson(byName->toJson()), byName);
    QJsonObject wrongType = byName->toJson();
    wrongType.insert(QStringLiteral("updatedAt"), QStringLiteral("5"));
    EXPECT_FALSE(ShareRestorationExample::fromJson(wrongType));
}

TEST(RunShareReport, RunReportSortsChangedTracks)
{
    const QString low = QStringLiteral("000000000000000A");
    const QMap<QString, RunShareEvidence::Change> changes{{kPid, change({{"title", "a"}}, {{"title", "b"}})},
        {low, change({{"title", ""}}, {{"title", "b"}})},
        {QStringLiteral("000000000000000B"), change({{"genre", "a"}}, {{"genre", "b"}})}};
    const QDateTime when = QDateTime::fromSecsSinceEpoch(100, Qt::UTC);
    const RunShareReport report = makeRunShareReport(true, when, changes, {});
    EXPECT_EQ(report.changedIDs, (QStringList{low, kPid}));
    EXPECT_EQ(report.changedTrackCount, 2);
    ASSERT_EQ(report.examples.size(), 1) << "the filled-in title counts but shows nothing";
    EXPECT_EQ(report.examples[0].id, kPid);
    EXPECT_FALSE(report.historical);
    EXPECT_EQ(report.completedAt, when);
    EXPECT_NE(makeRunShareReport(true, when, changes, {}).id, report.id);

    const RunShareReport preview = makeRunShareReport(false, when, changes, {});
    EXPECT_EQ(preview.changedTrackCount, 0);
    EXPECT_TRUE(preview.examples.isEmpty());
    EXPECT_TRUE(preview.changedIDs.isEmpty());
}

// A private language table whose caption puts the count mid-sentence.
class ShareCaption : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("SORVI_RESOURCES_DIR", resources.path().toUtf8());
        write(QStringLiteral("en"),
            R"({"share_caption":{"one":"Fixed %1 track, really","other":"Fixed %1 tracks, really"},
                "share_history_caption":"%1 so far","share_zero_caption":"none %1",
                "share_history_zero_caption":"ever %1","share_preview_caption":"would fix %1"})");
        write(QStringLiteral("ja"), R"({"share_caption":"%1 曲を修復"})");
    }
    void TearDown() override { qputenv("SORVI_RESOURCES_DIR", QByteArray(SORVI_TEST_RESOURCES_DIR)); }
    void write(const QString& code, const char* json)
    {
        const QString folder = resources.path() + QStringLiteral("/lproj/") + code + QStringLiteral(".lproj");
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/Localizable.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    QTemporaryDir resources;
};

TEST_F(ShareCaption, KeyTableAndFormat)
{
    struct Case
    {
        bool applied;
        qint64 count;
        bool historical;
        const char* key;
        const char* english;
    };
    const QList<Case> cases = {
        {false, 3, false, "preview_caption", "would fix 3"},
        {false, 0, true, "preview_caption", "would fix 0"},
        {true, 3, false, "caption", "Fixed 3 tracks, really"},
        {true, 1, false, "caption", "Fixed 1 track, really"},
        {true, 3, true, "history_caption", "3 so far"},
        {true, 0, false, "zero_caption", "none 0"},
        {true, 0, true, "history_zero_caption", "ever 0"},
    };
    const QString site = QLatin1Char('\n') + productWebAddress().toString();
    for (const Case& c : cases) {
        RunShareReport report;
        report.applied = c.applied;
        report.changedTrackCount = c.count;
        report.historical = c.historical;
        EXPECT_EQ(shareCaptionKey(report), QLatin1String(c.key));
        EXPECT_EQ(shareCaption(report, QStringLiteral("en")), QString::fromUtf8(c.english) + site) << c.key;
    }
    RunShareReport run;
    run.applied = true;
    run.changedTrackCount = 12;
    EXPECT_EQ(shareCaption(run, QStringLiteral("ja")), QStringLiteral("12 曲を修復") + site);
    run.historical = true;
    EXPECT_EQ(shareCaption(run, QStringLiteral("ja")), QStringLiteral("12 so far") + site) << "English fallback";
    EXPECT_TRUE(productWebAddress().scheme() == QLatin1String("https"));
    EXPECT_EQ(localizedShareString(QStringLiteral("nowhere"), QStringLiteral("ja")), QStringLiteral("share_nowhere"));
}

TEST(ShareArtworkURL, Normalisation)
{
    test::ScopedInfoDictionary info([] {
        QVariantMap dictionary = platform::infoDictionary();
        dictionary.insert(QString::fromLatin1(platform::InfoKey::CatalogArtworkHost), QStringLiteral("Art.Example"));
        return dictionary;
    }());
    struct Case
    {
        const char* text;
        std::optional<QString> key;
    };
    const QList<Case> cases = {
        {"https://is1.art.example/image/thumb/Music/ab/cd/100x100bb.jpg",
            QStringLiteral("https://is1.art.example/image/thumb/Music/ab/cd/")},
        {"https://IS1.ART.EXAMPLE/image/thumb/Music/ab/cd/600x600bb.png",
            QStringLiteral("https://is1.art.example/image/thumb/Music/ab/cd/")},
        {"https://art.example/covers/a%20b.jpg", QStringLiteral("https://art.example/covers/a%20b.jpg")},
        {"https://art.example/covers/東.jpg", QStringLiteral("https://art.example/covers/%E6%9D%B1.jpg")},
        {"https://art.example/covers/a b.jpg", std::nullopt},
        {"http://art.example/image/thumb/a/1.jpg", std::nullopt},
        {"https://fakeart.example/image/thumb/a/1.jpg", std::nullopt},
        {"https://art.example.evil/a.jpg", std::nullopt},
        {"not an address", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalizedArtworkURL(QString::fromUtf8(c.text)), c.key) << c.text;
}

TEST(SharePromptPolicy, StoredValues)
{
    test::ScopedUserDefaults defaults;
    const QString key = QString::fromLatin1(SharePromptPolicyKey);
    EXPECT_EQ(storedSharePromptPolicy(), SharePromptPolicy::always) << "missing";
    struct Case
    {
        const char* stored;
        SharePromptPolicy policy;
    };
    for (const Case& c : QList<Case>{{"never", SharePromptPolicy::never}, {"manualOnly", SharePromptPolicy::manualOnly},
             {"", SharePromptPolicy::always}, {"Never", SharePromptPolicy::always},
             {" never", SharePromptPolicy::always}}) {
        defaults->set(key, QString::fromLatin1(c.stored));
        EXPECT_EQ(storedSharePromptPolicy(), c.policy) << c.stored;
    }
}

} // namespace
} // namespace sorvi
