#include "Common/AppLog.h"
#include "Common/AppSupport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using sorvi::AppLog;

namespace {

QString base64Json(const QJsonObject& object)
{
    return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64());
}

QJsonObject decodePayload(const QString& line)
{
    const QString payload = line.mid(line.indexOf(QLatin1Char('|')) + 1);
    return QJsonDocument::fromJson(QByteArray::fromBase64(payload.toLatin1())).object();
}

class AppLogFile : public ::testing::Test
{
protected:
    void SetUp() override { QFile::remove(AppLog::logFileURL()); }

    QString written()
    {
        AppLog::flush();
        QFile file(AppLog::logFileURL());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QString::fromUtf8(file.readAll());
    }

    sorvi::test::FakeClock clock; // 2026-03-01T08:05:09.042Z
};

} // namespace

TEST_F(AppLogFile, LivesInLogsFolderOfApplicationSupport)
{
    EXPECT_EQ(AppLog::logFileURL(), sorvi::appSupportDirectory() + QStringLiteral("/Logs/app.log"));
}

TEST_F(AppLogFile, StampsEveryPieceOfAMessageWithOneStamp)
{
    struct Case
    {
        QString message;
        QString expected;
    };
    const QString p = QStringLiteral("[2026-03-01T08:05:09.042Z] ");
    const Case cases[] = {
        {QString(), p + QStringLiteral("\n")},
        {QStringLiteral("plain"), p + QStringLiteral("plain\n")},
        {QStringLiteral("a\r\nb"), p + QStringLiteral("a\n") + p + QStringLiteral("\n") + p + QStringLiteral("b\n")},
        {QStringLiteral("ends\n"), p + QStringLiteral("ends\n") + p + QStringLiteral("\n")},
        {QStringLiteral("x") + QChar(0x2028) + QStringLiteral("y") + QChar(0x0085) + QStringLiteral("z"),
            p + QStringLiteral("x\n") + p + QStringLiteral("y\n") + p + QStringLiteral("z\n")},
        {QStringLiteral("日本語のタイトル"), p + QStringLiteral("日本語のタイトル\n")},
    };
    for (const Case& c : cases) {
        QFile::remove(AppLog::logFileURL());
        AppLog::write(c.message);
        EXPECT_EQ(written(), c.expected) << c.message.toStdString();
    }
}

TEST_F(AppLogFile, KeepsCallOrderAcrossThreadsAndRedactsBeforeWriting)
{
    AppLog::write(QStringLiteral("first password=hunter2"));
    AppLog::write(QStringLiteral("second"));
    const QString text = written();
    EXPECT_LT(text.indexOf(QStringLiteral("first")), text.indexOf(QStringLiteral("second")));
    EXPECT_FALSE(text.contains(QStringLiteral("hunter2")));
    EXPECT_TRUE(text.contains(QStringLiteral("password=<redacted>")));
}

