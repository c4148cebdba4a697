// The diagnostic bundle: which logs go in, the size thresholds, the
// key-line extract, redaction of everything copied, planted links, and a
// real zip archive read back with unzip.
#include "Services/DiagnosticBundle.h"
#include "Common/DomainError.h"
#include "platform/ToolPaths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// A token of the JWT form, as the catalogue credential is.
const QByteArray kWebToken = "eyJhbGciOiJFUzI1NiJ9.eyJpc3MiOiJURUFNIn0.c2lnbmF0dXJlLXBhcnQ";
const QByteArray kBearer = "Bearer abcdef0123456789";

void writeFile(const QString& path, const QByteArray& data, int ageSeconds = 0)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
    file.close();
    const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(when, QFileDevice::FileModificationTime);
}

QByteArray lines(int count, int from = 1)
{
    QByteArray text;
    for (int i = from; i < from + count; ++i)
        text += "[2026-03-01T08:00:00.000Z] line " + QByteArray::number(i) + '\n';
    return text;
}

QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

class DiagnosticBundleTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    QString logs = folder.filePath(QStringLiteral("Logs"));
    QString staging = folder.filePath(QStringLiteral("tmp"));
    void SetUp() override
    {
        QDir().mkpath(logs);
        QDir().mkpath(staging);
    }
    QString log(const QString& name) const { return logs + QLatin1Char('/') + name; }
    DiagnosticBundle::Limits smallLimits() const
    {
        DiagnosticBundle::Limits limits;
        limits.runLogLimit = 4096;
        limits.appLogLimit = 1000;
        limits.headLines = 3;
        limits.tailLines = 4;
        limits.stagingParent = staging;
        return limits;
    }
};

TEST_F(DiagnosticBundleTest, TakesTheNewestRegularRunLogsOnly)
{
    for (int i = 1; i <= 5; ++i)
        writeFile(log(QStringLiteral("sorvi_run%1.log").arg(i)), "x", 100 * i);
    writeFile(log(QStringLiteral("app.log")), "x");
    writeFile(log(QStringLiteral("sorvi_run0.summary.json")), "{}");
    writeFile(log(QStringLiteral(".sorvi_hidden.log")), "x");
    writeFile(log(QStringLiteral("sorvi_old.log.bak")), "x");
    ASSERT_TRUE(QFile::link(log(QStringLiteral("sorvi_run5.log")), log(QStringLiteral("sorvi_link.log"))));

    EXPECT_EQ(DiagnosticBundle::recentRunLogs(logs, 3),
        (QStringList{log("sorvi_run1.log"), log("sorvi_run2.log"), log("sorvi_run3.log")}));
    EXPECT_TRUE(DiagnosticBundle::recentRunLogs(folder.filePath("missing"), 3).isEmpty());
}

TEST_F(DiagnosticBundleTest, BuildsARedactedZipWithoutPlantedLinks)
{
    const QString secret = folder.filePath(QStringLiteral("private.txt"));
    writeFile(secret, "TOPSECRET-CONTENT\n");
    // Exactly at the threshold: copied whole. One byte more: an extract.
    QByteArray atLimit = "[t] ERROR token=" + kWebToken + "\n";
    atLimit += QByteArray(4096 - atLimit.size() - 1, 'a') + '\n';
    ASSERT_EQ(atLimit.size(), 4096);
    writeFile(log(QStringLiteral("sorvi_exact.log")), atLimit, 30);
    writeFile(log(QStringLiteral("sorvi_big.log")), atLimit + "b", 20);
    writeFile(log(QStringLiteral("sorvi_exact.summary.json")),
        R"({"api_key":"k-123456","note":"signed )" + kWebToken + R"(","count":3})", 30);
    // Planted: a newer run log and a summary that are links to another file.
    ASSERT_TRUE(QFile::link(secret, log(QStringLiteral("sorvi_planted.log"))));
    ASSERT_TRUE(QFile::link(secret, log(QStringLiteral("sorvi_big.summary.json"))));
    writeFile(log(QStringLiteral("sorvi_small.log")), "[t] Authorization: " + kBearer + "\n", 10);
    QByteArray appLog = lines(100);
    appLog += "[t] credential " + kWebToken + "\n";
    writeFile(log(QStringLiteral("app.log")), appLog);

    const QString destination = folder.filePath(QStringLiteral("out/Sorvi-diagnostics-20260301-080000.zip"));
    QDir().mkpath(QFileInfo(destination).path());
    writeFile(destination, "an older file");
    const DiagnosticBundle::Report report = DiagnosticBundle::build(destination, logs, smallLimits());

    EXPECT_EQ(report.includedFiles,
        (QStringList{
            "sorvi_small.log", "sorvi_big.key.log", "sorvi_exact.log", "sorvi_exact.summary.json", "app.log"}));
    EXPECT_EQ(report.trimmedLogs, QStringList{"sorvi_big.log"});
    EXPECT_TRUE(QDir(staging).isEmpty()) << "the staging folder is removed";

    const QString listing = QString::fromUtf8(run(QStringLiteral("unzip"), {QStringLiteral("-l"), destination}));
    for (const QString& name : report.includedFiles + QStringList{"bundle_info.json"})
        EXPECT_TRUE(listing.contains(QStringLiteral("Sorvi-diagnostics-20260301-080000/") + name))
            << name.toStdString();
    EXPECT_FALSE(listing.contains(QLatin1String("planted")));

    const QByteArray everything = run(QStringLiteral("unzip"), {QStringLiteral("-p"), destination});
    for (const QByteArray& leak : {QByteArray("TOPSECRET"), kWebToken, QByteArray("abcdef0123456789"),
             QByteArray("k-123456"), QByteArray("an older file")})
        EXPECT_FALSE(everything.contains(leak)) << leak.constData();
    EXPECT_TRUE(everything.contains("\"count\": 3")) << "summaries keep what is not secret";

    const QByteArray copied = run(QStringLiteral("unzip"),
        {QStringLiteral("-p"), destination, QStringLiteral("Sorvi-diagnostics-20260301-080000/app.log")});
    EXPECT_LE(copied.size(), 1000) << "only the app log's last bytes";
    EXPECT_TRUE(copied.endsWith("[t] credential <redacted>\n"));

    const QJsonObject info = QJsonDocument::fromJson(
        run(QStringLiteral("unzip"),
            {QStringLiteral("-p"), destination, QStringLiteral("Sorvi-diagnostics-20260301-080000/bundle_info.json")}))
                                 .object();
    EXPECT_EQ(info["included_files"].toArray(), QJsonArray::fromStringList(report.includedFiles));
    EXPECT_EQ(info["trimmed_logs"].toArray(), QJsonArray{"sorvi_big.log"});
    EXPECT_EQ(info["trim_rule"].toString(), QString::fromLatin1(DiagnosticBundle::TrimRule));
    EXPECT_TRUE(QDateTime::fromString(info["created_at"].toString(), Qt::ISODate).isValid());
}

