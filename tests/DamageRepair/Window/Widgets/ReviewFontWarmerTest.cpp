#include "DamageRepair/Window/Widgets/ReviewFontWarmer.h"
#include "DamageRepair/Window/Widgets/DamageRepairRowStyle.h"

#include <gtest/gtest.h>

namespace sorvi {
namespace {

TEST(ReviewFontWarmer, EachNewScriptIsSampledOnceWithItsOwnCharacters)
{
    ReviewFontWarmer warmer({});
    warmer.offer({QStringLiteral("東京の夜 302"), QStringLiteral("アーティスト 7"), QStringLiteral("Tokyo no Yoru")});
    // Han, Hiragana, Katakana and Latin in the order they first appear; the
    // digits, spaces and the prolonged sound mark belong to no script of
    // their own; a sample is cut after a few characters.
    EXPECT_EQ(warmer.pendingSamples(),
        QStringList({QStringLiteral("東京夜"), QStringLiteral("の"), QStringLiteral("アティスト"),
            QStringLiteral("TokyonoY")}));

    // Scripts already sampled, or none at all, add nothing.
    warmer.offer({QStringLiteral("夜の東京"), QStringLiteral("Night 2 - 3"), QStringLiteral("302 · 7")});
    EXPECT_EQ(warmer.pendingSamples().size(), 4);

    // Characters outside the basic plane are read whole, so each counts for
    // its own script; a new script in a text of old ones is sampled alone.
    warmer.offer({QStringLiteral("東京 𐌰 Tokyo 𐌀")});
    ASSERT_EQ(warmer.pendingSamples().size(), 6);
    EXPECT_EQ(warmer.pendingSamples().mid(4), QStringList({QStringLiteral("𐌰"), QStringLiteral("𐌀")}));
}

TEST(ReviewFontWarmer, EachTickDrawsOneRowFontAndTheTimerStopsWhenAllAreDrawn)
{
    int reads = 0;
    ReviewFontWarmer warmer([&reads] {
        ++reads;
        return QStringList{QStringLiteral("東京")};
    });
    const QFont base(QStringLiteral("Sans Serif"), 9);
    warmer.setBaseFont(base);
    const qsizetype fonts = DamageRepairRowStyle::rowFonts(base).size();
    ASSERT_EQ(warmer.fonts().size(), fonts);

    warmer.offer({QStringLiteral("東京 Tokyo")});
    EXPECT_TRUE(warmer.isTicking());
    for (qsizetype i = 0; i < fonts; ++i) {
        EXPECT_EQ(warmer.pendingSamples().size(), 2) << "tick " << i;
        warmer.tick();
    }
    EXPECT_EQ(warmer.pendingSamples(), QStringList{QStringLiteral("Tokyo")});
    for (qsizetype i = 0; i < fonts; ++i)
        warmer.tick();
    EXPECT_TRUE(warmer.pendingSamples().isEmpty());
    warmer.tick();
    // Not watching a run: the source is never read, and nothing keeps
    // waking the GUI thread.
    EXPECT_FALSE(warmer.isTicking());
    EXPECT_EQ(reads, 0);
}

TEST(ReviewFontWarmer, WhileWatchingTheSourceIsReadOnlyOnTicksWithNothingToDraw)
{
    QStringList offered{QStringLiteral("東京")};
    int reads = 0;
    ReviewFontWarmer warmer([&] {
        ++reads;
        return offered;
    });
    warmer.setBaseFont(QFont(QStringLiteral("Sans Serif"), 9));
    warmer.watch(true);
    EXPECT_TRUE(warmer.isTicking());

    warmer.tick();
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(warmer.pendingSamples().size(), 1);
    // The drawing ticks read nothing: a slice does one thing.
    for (qsizetype i = 0; i < warmer.fonts().size(); ++i)
        warmer.tick();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(warmer.pendingSamples().isEmpty());

    offered = {QStringLiteral("서울")};
    warmer.tick();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(warmer.pendingSamples(), QStringList{QStringLiteral("서울")});

    // The run ends: what was found is still drawn, then the ticks stop.
    warmer.watch(false);
    for (qsizetype i = 0; i < warmer.fonts().size(); ++i) {
        EXPECT_TRUE(warmer.isTicking());
        warmer.tick();
    }
    warmer.tick();
    EXPECT_FALSE(warmer.isTicking());
    EXPECT_EQ(reads, 2);
}

} // namespace
} // namespace sorvi
