// The experience uploader against the loopback server: delivery, what each
// answer does to the entry, retries, consent and run gating, the private
// queue file and what survives being read back.
#include "Services/ExperienceUploader.h"
#include "Services/ExperienceReportSanitizer.h"
#include "support/FakeTimerService.h"
#include "support/LoopbackHttpServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>

namespace sorvi {
namespace {

const QString kPath = QString::fromLatin1(ExperienceUploader::EndpointPath);
const QDateTime kStart(QDate(2026, 5, 4), QTime(10, 0), Qt::UTC);

QString report(int n = 1)
{
    const QJsonObject object{
        {"schema", 1},
        {"report_id", QStringLiteral("1b4e28ba-2fa1-41d2-883f-%1").arg(n, 12, 10, QLatin1Char('0'))},
        {"mode", "enhanced"},
        {"outcome", "unresolved"},
        {"reason_code", "no_match"},
        {"local", QJsonObject{{"title", "Song"}}},
        {"candidate", QJsonObject{}},
        {"settings", QJsonObject{{"strict_id", true}, {"dry_run", false}, {"targets", QJsonArray{"ja"}}}},
        {"events", QJsonArray{}},
    };
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

class ExperienceUploaderTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    test::LoopbackHttpServer server;
    test::FakeTimerService timers;
    std::atomic<bool> consent{true};
    std::atomic<qint64> nowMs{kStart.toMSecsSinceEpoch()};
    int exchangeLimitMs = 20000;
    std::optional<QString> endpoint; // instead of the server's
    std::unique_ptr<ExperienceUploader> uploader;

    ExperienceUploader::Environment environment()
    {
        ExperienceUploader::Environment e;
        e.directory = folder.filePath(QStringLiteral("Sorvi/ExperienceReports"));
        e.consent = [this] { return consent.load(); };
        e.now = [this] { return QDateTime::fromMSecsSinceEpoch(nowMs.load(), Qt::UTC); };
        e.endpoint = [this] { return QUrl(endpoint.value_or(server.url(kPath))); };
        e.appVersion = QStringLiteral("2.1");
        e.appBuild = QStringLiteral("57");
        e.exchangeLimitMs = exchangeLimitMs;
        return e;
    }
    ExperienceUploader& start()
    {
        uploader = std::make_unique<ExperienceUploader>(environment());
        return *uploader;
    }
    QString queueFile() const { return folder.filePath(QStringLiteral("Sorvi/ExperienceReports/queue.json")); }
    QJsonArray queue()
    {
        uploader->drain();
        QFile file(queueFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).array();
    }
    int sent() const { return int(server.requestsFor(kPath).size()); }
    // Seconds after kStart of the front entry's next attempt.
    double nextAttemptOffset()
    {
        const QJsonArray entries = queue();
        if (entries.isEmpty())
            return -1;
        return entries[0].toObject()["nextAttempt"].toDouble()
            - (QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).msecsTo(kStart) / 1000.0);
    }
    void advance(qint64 seconds) { nowMs += seconds * 1000; }
    // Fires the retry timer that is armed now.
    void fireRetry()
    {
        uploader->drain();
        for (const auto& timer : timers.armed()) {
            if (timer->delayMs <= ExperienceUploader::LongestTimerSeconds * 1000) {
                test::FakeTimerService::fire(timer);
                return;
            }
        }
        FAIL() << "no retry timer armed";
    }
};

TEST_F(ExperienceUploaderTest, DeliversTheSanitisedReportWithNeutralHeaders)
{
    server.route(kPath, 200);
    ExperienceUploader& u = start();
    const auto token = u.beginRun(true);
    ASSERT_TRUE(token);
    QJsonObject withExtra = QJsonDocument::fromJson(report().toUtf8()).object();
    withExtra["home_folder"] = "/home/someone";
    u.submit(QString::fromUtf8(QJsonDocument(withExtra).toJson()), token);

    ASSERT_TRUE(test::waitUntil([&] { return sent() == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return !QFile::exists(queueFile()); })) << "delivered entries leave the queue";
    const test::LoopbackHttpServer::Request request = server.requestsFor(kPath).first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, *sanitizeExperienceReport(report().toUtf8(), "2.1", "57"));
    EXPECT_EQ(request.headers.value("content-type"), QList<QByteArray>{"application/json"});
    EXPECT_EQ(request.headers.value("accept-language"), QList<QByteArray>{"*"});
    for (const QByteArray& name : {QByteArray("cookie"), QByteArray("authorization")})
        EXPECT_FALSE(request.headers.contains(name)) << name.constData();
    for (const QByteArray& agent : request.headers.value("user-agent"))
        EXPECT_FALSE(agent.contains("Sorvi") || agent.contains("Qt") || agent.contains("Linux")) << agent.constData();
}

