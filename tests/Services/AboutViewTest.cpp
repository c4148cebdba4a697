#include "Services/Widgets/AboutView.h"
#include "Services/AboutController.h"
#include "Services/Updates/UpdateManager.h"
#include "platform/BuildInfo.h"
#include "platform/UserDefaults.h"
#include "support/FocusWalk.h"
#include "support/LoopbackHttpServer.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

QVariantMap info(const QVariant& privacy, const QVariant& base = QStringLiteral("https://sorvi.talvo.ink/u"))
{
    QVariantMap map = test::ScopedInfoDictionary::withVersion(QStringLiteral("1.2.0"), QStringLiteral("57"));
    map.insert(QString::fromLatin1(platform::InfoKey::PrivacyPolicyURL), privacy);
    map.insert(QString::fromLatin1(platform::InfoKey::UpdateCheckURL), base);
    map.insert(
        QString::fromLatin1(platform::InfoKey::UpdatePublicKey), QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    return map;
}

QPushButton* rowButton(AboutView& view, const char* symbol)
{
    QWidget* row = view.findChild<QWidget*>(QStringLiteral("aboutRow.") + QLatin1String(symbol));
    return row ? row->findChild<QPushButton*>() : nullptr;
}

// A press and a release of the left button in the middle of the widget.
void click(QWidget* widget)
{
    const QPointF centre = QRectF(widget->rect()).center();
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, centre, widget->mapToGlobal(centre), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

// A manager of its own behind the window, reading private settings.
struct UpdateState
{
    explicit UpdateState(std::optional<QSslConfiguration> ssl = std::nullopt)
        : updates(environment(std::move(ssl)))
        , controller(updates)
    { }
    UpdateManagerEnvironment environment(std::optional<QSslConfiguration> ssl)
    {
        UpdateManagerEnvironment env;
        env.defaults = &defaults;
        env.ssl = std::move(ssl);
        env.downloadFolder = folder.filePath(QStringLiteral("downloads"));
        env.feedTimeoutMs = 5000;
        env.artistTableCheck = [](bool) {};
        return env;
    }
    QTemporaryDir folder;
    platform::UserDefaults defaults{QStringLiteral("test.about"), folder.path(), true};
    UpdateManager updates;
    AboutController controller;
};

} // namespace

TEST(AboutView, RendersAtMinimumAndLargeSizesAndItsLinksLeadWhereTheySay)
{
    test::ScopedInfoDictionary replaced(info(QStringLiteral("https://sorvi.talvo.ink/privacy")));
    UpdateState state;
    AboutController& controller = state.controller;
    QList<QUrl> opened;
    QStringList anchors;
    AboutView view(
        controller, {[&](const QString& anchor) { anchors << anchor; }, [&](const QUrl& url) { opened << url; }});

    view.resize(520, 560);
    view.show();
    EXPECT_TRUE(test::rendersContent(view, QStringLiteral("about-large")));
    EXPECT_FALSE(view.showsVersionLine());
    view.resize(view.minimumSizeHint().width(), 420);
    test::processEvents(20);
    EXPECT_TRUE(test::rendersContent(view, QStringLiteral("about-minimum")));

    EXPECT_EQ(view.checkButton()->width(), 157);
    EXPECT_TRUE(view.checkButton()->isEnabled());
    EXPECT_EQ(view.checkButton()->text(), QStringLiteral("Check for Updates"));

    view.findChild<QPushButton*>(QStringLiteral("aboutHelp"))->click();
    EXPECT_EQ(anchors, QStringList{"about-help"});
    rowButton(view, "envelope")->click();
    rowButton(view, "hand.raised")->click();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.at(0).scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(opened.at(0).path(), QString::fromLatin1(AboutController::FeedbackAddress));
    const QUrlQuery query(opened.at(0));
    EXPECT_EQ(
        query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("SorviMusic Feedback"));
    EXPECT_TRUE(query.hasQueryItem(QStringLiteral("body")));
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("body")).isEmpty());
    EXPECT_EQ(opened.at(1), QUrl(QStringLiteral("https://sorvi.talvo.ink/privacy")));

    // A wheel turned over the heading scrolls the list.
    view.resize(520, 420);
    test::processEvents(20);
    QScrollBar* bar = view.list()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    QWheelEvent wheel(QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_GT(bar->value(), 0);
}

