#include "Services/ExperienceReportSanitizer.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace sorvi {
namespace {

QJsonObject validReport()
{
    return QJsonObject{
        {"schema", 1},
        {"report_id", "1b4e28ba-2fa1-41d2-883f-0016d3cca427"},
        {"mode", "enhanced"},
        {"outcome", "manual_review"},
        {"reason_code", "ambiguous_match"},
        {"local", QJsonObject{{"title", "Song"}, {"artist", "Artist"}}},
        {"candidate", QJsonObject{{"album", "Album"}}},
        {"settings", QJsonObject{{"strict_id", true}, {"dry_run", false}, {"targets", QJsonArray{"ja", "ko"}}}},
        {"events", QJsonArray{QJsonObject{{"event", "lookup_end"}, {"duration_ms", 12.5}}}},
    };
}

QByteArray bytes(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

std::optional<QJsonObject> sanitize(const QJsonObject& report, const QString& version = QStringLiteral("2.1"),
    const QString& build = QStringLiteral("57"))
{
    const auto out = sanitizeExperienceReport(bytes(report), version, build);
    if (!out)
        return std::nullopt;
    return QJsonDocument::fromJson(*out).object();
}

using Mutation = std::function<void(QJsonObject&)>;

void setLocal(QJsonObject& report, const QString& key, const QJsonValue& value)
{
    QJsonObject local = report["local"].toObject();
    local[key] = value;
    report["local"] = local;
}

void setSettings(QJsonObject& report, const QString& key, const QJsonValue& value)
{
    QJsonObject settings = report["settings"].toObject();
    settings[key] = value;
    report["settings"] = settings;
}

void setEvent(QJsonObject& report, const QString& key, const QJsonValue& value)
{
    QJsonArray events = report["events"].toArray();
    QJsonObject event = events[0].toObject();
    event[key] = value;
    events[0] = event;
    report["events"] = events;
}

QJsonArray codes(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(QString(QChar(u'a' + i / 26)) + QChar(u'a' + i % 26));
    return list;
}

TEST(ExperienceReportSanitizerTest, RefusesReportsThatBreakARequiredRule)
{
    const struct
    {
        const char* name;
        Mutation mutate;
    } cases[] = {
        {"schema as a string", [](QJsonObject& r) { r["schema"] = "1"; }},
        {"schema as a boolean", [](QJsonObject& r) { r["schema"] = true; }},
        {"schema 2", [](QJsonObject& r) { r["schema"] = 2; }},
        {"uuid version 0", [](QJsonObject& r) { r["report_id"] = "1b4e28ba-2fa1-01d2-883f-0016d3cca427"; }},
        {"uuid version 9", [](QJsonObject& r) { r["report_id"] = "1b4e28ba-2fa1-91d2-883f-0016d3cca427"; }},
        {"uuid variant c", [](QJsonObject& r) { r["report_id"] = "1b4e28ba-2fa1-41d2-c83f-0016d3cca427"; }},
        {"uuid with a trailing line feed",
            [](QJsonObject& r) { r["report_id"] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427\n"; }},
        {"mode in other letter case", [](QJsonObject& r) { r["mode"] = "Enhanced"; }},
        {"unknown outcome", [](QJsonObject& r) { r["outcome"] = "resolved"; }},
        {"reason_code with a tab", [](QJsonObject& r) { r["reason_code"] = "a\tb"; }},
        {"reason_code with a web address", [](QJsonObject& r) { r["reason_code"] = "www.example.com"; }},
        {"reason_code upper case", [](QJsonObject& r) { r["reason_code"] = "Ambiguous"; }},
        {"reason_code with a trailing line feed", [](QJsonObject& r) { r["reason_code"] = "ambiguous\n"; }},
        {"local missing", [](QJsonObject& r) { r.remove("local"); }},
        {"candidate an array", [](QJsonObject& r) { r["candidate"] = QJsonArray{}; }},
        {"strict_id as 1", [](QJsonObject& r) { setSettings(r, "strict_id", 1); }},
        {"dry_run missing",
            [](QJsonObject& r) {
                QJsonObject s = r["settings"].toObject();
                s.remove("dry_run");
                r["settings"] = s;
            }},
        {"repeated target",
            [](QJsonObject& r) {
                setSettings(r, "targets", QJsonArray{"ja", "ja"});
            }},
        {"upper-case target", [](QJsonObject& r) { setSettings(r, "targets", QJsonArray{"JA"}); }},
        {"three-letter target", [](QJsonObject& r) { setSettings(r, "targets", QJsonArray{"jpn"}); }},
        {"target with a line feed", [](QJsonObject& r) { setSettings(r, "targets", QJsonArray{"ja\n"}); }},
        {"non-string target",
            [](QJsonObject& r) {
                setSettings(r, "targets", QJsonArray{"ja", 3});
            }},
        {"33 targets", [](QJsonObject& r) { setSettings(r, "targets", codes(33)); }},
        {"25 events",
            [](QJsonObject& r) {
                QJsonArray events;
                for (int i = 0; i < 25; ++i)
                    events.append(QJsonObject{{"event", "step"}});
                r["events"] = events;
            }},
        {"event name with an upper-case letter", [](QJsonObject& r) { setEvent(r, "event", "lookupEnd"); }},
        {"event without a name",
            [](QJsonObject& r) {
                r["events"] = QJsonArray{QJsonObject{{"stage", "lookup"}}};
            }},
        {"event not an object", [](QJsonObject& r) { r["events"] = QJsonArray{"lookup_end"}; }},
        {"events missing", [](QJsonObject& r) { r.remove("events"); }},
    };
    ASSERT_TRUE(sanitize(validReport()));
    for (const auto& c : cases) {
        QJsonObject report = validReport();
        c.mutate(report);
        EXPECT_FALSE(sanitize(report)) << c.name;
    }
    EXPECT_FALSE(sanitizeExperienceReport("not json", "1", "1"));
    EXPECT_FALSE(sanitizeExperienceReport("[]", "1", "1"));
}

TEST(ExperienceReportSanitizerTest, RebuildsTheReportFromTheAllowList)
{
    QJsonObject report = validReport();
    report["schema"] = 1.0;
    report["report_id"] = "1B4E28BA-2FA1-41D2-883F-0016D3CCA427";
    report["unknown"] = "x";
    setSettings(report, "extra", true);
    setSettings(report, "targets", QJsonArray{});
    setLocal(report, "comment", "not a track field");
    setEvent(report, "secret_sauce", 1);
    setEvent(report, "rollback_state", "exploded");
    report["reason_detail"] = "no single match";

    const auto out = sanitizeExperienceReport(bytes(report), QString(70, u'v'), QStringLiteral("57"));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
        QByteArray(R"({"app_build":"57","app_version":")") + QByteArray(64, 'v')
            + R"(","candidate":{"album":"Album"},"events":[{"duration_ms":12.5,"event":"lookup_end"}],)"
              R"("local":{"artist":"Artist","title":"Song"},"mode":"enhanced","outcome":"manual_review",)"
              R"("reason_code":"ambiguous_match","reason_detail":"no single match",)"
              R"("report_id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","schema":1,)"
              R"("settings":{"dry_run":false,"strict_id":true,"targets":[]}})");
}

TEST(ExperienceReportSanitizerTest, TrackFieldsFailAlone)
{
    const QString flag = QStringLiteral("\U0001F1EF\U0001F1F5"); // two scalars, one character
    const struct
    {
        const char* name;
        const char* field;
        QJsonValue value;
        bool kept;
    } cases[] = {
        {"512 scalars", "title", QString(512, u'a'), true},
        {"513 scalars", "title", QString(513, u'a'), false},
        {"flag counted by scalar", "title", QString(511, u'a') + flag, false},
        {"flag within the count", "title", QString(510, u'a') + flag, true},
        {"Hangul and kana", "title", QStringLiteral("사랑の歌"), true},
        {"line separator", "title", QStringLiteral("a\u2028b"), false},
        {"tab", "artist", QStringLiteral("a\tb"), false},
        {"zero-width joiner alone", "album", QStringLiteral("a\u200Db"), false},
        {"web address", "title", QStringLiteral("see https://example.com"), false},
        {"www address", "title", QStringLiteral("www.example.com"), false},
        {"e-mail address", "artist", QStringLiteral("me@example.org"), false},
        // Unicode properties: letters of any script are word characters,
        // and an ideographic space is white space.
        {"e-mail address in kanji", "artist", QStringLiteral("山田@例え.jp"), false},
        {"path after an ideographic space", "album", QStringLiteral("曲\u3000/home"), false},
        {"home path", "album", QStringLiteral("~/Music/song.mp3"), false},
        {"absolute folder", "album", QStringLiteral("in /media/music/ folder"), false},
        {"user folder", "album", QStringLiteral("(/home"), false},
        {"relative path", "album", QStringLiteral("x=../up"), false},
        {"drive path", "album", QStringLiteral("C:\\Music"), false},
        {"network path", "album", QStringLiteral("\\\\server\\share"), false},
        {"slash inside a name", "artist", QStringLiteral("AC/DC"), true},
        {"traceback", "title", QStringLiteral("Traceback (most recent call last)"), false},
        {"bearer token", "title", QStringLiteral("Authorization Bearer abc"), false},
        {"basic credential", "title", QStringLiteral("basic dXNlcjpwYXNz"), false},
        {"password assignment", "title", QStringLiteral("Password: hunter2"), false},
        {"api key assignment", "title", QStringLiteral("api-key=abc"), false},
        {"word alone", "title", QStringLiteral("Secret Garden"), true},
        {"PEM block", "title", QStringLiteral("-----BEGIN PRIVATE KEY"), false},
        {"GitHub token", "title", QStringLiteral("ghp_abcdefghijklmnop1234"), false},
        {"fine-grained token", "title", QStringLiteral("github_pat_abcdefghij_klmnop"), false},
        {"secret key", "title", QStringLiteral("sk-abcdefghijklmnop-12"), false},
        {"AWS key id", "title", QStringLiteral("AKIAABCDEFGHIJKLMNOP"), false},
        {"AWS prefix too long", "title", QStringLiteral("AKIAABCDEFGHIJKLMNOPQ"), true},
        {"JWT", "title", QStringLiteral("eyJhbGciOi.eyJzdWIiOi.c2ln"), false},
        {"protocol line", "title", QStringLiteral("x ISSUE|abc"), false},
        {"catalogue id with leading zeros", "track_id", QStringLiteral("00123"), true},
        {"catalogue id as a number", "track_id", 123, false},
        {"catalogue id of 25 digits", "artist_id", QString(25, u'1'), false},
        {"ISRC", "isrc", QStringLiteral("USRC17607839"), true},
        {"ISRC lower case", "isrc", QStringLiteral("usrc17607839"), false},
        {"fractional track number", "track_number", 3.5, false},
        {"track number", "track_number", 3, true},
        {"track number above the cap", "disc_number", 864001, false},
        {"fractional duration", "duration", 245.7, true},
        {"duration above the cap", "duration", 864000.5, false},
        {"negative duration", "duration", -1, false},
        {"number as a string", "track_count", QStringLiteral("3"), false},
        {"song link", "url", QStringLiteral("https://music.apple.com/jp/song/1234567890"), true},
        {"song link with a query", "url", QStringLiteral("https://music.apple.com/jp/song/1?i=2"), false},
        {"song link with a fragment", "url", QStringLiteral("https://music.apple.com/jp/song/1#x"), false},
        {"song link with a port", "url", QStringLiteral("https://music.apple.com:443/jp/song/1"), false},
        {"song link with user information", "url", QStringLiteral("https://u:p@music.apple.com/jp/song/1"), false},
        {"plain http", "url", QStringLiteral("http://music.apple.com/jp/song/1"), false},
        {"another host", "url", QStringLiteral("https://music.apple.com.evil.net/jp/song/1"), false},
        {"upper-case host", "url", QStringLiteral("https://MUSIC.apple.com/jp/song/1"), false},
        {"album path", "url", QStringLiteral("https://music.apple.com/jp/album/1"), false},
        {"25 digits", "url", QStringLiteral("https://music.apple.com/jp/song/") + QString(25, u'1'), false},
        {"link with a trailing line feed", "url", QStringLiteral("https://music.apple.com/jp/song/1\n"), false},
    };
    for (const auto& c : cases) {
        QJsonObject report = validReport();
        setLocal(report, QString::fromLatin1(c.field), c.value);
        const auto out = sanitize(report);
        ASSERT_TRUE(out) << c.name;
        const QJsonObject local = (*out)["local"].toObject();
        EXPECT_EQ(local.contains(QLatin1String(c.field)), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(local[QLatin1String(c.field)], c.value) << c.name;
        }
        EXPECT_EQ(local["title"].isString(), c.field != QLatin1String("title") || c.kept) << c.name;
    }
}

// The privacy patterns mean what they mean in ICU: a combining mark (Thai
// tone marks and vowels, Devanagari vowel signs and virama) is part of the
// word it follows, so no word boundary falls between a letter and its mark.
TEST(ExperienceReportSanitizerTest, PrivacyFilterReadsThaiDevanagariAndKoreanWordsAsICUDoes)
{
    struct Case
    {
        const char* text;
        bool kept;
    };
    const Case cases[] = {
        // An address whose local part or domain ends in a mark is an address.
        {"ชื่อที่@example.com", false},
        {"a@ตัวอย่าง.com", false},
        {"नमस्ते@example.com", false},
        {"सुरेश.कुमार@उदाहरण.com", false},
        {"사용자@example.com", false},
        // A secret word glued to the end of a word is no assignment of it.
        {"ที่token=x", true},
        {"नमस्तेtoken=x", true},
        {"토큰token=x", true},
        {"ที่ token=x", false},
        {"नमस्ते password: x", false},
        {"비밀 password=x", false},
        {"ที่Bearer x", true},
        {"ที่ Bearer x", false},
        // Plain text in each script stays.
        {"เพลงที่ฉันรัก", true},
        {"नमस्ते दुनिया", true},
        {"사랑해요 @ 서울", true},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(sanitizedString(QJsonValue(text), 512).has_value(), c.kept) << c.text;
        // A title is kept or dropped alone; the report stays.
        QJsonObject report = validReport();
        setLocal(report, "title", text);
        const auto out = sanitize(report);
        ASSERT_TRUE(out) << c.text;
        EXPECT_EQ((*out)["local"].toObject().contains("title"), c.kept) << c.text;
    }
}

TEST(ExperienceReportSanitizerTest, EventKeysFailAlone)
{
    QJsonObject report = validReport();
    report["events"] = QJsonArray{QJsonObject{
        {"event", "apply_end"},
        {"stage", "Write"},
        {"rollback_state", "not_written"},
        {"target", "jpn"},
        {"error_type", "OSError"},
        {"reason_detail", "see /tmp/x"},
        {"duration_ms", 86400001},
        {"candidate", QJsonObject{{"title", "T"}, {"path", "/x"}}},
        {"fields", QJsonArray{"title", "title", "bogus", "artist"}},
    }};
    const auto out = sanitize(report);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)["events"].toArray()[0].toObject(),
        (QJsonObject{{"event", "apply_end"}, {"rollback_state", "not_written"}, {"error_type", "OSError"},
            {"candidate", QJsonObject{{"title", "T"}}}, {"fields", QJsonArray{"title", "artist"}}}));

