/*
 * Exercises the shared controls through their geometry, selection rules, keyboard handling,
 * accessible interface and drawn pixels. A typical test builds a control at a fixed size, drives
 * it by calls, key events or accessible actions, then compares its state or a rendered image. The
 * sliding choice tests share one list of three options, and both pixel tests measure with the same
 * contrast helper. Tests that need real keyboard focus first wait for their window to become
 * active, so they need a platform that activates windows. The focus ring test replaces the
 * application's palette and puts the old one back after its last scheme.
 */
#include "Common/Widgets/ButtonStyles.h"
#include "Common/Widgets/SorviContainerRectangle.h"
#include "Common/Widgets/SorviGlassPromptButtons.h"
#include "Common/Widgets/SorviSheetHeader.h"
#include "Common/Widgets/SorviSlidingChoice.h"

#include "support/TestSupport.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>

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
    // The inset is taken from each side: 0.5 turns 100 by 40 into 99 by 39, starting at 0.5, 0.5.
    // An inset of 20 uses up the height, 40 - 2 * 20 = 0, and must give an empty path, as does a
    // rectangle without width.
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
    // The inset corner is at 10, 10. A point 0.2 further in both ways is inside only if the corner
    // is square; a radius of even a few pixels would cut it off.
    EXPECT_TRUE(square.contains(QPointF(10.2, 10.2)));
    const QPainterPath rounded = SorviContainerRectangle{12}.path({0, 0, 100, 40});
    // The corner's arc is centred at 12, 12 with radius 12. This point is about 16.3 away from
    // that centre, so it lies outside the shape.
    EXPECT_FALSE(rounded.contains(QPointF(0.5, 0.5)));
    // Repeated insets add up; the second does not replace the first.
    EXPECT_EQ(SorviContainerRectangle{12}.inset(0.5).inset(0.5).insetAmount, 1.0);
}

// The indexes 0, 1 and 2 expected by the tests below follow this order, and the accessibility test
// reads the titles back.
QList<SorviSlidingChoice::Option> modes()
{
    return {{QStringLiteral("interval"), QStringLiteral("Interval")},
        {QStringLiteral("custom"), QStringLiteral("Custom")},
        {QStringLiteral("incremental_discovery"), QStringLiteral("Incremental")}};
}

TEST(SlidingChoice, UnknownSelectionStandsUnderTheFirstOption)
{
    // No option has the value "weekly", so the highlight has to fall back to index 0.
    SorviSlidingChoice choice(modes(), QStringLiteral("weekly"), QStringLiteral("Mode"));
    EXPECT_EQ(choice.highlightedIndex(), 0);
    EXPECT_EQ(choice.accessibleName(), QStringLiteral("Mode"));
}

TEST(SlidingChoice, EmptyOptionsThumbSpansTheWholeWidth)
{
    SorviSlidingChoice choice({}, QVariant(), QStringLiteral("Nothing"));
    choice.resize(200, 30);
    // 200 less a margin of 2 at either end. An empty list has to be laid out like a single
    // segment, not divided by its zero options.
    EXPECT_EQ(choice.thumbRect(0).width(), 196.0);
}

TEST(SlidingChoice, PickingWritesTheSelectionOnceAndOnlyWhenEnabled)
{
    SorviSlidingChoice choice(modes(), QStringLiteral("custom"), QStringLiteral("Mode"));
    choice.resize(300, 30);
    // With reduced motion, no slide is under way while the test reads the control.
    choice.setReduceMotion(true);
    choice.show();
    std::vector<QString> written;
    // Collects each reported value, so a missing, repeated or unwanted report shows in the list's
    // length.
    QObject::connect(&choice, &SorviSlidingChoice::selectionChanged,
        [&](const QVariant& value) { written.push_back(value.toString()); });

    choice.select(QStringLiteral("custom"));
    EXPECT_TRUE(written.empty()) << "the chosen option changes nothing";

    choice.select(QStringLiteral("interval"));
    EXPECT_EQ(written, std::vector<QString>{"interval"});
    EXPECT_EQ(choice.highlightedIndex(), 0);
    EXPECT_EQ(choice.thumbRect(0).left(), 2.0);

    // select() is refused while the control is disabled, so the list of reports stays at one
    // entry. setSelection() is the caller's way in and still moves the highlight.
    choice.setEnabled(false);
    choice.select(QStringLiteral("incremental_discovery"));
    EXPECT_EQ(written.size(), 1u);
    choice.setSelection(QStringLiteral("incremental_discovery"));
    EXPECT_EQ(choice.highlightedIndex(), 2) << "a disabled control still follows its caller";
}

