#include "DamageRepair/Engine/RestoreAlbumPreview.h"
#include "Common/Localization.h"
#include "DamageRepair/Engine/DamageRepairAlbumGroup.h"

#include "support/TestSupport.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

WriteRollbackJournalEntry entry(const QString& album, const QString& albumArtist)
{
    WriteRollbackJournalEntry e;
    e.persistentID = QStringLiteral("PID");
    e.before.album = album;
    e.before.albumArtist = albumArtist;
    return e;
}

struct Row
{
    QString title;
    QString artist;
    int count;
};

struct GroupingCase
{
    const char* name;
    QList<WriteRollbackJournalEntry> entries;
    QList<Row> rows;
};

class Grouping : public ::testing::TestWithParam<GroupingCase>
{
};

TEST_P(Grouping, GroupsByFoldedAlbumAndArtistAndSorts)
{
    const auto groups = restoreAlbumPreviewGroups(GetParam().entries, QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_EQ(groups.size(), GetParam().rows.size());
    for (qsizetype i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(groups[i].albumTitle, GetParam().rows[i].title);
        EXPECT_EQ(groups[i].albumArtist, GetParam().rows[i].artist);
        EXPECT_EQ(groups[i].trackCount, GetParam().rows[i].count);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Grouping,
    ::testing::Values(
        GroupingCase{"CaseAndBlanks", {entry(" Abbey Road ", "The Beatles"), entry("abbey road", "The Beatles")},
            {{"Abbey Road", "The Beatles", 2}}},
        GroupingCase{"AccentsAndWidth",
            {entry("Café", "Ａｒｔｉｓｔ"), entry("Cafe", "Artist"), entry("ＣＡＦＥ", "artist")},
            {{"Café", "Ａｒｔｉｓｔ", 3}}},
        GroupingCase{"SameTitleOtherArtist", {entry("Greatest Hits", "Queen"), entry("Greatest Hits", "ABBA")},
            {{"Greatest Hits", "ABBA", 1}, {"Greatest Hits", "Queen", 1}}},
        GroupingCase{"EmptyTitles", {entry("", ""), entry("  ", "")}, {{"", "", 2}}},
        GroupingCase{"CountsThenTitleCaseInsensitive",
            {entry("b-side", "X"), entry("Zeta", "X"), entry("Zeta", "X"), entry("Zeta", "X"), entry("Zeta", "X"),
                entry("Zeta", "X"), entry("Alpha", "X"), entry("b-side", "X"), entry("Alpha", "X")},
            {{"Zeta", "X", 5}, {"Alpha", "X", 2}, {"b-side", "X", 2}}},
        GroupingCase{"LocaleOrderNotCodeUnits", {entry("Émile", "X"), entry("Zoo", "X"), entry("eagle", "X")},
            {{"eagle", "X", 1}, {"Émile", "X", 1}, {"Zoo", "X", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SortRestoreAlbumPreviewGroups, MostTracksThenTitleThenArtistAndStableOtherwise)
{
    using Groups = QList<RestoreAlbumPreviewGroup>;
    const struct
    {
        const char* name;
        Groups input;
        QStringList order; // albumKey of each line after sorting
    } cases[] = {
        {"counts first, then titles ignoring case", {{"b", "b", "", 5}, {"x", "x", "", 12}, {"A", "A", "", 5}},
            {"x", "A", "b"}},
        {"equal titles by artist", {{"2", "Same", "zed", 3}, {"1", "same", "Abe", 3}}, {"1", "2"}},
        {"equal in all three keep their order",
            {{"first", "T", "A", 2}, {"second", "t", "a", 2}, {"third", "T", "A", 2}}, {"first", "second", "third"}},
        {"an empty title sorts first among equal counts", {{"named", "Album", "", 1}, {"blank", "", "", 1}},
            {"blank", "named"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Groups groups = c.input;
        sortRestoreAlbumPreviewGroups(groups, QLocale(QLocale::English));
        QStringList order;
        for (const RestoreAlbumPreviewGroup& group : groups)
            order.append(group.albumKey);
        EXPECT_EQ(order, c.order);
    }
}

TEST(RestoreAlbumPreviewGroups, LaterEntryFillsAnEmptyTitleOrArtist)
{
    // A lone combining mark folds to nothing, so it shares the key of an
    // empty text while not being empty itself.
    const QString mark = QStringLiteral("\u0301");
    const auto groups = restoreAlbumPreviewGroups({entry("", "Band"), entry(mark, "Band"), entry("", mark)});
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].albumTitle, mark);
    EXPECT_EQ(groups[0].albumArtist, QStringLiteral("Band"));
    EXPECT_EQ(groups[0].trackCount, 2);
    EXPECT_EQ(groups[0].albumKey, QChar(0x1F) + QStringLiteral("band"));
}

TEST(RestoreAlbumPreviewGroups, EqualityAndHashFollowAllFourFields)
{
    const RestoreAlbumPreviewGroup a{QStringLiteral("k"), QStringLiteral("Cafe\u0301"), QStringLiteral("X"), 2};
    const RestoreAlbumPreviewGroup b{QStringLiteral("k"), QStringLiteral("Café"), QStringLiteral("X"), 2};
    RestoreAlbumPreviewGroup c = b;
    c.trackCount = 3;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(b, c);
    EXPECT_EQ(QSet<RestoreAlbumPreviewGroup>({a, b, c}).size(), 2);
}

TEST(AlbumPreviewTitle, UsesFallbackAndDash)
{
    const QString unknown = QStringLiteral("Unknown Album");
    EXPECT_EQ(albumPreviewTitle(unknown, {QStringLiteral("k"), QStringLiteral(" Blue "), QStringLiteral(" Joni "), 1}),
        QStringLiteral("Blue \u2014 Joni"));
    EXPECT_EQ(albumPreviewTitle(unknown, {QStringLiteral("k"), QString(), QStringLiteral("Joni"), 1}),
        QStringLiteral("Unknown Album \u2014 Joni"));
    EXPECT_EQ(albumPreviewTitle(unknown, {QStringLiteral("k"), QStringLiteral("Blue"), QStringLiteral("  "), 1}),
        QStringLiteral("Blue"));
}

QList<RestoreAlbumPreviewGroup> rows(int count)
{
    QList<RestoreAlbumPreviewGroup> list;
    for (int i = 0; i < count; ++i)
        list.append({QString::number(i), QStringLiteral("A%1").arg(i), QString(), i + 1});
    return list;
}

struct TextCase
{
    const char* name;
    int rowCount;
    int limit;
    QString lineFormat;
    QString expected;
};

class PreviewText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(PreviewText, ListsUpToTheLimitAndSumsTheRest)
{
    const TextCase& c = GetParam();
    RestoreAlbumPreviewTexts texts;
    texts.header = QStringLiteral("Albums to restore:");
    texts.line = [&](const QString& title, qint64 tracks) {
        return fillPlaceholders(c.lineFormat, {title, QString::number(tracks)});
    };
    texts.more = [](qint64 albums, qint64 tracks) {
        return QStringLiteral("• %1 more albums (%2 tracks)").arg(albums).arg(tracks);
    };
    texts.unknownAlbumTitle = QStringLiteral("Unknown");
    EXPECT_EQ(restoreAlbumPreviewText(rows(c.rowCount), texts, c.limit), c.expected);
}

const QString line = QStringLiteral("• %1 (%2 tracks)");

INSTANTIATE_TEST_SUITE_P(Cases, PreviewText,
    ::testing::Values(TextCase{"NoRows", 0, 6, line, QString()},
        TextCase{"SixRowsNoMoreLine", 6, 6, line,
            "Albums to restore:\n• A0 (1 tracks)\n• A1 (2 tracks)\n• A2 (3 tracks)\n• A3 (4 tracks)\n"
            "• A4 (5 tracks)\n• A5 (6 tracks)"},
        TextCase{"SevenRowsOneMore", 7, 6, line,
            "Albums to restore:\n• A0 (1 tracks)\n• A1 (2 tracks)\n• A2 (3 tracks)\n• A3 (4 tracks)\n"
            "• A4 (5 tracks)\n• A5 (6 tracks)\n• 1 more albums (7 tracks)"},
        TextCase{"NineRowsLimitTwo", 9, 2, line,
            "Albums to restore:\n• A0 (1 tracks)\n• A1 (2 tracks)\n• 7 more albums (42 tracks)"},
        TextCase{"MalformedTranslation", 2, 6, QStringLiteral("• %@ (%d) %3"),
            "Albums to restore:\n• %@ (%d) %3\n• %@ (%d) %3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UndoConfirmationAlbumPreview, UsesTheEnglishTexts)
{
    test::ScopedUserDefaults defaults;
    defaults->set(QStringLiteral("languageCode"), QStringLiteral("en"));
    EXPECT_EQ(undoConfirmationAlbumPreview({entry("", "Band"), entry("Blue", "")}),
        QStringLiteral("Albums to restore:\n• Unknown Album \u2014 Band (1 track)\n• Blue (1 track)"));
    EXPECT_EQ(undoConfirmationAlbumPreview({}), QString());

    // Counts read as words: one album and one track beyond the six shown,
    // then two of each.
    QList<WriteRollbackJournalEntry> entries;
    for (const char* album : {"A", "B", "C", "D", "E", "F", "G"})
        entries.append(entry(QString::fromLatin1(album), QString()));
    EXPECT_TRUE(
        undoConfirmationAlbumPreview(entries).endsWith(QStringLiteral("\n• F (1 track)\n• 1 more album (1 track)")))
        << undoConfirmationAlbumPreview(entries).toStdString();
    entries.append(entry(QStringLiteral("G"), QString()));
    entries.append(entry(QStringLiteral("H"), QString()));
    EXPECT_TRUE(undoConfirmationAlbumPreview(entries).endsWith(QStringLiteral("\n• 2 more albums (2 tracks)")))
        << undoConfirmationAlbumPreview(entries).toStdString();
}

DamageRepairCandidate candidate(const QString& id)
{
    DamageRepairCandidate c;
    c.persistentID = id;
    return c;
}

TEST(DamageRepairAlbumGroup, EqualityAndHashFollowKeyTitleAndItemsInOrder)
{
    const DamageRepairAlbumGroup a{QStringLiteral("k"), QStringLiteral("Cafe\u0301"), {candidate("1"), candidate("2")}};
    const DamageRepairAlbumGroup same{QStringLiteral("k"), QStringLiteral("Café"), {candidate("1"), candidate("2")}};
    const DamageRepairAlbumGroup reordered{
        QStringLiteral("k"), QStringLiteral("Café"), {candidate("2"), candidate("1")}};
    const DamageRepairAlbumGroup shorter{QStringLiteral("k"), QStringLiteral("Café"), {candidate("1")}};
    EXPECT_EQ(a, same);
    EXPECT_EQ(qHash(a), qHash(same));
    EXPECT_NE(a, reordered);
    EXPECT_NE(a, shorter);
    EXPECT_EQ(a.id(), QStringLiteral("k"));
    EXPECT_EQ(QSet<DamageRepairAlbumGroup>({a, same, reordered, shorter}).size(), 3);
}

} // namespace