// Logs written before their redaction knew better: a key printed one line
// at a time, a token inside a payload's string. Whole copies and key-line
// extracts alike leave without them.
TEST_F(DiagnosticBundleTest, OlderLogsLeaveWithoutKeysAcrossLinesOrTokensInPayloads)
{
    const QByteArray stamp = "[2026-03-01T08:00:00.000Z] ";
    const QByteArray payload = QJsonDocument(
        QJsonObject{{"pid", "00000000000000A1"}, {"title", "t"}, {"note", QString::fromLatin1("signed " + kWebToken)}})
                                   .toJson(QJsonDocument::Compact)
                                   .toBase64();
    QByteArray key;
    key += stamp + "WARNING: loaded -----BEGIN RSA PRIVATE KEY-----\n";
    // Key lines that look like error lines to the extract.
    key += stamp + "MIIEWARNpAIBAAKCAQEAsecretbodyone\n";
    key += stamp + "ERRORsecretbodytwoAAAB\n";
    key += stamp + "secretbodythreeAAAC\n";
    key += stamp + "-----END RSA PRIVATE KEY----- ERROR after the key\n";
    key += stamp + "ISSUE|" + payload + "\n";
    key += stamp + "last line\n";
    writeFile(log(QStringLiteral("sorvi_whole.log")), key, 20);
    // Over the limit: the key starts in the middle and ends in the tail.
    writeFile(log(QStringLiteral("sorvi_big.log")),
        lines(3) + stamp + "ERROR filler " + QByteArray(4096, 'f') + "\n" + key, 10);

    const QString destination = folder.filePath(QStringLiteral("older.zip"));
    const auto report = DiagnosticBundle::build(destination, logs, smallLimits());
    EXPECT_EQ(report.trimmedLogs, QStringList{"sorvi_big.log"});
    for (const char* name : {"sorvi_whole.log", "sorvi_big.key.log"}) {
        SCOPED_TRACE(name);
        const QByteArray text = run(QStringLiteral("unzip"),
            {QStringLiteral("-p"), destination, QStringLiteral("older/") + QLatin1String(name)});
        EXPECT_FALSE(text.contains("secretbody")) << text.toStdString();
        EXPECT_TRUE(text.contains(stamp + "WARNING: loaded <redacted>\n")) << text.toStdString();
        EXPECT_TRUE(text.contains(stamp + "<redacted> ERROR after the key\n"));
        EXPECT_TRUE(text.contains(stamp + "last line\n"));
        const qsizetype at = text.indexOf("ISSUE|");
        ASSERT_GE(at, 0);
        const QByteArray json = QByteArray::fromBase64(text.mid(at + 6, text.indexOf('\n', at) - at - 6));
        EXPECT_EQ(QJsonDocument::fromJson(json).object().value("note"), QJsonValue("signed <redacted>"))
            << json.toStdString();
    }
}

TEST_F(DiagnosticBundleTest, AMissingLogsFolderGivesBundleInfoAlone)
{
    const QString destination = folder.filePath(QStringLiteral("alone.zip"));
    const auto report = DiagnosticBundle::build(destination, folder.filePath("missing"), smallLimits());
    EXPECT_TRUE(report.includedFiles.isEmpty());
    const QString listing = QString::fromUtf8(run(QStringLiteral("unzip"), {QStringLiteral("-Z1"), destination}));
    EXPECT_EQ(listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts), (QStringList{"alone/", "alone/bundle_info.json"}));
}

