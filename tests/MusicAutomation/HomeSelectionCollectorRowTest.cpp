#include "MusicAutomation/Widgets/HomeSelectionCollectorRow.h"

#include "Common/Localization.h"
#include "MusicAutomation/SelectionCollectorPresentation.h"
#include "MusicSimFixture.h"
#include "support/RenderCheck.h"

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QToolButton>

using namespace sorvi;
using Playlist = MusicSelectionCollector::Playlist;
using Presentation = SelectionCollectorPresentation;

namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

QString pid(int n) { return QStringLiteral("%1").arg(0xA0 + n, 16, 16, QChar(u'0')).toUpper(); }

// Adds one playlist group of `tracks` fresh IDs.
void addGroup(MusicSelectionCollector& collector, int index, int tracks)
{
    QStringList ids;
    for (int t = 0; t < tracks; ++t)
        ids.append(pid(index * 100 + t));
    collector.addPlaylistRead(
        QStringLiteral("P%1").arg(index), QStringLiteral("Playlist %1").arg(index), ids, tracks, QString());
}

QList<QToolButton*> removeButtons(QFrame* list)
{
    QList<QToolButton*> buttons;
    for (QToolButton* button : list->findChildren<QToolButton*>()) {
        if (button->accessibleName() == text("collect_remove"))
            buttons.append(button);
    }
    return buttons;
}

} // namespace

TEST(SelectionCollectorPresentation, FiltersPlaylistsByName)
{
    const QList<Playlist> playlists{{"1", "Rock Classics"}, {"2", "Jazz"}, {"3", "punk ROCK"}, {"4", "rocking"}};
    EXPECT_EQ(Presentation::filteredPlaylists(playlists, QStringLiteral("  rock \t")),
        (QList<Playlist>{{"1", "Rock Classics"}, {"3", "punk ROCK"}, {"4", "rocking"}}));
    EXPECT_EQ(Presentation::filteredPlaylists(playlists, QStringLiteral("   ")), playlists);
    EXPECT_TRUE(Presentation::filteredPlaylists(playlists, QStringLiteral("1")).isEmpty()); // IDs are not searched
    EXPECT_EQ(Presentation::basketListHeight(3), 144);
    EXPECT_EQ(Presentation::basketListHeight(10), 320);
    EXPECT_EQ(Presentation::playlistListHeight(20), 300);
}

TEST(HomeSelectionCollectorRow, SummaryListAndLocking)
{
    MusicSelectionCollector collector;
    HomeSelectionCollectorRow row(&collector);
    row.resize(520, 32);
    EXPECT_FALSE(row.summaryButton()->isEnabled());
    EXPECT_EQ(row.summaryButton()->text(), text("collect_uses_music_selection"));
    EXPECT_EQ(row.startStopButton()->text(), text("collect_start"));

    addGroup(collector, 1, 2);
    EXPECT_TRUE(row.summaryButton()->isEnabled());
    EXPECT_TRUE(row.summaryButton()->text().startsWith(QStringLiteral("1 item, 2 tracks")));
    EXPECT_TRUE(row.summaryButton()->text().endsWith(QStringLiteral("\u25BE")));
    collector.showNotice(QStringLiteral("Already there"));
    EXPECT_EQ(row.summaryButton()->text(), QStringLiteral("Already there \u25BE"));

    addGroup(collector, 2, 3);
    addGroup(collector, 3, 1);
    row.setShowList(true);
    ASSERT_TRUE(row.showList());
    EXPECT_EQ(row.basketList()->findChild<QScrollArea*>()->height(), 144);
    EXPECT_EQ(removeButtons(row.basketList()).size(), 3);

    // A run is active: nothing may change the collection, but the list can
    // still be looked at.
    row.setLocked(true);
    EXPECT_TRUE(row.summaryButton()->isEnabled());
    EXPECT_FALSE(row.playlistButton()->isEnabled());
    EXPECT_FALSE(row.startStopButton()->isEnabled());
    for (QToolButton* remove : removeButtons(row.basketList()))
        EXPECT_FALSE(remove->isEnabled());
    for (QPushButton* button : row.basketList()->findChildren<QPushButton*>())
        EXPECT_FALSE(button->isEnabled());
    row.setLocked(false);

    for (int index = 4; index <= 10; ++index)
        addGroup(collector, index, 1);
    EXPECT_EQ(row.basketList()->findChild<QScrollArea*>()->height(), 320);

    // The offscreen rendering of the row and its open list (new entries are
    // shown once events are processed).
    sorvi::test::processEvents(50);
    const QImage image = row.grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), row.size() * image.devicePixelRatio());
    // Something was drawn: not every pixel is the background's.
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y) {
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = image.pixel(x, y) != image.pixel(0, 0);
    }
    EXPECT_TRUE(drawn);

    // Removing a group through its button; clearing closes the list.
    removeButtons(row.basketList()).first()->click();
    EXPECT_EQ(collector.basket().groups().size(), 9);
    EXPECT_TRUE(row.showList());
    QPushButton* clear = nullptr;
    for (QPushButton* button : row.basketList()->findChildren<QPushButton*>()) {
        if (button->text() == text("collect_clear"))
            clear = button;
    }
    ASSERT_NE(clear, nullptr);
    clear->click();
    EXPECT_TRUE(collector.basket().groups().isEmpty());
    EXPECT_FALSE(row.showList());
    EXPECT_FALSE(row.summaryButton()->isEnabled());
}

