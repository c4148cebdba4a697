#pragma once

#include "platform/AlertPresenter.h"

#include <QCoreApplication>
#include <QList>
#include <QThread>

namespace sorvi::test {

// Stands in for the alert window while it lives: records every alert asked
// for (and whether on the GUI thread) and answers the button `answer`.
class RecordingAlertPresenter final : public platform::AlertPresenter
{
public:
    RecordingAlertPresenter() { platform::setAlertPresenter(this); }
    ~RecordingAlertPresenter() override { platform::setAlertPresenter(nullptr); }
    RecordingAlertPresenter(const RecordingAlertPresenter&) = delete;
    RecordingAlertPresenter& operator=(const RecordingAlertPresenter&) = delete;

    int present(const platform::AlertRequest& request) override
    {
        shown.append(request);
        onGuiThread.append(QThread::currentThread() == QCoreApplication::instance()->thread());
        return answer;
    }

    int answer = 0;
    QList<platform::AlertRequest> shown;
    QList<bool> onGuiThread;
};

} // namespace sorvi::test
