// The sheet as the user sees it, offscreen: proposals in every state with
// their details, every control acting or disabled, nothing clipped, outside
// text never read as rich text.
#include "AIReview/Widgets/AIReviewSheetView.h"

#include "Common/Localization.h"
#include "platform/UrlOpener.h"
#include "support/RenderCheck.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>

#include <mutex>
#include <utility>

namespace sorvi::test {
namespace {

QString text(const char* key) { return localizedString(QString::fromLatin1(key)); }

QJsonObject record(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// One proposal per state the sheet tells apart, with full details on the
// validated one.
QJsonArray proposalsInEveryState()
{
    return {
        record(R"j({"id": "ready", "created_at": 9, "status": "validated", "title": "<b>Sora</b>", "artist": "Aoi",
            "album": "Blue Sky — Deluxe Edition", "origin_code": "JP", "persistent_id": "A1",
            "rationale": "The catalogue lists this recording under its original Japanese title, and the release matches the track count and ISRCs of the library album.",
            "sources": [{"url": "https://music.example.com/jp/album/blue-sky-deluxe-edition/1234567890?i=1234567891&l=ja", "excerpt": "Listed as 空 by 葵."},
                        {"url": "http://insecure.example/", "excerpt": "A page without https."}],
            "identity_evidence": {"source_song_url": "https://music.example.com/jp/song/1", "target_song_url": "http://music.example.com/jp/song/2"},
            "validation": {"status": "ready", "token": "tok-1",
                "changes": {"name": {"before": "Sora", "after": "空"}, "album_artist": {"before": "Aoi", "after": "葵"}},
                "reason": "The artist's catalogue name differs from the library's.",
                "identity_evidence": {"artist_identity": "same", "release_relation": "same_release",
                    "source": {"artist": "Aoi"}, "target": {"artist": "葵"},
                    "source_track_count": 12, "target_track_count": 12,
                    "track_mapping": [{"source_title": "Sora", "target_title": "空", "isrc": "JPAB01234567"}],
                    "source_only": [{"title": "Bonus Track", "artist": "Aoi"}],
                    "claim_errors": ["The claimed ISRC belongs to another recording."]}}})j"),
        record(
            R"j({"id": "same", "created_at": 8, "status": "validated", "title": "Kaze", "artist": "Aoi", "album": "Blue",
            "persistent_id": "A2", "rationale": "Already correct.", "validation": {"status": "no_change", "token": "tok-2"}})j"),
        record(
            R"j({"id": "open", "created_at": 7, "status": "pending", "title": "Umi", "artist": "Aoi", "album": "Blue",
            "persistent_id": "A3", "rationale": "Not validated yet."})j"),
        record(R"j({"id": "applying", "created_at": 6, "status": "applying", "title": "Hoshi", "artist": "Aoi",
            "album": "Blue", "persistent_id": "A4", "rationale": "Being written.", "validation": {"status": "ready", "token": "t"}})j"),
        record(R"j({"id": "failed", "created_at": 5, "status": "write_failed", "title": "Tsuki", "artist": "Aoi",
            "album": "Blue", "persistent_id": "A5", "rationale": "The write failed.", "error": "Music refused the change."})j"),
        record(
            R"j({"id": "applied", "created_at": 4, "status": "applied", "title": "Hana", "artist": "Aoi", "album": "Blue",
            "persistent_id": "A6", "rationale": "Written."})j"),
        record(R"j({"id": "rejected", "created_at": 3, "status": "rejected", "title": "Yuki", "artist": "Aoi",
            "album": "Blue", "persistent_id": "A7", "rationale": "Rejected by the user."})j"),
    };
}