TEST(HomeSelectionCollectorRow, PlaylistPicker)
{
    MusicSelectionCollector collector;
    std::atomic<int> listReads{0};
    collector.setScriptRunner([&](const QString&, double limit) {
        if (limit != MusicSelectionCollector::PlaylistListTimeLimit)
            return QStringLiteral("{\"id\":\"P1\",\"name\":\"Rock Mix\",\"pids\":[\"00000000000000F1\"],\"total\":1}");
        ++listReads;
        return QStringLiteral("[{\"id\":\"P1\",\"name\":\"Rock Mix\"},{\"id\":\"P2\",\"name\":\"Jazz\"},"
                              "{\"id\":\"P3\",\"name\":\"Classic ROCK\"}]");
    });
    HomeSelectionCollectorRow row(&collector);
    row.setShowPlaylists(true);
    ASSERT_TRUE(row.showPlaylists());
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return collector.playlists().size() == 3; }));
    EXPECT_EQ(listReads, 1);

    const auto rows = [&] { return row.playlistPicker()->findChildren<QPushButton*>(); };
    row.setPlaylistQuery(QStringLiteral(" rock "));
    ASSERT_EQ(rows().size(), 2);

    collector.addPlaylistRead(QStringLiteral("P3"), QStringLiteral("Classic ROCK"), {pid(1)}, 1, QString());
    collector.readPlaylist(Playlist{QStringLiteral("P1"), QStringLiteral("Rock Mix")});
    for (QPushButton* button : rows())
        EXPECT_FALSE(button->isEnabled());
    EXPECT_NE(row.playlistPicker()->findChild<QPushButton*>(QStringLiteral("playlist:P1"))->findChild<QProgressBar*>(),
        nullptr);
    EXPECT_NE(row.playlistPicker()
                  ->findChild<QPushButton*>(QStringLiteral("playlist:P3"))
                  ->findChild<QLabel*>(QStringLiteral("collected")),
        nullptr);
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return !collector.addingPlaylistID(); }));

    // Closing and opening again reads the list again and keeps the query.
    row.setShowPlaylists(false);
    row.setShowPlaylists(true);
    EXPECT_EQ(row.playlistQuery(), QStringLiteral(" rock "));
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return listReads == 2 && !collector.isReadingPlaylists(); }));
    row.setPlaylistQuery(QStringLiteral("blues"));
    EXPECT_TRUE(rows().isEmpty());
    bool noneShown = false;
    for (QLabel* label : row.playlistPicker()->findChildren<QLabel*>())
        noneShown = noneShown || label->text() == text("collect_no_playlists");
    EXPECT_TRUE(noneShown);
}