TEST_F(ExperienceUploaderTest, SendsOverHttpsToATrustedServerOnly)
{
    const auto identity = test::LoopbackHttpServer::TlsIdentity::makeSelfSigned();
    test::LoopbackHttpServer tls(identity);
    tls.route(kPath, 200);
    endpoint = tls.url(kPath);
    ASSERT_TRUE(endpoint->startsWith(QLatin1String("https://")));

    // Left with the default trust, the throwaway certificate is refused.
    ExperienceUploader& refusing = start();
    refusing.submit(report(), refusing.beginRun(true));
    ASSERT_TRUE(test::waitUntil([&] { return nextAttemptOffset() == 60; }));
    EXPECT_TRUE(tls.requestsFor(kPath).isEmpty());
    uploader.reset();

    ExperienceUploader::Environment trusting = environment();
    trusting.sslConfiguration = identity.clientConfiguration();
    uploader = std::make_unique<ExperienceUploader>(trusting);
    advance(60);
    uploader->beginRun(true);
    EXPECT_TRUE(test::waitUntil([&] { return tls.requestsFor(kPath).size() == 1 && !QFile::exists(queueFile()); }));
}

TEST_F(ExperienceUploaderTest, TheAnswerDecidesBetweenRemovalAndRetry)
{
    const QString httpDate = QLocale::c().toString(kStart.addSecs(600), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"))
        + QStringLiteral(" GMT");
    const QString pastDate = QLocale::c().toString(kStart.addSecs(-600), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"))
        + QStringLiteral(" GMT");
    const struct
    {
        const char* name;
        int status;
        QByteArray retryAfter;
        int delayMs;
        double wait; // -1: removed
    } cases[] = {
        {"success", 200, {}, 0, -1},
        {"refused for good", 404, {}, 0, -1},
        {"server error", 500, {}, 0, 60},
        {"request timeout", 408, {}, 0, 60},
        {"too many requests", 429, "120", 0, 120},
        {"retry-after beyond a day", 503, "200000", 0, 86400},
        {"retry-after zero", 503, "0", 0, 60},
        {"retry-after as a date", 503, httpDate.toLatin1(), 0, 600},
        {"retry-after in the past", 503, pastDate.toLatin1(), 0, 60},
        {"retry-after not a number", 503, "soon", 0, 60},
        {"redirect", 302, {}, 0, 60},
        {"slow reply", 200, {}, 1000, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder.path()).removeRecursively();
        server.clearRequests();
        test::LoopbackHttpServer::Response response;
        response.status = c.status;
        response.delayMs = c.delayMs;
        if (!c.retryAfter.isEmpty())
            response.headers.insert("Retry-After", c.retryAfter);
        if (c.status == 302)
            response.headers.insert("Location", server.url(QStringLiteral("/elsewhere")).toUtf8());
        server.route(kPath, response);
        server.route(QStringLiteral("/elsewhere"), 200);
        exchangeLimitMs = c.delayMs ? 100 : 20000;

        ExperienceUploader& u = start();
        u.submit(report(), u.beginRun(true));
        ASSERT_TRUE(test::waitUntil([&] { return sent() == 1; }));
        if (c.wait < 0) {
            EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(queueFile()); }));
        } else {
            EXPECT_TRUE(test::waitUntil([&] { return nextAttemptOffset() > 0; }));
            EXPECT_DOUBLE_EQ(nextAttemptOffset(), c.wait);
            EXPECT_EQ(queue()[0].toObject()["attempts"].toInt(), 1);
            EXPECT_TRUE(server.requestsFor(QStringLiteral("/elsewhere")).isEmpty()) << "redirects are not followed";
            const auto armed = timers.armed();
            EXPECT_TRUE(std::any_of(armed.begin(), armed.end(), [&](const auto& t) {
                return t->delayMs == qint64(std::min(c.wait, 3600.0) * 1000);
            })) << "the retry timer wakes at most hourly";
        }
        uploader.reset();
    }
}

