// What a proposal card and its validation details show, read leniently from
// the tool's untyped records.
#include "AIReview/AIReviewProposal.h"

#include "AIReview/AIReviewApproval.h"
#include "Common/Localization.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace sorvi {
namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

QJsonObject record(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

TEST(AIReviewProposal, EachStateChoosesItsActionArea)
{
    using Area = AIReviewCard::ActionArea;
    struct Case
    {
        const char* proposal;
        Area area;
        bool rejectAllowed;
        bool approveAllowed;
        bool approvable;
    };
    const QList<Case> cases{
        {R"j({"status": "applied", "validation": {"status": "ready", "token": "t"}})j", Area::Applied, true, true,
            false},
        {R"j({"status": "rejected"})j", Area::Rejected, true, false, false},
        {R"j({"status": "validated", "validation": {"status": "ready", "token": "t"}})j", Area::Buttons, true, true,
            true},
        {R"j({"status": "validated", "validation": {"status": "ready", "token": ""}})j", Area::Buttons, true, true,
            true},
        {R"j({"status": "validated", "validation": {"status": "no_change", "token": "t"}})j", Area::Buttons, true, true,
            true},
        {R"j({"status": "validated", "validation": {"status": "ready"}})j", Area::Buttons, true, true, false},
        {R"j({"status": "validated", "validation": {"status": "ready", "token": 5}})j", Area::Buttons, true, true,
            false},
        {R"j({"status": "validated", "validation": {"status": "conflict", "token": "t"}})j", Area::Buttons, true, false,
            false},
        {R"j({"status": "validated"})j", Area::Buttons, true, false, false},
        {R"j({"status": "pending", "validation": {"status": "ready", "token": "t"}})j", Area::Buttons, true, true,
            false},
        {R"j({"status": "applying", "validation": {"status": "ready", "token": "t"}})j", Area::Buttons, false, true,
            false},
        {R"j({"status": "write_failed"})j", Area::Buttons, false, false, false},
        {R"j({"status": "something new"})j", Area::Buttons, true, false, false},
        {R"j({"status": 3})j", Area::Buttons, true, false, false},
        {R"j({})j", Area::Buttons, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proposal);
        const QJsonObject proposal = record(c.proposal);
        const AIReviewCard card = AIReviewCard::from(proposal);
        EXPECT_EQ(card.actionArea, c.area);
        EXPECT_EQ(card.rejectAllowed, c.rejectAllowed);
        EXPECT_EQ(card.approveAllowed, c.approveAllowed);
        EXPECT_EQ(AIReviewProposals::isApprovable(proposal), c.approvable);
    }
    const AIReviewCard card = AIReviewCard::from({});
    EXPECT_EQ(card.appliedText, text("ai_review_applied"));
    EXPECT_EQ(card.rejectedText, text("ai_review_rejected"));
    EXPECT_NE(card.appliedText, QStringLiteral("ai_review_applied"));
}

TEST(AIReviewProposal, CardTexts)
{
    const AIReviewCard full = AIReviewCard::from(record(R"j({
        "id": "p1", "title": "<b>Sora</b>", "artist": "Aoi", "album": "Blue", "origin_code": "JP",
        "rationale": "Catalogue says so", "error": "write refused",
        "sources": [{"url": "https://music.example/track/1", "excerpt": "listed as Sora"},
                    {"url": "http://plain.example/", "excerpt": "plain"},
                    {"url": "javascript:alert(1)"}, {"excerpt": "no link"}]
})j"));
    EXPECT_EQ(full.id, QStringLiteral("p1"));
    // Outside text is kept as it is; the view shows it as plain text.
    EXPECT_EQ(full.headline, QStringLiteral("<b>Sora</b> — Aoi"));
    EXPECT_EQ(full.album, QStringLiteral("Blue"));
    EXPECT_EQ(full.origin, text("ai_review_origin").arg(QStringLiteral("JP")));
    EXPECT_EQ(full.rationale, QStringLiteral("Catalogue says so"));
    EXPECT_EQ(full.error, QStringLiteral("write refused"));
    const QList<AIReviewSource> sources{{QUrl(QStringLiteral("https://music.example/track/1")), "listed as Sora"},
        {std::nullopt, "plain"}, {std::nullopt, ""}, {std::nullopt, "no link"}};
    EXPECT_EQ(full.sources, sources);
    EXPECT_FALSE(full.validation);

    const AIReviewCard sparse = AIReviewCard::from(record(R"j({"title": 1, "origin_code": 2, "error": null,
        "sources": [{"url": "https://a.example/", "excerpt": 4}], "validation": {}})j"));
    EXPECT_EQ(sparse.headline, QStringLiteral(" — "));
    EXPECT_FALSE(sparse.origin);
    EXPECT_FALSE(sparse.error);
    EXPECT_TRUE(sparse.sources.isEmpty());
    EXPECT_FALSE(sparse.validation);
}

TEST(AIReviewProposal, ListIsOrderedNewestFirstAndStable)
{
    const QList<QJsonObject> ordered = AIReviewProposals::orderedProposals(record(R"j({"proposals": [
        {"id": "five", "created_at": 5}, {"id": "none"}, {"id": "nine", "created_at": 9.5},
        {"id": "text", "created_at": "99"}, {"id": "five-b", "created_at": 5}]})j"));
    QStringList ids;
    for (const QJsonObject& proposal : ordered)
        ids.append(proposal.value("id").toString());
    EXPECT_EQ(ids, (QStringList{"nine", "five", "five-b", "none", "text"}));
    EXPECT_TRUE(AIReviewProposals::orderedProposals(record(R"j({"proposals": [{"id": "a"}, 3]})j")).isEmpty());
    EXPECT_TRUE(AIReviewProposals::orderedProposals(record(R"j({"proposals": {"id": "a"}})j")).isEmpty());
    EXPECT_TRUE(AIReviewProposals::orderedProposals({}).isEmpty());
}

