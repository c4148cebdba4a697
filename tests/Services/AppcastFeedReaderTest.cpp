#include "Services/Updates/AppcastFeedReader.h"
#include "Services/Updates/VersionComparator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

QByteArray feed(const QString& items)
{
    return (QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:updater=\"%1\"><channel>"
                           "<title>Sorvi</title><link>https://sorvi.talvo.ink</link><description>d</description>")
                .arg(QLatin1String(UpdateFeedNamespace))
        + items + QStringLiteral("</channel></rss>"))
        .toUtf8();
}

QStringList versions(const QList<AppcastItemSummary>& items)
{
    QStringList result;
    for (const auto& item : items)
        result << item.versionString;
    return result;
}

} // namespace

TEST(VersionComparator, OrdersVersionTexts)
{
    struct Case
    {
        const char* first;
        const char* second;
        VersionOrder order;
    };
    const Case cases[] = {
        {"44", "46", VersionOrder::ascending},
        {"46", "46", VersionOrder::same},
        {"1.10", "1.9", VersionOrder::descending},
        {"1.0", "1.0.1", VersionOrder::ascending},
        {"1.0b1", "1.0", VersionOrder::ascending},
        {"1.0b2", "1.0b10", VersionOrder::ascending},
        {"1.0.1", "1.0b1", VersionOrder::descending},
        {"007", "7", VersionOrder::same},
        {"99999999999999999999", "100000000000000000000", VersionOrder::ascending},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.first), QString::fromLatin1(c.second)), c.order)
            << c.first << " vs " << c.second;
        const auto reversed = VersionOrder(-int(c.order));
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.second), QString::fromLatin1(c.first)), reversed);
    }
}