TEST_F(ExperienceUploaderTest, GivesUpAfterThreeAttempts)
{
    server.route(kPath, 500);
    ExperienceUploader& u = start();
    u.submit(report(), u.beginRun(true));
    ASSERT_TRUE(test::waitUntil([&] { return nextAttemptOffset() == 60; }));

    fireRetry();
    u.drain();
    EXPECT_EQ(sent(), 1) << "not due yet: the timer only re-arms";
    advance(60);
    fireRetry();
    ASSERT_TRUE(test::waitUntil([&] { return nextAttemptOffset() == 60 + 300; }));
    EXPECT_EQ(sent(), 2);
    advance(300);
    fireRetry();
    ASSERT_TRUE(test::waitUntil([&] { return sent() == 3 && !QFile::exists(queueFile()); }));
}

TEST_F(ExperienceUploaderTest, NothingIsSentWithoutConsentOrARegisteredRun)
{
    server.route(kPath, 200);
    consent = false;
    ExperienceUploader& u = start();
    EXPECT_FALSE(u.beginRun(true));
    consent = true;
    EXPECT_FALSE(u.beginRun(false));
    const auto token = u.beginRun(true);
    u.submit(report(1), std::nullopt);
    u.submit(report(2), QUuid::createUuid());
    consent = false;
    u.submit(report(3), token);
    consent = true;
    u.finishRun(token, 60);
    u.submit(report(4), token);
    u.drain();
    test::processEvents(100);
    EXPECT_EQ(sent(), 0);
    EXPECT_FALSE(QFile::exists(queueFile()));

    // The finishing window is clamped to 20 seconds.
    const auto armed = timers.armed();
    EXPECT_TRUE(std::any_of(armed.begin(), armed.end(), [](const auto& t) { return t->delayMs == 20000; }));
}

TEST_F(ExperienceUploaderTest, WithdrawingConsentMidQueueForgetsEverything)
{
    test::LoopbackHttpServer::Response slow;
    slow.delayMs = 400;
    server.route(kPath, slow);
    ExperienceUploader& u = start();
    const auto token = u.beginRun(true);
    u.submit(report(1), token);
    u.submit(report(2), token);
    ASSERT_TRUE(test::waitUntil([&] { return sent() == 1; }));
    ASSERT_EQ(queue().size(), 2);

    consent = false;
    u.consentDidChange();
    u.submit(report(3), token);
    EXPECT_TRUE(queue().isEmpty());
    EXPECT_FALSE(QFile::exists(queueFile()));

    // Granting again needs a new run: the old token is gone.
    consent = true;
    u.submit(report(4), token);
    test::processEvents(600);
    u.drain();
    EXPECT_EQ(sent(), 1);
    EXPECT_FALSE(QFile::exists(queueFile()));
}