TEST(AppLogRedact, AppliesTheRewrites)
{
    struct Case
    {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        {"Authorization: Bearer abc.def-123", "Authorization: <redacted>"},
        // A header's whole value, whatever scheme words lead it.
        {"Authorization: Bearer Bearer abc.def-123", "Authorization: <redacted>"},
        {"authorization=Basic dXNlcjpwYXNz rest", "authorization=<redacted> rest"},
        {"{\"Authorization\": \"Basic dXNlcjpwYXNz\"}", "{\"Authorization\": \"<redacted>\"}"},
        {"sent Bearer Bearer abc.def-123 then", "sent Bearer <redacted> then"},
        {"header bEaReR xyz, next", "header Bearer <redacted>, next"},
        {"get https://api.example.com/v1/items?token=abc&x=1 done",
            "get https://api.example.com/v1/items?<redacted> done"},
        {"https://user:pa55@host.example/path?q=1", "https://<redacted>@host.example/path?<redacted>"},
        {"password = s3cret; rest", "password = <redacted>; rest"},
        {"API-KEY:xyz,other", "API-KEY:<redacted>,other"},
        // JSON and dictionary keys with quoted values, blanks and all: the
        // quotes stay, so JSON stays JSON.
        {"{\"token\":\"abc\"}", "{\"token\":\"<redacted>\"}"},
        {"{\"token\": \"abc def\", \"n\": 1}", "{\"token\": \"<redacted>\", \"n\": 1}"},
        {"{\"token\": \"a\\\"b, c\", \"n\": 1}", "{\"token\": \"<redacted>\", \"n\": 1}"},
        {"{'api_key': 'k-1 2'}", "{'api_key': '<redacted>'}"},
        {"{\"token_type\": \"bearer\"}", "{\"token_type\": \"bearer\"}"},
        {"nothing secret here", "nothing secret here"},
        {"key -----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\nabc\n-----END EC PRIVATE KEY----- tail", "key <redacted> tail"},
        // Upper case, and text beyond ASCII, reach every pattern alike.
        {"GET HTTPS://USER:PW@HOST.EXAMPLE/ TOKEN=abc", "GET HTTPS://<redacted>@HOST.EXAMPLE/ TOKEN=<redacted>"},
        {"東京 https://x.example/a?b=1 password=pw", "東京 https://x.example/a?<redacted> password=<redacted>"},
        // Letters beyond ASCII whose case folding is an ASCII letter spell
        // the words too (U+017F is s, U+212A is k).
        {"曲 \u017Fecret=abc", "曲 \u017Fecret=<redacted>"},
        {"曲 API_\u212AEY: xyz", "曲 API_\u212AEY: <redacted>"},
        {"曲 beare\u0280 xyz token", "曲 beare\u0280 xyz token"},
        // Keys of the common providers and JSON Web Tokens by their shape,
        // wherever they stand; look-alikes stay.
        {"key sk-abcdefghijklmnop1234 then", "key <redacted> then"},
        {"OPENAI=sk-proj-AbCdEf0123456789_xyz-QRS.", "OPENAI=<redacted>."},
        {"gh ghp_0123456789abcdefABCDEFghij github_pat_11ABCDEFG0123456789_abcdefghij", "gh <redacted> <redacted>"},
        {"slack xoxb-123456789012-abcdefGHIJ aws AKIAIOSFODNN7EXAMPLE", "slack <redacted> aws <redacted>"},
        {"signed eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ4In0.c2ln.", "signed <redacted>."},
        {"task-0123456789abcdefghij desk sk-short AKIAIOSFODNN7EXAMPLES eyJhbGciOiJIUzI1NiJ9.notajwt.x",
            "task-0123456789abcdefghij desk sk-short AKIAIOSFODNN7EXAMPLES eyJhbGciOiJIUzI1NiJ9.notajwt.x"},
        // A cookie header's whole value, quoted or not.
        {"send: Cookie: session=abc123; theme=dark", "send: Cookie: <redacted>"},
        {"{'Cookie': 'session=abc123', 'n': 1}", "{'Cookie': '<redacted>', 'n': 1}"},
        // The response of a Digest header; a response elsewhere stays.
        {"Authorization: Digest username=\"u\", nonce=\"n\", response=\"6629fae4\", opaque=\"o\"",
            "Authorization: <redacted>, nonce=\"n\", response=\"<redacted>\", opaque=\"o\""},
        {"WWW-Authenticate: digest realm=r, response=6629fae4, x",
            "WWW-Authenticate: digest realm=r, response=<redacted>, x"},
        {"server response=\"OK\"", "server response=\"OK\""},
    };
    // Blanks ahead move every word across the places the scan takes
    // together.
    for (const Case& c : cases) {
        for (qsizetype blanks = 0; blanks <= 16; ++blanks) {
            const QString ahead(blanks, QLatin1Char(' '));
            EXPECT_EQ(AppLog::redact(ahead + QString::fromUtf8(c.input)), ahead + QString::fromUtf8(c.expected))
                << blanks << " " << c.input;
        }
    }
}

