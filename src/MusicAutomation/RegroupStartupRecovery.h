#pragma once

#include <QString>

#include <functional>

namespace sorvi {

// Shows an alert with a title and a text; called on the main thread. The
// application installs one (a sheet on the key window, else a modal alert).
using RegroupAlertPresenter = std::function<void(const QString& title, const QString& text)>;
void setRegroupAlertPresenter(RegroupAlertPresenter presenter);

// When an interrupted regroup left its recovery record, starts
// recoverRegroupInBackground on a background thread; returns at once.
void resumeRegroupRecoveryIfPending();

// The start-up recovery job: takes the Music operation lock as "regroup"
// (does nothing when it cannot), recovers, logs, tells the user about a
// failure or about songs that left the library, and releases the lock.
// Blocks; worker threads only.
void recoverRegroupInBackground();

} // namespace sorvi
