#include "DamageRepair/Engine/WriteOutcomeChecks.h"

#include "DamageRepair/Engine/DamageCandidates.h"
#include "DamageRepair/Engine/MusicWriteFixture.h"
#include "MusicAutomation/DirtyTrackToolError.h"
#include "Services/ExperienceReportSanitizer.h"

#include "support/LogWatch.h"

#include <QJsonDocument>
#include <QStorageInfo>
#include <QTemporaryFile>

using namespace sorvi;

namespace {

const QString Changed = QStringLiteral("Track metadata changed since preview; refresh before applying.");
const QString ClassicalChanged = QStringLiteral("Work or movement changed since preview; refresh before applying.");
const QString Omitted
    = QStringLiteral("Manual apply encountered an error; details were omitted by the privacy filter.");

DamageTrackRecord record()
{
    DamageTrackRecord track;
    track.pid = QStringLiteral("ABCDEF0123456789");
    track.name = QStringLiteral("Title");
    track.artist = QStringLiteral("Artist");
    track.album = QStringLiteral(" Album ");
    track.albumArtist = QStringLiteral("Band");
    track.sortName = QStringLiteral("Title");
    track.trackNumber = QStringLiteral("3");
    track.discNumber = QStringLiteral("1");
    return track;
}

// The candidate as the scan shows the track (its album trimmed).
DamageRepairCandidate candidateFor(const DamageTrackRecord& track) { return candidateShowingTrack(track); }

QString refusal(const DamageRepairCandidate& candidate, const std::optional<DamageTrackRecord>& track)
{
    try {
        checkPreviewUnchanged(candidate, track, true);
    } catch (const DirtyTrackToolError& error) {
        return error.message();
    }
    return {};
}

TEST(PreviewCheck, RefusesTracksChangedSincePreviewAndAcceptsTheAlbumAsTheScanTrimmedIt)
{
    const DamageTrackRecord track = record();
    const DamageRepairCandidate candidate = candidateFor(track);
    EXPECT_EQ(refusal(candidate, std::nullopt), Changed);
    EXPECT_EQ(refusal(candidate, track), QString()) << "edge blanks of the album are not a change";
    for (const auto& edit : QList<std::function<void(DamageTrackRecord&)>>{[](DamageTrackRecord& t) { t.name += "x"; },
             [](DamageTrackRecord& t) { t.artist += "x"; }, [](DamageTrackRecord& t) { t.album = "Other"; },
             [](DamageTrackRecord& t) { t.albumArtist += "x"; }}) {
        DamageTrackRecord edited = track;
        edit(edited);
        EXPECT_EQ(refusal(candidate, edited), Changed);
    }
}

TEST(PreviewCheck, TheItemWritesTheCorrectionsAndSortFieldsOnlyInOriginalLanguageMode)
{
    const DamageTrackRecord track = record();
    DamageRepairCandidate candidate = candidateFor(track);
    candidate.correctName = QStringLiteral("Corrected");
    candidate.resolvedTargetCode = QStringLiteral("ja");

    const WriteRollbackJournalEntry original = checkPreviewUnchanged(candidate, track, true);
    EXPECT_EQ(original.before.title, QStringLiteral("Corrected"));
    EXPECT_EQ(original.before.sortName, QStringLiteral("Corrected"));
    EXPECT_EQ(original.after.title, QStringLiteral("Title"));
    EXPECT_EQ(original.rootBefore, original.before);
    EXPECT_EQ(original.targetCode, QStringLiteral("ja"));
    EXPECT_EQ(original.action, QStringLiteral("verified_field_repair"));
    // Only what the re-read holds is compared and written: never a year or
    // comment the record does not carry.
    ASSERT_TRUE(original.before.capturedFields);
    EXPECT_TRUE(original.before.capturedFields->contains(QStringLiteral("title")));
    EXPECT_FALSE(original.before.capturedFields->contains(QStringLiteral("year")));

    const WriteRollbackJournalEntry preserved = checkPreviewUnchanged(candidate, track, false);
    EXPECT_EQ(preserved.before.title, QStringLiteral("Corrected"));
    EXPECT_EQ(preserved.before.sortName, QStringLiteral("Title"));
}

TEST(PreviewCheck, ClassicalCorrectionsNeedTheFieldAsPreviewed)
{
    DamageTrackRecord track = record();
    DamageRepairCandidate candidate = candidateFor(track);
    candidate.correctWork = QStringLiteral("Symphony");
    EXPECT_EQ(refusal(candidate, track), ClassicalChanged) << "the current work cannot be read";

    track.work = QStringLiteral("Sinfonie");
    candidate.work = QStringLiteral("Something else");
    EXPECT_EQ(refusal(candidate, track), ClassicalChanged);

    DamageRepairCandidate unseen = candidateFor(track);
    unseen.correctMovement = QStringLiteral("Allegro");
    track.movement = QStringLiteral("I.");
    const auto item = checkPreviewUnchanged(unseen, track, true);
    EXPECT_EQ(item.before.movement, QStringLiteral("Allegro"));
    EXPECT_TRUE(item.before.capturedFields->contains(QStringLiteral("movement")));
}

TEST(PrivacyFilter, MasksWhatCouldNameAPersonOrAPlace)
{
    const QString pid = QStringLiteral("ABCDEF0123456789");
    const QList<std::pair<QString, QString>> cases{
        {"Could not write /home/anna/Music/a.m4a for anna.lee+x@example.co.uk",
            "Could not write <redacted> for <redacted>"},
        {"PID ABCDEF0123456789 failed", "PID <library-id> failed"},
        {"other track 0123456789abcDEF here", "other track <redacted> here"},
        {"short 0123456789abcde stays", "short 0123456789abcde stays"},
        {"see https://host.example/x?token=1 and WWW.Example.org/p", "see <redacted> and <redacted>"},
        {"C:\\Users\\anna\\song.mp3 and ~/Music/x", "<redacted> and <redacted>"},
        {"and/or stays, a/b too", "and/or stays, a/b too"},
        {"at \"/Volumes/Disk\"", "at \"<redacted>\""},
        {"  many\n\tblanks \u2028 folded ", "many blanks folded"},
        {"bell \u0007 inside", Omitted},
        {"", ""},
    };
    for (const auto& [detail, filtered] : cases)
        EXPECT_EQ(privacyFilteredDetail(detail, pid), filtered) << detail.toStdString();
}

TEST(PrivacyFilter, CutsLongDetailsToFiveHundredTwelveScalarsWithoutBreakingACharacter)
{
    EXPECT_EQ(privacyFilteredDetail(QString(600, QLatin1Char('a')), {}), QString(512, QLatin1Char('a')));
    // Thai: a consonant with a combining vowel is one character of two
    // scalars; cut by characters the detail would be dropped.
    QString thai;
    for (int i = 0; i < 400; ++i)
        thai += QStringLiteral("\u0E01\u0E34");
    const QString cut = privacyFilteredDetail(thai, {});
    EXPECT_EQ(cut, thai.left(512));
    // An emoji is one scalar of two UTF-16 units.
    QString emoji;
    for (int i = 0; i < 600; ++i)
        emoji += QStringLiteral("\U0001F3B5");
    EXPECT_EQ(privacyFilteredDetail(emoji, {}).size(), 1024);
}

DamageRepairCandidate enhancedCandidate()
{
    DamageRepairCandidate candidate = candidateFor(record());
    candidate.sourceEnhancedMode = true;
    candidate.trackNumber = QStringLiteral("3");
    candidate.discNumber = QStringLiteral("x");
    candidate.duration = 201.5;
    candidate.correctName = QStringLiteral("Corrected");
    candidate.correctArtist = QStringLiteral("Artist");
    candidate.correctMovementNumber = QStringLiteral("2");
    candidate.resolvedWithCodes = QStringList{"ko", "ja", "JA", "ja", "zh-Hant"};
    candidate.storeURL = QStringLiteral("https://music.apple.com/jp/album/blue/123?i=456");
    return candidate;
}

QJsonObject reportOf(const DamageRepairCandidate& candidate, const QString& outcome, const QString& stage = "apply")
{
    const auto text = buildApplyDiagnostics(candidate, true, outcome, stage, QStringLiteral("boom at /tmp/x"));
    return text ? QJsonDocument::fromJson(text->toUtf8()).object() : QJsonObject();
}

TEST(ApplyDiagnostics, BuildsTheReportOfAnEnhancedModeApplyThatDidNotEndWell)
{
    const QJsonObject report
        = reportOf(enhancedCandidate(), QStringLiteral("write_failed"), QStringLiteral("Bad Stage"));
    EXPECT_EQ(report.value("schema").toInt(), 1);
    EXPECT_EQ(report.value("mode").toString(), QStringLiteral("enhanced"));
    EXPECT_EQ(report.value("reason_code").toString(), QStringLiteral("write_failed"));
    EXPECT_EQ(report.value("reason_detail").toString(), QStringLiteral("boom at <redacted>"));
    EXPECT_EQ(report.value("settings").toObject(),
        (QJsonObject{{"strict_id", true}, {"targets", QJsonArray{"ja", "ko"}}, {"dry_run", false}}));
    const QJsonObject local = report.value("local").toObject();
    EXPECT_EQ(local.value("track_number").toDouble(), 3);
    EXPECT_FALSE(local.contains("disc_number")) << "not a whole number";
    EXPECT_EQ(local.value("duration").toDouble(), 201.5);
    EXPECT_EQ(local.value("track_id").toString(), QStringLiteral("456"));
    EXPECT_EQ(local.value("url").toString(), QStringLiteral("https://music.apple.com/jp/song/456"));
    EXPECT_EQ(report.value("candidate").toObject(),
        (QJsonObject{{"title", "Corrected"}, {"artist", "Artist"}, {"movement_number", 2}}));
    const QJsonArray events = report.value("events").toArray();
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].toObject().value("fields").toArray(), (QJsonArray{"movement_number", "title"}));
    EXPECT_EQ(events[1].toObject().value("stage").toString(), QStringLiteral("manual_apply"));
    EXPECT_EQ(events[1].toObject().value("rollback_state").toString(), QStringLiteral("unknown"));
    EXPECT_EQ(
        reportOf(enhancedCandidate(), "write_failed", "lookup_stage").value("events")[1].toObject().value("stage"),
        QStringLiteral("lookup_stage"));
    const auto text = buildApplyDiagnostics(enhancedCandidate(), false, "error", "manual_apply", "x");
    ASSERT_TRUE(text);
    EXPECT_TRUE(sanitizeExperienceReport(text->toUtf8(), "1.0", "1")) << "the uploader takes it as it is";
}

