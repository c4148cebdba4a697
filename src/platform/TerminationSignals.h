#pragma once

#include <QObject>

namespace sorvi::platform {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly end of the event loops
// (QCoreApplication::exit, which asks no window whether it may close), so a
// session logout or a service manager stop ends the application cleanly:
// nothing waits for an answer nobody gives, and the shutdown after exec()
// stops a running run. The orderly way needs the event loop; when the
// process has not ended graceSeconds after the signal (the main thread stuck
// in a lookup that does not return, start-up not yet at its loop), or when a
// second signal comes, the signal takes its default effect and ends the
// process.
void quitOnTerminationSignals(unsigned graceSeconds = 3);

// Whether such a signal has come. exit() does nothing before the main event
// loop runs, so start-up checks this before entering it.
bool terminationRequested();

} // namespace sorvi::platform