// With the keyboard focus, the arrows move to a neighbour and Space to the
// next option; the ring shows for a focus the keyboard moved, unless the
// window draws the rings of its controls itself.
TEST(SlidingChoice, KeysMoveItAndTheKeyboardFocusShowsItsRing)
{
    QWidget window;
    QPushButton before(QStringLiteral("Before"), &window);
    auto* choice = new SorviSlidingChoice(modes(), QStringLiteral("interval"), QStringLiteral("Mode"), &window);
    choice->setGeometry(0, 40, 300, 32);
    choice->setReduceMotion(true);
    window.show();
    window.activateWindow();
    // Activation arrives later through the event loop, and a widget has keyboard focus only in the
    // active window.
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return QApplication::activeWindow() == &window; }));

    struct Step
    {
        Qt::Key key;
        int index;
    };
    // Starting at 0, Left stays at the first option and the third Right stays at the last: the
    // arrows do not wrap. Space does, going from 2 to 0 and then to 1. Up is no key of this
    // control and leaves 1 selected.
    const std::vector<Step> steps{{Qt::Key_Left, 0}, {Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Right, 2},
        {Qt::Key_Space, 0}, {Qt::Key_Space, 1}, {Qt::Key_Up, 1}};
    choice->setFocus(Qt::TabFocusReason);
    for (const Step& step : steps) {
        // Sent straight to the control, so the steps test its key handling and not the window's
        // routing of keys.
        QKeyEvent press(QEvent::KeyPress, step.key, Qt::NoModifier);
        QApplication::sendEvent(choice, &press);
        EXPECT_EQ(choice->highlightedIndex(), step.index) << step.key;
        EXPECT_EQ(choice->selection(), modes().at(step.index).value) << step.key;
    }
    EXPECT_TRUE(choice->showsFocusRing());
    // Moves the focus away first, so that the control then gains it anew with a click as the
    // reason.
    before.setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(choice->showsFocusRing());
    choice->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(choice->showsFocusRing()) << "a click's focus draws no ring";

    window.setProperty(sorvi::FocusRingOverlayProperty, true);
    choice->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(choice->hasFocus());
    EXPECT_FALSE(choice->showsFocusRing()) << "the window's overlay draws it";
}