class RecordingOpener final : public platform::UrlOpener
{
public:
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

class AIReviewSheetViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::setUrlOpener(&opener);
        AIReviewSheet::Services services;
        services.sessionFolder = m_folder.path();
        services.runTool = [this](const QStringList& arguments) {
            std::lock_guard lock(m_mutex);
            runs.append(arguments);
            return QJsonObject{{"proposals", listed}};
        };
        services.approve = [this](const QJsonObject& proposal, const QString&, const QStringList&) {
            std::lock_guard lock(m_mutex);
            runs.append({"approve", proposal.value("id").toString()});
            return AIReviewApprovalOutcome{};
        };
        services.interpreter = [] { return std::optional<QString>(QStringLiteral("/usr/bin/python3")); };
        services.serverScript = [] { return QStringLiteral("/opt/sorvi/sorvi_mcp.py"); };
        services.serviceBaseURL = [] { return QStringLiteral("https://service.test"); };
        auto* sheet = new AIReviewSheet(QStringList{"A1", "A2", "A3"}, QStringList{"jp", "kr", "zh-hant"}, true,
            QStringLiteral("wikipedia"), nullptr, services);
        view = std::make_unique<AIReviewSheetView>(sheet);
    }
    void TearDown() override
    {
        QThreadPool::globalInstance()->waitForDone();
        view.reset();
        platform::setUrlOpener(nullptr);
    }

    QList<QStringList> takeRuns()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(runs, {});
    }
    bool idle()
    {
        return waitUntil([&] { return !view->sheet().busy(); });
    }

    void shareAndList()
    {
        listed = proposalsInEveryState();
        view->show();
        processEvents();
        view->shareButton()->click();
        ASSERT_TRUE(idle());
        ASSERT_EQ(view->cards().size(), 7);
        ASSERT_TRUE(laidOut());
        takeRuns();
    }

    // The layout passes after new cards or a new size have run their course.
    bool laidOut()
    {
        return waitUntil([&] {
            for (AIReviewProposalCard* card : view->cards()) {
                if (card->height() < card->heightForWidth(card->width()))
                    return false;
            }
            return true;
        });
    }

    // Labels whose text does not fit their box, by text.
    QStringList clippedLabels()
    {
        QStringList clipped;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(view.get()) || label->text().isEmpty())
                continue;
            const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                                : label->width() >= label->sizeHint().width();
            if (!fits)
                clipped.append(label->text());
        }
        for (auto* button : view->findChildren<QAbstractButton*>()) {
            if (button->isVisibleTo(view.get()) && button->width() < button->sizeHint().width())
                clipped.append(button->text());
        }
        return clipped;
    }

    void expandDisclosures()
    {
        for (QToolButton* toggle : view->findChildren<QToolButton*>())
            toggle->setChecked(true);
    }

    ScopedUserDefaults m_defaults;
    QTemporaryDir m_folder;
    RecordingOpener opener;
    std::mutex m_mutex;
    QList<QStringList> runs;
    QJsonArray listed;
    std::unique_ptr<AIReviewSheetView> view;
};

TEST_F(AIReviewSheetViewTest, RendersEveryStateUnclippedAtMinimumAndLargeSizes)
{
    shareAndList();
    expandDisclosures();
    const QList<std::pair<QSize, const char*>> sizes{
        {{AIReviewSheetView::MinimumWidth, AIReviewSheetView::MinimumHeight}, "ai_review_sheet_minimum"},
        {{1240, 1000}, "ai_review_sheet_large"}};
    for (const auto& [size, name] : sizes) {
        SCOPED_TRACE(name);
        view->resize(size);
        ASSERT_TRUE(laidOut());
        EXPECT_EQ(view->size(), size);
        EXPECT_EQ(clippedLabels(), QStringList());
        EXPECT_TRUE(rendersContent(*view, QString::fromLatin1(name)));
        // The whole list, scrolled through.
        auto* scroll = view->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        EXPECT_TRUE(rendersContent(*scroll->widget(), QString::fromLatin1(name) + QStringLiteral("_list")));
    }
}

TEST_F(AIReviewSheetViewTest, EachCardOffersTheActionsOfItsState)
{
    shareAndList();
    struct Expected
    {
        bool buttons;
        bool reject;
        bool approve;
    };
    const QList<Expected> expected{{true, true, true}, {true, true, true}, {true, true, false}, {true, false, true},
        {true, false, false}, {false, false, false}, {false, false, false}};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        AIReviewProposalCard* card = view->cards()[i];
        EXPECT_EQ(card->rejectButton() != nullptr, expected[i].buttons);
        if (!card->rejectButton())
            continue;
        EXPECT_EQ(card->rejectButton()->isEnabled(), expected[i].reject);
        EXPECT_TRUE(card->validateButton()->isEnabled());
        EXPECT_EQ(card->approveButton()->isEnabled(), expected[i].approve);
    }
    const auto labels = [&](int card) {
        QStringList texts;
        for (QLabel* label : view->cards()[card]->findChildren<QLabel*>())
            texts.append(label->text());
        return texts;
    };
    EXPECT_TRUE(labels(5).contains(QStringLiteral("✔ ") + text("ai_review_applied")));
    EXPECT_TRUE(labels(6).contains(text("ai_review_rejected")));
    EXPECT_TRUE(labels(4).contains(QStringLiteral("Music refused the change.")));
    EXPECT_TRUE(labels(1).contains(text("ai_review_no_change")));
    EXPECT_EQ(view->approveAllButton()->text(), text("ai_review_apply_ready").arg(2));
    EXPECT_TRUE(view->approveAllButton()->isEnabled());

    // Each button runs its command.
    view->cards()[2]->validateButton()->click();
    ASSERT_TRUE(idle());
    view->cards()[2]->rejectButton()->click();
    ASSERT_TRUE(idle());
    view->cards()[0]->approveButton()->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(takeRuns(),
        (QList<QStringList>{{"validate", "--proposal", "open"}, {"list"}, {"reject", "--proposal", "open"}, {"list"},
            {"approve", "ready"}, {"list"}}));
    view->approveAllButton()->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(takeRuns(), (QList<QStringList>{{"approve", "ready"}, {"approve", "same"}, {"list"}}));
    view->refreshButton()->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(takeRuns(), QList<QStringList>{{"list"}});
}

