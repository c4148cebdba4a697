#include "Services/Notices/RemoteNoticePresenter.h"
#include "Common/Widgets/SorviGlassPromptButtons.h"
#include "Services/Notices/RemoteNoticeManager.h"
#include "Services/Widgets/RemoteNoticeSheet.h"
#include "platform/UserDefaults.h"
#include "support/FakeTimerService.h"
#include "support/FocusWalk.h"
#include "support/LoopbackHttpServer.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace sorvi;
using test::LoopbackHttpServer;

namespace {

QJsonObject noticeJson(const QString& id, const QString& message = QStringLiteral("Read this."))
{
    return QJsonObject{{"id", id},
        {"localizations",
            QJsonObject{{"en", QJsonObject{{"title", "Title " + id}, {"message", message}}},
                {"fr", QJsonObject{{"title", "Titre " + id}, {"message", message}}}}}};
}

class RemoteNoticePresenterTest : public ::testing::Test
{
protected:
    RemoteNoticePresenterTest()
    {
        server.route(QStringLiteral("/n"), 200,
            QJsonDocument(QJsonObject{{"schema", 1}, {"notices", QJsonArray{noticeJson("one"), noticeJson("two")}}})
                .toJson());
        RemoteNoticeManager::Environment environment;
        environment.defaults = &defaults;
        environment.endpoint = QUrl(server.url(QStringLiteral("/n")));
        environment.version = QStringLiteral("1.0");
        environment.build = 10;
        environment.ssl = identity.clientConfiguration();
        manager = std::make_unique<RemoteNoticeManager>(environment);
        RemoteNoticePresenter::Host host;
        host.isApplicationActive = [this] { return active; };
        host.isShowingSheetOrModal = [this] { return sheetOpen; };
        host.languageCode = [] { return QStringLiteral("fr"); };
        host.now = [this] { return now; };
        host.show = [this](const RemoteNotice& notice) { shown << notice.id; };
        presenter = std::make_unique<RemoteNoticePresenter>(*manager, host);
    }

    // Fires the presenter's pending wait and lets its pass finish.
    void pass(qint64 expectedDelayMs = RemoteNoticePresenter::PollIntervalMs)
    {
        const auto pending = timers.armed();
        ASSERT_EQ(pending.size(), 1);
        ASSERT_EQ(pending.first()->delayMs, expectedDelayMs);
        test::FakeTimerService::fire(pending.first());
        ASSERT_TRUE(test::waitUntil([&] { return timers.armed().size() == 1; }, 10000));
    }

    LoopbackHttpServer::TlsIdentity identity = LoopbackHttpServer::TlsIdentity::makeSelfSigned();
    LoopbackHttpServer server{identity};
    test::FakeTimerService timers;
    QTemporaryDir folder;
    platform::UserDefaults defaults{QStringLiteral("test.presenter"), folder.path(), true};
    std::unique_ptr<RemoteNoticeManager> manager;
    std::unique_ptr<RemoteNoticePresenter> presenter;
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    bool active = true;
    bool sheetOpen = false;
    QStringList shown;
};

} // namespace

TEST_F(RemoteNoticePresenterTest, PollsOnlyWhileAllowedAndShowsOnlyToAQuietFrontApplication)
{
    EXPECT_TRUE(timers.armed().isEmpty()) << "not allowed: no polling";
    presenter->setCanPresent(true);
    active = false;
    pass(RemoteNoticePresenter::StartDelayMs);
    EXPECT_TRUE(server.requests().isEmpty()) << "another application is in front";
    active = true;
    sheetOpen = true;
    pass();
    EXPECT_TRUE(shown.isEmpty()) << "another sheet is open";
    sheetOpen = false;
    pass();
    EXPECT_EQ(shown, QStringList{"one"});
    EXPECT_EQ(server.requests().size(), 1);

    // While the notice shows, passes neither refresh nor select.
    pass();
    EXPECT_EQ(shown, QStringList{"one"});
    presenter->noticeDismissed();
    EXPECT_EQ(defaults.stringArray(QLatin1String(RemoteNoticeManager::AcknowledgedIDsKey)), QStringList{"one"});
    pass();
    EXPECT_EQ(shown, (QStringList{"one", "two"}));
    EXPECT_EQ(server.requests().size(), 1) << "the fetched list is still fresh";

    presenter->setCanPresent(false);
    EXPECT_TRUE(timers.armed().isEmpty());
}

TEST_F(RemoteNoticePresenterTest, StoppingWhileACheckRunsCancelsIt)
{
    server.route(QStringLiteral("/n"), 200, QByteArray("{\"schema\":1,\"notices\":[]}"), 1500);
    presenter->setCanPresent(true);
    test::FakeTimerService::fire(timers.armed().first());
    ASSERT_TRUE(manager->isChecking());
    presenter->setCanPresent(false);
    EXPECT_FALSE(manager->isChecking());
    EXPECT_FALSE(manager->nextCheck().isValid()) << "the next check may run at once";
    // The dropped request still ends on its worker before the test does.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    test::processEvents(10);
    EXPECT_FALSE(manager->fetchedAt());
}

