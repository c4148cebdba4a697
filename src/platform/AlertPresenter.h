#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace sorvi::platform {

struct AlertRequest
{
    QString messageText;
    QString informativeText;
    // In order; the first is the default button.
    QStringList buttons;
};

// Shows a modal alert and answers the index of the button pressed, or -1
// when the alert was closed without one. GUI thread only.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;
    virtual int present(const AlertRequest& request) = 0;
};

// The process-wide presenter; until the application installs one every alert
// answers -1. The installed object must outlive every use.
AlertPresenter& alertPresenter();
void setAlertPresenter(AlertPresenter* replacement);

// Any thread. On the GUI thread the alert is shown at once. Elsewhere it is
// handed to the GUI thread and the caller waits for the answer; when the GUI
// thread has not begun to show it within pickUpLimitMs (it is blocked, maybe
// waiting on this very caller) the request is withdrawn and nothing is
// answered, so a worker never deadlocks against the GUI thread. The user's
// own time to answer is not limited. Nothing is answered without an
// application object either.
std::optional<int> presentAlertFromAnyThread(const AlertRequest& request, int pickUpLimitMs = 10000);

} // namespace sorvi::platform
