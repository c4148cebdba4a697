// A quit the user asks for while a metadata write runs.
#include "App/Widgets/QuitDuringWrite.h"

#include "support/TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

namespace sorvi {
namespace {

// What QCoreApplication::quit() sends, once its loop runs.
bool sendQuit()
{
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    return quit.isAccepted();
}

// Takes the quits that get past the guard (installed after it, it sees them
// last), so the test program itself goes on.
struct PassedQuits : QObject
{
    PassedQuits() { QCoreApplication::instance()->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit)
            return false;
        ++count;
        return true;
    }
    int count = 0;
};

void click(QWidget* widget)
{
    const QPoint point = widget->rect().center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, point, widget->mapToGlobal(point), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
}

QPushButton* button(QMessageBox* box, QMessageBox::ButtonRole role)
{
    for (QAbstractButton* candidate : box->buttons()) {
        if (box->buttonRole(candidate) == role)
            return qobject_cast<QPushButton*>(candidate);
    }
    return nullptr;
}

TEST(QuitDuringWrite, RepairMendsAQuitDuringAWriteAsksFirstThenWaitsForItInASmallWindow)
{
    bool writing = true;
    int quits = 0;
    PassedQuits passed;
    QuitDuringWrite guard(
        nullptr, [&] { return writing; }, [&] { ++quits; });
    QWidget home;
    home.setWindowTitle(QStringLiteral("Home"));
    home.show();
    ASSERT_TRUE(test::waitUntil([&] { return home.isVisible(); }));

    // Nothing closes; the question says why.
    EXPECT_FALSE(sendQuit());
    test::processEvents(20);
    EXPECT_TRUE(home.isVisible());
    QMessageBox* question = guard.question();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return question->isVisible(); }));
    EXPECT_EQ(question->text(),
        QStringLiteral("Quitting now would cut a metadata write short, so nothing has quit. Sorvi can quit as soon "
                       "as the write ends."));
    EXPECT_EQ(question->defaultButton(), button(question, QMessageBox::RejectRole));

    // Kept open: nothing quits, and the next quit asks again.
    click(button(question, QMessageBox::RejectRole));
    test::processEvents(20);
    EXPECT_EQ(guard.question(), nullptr);
    EXPECT_TRUE(home.isVisible());
    EXPECT_FALSE(guard.quitPending());
    EXPECT_FALSE(sendQuit());
    ASSERT_NE(guard.question(), nullptr);

    // Confirmed: the other windows close and a small window stays until
    // the write ends; a quit meanwhile asks nothing more.
    click(button(guard.question(), QMessageBox::AcceptRole));
    test::processEvents(20);
    EXPECT_FALSE(home.isVisible());
    QWidget* finishing = guard.finishingWindow();
    ASSERT_NE(finishing, nullptr);
    EXPECT_TRUE(finishing->isVisible());
    const auto* text = finishing->findChild<QLabel*>(QStringLiteral("finishingWriteText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Finishing the current write…"));
    EXPECT_FALSE(finishing->close()) << "closed before the write ended";
    EXPECT_FALSE(sendQuit());
    EXPECT_EQ(passed.count, 0);
    EXPECT_EQ(guard.question(), nullptr);
    test::processEvents(3 * QuitDuringWrite::PollMs);
    EXPECT_EQ(quits, 0);

    writing = false;
    ASSERT_TRUE(test::waitUntil([&] { return quits == 1; }));
    EXPECT_TRUE(test::waitUntil([&] { return guard.finishingWindow() == nullptr; }));
}

TEST(QuitDuringWrite, RepairMendsAQuitWithoutAWriteGoesThrough)
{
    PassedQuits passed;
    QuitDuringWrite guard(
        nullptr, [] { return false; }, [] {});
    sendQuit();
    EXPECT_EQ(passed.count, 1);
    EXPECT_EQ(guard.question(), nullptr);
}

} // namespace
} // namespace sorvi
