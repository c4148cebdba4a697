#pragma once

#include <QObject>

namespace sorvi::platform {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly QCoreApplication::quit(),
// so a session logout or a service manager stop ends the application cleanly.
void quitOnTerminationSignals();

} // namespace sorvi::platform
