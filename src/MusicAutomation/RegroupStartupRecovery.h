#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace sorvi {

// Shows an alert with a title and a text; called on the main thread. The
// application installs one (a sheet on the key window, else a modal alert).
using RegroupAlertPresenter = std::function<void(const QString& title, const QString& text)>;
void setRegroupAlertPresenter(RegroupAlertPresenter presenter);

struct RegroupRecoveryResult
{
    // lockFailed: the lock file could not be opened or locked.
    enum class Outcome { nothingPending, lockBusy, lockFailed, recovered, failed };
    Outcome outcome = Outcome::nothingPending;
    // The user's text: the failure, or what left the library; empty else.
    QString message;
    QStringList gone;
};

// Takes the Music operation lock as "regroup", restores the compilation
// flags of the recovery record, logs and releases the lock. Shows nothing.
// Blocks; worker threads only.
RegroupRecoveryResult runPendingRegroupRecovery();

// When an interrupted regroup left its recovery record, starts
// recoverRegroupInBackground on a background thread; returns at once. When
// the Music operation lock is busy it logs so and tries again each retry
// interval until the record is gone. Main thread.
void resumeRegroupRecoveryIfPending();
// 2 s unless a test shortens it.
void setRegroupRecoveryRetryInterval(int milliseconds);

// The start-up recovery job: runPendingRegroupRecovery, then tells the user
// about a failure or about songs that left the library.
RegroupRecoveryResult recoverRegroupInBackground();

} // namespace sorvi