// A validated proposal for a track that is not shared is not counted by the
// batch button; its card and the row of the button say why.
TEST_F(AIReviewSheetViewTest, AIReviewApprovalSaysWhyAValidatedProposalIsNotCounted)
{
    listed = {record(R"j({"id": "ready", "status": "validated", "title": "Sora", "artist": "Aoi", "album": "Blue",
                  "persistent_id": "A1", "validation": {"status": "ready", "token": "t1"}})j"),
        record(R"j({"id": "elsewhere", "status": "validated", "title": "Kaze", "artist": "Aoi", "album": "Blue",
            "persistent_id": "Z9", "validation": {"status": "ready", "token": "t2"}})j")};
    view->show();
    processEvents();
    view->shareButton()->click();
    ASSERT_TRUE(idle());
    ASSERT_EQ(view->cards().size(), 2);
    EXPECT_EQ(view->approveAllButton()->text(), text("ai_review_apply_ready").arg(1));
    EXPECT_EQ(view->notReadyLabel()->text(), QStringLiteral("1 validated proposal is not counted: its card says why."));
    EXPECT_TRUE(view->notReadyLabel()->isVisible());
    EXPECT_FALSE(view->cards()[0]->findChild<QLabel*>(QStringLiteral("aiReviewCardNotReady")));
    auto* reason = view->cards()[1]->findChild<QLabel*>(QStringLiteral("aiReviewCardNotReady"));
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->text(), text("ai_review_not_ready_outside_session"));
    EXPECT_TRUE(rendersContent(*view, QStringLiteral("ai_review_not_ready")));
    EXPECT_TRUE(clippedLabels().isEmpty()) << clippedLabels().join(QLatin1Char('|')).toStdString();

    takeRuns();
    view->approveAllButton()->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(takeRuns(), (QList<QStringList>{{"approve", "ready"}, {"list"}}));
}

TEST_F(AIReviewSheetViewTest, OutsideTextIsPlainAndOnlyHttpsLinksOpen)
{
    shareAndList();
    for (QLabel* label : view->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    bool literal = false;
    for (QLabel* label : view->cards()[0]->findChildren<QLabel*>())
        literal = literal || label->text() == QStringLiteral("<b>Sora</b> — Aoi");
    EXPECT_TRUE(literal);

    const QList<AIReviewLinkLabel*> links = view->cards()[0]->findChildren<AIReviewLinkLabel*>();
    QStringList shown;
    for (AIReviewLinkLabel* link : links)
        shown.append(link->url().toString());
    // The source link and the song link; the "http" ones are not links.
    shown.sort();
    EXPECT_EQ(shown,
        (QStringList{"https://music.example.com/jp/album/blue-sky-deluxe-edition/1234567890?i=1234567891&l=ja",
            "https://music.example.com/jp/song/1"}));
    ASSERT_FALSE(links.isEmpty());
    ASSERT_FALSE(links[0]->rect().isEmpty());
    const QPointF inside(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, inside, links[0]->mapToGlobal(inside), Qt::LeftButton, Qt::LeftButton,
        Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, inside, links[0]->mapToGlobal(inside), Qt::LeftButton, Qt::NoButton,
        Qt::NoModifier);
    QApplication::sendEvent(links[0], &press);
    QApplication::sendEvent(links[0], &release);
    EXPECT_EQ(opener.opened, QList<QUrl>{links[0]->url()});
}

TEST_F(AIReviewSheetViewTest, SharingControlsAndBusyState)
{
    view->show();
    processEvents();
    EXPECT_EQ(view->emptyLabel()->isVisible(), true);
    EXPECT_FALSE(view->copyButton()->isEnabled());
    EXPECT_FALSE(view->refreshButton()->isEnabled());
    EXPECT_FALSE(view->approveAllButton()->isEnabled());
    EXPECT_EQ(view->approveAllButton()->text(), text("ai_review_apply_ready").arg(0));
    EXPECT_FALSE(view->messageLabel()->isVisible());
    EXPECT_TRUE(rendersContent(*view, QStringLiteral("ai_review_sheet_empty")));

    view->shareButton()->click();
    ASSERT_TRUE(idle());
    EXPECT_EQ(view->shareButton()->text(), text("ai_review_stop_sharing"));
    EXPECT_TRUE(view->messageLabel()->isVisible());
    EXPECT_EQ(view->messageLabel()->text(), text("ai_review_shared"));

    view->copyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return view->sheet().message() == text("ai_review_connection_copied"); }));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral("/opt/sorvi/sorvi_mcp.py")));

    // While the tool runs the sheet stays and its controls rest.
    std::unique_lock hold(m_mutex);
    view->refreshButton()->click();
    EXPECT_TRUE(view->progress()->isVisible());
    EXPECT_FALSE(view->closeButton()->isEnabled());
    EXPECT_FALSE(view->shareButton()->isEnabled());
    EXPECT_FALSE(view->copyButton()->isEnabled());
    view->reject();
    EXPECT_TRUE(view->isVisible());
    hold.unlock();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(view->progress()->isVisible());

    view->closeButton()->click();
    EXPECT_FALSE(view->isVisible());
}

