// The destination row: who sees which services, the web addresses handed
// to them, the poster's first language, and the desktop's hand-offs
// (xdg-open, the clipboard, the file manager) against their stand-ins.
#include "Sharing/DesktopShareServices.h"
#include "Sharing/PosterSocialDestination.h"
#include "Sharing/ShareTexts.h"
#include "platform/FileRevealer.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <unistd.h>

namespace sorvi {
namespace {

using D = PosterSocialDestination;

TEST(ShareDestinationRow, DependsOnRegionAndLanguage)
{
    struct Case
    {
        const char* name;
        std::optional<QString> setting;
        QString zone;
        std::optional<QString> region;
        QStringList preferred;
        bool detectedInChina;
        QList<D> row;
        QString posterLanguage;
    };
    const QList<D> seven{D::wechat, D::xiaohongshu, D::x, D::telegram, D::discord, D::threads, D::instagram};
    const QList<D> withLine{
        D::wechat, D::xiaohongshu, D::x, D::telegram, D::discord, D::line, D::threads, D::instagram};
    const QList<D> all{
        D::wechat, D::qq, D::xiaohongshu, D::weibo, D::x, D::telegram, D::discord, D::line, D::threads, D::instagram};
    const QList<Case> cases{
        {"system zh-Hant-TW outside Taiwan", QStringLiteral("system"), QStringLiteral("Europe/Berlin"), std::nullopt,
            {QStringLiteral("zh-Hant-TW")}, false, withLine, QStringLiteral("zh-Hant")},
        {"zh-Hans in Tokyo", QStringLiteral("zh-Hans"), QStringLiteral("Asia/Tokyo"), std::nullopt, {}, false, all,
            QStringLiteral("zh-Hans")},
        {"ja", QStringLiteral("ja"), QStringLiteral("Europe/Berlin"), std::nullopt, {}, false, withLine,
            QStringLiteral("en")},
        {"system zh-Hans-CN in Berlin", QStringLiteral("system"), QStringLiteral("Europe/Berlin"), QStringLiteral("CN"),
            {QStringLiteral("zh-Hans-CN")}, false, seven, QStringLiteral("zh-Hans")},
        {"detected in China, Tokyo, en", QStringLiteral("en"), QStringLiteral("Asia/Tokyo"), std::nullopt, {}, true,
            all, QStringLiteral("en")},
        {"a mainland time zone", std::nullopt, QStringLiteral("PRC"), std::nullopt, {QStringLiteral("en-GB")}, false,
            {D::wechat, D::qq, D::xiaohongshu, D::weibo, D::x, D::telegram, D::discord, D::threads, D::instagram},
            QStringLiteral("en")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShareRegionContext context;
        context.languageSetting = c.setting;
        context.timeZoneID = c.zone;
        context.regionID = c.region;
        context.preferredLanguages = c.preferred;
        EXPECT_EQ(shareDestinations(context, c.detectedInChina), c.row);
        EXPECT_EQ(posterLanguage(context), c.posterLanguage);
    }
}

TEST(ShareDestinationRow, LineRegionTest)
{
    EXPECT_TRUE(isLineRegion(QStringLiteral("ROC"), QStringLiteral("en"), std::nullopt));
    EXPECT_TRUE(isLineRegion(QStringLiteral("Europe/Paris"), QStringLiteral("en"), QStringLiteral("tw")));
    EXPECT_TRUE(isLineRegion(QStringLiteral("Europe/Paris"), QStringLiteral("zh_TW"), std::nullopt));
    EXPECT_TRUE(isLineRegion(QStringLiteral("Europe/Paris"), QStringLiteral("ja-JP"), std::nullopt));
    EXPECT_FALSE(isLineRegion(QStringLiteral("Europe/Paris"), QStringLiteral("zh-Hant"), QStringLiteral("HK")));
    EXPECT_FALSE(isLineRegion(QStringLiteral("Europe/Paris"), QStringLiteral("jav"), std::nullopt));
}

TEST(ShareWebAddress, CarriesTheCaptionWithPlusSignsIntact)
{
    const QString product = productWebAddress().toString(QUrl::FullyEncoded);
    const QString text = QStringLiteral("Fixed 12 tracks + more & \"more\"\n") + product;

    for (D destination : {D::x, D::telegram}) {
        const std::optional<QUrl> url = webShareURL(text, destination);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), QStringLiteral("https"));
        const QString query = url->query(QUrl::FullyEncoded);
        EXPECT_TRUE(query.startsWith(QStringLiteral("url="))) << query.toStdString();
        EXPECT_TRUE(query.contains(QStringLiteral("%2B"))) << query.toStdString();
        EXPECT_FALSE(query.contains(QLatin1Char('+'))) << query.toStdString();
        const QUrlQuery items(*url);
        EXPECT_EQ(items.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded),
            QStringLiteral("Fixed 12 tracks + more & \"more\""));
        EXPECT_EQ(items.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded), productWebAddress().toString());
    }
    const std::optional<QUrl> threads = webShareURL(text, D::threads);
    ASSERT_TRUE(threads);
    EXPECT_EQ(QUrlQuery(*threads).queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded), text);
    EXPECT_FALSE(webShareURL(text, D::wechat));
    EXPECT_FALSE(webShareURL(text, D::qq));
    for (D destination : {D::weibo, D::xiaohongshu, D::instagram, D::discord, D::line}) {
        const std::optional<QUrl> page = webShareURL(text, destination);
        ASSERT_TRUE(page);
        EXPECT_TRUE(DesktopShareServices::isShareablePage(*page));
        EXPECT_FALSE(page->hasQuery());
    }
}

