// The built application on the test's virtual display: the home window's
// metadata repair button opens the repair window, whose library scan lists
// the damaged tracks of a simulated Music library.
#include "App/DisplayedApplication.h"
#include "Common/SettingDefaults.h"
#include "Stores/RuntimeIssueStore.h"
#include "platform/UserDefaults.h"
#include "support/LogWatch.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace sorvi {
namespace {

using test::DisplayedApplication;
using test::keep;

const QString RepairTitle = QStringLiteral("Metadata Repair");

struct LibraryTrack
{
    QString title;
    QString artist;
    QString album;
    // The runner reported it: the scan lists it for repair.
    bool damaged = false;
};

// Garbled titles (UTF-8 read as Latin-1 and as Windows-1251) of tracks the
// runner reported, between tracks in good order.
const QList<LibraryTrack> Library{
    {QStringLiteral("CafÃ© del Mar"), QStringLiteral("Energy 52"), QStringLiteral("Café del Mar 1"), true},
    {QStringLiteral("Clear Skies"), QStringLiteral("Aurora"), QStringLiteral("Weather"), false},
    {QStringLiteral("NaÃ¯ve Melody"), QStringLiteral("Talking Heads"), QStringLiteral("Speaking"), true},
    {QStringLiteral("Ð¡Ð¿Ð¾ÐºÐ¾Ð¹Ð½Ð¾Ð¹ Ð½Ð¾Ñ‡Ð¸"), QStringLiteral("Kino"), QStringLiteral("Blood Type"), true},
    {QStringLiteral("Morning Song"), QStringLiteral("Aurora"), QStringLiteral("Weather"), false},
    {QStringLiteral("Ã‰tÃ© Indien"), QStringLiteral("Joe Dassin"), QStringLiteral("Indian Summer"), true},
};

QString pidAt(int i) { return QStringLiteral("%1").arg(0xB000000000000000ULL + i, 16, 16, QLatin1Char('0')).toUpper(); }

// The simulated Music app's library file.
QByteArray libraryJson()
{
    QJsonArray tracks;
    for (int i = 0; i < Library.size(); ++i) {
        const LibraryTrack& t = Library[i];
        tracks.append(QJsonObject{{"id", i + 1}, {"persistentID", pidAt(i)}, {"name", t.title}, {"sortName", t.title},
            {"artist", t.artist}, {"sortArtist", t.artist}, {"album", t.album}, {"sortAlbum", t.album},
            {"albumArtist", t.artist}, {"discNumber", 1}, {"trackNumber", i + 1}, {"duration", 200 + i},
            {"class", "fileTrack"}});
    }
    return QJsonDocument(QJsonObject{{"application", QJsonObject{{"running", true}, {"authorized", true}}},
                             {"library", QJsonObject{{"persistentID", "11112222333344BB"}}}, {"tracks", tracks},
                             {"selection", QJsonArray()}})
        .toJson();
}

// What the runner reported about the damaged tracks.
void recordDamage()
{
    const double now = QDateTime::currentSecsSinceEpoch();
    QList<RuntimeIssueRecord> issues;
    for (int i = 0; i < Library.size(); ++i) {
        if (!Library[i].damaged)
            continue;
        RuntimeIssueRecord issue;
        issue.persistentID = pidAt(i);
        issue.title = Library[i].title;
        issue.artist = Library[i].artist;
        issue.album = Library[i].album;
        issue.category = QStringLiteral("title_mismatch");
        issue.reason = QStringLiteral("The title is garbled text.");
        issue.firstSeen = issue.lastSeen = now - 60;
        issues.append(issue);
    }
    RuntimeIssueStore::record(issues);
}

// Horizontal bands of text or controls: runs of at least four picture rows
// holding pixels far lighter or darker than the row's own background. A
// list row adds at least one, whatever it looks like.
int inkBands(const QImage& picture)
{
    int bands = 0;
    int run = 0;
    for (int y = 0; y <= picture.height(); ++y) {
        bool inked = false;
        if (y < picture.height()) {
            QHash<QRgb, int> counts;
            for (int x = 0; x < picture.width(); ++x)
                ++counts[picture.pixel(x, y)];
            const QRgb background = std::max_element(counts.cbegin(), counts.cend()).key();
            const int ground = qGray(background);
            int ink = 0;
            for (int x = 0; x < picture.width() && ink < 3; ++x)
                ink += std::abs(qGray(picture.pixel(x, y)) - ground) > 70 ? 1 : 0;
            inked = ink >= 3;
        }
        if (inked) {
            ++run;
            continue;
        }
        bands += run >= 4 ? 1 : 0;
        run = 0;
    }
    return bands;
}

// The window's picture once two pictures a second apart agree.
QImage settledPicture(DisplayedApplication& app, const QString& title)
{
    QImage previous = app.grabWindow(title);
    for (int attempt = 0; attempt < 15; ++attempt) {
        test::processEvents(1000);
        const QImage current = app.grabWindow(title);
        if (!current.isNull() && current == previous)
            return current;
        previous = current;
    }
    return previous;
}

class RepairWindowDisplay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariable("DISPLAY").isEmpty()) << "runs under a virtual display (xvfb-run)";
        ASSERT_TRUE(music.isValid());
        QFile library(music.filePath(QStringLiteral("library.json")));
        ASSERT_TRUE(library.open(QIODevice::WriteOnly));
        library.write(libraryJson());
        library.close();
        // The simulated Music app as the script tool, found on the search path.
        environment.insert(QStringLiteral("SORVI_WINDOW_FRAME"), QStringLiteral("plain"));
        environment.insert(QStringLiteral("MUSICSIM_LIBRARY"), library.fileName());
        environment.insert(QStringLiteral("PATH"),
            test::supportPath(QStringLiteral("musicsim")) + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        platform::UserDefaults settings(QString::fromLatin1(platform::UserDefaults::StandardDomain));
        settings.set(QString::fromLatin1(SettingKey::environmentSetupComplete), true);
        // Nothing on the network: the chart service is asked on the loopback.
        settings.set(QStringLiteral("serviceBaseURL"), QStringLiteral("http://127.0.0.1:9"));
    }

    // Starts the application, clicks the home window's metadata repair
    // button and answers the repair window's picture once its scan ended;
    // the window is also pictured at its smallest, into `smallest`.
    QImage scannedRepairWindow(const QString& name, QImage* smallest)
    {
        const test::LogWatch log;
        DisplayedApplication app(environment);
        EXPECT_TRUE(app.started());
        const QImage home = test::waitForHomeWindow(app);
        EXPECT_FALSE(home.isNull()) << "no home window with its Run button on screen";
        const std::optional<QRect> frame = app.windowFrame(QStringLiteral("Sorvi"));
        if (home.isNull() || !frame)
            return {};

        // The toolbar's second button, at the header's right end. A click
        // that came before the window took input is repeated.
        const QPoint button = frame->topRight() + QPoint(-RepairButtonFromRight, RepairButtonFromTop);
        std::optional<QRect> window;
        for (int attempt = 0; attempt < 3 && !window; ++attempt) {
            EXPECT_TRUE(app.click(button));
            test::waitUntil([&] { return (window = app.windowFrame(RepairTitle)).has_value(); }, 8000);
        }
        if (!window) {
            keep(app.grabScreen(), name + QStringLiteral("-not-opened"));
            ADD_FAILURE() << "the metadata repair button opened no repair window";
            return {};
        }
        EXPECT_TRUE(test::waitUntil([&] { return log.count(QStringLiteral("damaged candidates found")) > 0; }, 60000))
            << "the scan did not end: " << log.text().toStdString();
        // Pictured at a large size and at the smallest: a frame kept from
        // an earlier launch is not trusted to be either, nor to be on screen.
        const QString id = app.windowId(RepairTitle);
        const auto resized = [&](int width, int height) {
            app.xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), id, QStringLiteral("40"),
                QStringLiteral("40")});
            app.xdotool({QStringLiteral("windowsize"), QStringLiteral("--sync"), id, QString::number(width),
                QString::number(height)});
            return settledPicture(app, RepairTitle);
        };
        const QImage picture = resized(1180, 900);
        keep(app.grabScreen(), name);
        *smallest = resized(840, 620);
        keep(app.grabScreen(), name + QStringLiteral("-minimum"));
        return picture;
    }

    // Where the metadata repair button sits, from the home window's top
    // right corner.
    static constexpr int RepairButtonFromRight = 194;
    static constexpr int RepairButtonFromTop = 69;

    QTemporaryDir music;
    QProcessEnvironment environment;
};

TEST_F(RepairWindowDisplay, TheScanListsTheDamagedTracksOfTheLibrary)
{
    // Nothing reported yet: the scan finds nothing and the list is empty.
    QImage emptyAtMinimum;
    const QImage empty = scannedRepairWindow(QStringLiteral("display-repair-window-empty"), &emptyAtMinimum);
    ASSERT_FALSE(empty.isNull());
    const int emptyBands = inkBands(empty);

    // The runner reported four garbled titles: a scan lists them, each on
    // its own row (under its album's), in the window's picture at any size.
    recordDamage();
    QImage listedAtMinimum;
    const QImage listed = scannedRepairWindow(QStringLiteral("display-repair-window"), &listedAtMinimum);
    ASSERT_FALSE(listed.isNull());
    const int damaged = int(std::count_if(Library.cbegin(), Library.cend(), [](const auto& t) { return t.damaged; }));
    EXPECT_GE(inkBands(listed), emptyBands + damaged) << "empty: " << emptyBands;
    EXPECT_GE(inkBands(listedAtMinimum), inkBands(emptyAtMinimum) + damaged);
}

} // namespace
} // namespace sorvi