TEST_F(AIReviewSheetViewTest, LongListsBuildTheirCardsAsTheyScrollIntoView)
{
    for (int i = 0; i < 45; ++i)
        listed.append(QJsonObject{{"id", QStringLiteral("p%1").arg(i)}, {"title", QStringLiteral("Song %1").arg(i)},
            {"created_at", 100 - i}});
    view->show();
    view->shareButton()->click();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(laidOut());
    EXPECT_EQ(view->cards().size(), AIReviewSheetView::CardBatch);
    auto* bar = view->findChild<QScrollArea*>()->verticalScrollBar();
    for (const qsizetype expected : {40, 45}) {
        ASSERT_TRUE(waitUntil([&] { return bar->maximum() > bar->value(); }));
        bar->setValue(bar->maximum());
        EXPECT_EQ(view->cards().size(), expected);
        ASSERT_TRUE(laidOut());
    }
    // In the tool's newest-first order.
    QStringList titles;
    for (QLabel* label : view->cards().last()->findChildren<QLabel*>())
        titles.append(label->text());
    EXPECT_TRUE(titles.contains(QStringLiteral("Song 44 — ")));
}

TEST_F(AIReviewSheetViewTest, RestoresASharedSessionWhenShown)
{
    AIReviewSession::writeSession(
        AIReviewSessionSettings::withStoredSortSettings({"A3", "A1", "A2"}, {"jp", "kr", "zh-hant"}, true, "wikipedia"),
        true, m_folder.path());
    listed = proposalsInEveryState();
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->cards().size() == 7 && !view->sheet().busy(); }));
    EXPECT_TRUE(view->sheet().enabled());
    EXPECT_EQ(takeRuns(), QList<QStringList>{{"list"}});
}

TEST_F(AIReviewSheetViewTest, TheRepairWindowPresentsItWithItsFiveValues)
{
    QList<std::pair<QString, bool>> applied;
    std::unique_ptr<AIReviewSheetView> presented(AIReviewSheetView::create(
        {"B2", "A1"}, {"jp"}, false, QStringLiteral("cn-first"), [&](const QString& pid, bool complete) {
            applied.append({pid, complete});
        }));
    EXPECT_EQ(presented->sheet().pids(), (QStringList{"B2", "A1"}));
    EXPECT_EQ(presented->sheet().languages(), QStringList{"jp"});
    EXPECT_FALSE(presented->sheet().enhanced());
    EXPECT_EQ(presented->sheet().hanFamilyMode(), QStringLiteral("cn-first"));
    EXPECT_TRUE(presented->isModal());
    EXPECT_EQ(presented->minimumSize(), QSize(AIReviewSheetView::MinimumWidth, AIReviewSheetView::MinimumHeight));
    EXPECT_EQ(presented->sheet().sessionFolder(), AIReviewSession::sessionFolder());
}

} // namespace
} // namespace sorvi::test