class RecordingRevealer final : public platform::FileRevealer
{
public:
    void reveal(const QString& path, std::function<void(bool)> done) override
    {
        paths << path;
        done(true);
    }
    QStringList paths;
};

// The stand-in xdg-open first on PATH for the scope.
class DesktopHandOff : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        savedPath = qgetenv("PATH");
        qputenv("PATH", test::supportPath(QStringLiteral("urlopener")).toUtf8() + ':' + savedPath);
        qputenv("SORVI_FAKE_XDG_OPEN_LOG", folder.filePath(QStringLiteral("args")).toUtf8());
        qputenv("SORVI_FAKE_XDG_OPEN_GROUP_LOG", folder.filePath(QStringLiteral("group")).toUtf8());
    }
    void TearDown() override
    {
        qputenv("PATH", savedPath);
        qunsetenv("SORVI_FAKE_XDG_OPEN_LOG");
        qunsetenv("SORVI_FAKE_XDG_OPEN_GROUP_LOG");
        qunsetenv("SORVI_FAKE_XDG_OPEN_EXIT");
    }
    QString read(const char* name) const
    {
        QFile file(folder.filePath(QLatin1String(name)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    std::optional<bool> open(const QUrl& url)
    {
        std::optional<bool> answer;
        services.openWebPage(url, [&](bool opened) { answer = opened; });
        EXPECT_FALSE(answer.has_value()) << "answers later, on the event loop";
        test::waitUntil([&] { return answer.has_value(); }, 5000);
        return answer;
    }

    QTemporaryDir folder;
    QByteArray savedPath;
    RecordingRevealer revealer;
    DesktopShareServices services{&revealer};
};

TEST_F(DesktopHandOff, OpensHttpsPagesThroughXdgOpenInAGroupOfItsOwn)
{
    const QUrl page = *webShareURL(QStringLiteral("a b+c\n"), D::threads);
    EXPECT_EQ(open(page), true);
    ASSERT_TRUE(test::waitUntil([&] { return !read("group").isEmpty(); }));
    EXPECT_EQ(read("args"), page.toString(QUrl::FullyEncoded) + QLatin1Char('\n'));
    EXPECT_FALSE(read("args").contains(QLatin1Char(' ')));
    const QStringList group = read("group").trimmed().split(QLatin1Char(' '));
    ASSERT_EQ(group.size(), 2);
    EXPECT_NE(group[1].toLongLong(), qint64(getpgrp())) << "started apart from the application's group";

    // Nothing to hand the page to is reported.
    qputenv("PATH", folder.path().toUtf8());
    EXPECT_EQ(open(page), false);
}

TEST_F(DesktopHandOff, RefusesEverythingButHttpsPages)
{
    for (const QString& text : {QStringLiteral("http://example.com/"), QStringLiteral("file:///etc/passwd"),
             QStringLiteral("--help"), QStringLiteral("https:///nohost"), QStringLiteral("https://user@example.com/"),
             QStringLiteral("javascript:alert(1)")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(open(QUrl(text)), false);
    }
    EXPECT_TRUE(read("args").isEmpty());
}

TEST_F(DesktopHandOff, CopiesThePosterAndCaptionToTheClipboard)
{
    ASSERT_TRUE(qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
    QImage poster(30, 40, QImage::Format_RGB32);
    poster.fill(qRgb(250, 36, 59));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(poster.save(&buffer, "PNG"));
    }
    const QString caption = QStringLiteral("Sorvi restored 12 tracks.\nhttps://example.com/");
    ASSERT_TRUE(services.copyToClipboard(png, caption));

    // What a paste in this process gets (the display test reads the X
    // clipboard from another program).
    const QMimeData* held = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->data(QStringLiteral("image/png")), png);
    EXPECT_EQ(held->text(), caption);
    const QImage pasted = QImage::fromData(held->data(QStringLiteral("image/png")), "PNG");
    ASSERT_FALSE(pasted.isNull());
    EXPECT_EQ(pasted.pixelColor(5, 5), QColor(250, 36, 59));
}

TEST_F(DesktopHandOff, RevealsThroughTheFileManagerAndSaysWhenThereIsNone)
{
    std::optional<bool> shown;
    services.revealFile(QStringLiteral("/tmp/Sorvi-Share/poster.png"), [&](bool ok) { shown = ok; });
    EXPECT_EQ(shown, true);
    EXPECT_EQ(revealer.paths, QStringList{QStringLiteral("/tmp/Sorvi-Share/poster.png")});

    DesktopShareServices without(nullptr);
    std::optional<bool> answer;
    without.revealFile(QStringLiteral("/tmp/x.png"), [&](bool ok) { answer = ok; });
    ASSERT_TRUE(test::waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
}

} // namespace
} // namespace sorvi