TEST_F(DiagnosticBundleTest, AFailingArchiverFailsTheExportAndCleansUp)
{
    writeFile(log(QStringLiteral("sorvi_a.log")), lines(3));
    platform::setToolPathOverride(QStringLiteral("zip"), QStringLiteral("/bin/false"));
    const auto restore = qScopeGuard([] { platform::setToolPathOverride(QStringLiteral("zip"), std::nullopt); });
    try {
        DiagnosticBundle::build(folder.filePath(QStringLiteral("x.zip")), logs, smallLimits());
        FAIL() << "the build succeeded";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.domain(), QString::fromLatin1(DiagnosticBundle::ErrorDomain));
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.description(), QStringLiteral("zip exited with 1"));
    }
    EXPECT_TRUE(QDir(staging).isEmpty());
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("x.zip"))));
}

TEST_F(DiagnosticBundleTest, ExtractKeepsHeadKeyLinesAndTail)
{
    QByteArray middle;
    middle += "[t] DIAGNOSTIC|{\"event\":\"run_start\",\"n\":1}\n";
    middle += "[t] DIAGNOSTIC|{\"event\":\"chatter\",\"msg\":\"ERROR\"}\n";
    middle += "[t] plain\n";
    middle += "[t] ERROR with " + kWebToken + "\n";
    middle += "[t] Traceback (most recent call last):\n";
    middle += "[t]   File \"x.py\", line 1\n";
    middle += "[t]   raise Boom\n";
    middle += "[t] Boom\n";
    middle += "[t] after the traceback\n";
    middle += "[t] Runner outcome=exited\n";
    QByteArray source = lines(3000) + middle + lines(20000, 100000);
    source += QByteArray(100000, 'z'); // a last line without a line feed, longer than the cap
    writeFile(log(QStringLiteral("sorvi_x.log")), source);

    DiagnosticBundle::Limits limits;
    const QString out = folder.filePath(QStringLiteral("x.key.log"));
    DiagnosticBundle::writeKeyLineExtract(log(QStringLiteral("sorvi_x.log")), out, 75 * 1048576 + 5, limits);
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> written = file.readAll().split('\n');
    ASSERT_EQ(written.size(), 2 + 3000 + 1 + 7 + 1 + 20000 + 1);
    EXPECT_EQ(written[0], "=== Sorvi key-line extract of sorvi_x.log (75 MB) ===");
    EXPECT_EQ(written[1], "=== head: first 3000 lines ===");
    EXPECT_EQ(written[3001], "[2026-03-01T08:00:00.000Z] line 3000");
    EXPECT_EQ(written[3002], "=== middle: run-scale and error lines only ===");
    const QList<QByteArray> kept(written.begin() + 3003, written.begin() + 3010);
    EXPECT_EQ(kept,
        (QList<QByteArray>{"[t] DIAGNOSTIC|{\"event\":\"run_start\",\"n\":1}", "[t] ERROR with <redacted>",
            "[t] Traceback (most recent call last):", "[t]   File \"x.py\", line 1", "[t]   raise Boom", "[t] Boom",
            "[t] Runner outcome=exited"}));
    EXPECT_EQ(written[3010], "=== tail: last 20000 lines (middle kept 7 of 11) ===");
    EXPECT_EQ(written[3011], "[2026-03-01T08:00:00.000Z] line 100001");
    EXPECT_EQ(written[written.size() - 2], QByteArray(limits.lineCap, 'z'));
    EXPECT_EQ(written.last(), "");

    writeFile(log(QStringLiteral("sorvi_y.log")), lines(10000));
    DiagnosticBundle::writeKeyLineExtract(log(QStringLiteral("sorvi_y.log")), out + "2", 10, limits);
    QFile small(out + "2");
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    const QList<QByteArray> smallLines = small.readAll().split('\n');
    EXPECT_EQ(smallLines[3002], "=== middle: run-scale and error lines only ===");
    EXPECT_EQ(smallLines[3003], "=== tail: last 7000 lines (middle kept 0 of 0) ===");
}

TEST_F(DiagnosticBundleTest, NamesAndLogLineOfAnExport)
{
    EXPECT_EQ(DiagnosticBundle::defaultArchiveName(QDateTime(QDate(2026, 3, 1), QTime(8, 5, 9))),
        QStringLiteral("Sorvi-diagnostics-20260301-080509.zip"));
    DiagnosticBundle::Report report{{}, {"a", "b", "c"}, {}};
    EXPECT_EQ(DiagnosticBundle::exportedLine(report), QStringLiteral("[Diagnostics] Exported 3 files; trimmed: []"));
    report.trimmedLogs = {"sorvi_1.log", "sorvi_2.log"};
    EXPECT_EQ(DiagnosticBundle::exportedLine(report),
        QStringLiteral(R"([Diagnostics] Exported 3 files; trimmed: ["sorvi_1.log", "sorvi_2.log"])"));
}

} // namespace
} // namespace sorvi