TEST(RemoteNoticeSheet, ShowsPlainTextAndTheButtonsTheNoticeCalls)
{
    const auto make = [](const QString& message, std::optional<QString> link) {
        QJsonObject copy{{"title", "Heads up"}, {"message", message}, {"actionTitle", "Download"}};
        QJsonObject object{{"id", "x"}, {"localizations", QJsonObject{{"en", copy}}}};
        if (link)
            object.insert(QStringLiteral("actionUrl"), *link);
        return *RemoteNotice::fromJson(object);
    };
    QList<QUrl> opened;
    const auto open = [&opened](const QUrl& url) { opened << url; };

    RemoteNoticeSheet linked(
        make(QStringLiteral("<b>bold</b> <a href='file:///etc'>x</a>"), QStringLiteral("https://sorvi.talvo.ink/get")),
        QStringLiteral("de"), open);
    EXPECT_EQ(linked.messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(linked.messageLabel()->text(), QStringLiteral("<b>bold</b> <a href='file:///etc'>x</a>"));
    ASSERT_NE(linked.buttons()->secondaryButton(), nullptr);
    EXPECT_EQ(linked.buttons()->primaryButton()->text(), QStringLiteral("Download"));
    linked.show();
    EXPECT_TRUE(test::rendersContent(linked, QStringLiteral("remote-notice-sheet")));
    linked.buttons()->primaryButton()->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://sorvi.talvo.ink/get"))});
    EXPECT_EQ(linked.result(), QDialog::Accepted);

    RemoteNoticeSheet plain(make(QStringLiteral("Short."), std::nullopt), QStringLiteral("en"), open);
    EXPECT_EQ(plain.buttons()->secondaryButton(), nullptr);
    EXPECT_EQ(plain.messageArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    RemoteNoticeSheet longOne(make(QStringLiteral("line\n").repeated(80), std::nullopt), QStringLiteral("en"), open);
    EXPECT_EQ(longOne.messageArea()->height(), RemoteNoticeSheet::MaxMessageHeight);
    EXPECT_EQ(longOne.messageArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(opened.size(), 1);
}

// Tab goes round the sheet, short or long, with one button or two, every
// control named and its focus seen. A long message is the one place the
// area takes the focus: the keys scroll it. Escape closes the sheet once,
// opening nothing.
TEST(RemoteNoticeSheet, KeyboardFocusWalksTheSheetAndEscapeClosesIt)
{
    struct Case
    {
        const char* name;
        QString message;
        std::optional<QString> link;
    };
    const Case cases[] = {
        {"short notice with a link", QStringLiteral("Short."), QStringLiteral("https://sorvi.talvo.ink/get")},
        {"short notice", QStringLiteral("Short."), std::nullopt},
        {"long notice with a link", QStringLiteral("line\n").repeated(80),
            QStringLiteral("https://sorvi.talvo.ink/get")},
    };
    for (const Case& c : cases) {
        QJsonObject copy{{"title", "Heads up"}, {"message", c.message}, {"actionTitle", "Download"}};
        QJsonObject object{{"id", "x"}, {"localizations", QJsonObject{{"en", copy}}}};
        if (c.link)
            object.insert(QStringLiteral("actionUrl"), *c.link);
        QList<QUrl> opened;
        RemoteNoticeSheet sheet(
            *RemoteNotice::fromJson(object), QStringLiteral("en"), [&opened](const QUrl& url) { opened << url; });
        sheet.show();
        const test::FocusWalkReport report = test::walkKeyboardFocus(sheet, QString::fromLatin1(c.name));
        EXPECT_TRUE(report.faults.isEmpty())
            << report.faults.join(u'\n').toStdString() << "\nstops: " << report.stops.join(u'|').toStdString();
        QScrollArea* area = sheet.messageArea();
        const bool scrolls = area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
        EXPECT_EQ(report.reached.contains(area), scrolls) << c.name;
        if (scrolls) {
            area->setFocus(Qt::TabFocusReason);
            QTest::keyClick(sheet.windowHandle(), Qt::Key_PageDown);
            EXPECT_GT(area->verticalScrollBar()->value(), 0) << c.name << ": Page Down scrolls the message";
        }

        QSignalSpy finished(&sheet, &QDialog::finished);
        QTest::keyClick(sheet.windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(test::waitUntil([&] { return !sheet.isVisible(); }, 2000)) << c.name << " stays after Escape";
        EXPECT_EQ(finished.size(), 1) << c.name;
        EXPECT_TRUE(opened.isEmpty()) << c.name << ": Escape opens nothing";
    }
}