TEST(AboutView, FallsBackAndDisablesWhatItCannotOffer)
{
    QVariantMap bare = info(QStringLiteral("   "), QVariant());
    bare.remove(QString::fromLatin1(platform::InfoKey::ShortVersion));
    bare.remove(QString::fromLatin1(platform::InfoKey::Version));
    test::ScopedInfoDictionary replaced(bare);
    UpdateState state;
    AboutController& controller = state.controller;
    AboutView view(controller, {});
    EXPECT_EQ(AboutController::version(), QStringLiteral("1.0"));
    EXPECT_EQ(AboutController::build(), QStringLiteral("1"));
    EXPECT_FALSE(AboutController::privacyPolicyURL());
    EXPECT_FALSE(rowButton(view, "hand.raised")->isEnabled()) << "the row stays, its button off";
    EXPECT_FALSE(view.checkButton()->isEnabled()) << "updates are not configured";
    view.show();
    view.resize(view.minimumSizeHint().width(), 500);
    test::processEvents(20);
    EXPECT_FALSE(view.showsVersionLine()) << "short versions fit as badges at any width";

    // A long version and build do not fit beside each other in a narrow window.
    QVariantMap longVersion = info(QStringLiteral("https://x.y/p"));
    longVersion.insert(QString::fromLatin1(platform::InfoKey::ShortVersion), QStringLiteral("12.40.3-beta.17+nightly"));
    longVersion.insert(QString::fromLatin1(platform::InfoKey::Version), QStringLiteral("2026010712345"));
    test::ScopedInfoDictionary longer(longVersion);
    AboutView narrow(controller, {});
    narrow.show();
    narrow.resize(narrow.minimumSizeHint().width(), 500);
    test::processEvents(20);
    EXPECT_TRUE(narrow.showsVersionLine()) << narrow.width();
    EXPECT_TRUE(test::rendersContent(narrow, QStringLiteral("about-narrow")));
    narrow.resize(520, 560);
    test::processEvents(20);
    EXPECT_FALSE(narrow.showsVersionLine());
}

// A check started here says what it came to under the button: nothing newer,
// or why it failed.
TEST(AboutView, UpdateCheckResultIsSaidUnderTheButton)
{
    const auto identity = test::LoopbackHttpServer::TlsIdentity::makeSelfSigned();
    test::LoopbackHttpServer server(identity);
    const QString feed = QStringLiteral("/feeds/stable/appcast.xml");
    const auto feedWith = [](const QString& items) {
        return (QStringLiteral("<rss xmlns:updater=\"urn:u\"><channel>") + items + QStringLiteral("</channel></rss>"))
            .toUtf8();
    };
    server.route(feed, 200, feedWith(QStringLiteral("<item><updater:version>57</updater:version></item>")));
    test::ScopedInfoDictionary replaced(info(QVariant(), server.url(QStringLiteral("/feeds"))));
    UpdateState state(identity.clientConfiguration());
    AboutView view(state.controller, {});
    view.resize(520, 560);
    view.show();
    ASSERT_TRUE(view.updateStatus()->isVisible());
    EXPECT_EQ(view.updateStatus()->text(), QStringLiteral("Not checked yet"));

    click(view.checkButton());
    EXPECT_FALSE(view.checkButton()->isEnabled()) << "one check at a time";
    ASSERT_TRUE(test::waitUntil([&] { return view.checkButton()->isEnabled(); }, 20000));
    EXPECT_EQ(view.updateStatus()->text(), QStringLiteral("Sorvi is up to date."));
    EXPECT_TRUE(test::rendersContent(view, QStringLiteral("about-up-to-date")));

    server.route(feed, 503, QByteArray("busy"));
    click(view.checkButton());
    ASSERT_TRUE(test::waitUntil([&] { return view.checkButton()->isEnabled(); }, 20000));
    EXPECT_EQ(view.updateStatus()->text(), QStringLiteral("The update feed answered with status 503."));
    EXPECT_EQ(view.updateStatus()->text(), state.updates.error());
}

// Without an update feed and key the button cannot check, and the window
// says why instead of leaving it greyed out.
TEST(AboutView, UpdateCheckUnavailableSaysWhy)
{
    QVariantMap bare = info(QVariant());
    bare.remove(QString::fromLatin1(platform::InfoKey::UpdatePublicKey));
    test::ScopedInfoDictionary replaced(bare);
    UpdateState state;
    AboutView view(state.controller, {});
    view.resize(view.minimumSizeHint().width(), 520);
    view.show();
    test::processEvents(20);
    EXPECT_FALSE(view.checkButton()->isEnabled());
    ASSERT_TRUE(view.updateStatus()->isVisible());
    EXPECT_EQ(view.updateStatus()->text(),
        QStringLiteral("This build has no update feed, so it cannot check for updates. Install updates through your "
                       "package manager."));
    // The whole note shows: it wraps within the window.
    EXPECT_LE(view.updateStatus()->geometry().right(), view.width());
    EXPECT_GE(view.updateStatus()->height(), view.updateStatus()->heightForWidth(view.updateStatus()->width()));
    EXPECT_TRUE(test::rendersContent(view, QStringLiteral("about-unavailable")));
}

// Tab goes round the About window with everything offered, and with what it
// cannot offer turned off (a disabled control is passed by).
TEST(AboutView, KeyboardFocusWalksTheWindow)
{
    for (const bool offered : {true, false}) {
        test::ScopedInfoDictionary replaced(offered ? info(QStringLiteral("https://sorvi.talvo.ink/privacy"))
                                                    : info(QStringLiteral("   "), QVariant()));
        UpdateState state;
        AboutView view(state.controller, {[](const QString&) {}, [](const QUrl&) {}});
        view.resize(520, 560);
        view.show();
        const test::FocusWalkReport report = test::walkKeyboardFocus(
            view, offered ? QStringLiteral("About window") : QStringLiteral("About window, nothing to offer"));
        EXPECT_TRUE(report.faults.isEmpty())
            << report.faults.join(u'\n').toStdString() << "\nstops: " << report.stops.join(u'|').toStdString();
    }
}
