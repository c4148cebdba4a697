#include "MusicAutomation/MusicSelectionBasket.h"

#include "Common/Localization.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace sorvi;
using Outcome = MusicSelectionBasket::Outcome;

namespace {

// Distinct valid IDs: A is "00000000000000A1", B "00000000000000B2", ...
QString pid(char letter)
{
    return QStringLiteral("%1").arg(int(letter - 'A') * 17 + 0xA1, 16, 16, QChar(u'0')).toUpper();
}

QStringList pids(const char* letters)
{
    QStringList list;
    for (const char* c = letters; *c; ++c)
        list.append(pid(*c));
    return list;
}

MusicSelectionSnapshot selection(const char* letters) { return MusicSelectionSnapshot{pids(letters), {}, {}, {}, {}}; }

QString countText(int n) { return n == 1 ? QStringLiteral("1 track") : QStringLiteral("%1 tracks").arg(n); }

} // namespace

TEST(ValidPersistentIDs, KeepsOnlyUpperCaseSixteenDigitHexOnce)
{
    const QStringList input{QStringLiteral("0123456789ABCDEF"), QStringLiteral("0123456789abcdef"),
        QStringLiteral("0000000000000000"), QStringLiteral("0123456789ABCDE"), QStringLiteral("0123456789ABCDEF0"),
        QStringLiteral("0123456789ABCDEG"), QStringLiteral(" 123456789ABCDEF"), QStringLiteral("FEDCBA9876543210"),
        QStringLiteral("0123456789ABCDEF")};
    EXPECT_EQ(validPersistentIDs(input),
        (QStringList{QStringLiteral("0123456789ABCDEF"), QStringLiteral("FEDCBA9876543210")}));
}

// Each step feeds one selection report and checks the outcome and the groups
// that follow (the IDs of every group, in basket order).
TEST(MusicSelectionBasket, MergesSelectionReports)
{
    struct Step
    {
        const char* selected;
        Outcome outcome;
        std::vector<const char*> groups;
        bool sameLastGroupID; // the last group kept its identity
    };
    const std::vector<Step> steps{
        {"ABC", Outcome::added, {"ABC"}, false}, {"ABCDE", Outcome::refined, {"ABCDE"}, true}, // grew
        {"ABCD", Outcome::refined, {"ABCD"}, true}, // shrank
        {"DCBA", Outcome::alreadyCollected, {"ABCD"}, true}, // same set, other order
        {"", Outcome::empty, {"ABCD"}, true}, {"FGH", Outcome::added, {"ABCD", "FGH"}, false}, // disjoint
        {"HIJ", Outcome::added, {"ABCD", "FGH", "IJ"}, false}, // overlaps without containment
        {"HI", Outcome::refined, {"ABCD", "FGH", "I"}, true}, // H is held by an earlier group
        {"H", Outcome::refined, {"ABCD", "FGH"}, false}, // nothing left: the group goes
        {"AB", Outcome::alreadyCollected, {"ABCD", "FGH"}, true}, // last group: FGH; no containment
    };

    MusicSelectionBasket basket;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i << " selection " << steps[i].selected);
        const std::optional<QUuid> lastID
            = basket.groups().isEmpty() ? std::nullopt : std::optional(basket.groups().last().id);
        EXPECT_EQ(basket.add(selection(steps[i].selected)), steps[i].outcome);
        ASSERT_EQ(basket.groups().size(), qsizetype(steps[i].groups.size()));
        for (size_t g = 0; g < steps[i].groups.size(); ++g)
            EXPECT_EQ(basket.groups().at(qsizetype(g)).persistentIDs, pids(steps[i].groups[g]));
        if (steps[i].sameLastGroupID) {
            EXPECT_EQ(basket.groups().last().id, lastID);
        }
        EXPECT_EQ(basket.currentSelection(), selection(steps[i].selected));
    }
    // The selection of a group keeps what earlier groups already held.
    EXPECT_EQ(basket.groups().at(1).selection, pids("FGH"));
    EXPECT_EQ(basket.allPersistentIDs(), pids("ABCDFGH"));
    EXPECT_EQ(basket.totalTrackCount(), 7);
}

TEST(MusicSelectionBasket, InvalidIDsOnlyChangeTheCurrentSelection)
{
    MusicSelectionBasket basket;
    const MusicSelectionSnapshot junk{
        {QStringLiteral("0000000000000000"), QStringLiteral("abcdefabcdefabcd"), QStringLiteral("ABC")}, {}, {}, {},
        {}};
    EXPECT_EQ(basket.add(junk), Outcome::empty);
    EXPECT_TRUE(basket.groups().isEmpty());
    EXPECT_EQ(basket.currentSelection(), junk);
    // A repeated ID counts once.
    EXPECT_EQ(basket.add(MusicSelectionSnapshot{{pid('A'), pid('A'), pid('B')}, {}, {}, {}, {}}), Outcome::added);
    EXPECT_EQ(basket.groups().first().persistentIDs, pids("AB"));
}