TEST(ApplyDiagnostics, OutcomesReasonCodesAndWhenThereIsNoReport)
{
    const QList<std::pair<QString, QString>> outcomes{{"manual_review", "classical_evidence_gap"},
        {"error", "repair_operation_interrupted"}, {"unresolved", "write_failed"}, {"write_failed", "write_failed"},
        {"applied", ""}};
    for (const auto& [outcome, reason] : outcomes)
        EXPECT_EQ(reportOf(enhancedCandidate(), outcome).value("reason_code").toString(), reason)
            << outcome.toStdString();
    DamageRepairCandidate standard = enhancedCandidate();
    standard.sourceEnhancedMode = false;
    EXPECT_FALSE(buildApplyDiagnostics(standard, true, "error", "x", "y"));
}

TEST(ApplyDiagnostics, OnlyCatalogueSongLinksGiveATrackID)
{
    const QList<std::pair<QString, QString>> links{
        {"https://music.apple.com/us/song/name/789", "789"},
        {"https://music.apple.com/US/song/name/789", ""},
        {"https://music.example.com/us/song/name/789", ""},
        {"https://music.apple.com:8443/us/song/name/789", ""},
        {"http://music.apple.com/us/song/name/789", ""},
        {"https://music.apple.com/us/album/name/123", ""},
        {"https://music.apple.com/us/song/name/12345678901234567890123456", ""},
    };
    for (const auto& [link, id] : links) {
        DamageRepairCandidate candidate = enhancedCandidate();
        candidate.storeURL = link;
        const QJsonObject local = reportOf(candidate, "error").value("local").toObject();
        EXPECT_EQ(local.value("track_id").toString(), id) << link.toStdString();
        EXPECT_EQ(local.contains("url"), !id.isEmpty()) << link.toStdString();
    }
}