// Assistive tools read the control as a tab list of its options, the
// selected one marked and named by the control's value and description; the
// arrow keys and the caller's change move the mark, and pressing an option
// picks it unless the control is disabled.
TEST(SlidingChoice, KeyboardFocusAssistiveToolsReadTheOptionsAndTheSelectedOne)
{
    QWidget window;
    auto* choice = new SorviSlidingChoice(modes(), QStringLiteral("interval"), QStringLiteral("Mode"), &window);
    choice->setGeometry(0, 0, 300, 32);
    choice->setReduceMotion(true);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(sorvi::test::waitUntil([&] { return QApplication::activeWindow() == &window; }));
    // A real Tab press sent to the window, so the focus arrives the way a keyboard user moves it.
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    ASSERT_TRUE(choice->hasFocus());

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(choice);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::PageTabList);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Mode"));
    ASSERT_EQ(face->childCount(), 3);
    // Accessible rectangles are in screen coordinates, so the control's own rectangle is mapped
    // there before the two are compared.
    const QRect whole(choice->mapToGlobal(QPoint(0, 0)), choice->size());
    // Gathers the index of every marked option, so that two marks at once, or none, fail as well
    // as a wrong one.
    const auto selectedOptions = [&] {
        QList<int> selected;
        for (int i = 0; i < face->childCount(); ++i) {
            if (face->child(i)->state().selected)
                selected << i;
        }
        return selected;
    };
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* option = face->child(i);
        ASSERT_NE(option, nullptr);
        EXPECT_EQ(option->role(), QAccessible::PageTab);
        EXPECT_EQ(option->text(QAccessible::Name), modes().at(i).title);
        EXPECT_EQ(option->parent(), face);
        EXPECT_EQ(face->indexOfChild(option), i);
        EXPECT_EQ(face->child(i), option) << "the same option each time";
        EXPECT_TRUE(whole.contains(option->rect())) << i;
        // Looking up the centre of an option's rectangle must lead back to that option, so the
        // rectangles and the hit test have to agree.
        EXPECT_EQ(face->childAt(option->rect().center().x(), option->rect().center().y()), option) << i;
    }
    EXPECT_EQ(selectedOptions(), QList<int>{0});
    // The widget as a whole holds Qt's focus, yet the focus is reported on the selected option.
    EXPECT_EQ(face->focusChild(), face->child(0));
    EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("Interval"));
    EXPECT_EQ(face->text(QAccessible::Description), QStringLiteral("Interval"));

    QTest::keyClick(window.windowHandle(), Qt::Key_Right);
    EXPECT_EQ(selectedOptions(), QList<int>{1});
    EXPECT_EQ(face->text(QAccessible::Description), QStringLiteral("Custom"));
    EXPECT_EQ(face->focusChild(), face->child(1));
    QTest::keyClick(window.windowHandle(), Qt::Key_Left);
    // The first Left went from 1 to 0; this one has no neighbour to move to and must leave the
    // mark at 0.
    QTest::keyClick(window.windowHandle(), Qt::Key_Left);
    EXPECT_EQ(selectedOptions(), QList<int>{0});
    // A change by the caller, without any key press, must reach the accessible state too.
    choice->setSelection(QStringLiteral("incremental_discovery"));
    EXPECT_EQ(selectedOptions(), QList<int>{2});
    EXPECT_EQ(face->text(QAccessible::Value), QStringLiteral("Incremental"));

    auto* press = face->child(1)->actionInterface();
    ASSERT_NE(press, nullptr);
    EXPECT_EQ(press->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    // Pressing option 1 through the accessible interface has to pick "custom", just as a user's
    // own choice would.
    press->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(choice->selection(), QVariant(QStringLiteral("custom")));
    choice->setEnabled(false);
    EXPECT_TRUE(face->child(0)->state().disabled);
    // The action is invoked although the option reports itself disabled, so the refusal has to
    // come from the control and not from the tool.
    face->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(choice->selection(), QVariant(QStringLiteral("custom"))) << "a disabled control keeps its choice";
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(const QColor& c)
{
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top whatever the order of the arguments, so the ratio is at least
    // 1; black against white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(SlidingChoice, DisabledLabelsStayLegibleInLightAndDark)
{
    for (const bool dark : {false, true}) {
        SorviSlidingChoice choice(modes(), QStringLiteral("interval"), QStringLiteral("Mode"));
        QPalette palette = choice.palette();
        const QColor window = dark ? QColor(0x2d, 0x2d, 0x2d) : QColor(0xef, 0xef, 0xef);
        const QColor text = dark ? QColor(Qt::white) : QColor(Qt::black);
        palette.setColor(QPalette::Window, window);
        palette.setColor(QPalette::WindowText, text);
        // The light scheme's disabled grey, 0xbe on 0xef, has a contrast of only about 1.6. A
        // label painted plainly in it would miss the 3:1 asked for below.
        palette.setColor(
            QPalette::Disabled, QPalette::WindowText, dark ? QColor(0x80, 0x80, 0x80) : QColor(0xbe, 0xbe, 0xbe));
        choice.setPalette(palette);
        choice.setReduceMotion(true);
        choice.resize(300, 30);
        choice.setEnabled(false);
        QImage image(choice.size(), QImage::Format_ARGB32_Premultiplied);
        // The render call below leaves out the window background, so it is filled in here;
        // translucent parts of the control then blend with the colour they would have behind them
        // on screen.
        image.fill(window);
        choice.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

        // The unselected segments: their track colour at the edge, then the
        // strongest text pixel inside.
        for (int segment = 1; segment < 3; ++segment) {
            // The thumb's rectangle for an index serves as the cell of that segment. The loop
            // starts at 1 because segment 0 is selected and has the thumb beneath its label.
            const QRect cell = choice.thumbRect(segment).toRect();
            // Three pixels in from the left at mid-height, ahead of the centred label, so this is
            // the bare track.
            const QColor track = image.pixelColor(cell.left() + 3, cell.center().y());
            // Starts at the lowest possible ratio. The maximum is taken because the smoothed edges
            // of letters are paler than their strokes, and the strokes decide whether a label can
            // be read.
            double best = 1;
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x)
                    best = std::max(best, contrast(image.pixelColor(x, y), track));
            EXPECT_GE(best, 3.0) << (dark ? "dark" : "light") << " segment " << segment;
        }
    }
}

// Turns a 0xRRGGBB number into an opaque colour; fromRgb ignores the alpha bits, which are zero in
// such numbers.
QColor color(int rgb) { return QColor::fromRgb(QRgb(rgb)); }

// The keyboard focus ring round a dialog's button, a line edit and a
// sliding choice, each reached with Tab, in light and dark palettes: along
// the control's left and top edges at least two pixels of one colour, of
// the accent's hue, standing out 3:1 from the window beside it.
TEST(FocusRing, KeyboardFocusRingIsTwoAccentPixelsAt3To1FromTheWindowInLightAndDark)
{
    struct Scheme
    {
        const char* name;
        QColor window, base, button, text, highlight;
    };
    const std::vector<Scheme> schemes{
        {"light", color(0xefefef), color(0xffffff), color(0xefefef), color(0x000000), color(0x308cc6)},
        {"light, pale accent", color(0xf6f5f4), color(0xffffff), color(0xf6f5f4), color(0x2e3436), color(0x3584e4)},
        {"dark", color(0x353535), color(0x2d2d2d), color(0x353535), color(0xeeeeec), color(0x15539e)},
        {"dark, bright accent", color(0x2d2d2d), color(0x1e1e1e), color(0x3a3a3a), color(0xffffff), color(0x2a82da)},
    };
    // The palette belongs to the whole application, so it is kept here and set again after the
    // loop for the tests that follow.
    const QPalette original = QApplication::palette();
    for (const Scheme& scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        QPalette palette = original;
        palette.setColor(QPalette::Window, scheme.window);
        palette.setColor(QPalette::Base, scheme.base);
        palette.setColor(QPalette::Button, scheme.button);
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, scheme.text);
        palette.setColor(QPalette::Highlight, scheme.highlight);
        // Set before the dialog is built, so that its controls start out with this scheme's
        // colours.
        QApplication::setPalette(palette);

        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        // The margin and spacing keep plain window around each control, where the colour beside
        // the ring is sampled.
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(16);
        auto* field = new QLineEdit(&dialog);
        auto* choice = new SorviSlidingChoice(modes(), QStringLiteral("custom"), QStringLiteral("Mode"), &dialog);
        choice->setReduceMotion(true);
        auto* button = new QPushButton(QStringLiteral("Apply"), &dialog);
        for (QWidget* control : std::initializer_list<QWidget*>{field, choice, button})
            layout->addWidget(control);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(sorvi::test::waitUntil([&] { return QApplication::activeWindow() == &dialog; }));

        for (QWidget* control : std::initializer_list<QWidget*>{field, choice, button}) {
            const char* name = control->metaObject()->className();
            // Tab at least once: only a focus Tab moved shows the ring.
            int presses = 0;
            // Six presses at most, twice round the three controls; one that never takes the focus
            // then fails the check below instead of looping forever.
            do
                QTest::keyClick(dialog.windowHandle(), Qt::Key_Tab);
            while (!control->hasFocus() && ++presses < 6);
            ASSERT_TRUE(control->hasFocus()) << name;
            // Gives the repaint caused by the focus change a chance to run before the picture is
            // taken.
            sorvi::test::processEvents(10);
            const QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The control's place in the dialog's coordinates, which are also those of the grabbed
            // picture.
            const QRect at(control->mapTo(&dialog, QPoint(0, 0)), control->size());
            // A start on the control's outermost pixel, at the middle of a side, and a step
            // pointing inwards.
            struct Edge
            {
                const char* name;
                QPoint start, step;
            };
            const std::vector<Edge> edges{{"left", QPoint(at.left(), at.center().y()), QPoint(1, 0)},
                {"top", QPoint(at.center().x(), at.top()), QPoint(0, 1)}};
            for (const Edge& edge : edges) {
                // Two steps outwards lie on the window. For a control whose left edge is at x 24,
                // the pixels read are 22 for the window and 24 and 25 for the ring.
                const QColor beside = image.pixelColor(edge.start - 2 * edge.step);
                const QColor first = image.pixelColor(edge.start);
                const QColor second = image.pixelColor(edge.start + edge.step);
                EXPECT_GE(contrast(first, beside), 3.0)
                    << name << " " << edge.name << " ring " << first.name().toStdString() << " beside "
                    << beside.name().toStdString();
                // Nearly equal colours mean that the ring covers both pixels; with a ring one
                // pixel wide the second would show the control's inside.
                EXPECT_LT(contrast(first, second), 1.1) << name << " " << edge.name << ": thinner than two pixels";
                // Only the hue, in degrees, is held to the accent, so a ring may be lighter or
                // darker to reach its contrast. A grey has hue -1 and fails against these accents.
                EXPECT_LT(std::abs(first.hsvHue() - scheme.highlight.hsvHue()), 12)
                    << name << " " << edge.name << " ring " << first.name().toStdString() << ": not the accent";
            }
        }
    }
    QApplication::setPalette(original);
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
    // The middle row separates the two rules. Without an action no second button appears, yet the
    // primary button keeps Return, because its key depends on the title alone. With no secondary
    // title, Escape goes to the primary button.
    const std::vector<Case> cases{
        {"both", QStringLiteral("Later"), true, true, QKeySequence(Qt::Key_Return)},
        {"title without action", QStringLiteral("Later"), false, false, QKeySequence(Qt::Key_Return)},
        {"no secondary", std::nullopt, false, false, QKeySequence(Qt::Key_Escape)},
    };
    for (const Case& c : cases) {
        int primary = 0;
        int secondary = 0;
        // Left empty, it stands for a caller that passes no secondary action.
        std::function<void()> onSecondary;
        if (c.withSecondaryAction)
            onSecondary = [&] { ++secondary; };
        sorvi::SorviGlassPromptButtons buttons(
            QStringLiteral("Continue"), [&] { ++primary; }, c.secondaryTitle, onSecondary);
        EXPECT_EQ(buttons.secondaryButton() != nullptr, c.secondaryShown) << c.name;
        ASSERT_EQ(buttons.primaryButton()->actions().size(), 1) << c.name;
        EXPECT_EQ(buttons.primaryButton()->actions().first()->shortcut(), c.primaryKey) << c.name;
        // Checked both ways: Enter must be among the shortcuts when Return is the key, and must be
        // missing when Escape is.
        EXPECT_EQ(buttons.primaryButton()->actions().first()->shortcuts().contains(QKeySequence(Qt::Key_Enter)),
            c.primaryKey == QKeySequence(Qt::Key_Return))
            << c.name << ": the keypad's Enter goes with Return";
        EXPECT_GE(buttons.primaryButton()->minimumHeight(), 44);
        buttons.primaryButton()->click();
        EXPECT_EQ(primary, 1) << c.name;
        if (buttons.secondaryButton()) {
            // Escape belongs to the secondary button whenever it is shown, so it does not clash
            // with the primary button's Return.
            EXPECT_EQ(buttons.secondaryButton()->actions().first()->shortcut(), QKeySequence(Qt::Key_Escape));
            buttons.secondaryButton()->click();
            EXPECT_EQ(secondary, 1);
        }
    }
}

