#include "DamageRepair/Window/IdentityHydration.h"

#include "DamageRepair/Engine/RecordedMusicRuns.h"
#include "MusicAutomation/DirtyTrackToolError.h"

#include "support/LogWatch.h"

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

DamageRepairCandidate candidate(const QString& pid, const QString& title)
{
    DamageRepairCandidate c;
    c.persistentID = pid;
    c.currentName = title;
    return c;
}

TEST(IdentityHydration, RefreshesLookupInputsFromTheTracksAsTheyAreNow)
{
    test::RecordedMusicRuns music;
    DamageTrackRecord fresh;
    fresh.pid = QStringLiteral("00000000000000A1");
    fresh.name = QStringLiteral("Renamed in Music");
    music.tracks = {fresh};
    EXPECT_TRUE(hydrateIdentityMetadata({}, music.run()).isEmpty());
    EXPECT_TRUE(music.runs.isEmpty()) << "nothing to look up reads nothing";

    test::LogWatch log;
    const auto inputs = hydrateIdentityMetadata(
        {candidate("00000000000000A1", "Old"), candidate("00000000000000A2", "Kept")}, music.run());
    ASSERT_EQ(inputs.size(), 2);
    EXPECT_EQ(inputs[0].title, QStringLiteral("Renamed in Music"));
    EXPECT_EQ(inputs[1].title, QStringLiteral("Kept"));
    EXPECT_TRUE(
        log.text().contains(QStringLiteral("[DamageRepair] Hydrated identity metadata for 1/2 lookup candidates.")));

    const MusicScriptRun failing = [](const QString&, double) -> QString {
        throw DirtyTrackToolError::scriptFailure(QStringLiteral("Music is busy"));
    };
    const auto fallback = hydrateIdentityMetadata({candidate("00000000000000A1", "Old")}, failing);
    ASSERT_EQ(fallback.size(), 1);
    EXPECT_EQ(fallback[0].title, QStringLiteral("Old"));
    EXPECT_TRUE(log.text().contains(QStringLiteral(
        "[DamageRepair] Identity metadata hydration failed; continuing with available fields: Music is busy")));
}

} // namespace