TEST(AIReviewProposal, ValidationSectionTexts)
{
    const QString conditional = text("ai_review_conditional");
    struct Case
    {
        const char* name;
        const char* validation;
        QList<AIReviewChangeRow> changes;
        std::optional<QString> reason;
        bool noChange;
    };
    const QList<Case> cases{
        {"status only", R"j({"status": "ready"})j", {}, std::nullopt, false},
        {"sorted fields with fallback labels",
            R"j({"changes": {"name": {"before": "a", "after": "b"}, "album_artist": {"after": "X"},
                "album": {"before": "Old", "after": "New"}}})j",
            {{"album", "Album", "Old → New"}, {"album_artist", "Album Artist", " → X"}, {"name", "Name", "a → b"}},
            std::nullopt, false},
        {"a mistyped change drops them all",
            R"j({"changes": {"name": {"before": "a", "after": "b"}, "album": {"before": 3, "after": "b"}}})j", {},
            std::nullopt, false},
        {"a null change drops them all", R"j({"changes": {"album": {"before": null}}})j", {}, std::nullopt, false},
        {"empty reason", R"j({"reason": ""})j", {}, std::nullopt, false},
        {"reason and no change", R"j({"reason": "Already tidy", "status": "no_change"})j", {},
            QStringLiteral("Already tidy"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AIReviewValidationSection section = aiReviewValidationSection(record(c.validation), {});
        EXPECT_EQ(section.conditionalNote, conditional);
        EXPECT_EQ(section.changes, c.changes);
        EXPECT_EQ(section.reason, c.reason);
        EXPECT_EQ(section.noChangeNote.has_value(), c.noChange);
        if (c.noChange) {
            EXPECT_EQ(*section.noChangeNote, text("ai_review_no_change"));
        }
        EXPECT_FALSE(section.evidence);
    }
    EXPECT_EQ(aiReviewFieldLabel(QStringLiteral("SORT_album")), QStringLiteral("Sort Album"));
}

TEST(AIReviewProposal, IdentityEvidenceTexts)
{
    const QString artist = text("ai_identity_artist") + QStringLiteral(": ");
    const QString release = text("ai_identity_release") + QStringLiteral(": ");
    const QString unverified = text("ai_identity_unverified");
    ASSERT_NE(unverified, QStringLiteral("ai_identity_unverified"));

    const AIReviewValidationSection full = aiReviewValidationSection(record(R"j({"identity_evidence": {
            "artist_identity": "same_artist_maybe", "release_relation": "unverified",
            "source": {"artist": "Aoi"}, "target": {"artist": "AOI"},
            "source_track_count": 12, "target_track_count": 11,
            "track_mapping": [{"source_title": "Sora", "target_title": "SORA", "isrc": "JPAB01234567"}, {}],
            "source_only": [{"title": "Bonus", "artist": "Aoi"}], "target_only": [{"title": "Live"}],
            "claim_errors": ["claimed ISRC differs"], "reasons": ["release dates differ"]}})j"),
        record(
            R"j({"source_song_url": "https://music.example/s/1", "target_song_url": "https://music.example/t/2"})j"));
    ASSERT_TRUE(full.evidence);
    const AIReviewEvidence& e = *full.evidence;
    EXPECT_EQ(e.heading, text("ai_identity_heading"));
    EXPECT_EQ(e.artistLine, artist + QStringLiteral("same_artist_maybe"));
    EXPECT_EQ(e.artists, QStringLiteral("Aoi → AOI"));
    EXPECT_EQ(e.releaseLine, release + unverified);
    EXPECT_EQ(e.counts, QStringLiteral("Source 12 tracks, target 11 tracks, 2 mapped"));
    EXPECT_EQ(e.songLinks,
        (QList<QUrl>{
            QUrl(QStringLiteral("https://music.example/s/1")), QUrl(QStringLiteral("https://music.example/t/2"))}));
    EXPECT_EQ(e.warnings, (QStringList{"claimed ISRC differs", "release dates differ"}));
    EXPECT_EQ(e.differencesTitle, text("ai_identity_differences"));
    EXPECT_EQ(e.differences, (QStringList{QStringLiteral("\u2212 Bonus — Aoi"), QStringLiteral("+ Live — ")}));
    EXPECT_EQ(e.mappingTitle, text("ai_identity_mapping"));
    EXPECT_EQ(e.mapping, (QList<AIReviewMappingEntry>{{"Sora → SORA", "JPAB01234567"}, {" → ", ""}}));

    const AIReviewValidationSection sparse = aiReviewValidationSection(record(R"j({"identity_evidence": {
            "source": {"artist": "Aoi"}, "source_track_count": 0, "target_track_count": 3,
            "target_only": [{"title": "Live", "artist": "Aoi"}], "claim_errors": ["kept"], "reasons": ["x", 4]}})j"),
        record(R"j({"source_song_url": "http://music.example/s/1", "target_song_url": "https://music.example/t/2"})j"));
    ASSERT_TRUE(sparse.evidence);
    const AIReviewEvidence& s = *sparse.evidence;
    EXPECT_EQ(s.artistLine, artist + unverified);
    EXPECT_FALSE(s.artists);
    EXPECT_FALSE(s.counts);
    EXPECT_EQ(s.songLinks, QList<QUrl>{QUrl(QStringLiteral("https://music.example/t/2"))});
    EXPECT_EQ(s.warnings, QStringList{"kept"});
    EXPECT_EQ(s.differences, QStringList{QStringLiteral("+ Live — Aoi")});
    EXPECT_TRUE(s.mapping.isEmpty());

    const AIReviewValidationSection counted = aiReviewValidationSection(
        record(R"j({"identity_evidence": {"source_track_count": "12", "target_track_count": 12}})j"), {});
    EXPECT_FALSE(counted.evidence->counts);
}