class CollectorRowTest : public sorvi::test::MusicSimTest
{
};

TEST_F(CollectorRowTest, FailureTextWinsOverNoticeInOrange)
{
    // Music is not running yet: the poller waits for it.
    writeLibrary({}, {{QStringLiteral("application"), QJsonObject{{QStringLiteral("running"), false}}}});
    MusicSelectionCollector collector;
    HomeSelectionCollectorRow row(&collector);
    row.startStopButton()->click();
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return collector.isCollecting(); }, 10000));
    EXPECT_EQ(collector.failure(), std::nullopt) << collector.failure()->text.toStdString();
    EXPECT_EQ(row.startStopButton()->text(), text("collect_stop"));
    EXPECT_EQ(row.summaryButton()->text(), text("collect_waiting"));
    // Music starts and refuses to be controlled.
    writeLibrary({}, {{QStringLiteral("application"), QJsonObject{{QStringLiteral("authorized"), false}}}});
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return collector.failure() && !collector.isCollecting(); }, 20000));
    collector.showNotice(QStringLiteral("notice"));
    EXPECT_EQ(row.summaryButton()->text(), text("collect_not_authorized"));
    EXPECT_TRUE(row.summaryButton()->styleSheet().contains(QStringLiteral("orange")));
    EXPECT_EQ(row.startStopButton()->text(), text("collect_start"));
}

TEST_F(CollectorRowTest, APressShowsTheStartAtOnceAndASecondPressCancelsIt)
{
    writeLibrary({}, {{QStringLiteral("application"), QJsonObject{{QStringLiteral("running"), false}}}});
    MusicSelectionCollector collector;
    HomeSelectionCollectorRow row(&collector);
    row.startStopButton()->click();
    // The interpreter is still being looked up: no poller yet, but the row
    // shows the start and offers to stop it.
    EXPECT_TRUE(collector.isStarting());
    EXPECT_FALSE(collector.isCollecting());
    EXPECT_EQ(row.startStopButton()->text(), text("collect_stop"));
    EXPECT_EQ(row.summaryButton()->text(), text("collect_waiting"));
    row.resize(520, 32);
    EXPECT_TRUE(sorvi::test::rendersContent(row, QStringLiteral("collector-row-starting")));

    row.startStopButton()->click();
    EXPECT_EQ(row.startStopButton()->text(), text("collect_start"));
    QThreadPool::globalInstance()->waitForDone();
    sorvi::test::processEvents();
    EXPECT_FALSE(collector.isCollecting());
    EXPECT_EQ(collector.pollerProcessID(), 0);
    EXPECT_FALSE(appLogText().contains(QStringLiteral("[Collect] Started")));
}

TEST(HomeSelectionCollectorRow, TheSummaryHasItsOwnLineUnderTheTitle)
{
    MusicSelectionCollector collector;
    HomeSelectionCollectorRow row(&collector);
    // The home window's card: the whole summary shows under the title.
    row.resize(312, row.sizeHint().height());
    row.show();
    QCoreApplication::processEvents();
    const QString full = text("collect_uses_music_selection");
    QLabel* title = nullptr;
    for (QLabel* label : row.findChildren<QLabel*>())
        if (label->text() == text("collect_title"))
            title = label;
    ASSERT_NE(title, nullptr);
    EXPECT_GE(title->width(), title->sizeHint().width());
    EXPECT_GE(row.summaryButton()->geometry().top(), title->geometry().bottom());
    EXPECT_LE(row.startStopButton()->geometry().right(), row.width());
    EXPECT_EQ(row.summaryButton()->text(), full) << "not cut in the home window's column";
    EXPECT_TRUE(row.summaryButton()->toolTip().isEmpty());

    row.resize(700, row.sizeHint().height());
    QCoreApplication::processEvents();
    EXPECT_EQ(row.summaryButton()->text(), full);
}
