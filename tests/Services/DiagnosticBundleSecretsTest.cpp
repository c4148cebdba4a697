// Secrets a runner prints, followed to where they could leave the machine:
// the run log and an exported diagnostic bundle (whole logs and key-line
// extracts), payloads decoded; and the diagnostic events of the app log,
// which must stay JSON on the way.
#include "Common/AppLog.h"
#include "Runner/RunLog.h"
#include "Runner/Runner.h"
#include "Runner/RunnerTestSupport.h"
#include "Services/DiagnosticBundle.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

using test::EventRecorder;
using test::FakePrerequisites;
using test::FakeRunnerFolder;
using test::RecordingServices;

const QString kPayloadToken = QStringLiteral("eyJhbGciOiJFUzI1NiJ9.eyJpc3MiOiJQQVlMT0FEIn0.cGF5bG9hZC1zaWc");
const QString kBareToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJiYXJlIn0.YmFyZS1zaWduYXR1cmU");
const QStringList kKeyBody = {QStringLiteral("MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7"),
    QStringLiteral("VJTUt9Us8cKjMzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dVMvDu")};
const QStringList kProviderKeys = {QStringLiteral("sk-abcdefghijklmnop1234"),
    QStringLiteral("sk-proj-AbCdEf0123456789_xyz-QRS"), QStringLiteral("ghp_0123456789abcdefABCDEFghij"),
    QStringLiteral("xoxb-123456789012-abcdefGHIJ"), QStringLiteral("AKIAIOSFODNN7EXAMPLE")};
const QString kSession = QStringLiteral("s3ss10n-v4lue");
const QString kDigestResponse = QStringLiteral("6629fae49393a05397450978507c4ef1");

QJsonObject step(const char* key, const QString& value) { return {{QLatin1String(key), value}}; }

// Every secret the scenario prints.
QStringList secrets()
{
    return QStringList{kPayloadToken, kBareToken, kSession, kDigestResponse} + kKeyBody + kProviderKeys;
}

QJsonArray secretSteps()
{
    QJsonArray steps{
        step("line", QStringLiteral("[1/1] first track")),
        QJsonObject{{"event", "ISSUE"},
            {"payload",
                QJsonObject{{"pid", "00000000000000A1"}, {"title", QStringLiteral("東京")}, {"reason", "r"},
                    {"category", "c"}, {"note", QStringLiteral("signed with ") + kPayloadToken}}}},
        // A key printed as Python's logging prints it: one line at a time,
        // on standard error.
        step("stderr", QStringLiteral("WARNING: loaded key")),
        step("stderr", QStringLiteral("-----BEGIN PRIVATE KEY-----")),
    };
    for (const QString& line : kKeyBody)
        steps.append(step("stderr", line));
    steps.append(step("stderr", QStringLiteral("-----END PRIVATE KEY-----")));
    steps.append(step("line", QStringLiteral("INFO: after the key")));
    for (const QString& key : kProviderKeys)
        steps.append(step("line", QStringLiteral("INFO: provider key in use: ") + key));
    steps.append(step("line", QStringLiteral("INFO: catalogue token ") + kBareToken));
    steps.append(step("line", QStringLiteral("send: Cookie: session=") + kSession + QStringLiteral("; theme=dark")));
    steps.append(step("line",
        QStringLiteral(R"(send: Authorization: Digest username="u", realm="r", nonce="abc", uri="/v1", response=")")
            + kDigestResponse + QStringLiteral("\"")));
    steps.append(step("line", QStringLiteral("[1/1] done")));
    return steps;
}

QString readText(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

// The text as a reader would search it: every line, and the decoded JSON of
// every payload line (after a log's time stamp or not).
QString searchable(const QString& text)
{
    QString all = text;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype bar = line.indexOf(QLatin1Char('|'));
        if (bar < 0)
            continue;
        const QString prefix = line.left(bar).section(QLatin1Char(' '), -1);
        if (prefix == u"ISSUE" || prefix == u"ISSUE_RESOLVED" || prefix == u"DRYRESOLVE" || prefix == u"UPDATEDWRITE")
            all += QLatin1Char('\n') + QString::fromUtf8(QByteArray::fromBase64(line.mid(bar + 1).toLatin1()));
    }
    return all;
}

QStringList leaksIn(const QString& text)
{
    const QString haystack = searchable(text);
    QStringList found;
    for (const QString& secret : secrets())
        if (haystack.contains(secret))
            found << secret;
    return found;
}

QByteArray unzip(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("unzip"), arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// The JSON objects of every diagnostic event line in the text; a line that
// is no JSON object fails the test.
QList<QJsonObject> diagnosticEvents(const QString& text)
{
    QList<QJsonObject> events;
    const QString prefix = QLatin1String("] ") + QLatin1String(AppLog::DiagnosticPrefix);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf(prefix);
        if (at < 0)
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line.mid(at + prefix.size()).toUtf8(), &error);
        EXPECT_TRUE(error.error == QJsonParseError::NoError && document.isObject()) << line.toStdString();
        events << document.object();
    }
    return events;
}

class DiagnosticBundleSecrets : public ::testing::Test
{
protected:
    void SetUp() override { defaults->set(QStringLiteral("enableLogging"), true); }