TEST_F(ExperienceUploaderTest, EndingTheLastRunStopsSendingAndTheEntryIsDueAgain)
{
    test::LoopbackHttpServer::Response slow;
    slow.delayMs = 400;
    server.route(kPath, slow);
    ExperienceUploader& u = start();
    const auto token = u.beginRun(true);
    u.submit(report(), token);
    ASSERT_TRUE(test::waitUntil([&] { return sent() == 1; }));
    u.endRun(token);
    test::processEvents(600);
    const QJsonArray entries = queue();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].toObject()["attempts"].toInt(), 1);
    EXPECT_EQ(nextAttemptOffset(), 0) << "a cancelled send is due again at once";

    server.route(kPath, 200);
    u.beginRun(false);
    u.drain();
    EXPECT_EQ(sent(), 1) << "no run registered, nothing sent";
    u.beginRun(true);
    EXPECT_TRUE(test::waitUntil([&] { return sent() == 2 && !QFile::exists(queueFile()); }));
}

TEST_F(ExperienceUploaderTest, TheQueueIsPrivateBoundedAndFreeOfDuplicates)
{
    // Plain HTTP is only for the loopback: nothing goes out, so every report
    // stays queued.
    endpoint = QStringLiteral("http://192.0.2.1") + kPath;
    const QString directory = QFileInfo(queueFile()).path();
    ASSERT_TRUE(QDir().mkpath(directory));
    QFile::setPermissions(directory,
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
    ExperienceUploader& u = start();
    const auto token = u.beginRun(true);
    u.submit(report(1), token);
    u.submit(report(1), token);
    ASSERT_EQ(queue().size(), 1) << "a second report with the same ID is dropped";
    for (int n = 2; n <= 51; ++n) {
        u.submit(report(n), token);
        u.drain();
    }
    const QJsonArray entries = queue();
    ASSERT_EQ(entries.size(), ExperienceUploader::QueueLimit);
    EXPECT_EQ(experienceReportID(QByteArray::fromBase64(entries[0].toObject()["body"].toString().toLatin1())),
        QStringLiteral("1b4e28ba-2fa1-41d2-883f-000000000002"))
        << "the 51st report drops the front entry";
    EXPECT_EQ(entries[0].toObject()["attempts"].toInt(), 0);
    const QFileDevice::Permissions others(0x7077);
    EXPECT_EQ(QFile::permissions(directory) & others, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(QFile::permissions(queueFile()) & others, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(ExperienceUploaderTest, ReadingTheQueueBackDropsOnlyWhatFailsAgain)
{
    const auto good = sanitizeExperienceReport(report(1).toUtf8(), "2.1", "57");
    const auto oddVersion = sanitizeExperienceReport(report(2).toUtf8(), "2.1~rc1", "57");
    const auto otherGood = sanitizeExperienceReport(report(3).toUtf8(), "2.0", "50");
    const double created = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).secsTo(kStart) - 10;
    const auto entry = [created](const QByteArray& body, double age = 0) {
        return QJsonObject{{"body", QString::fromLatin1(body.toBase64())}, {"created", created - age}, {"attempts", 0},
            {"nextAttempt", created}};
    };
    const struct
    {
        const char* name;
        QByteArray file;
        int kept;
    } cases[] = {
        {"one bad version among good ones",
            QJsonDocument(QJsonArray{entry(*good), entry(*oddVersion), entry(*otherGood)}).toJson(), 2},
        {"an entry 30 days old", QJsonDocument(QJsonArray{entry(*good), entry(*otherGood, 2592000)}).toJson(), 1},
        {"invalid JSON", "[{", 0},
        {"51 entries",
            [&] {
                QJsonArray many;
                for (int i = 0; i < 51; ++i)
                    many.append(entry(*good));
                return QJsonDocument(many).toJson();
            }(),
            0},
        {"over six million bytes", QByteArray(6000001, ' ') + "[]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(queueFile()).path()));
        QFile file(queueFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.file);
        file.close();
        start();
        EXPECT_EQ(queue().size(), c.kept);
        EXPECT_EQ(QFile::exists(queueFile()), c.kept > 0);
        uploader.reset();
    }
}

} // namespace
} // namespace sorvi