    setEvent(report, "fields", QJsonArray{"title", 1});
    EXPECT_FALSE(sanitize(report)->value("events").toArray()[0].toObject().contains("fields"));
}

TEST(ExperienceReportSanitizerTest, SizeLimitsCountTheRebuiltForm)
{
    // Everything in this report is kept, so the rebuilt form is the input
    // plus the version and build.
    QJsonObject report = validReport();
    const QString text(512, u'x');
    QJsonArray events;
    for (int i = 0; i < 24; ++i)
        events.append(QJsonObject{{"event", "step"},
            {"candidate", QJsonObject{{"title", text}, {"artist", text}, {"album", text}, {"composer", text}}}});
    report["events"] = events;
    const QStringList textFields{"title", "artist", "album", "album_artist", "composer", "genre", "work", "movement",
        "sort_name", "sort_artist", "sort_album", "sort_album_artist", "sort_composer"};
    for (const char* side : {"local", "candidate"}) {
        QJsonObject fields;
        for (const QString& field : textFields) {
            if (bytes(report).size() + 530 > 59500)
                break;
            fields[field] = text;
            report[QLatin1String(side)] = fields;
        }
    }
    report["reason_detail"] = "";
    // Event details take the rest down to what the report's own detail can fill.
    for (int i = 0; i < 24 && 59950 - bytes(report).size() > 512; ++i) {
        const qsizetype over = 59950 - bytes(report).size() - 256;
        QJsonObject event = events[i].toObject();
        event["reason_detail"] = QString(std::clamp<qsizetype>(over - 20, 0, 512), u'd');
        events[i] = event;
        report["events"] = events;
    }
    const qsizetype room = 59950 - bytes(report).size();
    ASSERT_TRUE(room >= 0 && room <= 512) << room;
    report["reason_detail"] = QString(room, u'r');
    ASSERT_EQ(bytes(report).size(), 59950);

    const auto small = sanitizeExperienceReport(bytes(report), QStringLiteral("1"), QStringLiteral("1"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), 59950 + qsizetype(sizeof(R"(,"app_build":"1","app_version":"1")") - 1));
    EXPECT_FALSE(sanitize(report, QString(64, u'9'), QString(32, u'9')));

    report["reason_detail"] = QString(room + 51, u'r');
    EXPECT_FALSE(sanitize(report, QStringLiteral("1"), QStringLiteral("1"))) << "over 60,000 bytes before parsing";
}

TEST(ExperienceReportSanitizerTest, StoredReportsKeepTheirOwnVersion)
{
    const auto stored = sanitizeExperienceReport(bytes(validReport()), QStringLiteral("2.1 (beta)"), "57");
    ASSERT_TRUE(stored);
    EXPECT_EQ(revalidateStoredReport(*stored), stored);

    for (const QString& version :
        {QStringLiteral("2.1/dev"), QStringLiteral(".2"), QStringLiteral("2.1~rc1"), QStringLiteral("")}) {
        const auto odd = sanitizeExperienceReport(bytes(validReport()), version, "57");
        ASSERT_TRUE(odd);
        EXPECT_FALSE(revalidateStoredReport(*odd)) << version.toStdString();
    }
    EXPECT_EQ(experienceReportID(*stored), QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427"));
    EXPECT_FALSE(experienceReportID(R"({"report_id":5})"));
}

} // namespace
} // namespace sorvi
