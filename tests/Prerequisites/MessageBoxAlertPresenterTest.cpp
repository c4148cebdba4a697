#include "platform/Widgets/MessageBoxAlertPresenter.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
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

} // namespace
