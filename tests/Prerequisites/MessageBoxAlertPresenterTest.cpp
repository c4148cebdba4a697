#include "platform/Widgets/MessageBoxAlertPresenter.h"
#include "support/FocusWalk.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace sorvi;

namespace {

// Answers the message box once it is up: clicks the button with that title,
// or closes the box like its window button when the title is empty.
void answerWhenShown(const QString& buttonTitle)
{
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, [poll, buttonTitle] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        if (buttonTitle.isEmpty()) {
            box->close();
            return;
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == buttonTitle)
                button->click();
        }
    });
    poll->start(20);
}

TEST(MessageBoxAlertPresenter, AnswersTheIndexOfThePressedButton)
{
    const platform::AlertRequest request{QStringLiteral("Title"), QStringLiteral("Details"),
        {QStringLiteral("First"), QStringLiteral("Second"), QStringLiteral("Cancel")}};
    const std::pair<QString, int> cases[]
        = {{QStringLiteral("First"), 0}, {QStringLiteral("Second"), 1}, {QStringLiteral("Cancel"), 2}, {QString(), 2}};
    platform::MessageBoxAlertPresenter presenter;
    for (const auto& [title, index] : cases) {
        answerWhenShown(title);
        EXPECT_EQ(presenter.present(request), index) << title.toStdString();
    }
}

// The keys answer an alert of one, two or three buttons as the window system
// delivers them, with the focus moved off the default button first: Return
// presses the default (first) button, Escape the cancel (last) one, which an
// alert of one button has in its only button. Tab goes round the buttons
// with the focus seen on the way.
TEST(MessageBoxAlertPresenter, KeyboardFocusWalksTheAlertAndKeysAnswerIt)
{
    struct Case
    {
        QStringList buttons;
        Qt::Key key;
        int answer;
    };
    const QStringList one{QStringLiteral("OK")};
    const QStringList two{QStringLiteral("Delete"), QStringLiteral("Cancel")};
    const QStringList three{QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Cancel")};
    const Case cases[] = {{one, Qt::Key_Return, 0}, {one, Qt::Key_Escape, 0}, {two, Qt::Key_Return, 0},
        {two, Qt::Key_Escape, 1}, {three, Qt::Key_Return, 0}, {three, Qt::Key_Escape, 2}};
    platform::MessageBoxAlertPresenter presenter;
    for (const Case& c : cases) {
        const std::string name = c.buttons.join(u'/').toStdString() + (c.key == Qt::Key_Return ? " Return" : " Escape");
        SCOPED_TRACE(name);
        QStringList faults;
        bool answered = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || answered)
                return;
            answered = true;
            poll.stop();
            faults = test::walkKeyboardFocus(*box, QString::fromStdString(name)).faults;
            QTest::keyClick(box->windowHandle(), Qt::Key_Tab);
            QTest::keyClick(box->windowHandle(), c.key);
            // A key that answers nothing shows as no answer, not as a hang.
            QTimer::singleShot(3000, box, [box] { box->done(QDialog::Rejected); });
        });
        poll.start(20);
        const int answer = presenter.present({QStringLiteral("Title"), QStringLiteral("Details"), c.buttons});
        ASSERT_TRUE(answered);
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    }
}

} // namespace