TEST(AppLogRedact, SecretsHandedToChildrenAreRedactedByValue)
{
    // A credential of no shape the rules know.
    const QString token = QStringLiteral("Zm9vYmFyYmF6cXV4MTIzNDU2");
    EXPECT_EQ(AppLog::redact(QStringLiteral("echo ") + token), QStringLiteral("echo ") + token);
    AppLog::addSecret(token);
    AppLog::addSecret(QStringLiteral("short")); // would blank out ordinary words
    EXPECT_EQ(AppLog::redact(QStringLiteral("echo ") + token + QStringLiteral(" twice ") + token),
        QStringLiteral("echo <redacted> twice <redacted>"));
    EXPECT_EQ(AppLog::redact(QStringLiteral("a short word")), QStringLiteral("a short word"));
}

TEST(AppLogRedact, KeepsLineBreaks)
{
    EXPECT_EQ(AppLog::redact(QStringLiteral("a token=1\nb\r\n")), QStringLiteral("a token=<redacted>\nb\r\n"));
}

TEST(AppLogRedact, RedactsPayloadLinesByKeyAndSortsKeys)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("b"), 2);
    payload.insert(QStringLiteral("api_key"), QJsonArray{1, 2});
    payload.insert(QStringLiteral("a"), QJsonObject{{"note", "see https://x.example/p?id=5 now"}});
    const QString line = QStringLiteral("ISSUE|") + base64Json(payload);

    const QString redacted = AppLog::redact(line);
    ASSERT_TRUE(redacted.startsWith(QStringLiteral("ISSUE|")));
    const QByteArray json = QByteArray::fromBase64(redacted.mid(6).toLatin1());
    EXPECT_EQ(
        json, QByteArray(R"({"a":{"note":"see https://x.example/p?<redacted> now"},"api_key":"<redacted>","b":2})"));
}

TEST(AppLogRedact, PayloadKeysOfEverySecretShapeAreRedacted)
{
    QJsonObject payload;
    for (const char* key :
        {"access_token", "apiKey", "x-api-key", "Authorization", "private_key", "client_secret", "Set-Cookie"})
        payload.insert(QString::fromLatin1(key), QStringLiteral("value"));
    payload.insert(QStringLiteral("title"), QStringLiteral("夜に駆ける"));
    const QJsonObject result = decodePayload(AppLog::redact(QStringLiteral("UPDATEDWRITE|") + base64Json(payload)));
    for (auto it = result.constBegin(); it != result.constEnd(); ++it) {
        if (it.key() == u"title")
            EXPECT_EQ(it.value().toString(), QStringLiteral("夜に駆ける"));
        else
            EXPECT_EQ(it.value().toString(), QStringLiteral("<redacted>")) << it.key().toStdString();
    }
}

TEST(AppLogRedact, LinesThatAreNotPayloadsOnlyGetTheRewrites)
{
    const QString bareString = QString::fromLatin1(QByteArray("\"token=abc\"").toBase64());
    const QString notBase64 = QStringLiteral("token=abc !!");
    struct Case
    {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        // A bare JSON string is no object or array: left undecoded.
        {QStringLiteral("ISSUE|") + bareString, QStringLiteral("ISSUE|") + bareString},
        {QStringLiteral("ISSUE|") + notBase64, QStringLiteral("ISSUE|token=<redacted> !!")},
        {QStringLiteral("issue|token=abc"), QStringLiteral("issue|token=<redacted>")},
        {QStringLiteral("WARN ISSUE|token=abc"), QStringLiteral("WARN ISSUE|token=<redacted>")},
        {QStringLiteral("INFO|ISSUE|token=abc"), QStringLiteral("INFO|ISSUE|token=<redacted>")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppLog::redact(c.input), c.expected) << c.input.toStdString();
}

TEST_F(AppLogFile, DiagnosticEventsCarryFixedMembersAndRedactedFields)
{
    QJsonObject fields;
    fields.insert(QStringLiteral("event"), QStringLiteral("caller"));
    fields.insert(QStringLiteral("schema"), 7);
    fields.insert(QStringLiteral("token_count"), 3);
    fields.insert(QStringLiteral("url"), QStringLiteral("https://h.example/a?b=c"));
    fields.insert(QStringLiteral("count"), 12);
    AppLog::diagnostic(QStringLiteral("runner_start"), QStringLiteral("op-1"), fields);

    const QString line = written();
    const QString prefix = QStringLiteral("[2026-03-01T08:05:09.042Z] APP_DIAGNOSTIC|");
    ASSERT_TRUE(line.startsWith(prefix)) << line.toStdString();
    const QString json = line.mid(prefix.size()).trimmed();
    EXPECT_TRUE(json.startsWith(
        QStringLiteral(R"({"count":12,"event":"runner_start","operation_id":"op-1",)"
                       R"("schema":1,"token_count":"<redacted>","url":"https://h.example/a?<redacted>)")))
        << json.toStdString();
    EXPECT_FALSE(json.contains(QStringLiteral("b=c")));
}

TEST_F(AppLogFile, AppLogDiagnosticLinesStayJsonWhateverTheirFieldsHold)
{
    // Each value once made the line's own rewrites eat a quote or a brace.
    const QJsonObject cases[] = {
        {{"api_key", "k-1"}},
        {{"Authorization", "Basic dXNlcjpwYXNz"}, {"x", 1}},
        {{"note", "password=pw"}},
        {{"note", "token: abc, more"}, {"z", true}},
        {{"url", "http://host.example"}, {"who", "a:b@c"}},
        {{"cookie", "session=abc"}, {"header", "Cookie: session=abc"}},
        {{"text", "line\nbreak \"quoted\" {brace}"}},
    };
    for (const QJsonObject& fields : cases) {
        QFile::remove(AppLog::logFileURL());
        AppLog::diagnostic(QStringLiteral("repair_lookup_start"), QStringLiteral("op-1"), fields);
        const QString line = written().trimmed();
        const qsizetype at = line.indexOf(QLatin1String(AppLog::DiagnosticPrefix));
        ASSERT_GT(at, 0) << line.toStdString();
        QJsonParseError error{};
        const QJsonDocument document
            = QJsonDocument::fromJson(line.mid(at + qsizetype(strlen(AppLog::DiagnosticPrefix))).toUtf8(), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        const QJsonObject logged = document.object();
        EXPECT_EQ(logged.value("event"), QJsonValue("repair_lookup_start"));
        for (auto it = fields.begin(); it != fields.end(); ++it)
            EXPECT_TRUE(logged.contains(it.key())) << line.toStdString();
        EXPECT_EQ(logged.value("api_key").toString("<redacted>"), QStringLiteral("<redacted>"));
        EXPECT_FALSE(line.contains(QLatin1String("pw\"")) || line.contains(QLatin1String("k-1"))
            || line.contains(QLatin1String("dXNlcjpwYXNz")) || line.contains(QLatin1String("session=abc")))
            << line.toStdString();
    }
}

TEST(AppLogFailure, UnwritableLogReportsOnStandardErrorAndCarriesOn)
{
    // The log folder is replaced by a file, so opening app.log fails.
    const QString logs = sorvi::appSupportDirectory() + QStringLiteral("/Logs");
    AppLog::logFileURL();
    QDir(logs).removeRecursively();
    QFile blocker(logs);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    testing::internal::CaptureStderr();
    AppLog::write(QStringLiteral("lost"));
    AppLog::flush();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[Sorvi] AppLog write failed: "), std::string::npos);

    QFile::remove(logs);
    QDir().mkpath(logs);
}

// A lone surrogate (half an emoji cut off by a truncation) before, inside or
// after a secret must not keep the secret out of reach of the rewrites.
TEST(AppLogRedact, IllFormedTextNeverShieldsASecret)
{
    const QString high(QChar(0xD83D));
    const QString low(QChar(0xDE00));
    struct Case
    {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {high + QStringLiteral("Bearer abc123"), high + QStringLiteral("Bearer <redacted>")},
        {QStringLiteral("Bearer ab") + high + QStringLiteral("c123 tail"), QStringLiteral("Bearer <redacted> tail")},
        {QStringLiteral("Bearer abc123 ") + low, QStringLiteral("Bearer <redacted> ") + low},
        {low + QStringLiteral("get https://h.example/p?token=abc"),
            low + QStringLiteral("get https://h.example/p?<redacted>")},
        {QStringLiteral("https://h.example/p?x=1") + high + QStringLiteral("&k=2 end"),
            QStringLiteral("https://h.example/p?<redacted> end")},
        {QStringLiteral("https://h.example/p?x=1 ") + high, QStringLiteral("https://h.example/p?<redacted> ") + high},
        {high + QStringLiteral("https://user:pa55@host.example/x"),
            high + QStringLiteral("https://<redacted>@host.example/x")},
        {QStringLiteral("https://user:pa") + low + QStringLiteral("55@host.example/x"),
            QStringLiteral("https://<redacted>@host.example/x")},
        {QStringLiteral("https://user:pa55@host.example/x ") + low,
            QStringLiteral("https://<redacted>@host.example/x ") + low},
        {high + QStringLiteral("password = s3cret; rest"), high + QStringLiteral("password = <redacted>; rest")},
        {QStringLiteral("token=s3") + high + QStringLiteral("cret, rest"), QStringLiteral("token=<redacted>, rest")},
        {QStringLiteral("api_key: abc ") + high, QStringLiteral("api_key: <redacted> ") + high},
        {low + QStringLiteral("-----BEGIN PRIVATE KEY-----\nMII\n-----END PRIVATE KEY-----"),
            low + QStringLiteral("<redacted>")},
        {QStringLiteral("-----BEGIN PRIVATE KEY-----\nMI") + high + QStringLiteral("I\n-----END PRIVATE KEY----- x"),
            QStringLiteral("<redacted> x")},
        {QStringLiteral("-----BEGIN PRIVATE KEY-----\nMII\n-----END PRIVATE KEY-----") + high,
            QStringLiteral("<redacted>") + high},
        // Not a payload once the text after the bar is ill-formed: rewrites.
        {QStringLiteral("ISSUE|") + high + QStringLiteral("token=abc"),
            QStringLiteral("ISSUE|") + high + QStringLiteral("token=<redacted>")},
        // A well-formed pair is left alone.
        {QStringLiteral("\U0001F600 token=abc"), QStringLiteral("\U0001F600 token=<redacted>")},
        // Nothing to rewrite: the text comes back as it was, halves and all.
        {QStringLiteral("plain ") + high + QStringLiteral(" text ") + low,
            QStringLiteral("plain ") + high + QStringLiteral(" text ") + low},
        {low + QStringLiteral("GET https://h.example/p ") + high,
            low + QStringLiteral("GET https://h.example/p ") + high},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppLog::redact(c.input), c.expected) << c.input.toStdString();
}

TEST(AppLogRedact, IllFormedTextInsidePayloadsNeverShieldsASecret)
{
    // JSON escapes carry the lone surrogates into decoded strings and keys.
    const QByteArray json
        = R"({"note":"token=abc \ud83d","api_key\ud83d":"s3cret","url":"\ude00https://u:pw@h.example/x?q=1"})";
    const QString line = QStringLiteral("DRYRESOLVE|") + QString::fromLatin1(json.toBase64());
    const QString redacted = AppLog::redact(line);
    ASSERT_TRUE(redacted.startsWith(QStringLiteral("DRYRESOLVE|")));
    const QByteArray decoded = QByteArray::fromBase64(redacted.mid(11).toLatin1());
    for (const char* secret : {"abc", "s3cret", "pw", "q=1"})
        EXPECT_FALSE(decoded.contains(secret)) << secret << " in " << decoded.toStdString();
    EXPECT_EQ(decoded.count("<redacted>"), 4) << decoded.toStdString();
}