TEST(MusicSelectionBasket, GroupLabelsFollowTheReportedLabels)
{
    const QString dot = QStringLiteral(" \u00B7 ");
    struct Case
    {
        const char* name;
        MusicSelectionSnapshot labels;
        QString title;
        QString subtitle;
    };
    const std::vector<Case> cases{
        {"one named track", {pids("A"), {"Song"}, {"Album"}, {"AA"}, {"Artist"}}, "Song", "Artist" + dot + "Album"},
        {"one track without artist", {pids("A"), {"Song"}, {"Album"}, {""}, {""}}, "Song", "Album"},
        {"one unnamed track", {pids("A"), {""}, {"Album"}, {"AA"}, {"Artist"}}, "Album", "AA" + dot + countText(1)},
        {"one album", {pids("AB"), {"x", "y"}, {"Album", "Album"}, {"", "AA"}, {"T", "U"}}, "Album",
            "AA" + dot + countText(2)},
        {"one album, track artist only", {pids("AB"), {"x", "y"}, {"Album", ""}, {"", ""}, {"", "U"}}, "Album",
            "U" + dot + countText(2)},
        {"one album, no artists", {pids("AB"), {"x", "y"}, {"Album", "Album"}, {}, {}}, "Album", countText(2)},
        {"several albums", {pids("AB"), {"x", "y"}, {"One", "Two"}, {}, {}}, "Tracks from 2 albums", countText(2)},
        {"no labels", selection("AB"), countText(2), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MusicSelectionBasket basket;
        // The plain report comes first; its labelled twin renames the group.
        basket.add(MusicSelectionSnapshot{c.labels.persistentIDs, {}, {}, {}, {}});
        const QUuid id = basket.groups().first().id;
        basket.applyLabels(c.labels);
        ASSERT_EQ(basket.groups().size(), 1);
        EXPECT_EQ(basket.groups().first().id, id);
        EXPECT_EQ(basket.groups().first().title, c.title);
        EXPECT_EQ(basket.groups().first().subtitle, c.subtitle);
        EXPECT_EQ(basket.currentSelection(), c.labels);
    }
}

TEST(MusicSelectionBasket, LabelsOfAnotherSelectionChangeNothing)
{
    MusicSelectionBasket basket;
    basket.add(selection("AB"));
    const MusicSelectionBasket before = basket;
    // Same IDs in another order: a different selection.
    basket.applyLabels(MusicSelectionSnapshot{pids("BA"), {"x", "y"}, {"Album", "Album"}, {}, {}});
    EXPECT_EQ(basket, before);
}

TEST(MusicSelectionBasket, PlaylistGroups)
{
    MusicSelectionBasket basket;
    basket.add(selection("ABC"));
    // Ten tracks, seven in the library, three of those already collected.
    EXPECT_EQ(basket.addPlaylist(QStringLiteral("PL1"), QStringLiteral("Mix"), pids("ABCDEFG"), 3), 4);
    const auto& group = basket.groups().last();
    EXPECT_EQ(group.title, QStringLiteral("Mix"));
    EXPECT_EQ(group.subtitle,
        countText(4) + QStringLiteral(" \u00B7 ")
            + localizedString(QStringLiteral("collect_playlist_outside_library_format")).arg(3));
    EXPECT_EQ(group.persistentIDs, pids("DEFG"));
    EXPECT_EQ(group.playlistID, QStringLiteral("PL1"));
    EXPECT_FALSE(group.selection.has_value());

    // The same playlist again adds nothing.
    const MusicSelectionBasket before = basket;
    EXPECT_EQ(basket.addPlaylist(QStringLiteral("PL1"), QStringLiteral("Mix"), pids("ABCDEFG"), 3), 0);
    EXPECT_EQ(basket, before);

    // A selection that grows never refines into the playlist group.
    EXPECT_EQ(basket.add(selection("ABCH")), Outcome::added);
    EXPECT_EQ(basket.groups().last().persistentIDs, pids("H"));
    EXPECT_EQ(basket.addPlaylist(QStringLiteral("PL2"), QStringLiteral("Other"), pids("X"), 0), 1);
    EXPECT_EQ(basket.groups().last().subtitle, countText(1));
    EXPECT_EQ(basket.add(selection("ABCHI")), Outcome::added);
}

TEST(MusicSelectionBasket, RemovingGroups)
{
    MusicSelectionBasket basket;
    EXPECT_EQ(basket.remove(QUuid::createUuid()), std::nullopt);

    basket.add(selection("AB"));
    basket.add(selection("CD"));
    // The group of what is still selected does not come back.
    EXPECT_EQ(basket.remove(basket.groups().last().id), std::nullopt);
    EXPECT_EQ(basket.allPersistentIDs(), pids("AB"));

    // Removing another group brings back the uncollected IDs of the current
    // selection as a new group.
    basket.add(selection("BCD"));
    ASSERT_EQ(basket.allPersistentIDs(), pids("ABCD"));
    basket.add(selection("EF"));
    basket.add(selection("ABCDEF")); // refines EF's group; nothing new besides
    EXPECT_EQ(basket.remove(basket.groups().first().id), Outcome::added);
    EXPECT_EQ(basket.allPersistentIDs(), pids("CDEFAB"));

    // A removed playlist group: the current selection is offered again.
    basket.addPlaylist(QStringLiteral("PL"), QStringLiteral("P"), pids("XY"), 0);
    EXPECT_EQ(basket.remove(basket.groups().last().id), Outcome::alreadyCollected);

    // An empty current selection brings nothing back.
    basket.add(selection(""));
    EXPECT_EQ(basket.remove(basket.groups().first().id), std::nullopt);

    basket.clear();
    EXPECT_TRUE(basket.groups().isEmpty());
    EXPECT_EQ(basket.currentSelection(), selection(""));
}
