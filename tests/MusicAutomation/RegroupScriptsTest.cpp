// The regroup scripts against the simulator's faults: how the snapshot pairs
// values with tracks, and how the mutation script finds and checks them.
#include "MusicAutomation/AlbumRegroupService.h"

#include "MusicAutomation/DirtyTrackToolError.h"
#include "MusicAutomation/RegroupError.h"

#include "MusicSimFixture.h"

using namespace sorvi;
using namespace sorvi::test;

namespace {

using Service = AlbumRegroupService;

// The last digit of each PID is the track's number, and the snapshot test derives the expected
// values from it. Keep the two in step when adding tracks.
const QString P1 = QStringLiteral("00000000000000C1");
const QString P2 = QStringLiteral("00000000000000C2");
const QString P3 = QStringLiteral("00000000000000C3");

// The database IDs 1 to 3 match the last PID digits. All three share the title Green, but the
// third has G2 where the others have G1.
QJsonArray threeTracks()
{
    return {simTrack(1, P1, QStringLiteral("Green"), QStringLiteral("G1")),
        simTrack(2, P2, QStringLiteral("Green"), QStringLiteral("G1")),
        simTrack(3, P3, QStringLiteral("Green"), QStringLiteral("G2"))};
}

// Runs the service's script calls through onWorker() and folds both outcomes into a variant: the
// result on success, the error text on an exception. A test can then compare either outcome with
// one expected value. Exceptions are caught inside the lambda, so none has to cross from the
// worker to the test.
class RegroupScriptsTest : public MusicSimTest
{
public:
    std::variant<RegroupLibrary, QString> snapshot()
    {
        return onWorker([]() -> std::variant<RegroupLibrary, QString> {
            try {
                return Service::readLibrarySnapshot();
            } catch (const std::exception& error) {
                return errorDescription(error);
            }
        });
    }

    std::variant<Service::MutationResult, QString> mutate(const Service::Pending& pending, bool recovery)
    {
        // Capturing by reference works because onWorker() hands back the lambda's result, so the
        // arguments outlive the call.
        return onWorker([&]() -> std::variant<Service::MutationResult, QString> {
            try {
                return Service::runMutationScript(pending, recovery);
            } catch (const std::exception& error) {
                return errorDescription(error);
            }
        });
    }