class RefusedWrites : public test::MusicWriteTest
{
};

TEST_F(RefusedWrites, ReadsTheFilesOfRefusedTracksAndSaysWhatTheyTell)
{
    QJsonArray tracks{test::taggedTrack(1, {{"location", "/media/anna/Music/a.m4a"}}),
        test::taggedTrack(2, {{"class", "sharedTrack"}, {"cloudStatus", "subscription"}})};
    writeLibraryTracks(tracks);
    const QHash<QString, QString> files = onWorker([] {
        return readRefusedTrackFiles({test::writePid(1), test::writePid(2), "0000000000000404"});
    });
    EXPECT_EQ(files, (QHash<QString, QString>{{test::writePid(1), "/media/anna/Music/a.m4a"}}));

    DamageTrackRecord cloud;
    cloud.pid = test::writePid(2);
    cloud.name = QStringLiteral("Song 2");
    cloud.trackClass = QStringLiteral("sharedTrack");
    cloud.cloudStatus = QStringLiteral("subscription");
    RefusedWriteServices services;
    QStringList probed;
    services.fileState = [&](const QString& path) {
        probed.append(path);
        return platform::LocalFileState{true, false, true, QStringLiteral("/media/anna")};
    };
    test::LogWatch log;
    onWorker([&] {
        describeRefusedWrites({{test::writePid(1), "verified_restore", "Field name: locked (-54)"},
                                  {test::writePid(2), "verified_restore", "Field name: refused (-50)"}},
            {{cloud.pid, cloud}}, QStringLiteral("repair_apply:1"), services);
    });
    EXPECT_EQ(probed, QStringList{"/media/anna/Music/a.m4a"});
    const QString text = log.text();
    EXPECT_TRUE(text.contains(QStringLiteral("[DamageRepair] Music refused to change PID %1 ? (class=unknown, "
                                             "cloud=unknown, file exists=true writable=false locked=true): Field "
                                             "name: locked (-54)")
                                  .arg(test::writePid(1))))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("PID %1 \"Song 2\" (class=sharedTrack, cloud=subscription, no local "
                                             "file): Field name: refused (-50)")
                                  .arg(test::writePid(2))));
    EXPECT_TRUE(text.contains(QStringLiteral("\"file_volume\":\"/media/anna\"")));
    EXPECT_EQ(text.count(QStringLiteral("\"event\":\"repair_write_refused\"")), 2);
    EXPECT_EQ(text.count(QStringLiteral("file_exists")), 1) << "the cloud track has no file fields";
}

TEST(LocalFileState, TellsWhetherTheFileIsThereAndWhereItIsMounted)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const platform::LocalFileState state = platform::localFileState(file.fileName());
    EXPECT_TRUE(state.exists);
    EXPECT_TRUE(state.writable);
    EXPECT_FALSE(state.locked);
    EXPECT_EQ(state.volume, QStorageInfo(file.fileName()).rootPath());
    EXPECT_FALSE(state.volume.isEmpty());
    EXPECT_FALSE(platform::localFileState(file.fileName() + ".missing").exists);
}

} // namespace