TEST(SheetHeader, MessageIsOptional)
{
    sorvi::SorviSheetHeader bare(QStringLiteral("dialog-warning"), Qt::red, QStringLiteral("Title"));
    // Without a message there is no label at all, not an empty one, so users of messageLabel()
    // have to allow for null.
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
    // Compared with a tolerance because QColor stores its channels as integers, so 0.06 does not
    // come back exactly.
    EXPECT_NEAR(enabled.fillColor(palette).alphaF(), 0.06, 0.01);
    // Disabling fades the text to 0.46 and the borders from 0.56 and 0.22 to 0.26 and 0.10, while
    // the fill grows slightly stronger, from 0.06 to 0.10.
    EXPECT_NEAR(disabled.foregroundColor(palette).alphaF(), 0.46, 0.01);
    EXPECT_NEAR(disabled.fillColor(palette).alphaF(), 0.10, 0.01);
    EXPECT_EQ(disabled.borderOpacities(), std::make_pair(0.26, 0.10));
    EXPECT_EQ(enabled.borderOpacities(), std::make_pair(0.56, 0.22));
    EXPECT_EQ(prominent.foregroundColor(palette), QColor(Qt::white));

    QPushButton button(QStringLiteral("Run"));
    // The last argument asks for the disabled look only; the button itself must stay enabled.
    sorvi::LiquidButtonStyle::apply(&button, Qt::blue, true);
    EXPECT_TRUE(button.isEnabled()) << "whether the button reacts is the caller's";
    button.resize(120, 40);
    // Grabbing makes the styled button paint itself once, so the drawing code runs as well.
    EXPECT_FALSE(button.grab().isNull());
}

} // namespace