    // The record of a track as the snapshot reads it now.
    RegroupTrack current(const QString& pid)
    {
        // Takes the record from a real snapshot instead of building it by hand, because the
        // mutation script compares each recorded field with the library and stops at a difference.
        const auto answer = snapshot();
        if (const auto* library = std::get_if<RegroupLibrary>(&answer)) {
            for (const RegroupTrack& track : library->tracks) {
                if (track.pid == pid)
                    return track;
            }
        }
        // ASSERT macros need a function returning void, so the failure is recorded here and the
        // caller goes on with an empty track.
        ADD_FAILURE() << "no snapshot of " << pid.toStdString();
        return {};
    }
};

// Wraps a message the way a script error arrives: failure("x") gives "execution error: Error: x
// (-2700)". Cases that expect it also prove that the script itself ended with an error.
QString failure(const char* message)
{
    return QStringLiteral("execution error: Error: %1 (-2700)").arg(QLatin1String(message));
}

TEST_F(RegroupScriptsTest, SnapshotPairsEveryValueWithItsOwnTrack)
{
    struct Case
    {
        const char* name;
        QJsonObject faults;
    };
    // The faults target the reading of whole columns. If values were matched by position alone, a
    // short or reordered column would give one track the values of another without any error.
    const QList<Case> cases{
        {"complete columns", {}},
        // The PID column is short, so every track is read through its
        // database ID, here from an ID column that came back reordered.
        {"short PIDs, reordered IDs",
            {{"columns", QJsonObject{{"persistentID", "short"}, {"id", "reordered"}, {"name", "reordered"}}}}},
        {"short PIDs, failing IDs: IDs read by position",
            {{"columns", QJsonObject{{"persistentID", "short"}, {"id", "fail"}}}}},
        {"a failing property column", {{"columns", QJsonObject{{"composer", "fail"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library is written anew for each case, so no fault carries over to the next.
        writeLibrary(threeTracks(), {{"faults", c.faults}, {"selection", QJsonArray{P2}}});
        const auto answer = snapshot();
        ASSERT_TRUE(std::holds_alternative<RegroupLibrary>(answer)) << std::get<QString>(answer).toStdString();
        const RegroupLibrary library = std::get<RegroupLibrary>(answer);
        EXPECT_EQ(library.libraryID, QString::fromLatin1(LibraryID));
        EXPECT_EQ(library.selectedPIDs, QStringList{P2});
        ASSERT_EQ(library.tracks.size(), 3);
        QStringList pids;
        for (const RegroupTrack& track : library.tracks) {
            // The order may follow a reordered ID column; the pairing may not.
            pids.append(track.pid);
            // For P2 this gives 2, so its name must be "Song 2", its track number 2 and its
            // duration 182.5. A value taken from a neighbour fails at least one of these checks.
            const int n = track.pid.right(1).toInt();
            // The count holds under faults too: a property whose column fails is still present in
            // the record.
            EXPECT_EQ(track.fields.keys().size(), 17);
            EXPECT_EQ(track.field("name"), QStringLiteral("Song %1").arg(n));
            EXPECT_EQ(track.field("trackNumber"), QString::number(n));
            EXPECT_EQ(track.field("duration"), QString::number(180.5 + n));
            EXPECT_EQ(track.field("compilation"), QStringLiteral("false"));
            EXPECT_EQ(track.field("composer"), QString());
        }
        pids.sort();
        EXPECT_EQ(pids, (QStringList{P1, P2, P3}));
    }
}

TEST_F(RegroupScriptsTest, SnapshotStops)
{
    // The fourth track has its own database ID, 4, but repeats the PID of the first, so only a
    // check on PIDs can notice it.
    QJsonArray duplicate = threeTracks();
    duplicate.append(simTrack(4, P1, QStringLiteral("Green"), QStringLiteral("G1")));
    QJsonArray noID = threeTracks();
    // ID 0 matters together with the short PID column in its case below: tracks are then read
    // through their database IDs, and this one has none to use.
    noID.replace(1, simTrack(0, P2, QStringLiteral("Green"), QStringLiteral("G1")));
    QJsonArray noFlag = threeTracks();
    // toObject() returns a copy, so the changed track has to be put back into the array.
    QJsonObject flagless = noFlag[2].toObject();
    flagless.remove("compilation");
    noFlag.replace(2, flagless);
    struct Case
    {
        const char* name;
        QJsonArray tracks;
        QJsonObject extra;
        QString error;
    };
    // Each case must end in an error, not in a partial snapshot. In the last one the extra track
    // has to appear after the read has begun and before its final check, so the event count may
    // need a new value if the script's sequence of reads changes.
    const QList<Case> cases{
        {"not running", threeTracks(), {{"application", QJsonObject{{"running", false}}}},
            failure("Music is not running. Open Music and try again.")},
        {"no library", threeTracks(), {{"library", QJsonObject{{"present", false}}}},
            failure("Music library is unavailable.")},
        {"duplicate PID", duplicate, {}, failure("Duplicate library PID.")},
        {"no flag", noFlag, {}, failure("Incomplete library snapshot.")},
        {"no stable ID", noID, {{"faults", QJsonObject{{"columns", QJsonObject{{"persistentID", "short"}}}}}},
            failure("Missing stable Music track ID.")},
        {"a track added during the read", threeTracks(),
            {{"faults",
                QJsonObject{{"changeDuringRead",
                    QJsonObject{{"afterEvents", 8}, {"addTrack", simTrack(7, "00000000000000C7", "Green", "G1")}}}}}},
            failure("Library changed during regroup planning. Try again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeLibrary(c.tracks, c.extra);
        const auto answer = snapshot();
        ASSERT_TRUE(std::holds_alternative<QString>(answer));
        EXPECT_EQ(std::get<QString>(answer), c.error);
    }
}

TEST_F(RegroupScriptsTest, MutationFindsTracksByIdentityOnly)
{
    // One mutation run against P3. The faults act while the script runs, and the edit changes the
    // library between the taking of the record and the run.
    struct Case
    {
        const char* name;
        QJsonObject faults;
        bool recovery;
        std::function<void(RegroupScriptsTest&)> edit; // after the record was taken
        std::variant<Service::MutationResult, QString> answer;
        // The compilation flag expected in the library afterwards. It is false throughout, because
        // each run must leave the flag as recorded, whether it succeeds, fails or recovers.
        bool flagAfter;
    };
    using R = Service::MutationResult;
    // R holds restored, error and gone, in that order. Trouble with a single track comes back as a
    // result with restored true and an error text, since the script still reports that nothing was
    // left toggled. A different library ends the script itself, so that case expects the plain
    // error text. A deleted track is no error in recovery: it is listed under gone.
    const QList<Case> cases{
        {"nudge", {}, false, nullptr, R{true, std::nullopt, std::nullopt}, false},
        {"nudge through the library index when PID queries fail", {{"pidQuery", "fail"}}, false, nullptr,
            R{true, std::nullopt, std::nullopt}, false},
        {"index from single reads when the PID column is short",
            {{"pidQuery", "fail"}, {"columns", QJsonObject{{"persistentID", "short"}}}}, false, nullptr,
            R{true, std::nullopt, std::nullopt}, false},
        {"a setter that does not stick", {{"setters", QJsonObject{{P3, "ignore"}}}}, false, nullptr,
            R{true, QStringLiteral("Error: Temporary flag was not applied: ") + P3, std::nullopt}, false},
        {"a setter that fails leaves nothing toggled", {{"setters", QJsonObject{{P3, "fail"}}}}, false, nullptr,
            R{true, QStringLiteral("Error: Can't set compilation."), std::nullopt}, false},
        {"a changed track stops the work before any toggle", {}, false,
            [](RegroupScriptsTest& t) {
                t.editTrack(P3, {{"sortName", "Three"}});
            },
            R{true, QStringLiteral("Error: Track changed: ") + P3 + QStringLiteral(" / sortName"), std::nullopt},
            false},
        {"another library", {}, false,
            [](RegroupScriptsTest& t) {
                QJsonObject root = t.readLibrary();
                root.insert("library", QJsonObject{{"persistentID", "FFFFFFFFFFFFFFFF"}});
                t.writeJson(root);
            },
            failure("The Music library changed."), false},
        {"a duplicated PID", {}, false,
            [](RegroupScriptsTest& t) {
                QJsonObject root = t.readLibrary();
                QJsonArray tracks = root.value("tracks").toArray();
                tracks.append(simTrack(9, P3, "Green", "G2"));
                root.insert("tracks", tracks);
                t.writeJson(root);
            },
            R{true, QStringLiteral("Error: Duplicate library PID ") + P3, std::nullopt}, false},
        {"recovery restores a toggled flag", {}, true,
            [](RegroupScriptsTest& t) {
                t.editTrack(P3, {{"compilation", true}});
            },
            R{true, std::nullopt, std::nullopt}, false},
        {"recovery reports a deleted track as gone", {}, true,
            [](RegroupScriptsTest& t) {
                QJsonObject root = t.readLibrary();
                QJsonArray tracks = root.value("tracks").toArray();
                tracks.removeAt(2);
                root.insert("tracks", tracks);
                t.writeJson(root);
            },
            R{true, std::nullopt, QStringList{P3}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters. The record is read from a library without faults, since a fault could
        // spoil it; the library is then written again with the faults, and the edit comes last
        // because writing the library would undo it.
        writeLibrary(threeTracks());
        const Service::Pending pending{1, QString::fromLatin1(LibraryID), {current(P3)}};
        writeLibrary(threeTracks(), {{"faults", c.faults}});
        if (c.edit)
            c.edit(*this);
        EXPECT_EQ(mutate(pending, c.recovery), c.answer);
        // In the case that deletes P3 there is no flag left to check.
        if (!libraryTrack(P3).isEmpty()) {
            EXPECT_EQ(libraryTrack(P3).value("compilation").toBool(), c.flagAfter);
        }
    }
}

TEST_F(RegroupScriptsTest, MutationRefusesAnInvalidPayload)
{
    writeLibrary(threeTracks());
    RegroupTrack track = current(P1);
    // The flag is kept as text, and "maybe" is neither "true" nor "false". The script must refuse
    // the record with an error of its own instead of reading the value as one of the two.
    track.fields["compilation"] = QStringLiteral("maybe");
    EXPECT_EQ(mutate({1, QString::fromLatin1(LibraryID), {track}}, true),
        (std::variant<Service::MutationResult, QString>(failure("Invalid recovery track."))));
}

} // namespace