    // Runs the scenario to its end; the run's ID.
    QString runScenario(const QJsonArray& steps)
    {
        folder.writeScenario({{"steps", steps}, {"exit", 0}});
        Runner runner(recording.services(prerequisites, folder.runnerScript()));
        RunConfig config;
        config.applyChanges = false;
        runner.run(config, RunTrigger::manual);
        EXPECT_TRUE(test::waitUntil(
            [&runner] { return runner.status().kind == RunnerStatus::Kind::done && !runner.isRunning(); }, 20000))
            << recorder.events().join(QLatin1Char('\n')).toStdString();
        AppLog::flush();
        return runner.diagnosticRunID();
    }

    // Every file of a bundle exported now, as one text.
    QString exportBundle(const DiagnosticBundle::Limits& limits = {})
    {
        const QString destination = out.filePath(QStringLiteral("bundle-%1.zip").arg(++exports));
        const auto report = DiagnosticBundle::build(destination, DiagnosticBundle::logsFolder(), limits);
        EXPECT_FALSE(report.includedFiles.isEmpty());
        return QString::fromUtf8(unzip({QStringLiteral("-p"), destination}));
    }

    test::ScopedUserDefaults defaults;
    FakeRunnerFolder folder;
    FakePrerequisites prerequisites;
    EventRecorder recorder;
    RecordingServices recording{recorder};
    QTemporaryDir out;
    int exports = 0;
};

TEST_F(DiagnosticBundleSecrets, NoSecretARunnerPrintsReachesTheRunLogOrTheBundle)
{
    const QString runId = runScenario(secretSteps());
    const QString log = readText(RunLog::fileURL(runId));
    ASSERT_TRUE(log.contains(QLatin1String("] [1/1] done"))) << log.toStdString();
    EXPECT_EQ(leaksIn(log), QStringList()) << log.toStdString();
    // What is not secret stays, around the key too.
    EXPECT_TRUE(log.contains(QLatin1String("] WARNING: loaded key\n")));
    EXPECT_TRUE(log.contains(QLatin1String("] INFO: after the key\n")));
    EXPECT_TRUE(searchable(log).contains(QStringLiteral("東京")));
    const QStringList console = recorder.events().filter(QStringLiteral("console "));
    EXPECT_EQ(leaksIn(console.join(QLatin1Char('\n'))), QStringList()) << "the console echo";

    EXPECT_EQ(leaksIn(exportBundle()), QStringList());
    // A run log over the limit leaves as its key-line extract, which keeps
    // its head, its error lines and its tail.
    DiagnosticBundle::Limits small;
    small.runLogLimit = 256;
    small.headLines = 3;
    small.tailLines = 3;
    const QString extracted = exportBundle(small);
    ASSERT_TRUE(extracted.contains(QLatin1String("key-line extract of sorvi_") + runId));
    EXPECT_EQ(leaksIn(extracted), QStringList());
}

TEST_F(DiagnosticBundleSecrets, AppLogDiagnosticLinesStayJsonInTheLogAndTheBundle)
{
    const QString runId = runScenario({step("line", QStringLiteral("[1/1] done"))});
    // Fields whose keys look like secrets, and values holding them.
    AppLog::diagnostic(QStringLiteral("repair_lookup_start"), runId,
        {{"api_key", "k-app-diagnostic"}, {"Authorization", "Bearer tok-app-diagnostic"},
            {"note", "password=pw-app-diagnostic; see https://u:up-app-diagnostic@host.example/x?sig=q-app-diagnostic"},
            {"nested", QJsonObject{{"client_secret", 7}, {"token", QJsonArray{"a"}}}}, {"count", 3}});
    AppLog::flush();

    const QString appLog = readText(AppLog::logFileURL());
    const QString bundle = exportBundle();
    for (const QString& text : {appLog, bundle}) {
        const QList<QJsonObject> events = diagnosticEvents(text);
        QStringList names;
        for (const QJsonObject& event : events)
            names << event.value(QStringLiteral("event")).toString();
        EXPECT_TRUE(names.contains(QStringLiteral("runner_start"))) << names.join(' ').toStdString();
        EXPECT_TRUE(names.contains(QStringLiteral("runner_end")));
        ASSERT_TRUE(names.contains(QStringLiteral("repair_lookup_start")));
        const QJsonObject fields = events.at(names.lastIndexOf(QStringLiteral("repair_lookup_start")));
        EXPECT_EQ(fields.value("api_key"), QJsonValue("<redacted>"));
        EXPECT_EQ(fields.value("Authorization"), QJsonValue("<redacted>"));
        EXPECT_EQ(
            fields.value("note"), QJsonValue("password=<redacted>; see https://<redacted>@host.example/x?<redacted>"));
        EXPECT_EQ(fields.value("nested"), (QJsonObject{{"client_secret", "<redacted>"}, {"token", "<redacted>"}}));
        EXPECT_EQ(fields.value("count"), QJsonValue(3));
        EXPECT_FALSE(text.contains(QLatin1String("-app-diagnostic")));
    }
}

} // namespace
} // namespace sorvi