TEST(AIReviewProposal, OnlyHttpsLinks)
{
    const QList<std::pair<QJsonValue, bool>> cases{{"https://a.example/x?y=1", true}, {"http://a.example/", false},
        {"file:///etc/passwd", false}, {"javascript:alert(1)", false}, {"https://", false}, {"not a url", false},
        {3, false}};
    for (const auto& [value, link] : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{value}).toJson().toStdString());
        EXPECT_EQ(AIReviewProposals::httpsLink(value).has_value(), link);
    }
}

// The track a proposal changes: by its "persistent_id" when it gives one,
// else by the title, artist and album the record itself carries, which must
// be those of exactly one shared track.
TEST(AIReviewApproval, ProposalsNameTheirTrackByIDOrByTitleArtistAndAlbum)
{
    using Outcome = AIReviewProposalTrack::Outcome;
    const QStringList shared{"a1", "B2", "C3"};
    const QList<AIReviewSharedTrack> tracks{
        {"A1", "Sora", "Aoi", "Blue"}, {"B2", "Umi", "Aoi", "Blue"}, {"C3", "Umi", "Aoi", "Blue (Live)"}};
    struct Case
    {
        const char* proposal;
        std::optional<QList<AIReviewSharedTrack>> tracks;
        Outcome outcome;
        const char* pid;
    };
    const Case cases[] = {
        {R"j({"persistent_id": " A1 "})j", std::nullopt, Outcome::shared, "A1"},
        {R"j({"persistent_id": "Z9", "title": "Sora", "artist": "Aoi", "album": "Blue"})j", tracks, Outcome::notShared,
            ""},
        {R"j({"title": "Sora", "artist": "Aoi", "album": "Blue"})j", tracks, Outcome::shared, "A1"},
        {R"j({"persistent_id": "", "title": " Umi ", "artist": "Aoi", "album": "Blue (Live)"})j", tracks,
            Outcome::shared, "C3"},
        {R"j({"persistent_id": 7, "title": "Sora", "artist": "Aoi", "album": "Blue"})j", tracks, Outcome::shared, "A1"},
        {R"j({"title": "Sora", "artist": "Aoi"})j", tracks, Outcome::notShared, ""},
        {R"j({"title": "Kaze", "artist": "Aoi", "album": "Blue"})j", tracks, Outcome::notShared, ""},
        {R"j({"title": "Sora", "artist": "Aoi", "album": "Blue"})j", std::nullopt, Outcome::unknown, ""},
        {R"j({"title": "Umi", "artist": "Aoi", "album": "Blue"})j",
            QList<AIReviewSharedTrack>{{"B2", "Umi", "Aoi", "Blue"}, {"C3", "Umi", "Aoi", "Blue"}}, Outcome::ambiguous,
            ""},
    };
    for (const Case& c : cases) {
        const AIReviewProposalTrack track = proposalTrack(record(c.proposal), shared, c.tracks);
        EXPECT_EQ(track.outcome, c.outcome) << c.proposal;
        EXPECT_EQ(track.persistentID, QString::fromLatin1(c.pid)) << c.proposal;
        EXPECT_EQ(track.notReadyReason().isEmpty(), c.outcome == Outcome::shared) << c.proposal;
    }
}

} // namespace
} // namespace sorvi
