#include "Common/Widgets/ButtonStyles.h"
#include "Common/Widgets/SorviContainerRectangle.h"
#include "Common/Widgets/SorviGlassPromptButtons.h"
#include "Common/Widgets/SorviSheetHeader.h"
#include "Common/Widgets/SorviSlidingChoice.h"

#include "support/TestSupport.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

using sorvi::SorviContainerRectangle;
using sorvi::SorviSlidingChoice;

namespace {

TEST(ContainerRectangle, InsetKeepsCornersConcentricAndNeverNegative)
{
    struct Case
    {
        double radius;
        double inset;
        QRectF rect;
        bool empty;
        QRectF bounds;
    };
    const std::vector<Case> cases{
        {12, 0, {0, 0, 100, 40}, false, {0, 0, 100, 40}},
        {12, 0.5, {0, 0, 100, 40}, false, {0.5, 0.5, 99, 39}},
        {4, 10, {0, 0, 100, 40}, false, {10, 10, 80, 20}}, // square corners
        {12, 20, {0, 0, 100, 40}, true, {}},
        {12, 0, {0, 0, 0, 40}, true, {}},
    };
    for (const Case& c : cases) {
        const QPainterPath path = SorviContainerRectangle{c.radius}.inset(c.inset).path(c.rect);
        EXPECT_EQ(path.isEmpty(), c.empty) << c.radius << "/" << c.inset;
        if (!c.empty) {
            EXPECT_EQ(path.boundingRect(), c.bounds);
        }
    }
    // Inset beyond the radius: a plain rectangle fills its corners.
    const QPainterPath square = SorviContainerRectangle{4}.inset(10).path({0, 0, 100, 40});
    EXPECT_TRUE(square.contains(QPointF(10.2, 10.2)));
    const QPainterPath rounded = SorviContainerRectangle{12}.path({0, 0, 100, 40});
    EXPECT_FALSE(rounded.contains(QPointF(0.5, 0.5)));
    EXPECT_EQ(SorviContainerRectangle{12}.inset(0.5).inset(0.5).insetAmount, 1.0);
}

QList<SorviSlidingChoice::Option> modes()
{
    return {{QStringLiteral("interval"), QStringLiteral("Interval")},
        {QStringLiteral("custom"), QStringLiteral("Custom")},
        {QStringLiteral("incremental_discovery"), QStringLiteral("Incremental")}};
}

TEST(SlidingChoice, UnknownSelectionStandsUnderTheFirstOption)
{
    SorviSlidingChoice choice(modes(), QStringLiteral("weekly"), QStringLiteral("Mode"));
    EXPECT_EQ(choice.highlightedIndex(), 0);
    EXPECT_EQ(choice.accessibleName(), QStringLiteral("Mode"));
}

TEST(SlidingChoice, EmptyOptionsThumbSpansTheWholeWidth)
{
    SorviSlidingChoice choice({}, QVariant(), QStringLiteral("Nothing"));
    choice.resize(200, 30);
    EXPECT_EQ(choice.thumbRect(0).width(), 196.0);
}

TEST(SlidingChoice, PickingWritesTheSelectionOnceAndOnlyWhenEnabled)
{
    SorviSlidingChoice choice(modes(), QStringLiteral("custom"), QStringLiteral("Mode"));
    choice.resize(300, 30);
    choice.setReduceMotion(true);
    choice.show();
    std::vector<QString> written;
    QObject::connect(&choice, &SorviSlidingChoice::selectionChanged,
        [&](const QVariant& value) { written.push_back(value.toString()); });

    choice.select(QStringLiteral("custom"));
    EXPECT_TRUE(written.empty()) << "the chosen option changes nothing";

    choice.select(QStringLiteral("interval"));
    EXPECT_EQ(written, std::vector<QString>{"interval"});
    EXPECT_EQ(choice.highlightedIndex(), 0);
    EXPECT_EQ(choice.thumbRect(0).left(), 2.0);

    choice.setEnabled(false);
    choice.select(QStringLiteral("incremental_discovery"));
    EXPECT_EQ(written.size(), 1u);
    choice.setSelection(QStringLiteral("incremental_discovery"));
    EXPECT_EQ(choice.highlightedIndex(), 2) << "a disabled control still follows its caller";
}

TEST(GlassPromptButtons, SecondaryNeedsBothTitleAndActionAndKeysFollowTheTitle)
{
    struct Case
    {
        const char* name;
        std::optional<QString> secondaryTitle;
        bool withSecondaryAction;
        bool secondaryShown;
        QKeySequence primaryKey;
    };
    const std::vector<Case> cases{
        {"both", QStringLiteral("Later"), true, true, QKeySequence(Qt::Key_Return)},
        {"title without action", QStringLiteral("Later"), false, false, QKeySequence(Qt::Key_Return)},
        {"no secondary", std::nullopt, false, false, QKeySequence(Qt::Key_Escape)},
    };
    for (const Case& c : cases) {
        int primary = 0;
        int secondary = 0;
        std::function<void()> onSecondary;
        if (c.withSecondaryAction)
            onSecondary = [&] { ++secondary; };
        sorvi::SorviGlassPromptButtons buttons(
            QStringLiteral("Continue"), [&] { ++primary; }, c.secondaryTitle, onSecondary);
        EXPECT_EQ(buttons.secondaryButton() != nullptr, c.secondaryShown) << c.name;
        ASSERT_EQ(buttons.primaryButton()->actions().size(), 1) << c.name;
        EXPECT_EQ(buttons.primaryButton()->actions().first()->shortcut(), c.primaryKey) << c.name;
        EXPECT_GE(buttons.primaryButton()->minimumHeight(), 44);
        buttons.primaryButton()->click();
        EXPECT_EQ(primary, 1) << c.name;
        if (buttons.secondaryButton()) {
            EXPECT_EQ(buttons.secondaryButton()->actions().first()->shortcut(), QKeySequence(Qt::Key_Escape));
            buttons.secondaryButton()->click();
            EXPECT_EQ(secondary, 1);
        }
    }
}

TEST(SheetHeader, MessageIsOptional)
{
    sorvi::SorviSheetHeader bare(QStringLiteral("dialog-warning"), Qt::red, QStringLiteral("Title"));
    EXPECT_EQ(bare.messageLabel(), nullptr);
    sorvi::SorviSheetHeader full(
        QStringLiteral("dialog-warning"), Qt::red, QStringLiteral("Title"), QStringLiteral("Message"));
    ASSERT_NE(full.messageLabel(), nullptr);
    EXPECT_EQ(full.messageLabel()->text(), QStringLiteral("Message"));
}

TEST(LiquidButtonStyle, DisabledStyleChangesColoursOnly)
{
    const QPalette palette;
    sorvi::LiquidButtonStyle enabled(sorvi::LiquidButtonStyle::Variant::tinted, Qt::blue, false);
    sorvi::LiquidButtonStyle disabled(sorvi::LiquidButtonStyle::Variant::tinted, Qt::blue, true);
    sorvi::LiquidButtonStyle prominent(sorvi::LiquidButtonStyle::Variant::prominent, Qt::blue, false);
    EXPECT_EQ(enabled.foregroundColor(palette), QColor(Qt::blue));
    EXPECT_NEAR(enabled.fillColor(palette).alphaF(), 0.06, 0.01);
    EXPECT_NEAR(disabled.foregroundColor(palette).alphaF(), 0.46, 0.01);
    EXPECT_NEAR(disabled.fillColor(palette).alphaF(), 0.10, 0.01);
    EXPECT_EQ(disabled.borderOpacities(), std::make_pair(0.26, 0.10));
    EXPECT_EQ(enabled.borderOpacities(), std::make_pair(0.56, 0.22));
    EXPECT_EQ(prominent.foregroundColor(palette), QColor(Qt::white));

    QPushButton button(QStringLiteral("Run"));
    sorvi::LiquidButtonStyle::apply(&button, Qt::blue, true);
    EXPECT_TRUE(button.isEnabled()) << "whether the button reacts is the caller's";
    button.resize(120, 40);
    EXPECT_FALSE(button.grab().isNull());
}

} // namespace