TEST(AppcastFeedReader, ReadsItemsAsTheFeedWritesThem)
{
    struct Case
    {
        const char* name;
        QString items;
        QStringList versions;
    };
    const Case cases[] = {
        {"the element wins over the attribute, whichever comes first",
            QStringLiteral("<item><enclosure updater:version=\"9\"/><updater:version>5</updater:version></item>"
                           "<item><updater:version>6</updater:version><enclosure version=\"9\"/></item>"),
            {"5", "6"}},
        {"the first enclosure supplying the version wins",
            QStringLiteral("<item><enclosure url=\"https://a/x\"/><enclosure version=\"7\"/>"
                           "<enclosure version=\"8\"/></item>"),
            {"7"}},
        {"an enclosure inside deltas is not read",
            QStringLiteral("<item><updater:deltas><enclosure updater:version=\"3\"/></updater:deltas>"
                           "<enclosure updater:version=\"4\"/></item>"),
            {"4"}},
        {"another prefix does not count", QStringLiteral("<item xmlns:x=\"urn:x\"><x:version>2</x:version></item>"),
            {}},
        {"channel elements are ignored and an item without a version is dropped",
            QStringLiteral("<title>1</title><item><title>x</title><updater:version>  </updater:version></item>"), {}},
        {"a new item drops the unfinished one",
            QStringLiteral("<item><updater:version>1</updater:version><item><updater:version>2</updater:version>"
                           "</item>"),
            {"2"}},
        {"a CDATA version empties the version; a later attribute fills it",
            QStringLiteral("<item><updater:version><![CDATA[5]]></updater:version></item>"
                           "<item><updater:version><![CDATA[5]]></updater:version><enclosure version=\"6\"/></item>"),
            {"6"}},
        {"a body that breaks off keeps the items completed before",
            QStringLiteral("<item><updater:version>1</updater:version></item><item><updater:version>2</upd"), {"1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(versions(readAppcastItems(feed(c.items))), c.versions) << c.name;
}

TEST(AppcastFeedReader, KeepsFieldsTrimmedAndDatesWithTheirOffset)
{
    const auto items = readAppcastItems(feed(QStringLiteral(
        "<item><updater:version> 46 </updater:version><updater:shortVersionString>1.2.0</updater:shortVersionString>"
        "<pubDate>Wed, 07 Jan 2026 10:00:00 +0200</pubDate>"
        "<enclosure url=\" https://dl.example/Sorvi-46.tar.gz \" length=\"12\" updater:signature=\"c2ln\""
        " shortVersionString=\"9.9\" updater:os=\"\"/></item>"
        "<item><updater:version>47</updater:version><pubDate>2026-01-07T10:00:00Z</pubDate></item>")));
    ASSERT_EQ(items.size(), 2);
    const AppcastItemSummary& first = items.at(0);
    EXPECT_EQ(first.versionString, QStringLiteral("46"));
    EXPECT_EQ(first.displayVersionString, QStringLiteral("1.2.0"));
    EXPECT_EQ(first.publicationDate, QDateTime(QDate(2026, 1, 7), QTime(8, 0), Qt::UTC));
    EXPECT_EQ(first.operatingSystem, QString()) << "an empty os stays empty, not absent";
    EXPECT_EQ(first.downloadURL, QStringLiteral("https://dl.example/Sorvi-46.tar.gz"));
    EXPECT_EQ(first.signature, QStringLiteral("c2ln"));
    EXPECT_EQ(first.length, 12);
    EXPECT_FALSE(items.at(1).publicationDate) << "a date in another format leaves the item without one";
}

TEST(AppcastFeedReader, KeepsOnlyItemsForThisSystem)
{
    const QString items = QStringLiteral(
        "<item><updater:version>1</updater:version><enclosure updater:os=\" LINUX \"/></item>"
        "<item><updater:version>2</updater:version><enclosure os=\"macos\"/></item>"
        "<item><updater:version>3</updater:version><enclosure os=\"\"/></item>"
        "<item><updater:version>4</updater:version><updater:minimumSystemVersion>12.0.0</updater:minimumSystemVersion>"
        "<updater:maximumSystemVersion>12.0.0</updater:maximumSystemVersion></item>"
        "<item><updater:version>5</updater:version><updater:minimumSystemVersion>12.1</updater:minimumSystemVersion>"
        "</item>"
        "<item><updater:version>6</updater:version><updater:maximumSystemVersion>11.9</updater:maximumSystemVersion>"
        "</item>");
    EXPECT_EQ(
        versions(readApplicableAppcastItems(feed(items), QStringLiteral("12.0.0"))), (QStringList{"1", "3", "4"}));
}

// A bound with fewer parts than the system's version stands for all the
// versions it begins: "12" is every Debian 12.
TEST(AppcastFeedReader, UpdateCheckReadsSystemBoundsAsThePrefixesTheyAre)
{
    struct Case
    {
        const char* minimum;
        const char* maximum;
        const char* system;
        bool kept;
    };
    const Case cases[] = {
        {nullptr, "12", "12.0.0", true},
        {nullptr, "12", "12.4.1", true},
        {nullptr, "12.4", "12.4.1", true},
        {nullptr, "12.0", "12.4.1", false},
        {nullptr, "11", "12.0.0", false},
        {"12", nullptr, "12.0.0", true},
        {"12", nullptr, "11.9.0", false},
        {"13", nullptr, "12.4.1", false},
        {"12.1", nullptr, "12.0.0", false},
        {"12", "12", "12.7.0", true},
        {"24.04", "24.04", "24.4.0", true},
    };
    for (const Case& c : cases) {
        QString item = QStringLiteral("<item><updater:version>7</updater:version>");
        if (c.minimum)
            item += QStringLiteral("<updater:minimumSystemVersion>%1</updater:minimumSystemVersion>")
                        .arg(QLatin1String(c.minimum));
        if (c.maximum)
            item += QStringLiteral("<updater:maximumSystemVersion>%1</updater:maximumSystemVersion>")
                        .arg(QLatin1String(c.maximum));
        item += QStringLiteral("</item>");
        EXPECT_EQ(readApplicableAppcastItems(feed(item), QString::fromLatin1(c.system)).size(), c.kept ? 1 : 0)
            << "min " << (c.minimum ? c.minimum : "-") << " max " << (c.maximum ? c.maximum : "-") << " on "
            << c.system;
    }
}

TEST(AppcastFeedReader, BestItemIsTheNewestThenTheLatestPublished)
{
    const auto item = [](const char* version, std::optional<QDateTime> date, const char* tag) {
        AppcastItemSummary summary;
        summary.versionString = QString::fromLatin1(version);
        summary.publicationDate = date;
        summary.displayVersionString = QString::fromLatin1(tag);
        return summary;
    };
    const QDateTime early(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime late = early.addDays(1);
    EXPECT_FALSE(bestAppcastItem({}));
    EXPECT_EQ(
        bestAppcastItem({item("45", late, "a"), item("46", early, "b"), item("44", late, "c")})->displayVersionString,
        QStringLiteral("b"));
    EXPECT_EQ(bestAppcastItem({item("46", std::nullopt, "a"), item("46", early, "b")})->displayVersionString,
        QStringLiteral("b"));
    EXPECT_EQ(
        bestAppcastItem({item("46", late, "a"), item("46", early, "b")})->displayVersionString, QStringLiteral("a"));
    EXPECT_EQ(
        bestAppcastItem({item("46", late, "a"), item("46", late, "b")})->displayVersionString, QStringLiteral("a"))
        << "a full tie keeps the earlier item";
}
